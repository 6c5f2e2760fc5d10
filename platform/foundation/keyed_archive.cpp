/*
 * Encodes a Value tree into a tagged binary archive and decodes it back. An archive is magic
 * bytes, a version byte, then one value that starts with a one-byte tag. Integers are zigzag
 * varints, doubles and dates their raw bits as eight little-endian bytes, strings and byte runs
 * length-prefixed. Objects carry their class name and name/value pairs of properties that can be
 * both read and set. Encoder and decoder number objects in the order their records start, so a
 * repeated object is written once and then as an index; writing refuses cycles, and reading
 * refuses a reference to an object still being read.
 */
#include "platform/foundation/keyed_archive.h"

#include <bit>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace platform::keyed_archive {

namespace {

constexpr char kMagic[4] = {'K', 'V', 'A', 'R'};
constexpr uint8_t kVersion = 1;

enum Tag : uint8_t {
  kNull = 0x00,
  kFalse = 0x01,
  kTrue = 0x02,
  kInt = 0x03,
  kReal = 0x04,
  kString = 0x05,
  kBytes = 0x06,
  kDate = 0x07,
  kArray = 0x08,
  kDictionary = 0x09,
  kObject = 0x0A,
  kObjectRef = 0x0B,
};

// Shared by both directions; the code tells callers whether the archive was unencodable, corrupt
// or named an unknown class.
Error makeError(int64_t code, std::string message) {
  Dictionary info;
  info.set(std::string(kLocalizedDescriptionKey), Value(std::move(message)));
  return Error(std::string(kFoundationErrorDomain), code, std::move(info));
}

// ---------------------------------------------------------------- writing

class Encoder {
 public:
  Bytes out;
  std::optional<Error> error;

  // Writes the tag, then the payload. Nested values recurse with depth + 1, so anything deeper
  // than kMaxArchiveDepth fails with an error.
  bool value(const Value& v, size_t depth) {
    if (depth > kMaxArchiveDepth) return fail("value nested deeper than the archive allows");
    switch (v.type()) {
      case Value::Type::Null: out.push_back(kNull); return true;
      case Value::Type::Bool: out.push_back(v.asBool() ? kTrue : kFalse); return true;
      case Value::Type::Int: {
        out.push_back(kInt);
        int64_t i = v.asInt();
        // Zigzag keeps small magnitudes short: 0→0, -1→1, 1→2, -2→3. i >> 63 is all ones for
        // negatives and zero otherwise.
        varint((static_cast<uint64_t>(i) << 1) ^ static_cast<uint64_t>(i >> 63));
        return true;
      }
      case Value::Type::Double:
        out.push_back(kReal);
        // bit_cast keeps NaN, infinities and signed zero bit for bit.
        fixed64(std::bit_cast<uint64_t>(v.asDouble()));
        return true;
      case Value::Type::String:
        out.push_back(kString);
        text(*v.string());
        return true;
      case Value::Type::Bytes:
        out.push_back(kBytes);
        varint(v.bytes()->size());
        out.insert(out.end(), v.bytes()->begin(), v.bytes()->end());
        return true;
      case Value::Type::Date:
        out.push_back(kDate);
        fixed64(std::bit_cast<uint64_t>(v.date()->secondsSince1970));
        return true;
      case Value::Type::Array:
        out.push_back(kArray);
        varint(v.array()->size());
        for (const Value& e : *v.array()) {
          if (!value(e, depth + 1)) return false;
        }
        return true;
      case Value::Type::Dictionary:
        out.push_back(kDictionary);
        varint(v.dictionary()->size());
        for (const auto& [k, e] : *v.dictionary()) {
          text(k);
          if (!value(e, depth + 1)) return false;
        }
        return true;
      case Value::Type::Object: return object(*v.object(), depth);
    }
    return fail("unknown value type");
  }

 private:
  std::unordered_map<const Object*, uint64_t> stored_;  // object → index
  std::unordered_set<const Object*> active_;              // being written now

  // Keeps only the first error, which is the innermost failure as the recursion unwinds.
  bool fail(std::string message, int64_t code = kArchiveUnencodableCode) {
    if (!error) error = makeError(code, std::move(message));
    return false;
  }

