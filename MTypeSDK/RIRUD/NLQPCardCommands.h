#pragma once
// Direct access to the reader's contactless interface (code group E2), below
// its own contactless kernel: poll and power a card, exchange APDUs with a
// processor card, and work on a memory card with sector keys, 16-byte blocks
// and value blocks. The commands keep no state; the authentication lives in
// the reader and the card.
//
// Key modes: 0 key A (60), 1 (00), 2 key B (61), 3 (01). A key mode or card
// type outside its table, a serial number other than 4 bytes, a key other
// than 6, block data other than 16 or a value other than 4 stop the command
// when it is sent.

#include <cstdint>
#include <memory>

#include "MTypeSDK/RIRUD/NLDeviceCommand.h"
#include "MTypeSDK/RIRUD/NLDeviceResponse.h"

// E201: poll for a card and power it up.
class NLCmdQPCardEnableResponse : public NLAbstractSuccessResponse {
 public:
  uint8_t qpCardType = 0;  // the reader's code byte of the card found
  platform::Bytes cardSerialNo;
  platform::Bytes ATQA;
  NL_DECLARE_FIELDS(NLCmdQPCardEnableResponse)
};
class NLCmdQPCardEnable : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdQPCardEnable> initWithCardType(int32_t cardType, int32_t timeout);
  int32_t qpCardType = 0;
  int32_t timeout = 0;  // low 16 bits, big-endian
  NL_DECLARE_COMMAND(NLCmdQPCardEnable)
};

// E202: power the card down.
class NLCmdQPCardDisableResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdQPCardDisableResponse)
};
class NLCmdQPCardDisable : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdQPCardDisable> initWithTimeout(int32_t timeout);
  int32_t timeout = 0;
  NL_DECLARE_COMMAND(NLCmdQPCardDisable)
};

// E203: one APDU exchange.
class NLCmdQPCardCallResponse : public NLAbstractSuccessResponse {
 public:
  platform::Bytes data;
  NL_DECLARE_FIELDS(NLCmdQPCardCallResponse)
};
class NLCmdQPCardCall : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdQPCardCall> initWithReq(platform::Bytes req);
  platform::Bytes req;
  NL_DECLARE_COMMAND(NLCmdQPCardCall)
};

// E205: store a sector key in the reader's interface chip.
class NLCmdQPCardStoreKeyResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdQPCardStoreKeyResponse)
};
class NLCmdQPCardStoreKey : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdQPCardStoreKey> initWithKeyMode(int32_t keyMode, int32_t keyIndex,
                                                              platform::Bytes key);
  int32_t keyMode = 0;
  int32_t keyIndex = 0;
  platform::Bytes key;
  // The sector key is never shown by the link and is wiped once sent.
  bool carriesSecrets() const override { return true; }
  void wipeSecrets() override { nlWipeBytes(key); }
  NL_DECLARE_COMMAND(NLCmdQPCardStoreKey)
};

// E206: load a stored key.
class NLCmdQPCardLoadKeyResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdQPCardLoadKeyResponse)
};
class NLCmdQPCardLoadKey : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdQPCardLoadKey> initWithKeyMode(int32_t keyMode, int32_t keyIndex);
  int32_t keyMode = 0;
  int32_t keyIndex = 0;
  NL_DECLARE_COMMAND(NLCmdQPCardLoadKey)
};

// E207: authenticate a block with the loaded key.
class NLCmdQPAuthByLoadKeyResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdQPAuthByLoadKeyResponse)
};
class NLCmdQPAuthByLoadKey : public NLCommonDeviceCommand {
 public:
  // The third argument is the card's serial number.
  static std::shared_ptr<NLCmdQPAuthByLoadKey> initWithKeyMode(int32_t keyMode, int32_t blockNo,
                                                               platform::Bytes snr);
  int32_t keyMode = 0;
  platform::Bytes SNR;
  int32_t blockNo = 0;
  NL_DECLARE_COMMAND(NLCmdQPAuthByLoadKey)
};

// E208: authenticate a block with a key carried in the command.
class NLCmdQPAuthByExtendKeyResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdQPAuthByExtendKeyResponse)
};
class NLCmdQPAuthByExtendKey : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdQPAuthByExtendKey> initWithKeyMode(int32_t keyMode, int32_t blockNo,
                                                                 platform::Bytes snr, platform::Bytes key);
  int32_t keyMode = 0;
  platform::Bytes SNR;
  int32_t blockNo = 0;
  platform::Bytes key;
  bool carriesSecrets() const override { return true; }
  void wipeSecrets() override { nlWipeBytes(key); }
  NL_DECLARE_COMMAND(NLCmdQPAuthByExtendKey)
};

// E209: read a block.
class NLCmdQPCardReadDataResponse : public NLAbstractSuccessResponse {
 public:
  platform::Bytes data;  // 16 bytes
  NL_DECLARE_FIELDS(NLCmdQPCardReadDataResponse)
};
class NLCmdQPCardReadData : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdQPCardReadData> initWithBlockNo(int32_t blockNo);
  int32_t blockNo = 0;
  NL_DECLARE_COMMAND(NLCmdQPCardReadData)
};

// E20A: write a block.
class NLCmdQPCardWriteDataResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdQPCardWriteDataResponse)
};
class NLCmdQPCardWriteData : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdQPCardWriteData> initWithBlockNo(int32_t blockNo, platform::Bytes data);
  int32_t blockNo = 0;
  platform::Bytes data;
  NL_DECLARE_COMMAND(NLCmdQPCardWriteData)
};

// E20B / E20C: add to or subtract from a value block.
class NLCmdQPCardIncrementResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdQPCardIncrementResponse)
};
class NLCmdQPCardIncrement : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdQPCardIncrement> initWithBlockNo(int32_t blockNo, platform::Bytes data);
  int32_t blockNo = 0;
  platform::Bytes data;  // four bytes as the caller gives them
  NL_DECLARE_COMMAND(NLCmdQPCardIncrement)
};

class NLCmdQPCardDecrementResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdQPCardDecrementResponse)
};
class NLCmdQPCardDecrement : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdQPCardDecrement> initWithBlockNo(int32_t blockNo, platform::Bytes data);
  int32_t blockNo = 0;
  platform::Bytes data;
  NL_DECLARE_COMMAND(NLCmdQPCardDecrement)
};
