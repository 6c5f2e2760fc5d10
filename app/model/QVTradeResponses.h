#pragma once
// Trade records as the server's lists and details give them: one trade of a
// card or WeChat list, and the detail of a WeChat trade (also the body of its
// refund reply). Every field is the text of the body element of its name; a
// missing element leaves "" (or false).

#include <string>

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
