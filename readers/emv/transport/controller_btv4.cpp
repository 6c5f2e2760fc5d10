// The Bluetooth LE face of the transport controller: operations passed to the
// link controller, the sends with their stuffing and sub-packets, the reply
// routing and reassembly on the validation thread, and the link events.

#include <algorithm>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/log.h"
#include "platform/foundation/mutex.h"
#include "readers/emv/transport/bt_link_controller.h"
#include "readers/emv/transport/bt_peripheral_service.h"
#include "readers/emv/transport/generic_audio_controller.h"

using platform::Bytes;
using platform::Dictionary;
using platform::Value;

namespace {

// The AA…BB check runs 0.15 s after the latest piece, and the client code 13 buffer is emptied 8 s
// after its latest piece. The names key the performs, so each new piece can cancel and re-arm
// them.
constexpr double kAabbCheckDelay = 0.15;
constexpr double kC11ClearDelay = 8.0;
constexpr const char* kOpAabbCheck = "validateByteStuffingForBT_AABB";
constexpr const char* kOpC11Clear = "clearTempReceivedBTDataAfterDelay";

// Looked up on each call; the link controller's shared instance is not held here.
std::shared_ptr<GA_GenericBTv4Controller> link() { return GA_GenericBTv4Controller::sharedInstance(); }

// Searches the hex text of the whole buffer for the given text.
bool hexContains(const Bytes& bytes, std::string_view text) {
  return GA_TransportToolbox::nsDataToHexString(bytes).find(text) != std::string::npos;
}

}  // namespace

// ---- passed to the link controller ----

void GA_GenericAudioController::scanBTv4Devices(const std::vector<std::string>& names, int32_t scanTimeout,
                                                int32_t minRSSI, double refreshInterval) {
  updateClientSetting();
  link()->scanBTv4(names, scanTimeout, minRSSI, refreshInterval);
}

void GA_GenericAudioController::connectBTv4(const GA_Peripheral& p) { link()->connectBTv4(p); }
void GA_GenericAudioController::connectBTv4(const GA_Peripheral& p, int32_t connectTimeout,
                                            int32_t characteristicNotFoundTimeout) {
  link()->connectBTv4(p, connectTimeout, characteristicNotFoundTimeout);
}
void GA_GenericAudioController::stopScanBTv4() { link()->stopScanBTv4(); }
void GA_GenericAudioController::disconnectBTv4() { link()->disconnectBTv4(); }
void GA_GenericAudioController::clearFoundPeripherals() { link()->clearFoundPeripherals(); }
std::optional<GA_PeripheralList> GA_GenericAudioController::retrievePeripheralsWithUUID(const std::string& id) {
  return link()->retrievePeripheralsWithUUID(id);
}
std::optional<GA_PeripheralList> GA_GenericAudioController::retrieveConnectedPeripheralsWithServices(
    const std::vector<platform::ble::Uuid>& services) {
  return link()->retrieveConnectedPeripheralsWithServices(services);
}
bool GA_GenericAudioController::isConnectingPeripheral() const { return link()->isConnectingPeripheral(); }
void GA_GenericAudioController::readRssiOfConnectedDevice() { link()->readRssiOfConnectedDevice(); }
bool GA_GenericAudioController::isBluetoothEnabled() const { return link()->isBluetoothEnabled(); }
bool GA_GenericAudioController::isBluetoothUnsupported() const { return link()->isBluetoothUnsupported(); }
bool GA_GenericAudioController::isCBCentralManagerStatePoweredOff() const {
  return link()->isCBCentralManagerStatePoweredOff();
}
bool GA_GenericAudioController::isFoundCharacteristic_SendDataWithoutResponse() const {
  return link()->isFoundCharacteristic_SendDataWithoutResponse();
}
bool GA_GenericAudioController::isConnectedBTv4Device() const { return link()->isConnectedBTv4Device(); }
GA_Peripheral GA_GenericAudioController::getConnectedPeripheral() const { return link()->getConnectedPeripheral(); }
std::string GA_GenericAudioController::convertPeripheralUUIDToNSString(const GA_Peripheral& p) const {
  return link()->convertPeripheralUUIDToNSString(p);
}

// ---- sending ----

void GA_GenericAudioController::clearDebugTexts() {
  // Runs at the start of each send, so the debug view shows only the current exchange, even when
  // the send is then refused.
  if (auto v = objValidateSignalResult()) v->setDebug_ReceivedHexString("");
  if (auto b = objCommandFormatBuilder()) b->setDebug_SendHexString("");
}

