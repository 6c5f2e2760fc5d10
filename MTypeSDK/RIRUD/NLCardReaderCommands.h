#pragma once
// Card reader commands: opening and closing the card-entry units (D101, D102),
// reading the result of a stripe swipe (D103 .. D106) and the VU11's open and
// read in one exchange (1102).
//
// Units travel between callers and these commands as module type numbers: 4
// the swiper, 5 the contact IC card, 6 the contactless card; on the wire as
// one byte of bits 0x01, 0x02, 0x04. Magnetic tracks 1, 2 and 3 are the
// numbers 1, 2 and 4, sent as the same bits of one byte.
//
// The constructors are factories: where a command is not to be made (a
// time-out the reader cannot take) they push the reason on the shared error
// stack and answer nullptr. A field that does not fit its declaration stops
// the command when it is sent (the payload serializer's -106 error with the
// field's label), so no shortened or empty body ever reaches the reader.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MTypeSDK/MTypeSDK/NLCardData.h"
#include "MTypeSDK/MTypeSDK/NLWorkingKey.h"
#include "MTypeSDK/RIRUD/NLDeviceCommand.h"
#include "MTypeSDK/RIRUD/NLDeviceResponse.h"

inline constexpr std::string_view kNLOpenTimeoutRefusedText = "not supported timeout!";
inline constexpr std::string_view kNLSwiperTimeoutRefusedText = "not supporte timeout";
inline constexpr std::string_view kNLUnknownModuleTypeText = "IllegalArgumentException: not supported operation!";

// --- D101 / D102: open and close ---------------------------------------------

class NLCmdOpenSwiperResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdOpenSwiperResponse)
};

// Opens the swiper alone.
class NLCmdOpenSwiper : public NLCommonDeviceCommand {
 public:
  // Read mode 0..3 goes out as 1..4 (another mode as 0); the time-out is 1 to
  // 255 seconds, anything else makes no command ("not supporte timeout").
  static std::shared_ptr<NLCmdOpenSwiper> initWithReadModel(int32_t readModel, int32_t timeout);

  uint8_t readModel = 0;
  int32_t timeout = 0;
  NL_DECLARE_COMMAND(NLCmdOpenSwiper)
};

// Reply to an open: the unit that took the card.
class NLCmdOpenCardReaderResponse : public NLAbstractSuccessResponse {
 public:
  uint8_t modelMask = 0;
  // At most one unit, the first of swiper, contact, contactless whose bit is set.
  std::vector<int32_t> moduleTypes() const;
  NL_DECLARE_FIELDS(NLCmdOpenCardReaderResponse)
};

// Opens any set of units and waits for a card.
//
// Time-out: 1 to 255 are seconds; 1000 to 255999 are milliseconds and go out
// as whole seconds (the field is one byte of seconds); any other value makes
// no command ("not supported timeout!"). `timeout` holds what is sent.
class NLCmdOpenCardReader : public NLAbortableDeviceCommand {
 public:
  // A module type other than 4, 5 and 6 is skipped with "IllegalArgumentException:
  // not supported operation!" pushed on the error stack.
  static std::shared_ptr<NLCmdOpenCardReader> initWithModuleTypes(const std::vector<int32_t>& moduleTypes,
                                                                  int32_t timeout);
  std::shared_ptr<NLDeviceCommand> abortCommand() const override;

  uint8_t modelMask = 0;
  int32_t timeout = 0;
  NL_DECLARE_COMMAND(NLCmdOpenCardReader)
};

// The same with a prompt on the reader's display while it waits (at most 44
// bytes of GB18030). A prompt that cannot be encoded is dropped with
// "UnsupportedEncodingException:failed to getBytes!GB18030" pushed; an empty
// prompt sends none.
class NLCmdOpenCardReaderWithScreenShow : public NLCmdOpenCardReader {
 public:
  static std::shared_ptr<NLCmdOpenCardReaderWithScreenShow> initWithModuleTypes(
      const std::vector<int32_t>& moduleTypes, int32_t timeout, const std::string& screenShow);

