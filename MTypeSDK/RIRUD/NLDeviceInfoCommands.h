#pragma once
// The reader's identity and key state (F101, and the VU11's 1101), its random
// numbers (F102) and its customer serial number (F104), with the read-only
// views that interpret the information replies.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "MTypeSDK/RIRUD/NLDeviceCommand.h"
#include "MTypeSDK/RIRUD/NLDeviceResponse.h"

class NLDeviceInfo;
class NLME11DeviceInfo;

// What both reader families answer about themselves. Texts a reply does not
// carry are nullopt; description() prints them as "(null)".
class NLDeviceInfoView {
 public:
  virtual ~NLDeviceInfoView() = default;
  virtual std::optional<std::string> SN() const = 0;
  virtual bool isFactoryModel() const = 0;
  virtual bool isMainkeyLoaded() const = 0;
  virtual bool isWorkingkeyLoaded() const = 0;
  virtual bool isDUKPTkeyLoaded() const = 0;
  virtual std::optional<std::string> udid() const = 0;
  virtual std::optional<std::string> CSN() const = 0;
  virtual std::optional<std::string> KSN() const = 0;
  virtual int32_t PID() const = 0;
  virtual std::optional<std::string> VID() const = 0;
  virtual std::optional<std::string> customSN() const = 0;
  virtual std::optional<std::string> appVer() const = 0;
  virtual std::optional<std::string> firmwareVer() const = 0;
  // Capability 1..8 (audio, Bluetooth, USB or offline, magnetic card, IC
  // card, contactless, printer, display): bit 1 << (8 - index) of the state.
  virtual bool isSupportAtIndex(int32_t index) const = 0;

  bool isSupportAudio() const { return isSupportAtIndex(1); }
  bool isSupportBlueTooth() const { return isSupportAtIndex(2); }
  virtual bool isSupportUSB() const { return isSupportAtIndex(3); }
  bool isSupportMagCard() const { return isSupportAtIndex(4); }
  bool isSupportICCard() const { return isSupportAtIndex(5); }
  bool isSupportQuickPass() const { return isSupportAtIndex(6); }
  bool isSupportPrint() const { return isSupportAtIndex(7); }
  bool isSupportLCD() const { return isSupportAtIndex(8); }

  // "deviceInfo:[\n", one "name:value\n" line per answer, "]\n".
  std::string description() const;
};

// --- F101 --------------------------------------------------------------------

class NLCmdGetDeviceInfoResponse : public NLAbstractSuccessResponse {
 public:
  std::string sn;
  uint8_t personalizationState = 0;  // 255 factory; else bits 0x01 main, 0x02 working, 0x04 DUKPT key
  std::string appVersion;
  std::string udId;
  int32_t deviceState = 0;  // capability bits
  std::string firmwareVersion;
  std::string csn;  // hexadecimal digits
  std::string ksn;  // hexadecimal digits
  platform::Bytes pid;
  std::string vid;
  std::string customSN;
  std::string bootVersion;

  // A new view over this reply on every call.
  std::shared_ptr<NLDeviceInfo> deviceInfo() const;
  NL_DECLARE_FIELDS(NLCmdGetDeviceInfoResponse)
};

class NLCmdGetDeviceInfo : public NLCommonDeviceCommand {
 public:
  NL_DECLARE_COMMAND(NLCmdGetDeviceInfo)
};

class NLDeviceInfo : public NLDeviceInfoView {
 public:
  explicit NLDeviceInfo(std::shared_ptr<const NLCmdGetDeviceInfoResponse> resp) : resp_(std::move(resp)) {}
  static std::shared_ptr<NLDeviceInfo> initWithResponse(std::shared_ptr<const NLCmdGetDeviceInfoResponse> resp) {
    return std::make_shared<NLDeviceInfo>(std::move(resp));
  }

  std::optional<std::string> SN() const override { return text(resp_->sn); }
  std::optional<std::string> deviceId() const { return SN(); }
  bool isFactoryModel() const override { return resp_->personalizationState == 255; }
  // A key bit counts only outside the factory state.
  bool isKeyLoaded(uint8_t mask) const { return (resp_->personalizationState & mask) != 0 && !isFactoryModel(); }
  bool isMainkeyLoaded() const override { return isKeyLoaded(0x01); }
  bool isWorkingkeyLoaded() const override { return isKeyLoaded(0x02); }
  bool isDUKPTkeyLoaded() const override { return isKeyLoaded(0x04); }
  std::optional<std::string> udid() const override { return text(resp_->udId); }
  std::optional<std::string> CSN() const override { return text(resp_->csn); }
  std::optional<std::string> KSN() const override { return text(resp_->ksn); }
  // The product identifier as a device type (8 for an unknown code).
  int32_t PID() const override;
  std::string PIDNums() const;
  std::optional<std::string> VID() const override { return text(resp_->vid); }
  std::optional<std::string> customSN() const override { return text(resp_->customSN); }
  std::optional<std::string> appVer() const override { return text(resp_->appVersion); }
  std::optional<std::string> firmwareVer() const override { return text(resp_->firmwareVersion); }
  bool isSupportAtIndex(int32_t index) const override;

