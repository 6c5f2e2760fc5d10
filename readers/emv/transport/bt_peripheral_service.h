#pragma once
// GA_BTv4PeripheralService: one connected reader. It finds service "FFA0" and
// its characteristics "FFA2" (write), "FFA3" (write without response) and the
// receive characteristic ("FFA1"; "FFA2" itself for a client code 11 reader
// whose "FFA2" writes, writes without response and notifies), turns on reply
// notifications, hands each reply to its peripheral delegate and writes
// outgoing bytes with the chunking and pacing of the reader family.
//
// Threads: platform callbacks arrive on the discovery's central queue. A send
// runs on the caller's thread under the object's lock; a client code 11 send
// with response waits for each chunk's completion in the caller's run loop
// (serving it meanwhile), released by the completion or by the link's loss.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/bluetooth/central.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/value.h"
#include "readers/emv/transport/bt_delegates.h"

class GA_BTv4PeripheralService : public platform::ble::PeripheralDelegate,
                                 public std::enable_shared_from_this<GA_BTv4PeripheralService> {
 public:
  static constexpr const char* kService = "FFA0";
  static constexpr const char* kSendData = "FFA2";
  static constexpr const char* kSendDataWithoutResponse = "FFA3";
  static constexpr const char* kReceiveData = "FFA1";
  static constexpr double kDefaultWritePacingFactor = 45.0;

  // Keeps the reader and becomes its delegate.
  static std::shared_ptr<GA_BTv4PeripheralService> initWithPeripheral(const GA_Peripheral& peripheral,
                                                                      std::weak_ptr<::PeripheralDelegate> controller);
  ~GA_BTv4PeripheralService() override;

  // Shared by every instance: YES makes client code 11 write without response.
  static void setWriteResponseMode(bool withoutResponse);
  static bool writeResponseMode();
  // The pause after four chunks without response is factor x 0.00125 s.
  static void setWriteWithoutResponseDelayInterval(double factor);
  static double writeWithoutResponseDelayInterval();
  static void resetForTesting();

  GA_Peripheral peripheral() const;
  int32_t objClientCode() const { return clientCode_.load(); }
  void setObjClientCode(int32_t code) { clientCode_.store(code); }
  int32_t didWriteValueCompletedCount() const { return writeCount_.load(); }
  std::string characteristicUUID_ReceiveData() const;

  // The characteristics found so far.
  bool hasSendCharacteristic() const;
  bool hasSendWithoutResponseCharacteristic() const;
  bool hasReceiveCharacteristic() const;

  void startDiscoverServices();
  void sendBTv4Data(const platform::Bytes& data);
  // "data" (bytes), "isWithResponse" (default YES), "withoutResponseMTU" (default 100).
  void sendBTv4DataWithDict(const platform::Dictionary& dict);
  void setCharacteristicNotifications(bool enabled);
  void enteredBackground() { setCharacteristicNotifications(false); }
  void enteredForeground() { setCharacteristicNotifications(true); }
  void setupReadCharacteristicNotify();
  void restoreCharacteristics();
  // Releases the reader (and ends a write wait).
  void reset();
  // The link changed: a waiting send looks at the reader's state again.
  void linkChanged();
  void readRSSI();

  static std::string Convert128bitUUID2PunctuatedByHyphens(const std::string& text);
  static platform::Bytes hexStringToBytes(const std::string& hex);

  // platform::ble::PeripheralDelegate
  void didDiscoverServices(const GA_Peripheral& p, const platform::ble::ErrorPtr& error) override;
  void didDiscoverCharacteristics(const GA_Peripheral& p, const std::shared_ptr<platform::ble::Service>& service,
                                  const platform::ble::ErrorPtr& error) override;
  void didUpdateValue(const GA_Peripheral& p, const std::shared_ptr<platform::ble::Characteristic>& c,
                      const platform::ble::ErrorPtr& error) override;
  void didWriteValue(const GA_Peripheral& p, const std::shared_ptr<platform::ble::Characteristic>& c,
                     const platform::ble::ErrorPtr& error) override;
  void didReadRssi(const GA_Peripheral& p, int rssi, const platform::ble::ErrorPtr& error) override;

 private:
  GA_BTv4PeripheralService() = default;
  std::shared_ptr<::PeripheralDelegate> delegate() const;
  bool isLinked() const;
  void assignCharacteristics(const std::shared_ptr<platform::ble::Service>& service, bool restoring);
  // Runs the caller's loop until done() holds.
  void waitInLoop(const std::function<bool()>& done);
  void wake();

  mutable platform::Mutex mutex_;
  GA_Peripheral peripheral_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::ble::Service> service_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::ble::Characteristic> sendData_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::ble::Characteristic> receiveData_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::ble::Characteristic> sendDataWithoutResponse_ GUARDED_BY(mutex_);
  std::string receiveText_ GUARDED_BY(mutex_) = kReceiveData;
  std::weak_ptr<::PeripheralDelegate> delegate_ GUARDED_BY(mutex_);
  std::weak_ptr<platform::RunLoop> waitingLoop_ GUARDED_BY(mutex_);

  platform::Mutex sendMutex_;  // held for a whole send
  std::atomic<int32_t> clientCode_{7};
  std::atomic<int32_t> writeCount_{-1};
};
