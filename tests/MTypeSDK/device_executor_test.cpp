/*
 * Tests the lifecycle of NLDefaultDeviceExecutor over in-process pipe connections. PipeConnector
 * hands out PipeConnection objects whose write handler decodes each written frame and pushes three
 * reply frames coded "08", "08" and "00". RecordingListener collects events on its own run-loop
 * thread and guards them with a Signal, so a test blocks until enough events have arrived instead
 * of sleeping. The tests cover distinct ids and per-executor close events, refusal after destroy,
 * synchronous and listener-based invocation, and a failed connect that leaves no listener behind.
 */
#include <gtest/gtest.h>

#include "MTypeSDK/RIRUD/NLDeviceControlCommands.h"
#include "MTypeSDK/RIRUD/NLDeviceExecutor.h"
#include "MTypeSDK/RIRUD/NLEventDispatcher.h"
#include "MTypeSDK/link_test_support.h"

using namespace linktest;

namespace {

// Connection parameters that report connect type 1, the single type PipeConnector lists in
// supportConnType.
class Params : public NLDeviceConnParams {
 public:
  int32_t connectType() const override { return 1; }
};

// Makes pipe connections whose reader answers "08", "08", "00" to everything.
class PipeConnector : public NLDeviceConnector {
 public:
  // When set, createWithParams fills the optional error out-parameter and returns null, so no
  // connection exists for the executor.
  bool fail = false;
  // Holds the most recently created connection and is replaced on every successful call, so the
  // connector keeps that connection alive too.
  std::shared_ptr<PipeConnection> last;
  std::vector<int32_t> supportConnType() const override { return {1}; }
  std::shared_ptr<NLDeviceConnection> createWithParams(const NLDeviceConnParams&, int64_t connectId,
                                                       NLErrorPtr* error) override {
    if (fail) {
      // The error is written only when the caller passes a slot for it.
      if (error) *error = NLError::errorWithDomain("Connect to ble device failed", -1);
      return nullptr;
    }
    // The connection takes the connectId supplied by the executor; the first test checks that its
    // connectionId() is that number as text.
    last = std::make_shared<PipeConnection>(connectId);
    last->setWriteHandler([](PipeConnection& pipe, const Bytes& frame) {
      // Each written frame is decoded back into a request so that every reply can be built with
      // replyTo against it.
      auto req = *ReaderFrame::decode(frame);
      // Every request gets three replies in this order, so an asynchronous invocation sees exactly
      // three events and the last one carries the "00" reply.
      for (const char* code : {"08", "08", "00"}) pipe.push(ReaderFrame::replyTo(req, code).encode());
    });
    // The service is started before the connection is returned, so it is already running when the
    // executor receives it.
    last->startService();
    return last;
  }
};

// Records events on a worker thread of its own.
class RecordingListener : public NLDeviceEventListener {
 public:
  // Each listener owns a named thread with a run loop; performHandler hands it out, and onEvent
  // asserts that delivery happens on it.
  RecordingListener() : worker_(platform::Thread::startWithRunLoop("test.listener")) {}
  // Stopping the run loop and joining before the members are destroyed means no event can land in
  // events_ after it has gone.
  ~RecordingListener() override {
    worker_->stopRunLoop();
    worker_->join();
  }
  std::shared_ptr<platform::Thread> performHandler() override { return worker_; }
  void onEvent(std::shared_ptr<NLDeviceEvent> event) override {
    EXPECT_TRUE(worker_->isCurrent());
    // The append happens inside Signal::update, so a waitFor blocked on another thread is woken to
    // recheck its predicate.
    changed_.update([&] { events_.push_back(event); });
  }
  // Blocks until at least n events have arrived and returns a copy taken under the lock. `what`
  // names the wait in failure output.
  std::vector<std::shared_ptr<NLDeviceEvent>> waitFor(size_t n, std::string_view what) {
    changed_.waitFor(what, [&] { return events_.size() >= n; });
    auto lock = changed_.lock();
    return events_;
  }
  size_t count() {
    auto lock = changed_.lock();
    return events_.size();
  }

 private:
  std::shared_ptr<platform::Thread> worker_;
  kuvaro::testing::Signal changed_;
  std::vector<std::shared_ptr<NLDeviceEvent>> events_;
};

// Every test gets a new connector, so `fail` and `last` never carry over from an earlier test.
class DeviceExecutorTest : public kuvaro::testing::FreshProcessTest {
 protected:
  std::shared_ptr<PipeConnector> connector = std::make_shared<PipeConnector>();
  Params params;
};

// Two executors built from one connector must get different ids, close-event names derived from
// their own ids, and independent close listeners.
TEST_F(DeviceExecutorTest, EachExecutorHasItsOwnIdAndCloseEvent) {
  auto closedA = std::make_shared<RecordingListener>();
  auto closedB = std::make_shared<RecordingListener>();
  auto a = NLDefaultDeviceExecutor::initWithConnector(connector, params, closedA);
  auto b = NLDefaultDeviceExecutor::initWithConnector(connector, params, closedB);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->connId(), b->connId());
  EXPECT_EQ(a->closeEventName(), "EVENT_DEVICE_CONN_CLOSE_" + std::to_string(a->connId()));
  EXPECT_EQ(a->connection()->connectionId(), std::to_string(a->connId()));
  EXPECT_TRUE(a->isAlive());

