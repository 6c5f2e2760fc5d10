#pragma once
// Input typed on the reader's own keypad (type 1): a single key, or an entry
// shown with a title and a text and collected as an amount, a number, a text
// or a password, delivered as one event to a listener.

#include <cstdint>
#include <memory>
#include <string>

#include "MTypeSDK/RIRUD/NLDevice.h"
#include "MTypeSDK/RIRUD/NLKeypadCommands.h"
#include "platform/foundation/mutex.h"

// The entry's event: success with the result (amounts and numbers as their
// decimal text, "123.45"), cancelled for the cancel key (6) or a reply of
// another kind, failed with the error of a failed exchange.
class NLKeyBoardInputAmountDecimalEventMaker : public NLEventMaker {
 public:
  std::shared_ptr<NLDeviceEvent> makeEvent(std::shared_ptr<NLDeviceResponse> response) override;
};
class NLKeyBoardInputNumberEventMaker : public NLEventMaker {
 public:
  std::shared_ptr<NLDeviceEvent> makeEvent(std::shared_ptr<NLDeviceResponse> response) override;
};
class NLKeyBoardInputStringEventMaker : public NLEventMaker {
 public:
  std::shared_ptr<NLDeviceEvent> makeEvent(std::shared_ptr<NLDeviceResponse> response) override;
};

class NLMEKeyBoard : public NLAbstractModule {
 public:
  static constexpr int32_t kModeAmount = 1, kModeNumber = 2, kModeString = 3, kModePassword = 4;

  using NLAbstractModule::NLAbstractModule;
  static std::shared_ptr<NLMEKeyBoard> initWithDevice(std::shared_ptr<NLDevice> owner) {
    return std::make_shared<NLMEKeyBoard>(std::move(owner));
  }
  bool isStandardModule() const override { return true; }
  int32_t standardModuleType() const override { return 1; }

  // Sends nothing.
  uint8_t read() { return 0; }
  // The key pressed (B102), 0 without a reply.
  uint8_t readWithTimeout(int32_t timeout);
  void readAmtWithDispType(int32_t dispType, const std::string& title, const std::string& content, int32_t minLength,
                           int32_t maxLength, int32_t timeout, std::shared_ptr<NLDeviceEventListener> listener);
  void readNumberWithDispType(int32_t dispType, const std::string& title, const std::string& content,
                              int32_t minLength, int32_t maxLength, int32_t timeout,
                              std::shared_ptr<NLDeviceEventListener> listener);
  void readStringWithDispType(int32_t dispType, const std::string& title, const std::string& content,
                              int32_t minLength, int32_t maxLength, int32_t timeout,
                              std::shared_ptr<NLDeviceEventListener> listener);
  void readPwdWithDispType(int32_t dispType, const std::string& title, const std::string& content, int32_t minLength,
                           int32_t maxLength, int32_t timeout, std::shared_ptr<NLDeviceEventListener> listener);
  // Aborts the last entry started, once.
  void cancelLastReading();
  std::shared_ptr<NLAbortableDeviceCommand> lastCmd() const;

 private:
  void readInput(int32_t mode, int32_t dispType, const std::string& title, const std::string& content,
                 int32_t minLength, int32_t maxLength, int32_t timeout,
                 std::shared_ptr<NLDeviceEventListener> listener, std::shared_ptr<NLEventMaker> maker);

  mutable platform::Mutex lock_;
  std::shared_ptr<NLAbortableDeviceCommand> lastCmd_ GUARDED_BY(lock_);
};
