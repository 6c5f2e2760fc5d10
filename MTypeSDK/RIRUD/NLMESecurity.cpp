/*
 * Sends the security module's commands through the module's invoke and works out the battery
 * figures from one battery reply.
 */
#include "MTypeSDK/RIRUD/NLMESecurity.h"

#include <cstdlib>

std::shared_ptr<NLDeviceInfo> NLMESecurity::deviceInfo() {
  auto reply = std::dynamic_pointer_cast<NLCmdGetDeviceInfoResponse>(
      invoke(std::make_shared<NLCmdGetDeviceInfo>(), 3));
  return reply ? reply->deviceInfo() : nullptr;
}

std::optional<platform::Bytes> NLMESecurity::securityRandom() {
  auto reply = std::dynamic_pointer_cast<NLCmdGetRandomNumberResponse>(invoke(std::make_shared<NLCmdGetRandomNumber>()));
  if (!reply) return std::nullopt;
  return reply->randomNumber;
}

void NLMESecurity::setCSN(const std::string& csn) { invoke(NLCmdSetCSN::initWithCsn(csn)); }

int32_t NLBatteryDetail::batteryPercent() const {
  if (!resp_) return 0;
  if (isCharging()) return 99;
  // strtol in base 10 reads the leading digits, so "85" gives 85 and text that starts with no
  // digit gives 0.
  return static_cast<int32_t>(std::strtol(resp_->percent.c_str(), nullptr, 10));
}

int32_t NLBatteryDetail::batteryLevel() const {
  const int32_t percent = batteryPercent();
  if (percent <= 0) return 0;
  // Adding 24 before dividing rounds up: 25 gives 49/25 = 1, 26 gives 50/25 = 2, 100 gives 124/25
  // = 4.
  return (percent + 24) / 25;
}
