// The reader settings: the search and connection of each reader family, and
// the key and parameter loads of an ME-series reader.

#include "app/payment/QVSettingsViewController.h"
#include "fake_card_readers.h"
#include "payment_fixture.h"

namespace paymenttest {
namespace {

using KeyLoad = QVSwipeCardReaders::KeyLoad;

// Each test gets a fresh FakeReaders installed as the shared readers, and the screen's reported
// device type goes into `deviceType`; TearDown clears the sink and the shared readers before the
// base teardown runs.
class SettingsTest : public PaymentTest {
 protected:
  void SetUp() override {
    PaymentTest::SetUp();
    QVSwipeCardReaders::setShared(readers);
    // The sink keeps only the latest type reported, so a test that resets `deviceType` to -1 can
    // tell "nothing reported" from any reported type.
    QVSettingsViewController::setDeviceTypeSink([this](int32_t type) { deviceType = type; });
  }
  void TearDown() override {
    QVSettingsViewController::setDeviceTypeSink(nullptr);
    QVSwipeCardReaders::setShared(nullptr);
    PaymentTest::TearDown();
  }
  std::shared_ptr<QVSettingsViewController> open() {
    QVFlowUtil::startSettingsWithNavigationController(navigation(), false);
    advance(1);
    return top<QVSettingsViewController>();
  }
  // The search, its answers on main, and the toast it leaves.
  void search(const std::shared_ptr<QVSettingsViewController>& screen) {
    // The search is started straight from the screen with no sender; the pump then runs its
    // answers queued on main, so the toast is on screen when this returns.
    screen->didClickSearch(nullptr);
    pump();
  }
  bool tapRow(const std::string& title) {
    auto cell = find<QVSettingsCell>(keyWindowView(), title);
    return cell && platform::ui::tap(cell);
  }

  // Shared with the screen through setShared: tests set the `me…` inputs here and read back
  // `loaded`, `openTimeouts` and `disconnects`.
  std::shared_ptr<FakeReaders> readers = std::make_shared<FakeReaders>();
  int32_t deviceType = -1;
};

TEST_F(SettingsTest, TheSearchConnectsEachFamilyAndSaysSo) {
  struct Case {
    bool meConnects;
    const char* name;
    const char* errorText;
    const char* shows;
    int32_t deviceType;
  } cases[] = {
      {false, "", "请打开蓝牙", "请打开蓝牙", -1},
      {false, "", "", "刷卡器未连接，请打开刷卡器并确认蓝牙已开启", -1},
      {true, "C-ME30-0001", "", QVSettingsViewController::kConnectedText, 0},
      {false, "M368-0001", "", QVSettingsViewController::kConnectedText, 1},
      {false, "AC000001-01", "", QVSettingsViewController::kConnectedText, -1},
  };
  auto screen = open();
  ASSERT_TRUE(screen);
  for (const auto& c : cases) {
    readers->meConnects = c.meConnects;
    readers->meName = c.name;
    readers->meErrorText = c.errorText;
    // Reset before each search so a type reported by the previous case cannot pass for this one.
    deviceType = -1;
    search(screen);
    EXPECT_TRUE(screenShows(c.shows)) << c.name << " " << c.errorText;
    EXPECT_EQ(deviceType, c.deviceType) << c.name;
    EXPECT_EQ(screen->deviceName(), c.name);
    toastsGone();
  }
  // Five searches on one screen record exactly one open, made with the screen's own timeout.
  EXPECT_EQ(readers->openTimeouts, std::vector<int>{QVSettingsViewController::kOpenTimeoutMs});
}

TEST_F(SettingsTest, RowsLoadIntoALiveMeReaderOnly) {
  auto screen = open();
  ASSERT_TRUE(screen);
  // Only a ZiriZav reader: nothing is loaded.
  readers->meConnects = false;
  readers->meName = "M368-0001";
  search(screen);
  toastsGone();
  // The ZiriZav name alone does not make an ME reader live: the row asks to connect first and
  // loads nothing.
  ASSERT_TRUE(tapRow("更新工作密钥"));
  pump();
  EXPECT_TRUE(screenShows(QVSettingsViewController::kConnectFirstText));
  EXPECT_TRUE(readers->loaded.empty());
  toastsGone();

  readers->meLive = true;
  // Only the work key load fails, which is why the last case expects the failure text.
  readers->loads[KeyLoad::workKey] = false;  // a wrong check value
  struct Case {
    const char* row;
    KeyLoad load;
    const char* shows;
  } cases[] = {
      {"IC卡下载公钥", KeyLoad::rids, "更新IC卡公钥成功"},
      {"IC卡下载参数", KeyLoad::aids, "更新IC卡参数成功"},
      {"更新主密钥", KeyLoad::masterKey, "更新主密钥成功"},
      {"更新工作密钥", KeyLoad::workKey, "更新工作密钥失败"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(tapRow(c.row)) << c.row;
    pump();
    EXPECT_EQ(readers->loaded.back(), c.load);
    EXPECT_TRUE(screenShows(c.shows)) << c.row;
    toastsGone();
  }
}

// A second row tap while a load is under way is ignored, whatever covers the
// rows; once the load has answered, a row loads again.
TEST_F(SettingsTest, ARowTapWhileALoadIsUnderWayIsIgnored) {
  auto screen = open();
  ASSERT_TRUE(screen);
  readers->meLive = true;
  auto table = screen->tableView();
  ASSERT_TRUE(table);
  // Row 3 loads the work key and row 0 the IC card keys, as the checks below show; both taps made
  // before the pump find a load under way and are dropped.
  screen->didSelectRow(*table, {0, 3});
  EXPECT_TRUE(screen->isLoading());
  screen->didSelectRow(*table, {0, 3});
  screen->didSelectRow(*table, {0, 0});
  pump();
  EXPECT_EQ(readers->loaded, std::vector<KeyLoad>{KeyLoad::workKey});
  EXPECT_FALSE(screen->isLoading());
  screen->didSelectRow(*table, {0, 0});
  pump();
  EXPECT_EQ(readers->loaded, (std::vector<KeyLoad>{KeyLoad::workKey, KeyLoad::rids}));
}

TEST_F(SettingsTest, LeavingWithAZiriZavNameLetsTheReaderGo) {
  auto screen = open();
  // An ME-series name that did not connect is not let go on leaving, so the count stays at 0
  // before the ZiriZav names are tried.
  readers->meConnects = false;
  readers->meName = "C-ME30-0001";
  search(screen);
  navigation()->popViewController(false);
  advance(1);
  EXPECT_EQ(readers->disconnects, 0);

  // Every name the ZiriZav manager links.
  for (const char* name : {"M368-0001", "M360-0001"}) {
    screen = open();
    readers->meName = name;
    search(screen);
    navigation()->popViewController(false);
    advance(1);
  }
  EXPECT_EQ(readers->disconnects, 2);
}

}  // namespace
}  // namespace paymenttest
