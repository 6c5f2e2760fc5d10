#pragma once
// The system log: every debug line of the reader stacks and the platform goes here.
// A sink receives (level, tag, message); the default sink writes to stderr at
// Warning and above. Tests install a capturing sink.
//
// Never pass card numbers, tracks, PIN blocks, keys or passwords to the log;
// see redact helpers where the owning module defines them.

#include <functional>
#include <string>
#include <string_view>

namespace platform::log {

enum class Level { Debug = 0, Info = 1, Warning = 2, Error = 3 };

using Sink = std::function<void(Level, std::string_view tag, std::string_view message)>;

// Replaces the sink (nullptr restores the default). Thread-safe.
void setSink(Sink sink);
// Lines below this level are dropped before reaching the sink. Default Info;
// the environment variable KUVARO_LOG_LEVEL (debug|info|warning|error) overrides.
void setLevel(Level level);
Level level();
bool enabled(Level level);

void write(Level level, std::string_view tag, std::string_view message);
inline void debug(std::string_view tag, std::string_view m) { write(Level::Debug, tag, m); }
inline void info(std::string_view tag, std::string_view m) { write(Level::Info, tag, m); }
inline void warning(std::string_view tag, std::string_view m) { write(Level::Warning, tag, m); }
inline void error(std::string_view tag, std::string_view m) { write(Level::Error, tag, m); }

}  // namespace platform::log
