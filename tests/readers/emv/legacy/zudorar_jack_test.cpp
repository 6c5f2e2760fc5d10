// The swiper driver over the real transport and the simulated headset jack,
// talking to the simulated swiper: tones, frames and replies go through the
// audio path both ways, on the manual clock.
#include "platform/audio/session.h"
#include "platform/audio/simulated_jack.h"
#include "readers/emv/transport/audio_children.h"
#include "sim/emvreader/zudorar_swiper.h"
#include "zudorar_test_support.h"

namespace zudorartest {
namespace {

// Drives the swiper driver end to end through the simulated jack on the manual clock. Each test
// plugs a simulated swiper built from a Config, takes the shared controller, attaches a Recorder,
// issues one driver call, then advances the clock until the delegate reports the expected text.
// Afterwards the swiper's heard() list gives the tones and frame of each request it took in, and
// answers() gives the frames it sent back, so a test checks both directions of the audio path.
// afterReset runs before start, and beforeTearDown drops the test's driver reference before the
// platform is reset.
class OverTheJack : public kuvaro::testing::FreshProcessTest {
 protected:
  void afterReset() override {
    AE1_AudioController::ForceResetMagRecorderHasAudioSessionInitializedAfterKillMediaserverd();
    // Passing null installs no fake transport, in contrast to the DriverTest fixture used by the
    // replies tests.
    ZUdorarController::installTransport(nullptr);
    // The app has been granted the microphone.
    platform::audio::Session::shared().requestRecordPermission([](bool) {});
    // Runs the queued work so the permission request settles before any test calls start.
    pump();
  }
  void beforeTearDown() override {
    driver.reset();
    // The work the driver's end hands to main runs before the clock goes.
    platform::resetAllForTesting();
    pump();
  }
  void start(sim::ZUdorarSwiper::Config config) {
    config.fixedKey = H("7E2C4A58D0F3B6917C5E8A2D4F60B3C8");  // the transport's fixed key
    swiper = sim::ZUdorarSwiper::create(std::move(config));
    swiper->plug();
    driver = ZUdorarController::sharedController();
    // Event times come from elapsed(), so each Recorder event's at is seconds on the manual clock
    // since the test began; the time-out test below compares against it.
    delegate = std::make_shared<Recorder>([this] { return elapsed(); });
    driver->setDelegate(delegate);
  }
  // The shared drive in 10 ms steps; a give-up names what the delegate heard.
  bool runUntil(const char* what, const std::function<bool()>& done, double bound) {
    platform::ClockDrive how;
    how.context = [this] {
      std::string seen;
      // Each delegate text is bracketed, so two events give "[waiting for device] [waiting for
      // swipe] " and a failed wait shows how far the exchange got.
      for (const auto& t : delegate->texts()) seen += "[" + t + "] ";
      return "the delegate heard " + seen;
    };
    return advanceUntil(what, done, platform::fromSeconds(bound), how);
  }

  std::shared_ptr<sim::ZUdorarSwiper> swiper;
  std::shared_ptr<ZUdorarController> driver;
  std::shared_ptr<Recorder> delegate;
};

TEST_F(OverTheJack, TheFirmwareVersionIsAskedWithToneAndFrameAndAnswered) {
  start({});
  driver->getFirmwareVersion();
  ASSERT_TRUE(runUntil("the firmware version", [&] { return delegate->has("firmware 1.2.3"); }, 2.0));
  const auto heard = swiper->heard();
  // Exactly one request reached the swiper: a single 1000 Hz tone followed by one command frame.
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].tones, std::vector<double>{1000});
  ASSERT_TRUE(heard[0].frame);
  EXPECT_EQ(hexText(*heard[0].frame), "00 02 00 00 D6");
  ASSERT_EQ(swiper->answers().size(), 1u);
  // The reply carries four data bytes and its check value, which the driver reports as firmware
  // 1.2.3, the same form the replies test expects for a four-byte answer.
  EXPECT_EQ(hexText(swiper->answers()[0]), "00 04 01 02 03 04 6C");
  // After the reply is handled the driver is back at idle, so another command can be issued.
  EXPECT_EQ(driver->getZUdorarState(), ZUdorarController::kIdle);
}

