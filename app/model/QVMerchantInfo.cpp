/*
 * Decodes the merchant lookup's JSON into the bean: each key is renamed to a property name, values
 * are narrowed to text, numbers and the "time" of date objects, date properties become dates, and
 * the result goes to the base decoding. The password is dropped on decoding, marked transient for
 * the other codings and cleared on copies, so no path keeps it.
 */
#include "app/model/QVMerchantInfo.h"

#include <cctype>

#include "platform/foundation/date_format.h"

using platform::Dictionary;
using platform::Value;

KUVARO_DEFINE_CLASS(QVMerchantInfo, QVBean,
    .field("flag", &QVMerchantInfo::flag)
    .field("merchantNo", &QVMerchantInfo::merchantNo)
    .field("modifyTime", &QVMerchantInfo::modifyTime)
    .field("createTime", &QVMerchantInfo::createTime)
    .field("mainBusiness", &QVMerchantInfo::mainBusiness)
    .field("remark", &QVMerchantInfo::remark)
    .field("examinationOptions", &QVMerchantInfo::examinationOptions)
    .field("accountType", &QVMerchantInfo::accountType)
    .field("merchantCatagory", &QVMerchantInfo::merchantCatagory)
    .field("saleName", &QVMerchantInfo::saleName)
    .field("settleCycle", &QVMerchantInfo::settleCycle)
    .field("agentNo", &QVMerchantInfo::agentNo)
    .field("license", &QVMerchantInfo::license)
    .field("phone", &QVMerchantInfo::phone)
    .field("source", &QVMerchantInfo::source)
    .field("openStatus", &QVMerchantInfo::openStatus)
    .field("merchantId", &QVMerchantInfo::merchantId)
    .field("email", &QVMerchantInfo::email)
    .field("merchantShortName", &QVMerchantInfo::merchantShortName)
    .field("transTimeStart", &QVMerchantInfo::transTimeStart)
    .field("cnapsNo", &QVMerchantInfo::cnapsNo)
    .field("mobileUsername", &QVMerchantInfo::mobileUsername)
    .field("lawyer", &QVMerchantInfo::lawyer)
    .field("accountNo", &QVMerchantInfo::accountNo)
    .field("mobilePassword", &QVMerchantInfo::mobilePassword)
    .field("terminalCount", &QVMerchantInfo::terminalCount)
    .field("accountName", &QVMerchantInfo::accountName)
    .field("address", &QVMerchantInfo::address)
    .field("transTimeEnd", &QVMerchantInfo::transTimeEnd)
    .field("sn", &QVMerchantInfo::sn)
    .field("purchaseVoidFlag", &QVMerchantInfo::purchaseVoidFlag)
    .field("codeWord", &QVMerchantInfo::codeWord)
    .field("bankName", &QVMerchantInfo::bankName)
    .field("realFlag", &QVMerchantInfo::realFlag)
    .field("province", &QVMerchantInfo::province)
    .field("idCardNo", &QVMerchantInfo::idCardNo)
    .field("checker", &QVMerchantInfo::checker)
    .field("openTime", &QVMerchantInfo::openTime)
    .field("linkName", &QVMerchantInfo::linkName)
    .field("mcc", &QVMerchantInfo::mcc)
    .field("merchantType", &QVMerchantInfo::merchantType)
    .field("city", &QVMerchantInfo::city)
    .field("clusterNo", &QVMerchantInfo::clusterNo)
    .field("merchantName", &QVMerchantInfo::merchantName)
    .field("attachment", &QVMerchantInfo::attachment))

namespace {

// The property kept out of decoding, coding and copies alike.
constexpr std::string_view kPasswordKey = "mobilePassword";

// The five properties held as dates; their incoming numbers are milliseconds since 1970.
bool isDateProperty(std::string_view name) {
  for (std::string_view date : {"modifyTime", "createTime", "transTimeStart", "transTimeEnd", "openTime"})
    if (name == date) return true;
  return false;
}

}  // namespace

std::string QVMerchantInfo::propertyNameForJsonKey(std::string_view key) {
  std::string name;
  bool first = true;
  size_t start = 0;
  for (;;) {
    // Example: MERCHANT_SHORT_NAME gives the pieces MERCHANT, SHORT and NAME, built up as
    // merchant, Short, Name into merchantShortName. An empty piece from a doubled or leading "_"
    // adds nothing but still makes the next piece a later one, so "_id" gives "Id", not "id".
    const size_t end = key.find('_', start);
    std::string_view piece = key.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    for (size_t i = 0; i < piece.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(piece[i]);
      // Only the first character of a later piece is upper-cased; the rest of it, and all of the
      // first piece, go to lower case.
      name.push_back(static_cast<char>(!first && i == 0 ? std::toupper(c) : std::tolower(c)));
    }
    first = false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Checked after case folding, so "ID" and "Id" also fill merchantId.
  return name == "id" ? "merchantId" : name;
}

void QVMerchantInfo::initWithJsonValue(const Dictionary& json) {
  // An empty object leaves the bean as it was, without calling the base decoding.
  if (json.empty()) return;
  Dictionary converted;
  for (const auto& [key, value] : json) {
    std::string name = propertyNameForJsonKey(key);
    // Skipped before its value is even looked at.
    if (name == kPasswordKey) continue;
    Value v;
    if (value.isString() || value.isNumber()) {
      v = value;
    } else if (const Dictionary* object = value.dictionary()) {
      // A date object without a numeric "time" entry is skipped, leaving that property untouched.
      const Value& time = object->get("time");  // the server's date objects
      if (!time.isNumber()) continue;
      v = time;
    } else {
      continue;  // arrays, null
    }
    // For a date property the number becomes a date, e.g. 1000 gives one second after 1970; other
    // properties keep the raw text or number.
    if (isDateProperty(name)) v = Value(platform::dateFromMilliseconds(v.asInt()));
    converted.set(std::move(name), std::move(v));
  }
  // The base decoding sees only the renamed, filtered entries.
  QVBean::initWithJsonValue(converted);
}

bool QVMerchantInfo::isTransientForKey(std::string_view key, QVBeanType type) const {
  // Every other key is decided by the base class.
  return key == kPasswordKey || QVBean::isTransientForKey(key, type);
}

std::shared_ptr<QVBean> QVMerchantInfo::copyBean() const {
  auto copy = std::make_shared<QVMerchantInfo>();
  copyPropertiesTo(*copy, staticClass());
  // Cleared after the property copy so that no copy carries the password.
  copy->mobilePassword.clear();
  return copy;
}
