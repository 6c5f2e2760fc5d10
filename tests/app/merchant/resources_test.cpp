// The province list, the help content and pages, and the resource loader.

#include <sqlite3.h>

#include "app/merchant/QVInfoPages.h"
#include "merchant_fixture.h"

namespace {

using merchant_testing::MerchantTest;
namespace fs = std::filesystem;

// Fixture for the resource tests; useBundle points the main bundle at a folder under home, and the
// loader tests call it again mid-test to swap in newer bundle contents.
class ResourcesTest : public MerchantTest {
 protected:
  // A bundle of its own holding the given files and version list.
  void useBundle(const std::map<std::string, std::string>& files, const std::string& versions) {
    const fs::path dir = home / "bundle";
    fs::create_directories(dir);
    for (const auto& [name, content] : files) ASSERT_TRUE(platform::files::writeFileAtomically(dir / name, content));
    ASSERT_TRUE(platform::files::writeFileAtomically(
        dir / "ResourceVersion.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + versions + "</dict></plist>"));
    // The bundle is switched before the loader is reset, so the reset happens only after the new
    // folder is in place.
    platform::Bundle::setMainForTesting(dir);
    QVResourceLoader::resetForTesting();
  }
  // A file that can't be read comes back as "<missing>", so a failed read shows up as a value
  // mismatch in EXPECT_EQ instead of an empty optional being dereferenced.
  static std::string read(const fs::path& p) { return platform::files::readTextFile(p).value_or("<missing>"); }
};

TEST_F(ResourcesTest, ProvinceListComesFromTheAreaDatabase) {
  auto provinces = QVResourceManager::defaultManager()->provinces();
  ASSERT_EQ(provinces.size(), 31u);
  EXPECT_EQ(provinces[0]->provinceId, 110000);
  EXPECT_EQ(provinces[0]->name, "北京市");
  ASSERT_EQ(provinces[0]->cities.size(), 1u);
  EXPECT_EQ(provinces[0]->cities[0]->cityId, 110100);
  EXPECT_EQ(provinces[0]->cities[0]->cityNum, "1");
  const auto& hebei = provinces[2];
  EXPECT_EQ(hebei->name, "河北省");
  ASSERT_EQ(hebei->cities.size(), 11u);
  EXPECT_EQ(hebei->cities.front()->name, "石家庄市");
  EXPECT_EQ(hebei->cities.back()->name, "衡水市");
  // Every neighbouring pair is compared, so the whole list must be in ascending provinceId order,
  // not just the first entries.
  for (size_t i = 1; i < provinces.size(); ++i) EXPECT_LT(provinces[i - 1]->provinceId, provinces[i]->provinceId);
}

TEST_F(ResourcesTest, OnlyCitiesUnderProvincesWithAParentAreRead) {
  const fs::path db = home / "areas.db";
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  // Rows are inserted out of code order to test sorting. The rows with parent_code 0 (国 and 无上级)
  // are not provinces, so 丙一 under 无上级 is dropped. 孤城 points at a missing parent, and 区 is level
  // 2, so neither is read. That leaves 甲省 (10) and 乙省 (20), in that order.
  ASSERT_EQ(sqlite3_exec(handle,
                         "CREATE TABLE areas (area_code INTEGER, area_name TEXT, area_lev INTEGER, parent_code INTEGER);"
                         "INSERT INTO areas VALUES (1, '国', 0, 0), (20, '乙省', 0, 1), (10, '甲省', 0, 1),"
                         " (30, '无上级', 0, 0), (202, '乙二', 1, 20), (201, '乙一', 1, 20), (101, '甲一', 1, 10),"
                         " (301, '丙一', 1, 30), (999, '孤城', 1, 77), (2011, '区', 2, 201);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(handle);
  auto list = QVResourceManager::readProvinces(db, QVResourceManager::kProvinceQuery);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]->name, "甲省");
  // 乙省 keeps both its cities, and 201 (乙一) comes before 202 even though 202 was inserted first.
  ASSERT_EQ((*list)[1]->cities.size(), 2u);
  EXPECT_EQ((*list)[1]->cities[0]->name, "乙一");
  // A database without the table gives an empty list, not a failure.
  auto old = QVResourceManager::readProvinces(db, QVResourceManager::kOldProvinceQuery);
  ASSERT_TRUE(old);
  EXPECT_TRUE(old->empty());
  // An unopenable database path gives an empty optional, unlike the missing table above, which
  // gives an empty list.
  EXPECT_FALSE(QVResourceManager::readProvinces(home / "no" / "such.db", QVResourceManager::kProvinceQuery));
}

TEST_F(ResourcesTest, MissingDatabaseLeavesTheListUnsetForTheNextCall) {
  // Moving the data folder away before the first call makes that call find no database.
  fs::rename(resources / "data", home / "data-aside");
  auto manager = std::make_shared<QVResourceManager>();
  EXPECT_TRUE(manager->provinces().empty());
  fs::rename(home / "data-aside", resources / "data");
  // The same manager reads again once the folder is back, so an empty result was not kept as the
  // answer.
  EXPECT_EQ(manager->provinces().size(), 31u);
}

TEST_F(ResourcesTest, HelpContentHasItsThreeSections) {
  const auto& sections = QVResourceManager::defaultManager()->helpSections();
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0]->title, "一、移动支付：");
  EXPECT_EQ(sections[2]->questions.size(), 8u);
  const std::string& phones = sections[2]->questions[1]->answer;
  // rfind with position 0 only matches at the start, so this checks the answer's prefix; together
  // with ends_with it pins both ends of the long phone-model list.
  EXPECT_EQ(phones.rfind("支付软件支持Android 2.2以上的大部分Android系统手机； 兼容机器列表: 序号 品牌 手机型号 1 联想 K800 ", 0),
            0u);
  EXPECT_TRUE(phones.ends_with(" 136 K-TOUCH W619(AliYun)"));
  EXPECT_TRUE(QVResourceManager::corpIntroduce().starts_with("\t\t"));
  EXPECT_TRUE(QVResourceManager::userAgreement().starts_with("\t\t"));
}

TEST_F(ResourcesTest, HelpCentreRowsGrowWithTheirAnswers) {
  auto help = showScreen<QVHelpViewController>("QVHelpViewController");
  ASSERT_TRUE(help);
  auto table = help->tableView();
  ASSERT_TRUE(table);
  ASSERT_EQ(table->numberOfSections(), 3);
  // Index pairs are {section, row}: section 1 row 1 holds a one-line answer, and section 2 row 1
  // holds the phone list checked above.
  const double shortRow = table->rectForRow({1, 1}).size.height;  // "余额查询功能为不收取手续费。"
  const double longRow = table->rectForRow({2, 1}).size.height;   // the list of phone models
  EXPECT_GT(shortRow, 0);
  // A factor of five shows that row height follows the answer's length rather than being fixed.
  EXPECT_GT(longRow, shortRow * 5);
  EXPECT_EQ(table->rectForHeader(0).size.height, QVHelpViewController::kHeaderHeight);
  EXPECT_TRUE(screenShows("一、移动支付：")) << platform::ui::describeScreen();
}

TEST_F(ResourcesTest, VersionPageShowsTheBundleVersion) {
  auto info = showScreen<QVInfoViewController>("QVInfoViewController");
  ASSERT_TRUE(info);
  EXPECT_TRUE(screenShows("当前版本: 2.1.0")) << platform::ui::describeScreen();
  auto table = info->tableView();
  ASSERT_TRUE(table);
  EXPECT_EQ(table->cellForRow({0, 0})->selectionStyle(), platform::ui::TableViewCell::SelectionStyle::gray);
  EXPECT_EQ(table->cellForRow({0, 1})->selectionStyle(), platform::ui::TableViewCell::SelectionStyle::none);
  // Selecting the version row, which has no selection style, must push nothing and must leave the
  // navigation bar usable.
  table->userSelectRow({0, 1});  // the version row does nothing
  pump();
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  EXPECT_TRUE(nav->navigationBar()->isUserInteractionEnabled());
}

TEST_F(ResourcesTest, LoaderRefusesPathsThatLeaveItsFolders) {
  useBundle({{"db_weather.db", "v1"}}, "<key>db_weather.db</key><integer>1</integer>");
  // Covers parent references, absolute paths, dot and empty segments and the empty string; each
  // must yield no URL.
  for (const char* path : {"../x", "/etc/passwd", "a/../db_weather.db", "./db_weather.db", "a//", ""}) {
    EXPECT_FALSE(QVResourceLoader::URLForResourceWithRelativePath(path)) << path;
  }
  EXPECT_FALSE(QVResourceLoader::URLForResource("..", ""));
  EXPECT_FALSE(QVResourceLoader::URLForResource("../db_weather", "db"));
  // The extension part is checked too, not only the name.
  EXPECT_FALSE(QVResourceLoader::URLForResource("db_weather", "db/../../x"));
  // Besides returning nothing, the refused calls must not have created a file outside the resource
  // folder.
  EXPECT_FALSE(fs::exists(home / "x"));
}

TEST_F(ResourcesTest, LoaderCopiesOnceAndReplacesAnOutdatedCopy) {
  useBundle({{"db_weather.db", "v1"}}, "<key>db_weather.db</key><integer>1</integer>");
  auto copy = QVResourceLoader::URLForResource("db_weather", "db");
  ASSERT_TRUE(copy);
  // The copy lives in the loader's resource directory under the name joined with its extension.
  EXPECT_EQ(*copy, *QVResourceLoader::resourceDirectoryURL() / "db_weather.db");
  EXPECT_EQ(read(*copy), "v1");
  // A path with a subfolder resolves to a separate copy holding the same bundle content.
  auto nested = QVResourceLoader::URLForResourceWithRelativePath("cache/db_weather.db");
  ASSERT_TRUE(nested);
  EXPECT_EQ(read(*nested), "v1");

  // The same version with the copy present: the copy is returned untouched.
  ASSERT_TRUE(platform::files::writeFileAtomically(*copy, std::string("local edit")));
  EXPECT_EQ(read(*QVResourceLoader::URLForResource("db_weather", "db")), "local edit");

  // A newer bundle version (as a text here) replaces both copies and is recorded.
  useBundle({{"db_weather.db", "v2"}}, "<key>db_weather.db</key><string>2</string>");
  EXPECT_EQ(read(*QVResourceLoader::URLForResource("db_weather", "db")), "v2");
  // The nested copy is overwritten so that the later read can only show "v3" if the newer bundle
  // version replaced it.
  ASSERT_TRUE(platform::files::writeFileAtomically(*nested, std::string("old")));
  QVResourceLoader::resetForTesting();
  useBundle({{"db_weather.db", "v3"}}, "<key>db_weather.db</key><integer>3</integer>");
  EXPECT_EQ(read(*QVResourceLoader::URLForResourceWithRelativePath("cache/db_weather.db")), "v3");
  QVResourceLoader::resetForTesting();  // read back from the folder's list
  // After a reset, the recorded version is read back as the integer 3.
  EXPECT_EQ(QVResourceLoader::resourceVersion().get("db_weather.db").asInt(), 3);

  // A resource absent from the bundle gives no URL.
  EXPECT_FALSE(QVResourceLoader::URLForResource("missing", "db"));
}

}  // namespace
