/*
 * Tests the property-list writer and reader as a pair. They check that a round trip keeps every
 * value type and dictionary key order, that non-finite reals survive, and that the written layout
 * matches exactly. Hand-written documents must be read leniently. Values with no plist form and
 * malformed documents must fail with an error in the Foundation domain, and documents that declare
 * entities must be refused.
 */
#include "platform/foundation/plist.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/foundation/object.h"

namespace platform {
namespace {

// Holds one value of each type plus edge values: both int64 extremes, the smallest positive
// subnormal double, a whole-valued double, empty string, data and array, and a date before 1970
// with a fraction. The string mixes non-ASCII text with XML special characters and CR, LF and tab,
// all of which must survive escaping. Dictionary keys are deliberately out of alphabetical order,
// so a writer that sorted keys would fail the order checks.
Value sampleValue() {
  Dictionary inner;
  inner.set("zeta", 1);
  inner.set("alpha", Array{"x", Dictionary{{"k2", 2}, {"k1", 1}}});
  Dictionary root;
  root.set("name", "商户 <&> \"q\" 'a'\r\n\tend");
  root.set("count", std::numeric_limits<int64_t>::min());
  root.set("max", std::numeric_limits<int64_t>::max());
  root.set("ratio", 0.1);
  root.set("whole", 3.0);
  // 5e-324 is the smallest positive subnormal, so the writer must print enough digits for the
  // exact bits to come back.
  root.set("tiny", 5e-324);
  root.set("on", true);
  root.set("off", false);
  root.set("blob", Bytes{0x00, 0xFF, 0x10, 0x80, 0x7F});
  root.set("empty blob", Bytes{});
  root.set("when", Date{1700000000});
  // Works out to -86400 × 365.25 × 60 + 0.25 = -1,893,455,999.75 seconds, which is negative with a
  // fraction that must be kept.
  root.set("early", Date{-86400 * 365.25 * 60 + 0.25});
  root.set("empty", "");
  root.set("inner", inner);
  root.set("list", Array{});
  return Value(root);
}

// Dereferences dictionary() without a check, so it is only called on dictionary values.
std::vector<std::string> keysOf(const Value& v) { return v.dictionary()->keys(); }

TEST(Plist, RoundTripKeepsValuesTypesAndKeyOrder) {
  Value original = sampleValue();
  Error error;
  auto xml = plist::write(original, &error);
  ASSERT_TRUE(xml.has_value()) << error.localizedDescription();
  auto back = plist::parse(*xml, &error);
  ASSERT_TRUE(back.has_value()) << error.localizedDescription() << "\n" << *xml;
  EXPECT_EQ(*back, original);
  // Key order is checked separately from value equality, at the top level, in a nested dictionary,
  // and in a dictionary inside an array.
  EXPECT_EQ(keysOf(*back), keysOf(original));
  EXPECT_EQ(keysOf((*back)["inner"]), (std::vector<std::string>{"zeta", "alpha"}));
  EXPECT_EQ(keysOf((*back)["inner"]["alpha"][size_t{1}]), (std::vector<std::string>{"k2", "k1"}));
  // 3.0 has no fraction but must read back as a double, not an integer.
  EXPECT_TRUE((*back)["whole"].isDouble());
}

TEST(Plist, NonFiniteRealsRoundTrip) {
  Value v(Array{std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                std::nan("")});
  auto xml = plist::write(v);
  ASSERT_TRUE(xml.has_value());
  auto back = plist::parse(*xml);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ((*back)[size_t{0}], v[size_t{0}]);
  EXPECT_EQ((*back)[size_t{1}], v[size_t{1}]);
  // The NaN is checked with isnan because a NaN double never compares equal to itself.
  EXPECT_TRUE(std::isnan((*back)[size_t{2}].asDouble()));
}

TEST(Plist, WritesTheUsualDocumentShape) {
  Value v(Dictionary{{"a", 1}, {"d", Date{0}}, {"s", "x&y"}});
  auto xml = plist::write(v);
  ASSERT_TRUE(xml.has_value());
  // The expected text uses two spaces of indent per level and keeps keys in insertion order.
  // Date{0} is written as the epoch in UTC with Z and no fraction, and & becomes &amp;.
  EXPECT_EQ(*xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<plist version=\"1.0\">\n"
            "  <dict>\n"
            "    <key>a</key>\n"
            "    <integer>1</integer>\n"
            "    <key>d</key>\n"
            "    <date>1970-01-01T00:00:00Z</date>\n"
            "    <key>s</key>\n"
            "    <string>x&amp;y</string>\n"
            "  </dict>\n"
            "</plist>\n");
}

TEST(Plist, ReadsHandWrittenDocuments) {
  // A document type that points elsewhere is not fetched; comments, blank
  // space, CDATA and wrapped base64 are read as a plist writer would mean them.
  const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Example//DTD PLIST 1.0//EN" "http://example.invalid/plist.dtd">
<plist version="1.0">
<!-- settings -->
<dict>
	<key>host</key>
	<string><![CDATA[a<b]]> &amp; c</string>
	<key>port</key>
	<integer> +8080 </integer>
	<key>rate</key>
	<real>-1.5e3</real>
	<key>data</key>
	<data>
	Zm9v
	YmFy
	</data>
	<key>at</key>
	<date>2024-02-29T23:59:59.5Z</date>
	<key>flags</key>
	<array><true/><false/></array>
	<key>nothing</key>
	<string/>
</dict>
</plist>)";
  Error error;
  auto v = plist::parse(xml, &error);
  ASSERT_TRUE(v.has_value()) << error.localizedDescription();
  // The CDATA text is kept literally and joined with the entity-decoded rest, giving "a<b"
  // followed by " & c".
  EXPECT_EQ((*v)["host"], Value("a<b & c"));
  // Blank space around the number and a leading plus sign are accepted.
  EXPECT_EQ((*v)["port"], Value(8080));
  EXPECT_EQ((*v)["rate"], Value(-1500.0));
  // Two base64 lines wrapped with blank space between them decode as one run into the six expected
  // bytes.
  EXPECT_EQ((*v)["data"], Value(Bytes{'f', 'o', 'o', 'b', 'a', 'r'}));
  // 29 February is accepted in 2024, and the half-second fraction is kept in the date value.
  EXPECT_EQ((*v)["at"], Value(Date{1709251199.5}));
  EXPECT_EQ((*v)["flags"], Value(Array{true, false}));
  // An empty <string/> element reads as an empty string, not as a missing value.
  EXPECT_EQ((*v)["nothing"], Value(""));
}

TEST(Plist, ValuesWithoutAPlistFormAreRefused) {
  struct Object1 : Object {};
  // The cases are a null value, a null inside an array, an arbitrary Object in a dictionary, bad
  // string bytes, a control character, a key that is not UTF-8, and a date out of range.
  const Value cases[] = {
      Value(),
      Value(Array{1, Value()}),
      Value(Dictionary{{"o", Value(std::shared_ptr<Object>(std::make_shared<Object1>()))}}),
      Value(std::string("bad \xC3")),            // truncated UTF-8
      Value(std::string("bell \x07")),           // not an XML character
      Value(Dictionary{{std::string("\xff"), 1}}),  // key not UTF-8
      Value(Date{1e15}),                         // far beyond year 9999
  };
  for (const Value& v : cases) {
    Error error;
    EXPECT_FALSE(plist::write(v, &error).has_value()) << v.debugDescription();
    // Each refusal fills in the error, and the error's domain must be the Foundation domain.
    EXPECT_EQ(error.domain, kFoundationErrorDomain);
  }
  // 600 wrappers around an empty array make 601 levels of nesting, and the writer must refuse this
  // even with no error object passed.
  Value deep = Value(Array{});
  for (int i = 0; i < 600; ++i) {
    Array wrapper;
    wrapper.push_back(std::move(deep));
    deep = Value(std::move(wrapper));
  }
  EXPECT_FALSE(plist::write(deep).has_value());
}

TEST(Plist, MalformedDocumentsGiveAnError) {
  // Holds only the opening tag; each case supplies its own ending or leaves it off.
  const std::string wrap = "<plist version=\"1.0\">";
  const std::string cases[] = {
      "",
      "not xml at all",
      wrap + "<dict><key>a</key>",  // truncated
      wrap + "<dict><key>a</key><string>x</string></plist>",
      wrap + "<dict><key>a</key></dict></plist>",              // key without value
      wrap + "<dict><string>x</string></dict></plist>",        // value without key
      wrap + "<integer>12abc</integer></plist>",
      wrap + "<integer>99999999999999999999</integer></plist>",
      wrap + "<integer></integer></plist>",
      wrap + "<real>1.2.3</real></plist>",
      wrap + "<data>Zm9v!</data></plist>",
      wrap + "<date>2024-02-30T00:00:00Z</date></plist>",
      wrap + "<date>yesterday</date></plist>",
      wrap + "<set><integer>1</integer></set></plist>",
      wrap + "<string>a<b/>c</string></plist>",
      wrap + "<true>yes</true></plist>",
      wrap + "</plist>",
      wrap + "<string>a</string><string>b</string></plist>",
      wrap + "<array>loose text</array></plist>",
      wrap + std::string(600, 'x') + "</plist>",
      // Nesting deeper than the reader takes.
      wrap + [] {
        std::string s;
        for (int i = 0; i < 600; ++i) s += "<array>";
        for (int i = 0; i < 600; ++i) s += "</array>";
        return s;
      }() + "</plist>",
  };
  // Every case must fail, carry the Foundation domain, and give a non-empty description.
  for (const std::string& xml : cases) {
    Error error;
    EXPECT_FALSE(plist::parse(xml, &error).has_value()) << xml.substr(0, 80);
    EXPECT_EQ(error.domain, kFoundationErrorDomain);
    EXPECT_FALSE(error.localizedDescription().empty());
  }
}

TEST(Plist, EntitiesAreNeitherFetchedNorExpanded) {
  // An external entity must not pull in a local file, and an entity bomb must
  // not be expanded: both documents are refused.
  const std::string external = R"(<?xml version="1.0"?>
<!DOCTYPE plist [<!ENTITY secret SYSTEM "file:///etc/hostname">]>
<plist version="1.0"><string>&secret;</string></plist>)";
  // a0 is "ha", and each later entity is ten references to the one before it. Fully expanded, a11
  // would be 10^11 copies of "ha", which is 2×10^11 characters.
  std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n<!ENTITY a0 \"ha\">\n";
  for (int i = 1; i < 12; ++i) {
    bomb += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) bomb += "&a" + std::to_string(i - 1) + ";";
    bomb += "\">\n";
  }
  bomb += "]>\n<plist version=\"1.0\"><string>&a11;</string></plist>";
  // Both documents must fail with a message; the domain is not checked here.
  for (const std::string& xml : {external, bomb}) {
    Error error;
    EXPECT_FALSE(plist::parse(xml, &error).has_value());
    EXPECT_FALSE(error.localizedDescription().empty());
  }
}

}  // namespace
}  // namespace platform