  // Seven bits per byte, lowest first, high bit set on all but the last: 300 gives 0xAC 0x02.
  void varint(uint64_t v) {
    while (v >= 0x80) {
      out.push_back(static_cast<uint8_t>(v | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
  }

  // Least significant byte first, whatever the host byte order.
  void fixed64(uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }

  void text(std::string_view s) {
    varint(s.size());
    out.insert(out.end(), s.begin(), s.end());
  }

  bool object(const Object& o, size_t depth) {
    // The object is already on the path being written, so the data would form a cycle.
    if (active_.count(&o)) return fail("a cycle of objects cannot be archived");
    // An object written earlier outside the current path becomes a reference to its index.
    if (auto it = stored_.find(&o); it != stored_.end()) {
      out.push_back(kObjectRef);
      varint(it->second);
      return true;
    }
    const ClassInfo& info = o.classInfo();
    // Only creatable classes whose name looks up this same ClassInfo are written, so the decoder
    // can rebuild them by name.
    if (!info.isCreatable() || ClassInfo::named(info.name()) != &info) {
      return fail("class \"" + info.name() + "\" cannot be created by name");
    }
    // The index is the count stored so far, matching the decoder, which appends each object as its
    // record starts.
    stored_.emplace(&o, stored_.size());
    active_.insert(&o);
    out.push_back(kObject);
    text(info.name());
    std::vector<const Property*> properties;
    for (const Property* p : detail::distinctProperties(info)) {
      // Only properties with both getter and setter are stored, as only these can be restored; the
      // count is written before the pairs.
      if (p->get && p->set) properties.push_back(p);
    }
    varint(properties.size());
    for (const Property* p : properties) {
      text(p->name);
      if (!value(p->get(o), depth + 1)) return false;
    }
    active_.erase(&o);
    return true;
  }
};

// ---------------------------------------------------------------- reading

class Decoder {
 public:
  Decoder(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  std::optional<Error> error;

  std::optional<Value> document() {
    // The four magic bytes and the version byte must all be present before anything is read.
    if (remaining() < sizeof kMagic + 1 || std::memcmp(p_, kMagic, sizeof kMagic) != 0) {
      return fail("not a keyed archive");
    }
    p_ += sizeof kMagic;
    if (*p_++ != kVersion) return fail("unsupported archive version");
    auto root = value(0);
    if (!root) return std::nullopt;
    // Trailing bytes make the whole archive invalid.
    if (p_ != end_) return fail("data after the archive's end");
    return root;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  // Objects in the order their records start; null while still being read.
  std::vector<std::shared_ptr<Object>> objects_;

  size_t remaining() const { return static_cast<size_t>(end_ - p_); }

  std::nullopt_t fail(std::string message, int64_t code = kArchiveCorruptCode) {
    if (!error) error = makeError(code, std::move(message));
    return std::nullopt;
  }

  std::optional<uint64_t> varint() {
    uint64_t v = 0;
    // At most ten bytes are read. The tenth carries only bit 63, so a value above 1 there would
    // not fit; 0xAC 0x02 reads back as 300.
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ == end_) return fail("archive truncated");
      uint8_t b = *p_++;
      if (shift == 63 && b > 1) return fail("number too large");
      v |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return v;
    }
    return fail("number too long");
  }

  // A count of items that each take at least one byte: never more than is left.
  std::optional<size_t> count() {
    auto n = varint();
    if (!n) return std::nullopt;
    // A claimed 1000 elements with 10 bytes left fails here, so reserve is never asked for more
    // elements than bytes remain.
    if (*n > remaining()) return fail("archive truncated");
    return static_cast<size_t>(*n);
  }

  std::optional<uint64_t> fixed64() {
    if (remaining() < 8) return fail("archive truncated");
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(*p_++) << (8 * i);
    return v;
  }

  std::optional<std::string> text() {
    auto n = count();
    if (!n) return std::nullopt;
    // count has already checked that n bytes remain.
    std::string s(reinterpret_cast<const char*>(p_), *n);
    p_ += *n;
    return s;
  }

  std::optional<Value> value(size_t depth) {
    if (depth > kMaxArchiveDepth) return fail("archive nested too deeply");
    if (p_ == end_) return fail("archive truncated");
    switch (*p_++) {
      case kNull: return Value();
      case kFalse: return Value(false);
      case kTrue: return Value(true);
      case kInt: {
        auto z = varint();
        if (!z) return std::nullopt;
        // Undoes zigzag: ~(z & 1) + 1 is zero for even z and all ones for odd z, so z = 3 gives 1
        // xor all ones, which is -2.
        return Value(static_cast<int64_t>((*z >> 1) ^ (~(*z & 1) + 1)));
      }
      case kReal: {
        auto bits = fixed64();
        if (!bits) return std::nullopt;
        return Value(std::bit_cast<double>(*bits));
      }
      case kString: {
        auto s = text();
        if (!s) return std::nullopt;
        return Value(std::move(*s));
      }
      case kBytes: {
        auto n = count();
        if (!n) return std::nullopt;
        Bytes b(p_, p_ + *n);
        p_ += *n;
        return Value(std::move(b));
      }
      case kDate: {
        auto bits = fixed64();
        if (!bits) return std::nullopt;
        return Value(Date{std::bit_cast<double>(*bits)});
      }
      case kArray: {
        auto n = count();
        if (!n) return std::nullopt;
        Array a;
        a.reserve(*n);
        for (size_t i = 0; i < *n; ++i) {
          auto e = value(depth + 1);
          if (!e) return std::nullopt;
          a.push_back(std::move(*e));
        }
        return Value(std::move(a));
      }
      case kDictionary: {
        auto n = count();
        if (!n) return std::nullopt;
        DictionaryBuilder d;
        for (size_t i = 0; i < *n; ++i) {
          auto k = text();
          if (!k) return std::nullopt;
          auto e = value(depth + 1);
          if (!e) return std::nullopt;
          d.add(std::move(*k), std::move(*e));
        }
        return Value(d.finish());
      }
      case kObject: return object(depth);
      case kObjectRef: {
        auto index = varint();
        if (!index) return std::nullopt;
        // Rejects an index past the objects started so far, or one whose record is still open;
        // this is how a cycle in the data fails.
        if (*index >= objects_.size() || !objects_[*index]) {
          return fail("reference to an object not stored before");
        }
        return Value(objects_[*index]);
      }
      default: return fail("unknown value tag");
    }
  }

  std::optional<Value> object(size_t depth) {
    auto name = text();
    if (!name) return std::nullopt;
    const ClassInfo* info = ClassInfo::named(*name);
    // The name is cut to 64 characters for the message.
    if (!info) return fail("unknown class \"" + name->substr(0, 64) + "\"", kArchiveUnknownClassCode);
    std::shared_ptr<Object> o = info->create();
    if (!o) return fail("class \"" + *name + "\" cannot be created", kArchiveUnknownClassCode);
    size_t index = objects_.size();
    objects_.push_back(nullptr);  // not referable until complete
    // The property count follows the class name and is read only after the object exists.
    auto n = count();
    if (!n) return std::nullopt;
    for (size_t i = 0; i < *n; ++i) {
      auto key = text();
      if (!key) return std::nullopt;
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      // Keys with no settable property in this class are read and skipped, so extra properties do
      // not fail the archive.
      if (const Property* p = info->find(*key); p && p->set) p->set(*o, *v);
    }
    // Referable from here on, by the index reserved when its record started.
    objects_[index] = o;
    return Value(std::move(o));
  }
};

}  // namespace

// Gives empty bytes on failure; a successful archive is never empty, since it starts with the
// header.
Bytes archive(const Value& root, Error* error) {
  Encoder encoder;
  encoder.out.assign(std::begin(kMagic), std::end(kMagic));
  encoder.out.push_back(kVersion);
  if (!encoder.value(root, 0)) {
    if (error) *error = *encoder.error;
    return {};
  }
  return std::move(encoder.out);
}

std::optional<Value> unarchive(const Bytes& data, Error* error) {
  Decoder decoder(data.data(), data.size());
  auto value = decoder.document();
  if (!value) {
    // The fallback covers a failure that recorded no error of its own.
    if (error) *error = decoder.error.value_or(makeError(kArchiveCorruptCode, "bad archive"));
    return std::nullopt;
  }
  return value;
}

Bytes archiveObject(const std::shared_ptr<Object>& object, Error* error) {
  if (!object) {
    if (error) *error = makeError(kArchiveUnencodableCode, "no object to archive");
    return {};
  }
  return archive(Value(object), error);
}

std::shared_ptr<Object> unarchiveObject(const Bytes& data, Error* error) {
  // Uses Object's own class as the expected class.
  return unarchiveObject(data, Object::staticClass(), error);
}

std::shared_ptr<Object> unarchiveObject(const Bytes& data, const ClassInfo& expected,
                                        Error* error) {
  auto value = unarchive(data, error);
  if (!value) return nullptr;
  std::shared_ptr<Object> object = value->object();
  // A root that is no object, or whose class is neither the expected one nor derived from it, is
  // reported as a corrupt archive.
  if (!object || !object->classInfo().isSubclassOf(expected)) {
    if (error) {
      *error = makeError(kArchiveCorruptCode, "archive does not hold an object of class \"" +
                                                  expected.name() + "\"");
    }
    return nullptr;
  }
  return object;
}

}  // namespace platform::keyed_archive
