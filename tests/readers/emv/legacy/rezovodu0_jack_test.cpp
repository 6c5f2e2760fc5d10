// The audio legacy driver over the real transport and the simulated
// old-firmware reader on the simulated headset jack.
#include "platform/audio/session.h"
#include "platform/audio/simulated_jack.h"
#include "readers/emv/transport/audio_children.h"
#include "readers/emv/transport/audio_session_controller.h"
#include "rezovodu0_test_support.h"
#include "sim/cards/cards.h"
#include "sim/emvreader/rezovodu0_reader.h"

namespace rezovodu0test {
namespace {

using namespace std::chrono_literals;

// Drives the legacy audio driver end to end over the real audio transport against a simulated
// old-firmware reader plugged into the simulated jack, on a fresh process per test. afterReset
// wires the real audio children, grants record permission and fetches the shared driver. Each test
// then calls plug, which creates and plugs the reader, attaches the recording delegate and starts
// the audio, before it sends a command. Tests advance the clock until the delegate reports an
// expected text, then check both the delegate texts and the commands the reader heard.
// beforeTearDown releases everything in an order that keeps the players alive until the transport
// is gone.
class RezOvoduOnTheJack : public kuvaro::testing::FreshProcessTest {
 protected:
  void afterReset() override {
    // Runs first, before any audio children can be made by the maker installed below.
    AE1_AudioController::ForceResetMagRecorderHasAudioSessionInitializedAfterKillMediaserverd();
    // The real audio children, with the player also held here, so that it is
    // let go after the transport and outside the transport's lock.
    AE1_AudioChildrenFactory::setMaker([this] {
      AE1_AudioChildren children = AE1_AudioChildrenFactory::makeReal();
      // Keeps a second reference to every player the factory hands out; players.clear() in
      // beforeTearDown drops them only after the transport reset.
      players.push_back(children.playerAndRecorder);
      return children;
    });
    // The person using the phone lets the app record.
    auto& session = platform::audio::Session::shared();
    session.setRecordPermissionAnswer(true);
    session.requestRecordPermission([](bool) {});
    // Runs pending work so the permission answer is delivered before the driver is fetched.
    pump();
    RezOvodu0Controller::installSessionEnd([] {});
    driver = RezOvodu0Controller::sharedController();
    // The delegate stamps each recorded text with the fixture's elapsed() time.
    delegate = std::make_shared<RecordingDelegate>([this] { return elapsed(); });
  }
  void beforeTearDown() override {
    // Detaching first stops the driver reporting to the delegate while it is torn down; a nil
    // delegate also clears the transport's delegate, as the pipeline tests check.
    driver->setDelegate({});
    driver.reset();
    GA_GenericAudioController::resetForTesting();  // the transport before the players it holds
    AE1_AudioChildrenFactory::setMaker(nullptr);
    players.clear();
  }
  void plug(sim::RezOvodu0Reader::Config config) {
    reader = sim::RezOvodu0Reader::create(std::move(config));
    // The reader is on the jack before the delegate is attached and the audio starts, so the
    // driver meets an already plugged reader.
    reader->plug();
    driver->setDelegate(delegate);
    driver->updateControllerDelegateSetting();
    ASSERT_TRUE(driver->startAudio());
  }
  bool saw(const std::string& prefix) {
    // rfind(prefix, 0) == 0 is a starts-with test: "check card 39 …" matches "check card".
    for (const auto& t : delegate->texts())
      if (t.rfind(prefix, 0) == 0) return true;
    return false;
  }

  template <typename F>
  auto scratch(F f) {
    // Reads or writes the driver's command scratch data under the driver's own mutex, so the test
    // does not race the driver's send thread; it returns whatever f returns.
    std::lock_guard lock(driver->mutex());
    return f(*driver->cmdTempData());
  }

