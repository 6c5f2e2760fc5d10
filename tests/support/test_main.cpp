// The main of every test program. Besides running the tests it keeps a
// watchdog: shortly before the limit ctest gives the program, it says which
// case was running and for how long, prints every thread's stack (through gdb,
// when the machine has it) and aborts the program. ctest would otherwise kill
// it without a word, and the log of a CI run that hung once would not say where.
// It takes only the last seconds of ctest's limit, which a sound run never nears.
//
// ctest passes its limit in the environment (cmake/GTestSuites.cmake):
// KUVARO_TEST_TIMEOUT, in seconds. Without it (a program run by hand) there is
// no watchdog.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long secondsFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return 0;
  char* end = nullptr;
  const long seconds = std::strtol(value, &end, 10);
  return end != value && *end == '\0' && seconds > 0 ? seconds : 0;
}

// Never destroyed: its thread watches until the process ends.
class TestWatchdog {
 public:
  explicit TestWatchdog(long programSeconds) : programStart_(Clock::now()) {
    // Time to print the stacks before ctest's own limit: gdb takes seconds to
    // read a sanitizer build's symbols.
    const long margin = programSeconds >= 60 ? 20 : programSeconds / 3;
    deadline_ = programStart_ + std::chrono::seconds(programSeconds - margin);
    std::thread([this] { watch(); }).detach();  // lives as long as the process
  }

  void started(const ::testing::TestInfo& info) {
    std::lock_guard lock(mutex_);
    running_ = std::string(info.test_suite_name()) + "." + info.name();
    caseStart_ = Clock::now();
  }
  void ended() {
    std::lock_guard lock(mutex_);
    running_.clear();
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    while (Clock::now() < deadline_) cv_.wait_until(lock, deadline_);
    report(Clock::now());
  }

  [[noreturn]] void report(Clock::time_point now) {
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    std::fflush(stdout);
    const long ran = duration_cast<seconds>(now - programStart_).count();
    if (running_.empty()) {
      std::fprintf(stderr, "\nwatchdog: the program ran %ld s, near its limit, between test cases\n", ran);
    } else {
      const long caseRan = duration_cast<seconds>(now - caseStart_).count();
      std::fprintf(stderr, "\nwatchdog: the program ran %ld s, near its limit; %s has run %ld s, stuck here:\n",
                   ran, running_.c_str(), caseRan);
    }
    printStacks();
    std::fprintf(stderr, "watchdog: aborting %s\n", running_.empty() ? "the program" : running_.c_str());
    std::fflush(stderr);
    std::abort();
  }

  // Every thread's stack, printed by gdb attached to this process; the other
  // threads go on meanwhile, but what hangs stays where it hangs.
  static void printStacks() {
    const pid_t self = getpid();
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string pid = std::to_string(self);
    const pid_t child = fork();
    if (child == 0) {
      dup2(STDERR_FILENO, STDOUT_FILENO);
      alarm(60);  // gdb itself must not hang the report
      execlp("gdb", "gdb", "-p", pid.c_str(), "-batch", "-nx", "-q", "-ex", "set pagination off", "-ex",
             "thread apply all bt", static_cast<char*>(nullptr));
      std::fprintf(stderr, "watchdog: no gdb to print the threads' stacks\n");
      _exit(127);
    }
    if (child > 0) {
      int status = 0;
      waitpid(child, &status, 0);
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  const Clock::time_point programStart_;
  Clock::time_point deadline_;
  std::string running_;  // guarded by mutex_
  Clock::time_point caseStart_;
};

// Tells the watchdog which case runs; gtest owns (and at exit deletes) this.
class TestWatchdogListener : public ::testing::EmptyTestEventListener {
 public:
  explicit TestWatchdogListener(TestWatchdog& watchdog) : watchdog_(watchdog) {}
  void OnTestStart(const ::testing::TestInfo& info) override { watchdog_.started(info); }
  void OnTestEnd(const ::testing::TestInfo&) override { watchdog_.ended(); }

 private:
  TestWatchdog& watchdog_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  const long programSeconds = secondsFromEnvironment("KUVARO_TEST_TIMEOUT");
  if (programSeconds > 0) {
    static auto* watchdog = new TestWatchdog(programSeconds);
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestWatchdogListener(*watchdog));
  }
  return RUN_ALL_TESTS();
}
