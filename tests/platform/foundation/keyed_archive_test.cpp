/*
 * Tests keyed_archive, which turns Values and registered Objects into bytes and back. archive and
 * unarchive handle Value trees, keeping key order and special doubles. archiveObject and
 * unarchiveObjectOf rebuild objects by class through the field tables KUVARO_DEFINE_CLASS
 * registers, restoring an object reached twice as one shared object. Hand-built, truncated and
 * corrupted input must give an Error with a corrupt or unknown-class code and never crash, while
 * the writer refuses cycles, classes it cannot recreate and nesting that is too deep.
 */
#include "platform/foundation/keyed_archive.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

class ArchTestBase : public platform::Object {
 public:
  std::string id;
  int32_t version = 0;
  KUVARO_CLASS(ArchTestBase)
};

class ArchTestReply : public ArchTestBase {
 public:
  platform::Decimal amount;
  platform::Date when;
  platform::Bytes key;
  bool ok = false;
  uint64_t serial = 0;
  std::vector<std::string> notes;
  platform::Value extra;
  std::shared_ptr<ArchTestBase> header;
  std::vector<std::shared_ptr<ArchTestReply>> items;
  KUVARO_CLASS(ArchTestReply)
};

class ArchTestOther : public platform::Object {
 public:
  int32_t n = 0;
  KUVARO_CLASS(ArchTestOther)
};

// A subclass without a table of its own reports its base's class.
class ArchTestUndeclared : public ArchTestOther {};

// It is registered below with KUVARO_DEFINE_ABSTRACT_CLASS, so archiveObject refuses it and an
// archive naming it reads as an unknown class.
class ArchTestAbstract : public platform::Object {
 public:
  int32_t n = 0;
  KUVARO_CLASS(ArchTestAbstract)
};

}  // namespace

// ArchTestReply names ArchTestBase as its base, so id and version round-trip with it, and an
// archived reply satisfies unarchiveObjectOf<ArchTestBase>.
KUVARO_DEFINE_CLASS(ArchTestBase, platform::Object,
    .field("id", &ArchTestBase::id)
    .field("version", &ArchTestBase::version))

KUVARO_DEFINE_CLASS(ArchTestReply, ArchTestBase,
    .field("amount", &ArchTestReply::amount)
    .field("when", &ArchTestReply::when)
    .field("key", &ArchTestReply::key)
    .field("ok", &ArchTestReply::ok)
    .field("serial", &ArchTestReply::serial)
    .field("notes", &ArchTestReply::notes)
    .field("extra", &ArchTestReply::extra)
    .field("header", &ArchTestReply::header)
    .field("items", &ArchTestReply::items))

KUVARO_DEFINE_CLASS(ArchTestOther, platform::Object, .field("n", &ArchTestOther::n))

KUVARO_DEFINE_ABSTRACT_CLASS(ArchTestAbstract, platform::Object, .field("n", &ArchTestAbstract::n))

