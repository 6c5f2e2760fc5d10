#include "platform/foundation/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/foundation/mutex.h"
#include "platform/foundation/text.h"

namespace platform::log {

namespace {

std::optional<Level> levelFromEnvironment() {
  const char* env = std::getenv("KUVARO_LOG_LEVEL");
  if (env == nullptr) return std::nullopt;
  std::string name = text::toLower(text::trim(env));
  if (name == "debug") return Level::Debug;
  if (name == "info") return Level::Info;
  if (name == "warning" || name == "warn") return Level::Warning;
  if (name == "error") return Level::Error;
  return std::nullopt;
}

const char* levelName(Level level) {
  switch (level) {
    case Level::Debug: return "D";
    case Level::Info: return "I";
    case Level::Warning: return "W";
    case Level::Error: return "E";
  }
  return "?";
}

// The environment decides both the filter and what the default sink prints:
// unset, everything from Info reaches a sink, and stderr shows Warning and up;
// set, both start at the named level.
struct State {
  std::optional<Level> fromEnvironment = levelFromEnvironment();
  std::atomic<int> level{static_cast<int>(fromEnvironment.value_or(Level::Info))};
  Level stderrLevel = fromEnvironment.value_or(Level::Warning);
  // The sink runs under the lock, the one call-out that does on purpose: once
  // setSink returns the old sink is never called again (a test's sink may
  // capture locals), and lines from different threads do not interleave. A
  // sink may log itself: that line reaches it without taking the lock again.
  Mutex mutex;
  Sink sink GUARDED_BY(mutex);
};

thread_local bool tInSink = false;

State& state() {
  static State s;
  return s;
}

void writeToStderr(Level level, std::string_view tag, std::string_view message) {
  if (level < state().stderrLevel) return;
  std::string line;
  line.reserve(tag.size() + message.size() + 8);
  line.append(levelName(level)).append(" [").append(tag).append("] ").append(message).push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void setSink(Sink sink) {
  State& s = state();
  MutexLock lock(s.mutex);
  s.sink = std::move(sink);
}

void setLevel(Level level) { state().level.store(static_cast<int>(level)); }

Level level() { return static_cast<Level>(state().level.load()); }

bool enabled(Level level) { return static_cast<int>(level) >= state().level.load(); }

void write(Level level, std::string_view tag, std::string_view message) {
  if (!enabled(level)) return;
  State& s = state();
  if (tInSink) {
    // A line the sink logs itself: this thread runs the sink, so it holds the
    // lock already, and the sink gets the line at once.
    s.mutex.assertHeld();
    s.sink(level, tag, message);
    return;
  }
  MutexLock lock(s.mutex);
  if (s.sink) {
    struct InSink {
      InSink() { tInSink = true; }
      ~InSink() { tInSink = false; }
    } inSink;
    s.sink(level, tag, message);
  } else {
    writeToStderr(level, tag, message);
  }
}

}  // namespace platform::log
