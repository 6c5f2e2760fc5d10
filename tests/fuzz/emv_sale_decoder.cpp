// Reader frames through the EMV reply decoder of a controller on a transport that
// takes everything and answers nothing: the sale rows and the rows beyond the sale
// (logs, card data, chip results, keys, settings, the payment application's
// batch, CAPK and reports). The first byte chooses what the controller expects
// (a card-number read, a batch in flight); then each frame is a 16-bit code, a
// length byte and that many bytes of data. The clock is a manual one moved on
// after the frames, so the events they raised run too.

#include <memory>

#include "fuzz_support.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/run_loop.h"
#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/core/VevErariz_SaleItems.h"

namespace {

using platform::Bytes;
using platform::Dictionary;
using platform::Value;

class SilentTransport : public VevErarizTransport {
 public:
  void setDelegate(std::shared_ptr<VevErarizTransportReceiver>) override {}
  void setClientCode(int32_t) override {}
  void setClientCode(int32_t, const Dictionary&) override {}
  void setCmdSetDictForValidation(const Dictionary&) override {}
  void setDetectDeviceChange(bool) override {}
  bool isReleasedAudioResource() override { return false; }
  void releaseSharedController() override {}
  std::string getAudioEngineVersion() override { return "E"; }
  std::string getAudioDecoderVersion() override { return "D"; }
  std::string getGA_GenericAudioControllerVersion() override { return "G"; }
  bool startGA_GenericAudioController() override { return true; }
  void stopGA_GenericAudioController() override {}
  void forceResetIsStartedAudioPlayerAndRecorder() override {}
  bool isDevicePresent() override { return true; }
  bool isAllowMicrophoneUsage() override { return true; }
  void setOutputFrequency(int32_t) override {}
  double receivedFrequency() override { return 0; }
  double getSignalPlayingTime() override { return 0; }
  std::string getDebugHexString_ReceivedByte() override { return {}; }
  void GenerateCommand(uint8_t, bool, const Bytes&) override {}
  void GenerateTone_Frequency(double, double, double, double) override {}
  void GenerateAudioCommand(const Dictionary&) override {}
  Bytes getChannelData_C11(const Dictionary&) override { return {}; }
  void sendBTv4Data(const Dictionary&) override {}
  void sendBTv4Data(uint8_t, bool, const Bytes&, int32_t, bool) override {}
  void sendBTv2Data(const Dictionary&) override {}
  void sendBTv2Data_OldCmdFormat(const Dictionary&) override {}
  bool isConnectedBTv4Device() override { return true; }
  bool isConnectingPeripheral() override { return false; }
  bool isCBCentralManagerStatePoweredOff() override { return false; }
  Value getConnectedPeripheral() override { return {}; }
  void disconnectBTv4() override {}
  void stopScanBTv4() override {}
  void clearFoundPeripherals() override {}
  bool isConnectedBTv2Device() override { return false; }
  bool isConnectedBTv2DeviceWithProtocolOfVOZAV() override { return false; }
  void closeBTv2SessionAndReset() override {}
  void stopScanBTv2() override {}
};

std::shared_ptr<platform::ManualClock> clock_;

std::string code4(uint16_t code) {
  static const char digits[] = "0123456789ABCDEF";
  return {digits[code >> 12], digits[code >> 8 & 15], digits[code >> 4 & 15], digits[code & 15]};
}

}  // namespace

void fuzz::setUp() {
  clock_ = std::make_shared<platform::ManualClock>();
  platform::Clock::setCurrent(clock_);
  VevErarizController::installTransport(std::make_shared<SilentTransport>());
  VevErarizController::installSaleReplyDecoder();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  static const auto core = VevErarizController::sharedController();
  core->ResetTimerAndResetTempData();
  core->setCommMode(3);
  core->updateControllerState(VevErarizController::kIdle);
  const uint8_t setting = in.byte();
  core->cmdTempData()->with([&](auto& f) {
    f.deviceProductDict.set(kKey_deviceProductDict_deviceProductID, "0D000001");
    f.deviceProductDict.set(kKey_deviceProductDict_FirmwareMaxReceiveBlockSize, 100);
    f.allCommandDataDict.set(kKey_AllCommandData_IsGetEmvCardNumber, (setting & 1) != 0);
  });
  if (setting & 2)
    core->zozovBatchExchangeApdu(Dictionary{{"a", platform::Array{"1", "", "00B0"}}, {"b", platform::Array{"2", "", "00B2"}}});
  while (in.remaining() > 0) {
    const uint16_t code = in.word();
    const Bytes frameData = in.take(in.byte());
    core->decodeSaleReply(Dictionary{{kApiCommandID, code4(code)}, {kApiCommandData, frameData}});
  }
  clock_->advance(6.0);
  platform::RunLoop::current()->runUntil(clock_->ticks());
  return 0;
}
