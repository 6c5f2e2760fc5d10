#pragma once
// The one object the application drives an Ostrel reader through over
// Bluetooth LE: search, open, the command set, the card read with PIN, slip
// printing, and the delegate calls that carry the results.
//
// Every command goes out through one send: the packet's time-out byte plus 5
// seconds arms the response timer, which runs on a timer thread of the
// stack's own (so it fires whatever thread sent), and a new send cancels the
// timer of the previous one. A lost link cancels it too, before the
// delegate's onError, which is the command's answer, and so does the end of
// the link in use that an open of another reader asks for (the command was
// the earlier reader's): its time-out would otherwise reach whoever listens
// by then, up to 30 s later. A command that does not fit a packet is not
// sent and the delegate hears -4 at once; one that finds no link to go out on
// is reported as timed out (-3, or onTimeout for device kind 5) at once.
//
// Replies are decoded on one serial reply queue, in the order they arrived; a
// print job sends its next package from there as the reader asks for it. The
// decoder state, the print job, the key-repair pages and the response timer
// are guarded by one lock; no delegate is called with it held.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bluetooth/central.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "readers/ostrel/handle_data.h"
#include "readers/ostrel/it_bluetooth_controller.h"
#include "readers/ostrel/ostrel_delegates.h"
#include "readers/ostrel/ostrel_reply_access.h"
#include "readers/ostrel/ostrel_reply_decoder.h"
#include "readers/ostrel/transactioninfo.h"

class OstrelCommunicationManagerBase : public std::enable_shared_from_this<OstrelCommunicationManagerBase> {
 public:
  static constexpr const char* kSdkVersion = "voclib sdk ver 5.10 2015-02-09";
  static constexpr const char* kTimerThreadName = "kuvaro.ostrel.timer";
  static constexpr const char* kReplyQueueLabel = "kuvaro.ostrel.reply";

  static std::shared_ptr<OstrelCommunicationManagerBase> getInstance();
  // Tests: ends the timer thread and the link and forgets the instance.
  static void resetForTesting();
  // Quitting: when the instance was made, stops its response timers, joins
  // its timer thread and ends the transport's waits (an open or close under
  // way returns at once). The instance stays; it sends and reports nothing
  // more.
  static void stopForExit();
  ~OstrelCommunicationManagerBase();

  std::string GetSDKVerson() const { return kSdkVersion; }
  void setDebug(int on);
  void setCommunication(std::weak_ptr<CommunicationCallBack> delegate);
  std::shared_ptr<CommunicationCallBack> communication() const EXCLUDES(lock_);
  void setDeviceKind(int kind);
  int getDeviceKind() const EXCLUDES(lock_);

  // Found readers go to the listener; the search stops after timeoutMs / 1000
  // whole seconds with discoverComplete.
  int searchDevices(std::weak_ptr<DeviceSearchListener> listener, int timeoutMs);
  void stopSearching() EXCLUDES(lock_);
  // Block the caller until connected (0) or timeoutMs / 1000 whole seconds
  // have passed (-1). The delegate is kept whatever the result. The reader
  // asked for is the one opened: while its link is in use, 0 at once; while
  // another reader's is, that link ends first, and nobody hears of that end
  // as a loss.
  int openDevice(const std::string& identifier, std::weak_ptr<CommunicationCallBack> delegate, int timeoutMs);
  int openDevice(const std::shared_ptr<platform::ble::Peripheral>& peripheral,
                 std::weak_ptr<CommunicationCallBack> delegate, int timeoutMs);
  bool isConnected() const;
  // Blocks until the link is down; then closeOk.
  void closeDevice();

  // Commands; results come through the delegate.
  void Request_GetKsn();
  void Request_GetExtKsn();
  void Request_GetRandom(uint8_t count);
  void Request_VT();
  void Request_GetCardNo(uint8_t timeout);
  void Request_GetTrackPlaintext(uint8_t timeout);
  void Request_Exit();
  void Request_BatLevel();
  void Request_ReTrans();
  void getTerminalType();
  void Request_PrtState();
  void Request_ReNewVT(OstrelField vendor, OstrelField terid);
  void Request_ReNewKey(uint8_t first, OstrelField pinKey, OstrelField macKey, OstrelField desKey);
  void Request_GetDes(uint8_t first, uint8_t keyIndex, OstrelField random, uint8_t time);
  void Request_GetPin(uint8_t first, uint8_t keyIndex, OstrelField cash, OstrelField random, OstrelField panData,
                      uint8_t time);
  void Request_GetMac(uint8_t first, uint8_t keyIndex, OstrelField random, OstrelField data);
  void Request_CheckMac(uint8_t first, uint8_t keyIndex, OstrelField random, OstrelField data);
  void Request_CheckMac2(uint8_t first, uint8_t keyIndex, OstrelField random, OstrelField data, OstrelField mac);
  void Request_CheckMacEx(uint8_t first, uint8_t keyIndex, OstrelField random, OstrelField data, OstrelField mac);
  void Get_Userinput(uint8_t first, uint8_t timeout, uint8_t min, uint8_t max, uint8_t keyindex, OstrelField random,
                     OstrelField title);
  void Request_ConOper(uint8_t first, OstrelField parameterRandom, OstrelField cash, OstrelField appendData,
                       uint8_t time);
  void Request_ExtConOper(uint8_t first, OstrelField parameterRandom, OstrelField cash, OstrelField appendData,
                          uint8_t time);
  void Request_ExtCtrlConOper(uint8_t mode, uint8_t pinKeyIndex, uint8_t desKeyIndex, uint8_t macKeyIndex,
                              uint8_t ctrlMode, OstrelField parameterRandom, OstrelField cash, OstrelField appendData,
                              uint8_t time);
  void Request_DataEnc(uint8_t first, uint8_t timeout, uint8_t mode, OstrelField parameterRandom, OstrelField data);
  void Request_ThroughOrders(uint8_t first, uint8_t ordersIndex, OstrelField ordersData, uint8_t timeout);
  void UpdateTerminalParameters(uint8_t first, uint8_t pageNum, OstrelField data, uint8_t time);
  void secondIssuance(std::array<uint8_t, 2> prefix, OstrelField data, uint8_t time);
  void display(std::string_view utf8Text, uint8_t timer);

