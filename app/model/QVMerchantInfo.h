#pragma once
// The record of a merchant's application as the merchant lookup returns it:
// what was applied for, the review's remarks and the server's bookkeeping.
// A refused application is sent again from it (the registration form fills
// itself from the fields it shows).
//
// The server's JSON names its keys in words joined by "_"; decoding turns
// them into the property names (merchant_short_name and MERCHANT_SHORT_NAME
// both fill merchantShortName, "id" fills merchantId) and takes a date object
// by its "time" entry (milliseconds since 1970). Numbers and dates are held
// as Values so that an absent one stays null.
//
// The application's password is never kept: decoding drops it, and it is
// neither encoded nor archived.

#include <string>
#include <string_view>

#include "app/model/QVBean.h"
#include "platform/foundation/value.h"

class QVMerchantInfo : public QVBean {
 public:
  platform::Value flag;  // number; the lookup's flag, 0 for a found merchant
  std::string merchantNo;
  platform::Value modifyTime;  // date
  platform::Value createTime;  // date
  std::string mainBusiness;
  std::string remark;
  std::string examinationOptions;  // the reviewer's remarks
  std::string accountType;
  std::string merchantCatagory;
  std::string saleName;
  std::string settleCycle;
  std::string agentNo;
  std::string license;
  std::string phone;
  std::string source;
  std::string openStatus;
  platform::Value merchantId;  // number; "id" in the JSON
  std::string email;
  std::string merchantShortName;
  platform::Value transTimeStart;  // date
  std::string cnapsNo;
  std::string mobileUsername;
  std::string lawyer;
  std::string accountNo;
  std::string mobilePassword;  // never coded
  std::string terminalCount;
  std::string accountName;
  std::string address;
  platform::Value transTimeEnd;  // date
  std::string sn;
  std::string purchaseVoidFlag;
  std::string codeWord;
  std::string bankName;
  platform::Value realFlag;  // number
  std::string province;      // by name or by number
  std::string idCardNo;
  std::string checker;
  platform::Value openTime;  // date
  std::string linkName;
  std::string mcc;
  std::string merchantType;
  std::string city;  // by name or by number
  std::string clusterNo;
  std::string merchantName;
  std::string attachment;

  void setFlag(const platform::Value& value) { flag = value; }

  // The property name a JSON key stands for: split at "_", the first piece in
  // lower case, each later one capitalised; "id" gives merchantId.
  static std::string propertyNameForJsonKey(std::string_view key);

  void initWithJsonValue(const platform::Dictionary& json) override;
  bool isTransientForKey(std::string_view key, QVBeanType type) const override;
  std::shared_ptr<QVBean> copyBean() const override;

  KUVARO_CLASS(QVMerchantInfo)
};
