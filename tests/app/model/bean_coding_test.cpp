/*
 * Checks that beans are read from XML, archived and unarchived with a keyed coder, and converted
 * to and from JSON, honouring their transient and class hooks. CodedBase and the derived CodedBean
 * register their fields with KUVARO_DEFINE_CLASS, and CodedBean adds a property that has only a
 * getter. fromXml wraps a fragment in one root element before decoding it. sample builds a
 * filled-in bean that the archive and JSON round trips compare against. The JsonUtil tests pin the
 * error domain, codes and userInfo keys reported when input or output cannot be converted.
 */
#include <gtest/gtest.h>

#include "app/model/QVBean.h"
#include "app/model/QVJsonUtil.h"
#include "app/model/QVProvince.h"
#include "platform/foundation/decimal.h"

using platform::Array;
using platform::Date;
using platform::Dictionary;
using platform::Value;

// Beans of every coded kind, a base and a derived class.
class CodedBase : public QVXmlBean {
 public:
  // Registered on the base class, so the tests can show that decoding a CodedBean also finds
  // inherited properties.
  std::string baseName;
  bool flag = false;
  KUVARO_CLASS(CodedBase)
};

class CodedBean : public CodedBase {
 public:
  int32_t count = 0;
  int64_t big = 0;
  double ratio = 0;
  float single = 0;
  std::string text;
  Date when;
  platform::Decimal money;
  std::shared_ptr<QVCity> city;
  std::vector<std::shared_ptr<CodedBase>> parts;
  std::string secret;  // never in JSON
  std::string hidden;  // never in any coding
  std::string derived() const { return "computed"; }

  // secret is left out only when the coding type is Json, so keyed archives still carry it; hidden
  // is left out of every coding, so it comes back empty from XML and from archives.
  bool isTransientForKey(std::string_view key, QVBeanType type) const override {
    return (key == "secret" && type == QVBeanType::Json) || key == "hidden";
  }
  // Decoding uses this class for the elements of parts, so each part element or dictionary becomes
  // a CodedBase; every other key returns nullptr.
  const platform::ClassInfo* classForKey(std::string_view key) const override {
    return key == "parts" ? &CodedBase::staticClass() : nullptr;
  }
  KUVARO_CLASS(CodedBean)
};

// The base fields are registered first, and the encoded key order checked in the archive test
// begins with them.
KUVARO_DEFINE_CLASS(CodedBase, QVXmlBean,
    .field("baseName", &CodedBase::baseName)
    .field("flag", &CodedBase::flag))

namespace {
// Only get is filled in, so the property can be written out but has nothing to read a value into;
// the XML test feeds it an element and the JSON test checks it is not written.
platform::Property readOnlyProperty() {
  platform::Property p;
  p.name = "derived";
  p.kind = platform::PropertyKind::String;
  // The static_cast relies on this property being registered on CodedBean only.
  p.get = [](const platform::Object& o) { return Value(static_cast<const CodedBean&>(o).derived()); };
  return p;
}
}  // namespace

// This order sets the coder keys expected in the archive test; derived is absent there, and hidden
// is dropped by the transient hook.
KUVARO_DEFINE_CLASS(CodedBean, CodedBase,
    .field("count", &CodedBean::count)
    .field("big", &CodedBean::big)
    .field("ratio", &CodedBean::ratio)
    .field("single", &CodedBean::single)
    .field("text", &CodedBean::text)
    .field("when", &CodedBean::when)
    .field("money", &CodedBean::money)
    .field("city", &CodedBean::city)
    .field("parts", &CodedBean::parts)
    .field("secret", &CodedBean::secret)
    .field("hidden", &CodedBean::hidden)
    .property(readOnlyProperty()))

