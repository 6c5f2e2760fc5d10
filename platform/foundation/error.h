#pragma once
// Error values: a domain, a code and a user-info dictionary. Operations that can
// fail return std::optional / an Error out-parameter; exceptions are used only
// where the design raises and catches them (Exception below).

#include <string>
#include <string_view>
#include <vector>
#include <stdexcept>

#include "platform/foundation/value.h"

namespace platform {

inline constexpr std::string_view kLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr std::string_view kLocalizedFailureReasonKey = "NSLocalizedFailureReason";
inline constexpr std::string_view kUnderlyingErrorKey = "NSUnderlyingError";

// Domains the platform itself uses.
inline constexpr std::string_view kFoundationErrorDomain = "platform.foundation";
inline constexpr std::string_view kPosixErrorDomain = "platform.posix";

struct Error {
  std::string domain;
  int64_t code = 0;
  Dictionary userInfo;

  Error() = default;
  Error(std::string domain, int64_t code, Dictionary userInfo = {})
      : domain(std::move(domain)), code(code), userInfo(std::move(userInfo)) {}
  // Convenience: the user info holds just the localized description.
  static Error withDescription(std::string domain, int64_t code, std::string description);

  // userInfo[NSLocalizedDescription] when present, else "<domain> error <code>".
  std::string localizedDescription() const;

  friend bool operator==(const Error& a, const Error& b) {
    return a.domain == b.domain && a.code == b.code && a.userInfo == b.userInfo;
  }
};

// An exception with a name, a reason, optional user info and the call stack
// captured where it was made.
class Exception : public std::runtime_error {
 public:
  Exception(std::string name, std::string reason, Dictionary userInfo = {});
  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  const Dictionary& userInfo() const { return userInfo_; }
  // One frame a line, innermost first, as far as the runtime can symbolize.
  const std::vector<std::string>& callStackSymbols() const { return stack_; }

 private:
  std::string name_;
  std::string reason_;
  Dictionary userInfo_;
  std::vector<std::string> stack_;
};

// The current call stack (innermost first), skipping `skip` frames of the caller.
std::vector<std::string> captureCallStack(int skip = 0);

}  // namespace platform