// The checks run in order and the first failure is returned: no link, then no send characteristic,
// then, only for a write without response, no characteristic for that kind of write.
GA_GenericAudioController::Writable GA_GenericAudioController::writable(bool withResponse) const {
  auto l = link();
  if (!l->isConnectedBTv4Device()) return Writable::NoLink;
  auto service = l->objPeripheralService();
  if (!service || !service->hasSendCharacteristic()) return Writable::NoWriteCharacteristic;
  if (!withResponse && !service->hasSendWithoutResponseCharacteristic())
    return Writable::NoWithoutResponseCharacteristic;
  return Writable::Yes;
}

namespace {

// Any state but Yes refuses the send and logs which state it was; the final return treats a value
// outside the enum as a refusal.
bool refuse(GA_GenericAudioController::Writable w) {
  switch (w) {
    case GA_GenericAudioController::Writable::Yes:
      return false;
    case GA_GenericAudioController::Writable::NoLink:
      platform::log::debug(kGALogTag, "GALog_NotYetConnectBTv4");
      return true;
    case GA_GenericAudioController::Writable::NoWriteCharacteristic:
      platform::log::debug(kGALogTag, "BTv4 send dropped: the write characteristic FFA2 was not found");
      return true;
    case GA_GenericAudioController::Writable::NoWithoutResponseCharacteristic:
      platform::log::debug(kGALogTag, "BTv4 send dropped: the write-without-response characteristic FFA3 was not found");
      return true;
  }
  return true;
}

}  // namespace

