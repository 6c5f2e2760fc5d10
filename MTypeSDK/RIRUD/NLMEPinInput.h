#pragma once
// The PIN pad and key module (type 2): PIN entry on the reader's keypad, PINs
// typed on the phone enciphered by the reader, data ciphers, MACs (also over
// data longer than one command carries) and key loading.
//
// Time-outs are whole seconds. PIN entry hands the reader the caller's
// time-out and waits three seconds longer for its answer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "MTypeSDK/MTypeSDK/NLWorkingKey.h"
#include "MTypeSDK/RIRUD/NLDevice.h"
#include "MTypeSDK/RIRUD/NLPinKeyCommands.h"
#include "platform/foundation/mutex.h"

class NLPinEncryptResult {
 public:
  NLPinEncryptResult(platform::Bytes encrypPin, platform::Bytes ksn)
      : encrypPin(std::move(encrypPin)), ksn(std::move(ksn)) {}
  const platform::Bytes encrypPin;
  const platform::Bytes ksn;
};

class NLMacResult {
 public:
  NLMacResult(platform::Bytes mac, platform::Bytes ksn) : mac(std::move(mac)), ksn(std::move(ksn)) {}
  platform::Bytes mac;
  platform::Bytes ksn;
};

// The PIN-entry event of a reply: success with the PIN block, cancelled for
// the cancel key (return key 6) or any other reply, failed for an error reply.
class NLPinInputEventMaker : public NLEventMaker {
 public:
  std::shared_ptr<NLDeviceEvent> makeEvent(std::shared_ptr<NLDeviceResponse> response) override;
};

class NLMEPinInput : public NLAbstractModule {
 public:
  static constexpr int32_t kMacBlockSize = 512;

  using NLAbstractModule::NLAbstractModule;
  static std::shared_ptr<NLMEPinInput> initWithDevice(std::shared_ptr<NLDevice> owner) {
    return std::make_shared<NLMEPinInput>(std::move(owner));
  }
  bool isStandardModule() const override { return true; }
  int32_t standardModuleType() const override { return 2; }

  // PIN entry on the reader's keypad, blocking; `timeout` in seconds. A
  // failed exchange answers the failed event carrying its error.
  std::shared_ptr<NLPinInputFinishedEvent> startPinInputWithWorkingKey(
      const NLWorkingKey& wk, int32_t pinManageType, int32_t acctInputType, const std::string& acctSymbol,
      int32_t inputMaxLen, const platform::Bytes& pinPadding, bool isEnterEnabled, const std::string& displayContent,
      int32_t timeout);
  // The same with a listener that gets one NLPinInputFinishedEvent.
  void startPinInputWithWorkingKey(const NLWorkingKey& wk, int32_t pinManageType, int32_t acctInputType,
                                   const std::string& acctSymbol, int32_t inputMaxLen,
                                   const platform::Bytes& pinPadding, bool isEnterEnabled,
                                   const std::string& displayContent, int32_t timeout,
                                   std::shared_ptr<NLDeviceEventListener> inputListener);
  // Aborts the last PIN entry started, once.
  void cancelPinInput();

  // A PIN typed on the phone, enciphered by the reader (1A16 / 1A16 short / 1A19).
  std::shared_ptr<NLPinEncryptResult> startPinInputWithoutKeyboard(const NLWorkingKey& wk, int32_t pinManageType,
                                                                   int32_t acctInputType,
                                                                   const std::string& acctSymbol,
                                                                   int32_t inputMaxLen,
                                                                   const platform::Bytes& pinPadding,
                                                                   const platform::Bytes& pin);
  std::shared_ptr<NLPinEncryptResult> startPinInputWithoutKeyboardNew(const NLWorkingKey& wk, int32_t pinManageType,
                                                                      int32_t acctInputType,
                                                                      const std::string& acctSymbol,
                                                                      const platform::Bytes& pin);
  std::shared_ptr<NLPinEncryptResult> startPinInputWithoutKeyboard(const NLWorkingKey& wk, int32_t pinManageType,
                                                                   int32_t acctInputType,
                                                                   const std::string& acctSymbol,
                                                                   const platform::Bytes& pin);

