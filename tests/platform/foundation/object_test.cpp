/*
 * Tests the reflection layer of platform::Object. KUVARO_DEFINE_CLASS registers a ClassInfo for
 * each class, with one Property per field, listed base-first, each with a kind, a type name and,
 * for object fields, an element class. Classes can be looked up and created by name, while an
 * abstract class is found but not creatable. valueForKey and setValueForKey convert Values to the
 * declared member type: they clamp numbers, read leading digits of strings, reset a member on
 * null, and ignore unconvertible values and objects of another class.
 */
#include "platform/foundation/object.h"

#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

namespace {

// Its uint8_t underlying type makes the property report kind Int and type name "uint8".
enum class ObjTestMode : uint8_t { Off = 0, On = 1 };

// Two classes with inheritance, one referring to itself.
class ObjTestAnimal : public platform::Object {
 public:
  std::string name;
  int32_t legs = 4;
  double weight = 0;
  KUVARO_CLASS(ObjTestAnimal)
};

class ObjTestDog : public ObjTestAnimal {
 public:
  bool good = false;
  int8_t tiny = 0;
  uint8_t level = 0;
  uint16_t port = 0;
  int64_t big = 0;
  uint64_t huge = 0;
  float ratio = 0;
  platform::Decimal price;
  platform::Date born;
  platform::Bytes chip;
  platform::Value extra;
  std::vector<std::string> tags;
  ObjTestMode mode = ObjTestMode::Off;
  // Refers to its own class, so resolving its element class must handle self-reference.
  std::shared_ptr<ObjTestDog> mate;
  std::vector<std::shared_ptr<ObjTestDog>> pups;
  KUVARO_CLASS(ObjTestDog)
};

// Used by one test only, so its table is first read from several threads.
class ObjTestNode : public platform::Object {
 public:
  std::vector<std::shared_ptr<ObjTestNode>> children;
  KUVARO_CLASS(ObjTestNode)
};

// A base that only shares properties: never created by name.
class ObjTestShape : public platform::Object {
 public:
  // A virtual destructor keeps deleting through a base pointer well defined.
  virtual ~ObjTestShape() = default;
  int32_t sides = 0;
  KUVARO_CLASS(ObjTestShape)
};

}  // namespace

// The order of the .field calls sets the order of properties() after the base's.
KUVARO_DEFINE_CLASS(ObjTestAnimal, platform::Object,
    .field("name", &ObjTestAnimal::name)
    .field("legs", &ObjTestAnimal::legs)
    .field("weight", &ObjTestAnimal::weight))

KUVARO_DEFINE_CLASS(ObjTestDog, ObjTestAnimal,
    .field("good", &ObjTestDog::good)
    .field("tiny", &ObjTestDog::tiny)
    .field("level", &ObjTestDog::level)
    .field("port", &ObjTestDog::port)
    .field("big", &ObjTestDog::big)
    .field("huge", &ObjTestDog::huge)
    .field("ratio", &ObjTestDog::ratio)
    .field("price", &ObjTestDog::price)
    .field("born", &ObjTestDog::born)
    .field("chip", &ObjTestDog::chip)
    .field("extra", &ObjTestDog::extra)
    .field("tags", &ObjTestDog::tags)
    .field("mode", &ObjTestDog::mode)
    .field("mate", &ObjTestDog::mate)
    .field("pups", &ObjTestDog::pups))

KUVARO_DEFINE_CLASS(ObjTestNode, platform::Object, .field("children", &ObjTestNode::children))

KUVARO_DEFINE_ABSTRACT_CLASS(ObjTestShape, platform::Object,
    .field("sides", &ObjTestShape::sides))