void GA_GenericAudioController::sendBTv4Data(const Dictionary& command) {
  clearDebugTexts();
  const Value* withResponseValue = command.find("isWithResponse");
  // A missing "isWithResponse" means with response, and the writability check uses the same
  // default.
  const bool withResponse = withResponseValue ? withResponseValue->asBool() : true;
  if (refuse(writable(withResponse))) return;
  auto b = objCommandFormatBuilder();
  if (!b) return;

  // The testing path passes the caller's dictionary unchanged to the link and needs only a
  // non-empty "data"; no frame is built and no history is kept.
  if (command.get("isBluetoothTesting").asBool()) {
    platform::log::debug(kGALogTag, "isBluetoothTesting == YES");
    const Bytes* data = command.get("data").bytes();
    if (!data || data->empty()) return;
    link()->sendBTv4DataWithDict(command);
    TriggerCallback_AudioStateChange(2);
    return;
  }

  Bytes bytes;
  // Building matches the BTv2 send. Under client code 13, "55" sends raw apiCommandData, "50"
  // stuffs the built frame and other IDs send it unstuffed; other client codes leave nothing to
  // send.
  if (clientCode_ == 13) {
    const std::string id = command.get("apiCommandID").asString();
    if (id == "55") {
      const Bytes* data = command.get("apiCommandData").bytes();
      if (data) bytes = *data;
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
  if (bytes.empty()) {
    platform::log::debug(kGALogTag, "BTv4 send dropped: no frame could be made for the command");
    return;
  }
  // Only when the caller gave "isWithResponse" does the flag reach the link, inside a dictionary;
  // otherwise the plain send carries no flag.
  if (withResponseValue)
    link()->sendBTv4DataWithDict(Dictionary{{"data", bytes}, {"isWithResponse", withResponse}});
  else
    link()->sendBTv4Data(bytes);
  TriggerCallback_AudioStateChange(2);
}

void GA_GenericAudioController::sendBTv4Data(uint8_t cmd, bool isResend, const Bytes& dataOut, int32_t commandFormat,
                                             bool isWithResponse) {
  clearDebugTexts();
  const int32_t code = clientCode_;
  const bool stuffed = code == 7 || code == 13;
  // Client codes other than 7 and 13 are checked as a write with response whatever the caller
  // asked, so they need only the send characteristic.
  if (refuse(writable(stuffed ? isWithResponse : true))) return;
  auto b = objCommandFormatBuilder();
  if (!b) return;
  // The builder's two flags are false here, as in the BTv2 old-format send.
  const auto frame = b->getWholeCommandData(cmd, isResend, dataOut, false, false, commandFormat);
  if (!frame || frame->empty()) {
    platform::log::debug(kGALogTag, "BTv4 send dropped: no frame could be made for the command");
    return;
  }

  if (stuffed) {
    // Command 0x55 goes out as built; every other command under codes 7 and 13 is wrapped in AA…BB
    // stuffing.
    const Bytes bytes = cmd == 0x55 ? *frame : addByteStuffing(*frame);
    link()->sendBTv4DataWithDict(Dictionary{{"data", bytes}, {"isWithResponse", isWithResponse}});
  } else if (code == 11) {
    // For codes 11 and 12 the state change is triggered before writing, and the closing code
    // checks skip it for them, so each path triggers it once.
    TriggerCallback_AudioStateChange(2);
    for (const Bytes& packet : repackageForC08_BLE_Array(*frame)) {
      // The flag is raised before each write, so a completion that lands before the wait starts
      // still clears it. Raised after the write, it could outlive that completion, and the wait
      // would run until the link dropped.
      isWritingValueBlock_ = true;
      link()->sendBTv4Data(packet);
      // Without writeResponseMode, each packet waits for its write to complete before the next is
      // sent; with it, the packets go back to back. Sending stops after a packet once the link is
      // gone.
      if (!GA_BTv4PeripheralService::writeResponseMode()) waitWhileWriting();
      if (!link()->isConnectedBTv4Device()) break;
    }
  } else if (code == 12) {
    TriggerCallback_AudioStateChange(2);
    isWritingValueBlock_ = true;
    link()->sendBTv4Data(*frame);
    // Client code 12 sends the frame as one write and waits for it whatever writeResponseMode is.
    waitWhileWriting();
  } else {
    link()->sendBTv4DataWithDict(Dictionary{{"data", *frame}, {"isWithResponse", isWithResponse}});
  }

  if (historyEnabled_)
    addHistory(Dictionary{{"cCmdID", static_cast<int>(cmd)}, {"isReceived", false}, {"isResend", isResend}});
  if (code == 11) {
    // For code 11 the delegate hears onBTv4DidWriteData only for command 0xF1 with the link still
    // up and a payload of exactly 01, or of 9 bytes starting with 07.
    const bool marked = dataOut == Bytes{0x01} || (dataOut.size() == 9 && dataOut[0] == 0x07);
    if (cmd == 0xF1 && link()->isConnectedBTv4Device() && marked)
      if (auto d = btv4Delegate()) d->onBTv4DidWriteData();
  } else if (code != 12) {
    TriggerCallback_AudioStateChange(2);
  }
}

// The write waits of client codes 11 and 12 end on the write's completion or
// the link's loss; meanwhile the caller's run loop is served.
void GA_GenericAudioController::waitWhileWriting() {
  // The loop is published in writerLoop_ under the mutex so wakeWriter can find it. Each runOnce
  // serves one pass, after which the flag and the link are checked again; wakeWriter's empty block
  // is what ends a pass when the flag clears or the link drops. writerLoop_ is cleared under the
  // lock on exit.
  auto loop = platform::RunLoop::current();
  {
    platform::MutexLock lock(mutex_);
    writerLoop_ = loop;
  }
  loop->addPort();
  while (isWritingValueBlock_ && link()->isConnectedBTv4Device())
    loop->runOnce(platform::kDefaultMode, platform::kNoDeadline);
  loop->removePort();
  platform::MutexLock lock(mutex_);
  writerLoop_.reset();
}

void GA_GenericAudioController::wakeWriter() {
  // writerLoop_ is weak: the loop is locked out under the mutex and woken outside it, and nothing
  // happens when no writer is waiting.
  std::shared_ptr<platform::RunLoop> loop;
  {
    platform::MutexLock lock(mutex_);
    loop = writerLoop_.lock();
  }
  if (loop) loop->perform([] {});
}

// ---- stuffing and sub-packets ----

Bytes GA_GenericAudioController::addByteStuffing(const Bytes& frame) {
  // Each AA, BB or CC inside the frame is preceded by CC, and the whole is bracketed by AA and BB.
  // Frame 01 AA 02 becomes AA 01 CC AA 02 BB, and an empty frame becomes AA BB.
  Bytes out{0xAA};
  for (uint8_t byte : frame) {
    if (byte == 0xAA || byte == 0xBB || byte == 0xCC) out.push_back(0xCC);
    out.push_back(byte);
  }
  out.push_back(0xBB);
  return out;
}

// Returns the two's complement of the byte sum over the first length bytes, capped at the buffer's
// size, so the bytes plus the checksum add to 0 mod 256. F0 02 10 20 sums to 0x122, whose low byte
// 0x22 gives checksum 0xDE. A sum of 0 gives 0, since 0x100 truncates to 0.
uint8_t GA_GenericAudioController::calculateC08_BleChecksum(const Bytes& bytes, int32_t length) {
  if (length <= 0) return 0;
  uint8_t sum = 0;
  for (int32_t i = 0; i < length && static_cast<size_t>(i) < bytes.size(); ++i) sum = static_cast<uint8_t>(sum + bytes[static_cast<size_t>(i)]);
  return static_cast<uint8_t>(0x100 - sum);
}

// The frame's first byte is dropped. When the next byte is F1, one packet results: that rest with
// its last byte replaced by a checksum. Otherwise the rest is cut into chunks of bleSubDataSize,
// kept within 1..255 so the count fits its byte, and each packet is F0, count, chunk, checksum.
// With 300 bytes and size 128 the packets carry 128, 128 and 44 bytes and are 131, 131 and 47
// bytes long. A frame under 2 bytes gives no packets.
std::vector<Bytes> GA_GenericAudioController::repackageForC08_BLE_Array(const Bytes& frame) {
  std::vector<Bytes> packets;
  if (frame.size() < 2) return packets;
  const Bytes rest(frame.begin() + 1, frame.end());
  if (rest[0] == 0xF1) {
    Bytes packet(rest.begin(), rest.end() - 1);
    packet.push_back(calculateC08_BleChecksum(packet, static_cast<int32_t>(packet.size())));
    packets.push_back(std::move(packet));
    return packets;
  }
  const size_t size = static_cast<size_t>(std::max<int32_t>(1, std::min<int32_t>(255, bleSubDataSize())));
  for (size_t at = 0; at < rest.size(); at += size) {
    const size_t n = std::min(size, rest.size() - at);
    Bytes packet{0xF0, static_cast<uint8_t>(n)};
    packet.insert(packet.end(), rest.begin() + static_cast<long>(at), rest.begin() + static_cast<long>(at + n));
    packet.push_back(calculateC08_BleChecksum(packet, static_cast<int32_t>(packet.size())));
    packets.push_back(std::move(packet));
  }
  return packets;
}

// ---- replies ----

void GA_GenericAudioController::onBTv4DataReceived(const Bytes& data) {
  const int32_t code = clientCode_;
  // Under client codes 7 and 13, a piece carrying the start-up reply is validated at once on the
  // receiving thread and bypasses the reassembly buffer, which is left as it was.
  if ((code == 7 || code == 13) && hexContains(data, kStartUpReplyHex)) {
    validateSignalResult(static_cast<int32_t>(data.size()), data, false);
    return;
  }
  std::weak_ptr<GA_GenericAudioController> weak = weak_from_this();
  // The client code is captured at arrival; any code other than 7, 12 or 13 goes to the
  // packet-level reassembly.
  onValidationThread([weak, code, piece = data] {
    auto self = weak.lock();
    if (!self) return;
    switch (code) {
      case 7:
        return self->handleAnalyseByteStuffingData_AABB(piece);
      case 13:
        return self->handleAnalyseByteStuffingData_C11(piece);
      case 12:
        return self->handleAnalyseByteStuffingData_C10(piece);
      default:
        return self->handleAnalyseByteStuffingData_C08(piece);
    }
  });
}

Bytes GA_GenericAudioController::tempReceivedBTData() const {
  // The buffers are written on the validation thread, so the copy is made there and the call waits
  // for it; const_cast is needed because the dispatch helper is not const.
  Bytes copy;
  const_cast<GA_GenericAudioController*>(this)->onValidationThreadAndWait([&] { copy = tempReceivedBTData_; });
  return copy;
}

Bytes GA_GenericAudioController::tempReceivedLevel2_BTData() const {
  Bytes copy;
  const_cast<GA_GenericAudioController*>(this)->onValidationThreadAndWait([&] { copy = tempReceivedLevel2_BTData_; });
  return copy;
}

void GA_GenericAudioController::emptyReplyBuffers() {
  // Both buffers are cleared synchronously, so the connect and disconnect handlers return with
  // reassembly reset.
  onValidationThreadAndWait([this] {
    tempReceivedBTData_.clear();
    tempReceivedLevel2_BTData_.clear();
  });
}

// Client code 7: a frame is whole at a BB that an even run of CC bytes precedes.
void GA_GenericAudioController::handleAnalyseByteStuffingData_AABB(const Bytes& piece) {
  // Bytes before a frame start are not kept: with an empty buffer, a piece not starting with AA is
  // dropped. The check timer is re-armed to 0.15 s after this piece. An early check then runs if
  // the buffer ends in an unstuffed BB: the CC bytes just before it are counted back to index 1,
  // and an even run means the BB is not stuffed. AA 01 CC BB waits, while AA 01 CC CC BB is
  // checked now.
  if (tempReceivedBTData_.empty() && !piece.empty() && piece[0] != 0xAA) return;
  tempReceivedBTData_.insert(tempReceivedBTData_.end(), piece.begin(), piece.end());
  auto loop = validationLoop();
  if (loop) loop->cancelPerforms(this, kOpAabbCheck);
  std::weak_ptr<GA_GenericAudioController> weak = weak_from_this();
  performAfterOn(loop, kOpAabbCheck, [weak] {
    if (auto self = weak.lock()) self->validateByteStuffingForBT_AABB();
  }, kAabbCheckDelay);
  const size_t n = tempReceivedBTData_.size();
  if (n < 3 || tempReceivedBTData_.back() != 0xBB) return;
  size_t run = 0;
  for (size_t i = n - 2; i >= 1 && tempReceivedBTData_[i] == 0xCC; --i) ++run;
  if (run % 2 != 0) return;
  if (loop) loop->cancelPerforms(this, kOpAabbCheck);
  validateByteStuffingForBT_AABB();
}

void GA_GenericAudioController::validateByteStuffingForBT_AABB() {
  // The buffer's hex text is split after each BB that a following AA starts again, but only when
  // the first "BBAA" lies on a byte boundary; AA01BBAA02BB gives AA01BB and AA02BB. A segment
  // needs an AA header and a footer, either CCCCBB or a BB with no CC before it. One shorter than
  // 6 hex characters, such as AABB, is logged and skipped.
  auto loop = validationLoop();
  if (loop) loop->cancelPerforms(this, kOpAabbCheck);
  if (tempReceivedBTData_.empty()) return;
  std::string text = nsDataToHexString(tempReceivedBTData_);
  std::vector<std::string> segments;
  const size_t first = text.find("BBAA");
  if (first != std::string::npos && first % 2 == 0) {
    size_t start = 0;
    for (size_t at = text.find("BBAA"); at != std::string::npos; at = text.find("BBAA", at + 2)) {
      segments.push_back(text.substr(start, at + 2 - start));
      start = at + 2;
    }
    segments.push_back(text.substr(start));
  } else {
    segments.push_back(text);
  }
  for (size_t index = 0; index < segments.size(); ++index) {
    const std::string& seg = segments[index];
    const bool header = seg.size() >= 4 && seg.compare(0, 2, "AA") == 0;
    const auto endsWith = [&](std::string_view tail) {
      return seg.size() >= tail.size() && seg.compare(seg.size() - tail.size(), tail.size(), tail) == 0;
    };
    const bool footer = seg.size() >= 4 && ((seg.size() >= 6 && endsWith("CCCCBB")) ||
                                            (seg.compare(seg.size() - 4, 2, "CC") != 0 && endsWith("BB")));
    if (!header || !footer) continue;
    if (seg.size() < 6) {
      platform::log::debug(kGALogTag, "BTv4Log LenErr " + std::to_string(index));
      continue;
    }
    const Bytes raw = hexStringToBytes(seg.substr(2, seg.size() - 4));
    Bytes frame;
    // Unstuffing drops a CC when an AA, BB or CC follows it, so 01 CC AA 02 becomes 01 AA 02.
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == 0xCC && i + 1 < raw.size() && (raw[i + 1] == 0xCC || raw[i + 1] == 0xBB || raw[i + 1] == 0xAA)) ++i;
      frame.push_back(raw[i]);
    }
    // Once a segment is handed on, the whole buffer is emptied, including any text after that
    // segment.
    tempReceivedBTData_.clear();
    validateSignalResult(static_cast<int32_t>(frame.size()), frame, isConnectedBTv2Device());
  }
  // When no segment could be handed on, the text is kept and checked again 0.15 s later.
  if (!tempReceivedBTData_.empty()) {
    std::weak_ptr<GA_GenericAudioController> weak = weak_from_this();
    performAfterOn(loop, kOpAabbCheck, [weak] {
      if (auto self = weak.lock()) self->validateByteStuffingForBT_AABB();
    }, kAabbCheckDelay);
  }
}

