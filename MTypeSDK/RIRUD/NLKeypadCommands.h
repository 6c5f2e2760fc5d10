#pragma once
// The reader's own keypad (code group B1): one key press (B101, B102) and a
// line typed on the reader under a prompt (B103), or kept inside the reader
// under a tag (B104).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "MTypeSDK/RIRUD/NLDeviceCommand.h"
#include "MTypeSDK/RIRUD/NLDeviceResponse.h"
#include "platform/foundation/decimal.h"

// Reply of B101 and B102.
class NLCmdReadResponse : public NLAbstractSuccessResponse {
 public:
  uint8_t keyCode = 0;
  NL_DECLARE_FIELDS(NLCmdReadResponse)
};

// B101: wait for one key. Empty body.
class NLCmdRead : public NLCommonDeviceCommand {
 public:
  NL_DECLARE_COMMAND(NLCmdRead)
};

// B102: wait for one key at most `timeOut` seconds.
class NLCmdReadTimeOut : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdReadTimeOut> initWithTimeOut(int32_t timeOut);
  int32_t timeOut = 0;
  NL_DECLARE_COMMAND(NLCmdReadTimeOut)
};

// What the cardholder typed. Reader texts are GB18030 (digits are the same in
// any of its encodings), so both input replies read their data that way.
class NLCmdInputDataResponse : public NLAbstractSuccessResponse {
 public:
  uint8_t keyCode = 0;  // function key that ended the input
  platform::Bytes data;

  // `data` as text; nullopt when empty or not text.
  std::optional<std::string> stringData() const;
  // stringData as a decimal number; nullopt when it is none.
  std::optional<platform::Decimal> numberData() const;
  // The typed digits as hundredths (1234 -> 12.34), two places, halves away
  // from zero; nullopt when stringData is no number.
  std::optional<platform::Decimal> amountData() const;

  NL_DECLARE_FIELDS(NLCmdInputDataResponse)
};

class NLCmdInputDataAndSaveInDeviceResponse : public NLCmdInputDataResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdInputDataAndSaveInDeviceResponse)
};

// B103: a line typed on the reader. Cancelled on the reader by the connection's
// own cancel; it names no cancel command of its own.
class NLCmdInputData : public NLAbortableDeviceCommand {
 public:
  // mode: 1 amount, 2 number, 3 string, 4 password; dispType 0 or 1. Texts go
  // in GB18030; a title over 20 bytes or content over 512 is refused when the
  // command is encoded.
  static std::shared_ptr<NLCmdInputData> initWithTimeOut(int32_t timeOut, int32_t mode, int32_t minLength,
                                                         int32_t maxLen, int32_t disptype, const std::string& title,
                                                         const std::string& content);
  int32_t timeOut = 0;  // seconds
  int32_t mode = 0;
  int32_t minLength = 0;
  int32_t maxLen = 0;
  int32_t dispType = 0;
  std::string title;
  std::string content;
  NL_DECLARE_COMMAND(NLCmdInputData)
};

// B104: as B103, the input kept inside the reader under `tag` (at most 3 bytes).
class NLCmdInputDataAndSaveInDevice : public NLCmdInputData {
 public:
  static std::shared_ptr<NLCmdInputDataAndSaveInDevice> initWithTimeOut(int32_t timeOut, int32_t mode,
                                                                        int32_t minLength, int32_t maxLen,
                                                                        int32_t disptype, const std::string& title,
                                                                        const std::string& content,
                                                                        const platform::Bytes& tag);
  platform::Bytes tag;
  NL_DECLARE_COMMAND(NLCmdInputDataAndSaveInDevice)
};
