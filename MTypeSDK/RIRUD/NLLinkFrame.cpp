#include "MTypeSDK/RIRUD/NLLinkFrame.h"

#include <cmath>
#include <map>

#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "MTypeSDK/RIRUD/NLDuplexConnection.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/log.h"

// --- Frame helpers ---------------------------------------------------------

std::optional<platform::Bytes> NLLinkFrame::encodeLength(size_t bodyLength) {
  if (bodyLength > kMaxRequestBody) return std::nullopt;
  size_t value = bodyLength + 4;
  // Four decimal digits, two a byte, high digit in the high nibble.
  uint8_t d[4];
  for (int i = 3; i >= 0; --i) {
    d[i] = static_cast<uint8_t>(value % 10);
    value /= 10;
  }
  return platform::Bytes{static_cast<uint8_t>(d[0] << 4 | d[1]), static_cast<uint8_t>(d[2] << 4 | d[3])};
}

int32_t NLLinkFrame::decodeLength(uint8_t high, uint8_t low) {
  const uint8_t nibbles[4] = {static_cast<uint8_t>(high >> 4), static_cast<uint8_t>(high & 0x0F),
                              static_cast<uint8_t>(low >> 4), static_cast<uint8_t>(low & 0x0F)};
  int32_t value = 0;
  for (uint8_t n : nibbles) {
    if (n > 9) break;  // a non-decimal digit ends the number
    value = value * 10 + n;
  }
  return value;
}

std::optional<int32_t> NLLinkFrame::resultCode(std::span<const uint8_t> body) {
  if (body.size() < 2) return std::nullopt;
  auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
  if (!digit(body[0]) || !digit(body[1])) return std::nullopt;
  return (body[0] - '0') * 10 + (body[1] - '0');
}

// --- Serial numbers ----------------------------------------------------------

namespace {

std::mutex& counterLock() {
  static std::mutex m;
  return m;
}

std::map<std::string, int64_t>& counters() {
  static std::map<std::string, int64_t> table;
  return table;
}

}  // namespace

int64_t NLSimIdGenerator::serialId(const std::string& key, int64_t plus) {
  std::lock_guard<std::mutex> lock(counterLock());
  auto& table = counters();
  auto it = table.find(key);
  int64_t next = 1;
  if (it != table.end()) {
    // Compare before adding, so a counter near the top cannot overflow.
    next = (it->second > maxValue_ - plus) ? 1 : it->second + plus;
  }
  table[key] = next;
  return next;
}

void NLSimIdGenerator::clear(const std::string& key) {
  std::lock_guard<std::mutex> lock(counterLock());
  auto it = counters().find(key);
  if (it != counters().end() && it->second != 0) it->second = 0;
}

void NLSimIdGenerator::clearAll() {
  std::lock_guard<std::mutex> lock(counterLock());
  counters().clear();
}

// --- One request in flight ---------------------------------------------------

namespace {

const char* kTimeoutReason = "device invoke timeout!";

// The two code characters as they may be shown: printable ASCII as is,
// anything else as hexadecimal so the reason stays valid text.
std::string resultCodeText(std::span<const uint8_t> body) {
  std::span<const uint8_t> code = body.first(std::min<size_t>(2, body.size()));
  for (uint8_t c : code)
    if (c < 0x20 || c > 0x7E) return NLISOUtils::hexStringWithData(code);
  return std::string(code.begin(), code.end());
}

}  // namespace

int64_t NLDataFramePackage::nowSeconds() {
  return static_cast<int64_t>(std::floor(platform::Clock::current().now().secondsSince1970));
}

NLDataFramePackage::NLDataFramePackage(std::shared_ptr<NLDeviceCommand> cmd,
                                       const std::shared_ptr<NLAbstractDuplexDeviceConnection>& duplexConn)
    : cmd_(std::move(cmd)), duplexConn_(duplexConn) {
  auto generator = duplexConn ? duplexConn->simIdGenerator() : nullptr;
  serialId_ = generator ? generator->serialId(NLAbstractDuplexDeviceConnection::idGenSync(), 2) : 0;
  timestamp_.store(nowSeconds());
}

bool NLDataFramePackage::requestFinished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

std::shared_ptr<NLInvokeStateNotifyListener> NLDataFramePackage::eventListener() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return eventListener_;
}