namespace platform {
namespace {

using keyed_archive::archive;
using keyed_archive::unarchive;

// Builds a tree that covers each Value kind and its edges: the int64 extremes, a negative real,
// infinity, text with an embedded NUL, raw bytes, a fractional date, nested dictionaries whose
// keys are not sorted, and an empty key.
Value valueTree() {
  Dictionary nested;
  nested.set("z", Array{Value(), true, false});
  nested.set("a", Dictionary{{"y", 1}, {"b", 2}});
  Dictionary root;
  root.set("min", std::numeric_limits<int64_t>::min());
  root.set("max", std::numeric_limits<int64_t>::max());
  root.set("small", -1);
  root.set("real", -0.1);
  root.set("inf", std::numeric_limits<double>::infinity());
  // The explicit length keeps the embedded NUL and the text after it, which constructing from the
  // literal alone would cut off.
  root.set("text", std::string("中文 \0 text", 13));
  root.set("bytes", Bytes{0, 1, 0xFF});
  root.set("date", Date{1700000000.125});
  root.set("nested", nested);
  root.set("", "empty key");
  return Value(root);
}

// Sets the base and derived fields, a near-maximum uint64, nested objects and a list of items.
// header is reachable both from its own field and from inside extra, so the reader's sharing of
// one object can be checked.
std::shared_ptr<ArchTestReply> sampleReply() {
  auto reply = std::make_shared<ArchTestReply>();
  reply->id = "R1";
  reply->version = 3;
  reply->amount = *Decimal::parse("1234.56");
  reply->when = Date{1700000000.5};
  reply->key = {0xDE, 0xAD};
  reply->ok = true;
  reply->serial = std::numeric_limits<uint64_t>::max() - 1;
  reply->notes = {"a", "b"};
  auto header = std::make_shared<ArchTestBase>();
  header->id = "H";
  reply->header = header;
  for (int i = 0; i < 2; ++i) {
    auto item = std::make_shared<ArchTestReply>();
    item->id = "item" + std::to_string(i);
    item->amount = Decimal::fromInt(i);
    reply->items.push_back(item);
  }
  reply->extra = Value(Dictionary{{"k", 1}, {"obj", Value(std::shared_ptr<Object>(header))}});
  return reply;
}

TEST(KeyedArchive, ValueTreeRoundTripsWithKeyOrder) {
  Value original = valueTree();
  Error error;
  Bytes data = archive(original, &error);
  ASSERT_FALSE(data.empty()) << error.localizedDescription();
  auto back = unarchive(data, &error);
  ASSERT_TRUE(back.has_value()) << error.localizedDescription();
  EXPECT_EQ(*back, original);
  EXPECT_EQ(back->dictionary()->keys(), original.dictionary()->keys());
  // Nested keys come back in insertion order, z then a and y then b, not sorted.
  EXPECT_EQ((*back)["nested"].dictionary()->keys(), (std::vector<std::string>{"z", "a"}));
  EXPECT_EQ((*back)["nested"]["a"].dictionary()->keys(), (std::vector<std::string>{"y", "b"}));

  // NaN never equals itself, so it is checked with isnan rather than EXPECT_EQ.
  auto nan = unarchive(archive(Value(std::nan(""))));
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(nan->asDouble()));
}

TEST(KeyedArchive, ObjectsRoundTripThroughTheirPropertyTables) {
  auto reply = sampleReply();
  Error error;
  Bytes data = keyed_archive::archiveObject(reply, &error);
  ASSERT_FALSE(data.empty()) << error.localizedDescription();
  auto back = keyed_archive::unarchiveObjectOf<ArchTestReply>(data, &error);
  ASSERT_NE(back, nullptr) << error.localizedDescription();
  // A new object is built, not the same pointer handed back.
  EXPECT_NE(back, reply);
  EXPECT_EQ(back->id, "R1");
  EXPECT_EQ(back->version, 3);
  EXPECT_EQ(back->amount, *Decimal::parse("1234.56"));
  EXPECT_EQ(back->when, Date{1700000000.5});
  EXPECT_EQ(back->key, (Bytes{0xDE, 0xAD}));
  EXPECT_TRUE(back->ok);
  EXPECT_EQ(back->serial, std::numeric_limits<uint64_t>::max() - 1);
  EXPECT_EQ(back->notes, (std::vector<std::string>{"a", "b"}));
  ASSERT_NE(back->header, nullptr);
  // The class info identity shows the header was rebuilt as exactly ArchTestBase.
  EXPECT_EQ(&back->header->classInfo(), &ArchTestBase::staticClass());
  EXPECT_EQ(back->header->id, "H");
  ASSERT_EQ(back->items.size(), 2u);
  EXPECT_EQ(back->items[1]->id, "item1");
  EXPECT_EQ(back->items[1]->amount, Decimal::fromInt(1));
  EXPECT_EQ(back->extra["k"], Value(1));
  // The header reached twice comes back as one shared object.
  EXPECT_EQ(back->extra["obj"].object(), back->header);
}

TEST(KeyedArchive, UnknownStoredNamesAreSkippedAndMissingOnesKeepDefaults) {
  // Hand-built: an ArchTestOther record holding a name the class lacks.
  Bytes data = {'K', 'V', 'A', 'R', 1, 0x0A, 13};
  for (char c : std::string("ArchTestOther")) data.push_back(static_cast<uint8_t>(c));
  data.insert(data.end(), {1, 4, 'g', 'o', 'n', 'e', 0x03, 0x04});
  Error error;
  auto object = keyed_archive::unarchiveObjectOf<ArchTestOther>(data, &error);
  ASSERT_NE(object, nullptr) << error.localizedDescription();
  // n was never stored, so it keeps its default of 0, and the stored name the class lacks did not
  // make reading fail.
  EXPECT_EQ(object->n, 0);
}

TEST(KeyedArchive, ObjectCycleIsRefusedWithoutLooping) {
  auto a = std::make_shared<ArchTestReply>();
  auto b = std::make_shared<ArchTestReply>();
  a->items.push_back(b);
  b->items.push_back(a);
  Error error;
  // a and b hold each other in items. archiveObject returns empty bytes with the unencodable code
  // instead of recursing.
  EXPECT_TRUE(keyed_archive::archiveObject(a, &error).empty());
  EXPECT_EQ(error.code, keyed_archive::kArchiveUnencodableCode);
  b->items.clear();  // break the cycle so the test does not leak
}

TEST(KeyedArchive, ObjectsThatCannotBeRecreatedAreRefused) {
  // An abstract class and a bare Object cannot be recreated by the reader, so archiving either one
  // fails.
  const std::shared_ptr<Object> cases[] = {
      std::make_shared<ArchTestAbstract>(),
      std::make_shared<Object>(),
  };
  for (const auto& object : cases) {
    Error error;
    EXPECT_TRUE(keyed_archive::archiveObject(object, &error).empty());
    EXPECT_EQ(error.code, keyed_archive::kArchiveUnencodableCode);
  }
  Error error;
  // A null object also yields empty bytes.
  EXPECT_TRUE(keyed_archive::archiveObject(nullptr, &error).empty());
}

TEST(KeyedArchive, WrongRootClassGivesAnError) {
  Bytes data = keyed_archive::archiveObject(std::make_shared<ArchTestOther>());
  Error error;
  // A root of an unrelated class fails the typed read with a message. A Value that is not an
  // object fails the untyped read.
  EXPECT_EQ(keyed_archive::unarchiveObjectOf<ArchTestReply>(data, &error), nullptr);
  EXPECT_FALSE(error.localizedDescription().empty());
  EXPECT_EQ(keyed_archive::unarchiveObject(archive(Value(5)), &error), nullptr);
  // A subclass satisfies its base.
  Bytes reply = keyed_archive::archiveObject(std::make_shared<ArchTestReply>());
  // A root of a subclass passes a request for its base class.
  EXPECT_NE(keyed_archive::unarchiveObjectOf<ArchTestBase>(reply), nullptr);
}

// The prefix every archive starts with; the wrong-magic and wrong-version cases change its parts.
Bytes header() { return {'K', 'V', 'A', 'R', 1}; }
Bytes withHeader(std::initializer_list<uint8_t> body) {
  Bytes b = header();
  b.insert(b.end(), body);
  return b;
}

TEST(KeyedArchive, MalformedArchivesGiveAnError) {
  // 600 nested one-element arrays, closed by one final byte; this is deeper than the reader
  // accepts.
  Bytes deep = header();
  deep.insert(deep.end(), 600 * 2, 0);
  for (size_t i = 0; i < 600; ++i) {
    deep[5 + 2 * i] = 0x08;  // array of one
    deep[6 + 2 * i] = 1;
  }
  deep.push_back(0x00);
  Bytes unknownClass = withHeader({0x0A, 4, 'N', 'o', 'p', 'e', 0});
  Bytes abstractClass = withHeader({0x0A, 16});
  for (char c : std::string("ArchTestAbstract")) abstractClass.push_back(static_cast<uint8_t>(c));
  abstractClass.push_back(0);

  struct Case {
    const char* what;
    Bytes data;
    int64_t code;
  };
  using keyed_archive::kArchiveCorruptCode;
  using keyed_archive::kArchiveUnknownClassCode;
  // Every case without a class name fails as corrupt. A class name that is not registered, or is
  // registered as abstract, gives the unknown-class code instead.
  const Case cases[] = {
      {"empty", {}, kArchiveCorruptCode},
      {"wrong magic", {'J', 'S', 'O', 'N', 1, 0}, kArchiveCorruptCode},
      {"wrong version", {'K', 'V', 'A', 'R', 9, 0}, kArchiveCorruptCode},
      {"no root", header(), kArchiveCorruptCode},
      {"unknown tag", withHeader({0x7F}), kArchiveCorruptCode},
      {"trailing data", withHeader({0x00, 0x00}), kArchiveCorruptCode},
      {"truncated real", withHeader({0x04, 1, 2, 3}), kArchiveCorruptCode},
      {"string longer than data", withHeader({0x05, 10, 'a'}), kArchiveCorruptCode},
      {"huge count", withHeader({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}),
       kArchiveCorruptCode},
      {"varint too long", withHeader({0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}),
       kArchiveCorruptCode},
      {"dangling reference", withHeader({0x0B, 0}), kArchiveCorruptCode},
      {"self reference", withHeader({0x0A, 13, 'A', 'r', 'c', 'h', 'T', 'e', 's', 't', 'O', 't', 'h', 'e',
                                     'r', 1, 1, 'n', 0x0B, 0}),
       kArchiveCorruptCode},
      {"too deep", deep, kArchiveCorruptCode},
      {"unknown class", unknownClass, kArchiveUnknownClassCode},
      {"abstract class", abstractClass, kArchiveUnknownClassCode},
  };
  for (const Case& c : cases) {
    Error error;
    EXPECT_FALSE(unarchive(c.data, &error).has_value()) << c.what;
    EXPECT_EQ(error.domain, kFoundationErrorDomain) << c.what;
    EXPECT_EQ(error.code, c.code) << c.what;
  }
}

TEST(KeyedArchive, EveryTruncationAndByteFlipIsHandled) {
  Dictionary root;
  root.set("tree", valueTree());
  root.set("reply", Value(std::shared_ptr<Object>(sampleReply())));
  Bytes data = archive(Value(root));
  ASSERT_FALSE(data.empty());
  // Every strict prefix, including the empty one, must fail, so truncated input is never accepted
  // as a whole archive.
  for (size_t n = 0; n < data.size(); ++n) {
    Bytes prefix(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(unarchive(prefix).has_value()) << "prefix of " << n << " bytes";
  }
  // Changed bytes may still read as some value; they must never crash or hang.
  for (size_t i = 0; i < data.size(); ++i) {
    // Flips the lowest bit, the highest bit, and then all bits of each byte in turn.
    for (uint8_t mask : {0x01, 0x80, 0xFF}) {
      Bytes changed = data;
      changed[i] ^= mask;
      (void)unarchive(changed);
    }
  }
}

TEST(KeyedArchive, DeepValuesAreRefusedWhenWriting) {
  // Wraps 600 levels of arrays, the same depth the reader refuses, and the writer declines it with
  // the unencodable code.
  Value deep = Value(Array{});
  for (int i = 0; i < 600; ++i) {
    Array wrapper;
    wrapper.push_back(std::move(deep));
    deep = Value(std::move(wrapper));
  }
  Error error;
  EXPECT_TRUE(archive(deep, &error).empty());
  EXPECT_EQ(error.code, keyed_archive::kArchiveUnencodableCode);
}

}  // namespace
}  // namespace platform
