#pragma once
// The ME-series link frame, its serial numbers, and the record of one request
// in flight.
//
// Frame (multi-byte fields most significant byte first, n = body length):
//   02 | LL LL | CC CC | TT | SS | body (n) | 03 | LRC
// LL LL: four BCD digits of n + 4; CC CC: command code; TT: 0x2F for a request
// and its reply, 0x3F / 0x5F for frames the reader sends on its own; SS: the
// request's serial number (odd, 1..253), the reply's is one more; LRC: XOR of
// every byte from the length field through ETX. A reply body starts with two
// ASCII result digits: "00" success, "08" progress, "07" the reader's own
// time-out, anything else a refusal.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "MTypeSDK/MTypeSDK/NLExceptionError.h"
#include "MTypeSDK/RIRUD/NLDeviceCommand.h"
#include "MTypeSDK/RIRUD/NLDeviceResponse.h"
#include "platform/foundation/lock.h"
#include "platform/foundation/value.h"

class NLAbstractDuplexDeviceConnection;

// Constants and pure helpers of the frame format.
struct NLLinkFrame {
  static constexpr uint8_t kSTX = 0x02;
  static constexpr uint8_t kETX = 0x03;
  static constexpr uint8_t kTypeRequest = 0x2F;   // a request and the reader's reply
  static constexpr uint8_t kTypeInitiative = 0x3F;  // frames the reader sends on its own
  static constexpr uint8_t kTypeInitiative2 = 0x5F;
  static constexpr int32_t kMinLength = 6;     // result code and nothing else
  static constexpr int32_t kMaxLength = 1536;  // what a receiver accepts
  static constexpr size_t kMaxRequestBody = 9995;  // what the length field can say

  // The two length bytes for a body of n bytes; nullopt when n + 4 exceeds 9999.
  static std::optional<platform::Bytes> encodeLength(size_t bodyLength);
  // The two length bytes as four hex digits read as a decimal number up to the
  // first non-decimal digit ("0014" -> 14, "01A0" -> 1).
  static int32_t decodeLength(uint8_t high, uint8_t low);
  static bool isKnownType(uint8_t type) {
    return type == kTypeRequest || type == kTypeInitiative || type == kTypeInitiative2;
  }
  // The result code of a reply body when its first two bytes are both ASCII
  // decimal digits; nullopt otherwise (too short, or not digits).
  static std::optional<int32_t> resultCode(std::span<const uint8_t> body);
};

// Serial numbers: a process-wide table of counters keyed by text, shared by
// every generator; each generator caps the numbers it hands out at its own
// maximum. Thread-safe.
class NLSimIdGenerator {
 public:
  explicit NLSimIdGenerator(int64_t maxValue) : maxValue_(maxValue) {}
  static std::shared_ptr<NLSimIdGenerator> initWithMaxValue(int64_t maxValue) {
    return std::make_shared<NLSimIdGenerator>(maxValue);
  }
  int64_t maxValue() const { return maxValue_; }

  // 1 on the first call for a key, then the counter plus `plus`, back to 1
  // when that would exceed the maximum.
  int64_t serialId(const std::string& key, int64_t plus);
  int64_t serialId(const std::string& key) { return serialId(key, 1); }
  // A counter that exists and is not 0 becomes 0 (the next number is `plus`).
  void clear(const std::string& key);
  void clearAll();

 private:
  const int64_t maxValue_;
};

// Told of each progress reply of a request.
class NLInvokeStateNotifyListener {
 public:
  virtual ~NLInvokeStateNotifyListener() = default;
  virtual void notify(std::shared_ptr<NLDeviceResponse> response) = 0;
};

// One request in flight: packs its frame, turns replies into its response
// and completes exactly once (final reply, cancel, time-out or disconnect).
// The first outcome wins; later ones change nothing. Thread-safe.
class NLDataFramePackage {
 public:
  NLDataFramePackage(std::shared_ptr<NLDeviceCommand> cmd,
                     const std::shared_ptr<NLAbstractDuplexDeviceConnection>& duplexConn);
  static std::shared_ptr<NLDataFramePackage> initWithDeviceCmd(
      std::shared_ptr<NLDeviceCommand> cmd, const std::shared_ptr<NLAbstractDuplexDeviceConnection>& duplexConn) {
    return std::make_shared<NLDataFramePackage>(std::move(cmd), duplexConn);
  }

  int64_t serialId() const { return serialId_; }
  // Whole seconds since 1970 of creation, of the write and of the last progress reply.
  int64_t timestamp() const { return timestamp_.load(); }
  void setTimestamp(int64_t t) { timestamp_.store(t); }
  bool requestFinished() const;
  // Seconds; 0 or less means none.
  double timeout() const { return timeout_.load(); }
  void setTimeout(double t) { timeout_.store(t); }
  bool isProcessTimeout() const { return isProcessTimeout_.load(); }
  void setIsProcessTimeout(bool v) { isProcessTimeout_.store(v); }
  std::shared_ptr<NLInvokeStateNotifyListener> eventListener() const;
  void setEventListener(std::shared_ptr<NLInvokeStateNotifyListener> listener);
  const std::shared_ptr<NLDeviceCommand>& cmd() const { return cmd_; }

  // The whole frame. nullopt when the command cannot be framed: no command
  // code, a body over 9995 bytes, or a field that failed encoding (then
  // *serializationError receives the serializer's -106 error).
  std::optional<platform::Bytes> pack(NLErrorPtr* serializationError = nullptr) const;
  // XOR of all bytes.
  static uint8_t caculateLRC(std::span<const uint8_t> bytes);

  // Records a reply body. True when the request is finished (now or before),
  // false for a progress reply, which moves the time stamp and is handed to
  // the progress listener.
  bool notifyResult(const platform::Bytes& body);
  void notifyResultForDoCancel();
  // Records the time-out only when isProcessTimeout is set.
  void notifyResultForTimeout();
  void notifyResultForDeviceDisconnet();
  void refreshedTime();
  double expectedTimeoutInterval() const { return static_cast<double>(timestamp()) + timeout(); }

  // The recorded response, nullptr while none is recorded. Does not block.
  std::shared_ptr<NLDeviceResponse> waitResult() const;
  // Blocks (through the clock) until the request is finished.
  void awaitFinished();
  void close(bool) {}

  // Now in whole seconds since 1970 on the platform clock.
  static int64_t nowSeconds();

 private:
  // Sets the response and completes, unless already finished.
  void finish(std::shared_ptr<NLDeviceResponse> response);
  std::shared_ptr<NLDeviceResponse> responseForFinalReply(const platform::Bytes& body, int32_t code) const;

  std::shared_ptr<NLDeviceCommand> cmd_;
  std::weak_ptr<NLAbstractDuplexDeviceConnection> duplexConn_;
  int64_t serialId_ = 0;
  std::atomic<int64_t> timestamp_{0};
  std::atomic<double> timeout_{-1};
  std::atomic<bool> isProcessTimeout_{false};

  mutable std::mutex mutex_;
  bool finished_ = false;
  std::shared_ptr<NLDeviceResponse> response_;
  std::shared_ptr<NLInvokeStateNotifyListener> eventListener_;
  platform::Event completion_;
};
