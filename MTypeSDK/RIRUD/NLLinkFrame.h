#pragma once
// The ME-series link frame and its codec, its serial numbers, and the record
// of one request in flight.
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
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "MTypeSDK/MTypeSDK/NLExceptionError.h"
#include "MTypeSDK/RIRUD/NLDeviceCommand.h"
#include "MTypeSDK/RIRUD/NLDeviceResponse.h"
#include "platform/foundation/lock.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/value.h"

class NLAbstractDuplexDeviceConnection;

// The frame codec: a frame's fields, the encoding of a request and an
// incremental decoder. Pure: no I/O, no locks, no clock.
class NLLinkFrame {
 public:
  static constexpr uint8_t kSTX = 0x02;
  static constexpr uint8_t kETX = 0x03;
  static constexpr uint8_t kTypeRequest = 0x2F;   // a request and the reader's reply
  static constexpr uint8_t kTypeInitiative = 0x3F;  // frames the reader sends on its own
  static constexpr uint8_t kTypeInitiative2 = 0x5F;
  static constexpr int32_t kMinLength = 6;     // result code and nothing else
  static constexpr int32_t kMaxLength = 1536;  // what a receiver accepts
  static constexpr size_t kMaxRequestBody = 9995;  // what the length field can say

  // Why the decoder dropped bytes.
  enum class Discard {
    kNoise,        // bytes before STX
    kBadLength,    // a length field above kMaxLength
    kShortFrame,   // a length field below kMinLength: no room for a result code
    kUnknownType,  // a frame type that is none of the three
    kMissingETX,   // no ETX where the length field puts it
    kBadLRC,       // a whole frame whose check byte does not match
  };
  static const char* describe(Discard reason);

  uint8_t type = kTypeRequest;
  platform::Bytes code;  // two bytes
  uint8_t serial = 0;
  platform::Bytes body;

  // The whole request frame (type 0x2F); nullopt when the code is not two
  // bytes or the body is longer than the length field can say.
  static std::optional<platform::Bytes> encode(uint8_t serial, std::span<const uint8_t> code,
                                               std::span<const uint8_t> body);
  // XOR of all bytes.
  static uint8_t lrc(std::span<const uint8_t> bytes);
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

  class Decoder;
};

// Assembles frames from a byte stream pushed in pieces of any size; what comes
// out does not depend on where the stream is split. A bad length or type is
// refused as soon as it arrives, so the decoder holds at most one frame of
// kMaxLength + 5 bytes, and counts (never keeps) the bytes before an STX. A
// frame found bad is dropped with the bytes read of it, and decoding goes on
// with the next byte.
class NLLinkFrame::Decoder {
 public:
  // A complete frame with a good LRC, or the bytes dropped and why.
  struct Output {
    std::optional<NLLinkFrame> frame;
    Discard reason = Discard::kNoise;
    size_t dropped = 0;
  };

  // A run of bytes before STX is told when the STX that ends it arrives.
  std::vector<Output> push(std::span<const uint8_t> bytes);
  // The bytes that complete the field under way (at least 1): a reader that
  // reads exactly this many never reads past the end of a frame.
  size_t needed() const;
  // Forgets the frame under way and the bytes before STX counted so far.
  void reset();

 private:
  enum class Stage { kHunt, kLength, kCode, kType, kSerial, kBody, kETX, kLRC };
  size_t fieldSize() const;
  // The field under way is complete: checks it and moves on.
  void completeField(std::vector<Output>& out);
  void drop(Discard reason, std::vector<Output>& out);

  Stage stage_ = Stage::kHunt;
  platform::Bytes field_;  // bytes of the field under way
  NLLinkFrame frame_;
  int32_t length_ = 0;
  uint8_t check_ = 0;   // XOR from the length field on
  size_t taken_ = 0;    // bytes of the frame under way, STX included
  size_t noise_ = 0;    // bytes before STX not yet told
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
  // Monotonic time of creation, of the write and of the last progress reply.
  platform::TimeTicks timestamp() const { return timestamp_.load(); }
  void setTimestamp(platform::TimeTicks t) { timestamp_.store(t); }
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
  // XOR of all bytes (NLLinkFrame::lrc).
  static uint8_t caculateLRC(std::span<const uint8_t> bytes) { return NLLinkFrame::lrc(bytes); }

  // Records a reply body. True when the request is finished (now or before),
  // false for a progress reply, which moves the time stamp and is handed to
  // the progress listener.
  bool notifyResult(const platform::Bytes& body);
  void notifyResultForDoCancel();
  // Records the time-out only when isProcessTimeout is set.
  void notifyResultForTimeout();
  void notifyResultForDeviceDisconnet();
  // What a request that expired answers: NLProcessTimeoutError -101.
  static std::shared_ptr<NLDeviceResponse> timeoutResponse();
  void refreshedTime();
  platform::TimeTicks expectedTimeoutInterval() const {
    return platform::deadlineAfter(timestamp(), platform::fromSeconds(timeout()));
  }
  // A request ends at most this long after its last sign of life, whatever
  // its own time-out.
  static constexpr int64_t kLifeCapSeconds = 120;
  // The first tick at which the request has expired: its time-out after its
  // last sign of life, or more than kLifeCapSeconds after it, whichever comes
  // first. A progress reply moves it on.
  platform::TimeTicks expiresAt() const;

  // The recorded response, nullptr while none is recorded. Does not block.
  std::shared_ptr<NLDeviceResponse> waitResult() const;
  // Blocks (through the clock) until the request is finished, and no longer
  // than until it expires: then it records the time-out itself, so the
  // sender's wait ends by its own bound even when nothing else ends it.
  void awaitFinished();
  void close(bool) {}

 private:
  // Sets the response and completes, unless already finished.
  void finish(std::shared_ptr<NLDeviceResponse> response);
  std::shared_ptr<NLDeviceResponse> responseForFinalReply(const platform::Bytes& body, int32_t code) const;

  std::shared_ptr<NLDeviceCommand> cmd_;
  std::weak_ptr<NLAbstractDuplexDeviceConnection> duplexConn_;
  int64_t serialId_ = 0;
  std::atomic<platform::TimeTicks> timestamp_{};
  std::atomic<double> timeout_{-1};
  std::atomic<bool> isProcessTimeout_{false};

  mutable platform::Mutex mutex_;
  bool finished_ GUARDED_BY(mutex_) = false;
  std::shared_ptr<NLDeviceResponse> response_ GUARDED_BY(mutex_);
  std::shared_ptr<NLInvokeStateNotifyListener> eventListener_ GUARDED_BY(mutex_);
  platform::Event completion_;
};