  platform::Bytes screenShow;
  NL_DECLARE_FIELDS(NLCmdOpenCardReaderWithScreenShow)
};

class NLCmdOpenCardReaderWithRuleResponse : public NLCmdOpenCardReaderResponse {
 public:
  int32_t cardResultType = 0;
  platform::Bytes snr;
  std::shared_ptr<NLCardReaderResult> cardReaderResult() const;
  NL_DECLARE_FIELDS(NLCmdOpenCardReaderWithRuleResponse)
};

// The prompt open with a card rule (0 or 1) and the fixed contactless polling
// settings (2 searches, 500 between them).
class NLCmdOpenCardReaderWithRule : public NLCmdOpenCardReaderWithScreenShow {
 public:
  static std::shared_ptr<NLCmdOpenCardReaderWithRule> initWithModuleTypes(const std::vector<int32_t>& moduleTypes,
                                                                          int32_t timeout,
                                                                          const std::string& screenShow,
                                                                          int32_t openCardRule);

  int32_t openCardRule = 0;
  platform::Bytes effectivetimes;
  platform::Bytes intervaltimes;
  NL_DECLARE_COMMAND(NLCmdOpenCardReaderWithRule)
};

class NLCmdCloseSwiperResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdCloseSwiperResponse)
};
class NLCmdCloseSwiper : public NLCommonDeviceCommand {
 public:
  NL_DECLARE_COMMAND(NLCmdCloseSwiper)
};

class NLCmdCloseCardReaderResponse : public NLAbstractSuccessResponse {
 public:
  NL_DECLARE_FIELDS(NLCmdCloseCardReaderResponse)
};
class NLCmdCloseCardReader : public NLCommonDeviceCommand {
 public:
  NL_DECLARE_COMMAND(NLCmdCloseCardReader)
};

// --- D103 .. D106: swipe results ---------------------------------------------

class NLSwipeReadModelUtil {
 public:
  // Tracks 1, 2, 4 OR-ed into one byte; 18 (the chip's track-2 equivalent)
  // answers 18 alone at once; other values are skipped.
  static uint8_t toReadModel(const std::vector<int32_t>& readModels);
};

// D104 plain read. Its reply carries clear tracks: never log it.
class NLCmdReadPlainResultResponse : public NLAbstractSuccessResponse {
 public:
  int32_t rsltType = 0;  // 0: card read
  std::string account;   // masked digits as '*'
  platform::Bytes accountHash;
  uint8_t trackIndicatingbit = 0;
  platform::Bytes firstTrackData;
  platform::Bytes secondTrackData;
  platform::Bytes thirdTrackData;

  // The tracks of a track byte; nullopt for 0 or a byte above 7.
  static std::optional<std::vector<int32_t>> readModelsFromTrackIndicatingbit(uint8_t trackByte);
  virtual std::optional<std::vector<int32_t>> readModels() const;
  // The account text and the hash as hexadecimal digits. Logs nothing.
  std::shared_ptr<NLAccount> accountInfo() const;
  NL_DECLARE_FIELDS(NLCmdReadPlainResultResponse)
};

class NLCmdReadPlainResult : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdReadPlainResult> initWithReadModels(const std::vector<int32_t>& readModels);
  uint8_t readModel = 0;
  NL_DECLARE_COMMAND(NLCmdReadPlainResult)
};

class NLCmdAuthSwiperResponse : public NLAbstractSuccessResponse {
 public:
  int32_t rsltType = 0;  // never set by the reply
  NL_DECLARE_FIELDS(NLCmdAuthSwiperResponse)
};
class NLCmdAuthSwiper : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdAuthSwiper> initWithReadModels(const std::vector<int32_t>& readModels);
  uint8_t readModel = 0;
  NL_DECLARE_COMMAND(NLCmdAuthSwiper)
};

// D105 enciphered read: the plain reply's fields, then expiry, service code,
// the KSN of the key that enciphered the tracks and extra data.
class NLCmdReadSimposResultResponse : public NLCmdReadPlainResultResponse {
 public:
  std::string validDate;
  std::string serviceCode;
  platform::Bytes ksn;
  platform::Bytes extInfo;
  NL_DECLARE_FIELDS(NLCmdReadSimposResultResponse)
};

