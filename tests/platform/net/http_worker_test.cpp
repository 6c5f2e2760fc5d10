// The HTTP worker picks up a request handed over at any point of its loop at
// once, never only when its safety wait runs out.

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net_test_support.h"
#include "platform/net/http_client.h"

using platform::net::HttpClient;
using platform::net::HttpRequest;
using platform::net::HttpResult;
using platform::net::detail::WorkerPoint;
using namespace std::chrono_literals;
using RealClock = std::chrono::steady_clock;

namespace {

const char* name(WorkerPoint point) {
  switch (point) {
    case WorkerPoint::tookWork: return "after taking work";
    case WorkerPoint::started: return "after starting a transfer";
    case WorkerPoint::performed: return "after curl_multi_perform";
    case WorkerPoint::aboutToSleep: return "about to sleep";
    case WorkerPoint::requestReady: return "as a request is about to go out";
  }
  return "?";
}

// Parks the worker at one point of its loop while the test hands a request
// over, then lets it go and notes when the request starts. All of it in real
// time, every wait bounded.
class Parking {
 public:
  // Where the next hand-over happens; `intoSleep`: let the worker go first, so
  // the request comes as it goes to sleep or while it sleeps.
  struct Plan {
    WorkerPoint point;
    bool intoSleep = false;
  };

  void hook(WorkerPoint point, size_t active) {
    std::unique_lock lock(mutex_);
    if (point == WorkerPoint::started) {
      if (measuring_ && !started_) {
        started_ = RealClock::now();
        armed_ = next_;  // set here, before this request can finish
        answered_ = false;
        cv_.notify_all();
      }
      return;
    }
    if (!armed_) return;
    // Only while the worker is idle: the request before has finished in this
    // very loop (the points after the perform), or its reply is on the way
    // (the loop that reads it begins with taking work). When that reply was
    // read in a loop that began before it came, the worker parks after the
    // perform instead, as nothing would start another loop.
    bool here = false;
    if (point == WorkerPoint::tookWork) {
      here = armed_->point == point && answered_;
    } else if (active == 0) {
      here = armed_->point == point || (armed_->point == WorkerPoint::tookWork && point == WorkerPoint::performed);
    }
    if (!here) return;
    parkedAt_ = Plan{point, armed_->intoSleep};
    armed_.reset();
    go_ = false;
    parked_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, 10s, [&] { return go_; });
    parked_ = false;
    go_ = false;
  }

  void serverAnswered() {
    std::lock_guard lock(mutex_);
    answered_ = true;
  }

  // Waits for the worker to park where the last request planned it; where
  // it parked, nullopt when it did not.
  std::optional<Plan> waitParked() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, 10s, [&] { return parked_; })) return std::nullopt;
    return parkedAt_;
  }
  // The request about to be handed over is the one to time; `next` is where
  // the one after it will be handed over.
  void measure(Plan next) {
    std::lock_guard lock(mutex_);
    measuring_ = true;
    started_.reset();
    next_ = next;
  }
  void release() {
    std::lock_guard lock(mutex_);
    go_ = true;
    cv_.notify_all();
  }
  // How long after `from` the timed request started; nullopt when it did not
  // within the bound.
  std::optional<RealClock::duration> waitStarted(RealClock::time_point from) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, 10s, [&] { return started_.has_value(); })) return std::nullopt;
    measuring_ = false;
    return *started_ - from;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<Plan> armed_;
  std::optional<Plan> next_;
  Plan parkedAt_{WorkerPoint::aboutToSleep, true};
  bool answered_ = false;
  bool parked_ = false;
  bool go_ = false;
  bool measuring_ = false;
  std::optional<RealClock::time_point> started_;
};

