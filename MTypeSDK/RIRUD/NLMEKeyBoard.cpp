/*
 * Carries out reads on the reader's keypad. A single key read blocks until its reply comes. An
 * entry is sent as an abortable input command, and an event maker turns its reply into one event
 * for the listener. The three makers share inputEvent, which sorts a reply into a success with a
 * result, a failure with the exchange error, or a plain event; they differ only in how they turn
 * the reply's data into a value. The last entry command started is kept under lock_ so that
 * cancelLastReading can abort it.
 */
#include "MTypeSDK/RIRUD/NLMEKeyBoard.h"

namespace {

// The event of one input reply, with the result the maker takes from it.
template <typename Event, typename Result>
std::shared_ptr<NLDeviceEvent> inputEvent(const std::shared_ptr<NLDeviceResponse>& response, Result result) {
  // Only a reply of the input class whose key code is not 6 (the cancel key) gets the success
  // event, with the value the result function makes from it; key 6 falls through to the checks
  // below.
  if (auto reply = std::dynamic_pointer_cast<NLCmdInputDataResponse>(response); reply && reply->keyCode != 6)
    return std::make_shared<Event>(result(*reply));
  // A failed exchange is a failure, not the cardholder's cancel.
  if (response && !response->isUserCanceled() && response->exceptionError())
    return std::make_shared<Event>(response->exceptionError());
  // Every other case gets the default event: no reply, the cancel key, a user cancel, a reply of
  // another class, or a reply without an exception error.
  return std::make_shared<Event>();
}

// A present decimal becomes its own toString text, with no fixed scale; an absent one becomes a
// default-constructed Value.
platform::Value decimalText(const std::optional<platform::Decimal>& d) {
  return d ? platform::Value(d->toString()) : platform::Value();
}

}  // namespace

std::shared_ptr<NLDeviceEvent> NLKeyBoardInputAmountDecimalEventMaker::makeEvent(
    std::shared_ptr<NLDeviceResponse> response) {
  return inputEvent<NLKeyBoardInputAmountDecimalEvent>(response, [](const NLCmdInputDataResponse& r) {
    // The amount is formatted with two decimals by toFixed(2), so 123.4 becomes "123.40"; an
    // absent amount gives a default-constructed Value.
    auto amount = r.amountData();
    return amount ? platform::Value(amount->toFixed(2)) : platform::Value();
  });
}

std::shared_ptr<NLDeviceEvent> NLKeyBoardInputNumberEventMaker::makeEvent(std::shared_ptr<NLDeviceResponse> response) {
  return inputEvent<NLKeyBoardInputNumberEvent>(response,
                                                [](const NLCmdInputDataResponse& r) { return decimalText(r.numberData()); });
}

std::shared_ptr<NLDeviceEvent> NLKeyBoardInputStringEventMaker::makeEvent(std::shared_ptr<NLDeviceResponse> response) {
  return inputEvent<NLKeyBoardInputStringEvent>(response, [](const NLCmdInputDataResponse& r) {
    auto text = r.stringData();
    return text ? platform::Value(*text) : platform::Value();
  });
}

uint8_t NLMEKeyBoard::readWithTimeout(int32_t timeout) {
  // Blocks on the read with the given time-out. Without a reply of the read class the answer is 0,
  // which a caller cannot tell apart from a key code of 0.
  auto reply = std::dynamic_pointer_cast<NLCmdReadResponse>(invoke(NLCmdReadTimeOut::initWithTimeOut(timeout)));
  return reply ? reply->keyCode : 0;
}

void NLMEKeyBoard::readInput(int32_t mode, int32_t dispType, const std::string& title, const std::string& content,
                             int32_t minLength, int32_t maxLength, int32_t timeout,
                             std::shared_ptr<NLDeviceEventListener> listener, std::shared_ptr<NLEventMaker> maker) {
  // The command is made here so that it can be kept after invoke; the exchange waits the entry's
  // time-out plus 3 s, longer than the reader's own time-out.
  auto cmd = NLCmdInputData::initWithTimeOut(timeout, mode, minLength, maxLength, dispType, title, content);
  invoke(cmd, timeout + 3, std::move(listener), std::move(maker));
  // A command that could not be made is not kept, so the command an earlier entry left stays the
  // one cancelLastReading aborts.
  if (!cmd) return;
  platform::MutexLock lock(lock_);
  lastCmd_ = cmd;
}

void NLMEKeyBoard::readAmtWithDispType(int32_t dispType, const std::string& title, const std::string& content,
                                       int32_t minLength, int32_t maxLength, int32_t timeout,
                                       std::shared_ptr<NLDeviceEventListener> listener) {
  readInput(kModeAmount, dispType, title, content, minLength, maxLength, timeout, std::move(listener),
            std::make_shared<NLKeyBoardInputAmountDecimalEventMaker>());
}

void NLMEKeyBoard::readNumberWithDispType(int32_t dispType, const std::string& title, const std::string& content,
                                          int32_t minLength, int32_t maxLength, int32_t timeout,
                                          std::shared_ptr<NLDeviceEventListener> listener) {
  readInput(kModeNumber, dispType, title, content, minLength, maxLength, timeout, std::move(listener),
            std::make_shared<NLKeyBoardInputNumberEventMaker>());
}

void NLMEKeyBoard::readStringWithDispType(int32_t dispType, const std::string& title, const std::string& content,
                                          int32_t minLength, int32_t maxLength, int32_t timeout,
                                          std::shared_ptr<NLDeviceEventListener> listener) {
  readInput(kModeString, dispType, title, content, minLength, maxLength, timeout, std::move(listener),
            std::make_shared<NLKeyBoardInputStringEventMaker>());
}

void NLMEKeyBoard::readPwdWithDispType(int32_t dispType, const std::string& title, const std::string& content,
                                       int32_t minLength, int32_t maxLength, int32_t timeout,
                                       std::shared_ptr<NLDeviceEventListener> listener) {
  // A password uses the string maker, so the entered text comes back as text, the same way a
  // string entry does.
  readInput(kModePassword, dispType, title, content, minLength, maxLength, timeout, std::move(listener),
            std::make_shared<NLKeyBoardInputStringEventMaker>());
}

void NLMEKeyBoard::cancelLastReading() {
  // The command is taken out under the lock and aborted only after the lock is released, so abort
  // never runs while lock_ is held; a second call finds nothing and aborts nothing.
  std::shared_ptr<NLAbortableDeviceCommand> cmd;
  {
    platform::MutexLock lock(lock_);
    cmd = std::move(lastCmd_);
    lastCmd_.reset();
  }
  if (cmd) cmd->abort();
}

// A finished entry is not cleared, so this can return a command that has already ended; it returns
// nullptr before any entry and after a cancel.
std::shared_ptr<NLAbortableDeviceCommand> NLMEKeyBoard::lastCmd() const {
  platform::MutexLock lock(lock_);
  return lastCmd_;
}
