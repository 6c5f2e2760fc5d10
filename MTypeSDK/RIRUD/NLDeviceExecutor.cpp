/*
 * Implements the default executor for one reader connection. initWithConnector draws a connection
 * id, registers the caller's once-listeners under names ending in that id, and asks the connector
 * for the connection; if no connection comes back, it removes those registrations. Every invoke
 * overload leads into executeWithDeviceCmd, which either sends on the caller's thread or registers
 * a per-invocation listener and sends on the global queue. State and the kernel slot are guarded
 * by lock_; the connection is copied out under the lock and used without it, so a blocking send or
 * close never holds the lock.
 */
#include "MTypeSDK/RIRUD/NLDeviceExecutor.h"

#include <limits>

#include "platform/foundation/dispatch.h"

namespace {

// A function-local static, built once on first use and shared by every generateId call.
const std::string& executorIdKey() {
  static const std::string key = "NLDefaultDeviceExecutor.id";
  return key;
}

}  // namespace

int64_t NLDefaultDeviceExecutor::generateId() {
  // A single generator for the whole process, initialised on first call with the thread-safe
  // local-static rule of C++11.
  static NLSimIdGenerator generator(std::numeric_limits<int64_t>::max());
  return generator.serialId(executorIdKey());
}

std::string NLDefaultDeviceExecutor::eventNameWithPrefix(const char* prefix, int64_t id) const {
  // For example, prefix "P_" and id 7 give "P_7".
  return std::string(prefix) + std::to_string(id);
}

std::shared_ptr<NLDefaultDeviceExecutor> NLDefaultDeviceExecutor::initWithConnector(
    const std::shared_ptr<NLDeviceConnector>& connector, const NLDeviceConnParams& params,
    std::shared_ptr<NLDeviceEventListener> closedListener, std::shared_ptr<NLDeviceEventListener> launchListener,
    std::shared_ptr<NLDeviceEventListener> awareListener, NLErrorPtr* errorOut) {
  auto executor = std::make_shared<NLDefaultDeviceExecutor>();
  // The id is drawn before any name is built, so all of this connection's names end in the same
  // number. closeEventName_ is always set, because destroy dispatches under it even when no close
  // listener was given.
  executor->connId_ = generateId();
  auto& dispatcher = NLDeviceEventDispatcher::sharedInstance();
  executor->closeEventName_ = executor->eventNameWithPrefix(NLEventConst::EVENT_DEVICE_CONN_CLOSE_, executor->connId_);
  if (closedListener) dispatcher.registerOnceEvent(executor->closeEventName_, std::move(closedListener));
  if (awareListener) {
    executor->awareEventName_ = executor->eventNameWithPrefix(NLEventConst::EVENT_KEYBOARD_AWARE_, executor->connId_);
    dispatcher.registerOnceEvent(executor->awareEventName_, std::move(awareListener));
  }
  if (launchListener) {
    executor->launchEventName_ =
        executor->eventNameWithPrefix(NLEventConst::EVENT_DEVICE_LAUNCH_FINISH_, executor->connId_);
    dispatcher.registerOnceEvent(executor->launchEventName_, std::move(launchListener));
  }
  NLErrorPtr error;
  // A null connector gives no connection and leaves `error` unset, so the call returns nullptr
  // without touching *errorOut.
  auto connection = connector ? connector->createWithParams(params, executor->connId_, &error) : nullptr;
  if (error || !connection) {
    // The names are this executor's alone, so nothing could ever reach these
    // registrations: drop them rather than keep the listeners for good.
    for (const auto* name : {&executor->closeEventName_, &executor->awareEventName_, &executor->launchEventName_})
      if (!name->empty()) dispatcher.removeEvent(*name);
    if (errorOut && error) *errorOut = error;
    return nullptr;
  }
  executor->connection_ = std::move(connection);
  // The state becomes prepared only once the connection is stored; until then isAlive answers
  // false.
  executor->setState(kStatePrepared);
  return executor;
}

std::shared_ptr<NLDeviceResponse> NLDefaultDeviceExecutor::invoke(std::shared_ptr<NLDeviceCommand> cmd,
                                                                  std::shared_ptr<NLDeviceEventListener> listener) {
  // The overloads differ only in their defaults: -1 for no time-out, and nullptr for the
  // synchronous path.
  return executeWithDeviceCmd(std::move(cmd), -1, std::move(listener));
}

std::shared_ptr<NLDeviceResponse> NLDefaultDeviceExecutor::invoke(std::shared_ptr<NLDeviceCommand> cmd,
                                                                  int32_t timeout,
                                                                  std::shared_ptr<NLDeviceEventListener> listener) {
  return executeWithDeviceCmd(std::move(cmd), timeout, std::move(listener));
}

std::shared_ptr<NLDeviceResponse> NLDefaultDeviceExecutor::invoke(std::shared_ptr<NLDeviceCommand> cmd,
                                                                  int32_t timeout) {
  return executeWithDeviceCmd(std::move(cmd), timeout, nullptr);
}

std::shared_ptr<NLDeviceResponse> NLDefaultDeviceExecutor::invoke(std::shared_ptr<NLDeviceCommand> cmd) {
  return executeWithDeviceCmd(std::move(cmd), -1, nullptr);
}

