#include "app/util/QVCardNumber.h"

#include "platform/foundation/text.h"

std::string QVCardNumber::masked(std::string_view cardNo) {
  namespace t = platform::text;
  const size_t length = t::utf16Length(cardNo);
  if (length <= 5) return {};
  const std::string last4 = t::utf16Substring(cardNo, length - 4);
  // A short number would show whole (or nearly) with its first 6 too.
  if (length <= 10) return "*****" + last4;
  return t::utf16Substring(cardNo, 0, 6) + "*****" + last4;
}