namespace {

// Returns nullptr when the wrapped fragment does not parse, which is why each caller asserts on
// the result first.
std::shared_ptr<CodedBean> fromXml(const std::string& inner) {
  auto doc = platform::xml::Document::parse("<body>" + inner + "</body>");
  return doc ? QVXmlBean::fromXml<CodedBean>(doc->root()) : nullptr;
}

// big is larger than 2^31, the text is not ASCII, the date carries 123 ms, and the decimal has a
// trailing zero that JSON writes as "12.3"; single is left at 0.
std::shared_ptr<CodedBean> sample() {
  auto bean = std::make_shared<CodedBean>();
  bean->baseName = "base";
  bean->flag = true;
  bean->count = -7;
  bean->big = 13800138000LL;
  bean->ratio = 0.25;
  bean->text = "中文";
  bean->when = Date{1435644309.123};
  bean->money = *platform::Decimal::parse("12.30");
  bean->city = std::make_shared<QVCity>();
  bean->city->name = "杭州";
  auto part = std::make_shared<CodedBase>();
  part->baseName = "p1";
  bean->parts = {part};
  bean->secret = "s";
  bean->hidden = "h";
  return bean;
}

// Only "1" and any letter case of "true" read as true; the text is not trimmed, so " 1" reads
// false, as do "" and "yes".
TEST(BeanXmlTest, BooleanTexts) {
  struct Case {
    const char* text;
    bool expected;
  } cases[] = {{"1", true}, {"true", true}, {"TRUE", true}, {"tRuE", true},
               {"0", false}, {"", false}, {"yes", false}, {" 1", false}};
  for (const Case& c : cases) {
    auto bean = fromXml(std::string("<flag>") + c.text + "</flag>");
    ASSERT_TRUE(bean);
    EXPECT_EQ(bean->flag, c.expected) << '"' << c.text << '"';
  }
}

// An empty count reads 0, "3.50" becomes 3.5, and the date element is in milliseconds:
// 1435644309250 becomes 1435644309.25 s. The elements derived, hidden, Text (a different letter
// case from text) and nothing leave the bean unchanged, so text stays "".
TEST(BeanXmlTest, ElementsBecomeTypedValues) {
  auto bean = fromXml(
      "<baseName>b</baseName><count></count><big>13800138000</big><ratio>3.50</ratio><single>1.5</single>"
      "<text></text><when>1435644309250</when><money>0.10</money><derived>x</derived><hidden>h</hidden>"
      "<Text>case</Text><nothing>1</nothing>"
      "<parts><part><baseName>a</baseName></part><part><baseName>b</baseName><flag>1</flag></part></parts>");
  ASSERT_TRUE(bean);
  EXPECT_EQ(bean->baseName, "b");  // inherited properties are found too
  EXPECT_EQ(bean->count, 0);
  EXPECT_EQ(bean->big, 13800138000LL);
  EXPECT_EQ(bean->ratio, 3.5);
  EXPECT_EQ(bean->single, 1.5f);
  EXPECT_EQ(bean->text, "");
  EXPECT_EQ(bean->when, (Date{1435644309.25}));
  EXPECT_EQ(bean->money.toFixed(2), "0.10");
  EXPECT_EQ(bean->hidden, "");
  // Each part child of parts becomes its own CodedBase, in document order.
  ASSERT_EQ(bean->parts.size(), 2u);
  EXPECT_EQ(bean->parts[1]->baseName, "b");
  EXPECT_TRUE(bean->parts[1]->flag);

  // An empty date or money element clears the property; no children, no parts.
  auto cleared = fromXml("<when></when><money></money><parts/>");
  // These values are set before re-reading, so the checks below show that empty elements reset the
  // properties rather than leave them as they were.
  cleared->when = Date{5};
  cleared->money = platform::Decimal::fromInt(5);
  auto again = platform::xml::Document::parse("<body><when/><money/></body>");
  cleared->initWithXmlRootElement(again->root());
  EXPECT_EQ(cleared->when, Date{});
  EXPECT_TRUE(cleared->money.isZero());
  EXPECT_TRUE(cleared->parts.empty());
}

// Encoding writes base-class keys first, then the derived ones in registration order, without
// hidden.
TEST(BeanArchiveTest, RoundTripCodesBaseFirstAndHonoursTheHooks) {
  auto bean = sample();
  Dictionary coder;
  bean->encodeWithCoder(coder);
  EXPECT_EQ(coder.keys(), (std::vector<std::string>{"baseName", "flag", "count", "big", "ratio", "single", "text",
                                                    "when", "money", "city", "parts", "secret"}));

  platform::Error error;
  // On failure the returned bytes are empty and error is filled in, hence the assertion on
  // data.empty().
  platform::Bytes data = QVKeyedArchiver::archivedDataWithRootObject(Value(std::shared_ptr<platform::Object>(bean)), &error);
  ASSERT_FALSE(data.empty()) << error.localizedDescription();
  auto back = QVKeyedUnarchiver::unarchiveBean<CodedBean>(data, &error);
  ASSERT_TRUE(back) << error.localizedDescription();
  EXPECT_EQ(back->baseName, "base");  // inherited
  EXPECT_TRUE(back->flag);
  EXPECT_EQ(back->count, -7);
  EXPECT_EQ(back->big, 13800138000LL);
  EXPECT_EQ(back->text, "中文");
  EXPECT_EQ(back->when, bean->when);
  EXPECT_EQ(back->money, bean->money);
  ASSERT_TRUE(back->city);
  EXPECT_EQ(back->city->name, "杭州");
  ASSERT_EQ(back->parts.size(), 1u);
  EXPECT_EQ(back->parts[0]->baseName, "p1");
  EXPECT_EQ(back->secret, "s");  // transient for JSON only
  EXPECT_EQ(back->hidden, "");

  // Data cut short by three bytes must fail to unarchive as a whole, with no partly restored
  // object.
  EXPECT_FALSE(QVKeyedUnarchiver::unarchiveObjectWithData(platform::Bytes(data.begin(), data.end() - 3)));
}

// a and b reference each other, so archiving gets empty data and an error with a domain.
TEST(BeanArchiveTest, ACycleOfBeansIsRefused) {
  auto a = std::make_shared<CodedBean>();
  auto b = std::make_shared<CodedBean>();
  a->parts = {b};
  b->parts = {a};
  platform::Error error;
  EXPECT_TRUE(QVKeyedArchiver::archivedDataWithRootObject(Value(std::shared_ptr<platform::Object>(a)), &error).empty());
  EXPECT_FALSE(error.domain.empty());
  b->parts.clear();  // let the two go
}

TEST(BeanArchiveTest, ABeanReferencedSeveralTimesIsStoredAndRestoredOnce) {
  // Twenty levels, each referencing the level below twice: 2^20 beans if every
  // reference were stored or restored on its own.
  auto top = std::make_shared<CodedBean>();
  // Levels 1 to 19 plus the first bean make 20 beans; each new bean is the parent of the previous
  // top, and it points at that bean twice.
  for (int level = 1; level < 20; ++level) {
    auto next = std::make_shared<CodedBean>();
    next->count = level;
    next->parts = {top, top};
    top = next;
  }
  platform::Error error;
  platform::Bytes data = QVKeyedArchiver::archivedDataWithRootObject(Value(std::shared_ptr<platform::Object>(top)), &error);
  ASSERT_FALSE(data.empty()) << error.localizedDescription();
  // One copy per bean fits easily in 4096 bytes, while one copy per reference would need about
  // 2^19 beans.
  EXPECT_LT(data.size(), 4096u);

  auto back = QVKeyedUnarchiver::unarchiveBean<CodedBean>(data, &error);
  ASSERT_TRUE(back) << error.localizedDescription();
  // Both references at each level must come back as one pointer; after 19 steps down the walk
  // reaches the first bean, which has count 0 and no parts.
  for (int level = 19; level > 0; --level) {
    ASSERT_EQ(back->count, level);
    ASSERT_EQ(back->parts.size(), 2u);
    ASSERT_EQ(back->parts[0], back->parts[1]) << "level " << level << " references one shared bean";
    back = std::dynamic_pointer_cast<CodedBean>(back->parts[0]);
    ASSERT_TRUE(back);
  }
  EXPECT_TRUE(back->parts.empty());
}

// The date is written as integer milliseconds, so 1435644309.123 s becomes 1435644309123. The
// decimal is written as text without its trailing zero, secret and derived are left out, and city
// becomes a nested dictionary.
TEST(BeanJsonTest, RoundTripWritesDatesAsMillisecondsAndLeavesTransientsOut) {
  auto bean = sample();
  Dictionary json = bean->jsonValue();
  EXPECT_EQ(json.get("when"), Value(int64_t{1435644309123}));
  EXPECT_EQ(json.get("money"), Value("12.3"));
  EXPECT_FALSE(json.contains("secret"));
  EXPECT_FALSE(json.contains("derived"));
  EXPECT_EQ(json.get("city").dictionary()->get("name"), Value("杭州"));

  auto text = QVJsonUtil::stringWithObject(Value(std::shared_ptr<platform::Object>(bean)), false);
  ASSERT_TRUE(text);
  // Given the class, the top-level dictionary is built into a CodedBean, which read holds as an
  // object value.
  auto read = QVJsonUtil::objectWithString(*text, &CodedBean::staticClass(), nullptr);
  ASSERT_TRUE(read);
  auto back = std::dynamic_pointer_cast<CodedBean>(read->object());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->when, bean->when);
  EXPECT_EQ(back->baseName, "base");
  EXPECT_EQ(back->money, bean->money);
  EXPECT_EQ(back->city->name, "杭州");
  ASSERT_EQ(back->parts.size(), 1u);
  EXPECT_EQ(back->parts[0]->baseName, "p1");
  // secret was left out of the JSON, so the rebuilt bean keeps its default.
  EXPECT_EQ(back->secret, "");