// Reads the tracks enciphered under a track-encryption model and a working
// key. Padding type 1 sends the seed as the random value, 0 none (another
// type pushes "IllegalArgumentException:NOT SUPPORT THIS TYPE!<type>" and
// sends none). A model name without an entry pushes
// "IllegalArgumentException:NOT SUPPORT THIS ALGORITHM!0" and sends public
// key index, algorithm and mode 0. The flow id is up to 12 bytes, filled with
// 00 on the right; a seed over 8 bytes or a flow id over 12 stops the command
// when it is sent.
class NLCmdReadSimposResult : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdReadSimposResult> initWithReadModels(const std::vector<int32_t>& readModels,
                                                                   int32_t trackSecurityPaddingType,
                                                                   const std::shared_ptr<NLWorkingKey>& wk,
                                                                   const platform::Bytes& seed,
                                                                   const platform::Bytes& flowId,
                                                                   const std::string& encryptAlgorithm);
  // Padding type 0.
  static std::shared_ptr<NLCmdReadSimposResult> initWithReadModels(const std::vector<int32_t>& readModels,
                                                                   const std::shared_ptr<NLWorkingKey>& wk,
                                                                   const platform::Bytes& seed,
                                                                   const platform::Bytes& flowId,
                                                                   const std::string& encryptAlgorithm);
  // With an additional message (GB18030). A message that cannot be encoded
  // makes no command: the -106 error with its label is pushed.
  static std::shared_ptr<NLCmdReadSimposResult> initWithReadModels(const std::vector<int32_t>& readModels,
                                                                   int32_t trackSecurityPaddingType,
                                                                   const std::shared_ptr<NLWorkingKey>& wk,
                                                                   const platform::Bytes& seed,
                                                                   const platform::Bytes& flowId,
                                                                   const std::string& encryptAlgorithm,
                                                                   const std::string& additionalMsg);

  int32_t publicKeyIndex = 0;
  uint8_t readModel = 0;
  platform::Bytes acctMask;
  int32_t encryptAlgorithm = 0;
  int32_t keyIndex = 0;
  platform::Bytes keyPayload;
  platform::Bytes random;
  platform::Bytes flowId;
  int32_t encryptModel = 0;
  std::string additionalMsg;
  NL_DECLARE_COMMAND(NLCmdReadSimposResult)
};

// D106 reply: the plain reply's fields; a track byte of 0 or above 7 also
// pushes "illegal input! <byte>".
class NLCmdReadSimposResultAndSaveResponse : public NLCmdReadPlainResultResponse {
 public:
  static std::optional<std::vector<int32_t>> readModelsFromTrackIndicatingbit(uint8_t trackByte);
  std::optional<std::vector<int32_t>> readModels() const override;
  NL_DECLARE_FIELDS(NLCmdReadSimposResultAndSaveResponse)
};

// Enciphered read whose account and tracks the reader also keeps under the
// four tags given. An empty mask sends 00 00 00 00 FF FF FF 00 00 00; the flow
// id is hexadecimal text sent as its bytes. Model BY_UNIONPAY_MODEL sends
// algorithm 1, BY_TELUVO_MODEL 0; another name pushes "NOT SUPPORT THIS
// ALGORITHM! <name>" and sends 0.
class NLCmdReadSimposResultAndSave : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdReadSimposResultAndSave> initWithReadModels(
      const std::vector<int32_t>& readModels, const platform::Bytes& acctMask, int32_t trackSecurityPaddingType,
      const std::shared_ptr<NLWorkingKey>& wk, const platform::Bytes& seed, const std::string& flowId,
      const std::string& encryptAlgorithm, const platform::Bytes& accountTag, const platform::Bytes& firstTrackTag,
      const platform::Bytes& secondTrackTag, const platform::Bytes& thirdTrackTag);

  int32_t publicKeyIndex = 255;
  uint8_t readModel = 0;
  platform::Bytes acctMask;
  int32_t encryptAlgorithm = 0;
  int32_t keyIndex = 0;
  platform::Bytes keyPayload;
  platform::Bytes random;
  platform::Bytes flowId;
  int32_t paddingType = 0;
  platform::Bytes accountTag;
  platform::Bytes firstTrackDataTag;
  platform::Bytes secondTrackDataTag;
  platform::Bytes thirdTrackDataTag;
  NL_DECLARE_COMMAND(NLCmdReadSimposResultAndSave)
};

