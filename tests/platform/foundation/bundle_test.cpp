/*
 * Tests Bundle against a fixture resources folder. Covered are its Info dictionary with a
 * localized overlay, resource lookup that never leaves the folder, localized strings with
 * fallbacks, a folder that does not exist, and the choice of main bundle from KUVARO_RESOURCES. It
 * also tests strings::parse on .strings tables, including escapes, comments, byte order marks and
 * error reports that carry line numbers. BundleTest resets the process-wide state before and after
 * each test and points the main bundle at the fixture.
 */
#include "platform/foundation/bundle.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/foundation/files.h"
#include "platform/foundation/lifecycle.h"
#include "support/source_root.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

const fs::path kFixture = kuvaro::testing::sourceRoot() / "tests/platform/foundation/fixtures/bundle";

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resetting on both sides keeps a main-bundle override or environment change from carrying
    // into another test.
    platform::resetAllForTesting();
    Bundle::setMainForTesting(kFixture);
  }
  void TearDown() override {
    platform::resetAllForTesting();
    if (!dir_.empty()) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
  }

  // The parent folder comes from KUVARO_HOME_FOR_TESTS_ROOT, or /tmp when that is unset or empty.
  // TearDown removes only the last folder made here, and value() gives up on the test if creation
  // fails.
  fs::path tempDir() {
    const char* env = ::getenv("KUVARO_HOME_FOR_TESTS_ROOT");
    fs::path parent = env && *env ? fs::path(env) : fs::path("/tmp");
    files::createDirectory(parent);
    dir_ = files::createUniqueDirectory(parent, "bundle-test-").value();
    return dir_;
  }

  fs::path dir_;
};

TEST_F(BundleTest, InfoDictionaryAndItsLocalizedOverlay) {
  auto bundle = Bundle::main();
  EXPECT_EQ(bundle->resourcePath(), kFixture);
  Dictionary info = bundle->infoDictionary();
  EXPECT_EQ(info.get("CFBundleShortVersionString"), Value("2.3.1"));
  EXPECT_EQ(info.get("CFBundleVersion"), Value(57));

  EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleDisplayName"), Value("商户通"));
  EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleName"), Value("Kuvaro"));
  // A key found nowhere answers a null Value.
  EXPECT_TRUE(bundle->objectForInfoDictionaryKey("NoSuchKey").isNull());
  EXPECT_EQ(bundle->localizedInfoDictionary().get("网络错误"), Value("网络不给力"));
}

TEST_F(BundleTest, PathForResourceFindsByNameTypeAndFolderButNeverOutside) {
  struct Case {
    std::string name, type, subdirectory;
    std::optional<fs::path> expected;
  };
  // The type may come with or without its dot, and a name with its extension and no type also
  // works. A subdirectory is normalised, and the zh-Hans.lproj folder is searched as well.
  // Anything that climbs out is refused, even where it resolves back inside: the fixture folder is
  // named bundle, so "../bundle/help" would point at help.html.
  const Case cases[] = {
      {"RIRUD-Config", ".plist", "", kFixture / "RIRUD-Config.plist"},
      {"RIRUD-Config", "plist", "", kFixture / "RIRUD-Config.plist"},
      {"help", "html", "", kFixture / "help.html"},
      {"help.html", "", "", kFixture / "help.html"},
      {"QVHomeViewCell", "json", "nibs", kFixture / "nibs" / "QVHomeViewCell.json"},
      {"QVHomeViewCell", "json", "./nibs/", kFixture / "nibs" / "QVHomeViewCell.json"},
      {"guide", "txt", "", kFixture / "zh-Hans.lproj" / "guide.txt"},
      {"nibs", "", "", kFixture / "nibs"},
      {"LaunchImage", "png", "", std::nullopt},
      {"QVHomeViewCell", "json", "", std::nullopt},
      {"", "", "", std::nullopt},
      {"../bundle/help", "html", "", std::nullopt},
      {"help", "html", "../bundle", std::nullopt},
      {"help", "html", "nibs/../..", std::nullopt},
      {"passwd", "", "/etc", std::nullopt},
      {"help", "/../../help.html", "", std::nullopt},
  };
  auto bundle = Bundle::main();
  for (const Case& c : cases) {
    EXPECT_EQ(bundle->pathForResource(c.name, c.type, c.subdirectory), c.expected)
        << c.name << " | " << c.type << " | " << c.subdirectory;
  }
}

