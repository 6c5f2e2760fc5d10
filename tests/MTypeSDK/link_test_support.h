#pragma once
// Test fixtures for the ME-series link: an in-memory byte pipe under a duplex
// connection, and a small scripted reader with a frame codec of its own (it
// shares no code with the stack, so a framing mistake cannot pass twice).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MTypeSDK/RIRUD/NLDeviceExecutor.h"
#include "MTypeSDK/MTypeSDK/NLExceptionError.h"
#include "MTypeSDK/RIRUD/NLDuplexConnection.h"
#include "MTypeSDK/RIRUD/NLPayloadSerializer.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/mutex.h"
#include "support/bounded_wait.h"
#include "support/manual_clock.h"
#include "support/test_bytes.h"

namespace linktest {

using platform::Bytes;

using ::ascii;
using ::hexText;

// The reader's side of the frame format.
struct ReaderFrame {
  uint8_t type = 0x2F;
  Bytes code;
  uint8_t serial = 0;
  Bytes body;

  Bytes encode(bool corruptLrc = false) const {
    size_t n = body.size() + 4;
    Bytes out{0x02, static_cast<uint8_t>((n / 1000) << 4 | (n / 100) % 10),
              static_cast<uint8_t>(((n / 10) % 10) << 4 | n % 10)};
    out.insert(out.end(), code.begin(), code.end());
    out.push_back(type);
    out.push_back(serial);
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(0x03);
    uint8_t lrc = 0;
    for (size_t i = 1; i < out.size(); ++i) lrc ^= out[i];
    out.push_back(corruptLrc ? static_cast<uint8_t>(lrc ^ 0x55) : lrc);
    return out;
  }

  // A frame the stack wrote, checked byte by byte; nullopt when malformed.
  static std::optional<ReaderFrame> decode(const Bytes& b) {
    if (b.size() < 9 || b[0] != 0x02) return std::nullopt;
    size_t n = (b[1] >> 4) * 1000 + (b[1] & 0x0F) * 100 + (b[2] >> 4) * 10 + (b[2] & 0x0F);
    if (n < 4 || b.size() != n + 5 || b[b.size() - 2] != 0x03) return std::nullopt;
    uint8_t lrc = 0;
    for (size_t i = 1; i + 1 < b.size(); ++i) lrc ^= b[i];
    if (lrc != b.back()) return std::nullopt;
    ReaderFrame f;
    f.code = Bytes(b.begin() + 3, b.begin() + 5);
    f.type = b[5];
    f.serial = b[6];
    f.body = Bytes(b.begin() + 7, b.end() - 2);
    return f;
  }

  // The reply to a request: same code, serial plus one, result digits first.
  static ReaderFrame replyTo(const ReaderFrame& request, std::string_view result, const Bytes& payload = {}) {
    ReaderFrame f;
    f.code = request.code;
    f.serial = static_cast<uint8_t>(request.serial + 1);
    f.body = ascii(result);
    f.body.insert(f.body.end(), payload.begin(), payload.end());
    return f;
  }
};

// An in-memory link. Bytes the stack writes go to the scripted reader's
// handler (on the writing thread); bytes the reader sends queue for the
// connection's reader thread, which waits for them through the clock. The
// test's own waits are bounded.
class PipeConnection : public NLAbstractDuplexDeviceConnection {
 public:
  using WriteHandler = std::function<void(PipeConnection&, const Bytes& frame)>;

  explicit PipeConnection(int64_t connectId = 0)
      : NLAbstractDuplexDeviceConnection(std::make_shared<NLMESeriesDeviceTouchController>(),
                                         std::make_shared<NLMEPayloadSerializer>(), connectId) {}