  // destroy is called twice, yet the listener must end up with exactly one close event.
  a->destroy();
  a->destroy();
  auto events = closedA->waitFor(1, "the close event of executor A");
  ASSERT_EQ(events.size(), 1u);
  auto close = std::dynamic_pointer_cast<NLConnectionCloseEvent>(events[0]);
  ASSERT_TRUE(close);
  EXPECT_TRUE(close->isSuccess());
  EXPECT_EQ(close->eventName(), a->closeEventName());
  EXPECT_FALSE(a->isAlive());
  EXPECT_EQ(a->deviceConnectionState(), NLDefaultDeviceExecutor::kStateDestroyed);
  EXPECT_TRUE(b->isAlive()) << "the other executor's listener and link are untouched";
  EXPECT_EQ(closedB->count(), 0u);

  // Invoking on a destroyed executor returns null instead of sending anything.
  EXPECT_EQ(blockingCall("the refusal of a closed executor",
                         [&] { return a->invoke(std::make_shared<NLCmdCancelAndReset>(), 1); }),
            nullptr);
  // The refusal is recorded on the process-wide error stack with code -100 and the reason text
  // below.
  auto refused = NLExceptionErrorStack::sharedInstance().lastError();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, -100);
  EXPECT_EQ(refused->reason(), "throw new DeviceOutofLineException:connection is closed or not inited!");
  // B is destroyed and its close event awaited before the listeners go out of scope, so no
  // delivery races a listener's destructor.
  b->destroy();
  closedB->waitFor(1, "the close event of executor B");
}

TEST_F(DeviceExecutorTest, SynchronousAndAsynchronousInvocations) {
  auto executor = NLDefaultDeviceExecutor::initWithConnector(connector, params, nullptr);
  ASSERT_TRUE(executor);
  // With no listener, invoke blocks for up to 5 and returns the device response itself.
  auto response = blockingCall("the reply to a synchronous 1D 08",
                               [&] { return executor->invoke(std::make_shared<NLCmdCancelAndReset>(), 5); });
  ASSERT_TRUE(response);
  EXPECT_TRUE(response->isSuccess());

  auto listener = std::make_shared<RecordingListener>();
  // With a listener, invoke returns null at once and the three replies arrive as events instead.
  EXPECT_EQ(blockingCall("an asynchronous invocation to return",
                         [&] { return executor->invoke(std::make_shared<NLCmdCancelAndReset>(), 5, listener); }),
            nullptr);
  auto events = listener->waitFor(3, "three events of the asynchronous 1D 08");
  ASSERT_EQ(events.size(), 3u);
  std::string name = events[0]->eventName();
  // rfind at position 0 is a prefix test: the name must start with EVENT_EXECUTE_FINISH_ and carry
  // a suffix other than 0.
  EXPECT_EQ(name.rfind("EVENT_EXECUTE_FINISH_", 0), 0u);
  EXPECT_NE(name, "EVENT_EXECUTE_FINISH_0");
  // All three events share one name, so a listener can match every event of one invocation by that
  // name.
  for (const auto& e : events) EXPECT_EQ(e->eventName(), name);
  auto last = std::dynamic_pointer_cast<NLInvokeEvent>(events[2]);
  ASSERT_TRUE(last && last->deviceResponse());
  EXPECT_TRUE(last->deviceResponse()->isSuccess());
  executor->destroy();
}

TEST_F(DeviceExecutorTest, AFailedConnectMakesNoExecutorAndKeepsNoListener) {
  connector->fail = true;
  auto closed = std::make_shared<RecordingListener>();
  // The id the failed executor would have taken is assumed to be one past a freshly generated id;
  // no close listener may be registered under that name.
  int64_t before = NLDefaultDeviceExecutor::generateId();
  EXPECT_EQ(NLDefaultDeviceExecutor::initWithConnector(connector, params, closed), nullptr);
  EXPECT_FALSE(NLDeviceEventDispatcher::sharedInstance().isRegistered("EVENT_DEVICE_CONN_CLOSE_" +
                                                                      std::to_string(before + 1)));
}

}  // namespace
