// The hand-off over the product's transport and the simulated radio: a reader
// with old Bluetooth firmware answers the start-up with 66 and refuses the
// current firmware's Init with F1 50 F1; the core gives the session to the
// ZiriZav0 driver, reports the link up, and its public commands then reach the
// reader as the driver's one-byte commands.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "readers/emv/legacy/EmvReaderStackSetup.h"
#include "readers/emv/legacy/ZiriZav0Controller.h"
#include "readers/emv/support/core_over_radio.h"
#include "sim/emvreader/zirizav0_reader.h"
#include "sim/emvreader/zirizav0_reader_chip.h"

namespace handoff_over_radio_test {

using platform::Bytes;
using platform::Dictionary;

// Runs on the shared core-over-radio harness, which supplies core, events and runUntil. This
// fixture adds only the simulated old reader.
class HandoffOverRadio : public emvradio::CoreOverRadioTest {
 protected:
  // The harness calls this when it drops its peers, so the reader is released at that point of the
  // teardown.
  void dropPeers() override { oldReader.reset(); }

  // The old reader found and connected by the core, as the app's calls do it.
  void connect() {
    // The reader exists before the connection so the core can find it. The stack set-up is handed
    // to the harness to run as part of connecting.
    oldReader = sim::ZiriZav0BleReader::create({});
    connectThroughTheCore({}, [] { installEmvReaderStack(); });
  }

  std::vector<sim::ZiriZav0BleReader::Command> taken() {
    std::vector<sim::ZiriZav0BleReader::Command> out;
    // 0xF1 frames are left out, including those around the refused Init, so the first command kept
    // is the Init 0x50 itself.
    for (auto& c : oldReader->commands())
      if (c.id != 0xF1) out.push_back(c);
    return out;
  }

  std::shared_ptr<sim::ZiriZav0BleReader> oldReader;
};

TEST_F(HandoffOverRadio, AnOldReaderIsHandedToTheZiriZav0DriverWhichServesTheCoresCommands) {
  connect();
  EXPECT_EQ(core->cmdTempData()->with([](auto& f) { return f.currApiCore; }), "ZiriZav0");
  EXPECT_EQ(core->getApiCoreFormat(), VevErarizController::kApiCoreZiriZav0);
  const auto init = taken();
  // Connecting sends only the Init; nothing else reaches the reader before a test's own command.
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].id, 0x50);
  auto driver = ZiriZav0Controller::sharedController();
  // 3 is the mode the Bluetooth LE switch sets, and the driver must be idle and ready for a
  // command.
  EXPECT_EQ(driver->commMode(), 3);
  EXPECT_EQ(driver->getZiriZav0ControllerState(), ZiriZav0Controller::kIdle);

  core->checkCard(Dictionary{{"checkCardMode", 0}, {"checkCardTimeout", 120}});
  // The wait is on the reader having taken the command, not on an event from the core.
  ASSERT_TRUE(runUntil("the card check taken", [&] { return taken().size() == 2; }));
  EXPECT_EQ(taken()[1].id, 0x7A);
  // These are the same bytes the fake-transport routing test expects for a card check in mode 0.
  EXPECT_EQ(taken()[1].data, (Bytes{0x10, 0x02}));
  EXPECT_FALSE(events->has("PS_onError:")) << ::testing::PrintToString(events->names());
}

TEST_F(HandoffOverRadio, AnOldReadersChipCardExchangesAnApduThroughTheCore) {
  connect();
  // The chip script goes onto the reader connect made, after the Init and before the first chip
  // command.
  sim::ZiriZav0ChipScript::installOn(oldReader);
  const auto arrived = [&](const char* name) { return [this, name] { return events->has(name); }; };

  core->powerOnIcc();
  ASSERT_TRUE(runUntil("the chip powered on", arrived("PS_onReturnPowerOnIccResult:")));
  const Dictionary on = events->last("PS_onReturnPowerOnIccResult:");
  EXPECT_TRUE(on.get(kKey_Wrapper_BoolStatus1).asBool());
  EXPECT_EQ(on.get(kKey_Wrapper_StringData2).asString(), "3B6500009C02020102");
  // The answer to reset "3B6500009C02020102" is eighteen hex digits, so its length is 9.
  EXPECT_EQ(on.get(kKey_Wrapper_IntValue1).asInt(), 9);

  core->sendApdu(Dictionary{{kKey_Wrapper_StringData1, "00A4040000"}, {kKey_Wrapper_EnumValue1, 5}, {kKey_Wrapper_IntValue1, 5}});
  ASSERT_TRUE(runUntil("the card's answer", arrived("PS_onReturnApduResult:")));
  const Dictionary answer = events->last("PS_onReturnApduResult:");
  EXPECT_TRUE(answer.get(kKey_Wrapper_BoolStatus1).asBool());
  EXPECT_EQ(answer.get(kKey_Wrapper_StringData1).asString(), "00A49000");
  EXPECT_EQ(answer.get(kKey_Wrapper_IntValue1).asInt(), 4);
  // The kind of the APDU sent, 5, comes back with its answer.
  EXPECT_EQ(answer.get(kKey_Wrapper_EnumValue1).asInt(), 5);

  core->powerOffIcc();
  ASSERT_TRUE(runUntil("the chip powered off", arrived("PS_onReturnPowerOffIccResult:")));
  EXPECT_TRUE(events->last("PS_onReturnPowerOffIccResult:").get(kKey_Wrapper_BoolStatus1).asBool());

  // After the Init the reader took: power on, the APDU, power off.
  const auto commands = taken();
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[1].id, 0x26);
  EXPECT_EQ(commands[2].id, 0x78);
  // The first two bytes carry the given length, 00 05, and the APDU's five bytes follow.
  EXPECT_EQ(commands[2].data, (Bytes{0x00, 0x05, 0x00, 0xA4, 0x04, 0x00, 0x00}));
  EXPECT_EQ(commands[3].id, 0x28);
  EXPECT_FALSE(events->has("PS_onError:")) << ::testing::PrintToString(events->names());
}

TEST_F(HandoffOverRadio, AnOldReaderKeepsTheTerminalSettingsItIsGiven) {
  connect();
  sim::ZiriZav0ChipScript::installOn(oldReader);
  core->updateTerminalSetting("9F1A020840");
  ASSERT_TRUE(runUntil("the update taken", [&] { return events->has("PS_onReturnUpdateTerminalSettingResult:"); }));
  EXPECT_EQ(events->last("PS_onReturnUpdateTerminalSettingResult:").get(kKey_Wrapper_EnumValue1).asInt(), 186);
  core->readTerminalSetting("9F1A");
  ASSERT_TRUE(runUntil("the setting read", [&] { return events->has("PS_onReturnReadTerminalSettingResult:"); }));
  const Dictionary read = events->last("PS_onReturnReadTerminalSettingResult:");
  EXPECT_EQ(read.get(kKey_Wrapper_EnumValue1).asInt(), 186);
  // The read returns exactly what the update wrote, so the reader kept the setting between the two
  // commands.
  EXPECT_EQ(read.get(kKey_Wrapper_StringData1).asString(), "9F1A020840");
  EXPECT_FALSE(events->has("PS_onError:")) << ::testing::PrintToString(events->names());
}

}  // namespace handoff_over_radio_test
