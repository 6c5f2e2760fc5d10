#pragma once
// The EMV transaction data sent with an Ostrel card read: each property holds
// the hex text of one data element as tag, length and value. getString()
// gives the four that travel (date, time, type, currency) behind one length
// byte; the transaction number is kept but not sent.

#include <optional>
#include <string>
#include <string_view>

class Transactioninfo {
 public:
  // Today's date and the current time (the clock's date, the formatters'
  // time zone), type 00 and currency 0156.
  Transactioninfo();
  void inits();

  const std::string& date() const { return date_; }
  void setDate(std::string_view yymmdd);  // "9A03" + text
  const std::string& time() const { return time_; }
  void setTime(std::string_view hhmmss);  // "9F2103" + text
  const std::string& type() const { return type_; }
  void setType(std::string_view type);  // "9C01" + text
  const std::string& currencyCode() const { return currencyCode_; }
  void setCurrencyCode(std::string_view code);  // "5F2A", its byte count, text
  const std::optional<std::string>& transactionNum() const { return transactionNum_; }
  // "9F41", byte count, text; a text shorter than 2 characters stores "".
  void setTransactionNum(std::string_view number);

  std::string getString() const;

 private:
  std::string date_, time_, type_, currencyCode_;
  std::optional<std::string> transactionNum_;
};