// Client code 13: whole channel frames are taken while one is buffered; the
// buffer empties 8 s after the last piece unless replies used it up.
void GA_GenericAudioController::handleAnalyseByteStuffingData_C11(const Bytes& piece) {
  // Each piece re-arms the 8 s clear. A buffer starting AA 51, or AA F1 50, is handed on whole and
  // emptied without a length check. Otherwise frames are cut from the front while
  // getExpectedCommandLength_C11 gives a positive length that the buffer covers. An unknown length
  // or a short buffer waits for more, and at least 4 bytes are needed before the length is asked
  // for.
  auto loop = validationLoop();
  if (loop) loop->cancelPerforms(this, kOpC11Clear);
  std::weak_ptr<GA_GenericAudioController> weak = weak_from_this();
  performAfterOn(loop, kOpC11Clear, [weak] {
    if (auto self = weak.lock()) self->tempReceivedBTData_ = Bytes{};
  }, kC11ClearDelay);
  Bytes& buf = tempReceivedBTData_;
  buf.insert(buf.end(), piece.begin(), piece.end());
  if (buf.size() > 2 && buf[0] == 0xAA && (buf[1] == 0x51 || (buf[1] == 0xF1 && buf[2] == 0x50))) {
    const Bytes reply = std::exchange(buf, Bytes{});
    validateSignalResult(static_cast<int32_t>(reply.size()), reply, false);
    return;
  }
  while (buf.size() >= 4) {
    const int32_t expected = GA_ValidateSignalResult::getExpectedCommandLength_C11(buf);
    if (expected <= 0 || buf.size() < static_cast<size_t>(expected)) break;
    const Bytes reply(buf.begin(), buf.begin() + expected);
    buf.erase(buf.begin(), buf.begin() + expected);
    validateSignalResult(expected, reply, false);
  }
}