class NLCmdSymmetricEncryptSwiperResponse : public NLAbstractSuccessResponse {
 public:
  int32_t rsltType = 0;  // never set by the reply
  NL_DECLARE_FIELDS(NLCmdSymmetricEncryptSwiperResponse)
};

// D103: tracks enciphered with a symmetric algorithm chosen by name.
// "DES_WITH_SECURITY_PADDING" sends mode 1 and no random value; any other
// name (an empty one included) sends mode 0 and the seed.
class NLCmdSymmetricEncryptSwiper : public NLCommonDeviceCommand {
 public:
  static std::shared_ptr<NLCmdSymmetricEncryptSwiper> initWithReadModels(const std::vector<int32_t>& readModels,
                                                                         const platform::Bytes& seed,
                                                                         const platform::Bytes& flowId,
                                                                         const std::string& encryptAlgorithm);
  int32_t publicKeyIndex = 0;
  uint8_t readModel = 0;
  platform::Bytes random;
  platform::Bytes flowId;
  platform::Bytes acctMask;
  int32_t encryptModel = 0;
  NL_DECLARE_COMMAND(NLCmdSymmetricEncryptSwiper)
};

// --- 1102: VU11 open and read ------------------------------------------------

class NLME11CmdOpenAndReadSimposResultResponse : public NLAbstractSuccessResponse {
 public:
  uint8_t modelMask = 0;
  std::string account;
  platform::Bytes firstTrackData;
  platform::Bytes secondTrackData;
  platform::Bytes thirdTrackData;
  std::string validDateServiceCode;
  platform::Bytes ksn;
  platform::Bytes extInfo;

  // 7 when the mask is exactly 0x11, else 0.
  int32_t rsltType() const;
  // One module type per bit set: 0x01 -> 4, 0x02 -> 5, 0x04 -> 6.
  std::vector<int32_t> moduleTypes() const;
  // The two parts of a seven-character validDateServiceCode (4 and 3).
  std::optional<std::string> validDate() const;
  std::optional<std::string> serviceCode() const;
  NL_DECLARE_FIELDS(NLME11CmdOpenAndReadSimposResultResponse)
};

// Opens the units and answers the enciphered stripe read in one exchange. The
// time-out follows the rule of NLCmdOpenCardReader; a module type other than
// 4, 5, 6 is skipped silently; the system time must be six bytes, the random
// value at most 8, the appended data at most 12 (else the command stops when
// it is sent).
class NLME11CmdOpenAndReadSimposResult : public NLAbortableDeviceCommand {
 public:
  static std::shared_ptr<NLME11CmdOpenAndReadSimposResult> initWithModuleTypes(
      const std::vector<int32_t>& moduleTypes, int32_t timeout, const std::vector<int32_t>& readModels,
      uint8_t panType, const std::string& encryptAlgorithm, const std::shared_ptr<NLWorkingKey>& wk,
      const platform::Bytes& systemTime, const platform::Bytes& random, const platform::Bytes& appendData);
  // modelMask 0, acctMask 255.
  void initializeFields();
  std::shared_ptr<NLDeviceCommand> abortCommand() const override;

  uint8_t modelMask = 0;
  int32_t timeout = 0;
  uint8_t readModel = 0;
  uint8_t acctMask = 255;
  int32_t encryptAlgorithm = 0;
  int32_t keyIndex = 0;
  int32_t algorithmType = 0;
  platform::Bytes systemTime;
  platform::Bytes keyPayload;
  platform::Bytes random;
  platform::Bytes flowId;
  platform::Bytes screenInfo;
  platform::Bytes additionalMsg;
  NL_DECLARE_COMMAND(NLME11CmdOpenAndReadSimposResult)
};