namespace platform {
namespace {

// Reduces a property list to its names for whole-list comparison.
std::vector<std::string> names(const std::vector<const Property*>& props) {
  std::vector<std::string> out;
  for (const Property* p : props) out.push_back(p->name);
  return out;
}

TEST(ClassInfo, BasePropertiesComeFirst) {
  const ClassInfo& dog = ObjTestDog::staticClass();
  EXPECT_EQ(dog.name(), "ObjTestDog");
  EXPECT_EQ(dog.base(), &ObjTestAnimal::staticClass());
  EXPECT_EQ(names(dog.properties()),
            (std::vector<std::string>{"name", "legs", "weight", "good", "tiny", "level", "port",
                                      "big", "huge", "ratio", "price", "born", "chip", "extra",
                                      "tags", "mode", "mate", "pups"}));
  // ObjTestDog declares 15 fields; with Animal's 3 they make the 18 above.
  EXPECT_EQ(dog.ownProperties().size(), 15u);
  EXPECT_EQ(names(ObjTestAnimal::staticClass().properties()),
            (std::vector<std::string>{"name", "legs", "weight"}));
  EXPECT_TRUE(dog.isSubclassOf(ObjTestAnimal::staticClass()));
  EXPECT_TRUE(dog.isSubclassOf(Object::staticClass()));
  // isSubclassOf holds in one direction only.
  EXPECT_FALSE(ObjTestAnimal::staticClass().isSubclassOf(dog));
}

TEST(ClassInfo, KindsTypeNamesAndElementClasses) {
  const ClassInfo& dog = ObjTestDog::staticClass();
  struct Case {
    const char* name;
    PropertyKind kind;
    const char* typeName;
  };
  // mode reports Int and "uint8" from its enum's underlying type, and ratio, a float, reports kind
  // Double.
  const Case cases[] = {
      {"name", PropertyKind::String, "std::string"},
      {"legs", PropertyKind::Int, "int32"},
      {"weight", PropertyKind::Double, "double"},
      {"good", PropertyKind::Bool, "bool"},
      {"tiny", PropertyKind::Int, "int8"},
      {"level", PropertyKind::Int, "uint8"},
      {"port", PropertyKind::Int, "uint16"},
      {"big", PropertyKind::Int, "int64"},
      {"huge", PropertyKind::Int, "uint64"},
      {"ratio", PropertyKind::Double, "float"},
      {"price", PropertyKind::Decimal, "Decimal"},
      {"born", PropertyKind::Date, "Date"},
      {"chip", PropertyKind::Bytes, "Bytes"},
      {"extra", PropertyKind::Value, "Value"},
      {"tags", PropertyKind::StringArray, "std::vector<std::string>"},
      {"mode", PropertyKind::Int, "uint8"},
      {"mate", PropertyKind::Object, "ObjTestDog"},
      {"pups", PropertyKind::ObjectArray, "std::vector<ObjTestDog>"},
  };
  for (const Case& c : cases) {
    const Property* p = dog.find(c.name);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->kind, c.kind) << c.name;
    EXPECT_EQ(p->typeName, c.typeName) << c.name;
  }
  // A class whose fields refer to itself resolves its element class.
  EXPECT_EQ(dog.find("mate")->elementClass, &dog);
  EXPECT_EQ(dog.find("pups")->elementClass, &dog);
  EXPECT_EQ(dog.find("name")->elementClass, nullptr);
}

TEST(ClassInfo, LookupByNameAndCase) {
  const ClassInfo& dog = ObjTestDog::staticClass();
  // find matches case exactly, while findCaseInsensitive maps "NAME" to the declared "name".
  EXPECT_EQ(dog.find("Name"), nullptr);
  ASSERT_NE(dog.findCaseInsensitive("NAME"), nullptr);
  EXPECT_EQ(dog.findCaseInsensitive("NAME")->name, "name");
  EXPECT_EQ(dog.findCaseInsensitive("nope"), nullptr);
}

TEST(ClassInfo, CreatesRegisteredClassesByName) {
  const ClassInfo* info = ClassInfo::named("ObjTestDog");
  ASSERT_EQ(info, &ObjTestDog::staticClass());
  auto made = std::dynamic_pointer_cast<ObjTestDog>(info->create());
  ASSERT_NE(made, nullptr);
  // legs is 4, so create returns a default-constructed object.
  EXPECT_EQ(made->legs, 4);
  EXPECT_EQ(&made->classInfo(), info);

  EXPECT_EQ(ClassInfo::named("NoSuchClass"), nullptr);
  const ClassInfo* shape = ClassInfo::named("ObjTestShape");
  ASSERT_NE(shape, nullptr);
  EXPECT_FALSE(shape->isCreatable());
  // The abstract class is registered by name, but create returns nullptr.
  EXPECT_EQ(shape->create(), nullptr);
}

TEST(ClassInfo, FirstReadFromSeveralThreadsIsSafe) {
  std::vector<const ClassInfo*> seen(4, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] {
      // ObjTestNode is used nowhere else, so its table is first resolved here concurrently, and
      // every thread must get the same pointer.
      seen[i] = ClassInfo::named("ObjTestNode")->find("children")->elementClass;
    });
  }
  for (auto& t : threads) t.join();
  for (const ClassInfo* info : seen) EXPECT_EQ(info, &ObjTestNode::staticClass());
}