// Client code 11, packet level: F0/F1 packets of size byte s span s + 3 bytes.
void GA_GenericAudioController::handleAnalyseByteStuffingData_C08(const Bytes& piece) {
  // Bytes before a marker are skipped by the scan. F0 02 10 20 DE ends at 0 + 2 + 3 = 5. The scan
  // stops at the first packet whose last byte has not arrived. When nothing was taken, the buffer
  // is left whole, skipped bytes included; otherwise everything up to the last packet's end is
  // erased, and the packets are passed on after the buffer is trimmed.
  Bytes& buf = tempReceivedBTData_;
  buf.insert(buf.end(), piece.begin(), piece.end());
  const size_t n = buf.size();
  std::vector<Bytes> packets;
  size_t lastEnd = 0;
  bool took = false;
  for (size_t i = 0; i < n;) {
    if (buf[i] != 0xF0 && buf[i] != 0xF1) {
      ++i;
      continue;
    }
    if (i + 1 >= n || i + buf[i + 1] + 2 >= n) break;  // pending: nothing later starts a packet
    const size_t end = i + buf[i + 1] + 3;
    packets.emplace_back(buf.begin() + static_cast<long>(i), buf.begin() + static_cast<long>(end));
    lastEnd = end;
    took = true;
    i = end;
  }
  if (!took) return;
  if (lastEnd == n)
    buf.clear();
  else
    buf.erase(buf.begin(), buf.begin() + static_cast<long>(lastEnd));
  for (const Bytes& p : packets) handleAnalyseByteStuffingData_C08_Level2(p);
}

