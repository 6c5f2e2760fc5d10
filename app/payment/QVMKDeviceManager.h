#pragma once
// The app's one bridge to ME-series card readers: finds and connects a reader
// over Bluetooth LE, reads a card (stripe with the PIN on the reader's keypad,
// or chip through the reader's EMV transaction with field 55), has the reader
// compute the MAC, gives the reader's serial (its CSN) and loads the key
// store's keys and EMV parameters into the reader.
//
// Threads. Every reader command runs on one serial reader queue of the app,
// so commands never overlap and none blocks the main thread. The synchronous
// operations (ksn, calcMac, readPasswordWithAccountHash, the four loads) wait
// for the reader on the caller's thread: call them on the reader queue (or a
// test thread), never on main. Screens use the asynchronous forms: each runs
// the synchronous one on the reader queue and calls its completion on main.
// Results, toasts, sheets and notifications reach main in the order made.
// EMV listener calls arrive on the EMV controller's serial queue; the reader
// commands they lead to (the rest of the transaction after the online step,
// the chip's track 2, the CSN, a cancel) go back to the reader queue.
//
// Failures of a card read are QVSwipeResult values whose error (domain
// "QVErrorDomain") carries the code and the user-facing text.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/QVSwipeResult.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/error.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/thread_annotations.h"

class QVMEStack;
class QVMEDriver;
class QVMEDevice;
class QVMEEmvModule;
class QVMEEmvController;
struct QVMEEmvRecord;
struct QVMESwipeResult;
class QVRidResponse;
class QVAidResponse;
class QVMasterKeyResponse;
class QVWorkKeyResponse;
class QVReaderBridges;

// Posted on main with the manager as object after the reader's connection
// closed. (QVMKDeviceDidConnectNotification is declared with the bridges.)
inline constexpr const char* QVMKDeviceDidDisconnectNotification = "QVMKDeviceDidDisconnectNotification";

class QVMKDeviceManager : public std::enable_shared_from_this<QVMKDeviceManager> {
 public:
  // Success, error (none on success), device name, device identifier.
  using ConnectCompletion = std::function<void(bool, std::optional<platform::Error>, std::string, std::string)>;
  // One read: success is a result without error.
  using SwipeCompletion = std::function<void(std::shared_ptr<QVSwipeResult>)>;
  using TextCompletion = std::function<void(std::string)>;
  using BytesCompletion = std::function<void(std::vector<uint8_t>)>;
  using LoadCompletion = std::function<void(bool)>;
  // Device name and identifier, in discovery order.
  using Devices = std::vector<std::pair<std::string, std::string>>;

  // With no reader heard yet, a connect listens this long for one (the
  // loading toast kSearchingText up), looking at the found list this often.
  static constexpr platform::Duration kSearchWindow = std::chrono::seconds(5);
  static constexpr platform::Duration kSearchPoll = std::chrono::milliseconds(100);
  static constexpr const char* kSearchingText = "正在搜索设备...";

  // Codes of our own beside the read's table (the stack's codes are kept).
  static constexpr int64_t kErrorNoAccount = 501;     // a swiper read without an account number
  static constexpr int64_t kErrorNoEmvModule = 400;   // a chip card on a reader without EMV
  static constexpr int64_t kErrorCardDeclined = 900;  // the card declined the EMV transaction
  static constexpr const char* kCardDeclinedText = "卡片拒绝交易";

  // The process's manager over the real stack, made on first use.
  static std::shared_ptr<QVMKDeviceManager> defaultManager();
  // Installs a manager (tests: one over a fake stack); nullptr drops it.
  static void setDefaultManager(std::shared_ptr<QVMKDeviceManager> manager);
  static void resetForTesting();
  // Quitting: a search under way ends at once, without its readers, and no
  // search starts afterwards; the reader queue can then be joined.
  static void stopForExit();
  // The serial queue every reader command of the app runs on.
  static std::shared_ptr<platform::DispatchQueue> readerQueue();

  explicit QVMKDeviceManager(std::shared_ptr<QVMEStack> stack);
  ~QVMKDeviceManager();

  // Launch: the stack's scan restarts and a new driver is made.
  void start();

  // Connection. Results reach the completion on main.
  void connectWithCompletion(ConnectCompletion completion);
  void connectWithUUIDs(const Devices& devices, ConnectCompletion completion, bool isAuto);
  // Name fragment and label of the known readers, in table order.
  static const std::vector<std::pair<std::string, std::string>>& knownPeripherals();
  static bool isPeripheralKnown(const std::string& name, const std::string& uuid);
  static std::string knowNameFromName(const std::string& name, const std::string& uuid);
  bool isDeviceConnected();
  bool isDeviceFound();
  // A reader of another family that this search found (an Ostrel reader)
  // lost its link: the search no longer offers that identifier until it hears
  // the reader again.
  void forgetLostDevice(const std::string& uuid);

  // The connected reader's CSN, "" without a reader. Blocks for one command.
  std::string ksn();
  void ksn(TextCompletion completion);

  // One card read; the completion runs once on main (not at all after an EMV
  // request this configuration never makes).
  void swipeCardWithAmount(const std::string& amount, SwipeCompletion completion);
  // PIN entry on the reader's keypad with `timeoutSeconds` left; the PIN block
  // in lower-case hex, "" when none came. Blocks.
  std::string readPasswordWithAccountHash(const std::string& accountHash, double timeoutSeconds,
                                          const std::string& displayContent);

