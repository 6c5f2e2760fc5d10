// Bytes from an ME-series reader as the connection's reader thread takes them
// off the link: noise, frames of every type, replies to the request in
// flight (progress, final, refusals), the reader's own frames for the
// direct-message listeners, bad lengths and check values, cut frames.
//
// Input: a byte choosing the command in flight, then the stream. The request
// goes out first with serial number 1 (each input starts the numbers again),
// so a reply carries 2.

#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "MTypeSDK/RIRUD/NLPayloadSerializer.h"
#include "MTypeSDK/RIRUD/NLDeviceControlCommands.h"
#include "MTypeSDK/RIRUD/NLDuplexConnection.h"
#include "fuzz_support.h"
#include "me_fields.h"

namespace {

using platform::Bytes;
using namespace std::chrono_literals;

// A link whose far end is the input: the reader thread may read once the
// request has been written; at the end of the input a read waits until the
// connection interrupts it, as a quiet link does.
class FuzzLink : public NLAbstractDuplexDeviceConnection {
 public:
  explicit FuzzLink(Bytes stream)
      : NLAbstractDuplexDeviceConnection(std::make_shared<NLMESeriesDeviceTouchController>(), serializer(), 0),
        stream_(std::move(stream)) {}

  bool waitWritten() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return written_; });
  }
  // True once the reader has taken every byte and waits for more.
  bool waitDrained() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return drained_; });
  }

 protected:
  std::optional<Bytes> read(int32_t count, NLErrorPtr* error) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return written_ || interrupted_ || released_; });
    if (!interrupted_ && !released_ && count >= 0 && stream_.size() - position_ >= static_cast<size_t>(count)) {
      Bytes out(stream_.begin() + static_cast<std::ptrdiff_t>(position_),
                stream_.begin() + static_cast<std::ptrdiff_t>(position_ + count));
      position_ += static_cast<size_t>(count);
      return out;
    }
    drained_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return interrupted_ || released_; });
    interrupted_ = false;
    if (error) *error = NLError::errorWithDomain("link quiet", -1);
    return std::nullopt;
  }
  bool write(const Bytes&, NLErrorPtr*) override {
    std::lock_guard lock(mutex_);
    written_ = true;
    changed_.notify_all();
    return true;
  }
  void clearBuffer(int32_t count, NLErrorPtr*) override {
    std::lock_guard lock(mutex_);
    position_ += std::min(static_cast<size_t>(std::max(count, 0)), stream_.size() - position_);
  }
  void implClose() override {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  void interruptRead() override {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
  }

 private:
  static std::shared_ptr<NLCommandSerializer> serializer() {
    static const auto instance = std::make_shared<NLMEPayloadSerializer>();
    return instance;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const Bytes stream_;
  size_t position_ = 0;
  bool written_ = false;
  bool drained_ = false;
  bool interrupted_ = false;
  bool released_ = false;
};

class Progress : public NLInvokeStateNotifyListener {
 public:
  void notify(std::shared_ptr<NLDeviceResponse> response) override {
    if (response) response->processRslt();
  }
};

// Listens with a command class (the frame body decodes as its notification)
// or without one (code and body as they came).
class Listener : public NLDirectMessageListener {
 public:
  Listener(std::string id, const platform::ClassInfo* cls) : id_(std::move(id)), cls_(cls) {}
  std::string ListenerId() const override { return id_; }
  const platform::ClassInfo* ListenerCommandClass() const override { return cls_; }
  void notify(std::shared_ptr<NLDeviceResponse> response) override {
    if (response) response->processRslt();
  }
  void notifyCmd(const Bytes& code, const Bytes& body) override {}

 private:
  std::string id_;
  const platform::ClassInfo* cls_;
};

std::shared_ptr<NLDeviceCommand> commandFor(uint8_t choice) {
  switch (choice % 4) {
    case 0: return std::make_shared<NLCmdDeviceGetTime>();
    case 1: return std::make_shared<NLCmdUpdateAppOrFirmware>();
    case 2: return std::make_shared<NLCmdDeviceEcho>(Bytes{0x01, 0x02});
    default: return std::make_shared<FuzzEveryFieldCommand>();
  }
}

// False when `limit` passed first.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  for (auto deadline = std::chrono::steady_clock::now() + limit; !done();) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  auto command = commandFor(in.byte());

  auto link = std::make_shared<FuzzLink>(in.rest());
  link->startService();
  link->registerDirectMessageListener(std::make_shared<Listener>("decoded", &FuzzEveryFieldCommand::staticClass()));
  link->registerDirectMessageListener(std::make_shared<Listener>("raw", nullptr));

  std::atomic<bool> answered{false};
  std::thread sender([link, command, &answered] {
    NLErrorPtr error;
    link->send(command, -1.0, std::make_shared<Progress>(), &error);
    answered = true;
  });
  if (!link->waitWritten() || !link->waitDrained()) abort();
  // With the request answered, the reader's own frames go to the listeners
  // now: let those deliveries (each holding the connection) run first. Held
  // besides: this function and the reader thread.
  if (answered) waitUntil([&] { return link.use_count() <= 2; }, 2s);
  link->close();
  sender.join();
  // Deliveries queued for the listeners hold the connection until they ran;
  // a connection that does not settle is a hang to report.
  if (!waitUntil([&] { return link.use_count() == 1; }, 10s)) abort();
  // Serial numbers start again at 1 for the next input; the shared error
  // stack is emptied, so that an input leaves nothing behind.
  NLSimIdGenerator(254).clearAll();
  NLExceptionErrorStack::sharedInstance().clearAll();
  return 0;
}
