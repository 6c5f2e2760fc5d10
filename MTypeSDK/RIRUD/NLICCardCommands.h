#pragma once
// Direct access to the reader's contact card slots (code group E1), below its
// own EMV kernel: test the slots, choose a slot's card type, power a card on
// and off, and exchange APDUs with it or through the card reader.

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

#include "MTypeSDK/RIRUD/NLDeviceCommand.h"
#include "MTypeSDK/RIRUD/NLDeviceResponse.h"

// --- E101 slot test and card-reader check -----------------------------------

class NLCmdICCardTestResponse : public NLAbstractSuccessResponse {
 public:
  platform::Bytes resp;  // one state byte per slot position
  // Slot number -> state, one entry per byte of resp, built anew each call.
  std::map<uint32_t, uint32_t> iccardState() const;
  // Position i of the reply stands for slot i.
  static uint32_t slot(int32_t position) { return static_cast<uint32_t>(position); }
  // 0, 1, 2 for the bytes 00, 01, 02; 0xFFFFFFFF for any other.
  static uint32_t slotState(uint8_t state) { return state <= 2 ? state : 0xFFFFFFFFu; }
  NL_DECLARE_FIELDS(NLCmdICCardTestResponse)
};
class NLCmdICCardTest : public NLCommonDeviceCommand {
 public:
  NL_DECLARE_COMMAND(NLCmdICCardTest)
};

class NLCmdCheckCardReaderResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdCheckCardReaderResponse)
};
class NLCmdCheckCardReader : public NLCommonDeviceCommand {
 public:
  NL_DECLARE_COMMAND(NLCmdCheckCardReader)
};

// --- E102 / E103 / E104 slot and card type ------------------------------------
// A slot or card type outside its code table stops the command when sent.

class NLCmdSetICCardTypeResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdSetICCardTypeResponse)
};
class NLCmdSetICCardType : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdSetICCardType> initWithSlot(int32_t slot, int32_t type);
  int32_t slot = 0;
  int32_t iccardType = 0;
  NL_DECLARE_COMMAND(NLCmdSetICCardType)
};

class NLCmdICCardEnableResponse : public NLAbstractSuccessResponse {
 public:
  platform::Bytes atr;  // answer to reset
  NL_DECLARE_FIELDS(NLCmdICCardEnableResponse)
};
class NLCmdICCardEnable : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdICCardEnable> initWithSlot(int32_t slot, int32_t type);
  int32_t slot = 0;
  int32_t iccardType = 0;
  NL_DECLARE_COMMAND(NLCmdICCardEnable)
};

class NLCmdICCardDisableResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdICCardDisableResponse)
};
class NLCmdICCardDisable : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdICCardDisable> initWithSlot(int32_t slot, int32_t type);
  int32_t slot = 0;
  int32_t iccardType = 0;
  NL_DECLARE_COMMAND(NLCmdICCardDisable)
};

// --- E105 APDU exchange ------------------------------------------------------

class NLCmdICCardCallResponse : public NLAbstractSuccessResponse {
 public:
  platform::Bytes response;  // response APDU with its status word
  NL_DECLARE_FIELDS(NLCmdICCardCallResponse)
};
class NLCmdICCardCall : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdICCardCall> initWithSlot(int32_t slot, int32_t type, platform::Bytes req);
  int32_t slot = 0;
  int32_t iccardType = 0;
  platform::Bytes req;
  NL_DECLARE_COMMAND(NLCmdICCardCall)
};

class NLCmdComCardReaderResponse : public NLAbstractSuccessResponse {
 public:
  platform::Bytes respData;
  NL_DECLARE_FIELDS(NLCmdComCardReaderResponse)
};
class NLCmdComCardReader : public NLCommonDeviceCommand {
 public:
  // The APDU as hexadecimal text, two digits a byte.
  static std::shared_ptr<NLCmdComCardReader> initWithCardType(uint8_t cardType, std::string_view hexCmd);
  uint8_t cardType = 0;
  platform::Bytes hexCmdData;
  NL_DECLARE_COMMAND(NLCmdComCardReader)
};
