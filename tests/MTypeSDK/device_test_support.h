#pragma once
// Fixtures of the device-model tests.
//
// ScriptedExecutor: an executor that records what a module hands it (the
// command object, the time-out, whether a listener came along) and answers
// with replies the test queued; for tests of how a module maps its arguments
// and its replies. A listener call gets its reply as the executor's event.
//
// SimReaderTest: a reader object connected through the driver to the
// simulated ME reader (its core and command scripts) over an in-memory link,
// on a ManualClock; for tests of whole exchanges.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MTypeSDK/RIRUD/NLDevice.h"
#include "MTypeSDK/RIRUD/NLMESeriesDevice.h"
#include "MTypeSDK/RIRUD/NLMESeriesDriver.h"
#include "MTypeSDK/link_test_support.h"
#include "sim/mereader/me_command_scripts.h"
#include "sim/mereader/me_reader_core.h"

namespace devicetest {

using platform::Bytes;
using linktest::blockingCall;

class ScriptedExecutor : public NLDeviceExecutor {
 public:
  struct Call {
    std::shared_ptr<NLDeviceCommand> cmd;
    std::optional<int32_t> timeout;  // nullopt: sent without one
    bool withListener = false;
  };

  std::vector<Call> calls;
  std::deque<std::shared_ptr<NLDeviceResponse>> replies;  // one per call; none left: an error reply
  bool alive = true;

  template <typename T>
  std::shared_ptr<T> cmdAt(size_t i) const {
    return i < calls.size() ? std::dynamic_pointer_cast<T>(calls[i].cmd) : nullptr;
  }

  std::shared_ptr<NLDeviceResponse> invoke(std::shared_ptr<NLDeviceCommand> cmd,
                                           std::shared_ptr<NLDeviceEventListener> listener) override {
    return run(std::move(cmd), std::nullopt, std::move(listener));
  }
  std::shared_ptr<NLDeviceResponse> invoke(std::shared_ptr<NLDeviceCommand> cmd, int32_t timeout,
                                           std::shared_ptr<NLDeviceEventListener> listener) override {
    return run(std::move(cmd), timeout > 0 ? std::optional<int32_t>(timeout) : std::nullopt, std::move(listener));
  }
  std::shared_ptr<NLDeviceResponse> invoke(std::shared_ptr<NLDeviceCommand> cmd, int32_t timeout) override {
    return run(std::move(cmd), timeout, nullptr);
  }
  std::shared_ptr<NLDeviceResponse> invoke(std::shared_ptr<NLDeviceCommand> cmd) override {
    return run(std::move(cmd), std::nullopt, nullptr);
  }
  void cancelCurrentExecCmd() override {}
  void destroy() override { alive = false; }
  bool isAlive() const override { return alive; }
  bool isBusy() const override { return false; }
  int32_t deviceConnectionState() const override { return alive ? 1 : 3; }
  std::shared_ptr<NLDirectMessageListenerManager> directMessageListenerManager() const override { return nullptr; }

 private:
  std::shared_ptr<NLDeviceResponse> run(std::shared_ptr<NLDeviceCommand> cmd, std::optional<int32_t> timeout,
                                        std::shared_ptr<NLDeviceEventListener> listener) {
    calls.push_back({cmd, timeout, listener != nullptr});
    std::shared_ptr<NLDeviceResponse> reply;
    if (replies.empty()) {
      reply = NLErrorResponse::initWithError(NLDeviceInvokeError::errorWithReason("no reply scripted"));
    } else {
      reply = replies.front();
      replies.pop_front();
    }
    if (!listener) return reply;
    listener->onEvent(std::make_shared<NLInvokeEvent>("EVENT_EXECUTE_FINISH_1", reply));
    return nullptr;
  }
};

// A reader object over a ScriptedExecutor.
class StubDevice : public NLAbstractDevice {
 public:
  explicit StubDevice(std::shared_ptr<ScriptedExecutor> executor) : NLAbstractDevice(executor) {}
};

class ScriptedModuleTest : public kuvaro::testing::FreshProcessTest {
 protected:
  std::shared_ptr<ScriptedExecutor> executor = std::make_shared<ScriptedExecutor>();
  std::shared_ptr<StubDevice> device = std::make_shared<StubDevice>(executor);
};

// Collects the events a listener gets (on the main thread, which the test pumps).
class PumpedEventLog : public NLDeviceEventListener {
 public:
  void onEvent(std::shared_ptr<NLDeviceEvent> event) override { events.push_back(std::move(event)); }
  std::vector<std::shared_ptr<NLDeviceEvent>> events;
};

// Connection parameters of any type.
class TypeParams : public NLDeviceConnParams {
 public:
  explicit TypeParams(int32_t type) : type_(type) {}
  int32_t connectType() const override { return type_; }

