/*
 * Tests the device event dispatcher. It covers one listener per event name, one-shot
 * registrations, delivery through a run loop rather than inside dispatchEvent, the states of
 * process events, and an event holder that blocks its own thread until an event arrives. The
 * fixture derives from FreshProcessTest and exposes a test clock, so timestamps can be compared
 * with clock->now(). Delivery is observed by pumping the main run loop until no task is left.
 */
#include <gtest/gtest.h>

#include "MTypeSDK/RIRUD/NLEventDispatcher.h"
#include "MTypeSDK/link_test_support.h"

using namespace linktest;

namespace {

class Collector : public NLDeviceEventListener {
 public:
  // onEvent may run on another thread, so the lock guards names and onMain. onMain records the
  // thread of the latest delivery.
  void onEvent(std::shared_ptr<NLDeviceEvent> event) override {
    std::lock_guard<std::mutex> lock(mutex);
    names.push_back(event->eventName());
    onMain = platform::RunLoop::isMainThread();
  }
  std::mutex mutex;
  std::vector<std::string> names;
  bool onMain = false;
};

class EventDispatcherTest : public kuvaro::testing::FreshProcessTest {
 protected:
  // Runs what was queued for the main thread (this test's thread).
  void pumpMain() {
    // Runs one task at a time until none are pending, so tasks queued by earlier tasks also run.
    auto main = platform::RunLoop::main();
    while (main->pendingTaskCount() > 0) main->runOnce(platform::kDefaultMode, clock->ticks());
  }
  NLDeviceEventDispatcher& dispatcher = NLDeviceEventDispatcher::sharedInstance();
};

TEST_F(EventDispatcherTest, OneListenerPerNameAndOnceRegistrationsEndWithTheirEvent) {
  auto first = std::make_shared<Collector>();
  auto second = std::make_shared<Collector>();
  EXPECT_TRUE(dispatcher.registerEvent("E", first));
  // A second listener for a taken name, an empty name and a null listener are all refused.
  EXPECT_FALSE(dispatcher.registerEvent("E", second));
  EXPECT_FALSE(dispatcher.registerEvent("", second));
  EXPECT_FALSE(dispatcher.registerEvent("F", nullptr));
  // removeEvent hands back the removed listener, and returns nullptr once the name is free.
  EXPECT_EQ(dispatcher.removeEvent("E"), first);
  EXPECT_EQ(dispatcher.removeEvent("E"), nullptr);
  // A once registration serves one delivery, so the second E event finds no listener.
  EXPECT_TRUE(dispatcher.registerOnceEvent("E", second));

  dispatcher.dispatchEvent(std::make_shared<NLConnectionCloseEvent>("E"));
  dispatcher.dispatchEvent(std::make_shared<NLConnectionCloseEvent>("E"));
  dispatcher.dispatchEvent(std::make_shared<NLDeviceMenuEvent>(1, "x"));  // no name: not routable
  EXPECT_TRUE(second->names.empty()) << "delivery never runs inside dispatch";
  pumpMain();
  EXPECT_EQ(second->names, std::vector<std::string>{"E"});
  EXPECT_TRUE(second->onMain) << "a listener without a handler thread hears on main";
  EXPECT_TRUE(first->names.empty());
}

TEST_F(EventDispatcherTest, ProcessEventStates) {
  struct Case {
    std::shared_ptr<NLAbstractProcessDeviceEvent> event;
    int32_t state;
    std::string name;
  } cases[] = {
      {std::make_shared<NLConnectionCloseEvent>("c"), 2, "c"},
      {std::make_shared<NLConnectionCloseEvent>("c", NLError::errorWithDomain("x", 1)), 3, "c"},
      {std::make_shared<NLPinInputFinishedEvent>(), 1, "EVENT_PININPUT_FINISH"},
      {std::make_shared<NLOpenCardReaderEvent>(std::vector<int32_t>{4, 5}), 2, "EVENT_OPEN_CARDREADER_FINISH"},
      {std::make_shared<NLKeyBoardInputStringEvent>(platform::Value("12")), 2, "EVENT_KEYBOARD_READING_FINISH"},
      {std::make_shared<NLScannerFinishedEvent>(NLError::errorWithDomain("x", 1)), 3, "EVENT_SCANNER_FINISH"},
  };
  for (const auto& c : cases) {
    // An event built with an error takes state 3, the only state isFailed reports. The PIN event
    // starts at 1.
    EXPECT_EQ(c.event->state(), c.state) << c.name;
    EXPECT_EQ(c.event->eventName(), c.name);
    EXPECT_EQ(c.event->isFailed(), c.state == 3);
    // Timestamps are whole seconds taken from the test clock when the event is built.
    EXPECT_EQ(c.event->timestamp(), static_cast<int64_t>(clock->now().secondsSince1970));
  }
}

TEST_F(EventDispatcherTest, HolderWaitsOnItsThreadForTheEvent) {
  // Runs a holder on its own thread and returns the error its wait produced. A null event instead
  // removes the holder and calls onEvent(nullptr) directly.
  auto run = [&](std::shared_ptr<NLDeviceEvent> event) {
    Async<NLErrorPtr> waiter([&] {
      auto holder = std::make_shared<NLEventHolder>();
      dispatcher.registerOnceEvent("H", holder);
      NLErrorPtr error;
      // Blocks this thread until the holder hears an event, then writes the outcome into error.
      holder->startWait(&error);
      EXPECT_TRUE(holder->isClosed());
      return error;
    });
    // Its run loop waits through the clock once the holder has registered and waits.
    if (!waitForClockWaiters("the holder to wait for H")) return NLErrorPtr();
    EXPECT_TRUE(dispatcher.isRegistered("H"));
    if (event) {
      dispatcher.dispatchEvent(event);
    } else {
      auto holder = std::dynamic_pointer_cast<NLEventHolder>(dispatcher.removeEvent("H"));
      holder->onEvent(nullptr);  // from another thread, as a direct call
    }
    return waiter.get("the holder's wait to end");
  };
  // A failing close event passes its own error through, code 5 included.
  auto failed = run(std::make_shared<NLConnectionCloseEvent>("H", NLError::errorWithDomain("lost", 5)));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->code, 5);
  // A close without an error ends the wait with no error.
  EXPECT_EQ(run(std::make_shared<NLConnectionCloseEvent>("H")), nullptr);
  // onEvent(nullptr) ends the wait with an error of code 1 and an empty domain.
  auto missing = run(nullptr);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->code, 1);
  EXPECT_EQ(missing->domain, "");
}

}  // namespace
