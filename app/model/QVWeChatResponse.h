#pragma once
// Body of the WeChat order replies (unified pay, its payment check, the
// payment-code micro-pay). Every field is the text of the body element of its
// name; the result code that decides what a screen does travels in the reply
// header's message, not here.

#include <string>

#include "app/model/QVBean.h"

class QVWeChatResponse : public QVXmlBean {
 public:
  bool succeed = false;
  std::string errMsg;
  std::string referenceNo;  // the server's reference of the WeChat order
  std::string unifiedPayUrl;  // the order's payment link, shown as a QR code
  std::string errCode;

  // The reference and the payment link are read without the blanks around
  // them, each a text the screens go on with (QVXmlBean::readTrimmed): the
  // order is confirmed, and a payment-code payment told, by the reference;
  // the payer pays the order the link names.
  void setValueWithXmlNode(const platform::xml::Node& node) override;

  KUVARO_CLASS(QVWeChatResponse)
};
