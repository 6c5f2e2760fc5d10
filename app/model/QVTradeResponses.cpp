/*
 * Gives the server's trade replies their field tables, pairing each element name with the member
 * of the same name, so the general XML bean reader can fill the card list item, the WeChat detail,
 * the list page and the card detail. The list page also names the class its "items" children
 * become, and it records whether an "items" element was present at all. The card detail adds one
 * rename: "product_no" is read into productNo.
 */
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

KUVARO_DEFINE_CLASS(QVTradeListResponse, QVXmlBean,
    .field("allCount", &QVTradeListResponse::allCount)
    .field("cancelCount", &QVTradeListResponse::cancelCount)
    .field("currPage", &QVTradeListResponse::currPage)
    .field("nextPageFlag", &QVTradeListResponse::nextPageFlag)
    .field("reversalCount", &QVTradeListResponse::reversalCount)
    .field("successCount", &QVTradeListResponse::successCount)
    .field("totalPage", &QVTradeListResponse::totalPage)
    .field("orderAmount", &QVTradeListResponse::orderAmount)
    .field("items", &QVTradeListResponse::items))

const platform::ClassInfo* QVTradeListResponse::classForKey(std::string_view key) const {
  // Only "items" has an element class; each of its children becomes a QVTradeListItem. Every other
  // key gets none.
  return key == "items" ? &QVTradeListItem::staticClass() : nullptr;
}

void QVTradeListResponse::setValueWithXmlNode(const platform::xml::Node& node) {
  // The flag is set before delegating, so an "items" element with no children still counts. That
  // lets hasItems() tell an empty page from a body that has no list.
  if (node.isElement() && node.name() == "items") hasItems_ = true;
  // The base reader does the actual filling, including building the items.
  QVXmlBean::setValueWithXmlNode(node);
}

KUVARO_DEFINE_CLASS(QVTradeDetailResponse, QVXmlBean,
    .field("allowCancel", &QVTradeDetailResponse::allowCancel)
    .field("amount", &QVTradeDetailResponse::amount)
    .field("bjournal", &QVTradeDetailResponse::bjournal)
    .field("cardBank", &QVTradeDetailResponse::cardBank)
    .field("cardType", &QVTradeDetailResponse::cardType)
    .field("mobilePhoneSignPath", &QVTradeDetailResponse::mobilePhoneSignPath)
    .field("orderId", &QVTradeDetailResponse::orderId)
    .field("payCardNo", &QVTradeDetailResponse::payCardNo)
    .field("payStatus", &QVTradeDetailResponse::payStatus)
    .field("productNo", &QVTradeDetailResponse::productNo)
    .field("terminalNo", &QVTradeDetailResponse::terminalNo)
    .field("transTime", &QVTradeDetailResponse::transTime)
    .field("transType", &QVTradeDetailResponse::transType))

std::string QVTradeDetailResponse::keyWithXmlNode(const platform::xml::Node& node) const {
  // The server's snake-case name is mapped by hand. Every other element, "productNo" included,
  // keeps the base key, so either spelling fills productNo.
  if (node.isElement() && node.name() == "product_no") return "productNo";
  return QVXmlBean::keyWithXmlNode(node);
}