  void setWriteHandler(WriteHandler handler) {
    platform::MutexLock lock(mutex_);
    handler_ = std::move(handler);
  }
  void setWriteFails(bool fails) {
    platform::MutexLock lock(mutex_);
    writeFails_ = fails;
  }
  // The reader sends bytes.
  void push(const Bytes& bytes) {
    change([&] { inbound_.insert(inbound_.end(), bytes.begin(), bytes.end()); });
  }
  // The link drops, as a transport reports it.
  void linkLost() {
    change([&] { peerClosed_ = true; });
    close();
  }
  std::vector<Bytes> written() const {
    platform::MutexLock lock(mutex_);
    return written_;
  }
  // Waits until `count` frames have been written.
  bool waitWritten(size_t count) {
    platform::MutexLock lock(mutex_);
    return kuvaro::testing::waitFor(std::to_string(count) + " frame(s) written to the reader", mutex_,
                                    [&] { return written_.size() >= count; });
  }
  // Waits until the link has discarded its input `count` times.
  bool waitCleared(int count) {
    platform::MutexLock lock(mutex_);
    return kuvaro::testing::waitFor("the link to discard its input " + std::to_string(count) + " time(s)", mutex_,
                                    [&] { return clears_ >= count; });
  }
  int implCloseCount() const {
    platform::MutexLock lock(mutex_);
    return implCloses_;
  }

 protected:
  std::optional<Bytes> read(int32_t count, NLErrorPtr* error) override {
    platform::MutexLock lock(mutex_);
    mutex_.await([&] {
      return inbound_.size() >= static_cast<size_t>(count) || peerClosed_ || released_ || interrupted_;
    });
    if (inbound_.size() < static_cast<size_t>(count)) {
      interrupted_ = false;
      if (error) *error = NLError::errorWithDomain("pipe closed", -1);
      return std::nullopt;
    }
    Bytes out(inbound_.begin(), inbound_.begin() + count);
    inbound_.erase(inbound_.begin(), inbound_.begin() + count);
    return out;
  }
  bool write(const Bytes& frame, NLErrorPtr* error) override {
    WriteHandler handler;
    bool refused = false;
    change([&] {
      refused = writeFails_ || peerClosed_ || released_;
      if (refused) return;
      written_.push_back(frame);
      handler = handler_;
    });
    if (refused) {
      if (error) *error = NLError::errorWithDomain("write failed", -1);
      return false;
    }
    if (handler) handler(*this, frame);
    return true;
  }
  void clearBuffer(int32_t count, NLErrorPtr*) override {
    change([&] {
      size_t n = std::min<size_t>(static_cast<size_t>(count), inbound_.size());
      inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(n));
      ++clears_;
    });
  }
  void implClose() override {
    change([&] {
      released_ = true;
      ++implCloses_;
    });
  }
  void interruptRead() override {
    change([&] { interrupted_ = true; });
  }

 private:
  // Changes the pipe's state under its lock; letting go of it wakes whoever waits on it.
  template <class Fn>
  void change(Fn&& fn) {
    platform::MutexLock lock(mutex_);
    fn();
  }

  mutable platform::Mutex mutex_;
  Bytes inbound_;
  std::vector<Bytes> written_;
  WriteHandler handler_;
  bool writeFails_ = false;
  bool peerClosed_ = false;
  bool released_ = false;
  bool interrupted_ = false;
  int clears_ = 0;
  int implCloses_ = 0;
};

template <typename T>
using Async = kuvaro::testing::Async<T>;

// Makes a call that blocks until the reader answers (or a time-out of the
// clock that nobody may advance) on a thread of its own, and waits for it
// under the watchdog: a reply that never comes fails the test, naming `what`.
template <typename Fn>
auto blockingCall(std::string_view what, Fn&& fn) {
  using T = decltype(fn());
  Async<T> call{std::function<T()>(std::forward<Fn>(fn))};
  return call.get(what);
}

// Draws frame serial numbers until the next request gets serial 1.
inline void nextSerialIsOne() {
  NLSimIdGenerator generator(254);
  while (generator.serialId(NLAbstractDuplexDeviceConnection::idGenSync(), 2) != 253) {
  }
}

// A ManualClock for the test's lifetime; the connection's threads start after it.
using ManualClockTest = kuvaro::testing::ManualClockTest;

// A started connection over an in-memory pipe, closed after each test.
class PipeConnectionTest : public kuvaro::testing::FreshProcessTest {
 protected:
  void afterReset() override {
    conn = std::make_shared<PipeConnection>();
    conn->startService();
  }
  void beforeTearDown() override {
    conn->close();
    conn.reset();
  }

  std::shared_ptr<PipeConnection> conn;
};

}  // namespace linktest
