#pragma once
// The reader object and its modules, as the app sees them.
//
// A reader object (NLDevice) wraps the executor of one connection and hands
// out the reader's modules by type: display 0, keypad 1, PIN input 2,
// swiper 4, chip card 5, contactless 6, security 7, printer 8, EMV 9,
// QPBOC 10, buzzer 12, light 13, card reader 14, record store 15. Each module
// turns its operations into one reader command at a time, sent through the
// owner's executor (NLAbstractModule), synchronously or with a listener.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MTypeSDK/RIRUD/NLDeviceExecutor.h"
#include "MTypeSDK/RIRUD/NLEventDispatcher.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/mutex.h"

class NLDevice;
class NLDeviceInfo;
class NLME11DeviceInfo;
class NLBatteryDetail;

// One function of the reader.
class NLModule {
 public:
  virtual ~NLModule() = default;
  virtual bool isStandardModule() const { return false; }
  virtual int32_t standardModuleType() const { return -1; }
  virtual std::optional<std::string> exModuleType() const { return std::nullopt; }
  // The module's name: the standard name of its type, else its external type.
  virtual std::optional<std::string> description() const;
  virtual std::shared_ptr<NLDevice> owner() const = 0;
  virtual void setOwner(std::shared_ptr<NLDevice> owner) = 0;
};

// The connected reader.
class NLDevice {
 public:
  virtual ~NLDevice() = default;
  virtual std::shared_ptr<NLDeviceExecutor> deviceExecutor() const = 0;
  virtual bool isAlive() const = 0;
  // Closes the connection; the close event follows.
  virtual void destroy() = 0;
  // Cancels the command in flight and resets the reader.
  virtual void cancelCurrentExecute() = 0;
  virtual void reset() { cancelCurrentExecute(); }
  virtual std::shared_ptr<NLDirectMessageListenerManager> directMessageListenerManager() const = 0;

  virtual std::vector<int32_t> supportStandardModule() const { return {}; }
  virtual std::shared_ptr<NLModule> standardModuleWithModuleType(int32_t type) const { return nullptr; }
  virtual std::vector<std::string> supportExModule() const { return {}; }
  virtual std::shared_ptr<NLModule> exModuleWithModuleType(const std::string& name) const { return nullptr; }

  virtual std::shared_ptr<NLDeviceInfo> deviceInfo() { return nullptr; }
  virtual std::shared_ptr<NLME11DeviceInfo> vu11DeviceInfo() { return nullptr; }
  virtual std::shared_ptr<NLBatteryDetail> batteryInfo() { return nullptr; }
  virtual std::optional<platform::Date> deviceDate() { return std::nullopt; }
  virtual void setDeviceDate(platform::Date date) {}
  // The listener hears the reader's own menu choices (NLDeviceMenuEvent).
  virtual void registerInitiativeListener(std::shared_ptr<NLDeviceEventListener> listener) {}
  virtual void removeInitiativeListener() {}
  virtual int32_t deviceState() const { return -1; }
};

// The defaults every reader object shares: everything through the executor.
class NLAbstractDevice : public NLDevice {
 public:
  explicit NLAbstractDevice(std::shared_ptr<NLDeviceExecutor> executor) : deviceExecutor_(std::move(executor)) {}
  std::shared_ptr<NLDeviceExecutor> deviceExecutor() const override { return deviceExecutor_; }
  bool isAlive() const override { return deviceExecutor_ && deviceExecutor_->isAlive(); }
  void destroy() override {
    if (deviceExecutor_) deviceExecutor_->destroy();
  }
  void cancelCurrentExecute() override {
    if (deviceExecutor_) deviceExecutor_->cancelCurrentExecCmd();
  }
  std::shared_ptr<NLDirectMessageListenerManager> directMessageListenerManager() const override {
    return deviceExecutor_ ? deviceExecutor_->directMessageListenerManager() : nullptr;
  }

 private:
  std::shared_ptr<NLDeviceExecutor> deviceExecutor_;
};

// Turns one reply of an asynchronous invocation into the event its listener
// gets (a kind of NLAbstractProcessDeviceEvent as a rule).
class NLEventMaker {
 public:
  virtual ~NLEventMaker() = default;
  virtual std::shared_ptr<NLDeviceEvent> makeEvent(std::shared_ptr<NLDeviceResponse> response) = 0;
};