  const std::shared_ptr<const NLCmdGetDeviceInfoResponse>& resp() const { return resp_; }

 private:
  // A field the reply did not fill is absent.
  static std::optional<std::string> text(const std::string& s) {
    return s.empty() ? std::nullopt : std::optional<std::string>(s);
  }
  std::shared_ptr<const NLCmdGetDeviceInfoResponse> resp_;
};

// --- F102 / F104 -------------------------------------------------------------

class NLCmdGetRandomNumberResponse : public NLAbstractSuccessResponse {
 public:
  platform::Bytes randomNumber;  // empty when the reply carried none
  NL_DECLARE_FIELDS(NLCmdGetRandomNumberResponse)
};
class NLCmdGetRandomNumber : public NLCommonDeviceCommand {
 public:
  NL_DECLARE_COMMAND(NLCmdGetRandomNumber)
};

class NLCmdSetCSNResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdSetCSNResponse)
};
// Stores the customer serial number, as GB18030 text of at most 1024 bytes.
// A text GB18030 cannot carry makes no command (the -106 error with the
// field's label is pushed); a longer one stops the command when it is sent.
class NLCmdSetCSN : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdSetCSN> initWithCsn(const std::string& csn);
  std::string csn;
  NL_DECLARE_COMMAND(NLCmdSetCSN)
};

// --- 1101 --------------------------------------------------------------------

class NLME11CmdGetDeviceInfoResponse : public NLAbstractSuccessResponse {
 public:
  uint8_t personalizationState = 0;
  uint8_t appVersion = 0;
  int32_t deviceState = 0;
  std::string csn;
  std::string ksn;
  int32_t pid = 0;  // device type
  platform::Bytes extInfo;

  std::shared_ptr<NLME11DeviceInfo> deviceInfo() const;
  NL_DECLARE_FIELDS(NLME11CmdGetDeviceInfoResponse)
};

class NLME11CmdGetDeviceInfo : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLME11CmdGetDeviceInfo> initWithReserve(uint8_t reserve);
  uint8_t reserve = 0;
  NL_DECLARE_COMMAND(NLME11CmdGetDeviceInfo)
};

// The VU11 reply has no serial number, UDID, firmware number, vendor id or
// production serial; its key bits count even in the factory state, and it
// always has USB (capability 3 is offline operation there).
class NLME11DeviceInfo : public NLDeviceInfoView {
 public:
  explicit NLME11DeviceInfo(std::shared_ptr<const NLME11CmdGetDeviceInfoResponse> resp) : resp_(std::move(resp)) {}
  static std::shared_ptr<NLME11DeviceInfo> initWithResponse(
      std::shared_ptr<const NLME11CmdGetDeviceInfoResponse> resp) {
    return std::make_shared<NLME11DeviceInfo>(std::move(resp));
  }

  std::optional<std::string> SN() const override { return std::nullopt; }
  bool isFactoryModel() const override { return resp_->personalizationState == 255; }
  bool isMainkeyLoaded() const override { return (resp_->personalizationState & 0x01) != 0; }
  bool isWorkingkeyLoaded() const override { return (resp_->personalizationState & 0x02) != 0; }
  bool isDUKPTkeyLoaded() const override { return (resp_->personalizationState & 0x04) != 0; }
  std::optional<std::string> udid() const override { return std::nullopt; }
  std::optional<std::string> CSN() const override { return resp_->csn; }
  std::optional<std::string> KSN() const override { return resp_->ksn; }
  int32_t PID() const override { return resp_->pid; }
  std::optional<std::string> VID() const override { return std::nullopt; }
  std::optional<std::string> customSN() const override { return std::nullopt; }
  std::optional<std::string> appVer() const override;
  std::optional<std::string> firmwareVer() const override { return std::nullopt; }
  bool isSupportAtIndex(int32_t index) const override;
  bool isSupportUSB() const override { return true; }
  bool isSupportOffLine() const { return isSupportAtIndex(3); }

  const std::shared_ptr<const NLME11CmdGetDeviceInfoResponse>& resp() const { return resp_; }

 private:
  std::shared_ptr<const NLME11CmdGetDeviceInfoResponse> resp_;
};
