// The hand-off over the product's transport and the simulated headset jack: a
// RezOvodu reader with old firmware does not know the current firmware's Init,
// the core gives the session to the audio legacy driver, and the core's chip
// and security commands reach the reader as the driver's one-byte commands,
// their answers coming back as the core's own events.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/audio/session.h"
#include "platform/audio/simulated_jack.h"
#include "platform/foundation/lifecycle.h"
#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/core/VevErarizGenericAudioTransport.h"
#include "readers/emv/legacy/EmvReaderStackSetup.h"
#include "readers/emv/legacy/RezOvodu0Controller.h"
#include "readers/emv/transport/audio_children.h"
#include "readers/emv/transport/audio_session_controller.h"
#include "readers/emv/transport/bt_discovery.h"
#include "readers/emv/transport/bt_link_controller.h"
#include "readers/emv/transport/generic_audio_controller.h"
#include "sim/emvreader/rezovodu0_reader.h"
#include "sim/emvreader/zirizav0_reader_chip.h"
#include "support/manual_clock.h"

namespace {

using platform::Bytes;
using platform::Dictionary;

struct Events : VevErarizControllerDelegate {
  std::vector<Dictionary> events;  // main thread
  void onVevErarizGenericCallback(const Dictionary& w) override { events.push_back(w); }
  // Relies on last returning an empty Dictionary when nothing matches, so a name that was never
  // raised reads as absent.
  bool has(std::string_view name) const { return !last(name).empty(); }
  Dictionary last(std::string_view name) const {
    // Walking backwards makes the newest event of a name win, so after two power-on results the
    // second is the one examined.
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->get(kKey_Wrapper_CallbackName).asString() == name) return *it;
    return {};
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    // An error with its text, so that a failure says what went wrong.
    for (const auto& e : events)
      out.push_back(e.get(kKey_Wrapper_CallbackName).asString() + e.get(kKey_Wrapper_StringData1).asString());
    return out;
  }
};

