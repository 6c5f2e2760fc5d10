#pragma once
// Trade records as the server's lists and details give them: one trade of a
// card or WeChat list, and the detail of a WeChat trade (also the body of its
// refund reply). Every field is the text of the body element of its name; a
// missing element leaves "" (or false).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/model/QVBean.h"

// One trade of a trade list's "items"; the detail screens keep the item they
// were opened with and ask for the rest by its orderId.
class QVTradeListItem : public QVXmlBean {
 public:
  std::string amount;  // yuan, as a decimal text
  std::string cardBank;
  std::string orderId;  // key of the detail request, the void and the signature upload
  std::string payCardNo;  // in full: shown masked only
  std::string payStatus;  // "已成功", "已冲正", "已撤销", "已结算", "待支付" ...
  std::string transTime;  // as the server formats it
  std::string transType;  // "消费" for a sale
  std::string referenceNo;  // WeChat trades

  KUVARO_CLASS(QVTradeListItem)
};

// Body of the card and of the WeChat trade list replies: one page of trades
// and the query's totals.
class QVTradeListResponse : public QVXmlBean {
 public:
  int32_t allCount = 0;
  int32_t cancelCount = 0;
  int32_t currPage = 0;
  int32_t nextPageFlag = 0;
  int32_t reversalCount = 0;
  int32_t successCount = 0;
  int32_t totalPage = 0;
  std::string orderAmount;  // the query's total, shown as it comes
  // One item per child of "items", whatever the child's name.
  std::vector<std::shared_ptr<QVTradeListItem>> items;

  // Whether the body had an "items" element (an empty one gives no items).
  bool hasItems() const { return hasItems_; }

  const platform::ClassInfo* classForKey(std::string_view key) const override;
  void setValueWithXmlNode(const platform::xml::Node& node) override;

  KUVARO_CLASS(QVTradeListResponse)

 private:
  bool hasItems_ = false;
};

// Body of the card trade detail reply.
class QVTradeDetailResponse : public QVXmlBean {
 public:
  bool allowCancel = false;  // "true" in any case or "1"; anything else is false
  std::string amount;  // yuan
  std::string bjournal;  // the bank's reference number
  std::string cardBank;
  std::string cardType;
  std::string mobilePhoneSignPath;  // server-relative; "" without a stored signature
  std::string orderId;
  std::string payCardNo;  // in full: shown masked only
  std::string payStatus;  // "已撤销" once voided
  std::string productNo;  // the element "product_no" (or "productNo")
  std::string terminalNo;
  std::string transTime;
  std::string transType;  // "消费" for a sale

  // The element "product_no" fills productNo; every other element its namesake.
  std::string keyWithXmlNode(const platform::xml::Node& node) const override;

  KUVARO_CLASS(QVTradeDetailResponse)
};

// Body of the WeChat order detail and of the WeChat refund reply. Read from
// XML only; the screens go by the reply header, not by the body's own
// succeed and errMsg.
class QVWeChatDetailResponse : public QVXmlBean {
 public:
  bool succeed = false;
  bool allowCancel = false;
  std::string errMsg;
  std::string amount;  // yuan
  std::string orderId;
  std::string payStatus;  // "已退款" once refunded
  std::string referenceNo;  // the key of a refund request
  std::string wechatTransNo;  // WeChat's own transaction number
  std::string transTime;  // "yyyy/MM/dd", optionally followed by " HH:mm:ss"

  KUVARO_CLASS(QVWeChatDetailResponse)
};