  // A nested bean may also come as JSON text; missing scalars read 0.
  Dictionary in{{"city", Value("{\"name\":\"宁波\"}")}, {"count", Value()}};
  auto fromText = std::make_shared<CodedBean>();
  fromText->count = 9;
  fromText->initWithJsonValue(in);
  EXPECT_EQ(fromText->city->name, "宁波");
  EXPECT_EQ(fromText->count, 0);
}

TEST(BeanJsonTest, ProvinceCitiesComeBackThroughClassForKey) {
  auto province = std::make_shared<QVProvince>();
  province->provinceId = 33;
  province->name = "浙江";
  for (const char* name : {"杭州", "宁波"}) {
    auto city = std::make_shared<QVCity>();
    city->name = name;
    province->cities.push_back(city);
  }
  // copyJsonObject gives a deep copy: the cities are new QVCity objects with the same values.
  auto copy = std::dynamic_pointer_cast<QVProvince>(QVJsonUtil::copyJsonObject(province));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->provinceId, 33);
  ASSERT_EQ(copy->cities.size(), 2u);
  EXPECT_EQ(copy->cities[1]->name, "宁波");
  EXPECT_NE(copy->cities[1], province->cities[1]);
}

// Empty data gives code 2000 in QVErrorDomain; a class that is not a JSON object kind gives 2001.
TEST(JsonUtilTest, ReadingErrors) {
  platform::Error error;
  EXPECT_FALSE(QVJsonUtil::objectWithData(platform::Bytes{}, &error));
  EXPECT_EQ(error.domain, "QVErrorDomain");
  EXPECT_EQ(error.code, 2000);
  EXPECT_EQ(error.localizedDescription(), "JSONData is empty.");

  error = {};
  EXPECT_FALSE(QVJsonUtil::objectWithString("42", &QVCity::staticClass(), &error));
  EXPECT_NE(error.domain, "QVErrorDomain");  // the platform reader's error
  // Malformed text also fails through the overload that takes no class.
  EXPECT_FALSE(QVJsonUtil::objectWithString("{\"a\":", &error));

  EXPECT_FALSE(QVJsonUtil::objectWithString("{}", &platform::Object::staticClass(), &error));
  EXPECT_EQ(error.code, 2001);
  EXPECT_EQ(error.localizedDescription(), "objectClass must conform to QVJsonObject protocol.");
}

