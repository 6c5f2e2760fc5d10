// The Bluetooth 2.0 face of the transport controller: sends framed and paced
// in blocks, replies routed to the reassembly, link events passed on. The
// accessory layer underneath is switched off, so nothing is ever connected.

#include "platform/foundation/log.h"
#include "readers/emv/transport/generic_audio_controller.h"

using platform::Bytes;
using platform::Dictionary;
using platform::Value;

namespace {

// Without the maker's protocol, blocks are 100 bytes and leave 0.15 s apart. With it, these
// defaults fill in a missing or negative "blockSize" and "sendNextBlockDelay".
constexpr int32_t kDefaultBlockSize = 100;
constexpr double kDefaultBlockDelay = 0.12;
constexpr float kForeignProtocolStep = 0.15f;

// Looked up again on each call; the shared instance is never held here.
std::shared_ptr<GA_GenericBTv2Controller> accessory() { return GA_GenericBTv2Controller::sharedInstance(); }

// Falls back when the key is absent or its value is negative; zero is kept, so a "blockSize" of 0
// reaches the accessory as 0, while -5 gives the fallback.
int32_t intOr(const Dictionary& d, std::string_view key, int32_t fallback) {
  const Value* v = d.find(key);
  return v && v->asInt() >= 0 ? static_cast<int32_t>(v->asInt()) : fallback;
}

double doubleOr(const Dictionary& d, std::string_view key, double fallback) {
  const Value* v = d.find(key);
  return v && v->asDouble() >= 0 ? v->asDouble() : fallback;
}

}  // namespace

bool GA_GenericAudioController::isConnectedBTv2Device() const { return accessory()->isConnectedBTv2Device(); }
bool GA_GenericAudioController::isConnectedBTv2DeviceWithProtocolOfVOZAV() const {
  return accessory()->isConnectedBTv2DeviceWithProtocolOfVOZAV();
}
void GA_GenericAudioController::closeBTv2SessionAndReset() { accessory()->closeBTv2SessionAndReset(); }
void GA_GenericAudioController::stopScanBTv2() { accessory()->stopScanBTv2(); }
void GA_GenericAudioController::scanBTv2Device(const std::vector<std::string>&, const std::vector<std::string>&,
                                               int32_t) {
  // The arguments are ignored; only the log line results.
  platform::log::debug(kGALogTag, "BTv2 is disabled.");
}
void GA_GenericAudioController::connectBTv2(const Value& a) {
  updateClientSetting();
  accessory()->connectBTv2Device(a);
}
Value GA_GenericAudioController::getConnectedEAAccessory() const { return accessory()->getConnectedEAAccessory(); }

void GA_GenericAudioController::sendBTv2Data(const Dictionary& command) {
  clearDebugTexts();
  // Nothing is built unless a device is connected, and the debug texts were cleared first even on
  // this early return.
  if (!isConnectedBTv2Device()) {
    platform::log::debug(kGALogTag, "BTv2 device has not yet been connected to the App.");
    return;
  }
  auto b = objCommandFormatBuilder();
  if (!b) return;
  Bytes bytes;
  // Only client code 13 builds bytes. ID "55" sends apiCommandData raw with no framing, "50" sends
  // the built frame with byte stuffing, and any other ID sends the built frame unstuffed and sets
  // no debug text.
  if (clientCode_ == 13) {
    const std::string id = command.get("apiCommandID").asString();
    if (id == "55") {
      if (const Bytes* data = command.get("apiCommandData").bytes()) bytes = *data;
      b->setDebug_SendHexString(nsDataToHexString(bytes));
    } else if (id == "50") {
      const Bytes frame = b->getWholeCommandData_C11(command);
      if (!frame.empty()) bytes = addByteStuffing(frame);
      b->setDebug_SendHexString(nsDataToHexString(bytes));
    } else {
      bytes = b->getWholeCommandData_C11(command);
    }
  } else {
    platform::log::debug(kGALogTag, "Do not yet implemented this part for other ClientCode");
  }
  // Covers other client codes, a missing apiCommandData and a builder that produced nothing.
  if (bytes.empty()) {
    platform::log::debug(kGALogTag, "BTv2 send dropped: no frame could be made for the command");
    return;
  }
  // The whole buffer goes out in one accessory call with the caller's block size (default 100); no
  // pacing is applied, unlike sendBTv2Data_OldCmdFormat.
  accessory()->sendBTv2Data(bytes, intOr(command, "blockSize", kDefaultBlockSize));
  TriggerCallback_AudioStateChange(2);
}

void GA_GenericAudioController::sendBTv2Data_OldCmdFormat(const Dictionary& command) {
  clearDebugTexts();
  if (!isConnectedBTv2Device()) return;
  auto b = objCommandFormatBuilder();
  if (!b) return;
  // Reads "cCmdID", "isResend" and "data"; a missing "data" sends an empty payload, and both
  // builder flags are false.
  const auto cmd = static_cast<uint8_t>(command.get("cCmdID").asInt());
  const bool isResend = command.get("isResend").asBool();
  const Bytes* data = command.get("data").bytes();
  const auto frame = b->getWholeCommandData(cmd, isResend, data ? *data : Bytes{}, false, false);
  if (!frame || frame->empty()) {
    platform::log::debug(kGALogTag, "BTv2 send dropped: no frame could be made for the command");
    return;
  }
  // Client codes 7 and 13 wrap the frame in AA…BB stuffing, except command 0x55, which goes out as
  // built.
  const bool stuffed = (clientCode_ == 7 || clientCode_ == 13) && cmd != 0x55;
  sendBTv2DataByBlock(stuffed ? addByteStuffing(*frame) : *frame, intOr(command, "blockSize", kDefaultBlockSize),
                      doubleOr(command, "sendNextBlockDelay", kDefaultBlockDelay));
  // isSentAck marks command 0xF1 in the history.
  if (historyEnabled_)
    addHistory(Dictionary{{"cCmdID", static_cast<int>(cmd)},
                          {"isReceived", false},
                          {"isResend", isResend},
                          {"isSentAck", cmd == 0xF1}});
  TriggerCallback_AudioStateChange(2);
}