// The wrapper an asynchronous module call registers: each reply it hears is
// made into the caller's event and handed to the caller's listener on its
// performHandler thread (the main thread when it names none), without waiting.
class NLDeviceInvokeEventListener : public NLDeviceEventListener {
 public:
  NLDeviceInvokeEventListener(std::shared_ptr<NLDeviceEventListener> listener,
                              std::shared_ptr<NLEventMaker> eventMaker)
      : listener_(std::move(listener)), eventMaker_(std::move(eventMaker)) {}
  std::shared_ptr<platform::Thread> performHandler() override;
  void onEvent(std::shared_ptr<NLDeviceEvent> event) override;

 private:
  std::shared_ptr<NLDeviceEventListener> listener_;
  std::shared_ptr<NLEventMaker> eventMaker_;
};

// The base of every module: its owner and the rules of one invocation.
class NLAbstractModule : public NLModule {
 public:
  NLAbstractModule() = default;
  explicit NLAbstractModule(std::shared_ptr<NLDevice> owner) : owner_(std::move(owner)) {}
  std::shared_ptr<NLDevice> owner() const override;
  void setOwner(std::shared_ptr<NLDevice> owner) override;

  // Synchronous: the success reply; a cancel reply of an abortable command;
  // otherwise nullptr with *error set to the reply's error (a cancel reply of
  // another command: NLDeviceInvokeCanceledError). Nothing is sent, and no
  // error set, when the owner is not alive or the command is missing (a
  // factory that refused its arguments pushed its reason already). Time-outs
  // are whole seconds; below 1 means none.
  std::shared_ptr<NLDeviceResponse> invoke(std::shared_ptr<NLDeviceCommand> cmd, int32_t timeout,
                                           NLErrorPtr* error);
  std::shared_ptr<NLDeviceResponse> invoke(std::shared_ptr<NLDeviceCommand> cmd, int32_t timeout) {
    return invoke(std::move(cmd), timeout, nullptr);
  }
  std::shared_ptr<NLDeviceResponse> invoke(std::shared_ptr<NLDeviceCommand> cmd) {
    return invoke(std::move(cmd), -1, nullptr);
  }
  // Asynchronous: returns at once. Not alive: nothing is sent and the
  // listener never hears of it. A missing command (refused by its factory)
  // is a failed exchange: the listener gets the maker's event for an error
  // reply carrying the reason the factory pushed.
  void invoke(std::shared_ptr<NLDeviceCommand> cmd, std::shared_ptr<NLDeviceEventListener> listener,
              std::shared_ptr<NLEventMaker> eventMaker);
  void invoke(std::shared_ptr<NLDeviceCommand> cmd, int32_t timeout, std::shared_ptr<NLDeviceEventListener> listener,
              std::shared_ptr<NLEventMaker> eventMaker);

  // The error a missing command stands for: the last reason on the error
  // stack (left there), or a generic one.
  static NLErrorPtr refusedCommandError();

 private:
  mutable platform::Mutex lock_;
  std::shared_ptr<NLDevice> owner_ GUARDED_BY(lock_);
};

// The invocation rules for callers that hold a reader object rather than a
// module; it keeps the error of its last refusal.
class NLAbstractCommandInvoker {
 public:
  // Clears lastError; false (lastError: NLDeviceOutofLineError) when the owner is not alive.
  bool checkStatus(const std::shared_ptr<NLDevice>& owner);
  // A time-out of 0 or less means none; fractions of a second are dropped.
  std::shared_ptr<NLDeviceResponse> invoke(std::shared_ptr<NLDeviceCommand> cmd, const std::shared_ptr<NLDevice>& owner,
                                           double timeout = -1.0);
  void invoke(std::shared_ptr<NLDeviceCommand> cmd, const std::shared_ptr<NLDevice>& owner, double timeout,
              std::shared_ptr<NLDeviceEventListener> listener, std::shared_ptr<NLEventMaker> eventMaker);
  // nullptr for a cancel reply, else the reply.
  static std::shared_ptr<NLDeviceResponse> dealDeviceResponse(std::shared_ptr<NLDeviceResponse> response);
  NLErrorPtr lastError() const;

 private:
  mutable platform::Mutex lock_;
  NLErrorPtr lastError_ GUARDED_BY(lock_);
};

// The standard name of a module type 0..14; nullopt for any other.
std::optional<std::string> NLStandardModuleName(int32_t type);