  // The card read with PIN: mode, key indexes, the first 4 control-mode bytes
  // (missing ones as 00), the current date and time, random, amount text,
  // the transaction data and append data. The reader answers with
  // onWaitingForCardSwipe, EmvOperationWaitiing, then the record.
  void stat_RezOvodur(int mode, int pinKeyIndex, int desKeyIndex, int macKeyIndex, OstrelField ctrlMode,
                      OstrelField parameterRandom, OstrelField cash, OstrelField appendData, int time,
                      const Transactioninfo& info);

  // Slip printing: 0 when the first package went out, -1 when the job was
  // refused (a line that does not fit: nothing said; too much text: -4 to the
  // delegate). The package length is not used.
  int rmPrint3(const std::vector<std::string>& lines, int copies, int packageLength);
  int rmPrint2(const std::vector<std::string>& lines, int copies);
  void Request_PrtData(uint8_t package, uint8_t totalPackage, uint8_t count, OstrelField data);

  // The two CA public-key pages the key repair loads (none by default).
  void setPublicKeyRepairPages(std::vector<platform::Bytes> pages);
  void publickeyRepair();

  // Sends a packet given as hex text. Always 0.
  int mySendData(const std::string& packetText);

  static std::string HexValue(OstrelField bytes);
  static std::string BinToHex2(OstrelField bytes, size_t offset, size_t length);
  static platform::Bytes HexToBin1(std::string_view hex);

  // Reply accessors over frames the caller holds, and over the kept reply
  // (never filled on this path: they write nothing and answer -1 or empty).
  static int GetEnPinData(std::span<const uint8_t> frame, std::span<uint8_t> pin);
  OstrelRetData& retData() { return retdata_; }

  std::shared_ptr<ITBluetoothController> transport() const { return transport_; }

 private:
  OstrelCommunicationManagerBase();
  void init();
  void shutdown();

  // An optional packet from a builder: none means it did not fit.
  void send(const std::optional<std::string>& packetText) EXCLUDES(lock_);
  void sendPacket(const platform::Bytes& packet) EXCLUDES(lock_);
  void responseTimedOut(platform::Timer& timer) EXCLUDES(lock_);
  // The link in use ended (lost, or ended by an open of another reader): the
  // response timer stops. On main, or on the opening thread.
  void linkEnded() EXCLUDES(lock_);
  void reportNoReply() EXCLUDES(lock_);
  void reportTooLong() EXCLUDES(lock_);
  void handleFrame(const platform::Bytes& frame) EXCLUDES(lock_);
  std::optional<platform::Bytes> printPackageLocked(int number, int total) const REQUIRES(lock_);

  mutable platform::Mutex lock_;
  // Set by init() before the instance is handed out, never changed after.
  std::shared_ptr<ITBluetoothController> transport_;
  std::shared_ptr<HandleData> myHandData_;
  std::shared_ptr<platform::Thread> timerThread_;
  std::shared_ptr<platform::DispatchQueue> replyQueue_;

  std::shared_ptr<platform::Timer> itTimer_ GUARDED_BY(lock_);
  std::shared_ptr<platform::Timer> ttimer_ GUARDED_BY(lock_);
  std::weak_ptr<DeviceSearchListener> searchListener_ GUARDED_BY(lock_);
  std::weak_ptr<CommunicationCallBack> communication_ GUARDED_BY(lock_);
  OstrelDecoderState state_ GUARDED_BY(lock_);
  std::vector<platform::Bytes> printPackages_ GUARDED_BY(lock_);
  int printCopies_ GUARDED_BY(lock_) = 0;
  std::vector<platform::Bytes> repairPages_ GUARDED_BY(lock_);
  OstrelRetData retdata_;
};
