#pragma once
// The version-check reply, with the login public key.

#include <memory>
#include <string>
#include <vector>

#include "app/model/QVBean.h"
#include "platform/foundation/decimal.h"

// One item of the mobile-charge list inside the version-check reply.
// Money is exact: the amounts are decimals.
class QVMobileChargeAmountItem : public QVXmlBean {
 public:
  platform::Decimal price;
  platform::Decimal amount;

  KUVARO_CLASS(QVMobileChargeAmountItem)
};

class QVCheckUpdate : public QVXmlBean {
 public:
  std::string version;
  std::string verDesc;
  int32_t downFlag = 0;  // 0: no update needed; anything else demands one
  std::string loginPubkey;
  std::string hsmMerKeyGroup;
  // From the element "items" whose "id" is "mobileChargeAmount".
  std::vector<std::shared_ptr<QVMobileChargeAmountItem>> mobileChargeAmountItems;

  std::string keyWithXmlNode(const platform::xml::Node& node) const override;
  const platform::ClassInfo* classForKey(std::string_view key) const override;

  KUVARO_CLASS(QVCheckUpdate)
};
