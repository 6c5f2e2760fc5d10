#pragma once
// Reply bodies of the card payments: the sale and void reply, the balance
// inquiry reply, and the slip data of an Ostrel trade (a JSON reply).
// Every field is the text of the body element (or JSON entry) of its name.

#include <cstdint>
#include <string>

#include "app/model/QVBean.h"

// Body of the sale and void replies of every reader family; shown on the slip.
class QVPayResponse : public QVXmlBean {
 public:
  std::string amount;  // yuan
  std::string bjournal;  // reference number
  std::string cardNo;  // shown masked only
  std::string divNo;
  std::string orderId;
  std::string posMid;  // set by the trade detail when it signs an older sale
  std::string terminalNo;
  std::string transTime;
  std::string transType;
  // 0 sale, 1 void: set by the app that shows the slip.
  uint64_t type = 0;

  // The order id is read without the whitespace around it: a pretty-printed
  // reply puts newlines there, and the slip, the signature and a void name
  // the order by it.
  void setValueWithXmlNode(const platform::xml::Node& node) override;

  KUVARO_CLASS(QVPayResponse)
};

// Body of the balance-inquiry replies.
class QVBalanceResponse : public QVXmlBean {
 public:
  std::string accType;
  std::string balance;  // yuan
  std::string bananceType;  // (the element is spelled so)
  std::string bankName;
  std::string cardName;
  std::string cardNo;
  std::string currencyType;

  // The balance is read without the whitespace around it, as it is shown.
  void setValueWithXmlNode(const platform::xml::Node& node) override;

  KUVARO_CLASS(QVBalanceResponse)
};

// The slip data of an Ostrel sale or void, printed on the reader. Filled from
// the order-detail JSON by the request manager; every entry passes through
// QVStringOrEmpty, so a missing one is "".
class QVAC0001QueryResponse : public QVXmlBean {
 public:
  std::string CARD_TYPE;
  std::string ACQ_MERCHANT_NO;
  std::string ACCOUNT_NO;
  std::string F23;
  std::string TRANS_TIME;
  std::string ACQ_BATCH_NO;
  std::string F55;
  std::string ACQ_TERMINAL_NO;
  std::string ACQ_AUTH_NO;
  std::string TRANS_TYPE;
  std::string ACQ_MERCHANT_NAME;
  std::string TRANS_AMOUNT;
  std::string F44;
  std::string ACQ_SERIAL_NO;
  std::string ACQ_REFERENCE_NO;
  std::string ACQ_ENNAME;

  // Fills every entry from the order-detail reply as the slip needs it: each
  // through QVStringOrEmpty; "F23", "F44" and "F55" fall back to the
  // lower-case key when the upper-case one gives "".
  void fillWithOrderDetail(const platform::Dictionary& reply);

  KUVARO_CLASS(QVAC0001QueryResponse)
};
