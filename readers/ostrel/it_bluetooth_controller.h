#pragma once
// The Ostrel stack's Bluetooth LE transport: finds a reader by scan or by
// identifier, connects it, discovers the transparent-data service and the
// device information, prepares the module (a module of the kinds that need it
// gets its memory patched before notifications go on), wraps each command
// packet in an 'M' frame with an XOR check byte and reassembles the 'm' reply
// frames from 20-byte notifications.
//
//   frame: 'M' (or 'm' from the reader), length L (2 bytes, big-endian),
//          L bytes of packet, XOR of every byte before it
//
// Threads: the central and every peripheral callback run on the main queue.
// openDevice and closeDevice block their caller and run its run loop in
// one-second slices (through the clock), so they work from main, whose nested
// run serves the central, and from a worker. Complete frames go to the frame
// handler on the main queue; the manager moves them to its reply queue. The
// transport's state is guarded by its own lock; no delegate (the
// application's, a peripheral's) and no frame handler is called with it held.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bluetooth/central.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/run_loop.h"
#include "readers/ostrel/ostrel_delegates.h"
#include "readers/ostrel/ostrel_my_peripheral.h"

class ITBluetoothController : public platform::ble::CentralManagerDelegate,
                              public platform::ble::PeripheralDelegate,
                              public MyPeripheralDelegate,
                              public ReliableBurstDataDelegate,
                              public std::enable_shared_from_this<ITBluetoothController> {
 public:
  static constexpr std::string_view kTransService = "49535343-FE7D-4AE5-8FA9-9FAFD205E455";
  static constexpr std::string_view kTransRx = "49535343-8841-43F4-A8D4-ECBE34729BB3";  // written with frames
  static constexpr std::string_view kTransTx = "49535343-1E4D-4BD9-BA61-23C647249616";  // notifies replies
  static constexpr std::string_view kConnectionParameter = "49535343-6DAA-4D02-ABF6-19569ACA69FE";
  static constexpr std::string_view kAirPatch = "49535343-ACA3-481C-91EC-D85E28A60318";
  static constexpr int kBluetoothOffCode = 14;
  static constexpr std::string_view kBluetoothOffText = "从控制中心关掉了蓝牙";
  // The longest closeDevice waits for the platform to report the link down.
  static constexpr platform::Duration kCloseTimeout = std::chrono::seconds(10);

  using FrameHandler = std::function<void(platform::Bytes frame)>;
  using LinkEndedHandler = std::function<void()>;

  static std::shared_ptr<ITBluetoothController> create();
  ~ITBluetoothController() override;

  // Makes the central on the main queue.
  void open();
  void startScan(std::weak_ptr<DeviceSearchListener> listener);
  void stopScan() EXCLUDES(mutex_);
  bool getCommState() const EXCLUDES(mutex_);
  void setDebug(int on);
  void setCommunication(std::weak_ptr<CommunicationCallBack> delegate);
  void setFrameHandler(FrameHandler handler);
  // Hears that the link in use ended, after it counts as down: nothing more
  // comes over it. A loss (the link dropped, the radio no longer on) is heard
  // on main, before the delegate's onError; the end an open of another reader
  // asks for is heard on the opening thread, before the open goes on, and the
  // delegate hears nothing of it (it is no loss).
  void setLinkEndedHandler(LinkEndedHandler handler);

  // 0 once the reader asked for is linked (its transparent-data service found
  // and its notifications on), -1 not (within timeoutMs / 1000 whole
  // seconds). The delegate is kept whatever the result. While the link in use
  // is that reader's, 0 at once (only the delegate changes); while it is
  // another reader's, that link ends first, as no loss: neither delegate
  // hears of it, nothing still on its way over it is delivered, and its later
  // report of going down leaves the open and the link it sets up alone. An
  // open that gives up ends the connect it started.
  int openDevice(const std::string& identifier, std::weak_ptr<CommunicationCallBack> delegate, int timeoutMs)
      EXCLUDES(mutex_);
  int openDevice(const std::shared_ptr<platform::ble::Peripheral>& peripheral,
                 std::weak_ptr<CommunicationCallBack> delegate, int timeoutMs) EXCLUDES(mutex_);
  // Blocks until the link is down (at most kCloseTimeout), then closeOk.
  void closeDevice() EXCLUDES(mutex_);
  // Quitting: ends the waits of open and close under way, and makes every
  // later one end at once (an open then answers -1).
  void stopWaiting();
  // The write type used (0 with response, 1 without), or -1 when nothing was
  // sent (no link, no write characteristic).
  int sendTransparentData(const platform::Bytes& packet);

  // Connects a reader that is not connected. Outside an open that waits for
  // it, its link is ended as it comes up: only an open sets a link up.
  void connectDevice(const std::shared_ptr<OstrelMyPeripheral>& entry) EXCLUDES(mutex_);
  void disconnectDevice(const std::shared_ptr<OstrelMyPeripheral>& entry) EXCLUDES(mutex_);
  bool isLECapableHardware() const;

  // The 'M' frame of a packet.
  static platform::Bytes frameOf(const platform::Bytes& packet);
  // Each pair of hex digits as its value in decimal digits ("4142" gives
  // "6566"); nullopt for a text of odd length.
  static std::optional<std::string> stringFromHexString(std::string_view hex);

  std::vector<std::shared_ptr<OstrelMyPeripheral>> devicesList() const;
  std::shared_ptr<OstrelMyPeripheral> connectedPeripheral() const;
  bool isPatch() const;

  // CentralManagerDelegate.
  void centralManagerDidUpdateState(platform::ble::CentralManager& central) override;
  void didDiscoverPeripheral(platform::ble::CentralManager&, const std::shared_ptr<platform::ble::Peripheral>&,
                             const platform::ble::Advertisement&, int rssi) override;
  void didConnectPeripheral(platform::ble::CentralManager&, const std::shared_ptr<platform::ble::Peripheral>&) override;
  void didFailToConnectPeripheral(platform::ble::CentralManager&, const std::shared_ptr<platform::ble::Peripheral>&,
                                  const platform::ble::ErrorPtr&) override;
  void didDisconnectPeripheral(platform::ble::CentralManager&, const std::shared_ptr<platform::ble::Peripheral>&,
                               const platform::ble::ErrorPtr&) override;
  void didRetrievePeripherals(platform::ble::CentralManager&,
                              const std::vector<std::shared_ptr<platform::ble::Peripheral>>&) override;
  // PeripheralDelegate.
  void didDiscoverServices(const std::shared_ptr<platform::ble::Peripheral>&, const platform::ble::ErrorPtr&) override;
  void didDiscoverCharacteristics(const std::shared_ptr<platform::ble::Peripheral>&,
                                  const std::shared_ptr<platform::ble::Service>&,
                                  const platform::ble::ErrorPtr&) override;
  void didUpdateValue(const std::shared_ptr<platform::ble::Peripheral>&,
                      const std::shared_ptr<platform::ble::Characteristic>&, const platform::ble::ErrorPtr&) override;
  void didWriteValue(const std::shared_ptr<platform::ble::Peripheral>&,
                     const std::shared_ptr<platform::ble::Characteristic>&, const platform::ble::ErrorPtr&) override;
  void didUpdateNotificationState(const std::shared_ptr<platform::ble::Peripheral>&,
                                  const std::shared_ptr<platform::ble::Characteristic>&,
                                  const platform::ble::ErrorPtr&) override;
  // MyPeripheralDelegate.
  void didReceiveTransparentData(const Ptr&, const platform::Bytes& data) override;
  void didUpdateTransDataNotifyStatus(const Ptr&, bool notifying) override;
  void didSendTransparentDataStatus(const Ptr&, const Err& error) override;
  void didUpdateHardwareRevision(const Ptr&, const std::string& revision, const Err& error) override;
  void didUpdateFirmwareRevision(const Ptr&, const std::string& revision, const Err& error) override;
  void didReceiveMemoryAddress(const Ptr&, const platform::Bytes& address, int length,
                               const platform::Bytes& data) override;
  void didWriteMemoryAddress(const Ptr&, const OstrelISErrorPtr& error) override;
  // ReliableBurstDataDelegate.
  void reliableBurstData(ReliableBurstData&, const std::shared_ptr<platform::ble::Characteristic>&) override {}

 private:
  ITBluetoothController() = default;

  // An open under way and the reader it waits for. By identifier, the reader
  // is named once the platform has retrieved it; by peripheral, at once.
  struct Opening {
    std::optional<std::string> identifier;  // an open by identifier
    std::shared_ptr<OstrelMyPeripheral> reader;
  };

  std::shared_ptr<OstrelMyPeripheral> entryFor(const std::shared_ptr<platform::ble::Peripheral>& p) const
      REQUIRES(mutex_);
  // Whether the open under way waits for `p`.
  bool isAwaitedLocked(const std::shared_ptr<platform::ble::Peripheral>& p) const REQUIRES(mutex_);
  // Whether `p` is the link in use: set up, counted up, the one sends go over.
  bool isInUseLocked(const std::shared_ptr<platform::ble::Peripheral>& p) const REQUIRES(mutex_);
  // Whether the link in use is up and is that of the reader `asked` names.
  bool linkInUseIsLocked(const std::function<bool(const std::shared_ptr<platform::ble::Peripheral>&)>& asked) const
      REQUIRES(mutex_);
  // An open of the reader `asked` names: the reader named last, when it is
  // another, is no longer named and its link ends. Answers the link-ended
  // handler when that link was in use (to be called once the lock is let go).
  LinkEndedHandler endLinkOfAnotherReaderLocked(
      const std::function<bool(const std::shared_ptr<platform::ble::Peripheral>&)>& asked) REQUIRES(mutex_);
  // Whether a report about `p` is about the reader the transport serves: the
  // one the open under way waits for, or with no open under way the reader
  // last set up. A report about any other reader leaves the link in use alone.
  bool isCurrentLocked(const std::shared_ptr<platform::ble::Peripheral>& p) const REQUIRES(mutex_);
  // Waits for the reader of `opening` to be set up, then ends the opening:
  // 0 when its own reader's link is the link in use. An open that gives up
  // ends the connect it started.
  int awaitOpening(const std::shared_ptr<Opening>& opening, platform::TimeTicks deadline) EXCLUDES(mutex_);
  std::shared_ptr<OstrelMyPeripheral> addDiscoverPeripheral(const std::shared_ptr<platform::ble::Peripheral>& p,
                                                            const std::string& name, bool* added)
      REQUIRES(mutex_);
  void patchDone(const std::shared_ptr<OstrelMyPeripheral>& entry) REQUIRES(mutex_);
  void connectDeviceLocked(const std::shared_ptr<OstrelMyPeripheral>& entry) REQUIRES(mutex_);
  // Runs the caller's run loop in one-second slices until done() (under the
  // lock, which done() may take for granted) or the deadline; at the deadline
  // the link counts as down (logged as `what` time-out) and the answer is false.
  bool waitInSlices(const std::function<bool()>& done, platform::TimeTicks deadline, const std::string& what)
      EXCLUDES(mutex_);
  void setStartOpenLocked(bool value) REQUIRES(mutex_);
  void wakeWaitersLocked() REQUIRES(mutex_);
  void resetReassemblyLocked() REQUIRES(mutex_);
  void debug(const std::string& line) const;

  mutable platform::Mutex mutex_;
  std::shared_ptr<platform::ble::CentralManager> manager_ GUARDED_BY(mutex_);
  std::weak_ptr<DeviceSearchListener> itdslistener_ GUARDED_BY(mutex_);
  std::weak_ptr<CommunicationCallBack> itcommunicatCallBack_ GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<OstrelMyPeripheral>> devicesList_ GUARDED_BY(mutex_);
  // The open under way, if any. Only the reader it waits for may have its
  // link set up: a link that comes up for any other reader, and is not the
  // link in use, is ended at once (a connect left over from an open that gave
  // up, a connect nobody asked for), so it never carries commands nor answers
  // an open of another reader.
  std::shared_ptr<Opening> opening_ GUARDED_BY(mutex_);
  // The link in use: the reader whose link was last set up (its transparent
  // service found) for the open that waited for it, the one sends go over.
  // Never named before its link is; no longer named once the open that set it
  // up gave up, or once an open of another reader ended its link.
  std::shared_ptr<OstrelMyPeripheral> connectedPeripheral_ GUARDED_BY(mutex_);
  bool isISSCPeripheral_ GUARDED_BY(mutex_) = false;
  std::string hardwareRevision_ GUARDED_BY(mutex_);
  std::string firmwareRevision_ GUARDED_BY(mutex_);
  bool isPatch_ GUARDED_BY(mutex_) = false;
  bool commState_ GUARDED_BY(mutex_) = false;
  bool accepting_ GUARDED_BY(mutex_) = false;
  platform::Bytes acceptData_ GUARDED_BY(mutex_);
  bool startopen_ GUARDED_BY(mutex_) = true;
  std::atomic<bool> ostrelLog_{false};
  std::vector<std::shared_ptr<platform::RunLoop>> waiting_ GUARDED_BY(mutex_);
  bool stopped_ GUARDED_BY(mutex_) = false;  // quitting: no wait lasts
  FrameHandler frameHandler_ GUARDED_BY(mutex_);
  LinkEndedHandler linkEndedHandler_ GUARDED_BY(mutex_);
};
