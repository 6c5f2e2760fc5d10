#pragma once
// The store and downloader of what an ME-series reader needs from the payment
// server: the EMV CA public keys (one per RID and index), the application
// parameters (one set per AID), the master key and the work keys. Each
// complete download replaces its value and is archived in the user defaults,
// so a restart finds the last one. QVMKDeviceManager loads them into the
// reader.
//
// The keys are enciphered blocks as the server sends them; they are never
// logged. Completions run on main (the request manager's do).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/error.h"

class QVRidResponse;
class QVAidResponse;
class QVMasterKeyResponse;
class QVWorkKeyResponse;
class QVRequestManager;

class QVKeyManager : public std::enable_shared_from_this<QVKeyManager> {
 public:
  using Completion = std::function<void(bool, std::optional<platform::Error>)>;

  static constexpr const char* kRidsKey = "kUserDefaultRidsKey";
  static constexpr const char* kAidsKey = "kUserDefaultAidsKey";
  static constexpr const char* kMasterKeyKey = "kUserDefaultMasterKeyKey";
  static constexpr const char* kWorkKeyKey = "kUserDefaultWorkKeyKey";

  // The process's store, made on first use from the stored archives.
  static std::shared_ptr<QVKeyManager> defaultManager();
  static void resetForTesting();

  // A store over the stored archives, sending through `requests` (the shared
  // request manager when empty).
  explicit QVKeyManager(std::shared_ptr<QVRequestManager> requests = nullptr);

  void loadRidsWithCompletion(Completion completion);
  void loadAidsWithCompletion(Completion completion);
  // `ksn`: the reader's serial, sent as the request's device number.
  void loadMasterKeyWithKsn(const std::string& ksn, Completion completion);
  void loadWorkKeyWithKsn(const std::string& ksn, Completion completion);
  // Forgets the four stored values.
  void clear();

  const std::vector<std::shared_ptr<QVRidResponse>>& rids() const { return rids_; }
  const std::vector<std::shared_ptr<QVAidResponse>>& aids() const { return aids_; }
  const std::shared_ptr<QVMasterKeyResponse>& masterKey() const { return masterKey_; }
  const std::shared_ptr<QVWorkKeyResponse>& workKey() const { return workKey_; }
  void setRids(std::vector<std::shared_ptr<QVRidResponse>> rids) { rids_ = std::move(rids); }
  void setAids(std::vector<std::shared_ptr<QVAidResponse>> aids) { aids_ = std::move(aids); }
  void setMasterKey(std::shared_ptr<QVMasterKeyResponse> key) { masterKey_ = std::move(key); }
  void setWorkKey(std::shared_ptr<QVWorkKeyResponse> key) { workKey_ = std::move(key); }

 private:
  std::shared_ptr<QVRequestManager> requests();

  std::shared_ptr<QVRequestManager> requests_;
  std::vector<std::shared_ptr<QVRidResponse>> rids_;
  std::vector<std::shared_ptr<QVAidResponse>> aids_;
  std::shared_ptr<QVMasterKeyResponse> masterKey_;
  std::shared_ptr<QVWorkKeyResponse> workKey_;
};
