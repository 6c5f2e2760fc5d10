#pragma once
// The one rule by which the app shows a card number: never in full. More than
// 10 characters: the first 6, "*****" and the last 4; 6 to 10 characters:
// "*****" and the last 4; 5 or fewer (or none): "". Characters are counted in
// UTF-16 units. The trade lists, the trade detail, the reader manager and the
// slip all mask through it.

#include <string>
#include <string_view>

struct QVCardNumber {
  static std::string masked(std::string_view cardNo);
};