// Uppercase hex, two digits per byte, high nibble first: the bytes 0x0A 0xF3 give "0AF3", and no
// bytes give an empty string. The case matters because results are compared as strings against the
// core's own hex.
std::string hexOf(const Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (uint8_t c : b) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

class HandoffOverJack : public kuvaro::testing::FreshProcessTest {
 protected:
  void afterReset() override {
    AE1_AudioController::ForceResetMagRecorderHasAudioSessionInitializedAfterKillMediaserverd();
    // The real audio children, the player also held here so that it is let
    // go after the transport and outside the transport's lock.
    AE1_AudioChildrenFactory::setMaker([this] {
      AE1_AudioChildren children = AE1_AudioChildrenFactory::makeReal();
      players.push_back(children.playerAndRecorder);
      return children;
    });
    auto& session = platform::audio::Session::shared();
    // The permission is granted and requested before any test plugs, and the pump lets its answer
    // land before startAudio runs in plug.
    session.setRecordPermissionAnswer(true);
    session.requestRecordPermission([](bool) {});
    pump();
  }
  void beforeTearDown() override {
    // The delegate is cleared before the core is dropped, so events raised while things wind down
    // do not reach the Events the fixture still holds.
    if (core) core->setDelegate({});
    core.reset();
    // sharedController can return nothing when no hand-off made a driver, and only a driver that
    // exists is released.
    if (auto driver = RezOvodu0Controller::sharedController()) driver->releaseRezOvodu0Controller();
    // The reader stack and the transport (with its radio side) go before the
    // players the transport holds.
    platform::resetAllForTesting();
    AE1_AudioChildrenFactory::setMaker(nullptr);
    players.clear();
    pump();
    // The simulated reader goes last, after the pump has run what the teardown queued.
    reader.reset();
  }

  void plug() {
    // The reader is made and plugged into the jack before the transport is installed and the audio
    // started.
    reader = sim::RezOvodu0Reader::create({});
    reader->plug();
    VevErarizGenericAudioTransport::install();
    VevErarizController::installSaleReplyDecoder();
    installEmvReaderStack();
    // The core is fetched only after the transport, the reply decoder and the legacy stack are
    // installed.
    core = VevErarizController::sharedController();
    core->setDelegate(events);
    // An ASSERT in this helper returns from plug only, so a test goes on after a failed start,
    // though the failure is recorded.
    ASSERT_TRUE(core->startAudio());
    pump();
  }
  // The shared drive in 10 ms steps; a give-up names what the delegate heard.
  bool runUntil(std::string_view what, const std::function<bool()>& done) {
    platform::ClockDrive how;
    // On a give-up, every callback name and text heard so far is added to the failure message.
    how.context = [this] { return "the delegate heard " + ::testing::PrintToString(events->names()); };
    return advanceUntil(what, done, std::chrono::seconds(15), how);
  }
  std::vector<sim::RezOvodu0Reader::Heard> heard() {
    std::vector<sim::RezOvodu0Reader::Heard> out;
    // 0xF1 frames are left out, as the other hand-off tests leave out acknowledgements, so the
    // indexes below count only the driver's commands.
    for (const auto& h : reader->heardCommands())
      if (h.command != 0xF1) out.push_back(h);
    return out;
  }

  std::shared_ptr<sim::RezOvodu0Reader> reader;
  std::shared_ptr<Events> events = std::make_shared<Events>();
  std::shared_ptr<VevErarizController> core;
  std::vector<std::shared_ptr<AE1_AudioPlayerAndRecorder>> players;
};

TEST_F(HandoffOverJack, AnOldReadersChipCardExchangesAnApduThroughTheCore) {
  plug();
  // The first command waits for the Init, which hands the reader to the driver.
  core->powerOnIcc();
  ASSERT_TRUE(runUntil("the chip powered on", [&] { return events->has("PS_onReturnPowerOnIccResult:"); }));
  // The format is read after the first result, since the hand-off happens while that first command
  // waits for the Init.
  EXPECT_EQ(core->getApiCoreFormat(), VevErarizController::kApiCoreRezOvodu0);
  const Dictionary on = events->last("PS_onReturnPowerOnIccResult:");
  EXPECT_TRUE(on.get(kKey_Wrapper_BoolStatus1).asBool());
  // StringData1 holds the reader's key serial number and StringData2 the card's answer to reset,
  // each as uppercase hex.
  EXPECT_EQ(on.get(kKey_Wrapper_StringData1).asString(), hexOf(sim::OldFirmwareCard::ksn()));
  EXPECT_EQ(on.get(kKey_Wrapper_StringData2).asString(), hexOf(sim::OldFirmwareCard::atr()));

  // EnumValue1 5 is the plain APDU kind, which carries a length: "00B2010C00" is ten hex digits,
  // so IntValue1 is 5.
  core->sendApdu(Dictionary{{kKey_Wrapper_StringData1, "00B2010C00"}, {kKey_Wrapper_EnumValue1, 5}, {kKey_Wrapper_IntValue1, 5}});
  ASSERT_TRUE(runUntil("the card's answer", [&] { return events->has("PS_onReturnApduResult:"); }));
  const Dictionary answer = events->last("PS_onReturnApduResult:");
  EXPECT_TRUE(answer.get(kKey_Wrapper_BoolStatus1).asBool());
  EXPECT_EQ(answer.get(kKey_Wrapper_StringData1).asString(), "00B29000");
  // The answer "00B29000" is eight hex digits, so its length is 4.
  EXPECT_EQ(answer.get(kKey_Wrapper_IntValue1).asInt(), 4);

  core->powerOffIcc();
  ASSERT_TRUE(runUntil("the chip powered off", [&] { return events->has("PS_onReturnPowerOffIccResult:"); }));
  EXPECT_TRUE(events->last("PS_onReturnPowerOffIccResult:").get(kKey_Wrapper_BoolStatus1).asBool());

  std::vector<uint8_t> ids;
  for (const auto& h : heard()) ids.push_back(h.command);
  // The refused Init (0x50), then power on (0x26), the APDU (0x78) and power off (0x28), with
  // nothing else besides the 0xF1 frames left out.
  EXPECT_EQ(ids, (std::vector<uint8_t>{0x50, 0x26, 0x78, 0x28}));
  EXPECT_FALSE(events->has("PS_onError:")) << ::testing::PrintToString(events->names());
}

TEST_F(HandoffOverJack, APinIsEncipheredByTheOldReaderAndNeverCrossesInTheClear) {
  plug();
  core->encryptPin("1234", "6212345678901234");
  ASSERT_TRUE(runUntil("the PIN block", [&] { return events->has("PS_onReturnEncryptPinResult:"); }));
  const Dictionary result = events->last("PS_onReturnEncryptPinResult:");
  const std::string block = result.get(kKey_Wrapper_StringData1).asString();
  // Sixteen hex digits, an eight-byte block.
  EXPECT_EQ(block.size(), 16u);
  // The PIN digits do reach the reader inside the command. This checks that the block returned to
  // the core does not contain them.
  EXPECT_EQ(block.find("1234"), std::string::npos);
  EXPECT_EQ(result.get(kKey_Wrapper_StringData2).asString(), hexOf(sim::OldFirmwareCard::ksn()));
  const auto commands = heard();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[1].command, 0x40);
  // After 10 10 come the card number's sixteen digits as eight bytes, then 00 00, the PIN length
  // 04, the PIN 12 34 and four zero bytes.
  EXPECT_EQ(hexOf(commands[1].data), "10106212345678901234000004123400000000");
  EXPECT_FALSE(events->has("PS_onError:")) << ::testing::PrintToString(events->names());
}

TEST_F(HandoffOverJack, AnOldReadersKeysAreListedAndFoundWithTheDataTheCoreBuilt) {
  plug();
  core->getCAPKList_Internal({});
  ASSERT_TRUE(runUntil("the key list", [&] { return events->has("PS_onReturnCAPKList:"); }));
  const Dictionary listed = events->last("PS_onReturnCAPKList:");
  const auto* list = listed.get(kKey_Wrapper_ArrayData1).array();
  ASSERT_TRUE(list);
  std::vector<std::string> keys;
  // Entries that are not CAPK objects are skipped, so a wrong type shows up as a shorter list.
  for (const auto& k : *list)
    if (auto capk = std::dynamic_pointer_cast<CAPK>(k.object()))
      keys.push_back(capk->location + " " + capk->rid + " " + capk->index);
  EXPECT_EQ(keys, (std::vector<std::string>{"01 A000000333 01", "02 A000000333 02"}));

  core->findCAPKLocation_Internal(Dictionary{{"rid", "A000000333"}, {"index", "02"}});
  ASSERT_TRUE(runUntil("the key found", [&] { return events->has("PS_onReturnCAPKLocation:"); }));
  EXPECT_EQ(events->last("PS_onReturnCAPKLocation:").get(kKey_Wrapper_StringData1).asString(), "02");
  const auto commands = heard();
  // The Init, then the list command, then the search at index 2.
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[2].command, 0x66);
  // After 10, the tag DF 82 4B with length 05 carries the RID A000000333, and the tag 9F 22 with
  // length 01 carries the index 02: the TLV data the core built from the dictionary.
  EXPECT_EQ(hexOf(commands[2].data), "10DF824B05A0000003339F220102");
  EXPECT_FALSE(events->has("PS_onError:")) << ::testing::PrintToString(events->names());
}

}  // namespace