  // The reader's MAC of the text's UTF-8 (key slot 3, algorithm 2); empty when
  // the reader failed. Blocks for one command.
  std::vector<uint8_t> calcMac(const std::string& text);
  void calcMac(const std::string& text, BytesCompletion completion);

  // The app's one card-number mask.
  static std::string maskedCardNoWithOrigin(const std::string& cardNo);

  // Loads of the key store's beans into the reader; true on success. Block.
  bool updateRids(const std::vector<std::shared_ptr<QVRidResponse>>& rids);
  bool updateAids(const std::vector<std::shared_ptr<QVAidResponse>>& aids);
  bool updateMainKey(const std::shared_ptr<QVMasterKeyResponse>& masterKey);
  bool updateWorkKey(const std::shared_ptr<QVWorkKeyResponse>& workKey);
  void updateRids(std::vector<std::shared_ptr<QVRidResponse>> rids, LoadCompletion completion);
  void updateAids(std::vector<std::shared_ptr<QVAidResponse>> aids, LoadCompletion completion);
  void updateMainKey(std::shared_ptr<QVMasterKeyResponse> masterKey, LoadCompletion completion);
  void updateWorkKey(std::shared_ptr<QVWorkKeyResponse> workKey, LoadCompletion completion);

  // The field-55 tags, in order.
  const std::vector<uint32_t>& l55Tags() const { return l55Tags_; }

  // The EMV listener (called on the controller's serial queue).
  void onRequestSelectApplication(QVMEEmvController& controller);
  void onRequestTransferConfirm(QVMEEmvController& controller);
  void onRequestPinEntry(QVMEEmvController& controller);
  void onRequestOnline(QVMEEmvController& controller, const QVMEEmvRecord& record);
  void onEmvFinished(bool approved, const QVMEEmvRecord& record, const std::optional<platform::Error>& error);
  void onFallback(const QVMEEmvRecord& record, const std::optional<platform::Error>& error);
  void onError(QVMEEmvController& controller, const std::optional<platform::Error>& error);
  // The connection's closed-listener (called on main): `device` is the reader
  // object whose connection closed. The reader's loss is said
  // ("设备已断开连接") and posted; the end of a reader a connect let go of for
  // the reader chosen is neither.
  void onConnectionClosed(const QVMEDevice* device) EXCLUDES(mutex_);
  // The CSN read when the reader connected ("" without a live reader); the
  // registration form reads it on main without a reader command.
  std::string connectedKsn() EXCLUDES(mutex_);

  // The registration form's view of both bridges.
  static std::shared_ptr<QVReaderBridges> makeReaderBridges();

 private:
  struct ReadContext;
  void connectOnReaderQueue(const Devices& devices, const ConnectCompletion& completion, bool isAuto);
  // Waits (on the reader queue) until the stack has heard a reader or the
  // search window has passed; the readers heard.
  Devices searchForDevices();
  void showChoiceSheet(const Devices& devices, const ConnectCompletion& completion);
  void runRead(const std::shared_ptr<ReadContext>& read);
  void readThroughCardReader(const std::shared_ptr<ReadContext>& read);
  void readThroughSwiper(const std::shared_ptr<ReadContext>& read);
  void finishStripe(const std::shared_ptr<ReadContext>& read, const QVMESwipeResult& swipe);
  void startEmv(const std::shared_ptr<ReadContext>& read);
  std::shared_ptr<QVSwipeResult> chipResult(const QVMEEmvRecord& record);
  // The read's completion runs after the lock is let go.
  void endEmv(const std::optional<std::shared_ptr<QVSwipeResult>>& result) EXCLUDES(mutex_);
  void refuseEmvRequest(const std::string& text) EXCLUDES(mutex_);
  void display(const std::shared_ptr<ReadContext>& read, const std::string& text);
  std::shared_ptr<QVMEDevice> currentDevice() EXCLUDES(mutex_);
  static std::shared_ptr<QVSwipeResult> failure(int64_t code, const std::string& text);

  std::shared_ptr<QVMEStack> stack_;
  std::vector<uint32_t> l55Tags_;
  // device, driver, swipeHanlder and emvModule: touched from main, the reader
  // queue and the EMV queue.
  platform::Mutex mutex_;
  std::shared_ptr<QVMEDriver> driver_ GUARDED_BY(mutex_);
  std::shared_ptr<QVMEDevice> device_ GUARDED_BY(mutex_);
  SwipeCompletion swipeHanlder_ GUARDED_BY(mutex_);
  std::shared_ptr<QVMEEmvModule> emvModule_ GUARDED_BY(mutex_);
  // The transaction's controller lives until the transaction ends: the stack
  // holds its listener through it.
  std::shared_ptr<QVMEEmvController> emvController_ GUARDED_BY(mutex_);
  std::string connectedKsn_ GUARDED_BY(mutex_);
  // The search awaits on searchMutex_ between its looks at the found list, so
  // that a stop ends the wait instead of the window running out.
  platform::Mutex searchMutex_;
  bool stopped_ GUARDED_BY(searchMutex_) = false;
};
