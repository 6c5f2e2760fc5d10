// QVMKDeviceManager over the real ME-series stack and the simulated reader on
// the simulated radio: connection, the serial, EMV parameters and keys as the
// local server hands them out, a stripe and a chip read.

#include <gtest/gtest.h>

#include <regex>

#include "app/model/QVKeyResponses.h"
#include "app/payment/QVMKDeviceManager.h"
#include "app/payment/QVMKDeviceManagerSeam.h"
#include "app/ui/QVApplication.h"
#include "app/ui/QVToast.h"
#include "app/util/QVCardNumber.h"
#include "platform/foundation/notification_center.h"
#include "platform/ui/application.h"
#include "sim/cards/cards.h"
#include "sim/mereader/me_ble_reader.h"
#include "sim/mereader/me_command_scripts.h"
#include "sim/mereader/me_emv_kernel.h"
#include "sim/mereader/me_server_keys.h"
#include "support/app_screen_test.h"

namespace bridgetest {
namespace {

using namespace std::chrono_literals;

// Fixture in which each test starts with the simulated reader found and connected through the real
// ME stack. The command scripts, EMV kernel and server-key handlers are installed on the reader's
// core, and the kernel and key handlers share the scripts' state.
class RealMeTest : public kuvaro::testing::AppScreenTest {
 protected:
  void SetUp() override {
    AppScreenTest::SetUp();
    // A fatal failure in the base setup leaves the application unstarted, so the rest of the setup
    // is skipped.
    if (HasFatalFailure()) return;
    QVApplication::sharedApplication()->startWithLaunchOptions({});
    reader = sim::MeBleReader::create({});
    scripts = sim::MeCommandScripts::install(reader->core());
    // The kernel and key handlers take scripts->state(), so the scripts must be installed before
    // them.
    kernel = sim::MeEmvKernel::install(reader->core(), scripts->state());
    keys = sim::MeServerKeys::install(reader->core(), scripts->state());
    manager = std::make_shared<QVMKDeviceManager>(QVMEStack::real());
    manager->start();
    // Connecting is only tried once the manager reports the reader found, and the wait gives up
    // after 5s.
    ASSERT_TRUE(advanceUntil("the reader found", [&] { return manager->isDeviceFound(); }, 5s));
    bool done = false, ok = false;
    manager->connectWithCompletion([&](bool result, std::optional<platform::Error>, std::string, std::string) {
      done = true;
      ok = result;
    });
    // The connection gets a longer bound of 20s, and only a true result passes.
    ASSERT_TRUE(advanceUntil("the connection", [&] { return done; }, 20s));
    ASSERT_TRUE(ok);
  }
  // The manager is released first and the clock advanced 500ms while the simulated reader still
  // exists. Then the kernel and key handlers go before the scripts whose state they use, and the
  // reader goes last.
  void TearDown() override {
    if (manager) {
      manager.reset();
      advanceFor(500ms);
    }
    kernel.reset();
    keys.reset();
    scripts.reset();
    reader.reset();
    AppScreenTest::TearDown();
  }