 private:
  int32_t type_;
};

// Links each new connection to the simulated reader core through a pipe.
class SimReaderConnector : public NLDeviceConnector {
 public:
  explicit SimReaderConnector(std::shared_ptr<sim::MeReaderCore> core) : core_(std::move(core)) {}
  std::vector<int32_t> supportConnType() const override { return {1}; }
  std::shared_ptr<NLDeviceConnection> createWithParams(const NLDeviceConnParams&, int64_t connectId,
                                                       NLErrorPtr*) override {
    auto pipe = std::make_shared<linktest::PipeConnection>(connectId);
    std::weak_ptr<sim::MeReaderCore> core = core_;
    pipe->setWriteHandler([core](linktest::PipeConnection&, const Bytes& frame) {
      if (auto c = core.lock()) c->receive(frame);
    });
    std::weak_ptr<linktest::PipeConnection> weakPipe = pipe;
    core_->setOutput([weakPipe](const Bytes& bytes) {
      if (auto p = weakPipe.lock()) p->push(bytes);
    });
    pipe->startService();
    last = pipe;
    return pipe;
  }
  std::shared_ptr<linktest::PipeConnection> last;

 private:
  std::shared_ptr<sim::MeReaderCore> core_;
};

class SimReaderTest : public kuvaro::testing::FreshProcessTest {
 protected:
  void afterReset() override {
    pointAtFiles();
    core = sim::MeReaderCore::create("sim.mereader.device-test");
    scripts = sim::MeCommandScripts::install(core);
    core->setFrameObserver([this](bool fromReader, const sim::MeFrame& frame) {
      if (fromReader) return;
      requestsSignal_.update([&] { requests_.push_back(frame); });
    });
    driver->registerConnector(std::make_shared<SimReaderConnector>(core));
    NLErrorPtr error;
    device = driver->connectWithConnParams(TypeParams(1), nullptr, &error);
    ASSERT_TRUE(device) << (error ? error->description() : "no error");
  }
  // Points the fresh process at the test's own files before the reader is
  // connected (which reads its configuration from the main bundle).
  virtual void pointAtFiles() {}
  void beforeTearDown() override {
    if (device) device->destroy();
    device.reset();
    core->setFrameObserver(nullptr);
  }

  template <typename M>
  std::shared_ptr<M> module(int32_t type) {
    return std::dynamic_pointer_cast<M>(device->standardModuleWithModuleType(type));
  }
  // The requests of a code the reader received, in order.
  std::vector<sim::MeFrame> requestsOf(uint16_t code) {
    auto held = requestsSignal_.lock();
    return requestsOfLocked(code);
  }
  // Waits (bounded) until the reader has received `count` requests of the code.
  bool waitForRequests(uint16_t code, size_t count) {
    return requestsSignal_.waitFor("the reader to receive a request",
                                   [&] { return requestsOfLocked(code).size() >= count; });
  }

  std::shared_ptr<NLMESeriesDriver> driver = std::make_shared<NLMESeriesDriver>();
  std::shared_ptr<sim::MeReaderCore> core;
  std::shared_ptr<sim::MeCommandScripts> scripts;
  std::shared_ptr<NLDevice> device;

 private:
  std::vector<sim::MeFrame> requestsOfLocked(uint16_t code) const {
    std::vector<sim::MeFrame> out;
    for (const auto& f : requests_)
      if (f.code == code) out.push_back(f);
    return out;
  }
  kuvaro::testing::Signal requestsSignal_;
  std::vector<sim::MeFrame> requests_;
};

}  // namespace devicetest