TEST(Object, ValueForKeyReadsAndUnknownKeysAreHarmless) {
  ObjTestDog dog;
  dog.name = "Rex";
  dog.price = *Decimal::parse("12.50");
  dog.huge = std::numeric_limits<uint64_t>::max();
  dog.mode = ObjTestMode::On;
  EXPECT_EQ(dog.valueForKey("name"), Value("Rex"));
  // The Decimal reads back as the string "12.5", without the trailing zero.
  EXPECT_EQ(dog.valueForKey("price"), Value("12.5"));
  // The enum reads back as its underlying number.
  EXPECT_EQ(dog.valueForKey("mode"), Value(1));
  // Unknown keys read as null, and setting them changes nothing.
  EXPECT_TRUE(dog.valueForKey("nothing").isNull());
  dog.setValueForKey("nothing", 5);  // no effect, no crash

  // A uint64 beyond the int64 range comes back unchanged through a Value.
  ObjTestDog other;
  // max uint64 passes through a Value and comes back unchanged.
  other.setValueForKey("huge", dog.valueForKey("huge"));
  EXPECT_EQ(other.huge, std::numeric_limits<uint64_t>::max());
}

TEST(Object, SettingConvertsToTheDeclaredType) {
  struct Case {
    const char* key;
    Value input;
    Value expected;  // as read back through valueForKey
  };
  // Strings are read up to the first unusable character, so "12abc" gives 12 and "abc" gives 0.
  // Integers clamp to the member's range: 2^40 becomes int32 max, 300 in a uint8 becomes 255, and
  // "-200" in an int8 becomes -128. A value of 1e300 stored in the float member reads back as
  // infinity.
  const Case cases[] = {
      {"legs", Value("12abc"), Value(12)},
      {"legs", Value("abc"), Value(0)},
      {"legs", Value(7.9), Value(7)},
      {"legs", Value(true), Value(1)},
      {"legs", Value(int64_t{1} << 40), Value(std::numeric_limits<int32_t>::max())},
      {"level", Value(300), Value(255)},
      {"level", Value(-5), Value(0)},
      {"tiny", Value("-200"), Value(-128)},
      {"huge", Value("18446744073709551615"), Value(-1)},  // all bits set
      {"huge", Value("-3"), Value(0)},
      {"big", Value("12345678901"), Value(int64_t{12345678901})},
      {"weight", Value("3.5kg"), Value(3.5)},
      {"weight", Value(2), Value(2.0)},
      {"ratio", Value(1e300), Value(std::numeric_limits<double>::infinity())},
      {"good", Value("true"), Value(true)},
      {"good", Value("0"), Value(false)},
      {"good", Value(2), Value(true)},
      {"name", Value(42), Value("42")},
      {"name", Value(3.25), Value("3.25")},
      {"price", Value("12.345xyz"), Value("12.345")},
      {"price", Value("rubbish"), Value("0")},
      {"price", Value(0.1), Value("0.1")},
      {"price", Value(250), Value("250")},
      {"born", Value(1700000000), Value(Date{1700000000})},
      {"born", Value(Date{12.5}), Value(Date{12.5})},
      {"tags", Value(Array{"a", 2, Bytes{1}, Value()}), Value(Array{"a", "2"})},
      {"mode", Value(1), Value(1)},
  };
  // Every case sets one key on a fresh dog and compares the value read back.
  for (const Case& c : cases) {
    ObjTestDog dog;
    dog.setValueForKey(c.key, c.input);
    EXPECT_EQ(dog.valueForKey(c.key), c.expected)
        << c.key << " <- " << c.input.debugDescription();
  }
}