  // Turns a callback-style call into a value by advancing until the callback has stored its
  // argument, or returns nullopt after the limit. The slot is held through a shared_ptr copied
  // into the callback, so a callback that comes after the limit still writes to live storage.
  template <typename T>
  std::optional<T> async(const std::function<void(std::function<void(T)>)>& start, platform::Duration limit = 30s) {
    auto value = std::make_shared<std::optional<T>>();
    start([value](T v) { *value = std::move(v); });
    if (!advanceUntil("the answer", [&] { return value->has_value(); }, limit)) return std::nullopt;
    return *value;
  }
  // Returns nullptr if no result arrives within 90s, because the result of advanceUntil is ignored
  // here and callers assert non-null instead.
  std::shared_ptr<QVSwipeResult> read(const std::string& amount) {
    auto out = std::make_shared<std::shared_ptr<QVSwipeResult>>();
    manager->swipeCardWithAmount(amount, [out](std::shared_ptr<QVSwipeResult> r) { *out = r; });
    advanceUntil("the card read", [&] { return *out != nullptr; }, 90s);
    return *out;
  }
  // The parameters of the default chip card's application and one CA key.
  void loadEmvParameters() {
    auto rid = std::make_shared<QVRidResponse>();
    rid->rid = "A000000333";
    rid->ind = "3";
    rid->hashAlg = "1";
    rid->ridAlg = "1";
    rid->modx = std::string(256, 'C');
    rid->idx = "03";
    rid->ck = std::string(40, '5');
    rid->exp = "20291231";
    auto aid = std::make_shared<QVAidResponse>();
    static const char* hex = "0123456789ABCDEF";
    // Each AID byte becomes two uppercase hex digits. For example, 0xA0 gives hex[10] 'A' and
    // hex[0] '0', so the result is "A0".
    for (uint8_t b : sim::cards::defaultChip().aid) aid->aid += std::string{hex[b >> 4], hex[b & 15]};
    aid->asi = "0";
    aid->thresholdVal = "0";
    aid->thresholdPercent = "0";
    aid->onlinePin = "1";
    // Each update must report true, and the kernel must then hold exactly one CA key and one AID.
    EXPECT_EQ(async<bool>([&](auto done) { manager->updateRids({rid}, done); }), true);
    EXPECT_EQ(async<bool>([&](auto done) { manager->updateAids({aid}, done); }), true);
    EXPECT_EQ(kernel->caKeys().size(), 1u);
    EXPECT_EQ(kernel->aids().size(), 1u);
  }

