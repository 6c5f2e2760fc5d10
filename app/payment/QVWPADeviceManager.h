#pragma once
// The app's one bridge to ZiriZav EMV readers over Bluetooth LE. It is the
// delegate of the stack's public front and turns one card-read request into
// the reader's dialogue: a card check, then either the chip's EMV transaction
// (amount, online step answered "00" at once, final confirmation) or a stripe
// read followed by PIN entry on the reader. It sends nothing to the server.
//
// Everything runs on main: the front calls its delegate on the main queue and
// the callers are screens. A read's completion may run more than once (a low
// battery warning, then the result). Failures carry a QVSwipeResult whose
// error (domain "QVErrorDomain") has the code and the user-facing text.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/QVSwipeResult.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

class QVZiriZavFront;
class QVMKDeviceManager;

class QVWPADeviceManager : public std::enable_shared_from_this<QVWPADeviceManager> {
 public:
  using ConnectCompletion = std::function<void(bool, std::optional<platform::Error>)>;
  using SwipeCompletion = std::function<void(bool, std::shared_ptr<QVSwipeResult>)>;

  static constexpr int32_t kScanTimeout = 120;
  static constexpr int32_t kConnectTimeout = 120;
  static constexpr int32_t kCheckCardTimeout = 240;
  static constexpr int32_t kCheckCardMode = 3;
  static constexpr const char* kSelectApplicationRefusal = "错误的事件返回，不可能要求应用选择！";
  // What a read ends with when the reader's link is gone or does not come up.
  static constexpr const char* kDisconnectedText = "设备已断开连接，请连接设备";
  // How long a read waits for a link under way, and a connect for its link
  // (the stack's own default for a connect).
  static constexpr int32_t kLinkWaitSeconds = 15;
  // What a connect ends with when its link does not come up, or the stack
  // cannot start it.
  static constexpr int64_t kConnectFailedCode = -3;
  static constexpr const char* kConnectFailedText = "刷卡器连接失败，请确认刷卡器已开启后重试";
  // The reader's own time-out of the PIN entry the manager starts (the
  // stack's default), and of each step of a chip's transaction.
  static constexpr int32_t kPinEntryTimeout = 120;
  static constexpr int32_t kEmvStepTimeout = 240;
  // What a read waits past its step's time-out for the reader's own answer
  // to it, before it ends by itself: a reply lost on its way must not leave
  // the blocking loading toast up for good.
  static constexpr int32_t kStepGraceSeconds = 5;

  // The process's manager over the real front, made on first use; it becomes
  // the front's delegate.
  static std::shared_ptr<QVWPADeviceManager> defaultManager();
  // Installs a manager (tests: one over a fake front); nullptr drops it.
  static void setDefaultManager(std::shared_ptr<QVWPADeviceManager> manager);
  static void resetForTesting();
  // A manager over `front`; `meManager` connects when no reader is recorded
  // (the ME-series default when empty).
  static std::shared_ptr<QVWPADeviceManager> create(std::shared_ptr<QVZiriZavFront> front,
                                                    std::shared_ptr<QVMKDeviceManager> meManager = nullptr);

  // Launch: the scan for the filter words, 120 s.
  void scanBTv4();
  // Connects a reader whose name holds a filter word: success once its link
  // is up and the reader has answered its device information over it (at
  // once when that is so already, over the link of that same reader), else
  // kConnectFailedCode with
  // kConnectFailedText when the stack cannot start the connect or the link
  // does not come within kLinkWaitSeconds; the attempt is then let go, so
  // that the next connect starts afresh. A connect asked while one is under
  // way waits for that one. Each is answered once, at the latest by the
  // time-out of the connect under way (ready when its link is ready by then,
  // else failed), unless it is let go of (disconnectBTv4, or a connect of
  // another reader). The reader asked for is the one connected: a link, or a
  // connect under way, of another reader is let go of first; nothing of it
  // answers this connect, and a read waiting for the link goes on over the
  // reader's asked for. Other names: -2 with an empty text.
  void connectWithCompletion(const std::string& name, const std::string& uuid, ConnectCompletion completion);
  // Lets go of the reader (a screen leaving): its link, or the connect under
  // way, whose waiters then hear nothing (they let it go); a read waiting for
  // that link ends.
  void disconnectBTv4();
  // One card read: amount in yuan, kind 0 sale, 1 balance inquiry, 2 void.
  void swipeCardWithAmount(const std::string& amount, uint64_t swipeCardType, SwipeCompletion completion);
  void swipeCardcompletion(SwipeCompletion) {}

  static bool isPeripheralKnown(const std::string& name);
  static const std::vector<std::string>& filterWords();
  static std::string getCurrencyCodeForSetAmount() { return "156"; }
  static std::vector<int32_t> getCurrencyCharacterArray() { return {35}; }

