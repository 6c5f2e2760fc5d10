// QVWPADeviceManager over the real EMV reader stack and the simulated
// ZiriZav reader "M368-0001" on the simulated radio, with current firmware
// and with old firmware (served by the legacy driver after the core's
// hand-off): the serial from the device information, chip and stripe reads
// of the same shape whatever the firmware, and a declined chip.

#include <gtest/gtest.h>

#include "app/payment/QVMKDeviceManager.h"
#include "app/payment/QVMKDeviceManagerSetup.h"
#include "app/payment/QVReaderBridges.h"
#include "app/payment/QVWPADeviceManager.h"
#include "app/payment/QVWPADeviceManagerSeam.h"
#include "app/ui/QVApplication.h"
#include "bridge_me_fakes.h"
#include "bridge_real_readers.h"
#include "platform/bluetooth/simulated_radio.h"
#include "platform/foundation/notification_center.h"
#include "sim/cards/cards.h"
#include "support/app_screen_test.h"

namespace bridgetest {
namespace {

using namespace std::chrono_literals;

class RealZiriZavTest : public kuvaro::testing::AppScreenTest {
 protected:
  void TearDown() override {
    manager.reset();
    advanceFor(200ms);
    tearDownEmvStack();
    pump();
    reader.reset();
    AppScreenTest::TearDown();
  }


  // The reader on the radio and the app's reader set-up with the ZiriZav
  // manager as the process's one.
  void setUpReader(Firmware firmware, Card card, bool decline = false, std::vector<std::string> applications = {}) {
    QVApplication::sharedApplication()->startWithLaunchOptions({});
    reader = std::make_unique<ZiriZavReaderOnTheRadio>(firmware, card, decline, std::move(applications));
    setUpEmvStack();
    QVSetUpReaderManagers();
    manager = QVWPADeviceManager::create(QVZiriZavFront::real(),
                                         std::make_shared<QVMKDeviceManager>(std::make_shared<FakeMeStack>()));
    QVWPADeviceManager::setDefaultManager(manager);
    ASSERT_TRUE(advanceUntil("Bluetooth on", [] { return GA_GenericAudioController::sharedController()->isBluetoothEnabled(); }, 2s));
    manager->scanBTv4();
    advanceFor(2s);
  }

  // Connected through the bridges as the screens do; the serial arrives with
  // the device information.
  void connect(Firmware firmware, Card card, bool decline = false, std::vector<std::string> applications = {}) {
    setUpReader(firmware, card, decline, std::move(applications));
    if (HasFatalFailure()) return;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        QVGetDeviceKSNNotification, nullptr,
        [this](const platform::Notification& n) { serial = n.userInfo.get(QVDeviceKSNKey).asString(); });
    bool ok = false;
    QVReaderBridges::shared()->connectZiriZavReader(ZiriZavReaderOnTheRadio::kName, reader->identifier(),
                                                    [&](bool result, std::optional<platform::Error>) { ok = result; });
    const bool connected =
        advanceUntil("the connection and its serial",
                     [&] { return ok && !manager->connectedPeripheral().isNull() && !serial.empty(); }, 20s);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_TRUE(connected);
  }

  // Asks the bridges for the link, as the swipe screen does as it appears,
  // without waiting for it.
  void askForTheLink() {
    QVReaderBridges::shared()->connectZiriZavReader(ZiriZavReaderOnTheRadio::kName, reader->identifier(), nullptr);
  }

  std::pair<bool, std::shared_ptr<QVSwipeResult>> read() {
    bool done = false, ok = false;
    std::shared_ptr<QVSwipeResult> result;
    manager->swipeCardWithAmount("12.34", 0, [&](bool success, std::shared_ptr<QVSwipeResult> r) {
      done = true;
      ok = success;
      result = r;
    });
    EXPECT_TRUE(advanceUntil("the read to end", [&] { return done; }, 60s));
    return {ok, result};
  }

