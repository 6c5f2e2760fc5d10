#pragma once
// A reference to a working key held by the reader: its slot, and optionally the
// key's cipher text when the key travels with the command.

#include <cstdint>
#include <memory>

#include "platform/foundation/value.h"

class NLWorkingKey {
 public:
  NLWorkingKey() = default;
  // The key held in `index`; no cipher text is sent.
  explicit NLWorkingKey(int32_t index) : index(index) {}
  // The key in `index`, its cipher text sent with the command.
  NLWorkingKey(int32_t index, platform::Bytes wk) : index(index), isUsingOutWK(true), wk(std::move(wk)) {}

  static std::shared_ptr<NLWorkingKey> initWithIndex(int32_t index) { return std::make_shared<NLWorkingKey>(index); }
  static std::shared_ptr<NLWorkingKey> initWithIndex(int32_t index, platform::Bytes wk) {
    return std::make_shared<NLWorkingKey>(index, std::move(wk));
  }

  int32_t index = 0;
  bool isUsingOutWK = false;
  platform::Bytes wk;
};
