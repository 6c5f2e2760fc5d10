// The reader-choice sheet of the ME-series manager over the real stack, with
// two simulated readers on the radio: cancelling it ends the connect, and the
// swipe screen that asked for the link is free to link again.

#include "app/payment/QVMKDeviceManager.h"
#include "app/payment/QVMKDeviceManagerSeam.h"
#include "app/payment/QVSwipeCardReaders.h"
#include "app/payment/QVSettingsViewController.h"
#include "app/payment/QVSwipeCardViewController.h"
#include "payment_fixture.h"
#include "platform/foundation/manual_clock_drive.h"
#include "platform/foundation/notification_center.h"
#include "sim/mereader/me_ble_reader.h"

namespace paymenttest {
namespace {

using namespace std::chrono_literals;

class ReaderChoiceTest : public PaymentTest {
 protected:
  void SetUp() override {
    PaymentTest::SetUp();
    if (HasFatalFailure()) return;
    for (const char* name : {"C-ME30-0001", "C-ME30-0002"}) {
      sim::MeBleReader::Config config;
      config.name = name;
      readers.push_back(sim::MeBleReader::create(config));
    }
    manager = std::make_shared<QVMKDeviceManager>(QVMEStack::real());
    QVMKDeviceManager::setDefaultManager(manager);
    manager->start();
    QVSwipeCardReaders::installInApp();
    auto stack = QVMEStack::real();
    ASSERT_TRUE(advanceUntil("both readers heard", [&] { return stack->devices().size() == 2; }, 5s));
  }
  void TearDown() override {
    QVSwipeCardReaders::setShared(nullptr);
    QVMKDeviceManager::setDefaultManager(nullptr);
    manager.reset();
    advanceFor(500ms);
    readers.clear();
    PaymentTest::TearDown();
  }

  // The sheet that offers both readers, once it is up.
  std::shared_ptr<platform::ui::AlertLike> choice() {
    auto top = [] { return platform::ui::Application::shared()->topAlert(); };
    if (!advanceUntil("the reader choice", [&] { return top() != nullptr; }, 5s)) return nullptr;
    auto sheet = top();
    EXPECT_EQ(sheet->alertButtonTitles(),
              (std::vector<std::string>{"鲁维尔刷卡器(C-ME30-0001)", "鲁维尔刷卡器(C-ME30-0002)", "取消"}));
    return sheet;
  }
  static constexpr int kCancel = 2;