  std::shared_ptr<sim::MeBleReader> reader;
  std::shared_ptr<sim::MeCommandScripts> scripts;
  std::shared_ptr<sim::MeEmvKernel> kernel;
  std::shared_ptr<sim::MeServerKeys> keys;
  std::shared_ptr<QVMKDeviceManager> manager;
};

TEST_F(RealMeTest, TheSerialIsTheReadersCsn) {
  // The serial is checked both as the callback returns it and as the manager keeps it after
  // connecting.
  EXPECT_EQ(async<std::string>([&](auto done) { manager->ksn(done); }), "202612130001");
  EXPECT_EQ(manager->connectedKsn(), "202612130001");
}

TEST_F(RealMeTest, KeysAsTheServerSendsThemLoadWithMatchingCheckValues) {
  // Key blocks and their check values as the local server computes them.
  auto master = std::make_shared<QVMasterKeyResponse>();
  master->masterKey = "0123456789ABCDEFFEDCBA9876543210" "08D7B4FB";
  // The master key is 32 hex digits followed by an 8-digit check value.
  EXPECT_EQ(async<bool>([&](auto done) { manager->updateMainKey(master, done); }), true);
  auto work = std::make_shared<QVWorkKeyResponse>();
  // Single-DES keys: their check value is DES of zeros under them.
  work->macKey = "0123456789ABCDEF" "D5D44FF7";
  // The lowercase check value is expected to load like the uppercase ones.
  work->pinKey = "0123456789ABCDEF" "d5d44ff7";
  work->trackKey = "0123456789ABCDEF" "D5D44FF7";
  EXPECT_EQ(async<bool>([&](auto done) { manager->updateWorkKey(work, done); }), true);
  // The next work-key load is scripted to report a mismatching check value, so the same keys now
  // yield false.
  keys->scriptWrongCheckValue();
  EXPECT_EQ(async<bool>([&](auto done) { manager->updateWorkKey(work, done); }), false);
  // The next AID is refused, so the update reports false and the kernel keeps no AID.
  keys->refuseNextAid();
  auto aid = std::make_shared<QVAidResponse>();
  aid->aid = "A000000333010101";
  aid->asi = aid->thresholdVal = aid->thresholdPercent = aid->onlinePin = "0";
  EXPECT_EQ(async<bool>([&](auto done) { manager->updateAids({aid}, done); }), false);
  EXPECT_EQ(kernel->aids().size(), 0u);
}

TEST_F(RealMeTest, AStripeReadWithItsPin) {
  const auto& card = sim::cards::defaultStripe();
  sim::MeCardScript presented = sim::MeCardScript::stripe(card);
  // The stripe is presented 3s after the prompt rather than at once.
  presented.after = 3s;
  scripts->state()->presentCard(presented);
  auto result = read("12.34");
  ASSERT_NE(result, nullptr);
  ASSERT_FALSE(result->error) << result->error->localizedDescription();
  // A stripe read reports cardType 0, and the chip test expects 1.
  EXPECT_EQ(result->cardType, 0u);
  EXPECT_EQ(result->maskedPAN, QVCardNumber::masked(card.pan));
  EXPECT_TRUE(std::regex_match(result->cardPwd, std::regex("[0-9a-f]{16}"))) << result->cardPwd;
  EXPECT_FALSE(result->secondTrackString.empty());
  EXPECT_EQ(result->ksn, "202612130001");
  // A non-empty screen log shows that the reader displayed text during the read.
  EXPECT_NE(scripts->state()->screenLog().size(), 0u);
}

TEST_F(RealMeTest, AChipReadGivesFieldFiftyFiveAndADeclineFails) {
  // The chip read needs the application and CA key in the kernel first.
  loadEmvParameters();
  scripts->state()->presentCard(sim::MeCardScript::chip());
  auto result = read("12.34");
  ASSERT_NE(result, nullptr);
  ASSERT_FALSE(result->error) << result->error->localizedDescription();
  EXPECT_EQ(result->cardType, 1u);
  EXPECT_EQ(result->maskedPAN, QVCardNumber::masked(sim::cards::defaultChip().stripe.pan));
  EXPECT_TRUE(std::regex_match(result->f55, std::regex("9f26[0-9a-f]+"))) << result->f55;
  EXPECT_EQ(result->f23, "0" + sim::cards::defaultChip().panSequence);
  // The second track from a chip read must end in F and contain no '='.
  EXPECT_TRUE(std::regex_match(result->secondTrackString, std::regex("[^=]+F"))) << result->secondTrackString;

  // Scripting the second issuance result as 2 makes the next read fail with code 900.
  kernel->scriptSecondIssuanceResult(2);
  auto declined = read("12.34");
  ASSERT_NE(declined, nullptr);
  ASSERT_TRUE(declined->error);
  EXPECT_EQ(declined->error->code, 900);
}

// The reader switched off while it waits for the card. The stack's close
// event and the read's failure reach main from different threads, in either
// order; the swipe screen shows a failed read as "刷卡失败" with its code, and
// the last word on the screen is that the reader is gone.
TEST_F(RealMeTest, TheReaderSwitchedOffAtTheCardPromptIsSaidToBeGone) {
  // Counts disconnect notifications, since the close may arrive before or after the read's
  // failure.
  int disconnects = 0;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      QVMKDeviceDidDisconnectNotification, nullptr, [&](const platform::Notification&) { ++disconnects; });
  advanceFor(3s);  // the connection's toast gone
  std::shared_ptr<QVSwipeResult> result;
  manager->swipeCardWithAmount("12.34", [&result](std::shared_ptr<QVSwipeResult> r) {
    result = r;
    // As the swipe screen shows a failed read.
    QVToast::showWithText("刷卡失败，请重试[" + std::to_string(r && r->error ? r->error->code : 0) + "]");
  });
  // The state is kept because the reader holding it is released below.
  auto state = scripts->state();
  ASSERT_TRUE(advanceUntil("the card prompt", [&] {
    return state->screenText().find("请刷卡或者插入IC卡") != std::string::npos;
  }, 10s));
  // Dropping the test's reference to the reader switches it off while it waits at the card prompt.
  reader.reset();
  // Waits for both events without assuming which comes first.
  ASSERT_TRUE(advanceUntil("the failed read and the close", [&] { return result && disconnects > 0; }, 10s));
  // Runs the remaining main-thread work so the screen reflects both events before it is checked.
  pump();
  // The observer captures disconnects by reference, so it is removed before the test returns.
  platform::NotificationCenter::defaultCenter().removeObserver(token);
  ASSERT_TRUE(result->error);
  EXPECT_EQ(result->error->code, 200);
  EXPECT_TRUE(screenShows("设备已断开连接")) << platform::ui::describeScreen();
  // The failed-read toast must not be the text left on screen.
  EXPECT_FALSE(screenShows("刷卡失败"));
}

}  // namespace
}  // namespace bridgetest
