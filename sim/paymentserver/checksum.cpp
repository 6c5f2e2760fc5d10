/*
 * Decides which request parameters feed the md5Msg checksum and checks a request against it.
 * cardFamilyOf turns a diviDevice tag into a family, and checksumFields picks the ordered field
 * list by interface and family. checksumMatches reads those fields from the query and compares
 * checksumOf over them with md5Msg, retrying empty values as "(null)" when asked.
 */
#include "sim/paymentserver/checksum.h"

namespace sim {

std::optional<CardFamily> cardFamilyOf(std::string_view diviDevice) {
  if (diviDevice == "ruvererbox") return CardFamily::MeSeries;
  if (diviDevice == "m368vozav") return CardFamily::ZiriZav;
  if (diviDevice == "i30") return CardFamily::Ostrel;
  // Any other tag has no family, so the caller gets nullopt.
  return std::nullopt;
}

std::vector<std::string_view> checksumFields(std::string_view interface,
                                             std::optional<CardFamily> family) {
  if (interface == "GATHER" || interface == "CANCEL") {
    return {"divNo", "trackMsg", "cardPwd", "amount", "requestTime", "mbsSeqNo"};
  }
  if (interface == "QUERY_BALNCE") {
    // The Ostrel balance inquiry keeps the amount's place (which holds "(null)").
    if (family == CardFamily::Ostrel) {
      return {"divNo", "trackMsg", "cardPwd", "amount", "requestTime", "mbsSeqNo"};
    }
    return {"divNo", "trackMsg", "cardPwd", "requestTime", "mbsSeqNo"};
  }
  if (interface == "WECHAT_UNIFIEDPAY" || interface == "QRCODEREADERPAY") {
    return {"merchantNo", "amount", "mbsSeqNo"};
  }
  // Other interfaces carry no checksum, and checksumMatches then returns false for them.
  return {};
}

std::string checksumOf(const std::vector<std::optional<std::string>>& values) {
  std::string text;
  // Values are joined with no separator: {"1", absent, "5"} gives "1(null)5".
  for (const auto& v : values) text += v ? *v : std::string("(null)");
  return wire::md5UpperHex(text);
}

bool checksumMatches(const wire::Query& query, const std::vector<std::string_view>& fields,
                     bool emptyMayBeNull) {
  const std::string* sent = query.find("md5Msg");
  if (!sent || fields.empty()) return false;

  std::vector<std::optional<std::string>> values;
  std::vector<size_t> ambiguous;  // empty fields that may have been "(null)" on the client
  for (const auto field : fields) {
    const std::string* v = query.find(field);
    values.push_back(v ? std::optional<std::string>(*v) : std::nullopt);
    if (v && v->empty() && emptyMayBeNull) ambiguous.push_back(values.size() - 1);
  }
  const size_t combinations = size_t{1} << ambiguous.size();
  for (size_t mask = 0; mask < combinations; ++mask) {
    for (size_t k = 0; k < ambiguous.size(); ++k) {
      auto& slot = values[ambiguous[k]];
      // Bit k of mask picks field k's reading: set means "(null)", clear means "". Two ambiguous
      // fields give four tries, from mask 0 (both empty) to mask 3 (both "(null)").
      slot = (mask >> k) & 1 ? std::nullopt : std::optional<std::string>(std::string());
    }
    if (checksumOf(values) == *sent) return true;
  }
  return false;
}

}  // namespace sim
