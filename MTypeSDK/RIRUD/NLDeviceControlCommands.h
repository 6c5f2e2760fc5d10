#pragma once
// Commands that control the reader as a device (code group 1D): cancel and
// reset, buzzer, indicator light, clock, device parameters, application or
// firmware update chunks, echo and battery.

#include <cstdint>
#include <memory>
#include <vector>

#include "MTypeSDK/MTypeSDK/NLDisplayRecords.h"
#include "MTypeSDK/MTypeSDK/NLTLVPackage.h"
#include "MTypeSDK/RIRUD/NLDeviceCommand.h"
#include "MTypeSDK/RIRUD/NLDeviceResponse.h"

// 1D08: cancel whatever the reader is doing and reset. No fields either way.
class NLCmdCancelAndResetResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdCancelAndResetResponse)
};
class NLCmdCancelAndReset : public NLCommonDeviceCommand {
 public:
  NL_DECLARE_COMMAND(NLCmdCancelAndReset)
};

// 1D01: sound the buzzer. Each value goes as its low 16 bits, big-endian.
class NLCmdBuzzerResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdBuzzerResponse)
};
class NLCmdBuzzer : public NLCommonDeviceCommand {
 public:
  NLCmdBuzzer() = default;
  NLCmdBuzzer(int32_t times, int32_t frequence, int32_t pertime, int32_t interval);
  platform::Bytes times;
  platform::Bytes frequence;
  platform::Bytes pertime;
  platform::Bytes interval;
  NL_DECLARE_COMMAND(NLCmdBuzzer)
};

// 1D02: blink the indicator light; the colour must be one byte.
class NLCmdoperateLightResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdoperateLightResponse)
};
class NLCmdoperateLight : public NLCommonDeviceCommand {
 public:
  NLCmdoperateLight() = default;
  NLCmdoperateLight(int32_t times, std::shared_ptr<NLColor> color, int32_t interval)
      : times(times), color(std::move(color)), interval(interval) {}
  int32_t times = 0;
  std::shared_ptr<NLColor> color;
  int32_t interval = 0;
  NL_DECLARE_COMMAND(NLCmdoperateLight)
};

// 1D04: set the reader's clock.
class NLCmdDeviceSetTimeResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdDeviceSetTimeResponse)
};
class NLCmdDeviceSetTime : public NLCommonDeviceCommand {
 public:
  NLCmdDeviceSetTime() = default;
  explicit NLCmdDeviceSetTime(platform::Date date) : deviceDate(date) {}
  platform::Date deviceDate;
  NL_DECLARE_COMMAND(NLCmdDeviceSetTime)
};

// 1D05: read the reader's clock.
class NLCmdDeviceGetTimeResponse : public NLAbstractSuccessResponse {
 public:
  platform::Date deviceDate;
  NL_DECLARE_FIELDS(NLCmdDeviceGetTimeResponse)
};
class NLCmdDeviceGetTime : public NLCommonDeviceCommand {
 public:
  NL_DECLARE_COMMAND(NLCmdDeviceGetTime)
};

// 1D06: set device parameters (BER-TLV, one element per parameter).
class NLCmdSetDeviceParamsResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdSetDeviceParamsResponse)
};
class NLCmdSetDeviceParams : public NLCommonDeviceCommand {
 public:
  NLCmdSetDeviceParams() = default;
  explicit NLCmdSetDeviceParams(platform::Bytes params) : params(std::move(params)) {}
  platform::Bytes params;
  NL_DECLARE_COMMAND(NLCmdSetDeviceParams)
};

// 1D07: read device parameters by tag; each tag goes as three bytes.
class NLCmdGetDeviceParamsResponse : public NLAbstractSuccessResponse {
 public:
  platform::Bytes paramsContent;  // the values as BER-TLV
  // A new list read from paramsContent on every call (empty without content;
  // reading stops at a malformed element).
  std::shared_ptr<TLVPackage> paramsPackage() const;
  NL_DECLARE_FIELDS(NLCmdGetDeviceParamsResponse)
};
class NLCmdGetDeviceParams : public NLCommonDeviceCommand {
 public:
  NLCmdGetDeviceParams() = default;
  explicit NLCmdGetDeviceParams(const std::vector<int32_t>& tags);
  platform::Bytes params;
  NL_DECLARE_COMMAND(NLCmdGetDeviceParams)
};

// 1D09: one chunk of an application or firmware image.
class NLCmdUpdateAppOrFirmwareResponse : public NLAbstractSuccessResponse {
 public:
  int32_t state = 0;
  std::string code;  // "00" success; see the update routine for the others
  platform::Bytes hashValue;  // SHA-1 of the chunk as the reader received it
  NL_DECLARE_FIELDS(NLCmdUpdateAppOrFirmwareResponse)
};
class NLCmdUpdateAppOrFirmware : public NLCommonDeviceCommand {
 public:
  // The caller's update step: 0 first chunk, 1 following, 2 end (forced),
  // 3 end (not forced); the reader takes step + 1. The chunk is the `len`
  // bytes of `content` from `offset` (no chunk when content is empty, offset
  // negative or len not positive).
  //
  // An illegal step or a range outside the content makes no command: the
  // factories push the error and answer nullptr, so no wrong chunk is sent.
  static std::shared_ptr<NLCmdUpdateAppOrFirmware> initWithState(int32_t state, const platform::Bytes& content,
                                                                 int32_t offset, int32_t len);
  static std::shared_ptr<NLCmdUpdateAppOrFirmware> initWithState(int32_t state, const platform::Bytes& content);
  // Also accepts step 3, and keeps the file index and size (four bytes each,
  // least significant first; not sent).
  static std::shared_ptr<NLCmdUpdateAppOrFirmware> initWithState(int32_t state, const platform::Bytes& content,
                                                                 int32_t offset, int32_t len, int32_t fileIndex,
                                                                 int32_t fileSize);
  static std::shared_ptr<NLCmdUpdateAppOrFirmware> initWithStateAndFile(int32_t state,
                                                                        const platform::Bytes& content,
                                                                        int32_t fileIndex, int32_t fileSize);

  int32_t requestState = 0;
  platform::Bytes content;  // empty goes out as an empty field (00 00)
  platform::Bytes fileIndex;
  platform::Bytes fileSize;
  NL_DECLARE_COMMAND(NLCmdUpdateAppOrFirmware)
};

// 1D0A: echo bytes back.
class NLCmdDeviceEchoResponse : public NLAbstractSuccessResponse {
 public:
  platform::Bytes data;
  NL_DECLARE_FIELDS(NLCmdDeviceEchoResponse)
};
class NLCmdDeviceEcho : public NLCommonDeviceCommand {
 public:
  NLCmdDeviceEcho() = default;
  explicit NLCmdDeviceEcho(platform::Bytes data) : data(std::move(data)) {}
  platform::Bytes data;
  NL_DECLARE_COMMAND(NLCmdDeviceEcho)
};

// 1D0C: battery level, charging and USB power.
class NLCmdGetBatteryInfoResponse : public NLAbstractSuccessResponse {
 public:
  std::string percent;
  int32_t chargeState = 0;
  int32_t usbState = 0;
  NL_DECLARE_FIELDS(NLCmdGetBatteryInfoResponse)
};
class NLCmdGetBatteryInfo : public NLCommonDeviceCommand {
 public:
  NL_DECLARE_COMMAND(NLCmdGetBatteryInfo)
};
