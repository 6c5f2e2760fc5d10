#pragma once
// The security module (type 7): device information, random numbers, the
// customer serial number; and the battery view the reader object answers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "MTypeSDK/RIRUD/NLDevice.h"
#include "MTypeSDK/RIRUD/NLDeviceControlCommands.h"
#include "MTypeSDK/RIRUD/NLDeviceInfoCommands.h"

class NLMESecurity : public NLAbstractModule {
 public:
  using NLAbstractModule::NLAbstractModule;
  static std::shared_ptr<NLMESecurity> initWithDevice(std::shared_ptr<NLDevice> owner) {
    return std::make_shared<NLMESecurity>(std::move(owner));
  }
  bool isStandardModule() const override { return true; }
  int32_t standardModuleType() const override { return 7; }

  // F101 with a 3-second time-out; nullptr when it fails.
  std::shared_ptr<NLDeviceInfo> deviceInfo();
  // F102 without time-out; nullopt when it fails.
  std::optional<platform::Bytes> securityRandom();
  // F104; the reply is not looked at.
  void setCSN(const std::string& csn);
  // Declared by the family with no behaviour.
  std::optional<platform::Bytes> deviceIdentifyWithCertifiedModel(int32_t, const platform::Bytes&) {
    return std::nullopt;
  }
};

// A read-only view of one battery reply.
class NLBatteryDetail {
 public:
  explicit NLBatteryDetail(std::shared_ptr<const NLCmdGetBatteryInfoResponse> resp) : resp_(std::move(resp)) {}
  static std::shared_ptr<NLBatteryDetail> initWithResponse(std::shared_ptr<const NLCmdGetBatteryInfoResponse> resp) {
    return std::make_shared<NLBatteryDetail>(std::move(resp));
  }
  // 99 while charging, else the reply's percent (0 when it holds no number).
  int32_t batteryPercent() const;
  // The percent in quarters, rounded up: 0, 1 (1-25), 2, 3, 4 (76-100).
  int32_t batteryLevel() const;
  int32_t batteryChargeState() const { return resp_ ? resp_->chargeState : 0; }
  bool isCharging() const { return resp_ && resp_->chargeState != 0; }
  int32_t batteryUsbState() const { return resp_ ? resp_->usbState : 0; }
  bool isUsbConnected() const { return resp_ && resp_->usbState == 1; }

 private:
  std::shared_ptr<const NLCmdGetBatteryInfoResponse> resp_;
};
