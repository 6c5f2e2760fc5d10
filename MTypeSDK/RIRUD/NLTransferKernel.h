#pragma once
// The legacy transfer kernel: a second execution model that takes commands
// wrapped as NLInnerMessage from a queue one at a time, waits for each
// outcome, cancels what times out, asks the connection whether the reader is
// still there after 30 passes that started nothing, and has the executor
// destroyed when cancelling or touching keeps failing. Nothing in the working
// system creates one (the executor's kernel slot stays empty); its command
// step is an empty operation, so a running kernel only waits, cancels and
// touches.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "MTypeSDK/RIRUD/NLDuplexConnection.h"
#include "MTypeSDK/RIRUD/NLQueues.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/thread.h"

class NLInnerMessage : public std::enable_shared_from_this<NLInnerMessage> {
 public:
  enum State : int32_t { kNew = 0, kCancelled = 1, kExecuting = 2, kAnswered = 3, kTimedOut = 4, kInterrupted = 5 };
  using Callback = std::function<void(NLInnerMessage&)>;

  NLInnerMessage(std::shared_ptr<NLDeviceCommand> request, Callback callback);
  // The message's time-out is the given one minus 2 seconds.
  NLInnerMessage(std::shared_ptr<NLDeviceCommand> request, Callback callback, int64_t timeout);

  // Only for a new message: marks it executing, starts the operation and
  // waits until an outcome or `timeout` seconds have passed. False (nothing
  // started) for a message that is no longer new.
  bool startSendWait(const std::function<void()>& operation, double timeout);
  void cancel();
  void notifyReceive(std::shared_ptr<NLDeviceResponse> response);
  void dealInterrupt(NLErrorPtr error);
  // An executing message becomes timed out.
  void checkTimeout();
  // Calls the callback once with the message, then drops it.
  void doResponseBack();

  int32_t executingState() const;
  int64_t timeout() const { return timeout_; }
  std::shared_ptr<NLDeviceResponse> deviceResponse() const;
  const std::shared_ptr<NLDeviceCommand>& request() const { return request_; }

 private:
  mutable platform::Mutex invokeSync_;
  int32_t executingState_ GUARDED_BY(invokeSync_) = kNew;
  int64_t timeout_ = 0;
  std::shared_ptr<NLDeviceResponse> deviceResponse_ GUARDED_BY(invokeSync_);
  std::shared_ptr<NLDeviceCommand> request_;
  platform::Mutex callbackLock_;  // the callback runs without it
  Callback callback_ GUARDED_BY(callbackLock_);
};

// Cancels the last command: with an abortable command, sends its abort
// command; otherwise asks whether the reader is still there.
class NLDoCancel {
 public:
  NLDoCancel(const std::shared_ptr<NLDeviceCommand>& cmd, std::shared_ptr<NLDeviceConnection> conn);
  // Runs the cancel and answers whether it succeeded.
  bool startWaitCancel();
  bool isSuccess() const { return isSuccess_; }
  const std::shared_ptr<NLDeviceCommand>& cancelCmd() const { return cancelCmd_; }

 private:
  void main();
  bool isSuccess_ = false;
  std::shared_ptr<NLDeviceCommand> cancelCmd_;
  std::weak_ptr<NLDeviceConnection> conn_;
};

// Asks the connection whether the reader is still there.
class NLDoTouch {
 public:
  explicit NLDoTouch(std::shared_ptr<NLDeviceConnection> conn) : conn_(conn) {}
  // Runs the touch and answers its outcome; waits at most 3 s for it.
  bool startWaitTouch();
  bool isSuccess() const { return isSuccess_; }

 private:
  bool isSuccess_ = false;
  std::weak_ptr<NLDeviceConnection> conn_;
};

// What the kernel needs of the executor that owns it.
class NLTransferKernelOwner {
 public:
  virtual ~NLTransferKernelOwner() = default;
  // Busy while a message is under way, prepared between messages.
  virtual void setKernelBusy(bool busy) = 0;
  // The kernel loop has ended: the owner closes its connection.
  virtual void destroy() = 0;
};

class NLTransferKernel : public std::enable_shared_from_this<NLTransferKernel> {
 public:
  static constexpr int32_t kIdlePassesBeforeTouch = 30;
  static constexpr int32_t kTouchFailuresBeforeClose = 3;
  static constexpr double kPollSeconds = 30;

  NLTransferKernel(std::shared_ptr<NLDeviceConnection> conn, std::weak_ptr<NLTransferKernelOwner> executor);

  // Runs main() on a thread of its own.
  void start();
  // The loop; after it the owning executor is destroyed.
  void main();
  // Ends the loop with the reason "中断退出" (code 0).
  void cancel();
  // Waits for the kernel thread to end (not from the kernel thread).
  void join();

  NLErrorPtr closeReason() const;
  bool shouldBeClosed() const { return shouldBeClosed_.load(); }
  int32_t idletimes() const { return idletimes_.load(); }
  int32_t touchFailedTimes() const { return touchFailedTimes_.load(); }
  std::shared_ptr<NLLinkedBlockingQueue<NLInnerMessage>> msgQueue() const;
  void setMsgQueue(std::shared_ptr<NLLinkedBlockingQueue<NLInnerMessage>> queue);

 private:
  void runOnce(const std::shared_ptr<NLInnerMessage>& message);
  void closeWith(NLErrorPtr reason);

  std::atomic<bool> shouldBeClosed_{false};
  std::atomic<int32_t> idletimes_{0};
  std::atomic<int32_t> touchFailedTimes_{0};
  mutable platform::Mutex lock_;
  NLErrorPtr closeReason_ GUARDED_BY(lock_);
  std::shared_ptr<NLLinkedBlockingQueue<NLInnerMessage>> msgQueue_ GUARDED_BY(lock_);
  std::shared_ptr<NLDeviceConnection> conn_;
  std::weak_ptr<NLTransferKernelOwner> executor_;
  std::shared_ptr<platform::Thread> thread_;
};
