#include "app/model/QVTradeResponses.h"

KUVARO_DEFINE_CLASS(QVTradeListItem, QVXmlBean,
    .field("amount", &QVTradeListItem::amount)
    .field("cardBank", &QVTradeListItem::cardBank)
    .field("orderId", &QVTradeListItem::orderId)
    .field("payCardNo", &QVTradeListItem::payCardNo)
    .field("payStatus", &QVTradeListItem::payStatus)
    .field("transTime", &QVTradeListItem::transTime)
    .field("transType", &QVTradeListItem::transType)
    .field("referenceNo", &QVTradeListItem::referenceNo))

KUVARO_DEFINE_CLASS(QVWeChatDetailResponse, QVXmlBean,
    .field("succeed", &QVWeChatDetailResponse::succeed)
    .field("allowCancel", &QVWeChatDetailResponse::allowCancel)
    .field("errMsg", &QVWeChatDetailResponse::errMsg)
    .field("amount", &QVWeChatDetailResponse::amount)
    .field("orderId", &QVWeChatDetailResponse::orderId)
    .field("payStatus", &QVWeChatDetailResponse::payStatus)
    .field("referenceNo", &QVWeChatDetailResponse::referenceNo)
    .field("wechatTransNo", &QVWeChatDetailResponse::wechatTransNo)
    .field("transTime", &QVWeChatDetailResponse::transTime))
