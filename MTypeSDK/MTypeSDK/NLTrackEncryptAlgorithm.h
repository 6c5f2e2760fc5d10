#pragma once
// Track-encryption models: the names by which an enciphered stripe read names
// its scheme, and the numbers the reader command carries for each.

#include <map>
#include <memory>
#include <string>

class NLTrackEncryptAlgorithm {
 public:
  NLTrackEncryptAlgorithm() = delete;
  static std::string BY_UNIONPAY_MODEL() { return "BY_UNIONPAY_MODEL"; }
  static std::string BY_DUKPT_MODEL() { return "BY_DUKPT_MODEL"; }
  static std::string BY_FULLTRACK_ENCRYPT_MODEL() { return "BY_FULLTRACK_ENCRYPT_MODEL"; }
  static std::string BY_M10_MODEL() { return "BY_M10_MODEL"; }
  static std::string BY_M11_PLAIN_MODEL() { return "BY_M11_PLAIN_MODEL"; }
  // The Teluvo payment company's own reader module (read-and-keep command).
  static std::string BY_TELUVO_MODEL() { return "BY_TELUVO_MODEL"; }
};

class NLAlgorithmModel {
 public:
  NLAlgorithmModel() = default;
  explicit NLAlgorithmModel(int32_t encryptAlgorithm) : encryptAlgorithm(encryptAlgorithm) {}
  NLAlgorithmModel(int32_t encryptAlgorithm, int32_t algorithmType, int32_t publicKeyIndex)
      : encryptAlgorithm(encryptAlgorithm), algorithmType(algorithmType), publicKeyIndex(publicKeyIndex) {}

  static std::shared_ptr<NLAlgorithmModel> initWithEncryptAlogrithm(int32_t encryptAlgorithm, int32_t publicKeyIndex) {
    return std::make_shared<NLAlgorithmModel>(encryptAlgorithm, 0, publicKeyIndex);
  }

  // A new map on every call. BY_DUKPT_MODEL and BY_TELUVO_MODEL have no entry.
  static std::map<std::string, std::shared_ptr<NLAlgorithmModel>> algorithmMapping();
  // The model's entry, or nullptr.
  static std::shared_ptr<NLAlgorithmModel> get(const std::string& modelName);

  int32_t encryptAlgorithm = 0;
  int32_t algorithmType = 0;
  int32_t publicKeyIndex = 0;  // 255: no public key
};
