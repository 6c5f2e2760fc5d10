// The app's reader commands over Bluetooth LE against the simulated ME
// reader, which reads and writes the bodies by its own code: what one side
// gets wrong about a layout the other does not repeat.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "MTypeSDK/MTypeSDK/NLTrackEncryptAlgorithm.h"
#include "MTypeSDK/MTypeSDK/NLWorkingKey.h"
#include "MTypeSDK/RIRUD/NLCardReaderCommands.h"
#include "MTypeSDK/RIRUD/NLDeviceExecutor.h"
#include "MTypeSDK/RIRUD/NLDeviceInfoCommands.h"
#include "MTypeSDK/RIRUD/NLPinKeyCommands.h"
#include "MTypeSDK/ble_test_support.h"
#include "sim/mereader/me_ble_reader.h"
#include "sim/mereader/me_command_scripts.h"

namespace commands_over_radio_test {

using platform::Bytes;
using sim::MeCardScript;
using sim::MePinScript;
namespace mecipher = sim::mecipher;

constexpr const char* kPrompt = "请刷卡或者插入IC卡";

// Each test connects to a fresh simulated reader and checks both directions of every exchange
// against that reader's own coding, on a manual clock that the test moves forward.
class CommandsOverRadio : public bletest::BleTest {
 protected:
  void SetUp() override {
    BleTest::SetUp();
    reader = sim::MeBleReader::create({});
    // The scripts are installed on the reader's core before the connection, so the first command
    // already finds its handlers; state is the shared view the tests use to set and read the
    // reader.
    scripts = sim::MeCommandScripts::install(reader->core());
    state = scripts->state();
    manager();
    // Discovery is polled on the manual clock until the reader's identifier shows in the manager's
    // peripheral list; connecting before that would have no peripheral to reach.
    advanceUntil("the discovery of the reader", [&] {
      for (const auto& p : manager()->blePeripheralArray())
        if (p->uuidString() == reader->identifier()) return true;
      return false;
    });
    auto params = NLBlueToothV100ConnParams::initWithUuid(reader->identifier());
    auto connector = std::make_shared<NLBlueToothConnector>();
    // Connecting blocks, so it runs on its own Async while the test keeps advancing the clock.
    linktest::Async<std::shared_ptr<NLDefaultDeviceExecutor>> opening(
        [=] { return NLDefaultDeviceExecutor::initWithConnector(connector, *params, nullptr); });
    advanceUntil("the connection", [&] { return opening.isDone(); });
    executor = opening.get("the connection");
    ASSERT_TRUE(executor);
  }
  void TearDown() override {
    // The connection is closed first, before the scripts, state and reader it talks to are
    // released.
    if (executor) executor->destroy();
    executor.reset();
    scripts.reset();
    state.reset();
    reader.reset();
    BleTest::TearDown();
  }

  // Sends the command with the executor's wait (seconds), moving the clock
  // on until the answer comes; limit: seconds of clock time.
  std::shared_ptr<NLDeviceResponse> invoke(std::shared_ptr<NLDeviceCommand> command, int32_t wait = 10,
                                           double limit = 20.0) {
    // A null command means a factory refused its input; the test fails here instead of sending
    // nothing.
    EXPECT_TRUE(command) << "no command was made";
    if (!command) return nullptr;
    linktest::Async<std::shared_ptr<NLDeviceResponse>> call(
        [this, command, wait] { return executor->invoke(command, wait); });
    // limit caps the clock time spent waiting, and the clock moves in steps of 0.1 second so
    // replies land promptly.
    advanceUntil("the answer", [&] { return call.isDone(); }, limit, 0.1);
    return call.get("the answer");
  }
  template <typename R>
  std::shared_ptr<R> invokeAs(std::shared_ptr<NLDeviceCommand> command, int32_t wait = 10) {
    auto response = invoke(std::move(command), wait);
    auto typed = std::dynamic_pointer_cast<R>(response);
    // On a wrong or missing type the message adds the response's error description, if any, to
    // show why.
    EXPECT_TRUE(typed) << "no " << typeid(R).name() << " came back"
                       << (response && response->exceptionError() ? ": " + response->exceptionError()->description()
                                                                  : std::string());
    return typed;
  }

