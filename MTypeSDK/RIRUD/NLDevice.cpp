/*
 * Gives each standard module type its name and carries module and invoker commands to the owner's
 * executor. A module copies its owner under its lock, checks that the owner is alive and takes its
 * executor. The time-out then picks the executor's untimed or timed invoke. The synchronous form
 * sorts the reply into a result or an error. The listener form wraps the caller's listener and
 * event maker in NLDeviceInvokeEventListener, which makes each reply into the caller's event and
 * posts it to the caller's thread or the main queue. The command invoker makes the same checks and
 * keeps its last refusal in lastError under its own lock.
 */
#include "MTypeSDK/RIRUD/NLDevice.h"

#include <array>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/thread.h"

std::optional<std::string> NLStandardModuleName(int32_t type) {
  static const std::array<const char*, 16> names = {
      "通用液晶设备", "通用键盘输入设备", "通用PIN输入设备", "通用文件IO", "通用刷卡器", "通用IC卡读卡器",
      "通用非接卡模块", "通用设备外部安全认证模块", "通用打印机", "通用EMV流程处理", "通用QPBOC", "通用扫描头",
      "通用蜂鸣器", "通用指示灯", "通用读卡设备",
      // The record store has no name of the family's own; this one says what it is.
      "通用记录存储"};
  // The table holds 16 names, so -1 (the default standardModuleType) and 16 give nullopt, and 15
  // gives the record store's name.
  if (type < 0 || type >= static_cast<int32_t>(names.size())) return std::nullopt;
  return std::string(names[static_cast<size_t>(type)]);
}

std::optional<std::string> NLModule::description() const {
  // A standard module whose type is out of range gets nullopt here, not its external type.
  return isStandardModule() ? NLStandardModuleName(standardModuleType()) : exModuleType();
}

// --- Asynchronous wrapper ----------------------------------------------------

std::shared_ptr<platform::Thread> NLDeviceInvokeEventListener::performHandler() {
  return listener_ ? listener_->performHandler() : nullptr;
}

void NLDeviceInvokeEventListener::onEvent(std::shared_ptr<NLDeviceEvent> event) {
  std::shared_ptr<NLDeviceResponse> response;
  // Only an NLInvokeEvent carries a reply; for any other event the maker is still called, with a
  // null response.
  if (auto invokeEvent = std::dynamic_pointer_cast<NLInvokeEvent>(event)) response = invokeEvent->deviceResponse();
  if (!eventMaker_ || !listener_) return;
  auto made = eventMaker_->makeEvent(response);
  // The lambda holds its own reference to the listener, so the listener lives until delivery even
  // if this wrapper is released first.
  auto deliver = [listener = listener_, made] { listener->onEvent(made); };
  if (auto thread = performHandler()) {
    platform::performOn(thread, deliver, false);
  } else {
    // A listener that names no thread is served asynchronously on the main queue.
    platform::DispatchQueue::main()->async(deliver);
  }
}

// --- Module base -------------------------------------------------------------

std::shared_ptr<NLDevice> NLAbstractModule::owner() const {
  // The owner is copied out under the lock, so the caller keeps a stable reference while setOwner
  // runs on another thread.
  platform::MutexLock lock(lock_);
  return owner_;
}

void NLAbstractModule::setOwner(std::shared_ptr<NLDevice> owner) {
  platform::MutexLock lock(lock_);
  owner_ = std::move(owner);
}

NLErrorPtr NLAbstractModule::refusedCommandError() {
  auto errors = NLExceptionErrorStack::sharedInstance().errors();
  // The reason is read and not popped, so repeated calls answer the same error.
  if (!errors.empty()) return errors.back();
  return NLDeviceInvokeError::errorWithReason("the command could not be made from its arguments");
}