std::shared_ptr<NLDeviceResponse> NLDefaultDeviceExecutor::executeWithDeviceCmd(
    std::shared_ptr<NLDeviceCommand> cmd, int32_t timeout, std::shared_ptr<NLDeviceEventListener> listener) {
  std::shared_ptr<NLDeviceConnection> connection;
  {
    platform::MutexLock lock(lock_);
    // Copied under the lock so the possibly long send below runs with the lock released.
    connection = connection_;
  }
  // A destroyed or not-prepared executor, or a closed link, is refused with an error pushed and
  // nullptr returned.
  if (!isAlive() || !connection) {
    NLExceptionErrorStack::sharedInstance().push(NLExceptionError::errorWithReason(
        "throw new DeviceOutofLineException:connection is closed or not inited!"));
    return nullptr;
  }
  const double seconds = static_cast<double>(timeout);
  // The synchronous path: the reply, or the connection's nullptr, goes straight back to the
  // caller.
  if (!listener) return connection->send(std::move(cmd), seconds, nullptr, nullptr);

  // A fresh id per asynchronous call keeps concurrent invocations on separate event names.
  const std::string name = eventNameWithPrefix(NLEventConst::EVENT_EXECUTE_FINISH_, generateId());
  // Registered as a lasting event, not a once-event, because the listener receives every progress
  // reply before the outcome.
  NLDeviceEventDispatcher::sharedInstance().registerEvent(name, std::move(listener));
  // The task holds its own reference to the connection, so the send can finish even if the
  // executor is destroyed meanwhile.
  platform::DispatchQueue::global()->async([connection, cmd = std::move(cmd), seconds, name] {
    auto notifier = std::make_shared<NLNotifyListener>(name);
    auto response = connection->send(cmd, seconds, notifier, nullptr);
    auto& dispatcher = NLDeviceEventDispatcher::sharedInstance();
    // The final event is dispatched even when the response is nullptr, so the listener always
    // hears an outcome.
    dispatcher.dispatchEvent(std::make_shared<NLInvokeEvent>(name, response));
    // Removed only after the final dispatch, so the listener receives it first.
    dispatcher.removeEvent(name);
  });
  return nullptr;
}

void NLDefaultDeviceExecutor::cancelCurrentExecCmd() {
  std::shared_ptr<NLDeviceConnection> connection;
  {
    platform::MutexLock lock(lock_);
    connection = connection_;
  }
  if (connection) connection->cancelAllRequest();
}

void NLDefaultDeviceExecutor::destroy() {
  std::shared_ptr<NLDeviceConnection> connection;
  std::shared_ptr<NLTransferKernel> kernel;
  {
    // Claimed under the lock, so only one caller closes and tells; the close
    // (which joins the link's threads) and the event run without it.
    platform::MutexLock lock(lock_);
    // A second or concurrent destroy returns here; it neither closes again nor sends another close
    // event.
    if (state_ == kStateDestroyed) return;
    state_ = kStateDestroyed;
    connection = connection_;
    kernel = transferKernel_;
  }
  if (connection) connection->close();
  // Without a kernel or a close reason, the event carries no reason.
  NLErrorPtr reason = kernel ? kernel->closeReason() : nullptr;
  auto event = reason ? std::make_shared<NLConnectionCloseEvent>(closeEventName_, reason)
                      : std::make_shared<NLConnectionCloseEvent>(closeEventName_);
  NLDeviceEventDispatcher::sharedInstance().dispatchEvent(event);
}

// Busy maps to state 2; otherwise the state goes back to prepared (1).
void NLDefaultDeviceExecutor::setKernelBusy(bool busy) { setState(busy ? kStateBusy : kStatePrepared); }

bool NLDefaultDeviceExecutor::isAlive() const {
  std::shared_ptr<NLDeviceConnection> connection;
  {
    platform::MutexLock lock(lock_);
    // These two states answer false without looking at the connection; the closed check runs after
    // the lock is released.
    if (state_ == kStateNotPrepared || state_ == kStateDestroyed) return false;
    connection = connection_;
  }
  return connection && !connection->isClosed();
}

bool NLDefaultDeviceExecutor::isBusy() const {
  platform::MutexLock lock(lock_);
  return state_ == kStateBusy;
}

int32_t NLDefaultDeviceExecutor::deviceConnectionState() const {
  platform::MutexLock lock(lock_);
  return state_;
}

void NLDefaultDeviceExecutor::setState(int32_t state) {
  platform::MutexLock lock(lock_);
  state_ = state;
}

std::shared_ptr<NLDirectMessageListenerManager> NLDefaultDeviceExecutor::directMessageListenerManager() const {
  platform::MutexLock lock(lock_);
  // The connection itself serves as the direct-message listener manager.
  return connection_;
}

std::shared_ptr<NLTransferKernel> NLDefaultDeviceExecutor::transferKernel() const {
  platform::MutexLock lock(lock_);
  return transferKernel_;
}

void NLDefaultDeviceExecutor::setTransferKernel(std::shared_ptr<NLTransferKernel> kernel) {
  platform::MutexLock lock(lock_);
  transferKernel_ = std::move(kernel);
}
