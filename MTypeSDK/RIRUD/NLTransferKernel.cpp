/*
 * Carries one queued command through a small state machine and runs the kernel loop that drains
 * such messages. A message starts new; startSendWait makes it executing and waits on invokeSync_
 * until notifyReceive, cancel or dealInterrupt settles it, and checkTimeout turns one still
 * executing into timed out. The kernel thread polls the queue and hands each message to runOnce,
 * which sends an abort for a timed-out or cancelled message and answers its sender through
 * doResponseBack. runOnce calls that start nothing lead to touches, and a failed cancel or
 * repeated failed touches set the flag that ends the loop and destroys the executor.
 */
#include "MTypeSDK/RIRUD/NLTransferKernel.h"

#include <exception>

// --- NLInnerMessage ---------------------------------------------------------

NLInnerMessage::NLInnerMessage(std::shared_ptr<NLDeviceCommand> request, Callback callback)
    : request_(std::move(request)), callback_(std::move(callback)) {}

NLInnerMessage::NLInnerMessage(std::shared_ptr<NLDeviceCommand> request, Callback callback, int64_t timeout)
    : timeout_(timeout - 2), request_(std::move(request)), callback_(std::move(callback)) {}

bool NLInnerMessage::startSendWait(const std::function<void()>& operation, double timeout) {
  {
    // Claimed before the operation runs, and the operation runs without the
    // lock, so an outcome it brings about (even on this thread) is recorded.
    platform::MutexLock lock(invokeSync_);
    if (executingState_ != kNew) return false;
    executingState_ = kExecuting;
  }
  if (operation) operation();
  platform::MutexLock lock(invokeSync_);
  // The deadline is taken after the operation, so the operation's own running time is not counted
  // against the wait.
  const platform::TimeTicks deadline = platform::Clock::current().deadlineAfter(platform::fromSeconds(timeout));
  // An outcome recorded while the operation ran skips the wait entirely.
  if (executingState_ == kExecuting) {
    invokeSync_.awaitUntil([this] {
      invokeSync_.assertHeld();  // the clock asks with the lock held
      return executingState_ != kExecuting;
    }, deadline);
  }
  // True on a time-out as well; the caller tells outcomes apart through checkTimeout and
  // executingState.
  return true;
}

void NLInnerMessage::cancel() {
  bool respondNow = false;
  {
    platform::MutexLock lock(invokeSync_);
    // An executing message is answered by whoever runs startSendWait, once its wait ends.
    if (executingState_ == kExecuting) {
      deviceResponse_ = std::make_shared<NLCancelResponse>();
      executingState_ = kCancelled;
    } else if (executingState_ == kNew) {
      deviceResponse_ = std::make_shared<NLCancelResponse>();
      executingState_ = kCancelled;
      respondNow = true;
    }
  }
  if (respondNow) doResponseBack();
}

void NLInnerMessage::notifyReceive(std::shared_ptr<NLDeviceResponse> response) {
  platform::MutexLock lock(invokeSync_);
  // A response that comes after a time-out or cancel is dropped.
  if (executingState_ != kExecuting) return;
  deviceResponse_ = std::move(response);
  executingState_ = kAnswered;
}

void NLInnerMessage::dealInterrupt(NLErrorPtr error) {
  platform::MutexLock lock(invokeSync_);
  // Unlike the other outcomes, an interrupt overwrites whatever state the message had.
  deviceResponse_ = NLInterruptResponse::initWithError(std::move(error));
  executingState_ = kInterrupted;
}

void NLInnerMessage::checkTimeout() {
  platform::MutexLock lock(invokeSync_);
  if (executingState_ == kExecuting) executingState_ = kTimedOut;
}

void NLInnerMessage::doResponseBack() {
  Callback callback;
  {
    platform::MutexLock lock(callbackLock_);
    // Taking the callback out under the lock lets it run at most once, even when two threads
    // answer.
    callback = std::move(callback_);
    callback_ = nullptr;
  }
  if (callback) callback(*this);
}

int32_t NLInnerMessage::executingState() const {
  platform::MutexLock lock(invokeSync_);
  return executingState_;
}

std::shared_ptr<NLDeviceResponse> NLInnerMessage::deviceResponse() const {
  platform::MutexLock lock(invokeSync_);
  return deviceResponse_;
}

// --- Cancel and touch --------------------------------------------------------

NLDoCancel::NLDoCancel(const std::shared_ptr<NLDeviceCommand>& cmd, std::shared_ptr<NLDeviceConnection> conn) {
  // With an abortable command, both its abort command and the connection are kept.
  if (auto abortable = std::dynamic_pointer_cast<NLAbortableDeviceCommand>(cmd)) {
    cancelCmd_ = abortable->abortCommand();
    conn_ = conn;
  }
}