  std::optional<platform::Bytes> encryptWithWorkingKey(const NLWorkingKey& wk, int32_t encryptType,
                                                       const platform::Bytes& input, const platform::Bytes& cbcInit);
  std::optional<platform::Bytes> decryptWithWorkingKey(const NLWorkingKey& wk, int32_t encryptType,
                                                       const platform::Bytes& input, const platform::Bytes& cbcInit);

  // MACs in one command (block flag 3).
  std::optional<platform::Bytes> calcMac(const NLWorkingKey& wk, const platform::Bytes& input);
  std::optional<platform::Bytes> calcMac(const NLWorkingKey& wk, const platform::Bytes& input, int32_t macAlgorithm);
  std::optional<platform::Bytes> calcMac(const NLWorkingKey& wk, const platform::Bytes& input, int32_t macAlgorithm,
                                         int32_t pinManageType);
  std::shared_ptr<NLMacResult> calcMacWithKsn(const NLWorkingKey& wk, const platform::Bytes& input,
                                              int32_t macAlgorithm, int32_t pinManageType);
  // Over data of any length: blocks of 512 bytes, flag 1 for each but the
  // last, 2 for the last; stops at the first block that fails.
  std::shared_ptr<NLMacResult> calcMacWithBigData(const NLWorkingKey& wk, const platform::Bytes& input,
                                                  int32_t macAlgorithm, int32_t pinManageType);

  // Key loading. An answer code other than "00" sets *error ("load ... key
  // failed: AnswerCode = <code>", -103). Working keys answer the reply's check
  // value whatever the code; main keys only for "00".
  void loadMasterKeyWithKEKKeyIndex(int32_t kekKeyIndex, int32_t masterKeyIndex, const platform::Bytes& data,
                                    NLErrorPtr* error);
  std::optional<platform::Bytes> loadWorkingKeyWithWorkingKeyType(int32_t workingKeyType, int32_t mainKeyIndex,
                                                                  int32_t workingKeyIndex,
                                                                  const platform::Bytes& data, NLErrorPtr* error);
  std::optional<platform::Bytes> loadWorkingKeyWithWorkingKeyType(int32_t workingKeyType, int32_t mainKeyIndex,
                                                                  int32_t workingKeyIndex,
                                                                  const platform::Bytes& data,
                                                                  const platform::Bytes& checkValue,
                                                                  NLErrorPtr* error);
  std::optional<platform::Bytes> loadMainKeyWithKeyUsingType(int32_t keyUsingType, int32_t mainIndex,
                                                             const platform::Bytes& data, NLErrorPtr* error);
  std::optional<platform::Bytes> loadMainKeyWithKeyUsingType(int32_t keyUsingType, int32_t mainIndex,
                                                             int32_t transportKeyIndex, const platform::Bytes& data,
                                                             NLErrorPtr* error);
  std::optional<platform::Bytes> loadMainKeyWithKeyUsingType(int32_t keyUsingType, int32_t mainIndex,
                                                             int32_t transportKeyIndex, const platform::Bytes& data,
                                                             const platform::Bytes& checkValue, NLErrorPtr* error);
  // The reply's answer code, -1 without a reply of the command's class.
  int32_t loadPublicKeyWithLoadPKType(int32_t loadPKType, int32_t pkIndex, int32_t pkLength,
                                      const platform::Bytes& pkModule, const platform::Bytes& pkExponent,
                                      const platform::Bytes& index, const platform::Bytes& mac);
  int32_t ksnLoadWithKSNKeyType(int32_t ksnKeyType, int32_t ksnIndex, const platform::Bytes& ksn,
                                const platform::Bytes& defaultKeyData, int32_t mainKeyIndex,
                                const platform::Bytes& checkValue);

  std::shared_ptr<NLAbortableDeviceCommand> lastCmd() const;

 private:
  std::optional<platform::Bytes> loadKey(std::shared_ptr<NLDeviceCommand> cmd, int32_t timeout,
                                         const char* what, bool checkValueOnlyWhenLoaded, NLErrorPtr* error);

  mutable platform::Mutex cmdLock_;
  std::shared_ptr<NLAbortableDeviceCommand> lastCmd_ GUARDED_BY(cmdLock_);
};
