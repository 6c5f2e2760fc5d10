#include "platform/foundation/error.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace platform {

Error Error::withDescription(std::string domain, int64_t code, std::string description) {
  Dictionary info;
  info.set(std::string(kLocalizedDescriptionKey), Value(std::move(description)));
  return Error(std::move(domain), code, std::move(info));
}

std::string Error::localizedDescription() const {
  if (const Value* v = userInfo.find(kLocalizedDescriptionKey); v != nullptr && v->string() != nullptr) {
    return *v->string();
  }
  return domain + " error " + std::to_string(code);
}

Exception::Exception(std::string name, std::string reason, Dictionary userInfo)
    : std::runtime_error(reason),
      name_(std::move(name)),
      reason_(std::move(reason)),
      userInfo_(std::move(userInfo)),
      stack_(captureCallStack(1)) {}

namespace {

// "binary(mangled+0x1f) [0x4005d2]" → "binary(readable+0x1f) [0x4005d2]".
// Lines without a symbol (static functions, stripped binaries) stay as they are.
std::string demangleLine(const char* line) {
  std::string s(line);
  size_t open = s.find('(');
  size_t plus = s.find('+', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return s;
  std::string mangled = s.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !readable) return s;
  return s.substr(0, open + 1) + readable.get() + s.substr(plus);
}

}  // namespace

std::vector<std::string> captureCallStack(int skip) {
  constexpr int kMaxFrames = 128;
  void* frames[kMaxFrames];
  int count = backtrace(frames, kMaxFrames);
  // Our caller's frame is the one holding our return address. Counting from the
  // top would be off when backtrace() runs behind an interceptor (sanitizers).
  void* caller = __builtin_return_address(0);
  int callerIndex = 1;
  for (int i = 0; i < count; ++i) {
    if (frames[i] == caller) {
      callerIndex = i;
      break;
    }
  }
  int first = callerIndex + (skip > 0 ? skip : 0);
  std::vector<std::string> out;
  if (count <= first) return out;
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames + first, count - first),
                                                       &std::free);
  out.reserve(static_cast<size_t>(count - first));
  for (int i = 0; i < count - first; ++i) {
    if (symbols) {
      out.push_back(demangleLine(symbols.get()[i]));
    } else {  // no memory for the names: the bare addresses still tell something
      char buf[32];
      std::snprintf(buf, sizeof buf, "[%p]", frames[first + i]);
      out.emplace_back(buf);
    }
  }
  return out;
}

}  // namespace platform
