#pragma once
// The same-day withdrawal limits and hours (reply body of the limit query).
// Amounts and the rate are exact decimals.

#include <string>

#include "app/model/QVBean.h"
#include "platform/foundation/decimal.h"

class QVT0limitQuery : public QVXmlBean {
 public:
  platform::Decimal usableLimit;
  platform::Decimal authLimit;
  platform::Decimal returnRate;
  platform::Decimal settleMinAmount;
  platform::Decimal transAmount;
  platform::Decimal transSettleAmount;
  platform::Decimal merUserLimit;
  bool t0Flag = false;
  // Times of day; the part before the first ":" is the hour.
  std::string settleTimeBegin;
  std::string settleTimeEnd;

  KUVARO_CLASS(QVT0limitQuery)
};