class HttpWorkerTest : public nettest::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    server.routes().Get("/ping", [this](const httplib::Request&, httplib::Response& res) {
      parking.serverAnswered();
      res.set_content("pong", "text/plain");
    });
    server.start();
    platform::net::detail::setWorkerHookForTesting(
        [this](WorkerPoint point, size_t active) { parking.hook(point, active); });
  }
  void TearDown() override {
    platform::net::detail::setWorkerHookForTesting(nullptr);
    parking.release();
    client.reset();  // joins the worker before the server goes
    server.stop();
    NetTest::TearDown();
  }

  // A new connection each: the loopback server serves a kept-alive one only
  // on a beat of some tens of milliseconds.
  HttpRequest ping() const {
    HttpRequest request = HttpRequest::get(server.url("/ping"));
    request.headers = {{"Connection", "close"}};
    return request;
  }

  // libcurl makes its multi handle without the socket pair that
  // curl_multi_wakeup writes to when the process has no file descriptor
  // left, and says nothing: such a worker cannot be woken from its poll.
  static std::shared_ptr<HttpClient> clientWithoutWakeUp() {
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit none = saved;
    none.rlim_cur = 3;  // stdin, stdout and stderr: no new descriptor
    setrlimit(RLIMIT_NOFILE, &none);
    auto made = std::make_shared<HttpClient>();
    setrlimit(RLIMIT_NOFILE, &saved);
    return made;
  }

  // Hands `count` requests over to the idle worker, each at the next point
  // of its loop in turn, and times each from the hand-over to its start.
  void handOver(int count);

  Parking parking;
  nettest::LocalServer server;
  std::shared_ptr<HttpClient> client = std::make_shared<HttpClient>();
};

void HttpWorkerTest::handOver(int count) {
  const std::array<Parking::Plan, 4> plans = {{
      {WorkerPoint::tookWork},
      {WorkerPoint::performed},
      {WorkerPoint::aboutToSleep},
      {WorkerPoint::aboutToSleep, /*intoSleep=*/true},
  }};
  // A lost wake-up shows as a start only when the worker's safety wait (1 s)
  // runs out; a start takes well under a millisecond, and some tens of
  // milliseconds on a loaded machine.
  constexpr auto kLate = 500ms;
  auto ms = [](RealClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  auto label = [](const Parking::Plan& at) {
    return std::string(name(at.point)) + (at.intoSleep ? " (then into its sleep)" : "");
  };
  std::vector<RealClock::duration> took;
  std::map<std::string, int> byPoint;
  int completions = 0;
  for (int i = 0; i < count; ++i) {
    // The first goes to a worker asleep; each later one where the one before
    // planned it.
    Parking::Plan at{WorkerPoint::aboutToSleep, true};
    if (i > 0) {
      auto parked = parking.waitParked();
      ASSERT_TRUE(parked) << "hand-over " << i << ": the worker never parked";
      at = *parked;
    }
    parking.measure(plans[static_cast<size_t>(i + 1) % plans.size()]);
    RealClock::time_point from;
    if (at.intoSleep) {
      parking.release();
      from = RealClock::now();
      client->send(ping(), [&](HttpResult) { ++completions; });
    } else {
      client->send(ping(), [&](HttpResult) { ++completions; });
      from = RealClock::now();
      parking.release();
    }
    auto start = parking.waitStarted(from);
    ASSERT_TRUE(start) << "hand-over " << i << " " << label(at) << ": the request never started";
    ASSERT_LT(*start, kLate) << "hand-over " << i << " " << label(at) << " started only after " << ms(*start)
                             << " ms";
    took.push_back(*start);
    ++byPoint[label(at)];
    pump();
  }
  ASSERT_TRUE(parking.waitParked());
  parking.release();
  ASSERT_TRUE(pumpUntil("every completion on main", [&] { return completions == count; }));

  EXPECT_EQ(byPoint.size(), plans.size()) << "every point of the loop";
  std::sort(took.begin(), took.end());
  std::printf("hand-over to start: median %.2f ms, 99th %.2f ms, max %.2f ms;", ms(took[took.size() / 2]),
              ms(took[took.size() * 99 / 100]), ms(took.back()));
  for (const auto& [where, n] : byPoint) std::printf(" %s %d,", where.c_str(), n);
  std::printf("\n");
}

TEST_F(HttpWorkerTest, ARequestHandedOverAtAnyPointOfTheLoopStartsAtOnce) {
  for (bool wakeable : {true, false}) {
    SCOPED_TRACE(wakeable ? "a worker libcurl can wake" : "a worker libcurl cannot wake");
    if (!wakeable) {
      client.reset();
      client = clientWithoutWakeUp();
    }
    handOver(1000);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