  std::shared_ptr<NLCmdOpenCardReaderResponse> openCardReader(int32_t timeout = 60) {
    // The executor waits three seconds longer than the reader's own timeout, so a reader timeout
    // arrives as a reply instead of the executor giving up first.
    return invokeAs<NLCmdOpenCardReaderResponse>(
        NLCmdOpenCardReaderWithScreenShow::initWithModuleTypes({4, 5}, timeout, kPrompt), timeout + 3);
  }
  // The app's stripe read through the card reader: tracks 2 and 3 under the
  // track key in slot 4.
  std::shared_ptr<NLCmdReadSimposResultResponse> readStripe() {
    // Tracks 2 and 4 give track byte 06, the unionpay model, and the key in slot 4.
    return invokeAs<NLCmdReadSimposResultResponse>(NLCmdReadSimposResult::initWithReadModels(
        {2, 4}, 0, NLWorkingKey::initWithIndex(4), {}, {}, NLTrackEncryptAlgorithm::BY_UNIONPAY_MODEL()));
  }
  std::shared_ptr<NLCmdStartStandardPinInputResponse> enterPin(const std::string& accountHash) {
    // The executor waits 63 seconds against the 60-second entry timeout given to the reader.
    return invokeAs<NLCmdStartStandardPinInputResponse>(
        NLCmdStartStandardPinInput::initCmdStartStandardPinInputWithWk(NLWorkingKey(2), 0, 1, accountHash, 6,
                                                                       Bytes(10, 0x46), true, "请输入密码", 60),
        63);
  }

  std::shared_ptr<sim::MeBleReader> reader;
  std::shared_ptr<sim::MeCommandScripts> scripts;
  std::shared_ptr<sim::MeReaderState> state;
  std::shared_ptr<NLDefaultDeviceExecutor> executor;
};

TEST_F(CommandsOverRadio, DeviceInfoGivesTheReadersView) {
  // The key serial number is set on the reader before asking, and comes back as 20 hex digits.
  state->setKsn({0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99});
  auto response = invokeAs<NLCmdGetDeviceInfoResponse>(std::make_shared<NLCmdGetDeviceInfo>());
  ASSERT_TRUE(response);
  auto info = response->deviceInfo();
  EXPECT_EQ(info->SN(), "ME30K0000001");
  EXPECT_EQ(info->appVer(), "ME30 APP 1.02.03");
  EXPECT_EQ(info->firmwareVer(), "ME30 FW 2.10.001");
  EXPECT_EQ(info->CSN(), "202612130001");
  EXPECT_EQ(info->KSN(), "00112233445566778899");
  EXPECT_EQ(info->customSN(), "KV30000001");
  EXPECT_FALSE(info->isFactoryModel());
  EXPECT_TRUE(info->isMainkeyLoaded());
  EXPECT_TRUE(info->isWorkingkeyLoaded());
  EXPECT_FALSE(info->isDUKPTkeyLoaded());
  EXPECT_TRUE(info->isSupportBlueTooth());
  EXPECT_TRUE(info->isSupportMagCard());
  EXPECT_TRUE(info->isSupportICCard());
  EXPECT_FALSE(info->isSupportAudio());
}

TEST_F(CommandsOverRadio, OpenAndEncipheredReadOfAStripeCard) {
  const auto& card = sim::cards::defaultStripe();
  state->presentCard(MeCardScript::stripe(card));
  auto opened = openCardReader();
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->moduleTypes(), std::vector<int32_t>{4});
  // The prompt given to the open command is what the reader's screen ends up showing.
  EXPECT_EQ(state->screenText(), kPrompt);