void NLDataFramePackage::setEventListener(std::shared_ptr<NLInvokeStateNotifyListener> listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  eventListener_ = std::move(listener);
}

uint8_t NLDataFramePackage::caculateLRC(std::span<const uint8_t> bytes) {
  uint8_t lrc = 0;
  for (uint8_t b : bytes) lrc ^= b;
  return lrc;
}

std::optional<platform::Bytes> NLDataFramePackage::pack(NLErrorPtr* serializationError) const {
  auto conn = duplexConn_.lock();
  if (!conn || !cmd_) return std::nullopt;
  auto desc = conn->descriptionForDeviceCmd(*cmd_);
  if (!desc || desc->cmdCode().size() != 2) return std::nullopt;
  auto body = conn->requestToPayload(*cmd_, serializationError);
  if (!body) return std::nullopt;
  platform::Bytes serial{static_cast<uint8_t>(serialId_ & 0xFF)};
  auto part = NLAbstractDuplexDeviceConnection::makeupPayload(serial, desc->cmdCode(), *body);
  if (!part) return std::nullopt;
  platform::Bytes frame;
  frame.reserve(part->size() + 2);
  frame.push_back(NLLinkFrame::kSTX);
  frame.insert(frame.end(), part->begin(), part->end());
  frame.push_back(caculateLRC(*part));
  return frame;
}

void NLDataFramePackage::finish(std::shared_ptr<NLDeviceResponse> response) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    finished_ = true;
    response_ = std::move(response);
  }
  completion_.set();
}

std::shared_ptr<NLDeviceResponse> NLDataFramePackage::responseForFinalReply(const platform::Bytes& body,
                                                                            int32_t code) const {
  if (code == 7) return NLErrorResponse::initWithError(NLProcessTimeoutError::errorWithCode(7, kTimeoutReason));
  if (code != 0) {
    return NLErrorResponse::initWithError(
        NLDeviceInvokeError::errorWithCode(code, "device invoke failed! " + resultCodeText(body)));
  }
  auto conn = duplexConn_.lock();
  platform::Bytes payload(body.begin() + 2, body.end());
  auto response = conn ? conn->loadDeviceResponseWithCmd(*cmd_, payload) : nullptr;
  if (response) return response;
  return NLErrorResponse::initWithError(NLDeviceRTError::errorWithCode(
      kNLErrorCodeSerialization, "serialize response failed![" + NLISOUtils::hexStringWithData(body) + "]"));
}

bool NLDataFramePackage::notifyResult(const platform::Bytes& body) {
  if (requestFinished()) return true;
  if (body.empty()) {
    finish(isProcessTimeout()
               ? NLErrorResponse::initWithError(NLProcessTimeoutError::errorWithCode(-101, kTimeoutReason))
               : nullptr);
    return true;
  }
  auto code = NLLinkFrame::resultCode(body);
  if (code && *code == 8) {
    refreshedTime();
    if (auto listener = eventListener()) {
      auto conn = duplexConn_.lock();
      platform::Bytes payload(body.begin() + 2, body.end());
      if (conn) listener->notify(conn->loadNotifiedDeviceResponseWithCmd(*cmd_, payload));
    }
    return false;
  }
  if (code) {
    finish(responseForFinalReply(body, *code));
  } else {
    // Only two ASCII digits make a result code; anything else is a refusal
    // whose raw characters travel in the reason.
    finish(NLErrorResponse::initWithError(NLDeviceInvokeError::errorWithReason(
        "device invoke failed! " + resultCodeText(body))));
  }
  return true;
}

void NLDataFramePackage::notifyResultForDoCancel() { finish(std::make_shared<NLCancelResponse>()); }

void NLDataFramePackage::notifyResultForTimeout() {
  if (!isProcessTimeout()) return;
  finish(NLErrorResponse::initWithError(NLProcessTimeoutError::errorWithCode(-101, kTimeoutReason)));
}

void NLDataFramePackage::notifyResultForDeviceDisconnet() {
  finish(NLErrorResponse::initWithError(NLDeviceOutofLineError::errorWithCode(-102, "device disconnet")));
}

void NLDataFramePackage::refreshedTime() { timestamp_.store(nowSeconds()); }

std::shared_ptr<NLDeviceResponse> NLDataFramePackage::waitResult() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return response_;
}

void NLDataFramePackage::awaitFinished() { completion_.wait(); }