std::shared_ptr<NLDeviceResponse> NLAbstractModule::invoke(std::shared_ptr<NLDeviceCommand> cmd, int32_t timeout,
                                                           NLErrorPtr* error) {
  auto device = owner();
  if (!cmd || !device || !device->isAlive()) return nullptr;
  auto executor = device->deviceExecutor();
  if (!executor) return nullptr;
  // Any time-out below 1 (0 or -1) takes the executor's untimed invoke.
  auto response = timeout < 1 ? executor->invoke(cmd) : executor->invoke(cmd, timeout);
  if (!response) return nullptr;
  if (response->isSuccess()) return response;
  const bool abortable = std::dynamic_pointer_cast<NLAbortableDeviceCommand>(cmd) != nullptr;
  // A failed reply that is not a user cancel, or any failed reply of an abortable command, yields
  // its exceptionError through *error and nullptr. A reply without one is itself returned, so an
  // aborted abortable command's cancel reply comes back only when it carries no error.
  if (!response->isUserCanceled() || abortable) {
    auto reason = response->exceptionError();
    if (!reason) return response;
    if (error) *error = std::move(reason);
    return nullptr;
  }
  // Reached only for a user-cancel reply of a command that is not abortable.
  if (error) *error = NLDeviceInvokeCanceledError::errorWithReason("device invoke cmd is canceled or abort occured!!!");
  return nullptr;
}

void NLAbstractModule::invoke(std::shared_ptr<NLDeviceCommand> cmd, std::shared_ptr<NLDeviceEventListener> listener,
                              std::shared_ptr<NLEventMaker> eventMaker) {
  invoke(std::move(cmd), -1, std::move(listener), std::move(eventMaker));
}

void NLAbstractModule::invoke(std::shared_ptr<NLDeviceCommand> cmd, int32_t timeout,
                              std::shared_ptr<NLDeviceEventListener> listener,
                              std::shared_ptr<NLEventMaker> eventMaker) {
  auto device = owner();
  if (!device || !device->isAlive()) return;
  auto wrapper = std::make_shared<NLDeviceInvokeEventListener>(std::move(listener), std::move(eventMaker));
  // With no command nothing reaches the executor, but the wrapper still posts the error event to
  // the listener's thread.
  if (!cmd) {
    // Nothing can go out; the caller still hears how the exchange ended.
    wrapper->onEvent(std::make_shared<NLInvokeEvent>(std::string(),
                                                     NLErrorResponse::initWithError(refusedCommandError())));
    return;
  }
  auto executor = device->deviceExecutor();
  if (!executor) return;
  if (timeout < 1) {
    executor->invoke(std::move(cmd), std::move(wrapper));
  } else {
    executor->invoke(std::move(cmd), timeout, std::move(wrapper));
  }
}

// --- Command invoker -----------------------------------------------------------

bool NLAbstractCommandInvoker::checkStatus(const std::shared_ptr<NLDevice>& owner) {
  platform::MutexLock lock(lock_);
  // Cleared first, so lastError describes only this check.
  lastError_.reset();
  if (owner && owner->isAlive()) return true;
  lastError_ = NLDeviceOutofLineError::errorWithReason("device is not alive!try to reconnect!");
  return false;
}

std::shared_ptr<NLDeviceResponse> NLAbstractCommandInvoker::invoke(std::shared_ptr<NLDeviceCommand> cmd,
                                                                   const std::shared_ptr<NLDevice>& owner,
                                                                   double timeout) {
  if (!checkStatus(owner)) return nullptr;
  auto executor = owner->deviceExecutor();
  if (!executor || !cmd) return nullptr;
  // Fractions are truncated, so 2.9 becomes 2 seconds.
  if (timeout <= 0) return executor->invoke(std::move(cmd));
  return executor->invoke(std::move(cmd), static_cast<int32_t>(timeout));
}

void NLAbstractCommandInvoker::invoke(std::shared_ptr<NLDeviceCommand> cmd, const std::shared_ptr<NLDevice>& owner,
                                      double timeout, std::shared_ptr<NLDeviceEventListener> listener,
                                      std::shared_ptr<NLEventMaker> eventMaker) {
  if (!checkStatus(owner)) return;
  auto executor = owner->deviceExecutor();
  if (!executor || !cmd) return;
  // Unlike the synchronous form, the time-out is always passed as given, so the default -1.0
  // becomes -1.
  executor->invoke(std::move(cmd), static_cast<int32_t>(timeout),
                   std::make_shared<NLDeviceInvokeEventListener>(std::move(listener), std::move(eventMaker)));
}

std::shared_ptr<NLDeviceResponse> NLAbstractCommandInvoker::dealDeviceResponse(
    std::shared_ptr<NLDeviceResponse> response) {
  // Only a reply whose processRslt is 2 (the cancel reply, as declared) becomes nullptr; a null
  // reply passes through as null.
  if (response && response->processRslt() == 2) return nullptr;
  return response;
}

NLErrorPtr NLAbstractCommandInvoker::lastError() const {
  platform::MutexLock lock(lock_);
  return lastError_;
}
