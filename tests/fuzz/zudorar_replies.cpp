// Replies of the ZUdorar swiper through the driver's dispatcher and card-data
// decoders: the input chooses the command in flight, the reply id, the
// generic command set and the frame's length byte, and carries the data
// (reply payloads, layout records such as 0x31, track packets 0x60/0x65).

#include "fuzz_support.h"
#include "platform/foundation/run_loop.h"
#include "readers/emv/legacy/ZUdorarController.h"

namespace {

// A transport that plays nothing and answers with the frame of the input.
class QuietTransport : public ZUdorarTransport {
 public:
  // Whatever the driver reads back from the transport is this frame; each input sets it before
  // decoding.
  platform::Bytes frame;
  void setDelegate(std::weak_ptr<GA_GenericAudioControllerDelegate>) override {}
  void setClientCode(int32_t) override {}
  void setCmdSetDictForValidation(const platform::Dictionary&) override {}
  void setDetectDeviceChange(bool) override {}
  bool startGA_GenericAudioController() override { return true; }
  void stopGA_GenericAudioController() override {}
  void forceResetIsStartedAudioPlayerAndRecorder() override {}
  void releaseSharedController() override {}
  bool isReleasedAudioResource() override { return false; }
  bool isDevicePresent() override { return true; }
  bool isAllowMicrophoneUsage() override { return true; }
  double getSignalPlayingTime() override { return 0; }
  platform::Array commandHistory() override { return {}; }
  void clearCommandHistory() override {}
  void GenerateCommand(uint8_t, bool, const platform::Bytes&) override {}
  void GenerateTone_FreqAndCommand(double, double, uint8_t, bool, const platform::Bytes&) override {}
  void GenerateTone_FreqAndCommand(double, double, uint8_t, bool, const platform::Bytes&, int32_t) override {}
  void GenerateTone_Frequency(double, double, double, double) override {}
  // Hands back the current input's frame, so any read the driver makes during decoding sees the
  // fuzzed bytes.
  platform::Bytes receivedAudioData() override { return frame; }
  std::string getDebugHexString_SendByte() override { return {}; }
  std::string getDebugHexString_ReceivedByte() override { return {}; }
  std::string getAudioEngineVersion() override { return {}; }
  std::string getAudioDecoderVersion() override { return {}; }
  std::string getGA_GenericAudioControllerVersion() override { return {}; }
};

// Overrides nothing, so each delegate callback the driver makes takes the base class's behaviour.
class Sink : public ZUdorarControllerDelegate {};

// The context byte modulo the 14 names picks the command the driver takes as in flight: context
// 0x83 is 131, 131 % 14 = 5, so the sixth name, with isClientVariant3 on as well since bit 7 is
// set.
const char* const kInFlight[] = {
    "kCmdSet_ZUdorar_GetFirmwareVersion_0x00", "kCmdSet_ZUdorar_GetKsn_0x02",
    "kCmdSet_ZUdorar_GetBatteryVoltage_0x09", "kCmdSet_ZUdorar_SwipeMode_Cmd_WithWorkingKey_0x07",
    "kCmdSet_CPin_SwipeMode_Freq", "kCmdSet_CPin_SwipeMode_Cmd_WithWorkingKey_0x1D",
    "kCmdSet_CPin_PinEntryMode_Freq", "kCmdSet_CPin_PinEntryMode_0x10",
    "kCmdSet_CPin_SendPINKeyLocation_0x20", "kCmdSet_ZUdorar_EncryptExternalData_MKSK_0x1A",
    "kCmdSet_EncryptData_0x22", "kCmdSet_ZUdorar_BatchExchangeAPDU_0x21",
    "kCmdSet_ZUdorar_SetKey_0x23", "kCmdSet_ZUdorar_ExchangeAPDU_0x1B",
};
// The set byte modulo 3 picks the cmdSetID passed with the reply.
const char* const kSets[] = {"0001", "0002", "0003"};

// Held for the whole run: setUp installs them once and every input reuses the same shared driver.
std::shared_ptr<QuietTransport> gTransport;
std::shared_ptr<Sink> gSink;

}  // namespace

namespace fuzz {
// Runs once before any input, so the driver's transport and delegate are in place for the first
// decode.
void setUp() {
  gTransport = std::make_shared<QuietTransport>();
  ZUdorarController::installTransport(gTransport);
  gSink = std::make_shared<Sink>();
  ZUdorarController::sharedController()->setDelegate(gSink);
}
}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  auto driver = ZUdorarController::sharedController();
  const uint8_t context = in.byte();
  const uint8_t id = in.byte();
  const uint8_t set = in.byte();
  const uint8_t lengthByte = in.byte();
  const platform::Bytes payload = in.rest();

  // Stopping first keeps waits or queued work from the previous input from reaching this one.
  driver->stopZUdorarBySystem();
  driver->cmdTempData().currCmdName = kInFlight[context % std::size(kInFlight)];
  driver->cmdTempData().totalNumberOfBatch = 2;
  driver->isClientVariant3 = (context & 0x80) != 0;
  driver->isEnableTrackLengthDecodeError = (context & 0x40) != 0;
  driver->updateControllerState(ZUdorarController::kWaitingForDevice);
  // Id and length byte go ahead of the payload, so the length byte can disagree with the payload's
  // real length, e.g. 0x05 before a 2-byte payload.
  gTransport->frame = {id, lengthByte};
  gTransport->frame.insert(gTransport->frame.end(), payload.begin(), payload.end());
  driver->DecodeCommandData(id, payload, {{"cmdSetID", kSets[set % std::size(kSets)]}});

  // Deliver what was queued and drop the waits that were started.
  driver->stopZUdorarBySystem();
  // The shared driver is left with both flags off between inputs.
  driver->isClientVariant3 = false;
  driver->isEnableTrackLengthDecodeError = false;
  // Runs the main loop up to now, so work the decode queued is delivered while this input's state
  // is still set.
  platform::RunLoop::main()->runUntil(platform::Clock::current().ticks());
  return 0;
}