  std::vector<std::shared_ptr<sim::MeBleReader>> readers;
  std::shared_ptr<QVMKDeviceManager> manager;
};

TEST_F(ReaderChoiceTest, CancellingTheChoiceEndsTheConnectOnceAsFailedWithNoReader) {
  int calls = 0;
  bool ok = true;
  std::optional<platform::Error> error;
  std::string name = "?", uuid = "?";
  manager->connectWithCompletion([&](bool o, std::optional<platform::Error> e, std::string n, std::string u) {
    ++calls;
    ok = o;
    error = std::move(e);
    name = std::move(n);
    uuid = std::move(u);
  });
  auto sheet = choice();
  ASSERT_NE(sheet, nullptr);
  sheet->tapAlertButton(kCancel);
  advanceFor(5s);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(QVSwipeCardReaders::choiceCancelled(error)) << "a cancel, not a failure to connect";
  EXPECT_EQ(name, "");
  EXPECT_EQ(uuid, "");
  EXPECT_FALSE(manager->isDeviceConnected());
  for (const auto& reader : readers) EXPECT_FALSE(reader->peripheral()->isConnected()) << reader->name();
}

// The screen links as it appears; the merchant cancels the choice, with or
// without a swipe tapped while the link was under way. The cancel stays a
// cancel: the choice does not come back by itself. The next swipe does not
// wait for that link (which would never come) but looks for a reader again.
TEST_F(ReaderChoiceTest, OnTheSwipeScreenTheNextSwipeAfterACancelledChoiceLinksAgain) {
  struct Case {
    const char* what;
    bool swipeWhileLinking;
  };
  const Case cases[] = {
      {"no swipe while linking", false},
      {"a swipe while linking", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto screen = QVFlowUtil::startSwipeCardWithType<QVSwipeCardViewController>(
        0, "1.00", navigation(), std::weak_ptr<QVSwipeCardViewControllerDelegate>(), false);
    ASSERT_NE(screen, nullptr);
    auto sheet = choice();
    ASSERT_NE(sheet, nullptr);
    if (c.swipeWhileLinking) {
      ASSERT_TRUE(tapButton("刷卡"));
      pump();
      EXPECT_TRUE(screenShows(QVSwipeCardViewController::kLinkingText));
    }
    sheet->tapAlertButton(kCancel);
    advanceFor(3s);  // whatever the cancel said has gone
    ASSERT_EQ(platform::ui::Application::shared()->topAlert(), nullptr) << "the choice came back by itself";

    ASSERT_TRUE(tapButton("刷卡"));
    pump();
    EXPECT_FALSE(screenShows(QVSwipeCardViewController::kLinkingText));
    auto again = choice();
    ASSERT_NE(again, nullptr) << "the swipe looks for a reader again";
    EXPECT_FALSE(screenShows(QVSwipeCardViewController::kLinkingText));
    again->tapAlertButton(kCancel);
    advanceFor(1s);
    EXPECT_FALSE(screenShows("toast \"")) << "a cancel is no failure: " << platform::ui::describeScreen();
    ASSERT_EQ(platform::ui::Application::shared()->topAlert(), nullptr);
    navigation()->popViewController(false);
    advanceFor(1s);
  }
}

// The settings search says nothing after the merchant cancels the choice.
TEST_F(ReaderChoiceTest, TheSettingsSearchSaysNothingOfACancelledChoice) {
  QVFlowUtil::startSettingsWithNavigationController(navigation(), false);
  advance(1);
  auto screen = top<QVSettingsViewController>();
  ASSERT_NE(screen, nullptr);
  screen->didClickSearch(nullptr);
  auto sheet = choice();
  ASSERT_NE(sheet, nullptr);
  sheet->tapAlertButton(kCancel);
  advanceFor(1s);
  EXPECT_FALSE(screenShows("toast \"")) << "a cancel is no failure: " << platform::ui::describeScreen();
  EXPECT_FALSE(manager->isDeviceConnected());
}

// A second reader chosen while the first is linked (a list of both offered
// again): the one chosen is the one connected and the first is let go of.
// That end, asked for by the choice, is no loss: no "设备已断开连接" while the
// switch goes on, no disconnect notification. The reader chosen dropping
// later is one.
TEST_F(ReaderChoiceTest, AReaderChosenWhileAnotherIsLinkedIsTheOneConnected) {
  int disconnects = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      QVMKDeviceDidDisconnectNotification, nullptr, [&](const platform::Notification&) { ++disconnects; });
  bool lossShown = false;
  platform::ClockDrive watching;
  watching.afterStep = [&] { lossShown = lossShown || screenShows("设备已断开连接"); };
  // A connect started by `start` whose choice is answered with `index`; true when it connected.
  auto connectChoosing = [&](const std::function<void(QVMKDeviceManager::ConnectCompletion)>& start, int index) {
    bool done = false, ok = false;
    start([&](bool result, std::optional<platform::Error>, std::string, std::string) {
      done = true;
      ok = result;
    });
    auto sheet = choice();
    if (!sheet) return false;
    sheet->tapAlertButton(index);
    return advanceUntil("the connect", [&] { return done; }, 20s, watching) && ok;
  };
  auto linked = [&](size_t i) { return readers[i]->peripheral()->isConnected(); };

  ASSERT_TRUE(connectChoosing([&](auto done) { manager->connectWithCompletion(std::move(done)); }, 0));
  ASSERT_TRUE(linked(0));
  advanceFor(3s);  // its toast gone
  const QVMKDeviceManager::Devices both = {{readers[0]->name(), readers[0]->peripheral()->identifier()},
                                           {readers[1]->name(), readers[1]->peripheral()->identifier()}};
  EXPECT_TRUE(connectChoosing([&](auto done) { manager->connectWithUUIDs(both, std::move(done), false); }, 1));
  EXPECT_TRUE(linked(1)) << "the reader chosen is the one connected";
  EXPECT_FALSE(linked(0)) << "the reader linked before is let go of";
  EXPECT_TRUE(manager->isDeviceConnected());
  advanceFor(3s, watching);
  EXPECT_FALSE(lossShown) << "the end of the reader let go of is no loss";
  EXPECT_EQ(disconnects, 0);

  readers[1]->peripheral()->dropLink();
  EXPECT_TRUE(advanceUntil("the loss said", [&] { return lossShown; }, 5s, watching));
  EXPECT_EQ(disconnects, 1);
  EXPECT_FALSE(manager->isDeviceConnected());
  platform::NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace
}  // namespace paymenttest
