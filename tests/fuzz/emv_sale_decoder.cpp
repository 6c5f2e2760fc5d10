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

class SilentTransport : public VevErarizDetachedTransport {
 public:
  // A reader present and linked, so no command is refused for want of one.
  std::string getAudioEngineVersion() override { return "E"; }
  std::string getAudioDecoderVersion() override { return "D"; }
  std::string getGA_GenericAudioControllerVersion() override { return "G"; }
  bool startGA_GenericAudioController() override { return true; }
  bool isDevicePresent() override { return true; }
  bool isAllowMicrophoneUsage() override { return true; }
  bool isConnectedBTv4Device() override { return true; }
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