TEST_F(BundleTest, LocalizedStringFallsBackToTheValueThenTheKey) {
  auto bundle = Bundle::main();
  // A string is looked up in the table first, then the value passed in, then the key. "AM" is
  // found, so "ignored" is unused; "EVENING" is missing and comes back as itself. A table name
  // that climbs out is refused and answers the key.
  EXPECT_EQ(bundle->localizedString("MORNING"), "凌晨");
  EXPECT_EQ(bundle->localizedString("AM", "Localizable", "ignored"), "上午");
  EXPECT_EQ(bundle->localizedString("网络错误", "InfoPlist", "网络错误"), "网络不给力");
  EXPECT_EQ(bundle->localizedString("EVENING"), "EVENING");
  EXPECT_EQ(bundle->localizedString("device_not_connected", "InfoPlist"), "device_not_connected");
  EXPECT_EQ(bundle->localizedString("MORNING", "NoSuchTable", "默认"), "默认");
  EXPECT_EQ(bundle->localizedString("MORNING", "../Localizable"), "MORNING");
}

TEST_F(BundleTest, AMissingResourcesFolderAnswersEmpty) {
  // Every query degrades to empty, null, nullopt or the key, rather than failing.
  Bundle bundle("/nonexistent/kuvaro/resources");
  EXPECT_TRUE(bundle.infoDictionary().empty());
  EXPECT_TRUE(bundle.objectForInfoDictionaryKey("CFBundleShortVersionString").isNull());
  EXPECT_EQ(bundle.pathForResource("help", "html"), std::nullopt);
  EXPECT_EQ(bundle.localizedString("CFBundleDisplayName", "InfoPlist"), "CFBundleDisplayName");
}

TEST_F(BundleTest, MainBundleComesFromTheEnvironmentUnlessATestSetIt) {
  fs::path dir = tempDir();
  // KUVARO_RESOURCES is saved and restored so this test leaves the environment as it found it.
  // resetForTesting makes main() read the variable again, and setMainForTesting then overrides it.
  const char* old = ::getenv("KUVARO_RESOURCES");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("KUVARO_RESOURCES", dir.c_str(), 1);
  Bundle::resetForTesting();
  EXPECT_EQ(Bundle::main()->resourcePath(), dir);
  Bundle::setMainForTesting(kFixture);
  EXPECT_EQ(Bundle::main()->resourcePath(), kFixture);
  if (saved)
    ::setenv("KUVARO_RESOURCES", saved->c_str(), 1);
  else
    ::unsetenv("KUVARO_RESOURCES");
}