TEST(Object, NullResetsAndUnconvertibleValuesAreIgnored) {
  auto mate = std::make_shared<ObjTestDog>();
  ObjTestDog dog;
  dog.name = "Rex";
  dog.legs = 3;
  dog.chip = {1, 2};
  dog.price = Decimal::fromInt(5);
  dog.tags = {"x"};
  dog.mate = mate;

  // Kinds with no sensible conversion leave the member alone.
  dog.setValueForKey("legs", Value(Bytes{9}));
  dog.setValueForKey("name", Value(Array{}));
  // The string is not taken as bytes, so chip keeps {1, 2}.
  dog.setValueForKey("chip", Value("0102"));
  dog.setValueForKey("born", Value("yesterday"));
  EXPECT_EQ(dog.legs, 3);
  EXPECT_EQ(dog.name, "Rex");
  EXPECT_EQ(dog.chip, (Bytes{1, 2}));
  // born was never set, so Date{} shows that "yesterday" was ignored.
  EXPECT_EQ(dog.born, Date{});

  // An object of the wrong class is ignored, and so are such array elements.
  dog.setValueForKey("mate", Value(std::shared_ptr<Object>(std::make_shared<ObjTestAnimal>())));
  // An ObjTestAnimal is not an ObjTestDog, so mate keeps the old pointer.
  EXPECT_EQ(dog.mate, mate);
  auto pup = std::make_shared<ObjTestDog>();
  // Of a dog, an animal and a null, only the dog is kept.
  dog.setValueForKey("pups", Value(Array{Value(std::shared_ptr<Object>(pup)),
                                         Value(std::shared_ptr<Object>(std::make_shared<ObjTestAnimal>())),
                                         Value()}));
  ASSERT_EQ(dog.pups.size(), 1u);
  EXPECT_EQ(dog.pups[0], pup);

  // Null resets to the default.
  for (const char* key : {"name", "legs", "chip", "price", "tags", "mate", "pups"}) {
    // Null resets each member to its type's default. legs becomes 0, not the 4 from the class.
    dog.setValueForKey(key, Value());
  }
  EXPECT_EQ(dog.name, "");
  EXPECT_EQ(dog.legs, 0);
  EXPECT_TRUE(dog.chip.empty());
  EXPECT_TRUE(dog.price.isZero());
  EXPECT_TRUE(dog.tags.empty());
  EXPECT_EQ(dog.mate, nullptr);
  EXPECT_TRUE(dog.pups.empty());
}

TEST(Object, PropertyOfOneClassIgnoresObjectsOfAnother) {
  const Property* breedless = ObjTestDog::staticClass().find("good");
  ObjTestAnimal animal;
  // A property of ObjTestDog does nothing on an ObjTestAnimal, and its get returns null.
  breedless->set(animal, Value(true));  // not a dog: nothing happens
  EXPECT_TRUE(breedless->get(animal).isNull());
}

}  // namespace
}  // namespace platform