// Client code 11, message level. A D0/D1 message of sub-protocol 1 carries a
// two-byte length and is complete as its whole frame, at length + 5 bytes.
void GA_GenericAudioController::handleAnalyseByteStuffingData_C08_Level2(const Bytes& p) {
  // An F1 packet is handed on alone and leaves a message in progress untouched. frameBytes is the
  // packet without its marker, size byte and checksum. A first packet that already holds the whole
  // message is handed on with its packet bytes; otherwise its payload starts the message, which is
  // handed on bare once complete. Under sub-protocol 1, a length of 10 needs 15 message bytes: a
  // first packet with 5 payload bytes is 8 long, short of 18, so it is stored, and a next packet
  // with 10 payload bytes completes it.
  if (p.empty()) return;
  auto b = objCommandFormatBuilder();
  const bool sub1 = b && b->subProtocolVersion() == 1;
  Bytes& m = tempReceivedLevel2_BTData_;
  if (p[0] == 0xF1) return validateByteStuffing_C08(p);
  // Any other marker discards a message in progress.
  if (p[0] != 0xF0) {
    m.clear();
    return;
  }
  const Bytes frameBytes = p.size() >= 3 ? Bytes(p.begin() + 2, p.end() - 1) : Bytes{};
  if (m.empty()) {
    size_t length, header;
    if (sub1 && p.size() > 2 && (p[2] == 0xD0 || p[2] == 0xD1)) {
      length = p.size() >= 6 ? (static_cast<size_t>(p[4]) << 8 | p[5]) : 0;
      header = 8;
    } else {
      length = p.size() >= 4 ? p[3] : 0;
      header = 6;
    }
    if (p.size() >= length + header) return validateByteStuffing_C08(p);
    m = frameBytes;
    return;
  }
  m.insert(m.end(), frameBytes.begin(), frameBytes.end());
  size_t needed;
  if (sub1 && (m[0] == 0xD0 || m[0] == 0xD1)) {
    if (m.size() < 4) return;
    needed = (static_cast<size_t>(m[2]) << 8 | m[3]) + 5;
  } else {
    // Outside sub-protocol 1's D0 and D1 messages, the count is the message's second byte and the
    // whole message runs that plus 3; with fewer than two bytes so far, 3 is needed.
    needed = (p.size() >= 4 && m.size() >= 2 ? m[1] : 0) + 3;
  }
  if (m.size() >= needed) {
    const Bytes message = std::exchange(m, Bytes{});
    validateSignalResult(static_cast<int32_t>(message.size()), message, false);
  }
}