  auto read = readStripe();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->rsltType, 0);
  EXPECT_EQ(read->account, "622609******5670");
  // The identity hash is the SHA-1 of the card number, as hex.
  EXPECT_EQ(read->accountInfo()->identityHash, NLISOUtils::hexStringWithData(mecipher::sha1(card.pan)));
  EXPECT_EQ(read->readModels(), (std::vector<int32_t>{2, 4}));
  EXPECT_TRUE(read->firstTrackData.empty());
  // The track key the reader holds in slot 4 is the one the tracks were sealed with.
  const Bytes key = *state->workingKey(4);
  for (const auto& [sealed, track] : {std::pair{read->secondTrackData, card.track2}, {read->thirdTrackData, card.track3}}) {
    ASSERT_FALSE(sealed.empty());
    Bytes clear = mecipher::decipher(key, sealed).value_or(Bytes{});
    // Deciphered data may be longer than the track, so it is cut to the track's length before
    // comparing.
    clear.resize(track.size());
    EXPECT_EQ(std::string(clear.begin(), clear.end()), track);
  }
  EXPECT_EQ(read->validDate, card.expiry);
  EXPECT_EQ(read->serviceCode, card.serviceCode);
  EXPECT_EQ(read->ksn, state->ksn());
}

TEST_F(CommandsOverRadio, PinEntryGivesAnEightBytePinBlockOrTheCancelKey) {
  state->presentCard(MeCardScript::stripe());
  ASSERT_TRUE(openCardReader());
  auto read = readStripe();
  ASSERT_TRUE(read);
  const std::string hash = read->accountInfo()->identityHash;

  // The reader is told how this entry ends: keys 246810 are entered.
  state->setPin({MePinScript::Outcome::Enter, "246810", {}});
  auto entered = enterPin(hash);
  ASSERT_TRUE(entered);
  EXPECT_NE(entered->returnKey, 6);
  EXPECT_EQ(entered->cypherLength, 6);
  ASSERT_EQ(entered->encryptPinBlock.size(), 8u);
  // The block deciphers under slot 2 to the block built from the entered PIN and the swiped card's
  // number.
  EXPECT_EQ(mecipher::decipher(*state->workingKey(2), entered->encryptPinBlock),
            mecipher::pinBlock("246810", sim::cards::defaultStripe().pan))
      << "the block is not bound to the swiped account";
  EXPECT_EQ(state->screenText(), "请输入密码");

  state->setPin({MePinScript::Outcome::Wait, "", {}});
  // Entry runs on an Async because the reader is scripted to wait for keys, and the test presses
  // cancel while the call is still pending.
  linktest::Async<std::shared_ptr<NLDeviceResponse>> waiting([&] {
    return executor->invoke(NLCmdStartStandardPinInput::initCmdStartStandardPinInputWithWk(
                                NLWorkingKey(2), 0, 1, hash, 6, Bytes(10, 0x46), true, "请输入密码", 60),
                            63);
  });
  // Cancel is pressed only once the reader is waiting, plus five seconds, so the key reaches an
  // entry already in progress.
  advanceUntil("the reader waiting for keys", [&] { return scripts->waiting().has_value(); });
  advance(5.0);
  state->pressCancel();
  advanceUntil("the cancelled entry", [&] { return waiting.isDone(); });
  auto cancelled = std::dynamic_pointer_cast<NLCmdStartStandardPinInputResponse>(waiting.get("the cancelled entry"));
  ASSERT_TRUE(cancelled);
  // Cancel comes back as return key 6 with no PIN block.
  EXPECT_EQ(cancelled->returnKey, 6);
  EXPECT_TRUE(cancelled->encryptPinBlock.empty());
}

TEST_F(CommandsOverRadio, NoCardTimesOutWithTheReadersOwnCode) {
  // No card is presented: the reader gives up after 5 seconds, before the executor's 8.
  auto response = invoke(NLCmdOpenCardReaderWithScreenShow::initWithModuleTypes({4, 5}, 5, kPrompt), 8);
  ASSERT_TRUE(response);
  EXPECT_FALSE(response->isSuccess());
  ASSERT_TRUE(response->exceptionError());
  // The error code 7 is the reader's own timeout code, passed through.
  EXPECT_EQ(response->exceptionError()->code, 7);
  // After the timeout, the reader holds no pending wait.
  EXPECT_FALSE(scripts->waiting());
}

}  // namespace commands_over_radio_test