  std::unique_ptr<ZiriZavReaderOnTheRadio> reader;
  std::shared_ptr<QVWPADeviceManager> manager;
  std::string serial;
};

struct ReadCase {
  const char* name;
  Firmware firmware;
  Card card;
  bool decline;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class RealZiriZavReadTest : public RealZiriZavTest, public ::testing::WithParamInterface<ReadCase> {};

bool isHex(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// Whatever the firmware, a read gives the app the same fields: the swipe
// screen and the sale request cannot tell the readers apart.
TEST_P(RealZiriZavReadTest, EndsWithTheResultOfItsCard) {
  const ReadCase& c = GetParam();
  connect(c.firmware, c.card, c.decline);
  if (HasFatalFailure()) return;
  EXPECT_EQ(serial, "FFFF9876543210E00002") << "the PIN KSN of the device information";
  auto [ok, result] = read();
  ASSERT_NE(result, nullptr);
  if (c.decline) {
    EXPECT_FALSE(ok);
    ASSERT_TRUE(result->error);
    EXPECT_EQ(result->error->code, 5);
    EXPECT_EQ(result->error->localizedDescription(), "交易不成功");
    return;
  }
  EXPECT_TRUE(ok) << (result->error ? result->error->localizedDescription() : "");
  EXPECT_FALSE(result->error);
  if (c.card == Card::Chip) {
    EXPECT_EQ(result->cardType, 1u);
    EXPECT_EQ(result->f23, "001") << "PAN sequence number 01";
    EXPECT_TRUE(isHex(result->f55)) << "the card's data, enciphered by the reader";
    EXPECT_EQ(result->sn, "FFFF9876543210E0");
    EXPECT_EQ(result->divNo, "FFFF9876543210E0");
    EXPECT_FALSE(result->trackMsg.empty());
    // The reader's masked number, as the characters it sent.
    const auto& pan = sim::cards::defaultChip().stripe.pan;
    EXPECT_EQ(result->maskedPAN.substr(0, 6), pan.substr(0, 6)) << result->maskedPAN;
    EXPECT_EQ(result->maskedPAN.size(), pan.size()) << result->maskedPAN;
  } else {
    const auto& card = sim::cards::defaultStripe();
    EXPECT_EQ(result->cardType, 0u);
    EXPECT_EQ(result->serviceCode, card.serviceCode);
    EXPECT_EQ(result->maskedPAN.substr(0, 6), card.pan.substr(0, 6));
    EXPECT_EQ(result->maskedPAN.substr(result->maskedPAN.size() - 4), card.pan.substr(card.pan.size() - 4));
    EXPECT_EQ(result->maskedPAN.size(), card.pan.size());
    EXPECT_EQ(result->PAN.find(card.pan), std::string::npos) << "no clear card number";
    EXPECT_EQ(result->divNo.size(), 16u);
    EXPECT_TRUE(isHex(result->divNo));
    EXPECT_EQ(result->epb.size(), 16u) << "an 8-byte PIN block";
    EXPECT_TRUE(isHex(result->trackMsg));
  }
}

INSTANTIATE_TEST_SUITE_P(
    EitherFirmware, RealZiriZavReadTest,
    ::testing::Values(ReadCase{"CurrentChip", Firmware::Current, Card::Chip, false},
                      ReadCase{"OldChip", Firmware::Old, Card::Chip, false},
                      ReadCase{"CurrentStripe", Firmware::Current, Card::Stripe, false},
                      ReadCase{"OldStripe", Firmware::Old, Card::Stripe, false},
                      ReadCase{"CurrentChipDeclined", Firmware::Current, Card::Chip, true},
                      ReadCase{"OldChipDeclined", Firmware::Old, Card::Chip, true}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

class RealZiriZavFirmwareTest : public RealZiriZavTest, public ::testing::WithParamInterface<Firmware> {};

// The reader switched off in the middle of a read: the read ends within
// seconds with its message and the blocking loading toast goes; once the
// reader is back and connected again, the next read works.
TEST_P(RealZiriZavFirmwareTest, AReaderSwitchedOffDuringAReadEndsItAndTheNextReadWorks) {
  connect(GetParam(), Card::Stripe);
  if (HasFatalFailure()) return;
  bool done = false, ok = true;
  std::shared_ptr<QVSwipeResult> result;
  manager->swipeCardWithAmount("12.34", 0, [&](bool success, std::shared_ptr<QVSwipeResult> r) {
    done = true;
    ok = success;
    result = r;
  });
  ASSERT_TRUE(screenShows("刷卡中..."));
  reader.reset();
  ASSERT_TRUE(advanceUntil("the read to end", [&] { return done; }, 3s)) << "the read ends within seconds";
  EXPECT_FALSE(ok);
  ASSERT_TRUE(result && result->error);
  EXPECT_EQ(result->error->localizedDescription(), QVWPADeviceManager::kDisconnectedText);
  EXPECT_FALSE(screenShows("刷卡中..."));

  reader = std::make_unique<ZiriZavReaderOnTheRadio>(GetParam(), Card::Stripe);
  askForTheLink();
  auto [nextOk, next] = read();
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(nextOk) << (next->error ? next->error->localizedDescription() : "");
  EXPECT_EQ(next->epb.size(), 16u);
}

// The reader switched off once the link is up but before the phone has its
// device information (the screen already says it is ready): a swipe tapped
// then waits for the link, and the link's end ends it at once.
TEST_P(RealZiriZavFirmwareTest, AReaderSwitchedOffBeforeItsDeviceInformationEndsTheWaitingRead) {
  setUpReader(GetParam(), Card::Stripe);
  if (HasFatalFailure()) return;
  bool informed = false;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      QVGetDeviceKSNNotification, nullptr, [&](const platform::Notification&) { informed = true; });
  askForTheLink();
  ASSERT_TRUE(advanceUntil("the link up", [&] { return !manager->connectedPeripheral().isNull(); }, 20s));
  ASSERT_FALSE(informed) << "the device information is still on its way";
  bool done = false, ok = true;
  manager->swipeCardWithAmount("12.34", 0, [&](bool success, std::shared_ptr<QVSwipeResult>) {
    done = true;
    ok = success;
  });
  reader.reset();
  EXPECT_TRUE(advanceUntil("the read to end", [&] { return done; }, 5s)) << "the read ends within seconds";
  EXPECT_FALSE(ok);
  EXPECT_FALSE(screenShows("刷卡中..."));
  platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// A read asked as soon as the link is asked for, before it is up, at the
// first connection and again after the link was let go (the swipe screen
// lets it go as it leaves and asks again as it appears): it waits for the
// link and reads.
TEST_P(RealZiriZavFirmwareTest, AReadAskedBeforeTheLinkIsUpWaitsForIt) {
  setUpReader(GetParam(), Card::Stripe);
  if (HasFatalFailure()) return;
  for (int time = 1; time <= 2; ++time) {
    SCOPED_TRACE(time);
    askForTheLink();
    auto [ok, result] = read();
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(ok) << (result->error ? result->error->localizedDescription() : "");
    EXPECT_EQ(result->epb.size(), 16u);
    auto front = ZiriZavController::sharedController();
    front->stopScanBTv4();
    front->disconnectBTv4();
    advanceFor(2s);
  }
}

// The screen asks for the link and a swipe is tapped as the reader is
// switched off, at every moment of the link's coming up (the connect still
// pending at the radio, the link made but its characteristics not found, the
// start-up command or the initialisation on their way, the device
// information asked), on either firmware. The connect and the read end within
// the link wait, never saying ready for a link that is not up, and a connect
// that fails says so in the words the screen shows; with the reader back on,
// the next connect links it and reads, whether the screen stayed or was left
// and opened again.
TEST_P(RealZiriZavFirmwareTest, AReaderSwitchedOffWhileItsLinkComesUpIsLinkedAgainOnceBack) {
  setUpReader(GetParam(), Card::Stripe);
  if (HasFatalFailure()) return;
  for (const bool leave : {false, true}) {
    for (int intervals = 0; intervals <= 40; intervals += leave ? 3 : 2) {
      SCOPED_TRACE(std::string(leave ? "screen left, " : "screen stayed, ") + std::to_string(intervals) +
                   " connection intervals");
      bool answered = false, linked = false, done = false;
      std::string said;
      QVReaderBridges::shared()->connectZiriZavReader(
          ZiriZavReaderOnTheRadio::kName, reader->identifier(), [&](bool ok, std::optional<platform::Error> error) {
            answered = true;
            linked = ok;
            said = error ? error->localizedDescription() : std::string();
          });
      manager->swipeCardWithAmount("12.34", 0, [&](bool, std::shared_ptr<QVSwipeResult>) { done = true; });
      advanceFor(intervals * platform::ble::kConnectionInterval);
      reader.reset();
      ASSERT_TRUE(advanceUntil("the connect and the read to end", [&] { return answered && done; },
                               std::chrono::seconds(QVWPADeviceManager::kLinkWaitSeconds + 5)));
      EXPECT_FALSE(screenShows("刷卡中..."));
      if (linked) {
        EXPECT_FALSE(manager->connectedPeripheral().isNull()) << "ready is said only of a link that came up";
      } else {
        EXPECT_EQ(said, QVWPADeviceManager::kConnectFailedText);
      }

      reader = std::make_unique<ZiriZavReaderOnTheRadio>(GetParam(), Card::Stripe);
      if (leave) manager->disconnectBTv4();
      advanceFor(1s);
      bool again = false, againOk = false;
      QVReaderBridges::shared()->connectZiriZavReader(ZiriZavReaderOnTheRadio::kName, reader->identifier(),
                                                      [&](bool ok, std::optional<platform::Error>) {
                                                        again = true;
                                                        againOk = ok;
                                                      });
      ASSERT_TRUE(advanceUntil("the connect again", [&] { return again; }, 20s));
      ASSERT_TRUE(againOk) << "the reader back on links again";
      auto [ok, result] = read();
      ASSERT_NE(result, nullptr);
      EXPECT_TRUE(ok) << (result->error ? result->error->localizedDescription() : "");
      manager->disconnectBTv4();
      advanceFor(2s);
    }
  }
}

// The swipe screen lets go of the link as it leaves and the next one asks
// for it as it appears, at any moment of the letting go (the stack drops the
// link a moment after it is let go, and a connect in that moment takes the
// drop over). The next screen is told it is ready only once its reader has
// read the device information over the new link, and its read works.
TEST_P(RealZiriZavFirmwareTest, AScreenOpenedAsTheLastOneLetsGoSaysReadyOnlyOfALinkItsReaderReads) {
  connect(GetParam(), Card::Stripe);
  if (HasFatalFailure()) return;
  for (int intervals = 0; intervals <= 60; intervals += 3) {
    SCOPED_TRACE(std::to_string(intervals) + " connection intervals after the last screen let go");
    manager->disconnectBTv4();
    advanceFor(intervals * platform::ble::kConnectionInterval);
    const size_t readsBefore = reader->deviceInformationReads();
    bool answered = false, linked = false;
    QVReaderBridges::shared()->connectZiriZavReader(ZiriZavReaderOnTheRadio::kName, reader->identifier(),
                                                    [&](bool ok, std::optional<platform::Error>) {
                                                      answered = true;
                                                      linked = ok;
                                                    });
    ASSERT_TRUE(advanceUntil("the connect to be answered", [&] { return answered; }, 20s));
    ASSERT_TRUE(linked);
    EXPECT_GT(reader->deviceInformationReads(), readsBefore) << "ready before the reader has read over the link";
    auto [ok, result] = read();
    ASSERT_NE(result, nullptr);
    ASSERT_TRUE(ok) << (result->error ? result->error->localizedDescription() : "");
  }
}

// A second reader picked while the first is linked: the first is let go of,
// the connect is answered once the one picked has answered over its own
// link, and the card is read on it; the first gets nothing more, and
// switched off afterwards ends nothing.
TEST_P(RealZiriZavFirmwareTest, AReaderPickedWhileAnotherIsLinkedIsTheOneThatReads) {
  connect(GetParam(), Card::Stripe);
  if (HasFatalFailure()) return;
  auto picked = std::make_unique<ZiriZavReaderOnTheRadio>(GetParam(), Card::Stripe, false,
                                                          std::vector<std::string>{}, "M368-0002");
  ASSERT_NE(picked->identifier(), reader->identifier());
  bool done = false, ok = false;
  QVReaderBridges::shared()->connectZiriZavReader("M368-0002", picked->identifier(),
                                                  [&](bool result, std::optional<platform::Error>) {
                                                    done = true;
                                                    ok = result;
                                                  });
  ASSERT_TRUE(advanceUntil("the connect of the reader picked", [&] { return done; }, 30s));
  EXPECT_TRUE(ok);
  EXPECT_TRUE(picked->linked()) << "ready means the reader picked is linked";
  EXPECT_FALSE(reader->linked()) << "the reader linked before is let go of";
  const size_t toFirst = reader->framesReceived();
  const size_t toPicked = picked->framesReceived();
  auto [readOk, result] = read();
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(readOk) << (result->error ? result->error->localizedDescription() : "");
  EXPECT_GT(picked->framesReceived(), toPicked) << "the read ran on the reader picked";
  EXPECT_EQ(reader->framesReceived(), toFirst) << "and nothing went to the one before";
  reader.reset();
  advanceFor(2s);
  EXPECT_TRUE(picked->linked());
  auto [againOk, again] = read();
  EXPECT_TRUE(againOk) << (again && again->error ? again->error->localizedDescription() : "");
  reader = std::move(picked);  // torn down with the fixture's
}

INSTANTIATE_TEST_SUITE_P(EitherFirmware, RealZiriZavFirmwareTest, ::testing::Values(Firmware::Current, Firmware::Old),
                         [](const ::testing::TestParamInfo<Firmware>& info) {
                           return std::string(firmwareName(info.param));
                         });

// A card whose reader leaves the application to the phone: the read is
// refused at once with the refusal's message and the reader's choice is
// cancelled, instead of the blocking loading toast staying up until the
// reader gives up.
TEST_F(RealZiriZavTest, AnApplicationChoiceIsRefusedAndCancelledAtOnce) {
  connect(Firmware::Current, Card::Chip, false, {"VISA CREDIT", "PBOC DEBIT"});
  if (HasFatalFailure()) return;
  int completions = 0;
  manager->swipeCardWithAmount("12.34", 0, [&](bool, std::shared_ptr<QVSwipeResult>) { ++completions; });
  ASSERT_TRUE(advanceUntil("the refusal shown", [] { return screenShows(QVWPADeviceManager::kSelectApplicationRefusal); }, 10s));
  EXPECT_FALSE(screenShows("刷卡中..."));
  ASSERT_TRUE(advanceUntil(
      "the cancel at the reader",
      [&] {
        const auto sent = reader->commands();
        return std::find(sent.begin(), sent.end(), 0x8010) != sent.end();
      },
      5s))
      << "the reader hears the cancel";
  advanceFor(2s);
  EXPECT_EQ(completions, 0) << "the cancelled read reports nothing more";
  EXPECT_FALSE(screenShows("刷卡中..."));
}

}  // namespace
}  // namespace bridgetest
