#pragma once
// The protocols through which the Ostrel stack reports. Every receiver is held
// weakly (its owner keeps it alive). Required operations are pure; optional
// ones default to doing nothing, which is what an absent operation does.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/bluetooth/central.h"
#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "readers/ostrel/ostrel_reply_decoder.h"
#include "readers/ostrel/ostrel_result_data.h"

// The application's receiver of a reader's results. Threads, by operation:
// the reply callbacks (dataArrive with a record, onTimeout from a reply,
// onWaitingForCardSwipe, EmvOperationWaitiing, onICResponse, onLoadParam,
// onDeviceKind) come on the stack's serial reply queue; a response time-out
// comes on the stack's timer thread; a command that cannot go out (too long,
// no link) is reported on the caller's thread; onError on main; closeOk on
// the caller of closeDevice; the KSN, card-read (device kind 5) and
// key-repair-finished calls on main.
class CommunicationCallBack {
 public:
  virtual ~CommunicationCallBack() = default;
  // record with status 0: a decoded reply; the record is valid during the call
  // only. nullptr with -3: no reply in time (or no link to send on); nullptr
  // with -4: the command or print job does not fit.
  virtual void dataArrive(const OstrelResultData* record, int status) = 0;
  virtual void onTimeout() = 0;
  virtual void onWaitingForCardSwipe() = 0;
  virtual void EmvOperationWaitiing() = 0;
  virtual void onICResponse(int result, const std::string& resScript, const std::string& data) = 0;
  virtual void onLoadParam(const std::string& param) = 0;
  virtual void onDeviceKind(int kind) = 0;
  virtual void onError(int64_t code, const std::string& msg) = 0;
  virtual void closeOk() = 0;
  virtual void onGetKsnCompleted(const std::string& ksn) = 0;
  virtual void onGetKsnAndVersionCompleted(const std::vector<std::string>& ksnAndVersion) = 0;
  // formatId is always "d".
  virtual void onDecodeCompleted(const std::string& formatId, const OstrelDecodeCompleted& values) = 0;
  virtual void didfinishICUpdate() {}
};

// The receiver of a device search.
class DeviceSearchListener {
 public:
  virtual ~DeviceSearchListener() = default;
  virtual void discoverOneDevice(const std::shared_ptr<platform::ble::Peripheral>& peripheral) {}
  // { identifier text: advertised name, "mainKey": identifier text }.
  virtual void discoverBLeDevice(const platform::Dictionary& device) {}
  virtual void discoverComplete() = 0;
};

// A failure of the peripheral wrapper's own operations: the message is the
// domain and the description.
struct OstrelISError : platform::Error {
  OstrelISError(std::string domain, int64_t code, std::string description)
      : platform::Error(platform::Error::withDescription(std::move(domain), code, description)),
        errorDescription(std::move(description)) {}
  std::string errorDescription;
  const std::string& localizedDescription() const { return errorDescription; }
};
using OstrelISErrorPtr = std::shared_ptr<const OstrelISError>;

class OstrelMyPeripheral;

// Events of one wrapped peripheral; every operation is optional.
class MyPeripheralDelegate {
 public:
  using Ptr = std::shared_ptr<OstrelMyPeripheral>;
  using Err = platform::ble::ErrorPtr;
  virtual ~MyPeripheralDelegate() = default;
  virtual void didUpdateConnectionParameterAllowStatus(const Ptr&, bool allowed) {}
  virtual void didUpdateConnectionParameterStatus(const Ptr&, bool changed, int intervalMs, int timeoutMs,
                                                  int latency) {}
  virtual void didChangePeripheralName(const Ptr&, const OstrelISErrorPtr& error) {}
  virtual void didReceiveTransparentData(const Ptr&, const platform::Bytes& data) {}
  virtual void didReceiveMemoryAddress(const Ptr&, const platform::Bytes& address, int length,
                                       const platform::Bytes& data) {}
  virtual void didWriteMemoryAddress(const Ptr&, const OstrelISErrorPtr& error) {}
  virtual void didSendTransparentDataStatus(const Ptr&, const Err& error) {}
  virtual void didUpdateTransDataNotifyStatus(const Ptr&, bool notifying) {}
  virtual void didUpdateManufactureName(const Ptr&, const std::string&, const Err&) {}
  virtual void didUpdateModelNumber(const Ptr&, const std::string&, const Err&) {}
  virtual void didUpdateSerialNumber(const Ptr&, const std::string&, const Err&) {}
  virtual void didUpdateHardwareRevision(const Ptr&, const std::string&, const Err&) {}
  virtual void didUpdateFirmwareRevision(const Ptr&, const std::string&, const Err&) {}
  virtual void didUpdateSoftwareRevision(const Ptr&, const std::string&, const Err&) {}
  virtual void didUpdateSystemId(const Ptr&, const platform::Bytes&, const Err&) {}
  virtual void didUpdateIEEE_11073_20601(const Ptr&, const platform::Bytes&, const Err&) {}
  virtual void didUpdateSpecificUUID1(const Ptr&, const platform::Bytes&, const Err&) {}
  virtual void didUpdateSpecificUUID2(const Ptr&, const platform::Bytes&, const Err&) {}
};

class ReliableBurstData;

class ReliableBurstDataDelegate {
 public:
  virtual ~ReliableBurstDataDelegate() = default;
  virtual void reliableBurstData(ReliableBurstData& transmit,
                                 const std::shared_ptr<platform::ble::Characteristic>& characteristic) = 0;
};
