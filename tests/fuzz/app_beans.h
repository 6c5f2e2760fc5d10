#pragma once
// The app's bean classes, for the targets that decode beans. Naming each class
// here also links it into the target, so that a reply or an archive can name
// any class the app itself would find.

#include "app/model/QVCheckUpdate.h"
#include "app/model/QVDivision.h"
#include "app/model/QVKeyResponses.h"
#include "app/model/QVLocation.h"
#include "app/model/QVLogItem.h"
#include "app/model/QVPayResponse.h"
#include "app/model/QVProvince.h"
#include "app/model/QVT0limitQuery.h"
#include "app/model/QVTradeResponses.h"
#include "app/model/QVTransferObject.h"
#include "app/model/QVUser.h"
#include "app/model/QVXmlUtil.h"

namespace fuzz {

// nullptr first: decoding without a class.
inline const platform::ClassInfo* const kBeanClasses[] = {
    nullptr,
    &QVHeader::staticClass(),
    &QVUser::staticClass(),
    &QVPayResponse::staticClass(),
    &QVBalanceResponse::staticClass(),
    &QVAC0001QueryResponse::staticClass(),
    &QVCheckUpdate::staticClass(),
    &QVMobileChargeAmountItem::staticClass(),
    &QVRidQueryResponse::staticClass(),
    &QVRidResponse::staticClass(),
    &QVAidQueryResponse::staticClass(),
    &QVAidResponse::staticClass(),
    &QVMasterKeyResponse::staticClass(),
    &QVWorkKeyResponse::staticClass(),
    &QVT0limitQuery::staticClass(),
    &QVTradeListItem::staticClass(),
    &QVWeChatDetailResponse::staticClass(),
    &QVProvince::staticClass(),
    &QVCity::staticClass(),
    &QVDivision::staticClass(),
    &QVLocation::staticClass(),
    &QVLogItem::staticClass(),
    &QVTransferObject::staticClass(),
};

inline const platform::ClassInfo* beanClass(uint8_t choice) { return kBeanClasses[choice % std::size(kBeanClasses)]; }

}  // namespace fuzz
