#pragma once
// The reader object's EMV module (standard type 9): loads the EMV parameters
// into the reader's kernel (CA public keys, applications, terminal
// parameters), keeps the online PIN configuration for the next transaction,
// makes transaction controllers and carries out for them the commands of the
// EMV process. Every operation blocks the calling thread for its command.
//
// Parameter loading answers true exactly when a success reply came back. A
// record with a field that breaks its tag's rule sends nothing and answers
// false (the -106 error naming the tag is on the error stack).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "MTypeSDK/MTypeSDK/NLEmvPackager.h"
#include "MTypeSDK/MTypeSDK/NLEmvParamRecords.h"
#include "MTypeSDK/MTypeSDK/NLEmvTransRecords.h"
#include "MTypeSDK/RIRUD/NLDevice.h"
#include "MTypeSDK/RIRUD/NLEmvTransController.h"
#include "platform/foundation/lock.h"
#include "platform/foundation/mutex.h"

class NLMEEmvModule : public NLAbstractModule, public std::enable_shared_from_this<NLMEEmvModule> {
 public:
  // A step waits this long for the reader.
  static constexpr int32_t kStepTimeoutSeconds = 65;

  using NLAbstractModule::NLAbstractModule;
  static std::shared_ptr<NLMEEmvModule> initWithDevice(std::shared_ptr<NLDevice> owner) {
    return std::make_shared<NLMEEmvModule>(std::move(owner));
  }
  bool isStandardModule() const override { return true; }
  int32_t standardModuleType() const override { return 9; }

  // The packer's definition of a tag; nullptr for one outside its table.
  std::shared_ptr<const NLEmvTag> systemSupportTagRef(int32_t tag) const;

  // --- parameters (1C01, 1C02, 1C03) ------------------------------------------
  bool clearAllCAPublicKey(const platform::Bytes& rid);
  bool deleteCAPublicKey(const platform::Bytes& rid, int32_t index);
  bool addCAPublicKeyData(const platform::Bytes& data);
  // Writes the RID into the caller's key.
  bool addCAPublicKey(const std::shared_ptr<NLCAPublicKey>& key, const platform::Bytes& rid);
  bool clearAllAID();
  bool addAIDData(const platform::Bytes& data);
  bool addAID(const NLAIDConfig& config);
  bool deleteAID(const platform::Bytes& aid);
  bool setTrmnlParams(const NLTerminalConfig& config);

  // --- the online PIN configuration --------------------------------------------
  void setOnlinePinConfig(std::shared_ptr<NLOnlinePinConfig> config);
  std::shared_ptr<NLOnlinePinConfig> getOnlinePinConfig() const;

  // --- controllers -----------------------------------------------------------------
  // For the payment flow: expected steps {0, 4}.
  std::shared_ptr<NLEmvTransController> emvTransControllerWithListener(
      std::shared_ptr<NLEmvControllerListener> listener);
  // The card data through a short EMV flow (one step 2) after a chip opening;
  // blocks until its outcome, at most the step time-out plus 5 s. nullptr, with
  // "EmvTransferException:failed to get acct info!…" pushed, when the flow
  // failed, fell back or asked the listener for anything.
  std::shared_ptr<NLEmvCardInfo> accountInfoWithTags(const std::vector<int32_t>& tags);

  // --- commands of the EMV process ---------------------------------------------------
  // 1C05 with the packed context, 65 s. The answer unpacked into a new record,
  // or into `into` (which is answered); nullptr when no step reply came (the
  // error, if any, in *error).
  std::shared_ptr<NLEmvTransInfo> doEmvStep0(const NLEmvTransContext& context, NLErrorPtr* error);
  std::shared_ptr<NLEmvTransInfo> doEmvStep0(const NLEmvTransContext& context, std::shared_ptr<NLEmvTransInfo> into,
                                             NLErrorPtr* error);
  // 1C07: end state 00 for true, 01 for false; the reply is not looked at.
  void doEmvFinish0(bool isSuccess);
  // 1C06 with the packed request.
  std::shared_ptr<NLEmvTransInfo> doSecondIssurance0WithRequest(const NLSecondIssuanceRequest& request);
  std::shared_ptr<NLEmvTransInfo> doSecondIssurance0WithRequest(const NLSecondIssuanceRequest& request,
                                                               std::shared_ptr<NLEmvTransInfo> into);
  // 1C04: the given tags, then those of NLEmvTransInfo / NLEmvCardInfo.
  std::shared_ptr<NLEmvTransInfo> transInfoWithTags(const std::vector<int32_t>& tags);
  std::shared_ptr<NLEmvCardInfo> cardInfoWithTags(const std::vector<int32_t>& tags);

  // Each tag big-endian in the fewest bytes that hold it, concatenated.
  static platform::Bytes tagsToBytes(const std::vector<int32_t>& tags);

 private:
  bool succeeded(std::shared_ptr<NLDeviceCommand> cmd);

  mutable platform::Mutex lock_;
  std::shared_ptr<NLOnlinePinConfig> pinConfig_ GUARDED_BY(lock_);
};

// The waiting listener of the card-data read: the outcome ends the wait; so
// does anything the listener is asked, as a failure (a card-data read never
// answers a request).
class NLGetAcctInfoListener : public NLEmvControllerListener {
 public:
  void onRequestSelectApplication(std::shared_ptr<NLEmvTransController>, std::shared_ptr<NLEmvTransInfo>,
                                  NLErrorPtr) override;
  void onRequestTransferConfirm(std::shared_ptr<NLEmvTransController>, std::shared_ptr<NLEmvTransInfo>,
                                NLErrorPtr) override;
  void onRequestPinEntry(std::shared_ptr<NLEmvTransController>, std::shared_ptr<NLEmvTransInfo>, NLErrorPtr) override;
  void onRequestOnline(std::shared_ptr<NLEmvTransController>, std::shared_ptr<NLEmvTransInfo>, NLErrorPtr) override;
  void onEmvFinished(bool isSuccess, std::shared_ptr<NLEmvTransInfo> context, NLErrorPtr error) override;
  void onFallback(std::shared_ptr<NLEmvTransInfo> context, NLErrorPtr error) override;
  void onError(std::shared_ptr<NLEmvTransController> controller, NLErrorPtr error) override;

  // Blocks until the outcome came or the clock reached the deadline (false
  // then). On the main thread the main run loop runs meanwhile.
  bool waitForRslt(platform::TimeTicks deadline);
  bool isSuccess() const;
  NLErrorPtr err() const;
  std::shared_ptr<NLEmvCardInfo> cardInfo() const;

 private:
  void notExpected();
  void invokeSync();

  mutable platform::Mutex lock_;
  bool isSuccess_ GUARDED_BY(lock_) = false;
  NLErrorPtr err_ GUARDED_BY(lock_);
  std::shared_ptr<NLEmvCardInfo> cardInfo_ GUARDED_BY(lock_);
  std::shared_ptr<platform::RunLoop> waitingLoop_ GUARDED_BY(lock_);
  platform::Event done_;
};