  std::shared_ptr<RezOvodu0Controller> driver;
  std::shared_ptr<RecordingDelegate> delegate;
  std::shared_ptr<sim::RezOvodu0Reader> reader;
  std::vector<std::shared_ptr<AE1_AudioPlayerAndRecorder>> players;
};

TEST_F(RezOvoduOnTheJack, ASwipedCardIsReadWithItsNumberMaskedAtEitherReplyRate) {
  for (double rate : {7350.0, 4000.0}) {
    SCOPED_TRACE(rate);
    // TearDown then SetUp gives each rate a fresh fixture, so the first rate's reader and driver
    // state cannot leak into the second.
    TearDown();
    SetUp();
    sim::RezOvodu0Reader::Config config;
    config.replyRate = rate;
    plug(config);
    driver->checkCard(Dictionary{{"checkCardTimeout", 120}});
    ASSERT_TRUE(advanceUntil("a delegate text starting \"check card\"", [&] { return saw("check card"); }, 10s))
        << testing::PrintToString(delegate->texts());
    // The field count is taken from lastCard itself, so this checks the order and shape of the two
    // texts rather than a fixed number of fields.
    EXPECT_EQ(delegate->texts(), (std::vector<std::string>{"waiting for card", "check card 39 " +
                                                               std::to_string(delegate->lastCard.size()) + " fields"}));
    const std::string pan = sim::cards::defaultStripe().pan;
    const std::string masked = delegate->lastCard.get("maskedPAN").asString();
    // For a 16-digit number, the first 6 and last 4 digits must survive masking and the middle 6
    // (substr(6, 16 - 10)) must not appear.
    EXPECT_EQ(masked.substr(0, 6), pan.substr(0, 6));
    EXPECT_EQ(masked.substr(masked.size() - 4), pan.substr(pan.size() - 4));
    EXPECT_EQ(masked.find(pan.substr(6, pan.size() - 10)), std::string::npos);
    EXPECT_EQ(delegate->lastCard.get("serviceCode").asString(), sim::cards::defaultStripe().serviceCode);
    EXPECT_FALSE(delegate->lastCard.contains("cardHolderName"));
    // The reader heard the card check with the front's time-out, then our acknowledgements.
    const auto heard = reader->heardCommands();
    ASSERT_GE(heard.size(), 1u);
    EXPECT_EQ(heard[0].command, 0x7A);
    EXPECT_EQ(hexText(heard[0].data), "10 00 78 00 00");
    EXPECT_EQ(driver->getRezOvodu0ControllerState(), RezOvodu0Controller::kIdle);
  }
}

// Both a reader that never answers and one whose answers fail the check value must end in the same
// no-response error, with a 15 s budget for the resends.
TEST_F(RezOvoduOnTheJack, ASilentOrGarbledReaderEndsTheCheckWithNoResponse) {
  for (auto fault : {sim::RezOvodu0Fault::Silence, sim::RezOvodu0Fault::BadCheckValue}) {
    SCOPED_TRACE(static_cast<int>(fault));
    TearDown();
    SetUp();
    sim::RezOvodu0Reader::Config config;
    config.fault = fault;
    plug(config);
    driver->getDeviceInfo();
    ASSERT_TRUE(advanceUntil("a delegate text starting \"55\"", [&] { return saw("55"); }, 15s))
        << testing::PrintToString(delegate->texts());
    EXPECT_EQ(delegate->texts().back(), "55 GlobalEmvEnum_ErrorType_CommError - DeviceNoRespond");
    // The reader heard the command again and again (a play that overlaps an
    // audio restart may be lost on the way).
    const auto heard = reader->heardCommands();
    EXPECT_GE(heard.size(), 4u);
    // Each repeated play is the same device-info command; none is replaced by another.
    for (const auto& h : heard) EXPECT_EQ(h.command, 0x08);
  }
}

TEST_F(RezOvoduOnTheJack, AReaderPulledOutMidAnswerEndsTheCommandAndIsReported) {
  sim::RezOvodu0Reader::Config config;
  config.fault = sim::RezOvodu0Fault::Unplug;
  plug(config);
  driver->getDeviceInfo();
  ASSERT_TRUE(advanceUntil("a delegate text starting \"unplugged\"", [&] { return saw("unplugged"); }, 5s))
      << testing::PrintToString(delegate->texts());
  EXPECT_EQ(scratch([](auto& t) { return t.currCmdID; }), 0);
  // Ten more seconds pass with no further text, so the unplug also ended the resend timer of the
  // interrupted command.
  for (int i = 0; i < 100; ++i) advance(0.1);
  EXPECT_EQ(delegate->texts(), std::vector<std::string>{"unplugged"});
}

TEST_F(RezOvoduOnTheJack, AChipSaleFallsBackToTheOldStartAndEndsApproved) {
  sim::RezOvodu0Reader::Config config;
  config.card = sim::RezOvodu0Reader::Card::Chip;
  plug(config);
  ASSERT_TRUE(driver->setAmount(Dictionary{{"amount", "12.50"}, {"currencyCode", "156"}, {"transactionType", 89}}));
  driver->startEmv(33, "261213093000");
  ASSERT_TRUE(advanceUntil("a delegate text starting \"online\"", [&] { return saw("online"); }, 15s))
      << testing::PrintToString(delegate->texts());
  // substr(7) drops the 7 characters of the "online " prefix and leaves the request data.
  const std::string request = delegate->texts().back().substr(7);
  const std::string pan = sim::cards::defaultChip().stripe.pan;
  EXPECT_EQ(request.find(pan), std::string::npos);  // the clear number never leaves the reader
  // Builds the masked form the request must carry: for a 16-digit number, 6 leading digits, 6
  // zeros and 4 trailing digits.
  const std::string masked = pan.substr(0, 6) + std::string(pan.size() - 10, '0') + pan.substr(pan.size() - 4);
  EXPECT_NE(request.find("C4"), std::string::npos);
  EXPECT_NE(request.find(masked), std::string::npos) << request;
  driver->sendOnlineProcessResult(std::string("8A023030"));
  ASSERT_TRUE(advanceUntil("a delegate text starting \"transaction\"", [&] { return saw("transaction"); }, 15s))
      << testing::PrintToString(delegate->texts());
  const auto texts = delegate->texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1].rfind("batch 8A023030", 0), 0u) << texts[1];
  EXPECT_EQ(texts[2], "transaction 72");
  std::vector<std::string> heard;
  // Frames with command 0xF1 are dropped, so only the sale's own commands are compared in order.
  for (const auto& h : reader->heardCommands())
    if (h.command != 0xF1) heard.push_back(hexText(Bytes{h.command}) + ": " + hexText(h.data));
  ASSERT_GE(heard.size(), 4u);
  // The amount 12.50 and currency code 156 given to setAmount show up as the digits 12 50 and 01
  // 56 in this payload and again in the 04 payload.
  EXPECT_EQ(heard[0], "87: 10 00 1A 0C 0D 09 1E 00 01 00 00 00 00 12 50 00 00 00 00 00 00 01 56 04");
  EXPECT_EQ(heard[1], "86: 10 00");
  EXPECT_EQ(heard[2], "04: 00 00 00 00 12 50 00 00 00 00 00 00 01 56 04");
  EXPECT_EQ(heard[3], "12: 8A 02 30 30");
}

}  // namespace
}  // namespace rezovodu0test