TEST(JsonUtilTest, BuildsBeansFromDictionariesOnly) {
  // Of four array elements only the two dictionaries become QVCity beans, so the result has size 2
  // and index 1 is "b".
  auto read = QVJsonUtil::objectWithString("[{\"name\":\"a\"},\"x\",3,{\"name\":\"b\"}]", &QVCity::staticClass(), nullptr);
  ASSERT_TRUE(read && read->array());
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ(std::dynamic_pointer_cast<QVCity>((*read)[1].object())->name, "b");
  // A lone non-dictionary value with a class converts to null rather than to an error.
  EXPECT_TRUE(QVJsonUtil::objectWithJsonValue(Value("x"), &QVCity::staticClass()).isNull());
}

TEST(JsonUtilTest, ConversionFailuresNameTheObject) {
  auto city = std::make_shared<QVCity>();
  Value bean{std::shared_ptr<platform::Object>(city)};
  platform::Error error;

  // A bean inside an array is converted, and the same bean listed twice is written out twice, with
  // keys in cityId, name, cityNum order.
  auto two = QVJsonUtil::stringWithObject(Value(Array{bean, bean}), false, &error);
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, R"([{"cityId":0,"name":"","cityNum":""},{"cityId":0,"name":"","cityNum":""}])");

  // A bare string is refused at the top level with 2001, and the refused value is put into
  // userInfo under "obj".
  EXPECT_FALSE(QVJsonUtil::dataWithObject(Value("text"), false, &error));
  EXPECT_EQ(error.code, 2001);
  EXPECT_EQ(error.userInfo.get("obj"), Value("text"));

  // A Date has no JSON form, so the conversion fails and userInfo names both the key "at" and the
  // Date itself.
  Value withDate(Dictionary{{"ok", Value(1)}, {"at", Value(Date{1})}});
  EXPECT_FALSE(QVJsonUtil::jsonValueWithObject(withDate, &error));
  EXPECT_EQ(error.userInfo.get("key"), Value("at"));
  EXPECT_EQ(error.userInfo.get("obj"), Value(Date{1}));

  // One level only: an array holding an array of beans fails.
  EXPECT_FALSE(QVJsonUtil::jsonValueWithObject(Value(Array{Value(Array{bean})}), &error));

  // Pretty printing changes only white space.
  Value plain(Dictionary{{"a", Value(Array{Value(1), Value("x")})}});
  // Both strings must parse to equal values, so pretty printing may add only white space.
  auto compact = QVJsonUtil::stringWithRawJsonObject(plain, false);
  auto pretty = QVJsonUtil::stringWithRawJsonObject(plain, true);
  ASSERT_TRUE(compact && pretty);
  EXPECT_NE(*compact, *pretty);
  EXPECT_EQ(QVJsonUtil::objectWithString(*compact), QVJsonUtil::objectWithString(*pretty));
}

}  // namespace