void GA_GenericAudioController::validateByteStuffing_C08(const Bytes& packet) {
  // Packets starting F0 or F1 are validated as they are; anything else reports error 8 to the BTv4
  // delegate.
  if (packet.empty()) return;
  if (packet[0] == 0xF0 || packet[0] == 0xF1) {
    validateSignalResult(static_cast<int32_t>(packet.size()), packet, false);
    return;
  }
  if (auto d = btv4Delegate()) d->onBTv4Error(8);
}

// Client code 12: replies 00 c x y (short) or 00 c 00 00 L L data (long).
void GA_GenericAudioController::handleAnalyseByteStuffingData_C10(const Bytes& piece) {
  // The scan looks for 00 followed by a known code byte. Codes 11, 13, 21, D1, D5 and F1 are
  // short. Codes 15 and D3 are long when the next two bytes are both 00. Code 23 is likewise long
  // when both are 00, except that a nonzero third byte already decides short without the fourth. A
  // deciding byte still missing leaves the reply pending (kind -1). A long reply spans its length
  // plus 6, so 00 15 00 00 00 03 followed by three data bytes is 9 bytes.
  Bytes& buf = tempReceivedBTData_;
  buf.insert(buf.end(), piece.begin(), piece.end());
  const size_t n = buf.size();
  std::vector<Bytes> replies;
  size_t lastEnd = 0;
  bool took = false;
  for (size_t i = 0; i < n;) {
    if (buf[i] != 0x00 || i + 1 >= n) {
      ++i;
      continue;
    }
    const uint8_t c = buf[i + 1];
    const auto at = [&](size_t k) -> int { return i + k < n ? buf[i + k] : -1; };
    int kind = 0;  // 0 none, 1 short, 2 long
    switch (c) {
      case 0x11: case 0x13: case 0x21: case 0xD1: case 0xD5: case 0xF1:
        kind = 1;
        break;
      case 0x15: case 0xD3:
        if (at(2) < 0 || at(3) < 0) kind = -1;
        else kind = (at(2) == 0 && at(3) == 0) ? 2 : 1;
        break;
      case 0x23:
        if (at(2) < 0) kind = -1;
        else if (at(2) != 0) kind = 1;
        else if (at(3) < 0) kind = -1;
        else kind = at(3) != 0 ? 1 : 2;
        break;
      default:
        kind = 0;
    }
    if (kind == 0) {
      ++i;
      continue;
    }
    size_t end = 0;
    // A short reply waits until all 4 bytes are in; end stays 0 for any pending reply and stops
    // the scan, and trimming then follows the packet-level reassembly.
    if (kind == 1 && i + 3 < n) end = i + 4;
    if (kind == 2 && i + 5 < n) {
      const size_t length = static_cast<size_t>(buf[i + 4]) << 8 | buf[i + 5];
      if (i + length + 5 < n) end = i + length + 6;
    }
    if (end == 0) break;  // pending
    replies.emplace_back(buf.begin() + static_cast<long>(i), buf.begin() + static_cast<long>(end));
    lastEnd = end;
    took = true;
    i = end;
  }
  if (!took) return;
  if (lastEnd == n)
    buf.clear();
  else
    buf.erase(buf.begin(), buf.begin() + static_cast<long>(lastEnd));
  for (const Bytes& r : replies) validateSignalResult(static_cast<int32_t>(r.size()), r, false);
}

// ---- link events ----

void GA_GenericAudioController::toDriver(const std::function<void(GA_BTv4ScanAndConnectionDelegate&)>& call) {
  // Calls the BTv4 delegate synchronously on the calling thread when one is set; otherwise the
  // call is dropped.
  if (auto d = btv4Delegate()) call(*d);
}