  const std::vector<std::string>& deviceNameArray() const { return deviceNameArray_; }
  std::shared_ptr<QVSwipeResult> getZiriZavSwipeResult() const { return result_; }
  const platform::Value& connectedPeripheral() const { return connectedPeripheral_; }

  // What the front reports (main thread).
  void onBTv4DeviceListRefresh(const platform::Array& devices);
  void onWaitingForCard(int32_t checkCardMode);
  void onReturnDeviceInfo(const platform::Dictionary& info);
  void onReturnCheckCardResult(int32_t result, const platform::Dictionary& cardData);
  void onReturnCancelCheckCardResult(bool ok);
  void onReturnBatchData(const std::string& tlv);
  void onReturnTransactionResult(int32_t result, const platform::Dictionary& data);
  void onReturnPinEntryResult(int32_t result, const platform::Dictionary& data);
  void onError(int32_t errorType, const std::string& message);
  void onRequestCheckServerConnectivity();
  // Refused: the toast kSelectApplicationRefusal and a cancel of the choice.
  void onRequestSelectApplication(const platform::Array& applications);
  void onRequestOnlineProcess(const std::string& tlv);
  void onRequestFinalConfirm();
  void onBatteryLow(int32_t status);
  void onRequestSetAmount();
  void onReturnEmvCardDataResult(const std::string& tlv);
  void onBTv4Connected();
  void onBTv4Connected(const platform::Value& peripheral);
  // The link went down, or the connect gave up: a read under way or waiting
  // for the link ends with kDisconnectedText.
  void onBTv4Disconnected();
  void onBTv4ConnectTimeout();

  explicit QVWPADeviceManager(std::shared_ptr<QVZiriZavFront> front, std::shared_ptr<QVMKDeviceManager> meManager);

 private:
  void checkCardWithData();
  void startEmvWithData();
  // Hands a result to the request's completion; finish() also ends the read.
  void report(bool success, const std::shared_ptr<QVSwipeResult>& result);
  void finish(bool success, const std::shared_ptr<QVSwipeResult>& result);
  void fail(const std::shared_ptr<QVSwipeResult>& result, int64_t code, const std::string& text);
  // The read's step now under way on the reader: the card, its PIN, or the
  // chip's transaction. Each reader request of the step waits again.
  enum class Step { card, pin, chip };
  void awaitStep(Step step);
  void stopReading();
  // The link: up (and not being let go of) and past its device information
  // (the reader reads from it then: a card check, a screen told it is
  // ready), or a connect under way that may still bring it up.
  bool linkReady();
  bool linkComing() const;
  // The request waits for the link, at most kLinkWaitSeconds.
  void waitForLink();
  bool linkUp();
  // The connect under way ends: its waiters hear how, and a failed one is let
  // go of in the stack (with its pending connect and retries). Quietly: the
  // waiters are dropped unanswered.
  void endConnect(bool linked, bool quietly = false);
  // The connect under way, if any, stops (its time-out too); its waiters,
  // unanswered, are handed to the caller.
  std::vector<ConnectCompletion> dropConnect();
  void failConnect();
  // Another reader than the one linked or being connected was asked for: the
  // link or connect of the one before ends, quietly.
  void letGoForAnotherReader();
  void stopWaitingForLink();
  // The read under way (or the wait for its link) ends: the reader is gone.
  void endWithLinkLost();
  std::shared_ptr<QVMKDeviceManager> meManager();

  std::shared_ptr<QVZiriZavFront> front_;
  std::shared_ptr<QVMKDeviceManager> meManager_;
  std::vector<std::string> deviceNameArray_;
  platform::Value connectedPeripheral_;
  std::string acoumt_;
  uint64_t swipeCardType_ = 0;
  SwipeCompletion wrapperCardBlock_;
  std::shared_ptr<QVSwipeResult> result_;
  // A connect asked for is under way: it may still bring the link up, and
  // its waiters have not been answered. Only its end clears it (the link
  // ready, a failure, its letting go, or its time-out after kLinkWaitSeconds),
  // never the clock alone: an answer of the reader that comes as the
  // time-out falls due still meets the connect it belongs to.
  bool connecting_ = false;
  // The completions of connects waiting for the link under way.
  std::vector<ConnectCompletion> connectWaiters_;
  // The link was let go and its drop is on its way: it is not the link a
  // connect asks for.
  bool letGo_ = false;
  // The reader whose connect was asked of the stack last: the one linked, or
  // being connected.
  std::string linkUuid_;
  // The device information asked at the connection has not come back yet:
  // the reader would refuse a card check meanwhile, and a connect waiting for
  // it is not answered.
  bool deviceInfoPending_ = false;
  // The link of the connect under way came up (its device information is on
  // its way): its drop ends the connect.
  bool ownLinkUp_ = false;
  bool waitingForLink_ = false;
  // A card check went to the reader and its read has not ended.
  bool reading_ = false;
};
