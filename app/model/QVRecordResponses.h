#pragma once
// Reply bodies of the same-day withdrawal and the settlement records: the
// withdrawable figures with the day's trades, the withdrawal reply, and the
// settlement list. Every amount and rate is an exact decimal; a missing or
// empty element leaves 0. Each bean builds one item per child of "items",
// whatever the child's name.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/model/QVBean.h"
#include "platform/foundation/decimal.h"

// One trade open to withdrawal.
class QVTimelyExtract : public QVXmlBean {
 public:
  int32_t totalPage = 0;
  int32_t currPage = 0;
  std::string amount;  // yuan
  std::string orderId;
  std::string payCardNo;  // in full: shown masked only
  std::string transTime;
  std::string payStatus;
  std::string id;
  std::vector<std::shared_ptr<QVTimelyExtract>> items;

  const platform::ClassInfo* classForKey(std::string_view key) const override;
  KUVARO_CLASS(QVTimelyExtract)
};

// The withdrawable figures (cash list reply).
class QVTimelyExtractResponse : public QVXmlBean {
 public:
  int32_t currPage = 0;
  int32_t totalPage = 0;
  int32_t t0Flag = 0;
  int32_t allCount = 0;
  platform::Decimal usableLimit;  // what may be withdrawn now
  platform::Decimal authLimit;  // the authorised same-day limit
  platform::Decimal returnRate;  // the extra fee rate, as a fraction
  platform::Decimal merUsableLimit;  // the slider's top
  platform::Decimal transAmount;  // the day's trade amount
  platform::Decimal userLimit;
  std::vector<std::shared_ptr<QVTimelyExtract>> items;

  const platform::ClassInfo* classForKey(std::string_view key) const override;
  KUVARO_CLASS(QVTimelyExtractResponse)
};

// The withdrawal reply; the screen goes by its header only.
class QVGetCashResponse : public QVXmlBean {
 public:
  int32_t currPage = 0;
  int32_t totalPage = 0;
  int32_t t0Flag = 0;
  int32_t allCount = 0;
  platform::Decimal usableLimit;
  platform::Decimal authLimit;
  platform::Decimal returnRate;
  std::vector<std::shared_ptr<QVTimelyExtract>> items;

  const platform::ClassInfo* classForKey(std::string_view key) const override;
  KUVARO_CLASS(QVGetCashResponse)
};

// One settlement record of a same-day withdrawal.
class QVAccountRecort : public QVXmlBean {
 public:
  platform::Decimal transAmount;  // yuan; recomputed on arrival (recompute())
  platform::Decimal settleAmount;  // yuan paid out
  platform::Decimal returnRate;  // fraction of the amount
  platform::Decimal settleFee;  // yuan; 0 when the server gives none
  int32_t status = 0;  // 0 pending, 1 settled, anything else not settled
  std::string settle_type;  // "CASH" for a same-day withdrawal
  std::string settleTime;  // leading digits reading 0: not settled yet
  std::string createTime;
  int32_t totalPage = 0;
  int32_t currPage = 0;
  std::vector<std::shared_ptr<QVAccountRecort>> items;

  // The figures shown: with a fee, the trade amount is what was paid out plus
  // the fee; without one, the trade amount is the server's paid-out figure and
  // the paid-out figure that less the rate. The server's own trade amount is
  // never shown. Exact decimals.
  void recompute();

  const platform::ClassInfo* classForKey(std::string_view key) const override;
  KUVARO_CLASS(QVAccountRecort)
};

// The settlement list reply.
class QVAccountRecortResponse : public QVXmlBean {
 public:
  int64_t currPage = 0;
  int64_t totalPage = 0;
  int64_t transAmount = 0;
  int64_t status = 0;
  std::string settle_type;
  std::string settleTime;
  std::string createTime;
  std::vector<std::shared_ptr<QVAccountRecort>> items;

  const platform::ClassInfo* classForKey(std::string_view key) const override;
  KUVARO_CLASS(QVAccountRecortResponse)
};
