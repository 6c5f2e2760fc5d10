/*
 * Implements the reader stack's error family and its shared error stack. Each NLExceptionError
 * builds an NLException when it is constructed, which captures the call stack at that point, and
 * stores the exception and its stack symbols in the user info under the two well-known keys.
 * exception() and reason() later read them back from there. NLExceptionErrorStack is a
 * mutex-guarded deque that keeps only the newest kCapacity errors: pop() removes the newest, and
 * lastError() returns it and empties everything. getErrorCodeDesc maps a small range of
 * record-store codes to fixed texts.
 */
#include "MTypeSDK/MTypeSDK/NLExceptionError.h"

#include <algorithm>
#include <array>

#include "platform/foundation/single_instance.h"

NLException::NLException(std::string name, std::string reason)
    : name_(std::move(name)), reason_(std::move(reason)), stack_(platform::captureCallStack(1)) {}

KUVARO_DEFINE_CLASS(NLException, platform::Object,
    .field("name", &NLException::name_)
    .field("reason", &NLException::reason_))

NLError::NLError(std::string domain, int64_t code, platform::Dictionary userInfo)
    : platform::Error(std::move(domain), code, std::move(userInfo)) {}

std::shared_ptr<NLError> NLError::errorWithDomain(std::string domain, int64_t code,
                                                  platform::Dictionary userInfo) {
  return std::make_shared<NLError>(std::move(domain), code, std::move(userInfo));
}

std::string NLError::description() const { return domain + "(" + std::to_string(code) + ")"; }

namespace {

platform::Dictionary exceptionInfo(std::string_view exceptionClass, std::string_view reason) {
  auto exception = std::make_shared<NLException>(std::string(exceptionClass), std::string(reason));
  platform::Array symbols;
  // Copies the captured frames into a platform array so that the symbols can sit in the dictionary
  // beside the exception.
  for (const auto& line : exception->callStackSymbols()) symbols.emplace_back(line);
  platform::Dictionary info;
  // The exception is stored as a generic Object value. exception() recovers it with a dynamic cast
  // and gives null if the key is missing or holds another class.
  info.set(std::string(kNLErrorExceptionInfo), platform::Value(std::shared_ptr<platform::Object>(exception)));
  info.set(std::string(kNLErrorCallStackSymbolsInfo), platform::Value(std::move(symbols)));
  return info;
}

}  // namespace

NLExceptionError::NLExceptionError(std::string_view exceptionClass, int64_t code, std::string_view reason)
    : NLError(std::string(exceptionClass), code, exceptionInfo(exceptionClass, reason)) {}

std::shared_ptr<NLExceptionError> NLExceptionError::errorWithCode(int64_t code, std::string_view reason) {
  // exceptionClass() here is this class's own static. Each class made by NL_ERROR_CLASS defines
  // its own errorWithCode, so each subclass gets its own domain name rather than "NLException".
  return std::make_shared<NLExceptionError>(exceptionClass(), code, reason);
}

std::shared_ptr<NLExceptionError> NLExceptionError::errorWithReason(std::string_view reason) {
  return errorWithCode(kDefaultCode, reason);
}

std::shared_ptr<NLException> NLExceptionError::exception() const {
  const platform::Value* v = userInfo.find(kNLErrorExceptionInfo);
  return v ? std::dynamic_pointer_cast<NLException>(v->object()) : nullptr;
}

std::string NLExceptionError::reason() const {
  auto e = exception();
  return e ? e->reason() : std::string();
}

std::string NLExceptionError::description() const { return NLError::description() + ": " + reason(); }

NLExceptionErrorStack& NLExceptionErrorStack::sharedInstance() {
  // Made once, on the first call, by a thread-safe function-local static; the pointer is never
  // deleted.
  static NLExceptionErrorStack* const instance = platform::keptInstance(
      new NLExceptionErrorStack, "NLExceptionErrorStack", &NLExceptionErrorStack::resetForTesting);
  return *instance;
}

void NLExceptionErrorStack::push(std::shared_ptr<NLExceptionError> error) {
  if (!error) return;
  platform::MutexLock guard(lock_);
  // After appending, the oldest entries are dropped from the front until at most kCapacity remain.
  errors_.push_back(std::move(error));
  while (errors_.size() > kCapacity) errors_.pop_front();
}

std::shared_ptr<NLExceptionError> NLExceptionErrorStack::pop() {
  platform::MutexLock guard(lock_);
  if (errors_.empty()) return nullptr;
  auto last = errors_.back();
  // The same shared object may have been pushed more than once, so every copy of it is removed.
  // Other errors stay where they are.
  errors_.erase(std::remove(errors_.begin(), errors_.end(), last), errors_.end());
  return last;
}

std::shared_ptr<NLExceptionError> NLExceptionErrorStack::lastError() {
  platform::MutexLock guard(lock_);
  if (errors_.empty()) return nullptr;
  auto last = errors_.back();
  // Unlike pop(), this discards the whole stack, not just the returned entry.
  errors_.clear();
  return last;
}

void NLExceptionErrorStack::clearAll() {
  platform::MutexLock guard(lock_);
  errors_.clear();
}

std::vector<std::shared_ptr<NLExceptionError>> NLExceptionErrorStack::errors() const {
  platform::MutexLock guard(lock_);
  return {errors_.begin(), errors_.end()};
}

void NLExceptionErrorStack::resetForTesting() { sharedInstance().clearAll(); }

std::string NLErrorCode::getErrorCodeDesc(int32_t code) {
  static constexpr std::array<std::string_view, 6> kTexts = {
      "file system error", "content's length is limited", "device is null",
      "data less",         "communicate error",           "unkown error"};
  // Codes -8000 to -7995 map to indexes 0 to 5 through code + 8000. For example, -7996 gives index
  // 4, "communicate error".
  if (code < -8000 || code > -7995) return {};
  return std::string(kTexts[static_cast<size_t>(code + 8000)]);
}
