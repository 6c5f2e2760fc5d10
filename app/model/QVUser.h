#pragma once
// The logged-in merchant: the body of the login reply. Every field is the text
// of the body element of the same name.

#include <string>

#include "app/model/QVBean.h"

class QVUser : public QVXmlBean {
 public:
  std::string cardBank;
  std::string commpanyLogo;
  std::string contacts;
  std::string merchantNo;
  std::string mobile;  // sent as "loginMobile"
  std::string payCardNo;
  std::string posAddr;
  std::string posName;
  std::string signFlag;
  std::string userRandom;
  std::string feeRate;
  std::string merchantType;
  std::string feeMaxAmount;
  std::string openStatus;  // "3": the review failed
  std::string totalAmount;
  std::string totalCount;
  std::string merchantCatagory;

  KUVARO_CLASS(QVUser)
};