// Block k (from 1) leaves k steps after the send, on the caller's run loop.
void GA_GenericAudioController::sendBTv2DataByBlock(const Bytes& data, int32_t blockSize, double sendNextBlockDelay) {
  // With the maker's protocol, block size 100 and delay 0.12, 250 bytes go out as blocks of 100,
  // 100 and 50 at 0.12, 0.24 and 0.36 s. Without it, the caller's size and delay give way to 100
  // and 0.15. A buffer that fits in one block is sent at once with the caller's original block
  // size, not the clamped one.
  const bool makersProtocol = isConnectedBTv2DeviceWithProtocolOfVOZAV();
  const size_t size = static_cast<size_t>(makersProtocol ? std::max<int32_t>(1, blockSize) : kDefaultBlockSize);
  const double step = makersProtocol ? sendNextBlockDelay : static_cast<double>(kForeignProtocolStep);
  if (data.empty()) return;
  if (data.size() <= size) {
    accessory()->sendBTv2Data(data, blockSize);
    return;
  }
  auto loop = platform::RunLoop::current();
  std::weak_ptr<GA_GenericAudioController> weak = weak_from_this();
  size_t k = 1;
  for (size_t at = 0; at < data.size(); at += size, ++k) {
    Bytes block(data.begin() + static_cast<long>(at),
                data.begin() + static_cast<long>(std::min(data.size(), at + size)));
    // Each block's perform is keyed by its index and holds only a weak reference, so blocks still
    // pending when the controller is destroyed are dropped.
    performAfterOn(loop, "performSelector_sendBTv2Data:" + std::to_string(k), [weak, block = std::move(block)] {
      if (auto self = weak.lock()) self->performSelector_sendBTv2Data(block);
    }, static_cast<double>(k) * step);
  }
}

// Paced blocks pass -1 as the block size.
void GA_GenericAudioController::performSelector_sendBTv2Data(const Bytes& block) { accessory()->sendBTv2Data(block, -1); }

// ---- link events ----

void GA_GenericAudioController::onBTv2ScanTimeout() {
  // Scan, connection and error events go to btv2Delegate, and raw data to the general delegate;
  // each is dropped when that delegate is absent.
  if (auto d = btv2Delegate()) d->onBTv2ScanTimeout();
}
void GA_GenericAudioController::onBTv2DeviceListRefresh(const std::vector<std::string>& names,
                                                        const platform::Array& found) {
  if (auto d = btv2Delegate()) d->onBTv2DeviceListRefresh(names, found);
}
void GA_GenericAudioController::onBTv2DeviceConnectedAndOpenedSession() {
  // The accessory's connected-and-opened event reaches the driver as plain connected.
  if (auto d = btv2Delegate()) d->onBTv2DeviceConnected();
}
void GA_GenericAudioController::onBTv2DeviceDisconnected() {
  if (auto d = btv2Delegate()) d->onBTv2DeviceDisconnected();
}
void GA_GenericAudioController::onBTv2Error(int32_t code) {
  if (auto d = btv2Delegate()) d->onBTv2Error(code);
}
void GA_GenericAudioController::onBTv2RawDataSent(const Bytes& data) {
  if (auto d = delegate()) d->onBTv2RawDataSent(data);
}
void GA_GenericAudioController::onBTv2RawDataReceived(const Bytes& data) {
  if (auto d = delegate()) d->onBTv2RawDataReceived(data);
}

void GA_GenericAudioController::onBTv2DataReceived(const Bytes& data) {
  const int32_t code = clientCode_;
  // A piece carrying the start-up reply, or any piece under a client code other than 7 or 13, is
  // validated at once on the receiving thread with the flag true. For the start-up reply the
  // reassembly buffer is first emptied on the validation thread, and the call waits for that, so
  // earlier fragments cannot join it.
  if (nsDataToHexString(data).find(kStartUpReplyHex) != std::string::npos || (code != 7 && code != 13)) {
    if (nsDataToHexString(data).find(kStartUpReplyHex) != std::string::npos)
      onValidationThreadAndWait([this] { tempReceivedBTData_.clear(); });
    validateSignalResult(static_cast<int32_t>(data.size()), data, true);
    return;
  }
  std::weak_ptr<GA_GenericAudioController> weak = weak_from_this();
  // The client code is captured at arrival, so reassembly follows the code in force when the piece
  // came in, even if the code changes before the task runs.
  onValidationThread([weak, code, piece = data] {
    auto self = weak.lock();
    if (!self) return;
    if (code == 7)
      self->handleAnalyseByteStuffingData_AABB(piece);
    else
      self->handleAnalyseByteStuffingData_C11(piece);
  });
}