TEST_F(OverTheJack, ASwipedCardIsDecoded) {
  for (uint8_t format : {0x31, 0x60, 0x65}) {
    SCOPED_TRACE(static_cast<int>(format));
    // TearDown and SetUp between formats give each format a fresh process and a fresh shared
    // controller; on the first pass they also replace the fixture's own setup.
    TearDown();
    SetUp();
    sim::ZUdorarSwiper::Config config;
    config.cardFormat = format;
    start(config);
    driver->startZUdorar();
    ASSERT_TRUE(runUntil("the card", [&] { return delegate->has("decoded"); }, 3.0));
    ASSERT_EQ(delegate->cards.size(), 1u);
    const Dictionary& card = delegate->cards[0];
    EXPECT_EQ(card.get("maskedPAN").asString(), "622609XXXXXX5670");
    // Format 0x60 reports the expiry with its two halves in the other order, so its expected
    // string differs.
    EXPECT_EQ(card.get("expiryDate").asString(), format == 0x60 ? "2812" : "1228");
    EXPECT_EQ(card.get("ksn").asString(), "FFFF9876543210E00001");
    const auto texts = delegate->texts();
    // Only the first two texts are fixed for every format; what follows is left unchecked here.
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 2),
              (std::vector<std::string>{"waiting for device", "waiting for swipe"}));
  }
}

TEST_F(OverTheJack, ASwipeWithPinEntryAndAnApduGoThroughTheTonesAndFrames) {
  start({});
  driver->startZUdorarWithPinEntry();
  ASSERT_TRUE(runUntil("the card with its PIN block", [&] { return delegate->has("decoded"); }, 3.0));
  const auto heard = swiper->heard();
  ASSERT_EQ(heard.size(), 2u);
  // The swipe with PIN entry makes two requests, each a pair of tones: the first starts the swipe,
  // the second starts the PIN pad once the card record has come back.
  EXPECT_EQ(heard[0].tones, (std::vector<double>{1000, 5000}));
  EXPECT_EQ(heard[1].tones, (std::vector<double>{1000, 7000}));
  ASSERT_EQ(delegate->cards.size(), 1u);
  EXPECT_EQ(delegate->cards[0].get("maskedPAN").asString(), "6226XXXXXXXX5670");
  EXPECT_EQ(delegate->cards[0].get("ksnForEPB").asString(), "ffff9876543210e00001");
  // The encrypted PIN block is 8 bytes, so 16 hex characters.
  EXPECT_EQ(delegate->cards[0].get("epb").asString().size(), 16u);
  EXPECT_TRUE(delegate->has("waiting for PIN"));
  EXPECT_TRUE(delegate->has("EPB"));

  driver->exchangeAPDU("00A4040000");
  ASSERT_TRUE(runUntil("the APDU answer", [&] { return delegate->has("apdu 9000"); }, 2.0));
  const Bytes command = H("1B FF 00 00 00 05 00 A4 04 00 00");  // the APDU frame has no length
  Bytes framed = command;
  // The expected frame is the command bytes followed by their CRC-8, computed with the simulator's
  // own crc8.
  framed.push_back(sim::ZUdorarSwiper::crc8(command));
  EXPECT_EQ(hexText(*swiper->heard().back().frame), hexText(framed));
}

TEST_F(OverTheJack, ASilentSwiperTimesOutAndABadCheckValueIsReported) {
  sim::ZUdorarSwiper::Config config;
  config.fault = sim::ZUdorarFault::Silent;
  start(config);
  driver->getFirmwareVersion();
  ASSERT_TRUE(runUntil("the time-out", [&] { return delegate->has("-4 ERROR_FAIL_TO_GET_FIRMWARE_VERSION"); }, 3.0));
  // The time-out is reported 2.0 s after the request; the 0.05 s tolerance covers the stepping of
  // runUntil.
  EXPECT_NEAR(delegate->events.back().at, 2.0, 0.05);
  // The swiper stays plugged and only its fault changes, so the next reply reaches the driver with
  // a wrong check value, reported as decode error 1.
  swiper->setFault(sim::ZUdorarFault::BadCheckValue);
  driver->getFirmwareVersion();
  ASSERT_TRUE(runUntil("the check-value error", [&] { return delegate->has("decode error 1"); }, 2.0));
}

}  // namespace
}  // namespace zudorartest
