/*
 * Maps track-encryption model names to shared NLAlgorithmModel entries, which hold an algorithm
 * number and a public key index, and looks up one entry by name.
 */
#include "MTypeSDK/MTypeSDK/NLTrackEncryptAlgorithm.h"

std::map<std::string, std::shared_ptr<NLAlgorithmModel>> NLAlgorithmModel::algorithmMapping() {
  return {
      {NLTrackEncryptAlgorithm::BY_UNIONPAY_MODEL(), initWithEncryptAlogrithm(1, 255)},
      {NLTrackEncryptAlgorithm::BY_FULLTRACK_ENCRYPT_MODEL(), initWithEncryptAlogrithm(0, 255)},
      {NLTrackEncryptAlgorithm::BY_M10_MODEL(), initWithEncryptAlogrithm(19, 255)},
      {NLTrackEncryptAlgorithm::BY_M11_PLAIN_MODEL(), initWithEncryptAlogrithm(255, 2)},
  };
}

std::shared_ptr<NLAlgorithmModel> NLAlgorithmModel::get(const std::string& modelName) {
  auto mapping = algorithmMapping();
  auto it = mapping.find(modelName);
  // Each lookup builds a new map, so every call returns a newly made entry object; a name with no
  // entry gives nullptr.
  return it == mapping.end() ? nullptr : it->second;
}