void NLDoCancel::main() {
  auto conn = conn_.lock();
  try {
    if (cancelCmd_ && conn) {
      conn->send(cancelCmd_, nullptr);
      // Success means only that send returned without throwing.
      isSuccess_ = true;
    } else if (conn) {
      isSuccess_ = conn->isTouch();
    }
  } catch (const std::exception&) {
    // A failure leaves the cancel unsuccessful.
  }
}

bool NLDoCancel::startWaitCancel() {
  main();
  return isSuccess_;
}

bool NLDoTouch::startWaitTouch() {
  // The touch runs here and is over before any wait, so there is nothing left
  // to wait for.
  try {
    auto conn = conn_.lock();
    // A connection already gone counts as a failed touch.
    isSuccess_ = conn && conn->isTouch();
  } catch (const std::exception&) {
    isSuccess_ = false;
  }
  return isSuccess_;
}

// --- Kernel -------------------------------------------------------------------

NLTransferKernel::NLTransferKernel(std::shared_ptr<NLDeviceConnection> conn,
                                   std::weak_ptr<NLTransferKernelOwner> executor)
    : conn_(std::move(conn)), executor_(std::move(executor)) {}

NLErrorPtr NLTransferKernel::closeReason() const {
  platform::MutexLock lock(lock_);
  return closeReason_;
}

std::shared_ptr<NLLinkedBlockingQueue<NLInnerMessage>> NLTransferKernel::msgQueue() const {
  platform::MutexLock lock(lock_);
  return msgQueue_;
}

void NLTransferKernel::setMsgQueue(std::shared_ptr<NLLinkedBlockingQueue<NLInnerMessage>> queue) {
  platform::MutexLock lock(lock_);
  msgQueue_ = std::move(queue);
}

void NLTransferKernel::closeWith(NLErrorPtr reason) {
  {
    platform::MutexLock lock(lock_);
    closeReason_ = std::move(reason);
  }
  shouldBeClosed_.store(true);
}

void NLTransferKernel::cancel() {
  closeWith(NLError::errorWithDomain("中断退出", 0));
  // Interrupting the queue wakes a poll that is blocked waiting for a message.
  if (auto queue = msgQueue()) queue->interrupt();
}

void NLTransferKernel::start() {
  auto self = shared_from_this();
  // The thread holds a shared reference, so the kernel outlives its loop; the kernel must already
  // be owned by a shared_ptr.
  thread_ = platform::Thread::create("NLTransferKernel", [self] { self->main(); });
  thread_->start();
}

void NLTransferKernel::join() {
  // Joining the kernel thread from itself would never return, so that case is skipped.
  if (thread_ && !thread_->isCurrent()) thread_->join();
}

void NLTransferKernel::runOnce(const std::shared_ptr<NLInnerMessage>& message) {
  auto executor = executor_.lock();
  if (executor) executor->setKernelBusy(true);
  // The command step has no work of its own.
  bool started = message->startSendWait([] {}, static_cast<double>(message->timeout()));
  if (started) {
    idletimes_.store(0);
    message->checkTimeout();
    int32_t state = message->executingState();
    if (state == NLInnerMessage::kTimedOut || state == NLInnerMessage::kCancelled) {
      // Both a timed-out and a cancelled message get an abort sent; a failed abort closes the
      // kernel.
      NLDoCancel doCancel(message->request(), conn_);
      if (!doCancel.startWaitCancel())
        closeWith(NLError::errorWithDomain("failed to cancel last cmd!may the device is out of line!", -1));
    }
    // Every started message gets its answer, whatever its outcome.
    message->doResponseBack();
    if (executor) executor->setKernelBusy(false);
    return;
  }
  if (executor) executor->setKernelBusy(false);
  // Example: after 30 calls that start nothing idletimes is 30, so the 31st touches, resets it to
  // 0 and then increments it to 1.
  if (idletimes_.load() >= kIdlePassesBeforeTouch) {
    idletimes_.store(0);
    NLDoTouch touch(conn_);
    if (touch.startWaitTouch()) {
      touchFailedTimes_.store(0);
    } else {
      touchFailedTimes_.fetch_add(1);
    }
  }
  idletimes_.fetch_add(1);
  // Three touches failing in a row close the kernel; a successful touch resets the count.
  if (touchFailedTimes_.load() >= kTouchFailuresBeforeClose)
    closeWith(NLError::errorWithDomain("failed to touch device for 3 times!", -1));
}

void NLTransferKernel::main() {
  while (!shouldBeClosed_.load()) {
    auto queue = msgQueue();
    if (!queue) break;  // nothing to take messages from
    // The poll returns at the 30-second deadline or as soon as the close flag is set.
    auto message = queue->pollUntil(platform::Clock::current().deadlineAfter(platform::fromSeconds(kPollSeconds)),
                                    [this] { return shouldBeClosed_.load(); });
    if (shouldBeClosed_.load()) {
      // A message taken while closing is still new, so cancel answers it at once with a cancel
      // response.
      if (message) message->cancel();  // its sender still gets an answer
      break;
    }
    if (message) runOnce(message);
  }
  if (auto executor = executor_.lock()) executor->destroy();
}