void GA_GenericAudioController::toDriverOnMain(std::function<void(GA_BTv4ScanAndConnectionDelegate&)> call) {
  // Client codes 11 and 12 get the call synchronously. For the rest, the weak reference drops the
  // call if the controller is gone, and the delegate is looked up only when the block runs.
  if (clientCode_ == 11 || clientCode_ == 12) return toDriver(call);
  // Always queued: the scan time-out comes from a timer on main and the link
  // events from the central's queue, and the driver hears each after the
  // call that reports it, in the order reported.
  std::weak_ptr<GA_GenericAudioController> weak = weak_from_this();
  platform::DispatchQueue::main()->async([weak, call = std::move(call)] {
    if (auto self = weak.lock()) self->toDriver(call);
  });
}

void GA_GenericAudioController::onBTv4ScanTimeout(const GA_PeripheralList& found, const std::vector<int32_t>& rssi) {
  toDriverOnMain([found, rssi](GA_BTv4ScanAndConnectionDelegate& d) { d.onBTv4ScanTimeout(found, rssi); });
}

void GA_GenericAudioController::onBTv4DeviceConnected() {
  // The buffers are emptied, and the call waits for that, before the driver is told, so the first
  // reply after connecting starts a fresh reassembly.
  emptyReplyBuffers();
  toDriverOnMain([](GA_BTv4ScanAndConnectionDelegate& d) { d.onBTv4DeviceConnected(); });
}

void GA_GenericAudioController::onBTv4DeviceDisconnectedWithDict(const std::optional<Dictionary>& dict) {
  // Each disconnect form empties the buffers and wakes a waiting writer, whose loop then sees the
  // link down. The dict form reaches the driver only under client codes 7 and 13, the UUID form
  // only under 11 and 12, and both forward synchronously.
  emptyReplyBuffers();
  wakeWriter();
  if (clientCode_ == 7 || clientCode_ == 13) toDriver([&](auto& d) { d.onBTv4DeviceDisconnectedWithDict(dict); });
}

void GA_GenericAudioController::onBTv4DeviceDisconnected(const std::string& peripheralUUID) {
  emptyReplyBuffers();
  wakeWriter();
  if (clientCode_ == 11 || clientCode_ == 12) toDriver([&](auto& d) { d.onBTv4DeviceDisconnected(peripheralUUID); });
}

void GA_GenericAudioController::onBTv4Error(int32_t code) {
  toDriverOnMain([code](GA_BTv4ScanAndConnectionDelegate& d) { d.onBTv4Error(code); });
}

void GA_GenericAudioController::onBTv4DeviceListRefreshWithDict(const GA_BTv4DeviceLists& lists) {
  // List, RSSI, state and restore events go to the driver synchronously, unlike scan time-out,
  // connect and error, which toDriverOnMain queues for codes other than 11 and 12.
  toDriver([&](auto& d) { d.onBTv4DeviceListRefreshWithDict(lists); });
}

void GA_GenericAudioController::onBTv4DeviceListRefresh(const GA_Peripheral& connected, const GA_PeripheralList& found,
                                                        const std::vector<int32_t>& rssi) {
  toDriver([&](auto& d) { d.onBTv4DeviceListRefresh(connected, found, rssi); });
}

void GA_GenericAudioController::onBTv4ReceivedRSSI(int32_t rssi) {
  toDriver([&](auto& d) { d.onBTv4ReceivedRSSI(rssi); });
}

void GA_GenericAudioController::onBTv4DidWriteValue() {
  // Only client codes 11 and 12 end a write wait here, and only their sends raise the flag.
  if (clientCode_ == 11 || clientCode_ == 12) {
    isWritingValueBlock_ = false;
    wakeWriter();
  }
}

void GA_GenericAudioController::onBTv4DidUpdateState(int32_t state) {
  // A state change also wakes the writer, so its loop rechecks the link before the driver hears of
  // the change.
  wakeWriter();
  toDriver([&](auto& d) { d.onBTv4DidUpdateState(state); });
}

void GA_GenericAudioController::onBTv4WillRestoreState(const Value& state) {
  toDriver([&](auto& d) { d.onBTv4WillRestoreState(state); });
}

void GA_GenericAudioController::onBTv4PeripheralRetrievedByUUID(const GA_PeripheralList& peripherals) {
  toDriver([&](auto& d) { d.onBTv4PeripheralRetrievedByUUID(peripherals); });
}
