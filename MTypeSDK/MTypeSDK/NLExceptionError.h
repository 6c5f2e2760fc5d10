#pragma once
// Errors of the ME-series reader stack and the shared error stack.
//
// An error of the family is a platform error (domain, code, user info) whose
// domain names its exception class and whose user info carries the exception,
// made where the failure happened so that it records that call stack:
//   "NLErrorExceptionInfo"        -> the NLException (name, reason)
//   "NLErrorCallStackSymbolsInfo" -> its call-stack symbols (array of text)
// Errors are immutable once made and travel as shared pointers, so the error
// stack and the responses can hand out the same object.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/object.h"

inline constexpr std::string_view kNLErrorExceptionInfo = "NLErrorExceptionInfo";
inline constexpr std::string_view kNLErrorCallStackSymbolsInfo = "NLErrorCallStackSymbolsInfo";

// The exception carried by a family error: a name (the exception class) and a
// reason, with the call stack captured where it was made.
class NLException : public platform::Object {
 public:
  NLException() = default;
  NLException(std::string name, std::string reason);
  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  const std::vector<std::string>& callStackSymbols() const { return stack_; }

  KUVARO_CLASS(NLException)

 private:
  std::string name_;
  std::string reason_;
  std::vector<std::string> stack_;
};

// The platform error as an object with identity, so that a plain error and a
// family error can travel through one pointer type and be told apart by class.
class NLError : public platform::Error {
 public:
  NLError(std::string domain, int64_t code, platform::Dictionary userInfo = {});
  virtual ~NLError() = default;
  // A plain error (not of the family), e.g. the link layer's pack error.
  static std::shared_ptr<NLError> errorWithDomain(std::string domain, int64_t code,
                                                  platform::Dictionary userInfo = {});
  virtual std::string_view className() const { return "NLError"; }
  // "<domain>(<code>): <reason>" for family errors; domain and code otherwise.
  virtual std::string description() const;
};

using NLErrorPtr = std::shared_ptr<NLError>;

class NLExceptionError : public NLError {
 public:
  // Use errorWithCode / errorWithReason; public for make_shared.
  NLExceptionError(std::string_view exceptionClass, int64_t code, std::string_view reason);

  static std::string_view exceptionClass() { return "NLException"; }
  static constexpr int64_t kDefaultCode = -100;
  static std::shared_ptr<NLExceptionError> errorWithCode(int64_t code, std::string_view reason);
  static std::shared_ptr<NLExceptionError> errorWithReason(std::string_view reason);

  std::string_view className() const override { return "NLExceptionError"; }
  std::string description() const override;
  // The carried exception and its reason.
  std::shared_ptr<NLException> exception() const;
  std::string reason() const;
};

// Declares one error class of the family: its exception class name and the
// code that errorWithReason gives.
#define NL_ERROR_CLASS(Name, Base, ExceptionName, DefaultCode)                           \
  class Name : public Base {                                                             \
   public:                                                                               \
    using Base::Base;                                                                    \
    static std::string_view exceptionClass() { return ExceptionName; }                   \
    static constexpr int64_t kDefaultCode = DefaultCode;                                 \
    static std::shared_ptr<Name> errorWithCode(int64_t code, std::string_view reason) {  \
      return std::make_shared<Name>(exceptionClass(), code, reason);                     \
    }                                                                                    \
    static std::shared_ptr<Name> errorWithReason(std::string_view reason) {              \
      return errorWithCode(kDefaultCode, reason);                                        \
    }                                                                                    \
    std::string_view className() const override { return #Name; }                        \
  };

NL_ERROR_CLASS(NLDeviceError, NLExceptionError, "NLDeviceException", -100)
NL_ERROR_CLASS(NLNullPointerError, NLExceptionError, "NLNullPointerException", -100)
NL_ERROR_CLASS(NLDeviceRTError, NLExceptionError, "NLDeviceRTException", -100)
NL_ERROR_CLASS(NLNotSupportedConnTypeError, NLDeviceRTError, "NLNotSupportedConnTypeException", -100)
NL_ERROR_CLASS(NLProcessTimeoutError, NLDeviceRTError, "NLProcessTimeoutException", -101)
NL_ERROR_CLASS(NLDeviceOutofLineError, NLDeviceRTError, "NLDeviceOutofLineException", -102)
NL_ERROR_CLASS(NLDeviceInvokeError, NLDeviceRTError, "NLDeviceInvokeException", -103)
NL_ERROR_CLASS(NLEmvTransferError, NLDeviceRTError, "NLEmvTransferException", -107)
NL_ERROR_CLASS(NLDeviceInvokeCanceledError, NLDeviceRTError, "NLDeviceInvokeCanceledException", -9001)

// Codes in use across the stack.
inline constexpr int64_t kNLErrorCodeSerialization = -106;

// The process-wide stack of recent failures. Pushes come from every thread, so
// the list is locked; it keeps the newest kCapacity entries (older ones are
// dropped) so that a long-running process without readers cannot grow it
// without bound.
class NLExceptionErrorStack {
 public:
  static constexpr size_t kCapacity = 256;

  static NLExceptionErrorStack& sharedInstance();

  void push(std::shared_ptr<NLExceptionError> error);
  // The last error, removed (with every other occurrence of the same object).
  std::shared_ptr<NLExceptionError> pop();
  // The last error; the whole stack is emptied.
  std::shared_ptr<NLExceptionError> lastError();
  void clearAll();
  // A snapshot, oldest first.
  std::vector<std::shared_ptr<NLExceptionError>> errors() const;

  // Tests only: empties the shared stack.
  static void resetForTesting();

 private:
  NLExceptionErrorStack() = default;
  mutable platform::Mutex lock_;
  std::deque<std::shared_ptr<NLExceptionError>> errors_ GUARDED_BY(lock_);
};

// Pushes a plain error of the reason onto the shared stack: how the packagers
// and field serializers report a value they could not convert.
inline void pushReason(const std::string& reason) {
  NLExceptionErrorStack::sharedInstance().push(NLExceptionError::errorWithReason(reason));
}

// Texts of the record-store codes -8000 .. -7995.
class NLErrorCode {
 public:
  // An empty text for any other code.
  static std::string getErrorCodeDesc(int32_t code);
};