TEST(StringsTable, ParsesEntriesEscapesAndComments) {
  const char* text = R"(/* block
comment */ "quote" = "say \"hi\"";  // line comment
"path" = "C:\\dir";
"lines" = "a\nb\tc";
"cjk" = "\U4E2D\u6587";
"emoji" = "\UD83D\UDE00";
"lone" = "\UD83Dx";
"octal" = "\101\60";
"other" = "\q\'";
unquoted_key.1 = value-2;
"self";
"dup" = "first";
"dup" = "second";
"multi
line" = "";
)";
  Error error;
  auto table = strings::parse(bytesOf(text), &error);
  ASSERT_TRUE(table) << error.localizedDescription();
  const std::pair<const char*, const char*> expected[] = {
      {"quote", "say \"hi\""},
      {"path", "C:\\dir"},
      {"lines", "a\nb\tc"},
      {"cjk", "中文"},
      {"emoji", "\xF0\x9F\x98\x80"},
      {"lone", "\xEF\xBF\xBDx"},
      {"octal", "A0"},
      {"other", "q'"},
      {"unquoted_key.1", "value-2"},
      {"self", "self"},
      {"dup", "second"},
      {"multi\nline", ""},
  };
  EXPECT_EQ(table->size(), std::size(expected));
  for (const auto& [key, value] : expected) EXPECT_EQ(table->get(key), Value(value)) << key;
  // Index 10 is where "dup" first appeared, after the ten keys before it, so a repeated key keeps
  // its first position.
  EXPECT_EQ(table->keys()[10], "dup");  // a replaced key keeps its place

  // A text of nothing but comments is a valid, empty table.
  auto empty = strings::parse(bytesOf(" /* nothing */ \n// at all"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(StringsTable, MalformedTablesGiveAnErrorWithTheLine) {
  struct Case {
    std::string text;
    int line;
  };
  // The line is where the fault is found. A missing semicolon shows on the next line, and an open
  // comment on the line where it starts. Invalid UTF-8 fails before any line is counted.
  const Case cases[] = {
      {"\"a\" = \"b\";\n\"c\" = \"unterminated;\n", 2},
      {"\"a\" = \"b\"\n\"c\" = \"d\";", 2},
      {"\"a\" \"b\";", 1},
      {"\"a\" = ;", 1},
      {"\"a\" = \"b\";\n\n/* open comment", 3},
      {"\"a\" = \"\\U\";", 1},
      {"\"a\" = \"b\\", 1},
      {"= \"b\";", 1},
      {"\"a\" = \"b\";\n{", 2},
      {"\"a\" =", 1},
      {"\"a\" = \"\xff\xfe\";", 0},  // invalid UTF-8: no line
  };
  for (const Case& c : cases) {
    Error error;
    EXPECT_FALSE(strings::parse(bytesOf(c.text), &error)) << c.text;
    EXPECT_EQ(error.domain, kFoundationErrorDomain);
    EXPECT_EQ(error.code, strings::kStringsCorruptError);
    if (c.line > 0) {
      EXPECT_NE(error.localizedDescription().find("line " + std::to_string(c.line)), std::string::npos)
          << c.text << " -> " << error.localizedDescription();
    }
  }
}

TEST(StringsTable, ReadsUtf16AndUtf8WithByteOrderMarks) {
  // Builds the same text as UTF-16 in both byte orders, each led by its byte order mark, plus
  // UTF-8 with its mark.
  const std::u16string text = u"\"网络错误\" = \"网络不给力\";\n";
  Bytes le{0xFF, 0xFE}, be{0xFE, 0xFF};
  for (char16_t u : text) {
    le.push_back(static_cast<uint8_t>(u & 0xFF));
    le.push_back(static_cast<uint8_t>(u >> 8));
    be.push_back(static_cast<uint8_t>(u >> 8));
    be.push_back(static_cast<uint8_t>(u & 0xFF));
  }
  Bytes utf8 = bytesOf("\xEF\xBB\xBF\"网络错误\" = \"网络不给力\";");
  for (const Bytes& data : {le, be, utf8}) {
    Error error;
    auto table = strings::parse(data, &error);
    ASSERT_TRUE(table) << error.localizedDescription();
    EXPECT_EQ(table->get("网络错误"), Value("网络不给力"));
  }
  // Dropping one byte leaves an odd byte count, which is not valid UTF-16.
  Bytes odd = le;
  odd.pop_back();
  EXPECT_FALSE(strings::parse(odd));
}

TEST_F(BundleTest, AMalformedTableAnswersKeys) {
  fs::path dir = tempDir();
  ASSERT_TRUE(files::createDirectory(dir / "zh-Hans.lproj"));
  // The first entry lacks its semicolon, so the whole table fails and even "AM", which comes
  // before the fault, answers its key.
  ASSERT_TRUE(files::writeFileAtomically(dir / "zh-Hans.lproj" / "Localizable.strings",
                                         std::string_view("\"AM\" = \"上午\"\n\"PM\" = \"下午\";")));
  // A truncated Info.plist gives an empty dictionary, not an error.
  ASSERT_TRUE(files::writeFileAtomically(dir / "Info.plist", std::string_view("<plist><dict>")));
  Bundle bundle(dir);
  EXPECT_EQ(bundle.localizedString("AM"), "AM");
  EXPECT_TRUE(bundle.infoDictionary().empty());
}

}  // namespace
