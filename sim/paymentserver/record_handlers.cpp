// Trade lists and details, the same-day withdrawal figures, withdrawals and
// settlement records.

#include <algorithm>
#include <utility>
#include <vector>

#include "sim/paymentserver/server_impl.h"

namespace sim {
namespace {

// The daily ceiling on withdrawals: usableFen never lets a day's withdrawals exceed it, however
// large the sales, and the same-day and cash replies report it as authLimit.
constexpr int64_t kAuthLimitFen = 5000000;  // 50 000.00 yuan a day
// A withdrawal below this is refused even when the usable amount would cover it.
constexpr int64_t kSettleMinFen = 1000;     // 10.00 yuan
// The fee rate the replies report; withdraw applies the same 0.5 % by integer arithmetic rather
// than by parsing this text.
constexpr const char* kReturnRate = "0.005";

// currPage as sent ("0" and garbage read as the first page).
int64_t pageOf(const Request& request) {
  // An absent currPage reads as empty text, which fails the digit check below.
  const std::string text = request.query.value("currPage");
  // Text that fails wire::isDigits(text, 6) never reaches std::stoll and reads as page 1; a
  // passing "0" is lifted to 1 by the max.
  if (!wire::isDigits(text, 6)) return 1;
  return std::max<int64_t>(1, std::stoll(text));
}

// Rounds up: zero rows give zero pages, exactly kPageSize rows give one, and kPageSize + 1 give
// two.
int64_t pagesFor(int64_t count) { return (count + kPageSize - 1) / kPageSize; }

// Page `page` of the rows `where` (a FROM ... WHERE clause) selects, newest first.
std::vector<Database::Row> pageRows(Database& db, const std::string& where, std::vector<Database::Param> params,
                                    int64_t page) {
  // LIMIT and OFFSET take the last two placeholders, after whatever `where` already binds; the
  // vector is taken by value, so the caller's parameters stay as they were.
  params.emplace_back(kPageSize);
  // Page 1 skips nothing and page 3 skips 2 * kPageSize rows; a page past the end yields no rows
  // rather than an error.
  params.emplace_back((page - 1) * kPageSize);
  // Highest id first, which is the order the lists show.
  return db.query("SELECT * " + where + " ORDER BY id DESC LIMIT ? OFFSET ?", params);
}

// What may still be withdrawn today: the day's sales less what was withdrawn,
// never below zero nor above what the daily limit leaves.
int64_t usableFen(int64_t salesFen, int64_t withdrawnFen) {
  // For example, sales of 60 000.00 against 10 000.00 withdrawn give 50 000.00 less the 10 000.00,
  // so 40 000.00 is left; sales of 3 000.00 against 1 000.00 withdrawn give 2 000.00.
  return std::clamp<int64_t>(salesFen - withdrawnFen, 0, kAuthLimitFen - withdrawnFen);
}

std::optional<Reply> checkDates(const Request& request) {
  // Both startDate and endDate are checked before any merchant lookup, so a bad date is refused
  // even for an unknown merchant.
  if (!isDateText(request.query.value("startDate")) || !isDateText(request.query.value("endDate"))) {
    return failure(code::kBadRequest, "日期格式错误");
  }
  return std::nullopt;
}

// Only a successful sale dated today qualifies; both detail replies use it, so a WeChat row
// qualifies only if its own type and status match these texts.
bool allowsCancel(const Database::Row& trade) {
  return textOf(trade, "trans_type") == "消费" && textOf(trade, "pay_status") == "已成功" &&
         textOf(trade, "trans_date") == today();
}

}  // namespace

Reply PaymentServer::Impl::tradeList(const Request& request, bool weChat) {
  const auto& q = request.query;
  if (auto missing = requireKeys(request, {"loginMobile", "payStatus"})) return *missing;
  if (auto bad = checkDates(request)) return *bad;
  Reply refusal;
  // A card list finds its merchant by loginMobile alone; a WeChat list also passes merchantNo.
  const auto merchant = activeMerchant(weChat ? q.value("merchantNo") : "", q.value("loginMobile"), &refusal);
  if (!merchant) return refusal;

  // payStatus: 0 all; card 1 sales, 2 voids, 3 reversals; WeChat 1 sales, 2 refunds.
  std::string filter;
  const std::string status = q.value("payStatus");
  // Status "3" exists only for card lists: on a WeChat list it falls through to the refusal below,
  // as does any text other than 0 to 3.
  if (status == "1") filter = weChat ? " AND pay_status != '已退款'" : " AND trans_type = '消费'";
  else if (status == "2") filter = weChat ? " AND pay_status = '已退款'" : " AND trans_type = '撤销'";
  else if (status == "3" && !weChat) filter = " AND pay_status = '已冲正'";
  else if (status != "0") return failure(code::kBadRequest, "请求参数错误(payStatus)");

  // The filter appended here is one of the fixed texts above, never request text; the dates and
  // merchant go in as bound parameters.
  const std::string where = "FROM trades WHERE merchant_no = ? AND channel = ? AND trans_date >= ? "
                            "AND trans_date <= ?" + filter;
  const std::vector<Database::Param> params = {textOf(*merchant, "merchant_no"),
                                               std::string(weChat ? "wechat" : "card"),
                                               q.value("startDate"), q.value("endDate")};
  // The total is what the listed trades took: a void gives its amount back,
  // a reversed sale never took any. A WeChat order took its amount once paid;
  // a refund gives it back (the refunded order is one row: on the list of
  // refunds it counts as the refund, on the others as taken and given back),
  // and an order not paid took nothing.
  const char* amount = !weChat        ? "CASE WHEN trans_type = '撤销' THEN -amount_fen "
                                        "WHEN pay_status = '已冲正' THEN 0 ELSE amount_fen END"
                       : status == "2" ? "-amount_fen"
                                       : "CASE WHEN pay_status = '已成功' THEN amount_fen ELSE 0 END";
  // The totals cover every matching row, not just the page; SUM over a comparison counts the rows
  // where it holds. For example, a card list with a 100.00 sale, a 30.00 void and a reversed 50.00
  // sale totals 100.00 - 30.00 + 0 = 70.00.
  const auto totals = db->queryOne(
      "SELECT COUNT(*) AS allCount, IFNULL(SUM(" + std::string(amount) + "), 0) AS amount, "
      "SUM(pay_status = '已成功') AS successCount, SUM(trans_type = '撤销') AS cancelCount, "
      "SUM(pay_status = '已冲正') AS reversalCount " + where, params);
  const int64_t all = intOf(*totals, "allCount");
  const int64_t page = pageOf(request);
  // The page's rows use the same where clause and parameters as the totals, so the counts and
  // items agree.
  const auto rows = pageRows(*db, where, params, page);

  return success([&](wire::XmlWriter& xml) {
    xml.leaf("allCount", std::to_string(all));
    xml.leaf("cancelCount", std::to_string(intOf(*totals, "cancelCount")));
    xml.leaf("currPage", std::to_string(page));
    // With no rows, totalPage is 0 and page 1 is not below it, so the flag is "0".
    xml.leaf("nextPageFlag", page < pagesFor(all) ? "1" : "0");
    xml.leaf("reversalCount", std::to_string(intOf(*totals, "reversalCount")));
    xml.leaf("successCount", std::to_string(intOf(*totals, "successCount")));
    xml.leaf("totalPage", std::to_string(pagesFor(all)));
    // The total may be negative, for example on the list of WeChat refunds or a card list holding
    // only voids.
    xml.leaf("orderAmount", wire::formatFen(intOf(*totals, "amount")));
    xml.open("items");
    for (const auto& t : rows) {
      xml.open("item");
      xml.leaf("amount", wire::formatFen(intOf(t, "amount_fen"))).leaf("cardBank", textOf(t, "card_bank"));
      xml.leaf("orderId", textOf(t, "order_id")).leaf("payCardNo", textOf(t, "card_no"));
      const std::string time = textOf(t, "trans_time");
      // Stored times are sent unchanged for card trades; WeChat trades are reformatted to the
      // WeChat layout.
      xml.leaf("payStatus", textOf(t, "pay_status")).leaf("transTime", weChat ? weChatTimeText(time) : time);
      xml.leaf("transType", textOf(t, "trans_type")).leaf("referenceNo", textOf(t, "reference_no"));
      xml.close();
    }
    xml.close();
  });
}

// Finds the order by its id within one channel, then requires its own merchant to be active; on
// any failure it fills *refusal and returns nothing, otherwise *refusal is left alone.
std::optional<Database::Row> PaymentServer::Impl::ownedOrder(const Request& request, std::string_view channel,
                                                             Reply* refusal) {
  if (auto missing = requireKeys(request, {"orderId"})) {
    *refusal = *missing;
    return std::nullopt;
  }
  // An order id of the other channel reads as not found.
  auto order = db->queryOne("SELECT * FROM trades WHERE order_id = ? AND channel = ?",
                            {request.query.value("orderId"), std::string(channel)});
  if (!order) {
    *refusal = failure(code::kNotFound, "订单不存在");
    return std::nullopt;
  }
  // The merchant is taken from the order row, not from the request.
  if (!activeMerchant(textOf(*order, "merchant_no"), "", refusal)) return std::nullopt;
  return order;
}

Reply PaymentServer::Impl::tradeDetail(const Request& request) {
  Reply refusal;
  const auto trade = ownedOrder(request, "card", &refusal);
  if (!trade) return refusal;
  const auto& t = *trade;
  return success([&](wire::XmlWriter& xml) {
    xml.leaf("allowCancel", allowsCancel(t) ? "true" : "false");
    xml.leaf("amount", wire::formatFen(intOf(t, "amount_fen"))).leaf("bjournal", textOf(t, "bjournal"));
    xml.leaf("cardBank", textOf(t, "card_bank")).leaf("cardType", textOf(t, "card_type"));
    xml.leaf("mobilePhoneSignPath", textOf(t, "sign_path")).leaf("orderId", textOf(t, "order_id"));
    xml.leaf("payCardNo", textOf(t, "card_no")).leaf("payStatus", textOf(t, "pay_status"));
    // The product number is the same fixed text on every card detail.
    xml.leaf("product_no", "MPOS").leaf("terminalNo", textOf(t, "terminal_no"));
    xml.leaf("transTime", textOf(t, "trans_time")).leaf("transType", textOf(t, "trans_type"));
  });
}

Reply PaymentServer::Impl::weChatDetail(const Request& request) {
  Reply refusal;
  const auto order = ownedOrder(request, "wechat", &refusal);
  if (!order) return refusal;
  const auto& o = *order;
  return success([&](wire::XmlWriter& xml) {
    // Besides the envelope's own header, this body carries succeed "true" and an empty errMsg of
    // its own.
    xml.leaf("succeed", "true").leaf("allowCancel", allowsCancel(o) ? "true" : "false");
    xml.leaf("errMsg", "").leaf("amount", wire::formatFen(intOf(o, "amount_fen")));
    xml.leaf("orderId", textOf(o, "order_id")).leaf("payStatus", textOf(o, "pay_status"));
    xml.leaf("referenceNo", textOf(o, "reference_no"));
    xml.leaf("wechatTransNo", textOf(o, "wechat_trans_no"));
    xml.leaf("transTime", weChatTimeText(textOf(o, "trans_time")));
  });
}

Reply PaymentServer::Impl::usableLimit(const Request& request) {
  if (auto missing = requireKeys(request, {"merchantNo"})) return *missing;
  Reply refusal;
  const auto merchant = activeMerchant(request.query.value("merchantNo"), "", &refusal);
  if (!merchant) return refusal;
  const std::string merchantNo = textOf(*merchant, "merchant_no");
  // Both figures are of today only, whatever range the client is viewing.
  const int64_t sales = todaySalesFen(merchantNo);
  const int64_t withdrawn = todayWithdrawnFen(merchantNo);
  const int64_t usable = usableFen(sales, withdrawn);
  std::string begin, end;
  {
    // The hours are copied under stateMutex, as setWithdrawalHours may change them from another
    // thread; the reply is built from the copies after the lock is released.
    platform::MutexLock lock(stateMutex);
    begin = hoursBegin;
    end = hoursEnd;
  }
  return success([&](wire::XmlWriter& xml) {
    xml.leaf("usableLimit", wire::formatFen(usable)).leaf("authLimit", wire::formatFen(kAuthLimitFen));
    xml.leaf("returnRate", kReturnRate).leaf("settleMinAmount", wire::formatFen(kSettleMinFen));
    xml.leaf("transAmount", wire::formatFen(sales)).leaf("transSettleAmount", wire::formatFen(withdrawn));
    xml.leaf("merUserLimit", wire::formatFen(usable)).leaf("t0Flag", "true");
    // No hours set: the reply gives none.
    if (!begin.empty()) xml.leaf("settleTimeBegin", begin).leaf("settleTimeEnd", end);
  });
}

Reply PaymentServer::Impl::cashList(const Request& request) {
  if (auto missing = requireKeys(request, {"merchantNo"})) return *missing;
  if (auto bad = checkDates(request)) return *bad;
  Reply refusal;
  // These management calls find the merchant by merchantNo and pass no mobile.
  const auto merchant = activeMerchant(request.query.value("merchantNo"), "", &refusal);
  if (!merchant) return refusal;
  const std::string merchantNo = textOf(*merchant, "merchant_no");
  const int64_t sales = todaySalesFen(merchantNo);
  const int64_t withdrawn = todayWithdrawnFen(merchantNo);
  // The usable figures are today's, while the items below follow the requested date range.
  const int64_t usable = usableFen(sales, withdrawn);

  const char* where = "FROM trades WHERE merchant_no = ? AND channel = 'card' AND trans_type = '消费' "
                      "AND pay_status = '已成功' AND trans_date >= ? AND trans_date <= ?";
  const std::vector<Database::Param> params = {merchantNo, request.query.value("startDate"),
                                               request.query.value("endDate")};
  // Only successful card sales in the range are counted and listed; voids, reversals and WeChat
  // trades never appear here.
  const int64_t all = db->queryInt(std::string("SELECT COUNT(*) ") + where, params);
  const int64_t page = pageOf(request);
  const auto rows = pageRows(*db, where, params, page);
  return success([&](wire::XmlWriter& xml) {
    xml.leaf("currPage", std::to_string(page)).leaf("totalPage", std::to_string(pagesFor(all)));
    xml.leaf("t0Flag", "1").leaf("allCount", std::to_string(all));
    xml.leaf("usableLimit", wire::formatFen(usable)).leaf("authLimit", wire::formatFen(kAuthLimitFen));
    xml.leaf("returnRate", kReturnRate).leaf("merUsableLimit", wire::formatFen(usable));
    xml.leaf("transAmount", wire::formatFen(sales)).leaf("userLimit", wire::formatFen(kAuthLimitFen));
    xml.open("items");
    for (const auto& t : rows) {
      xml.open("item").leaf("amount", wire::formatFen(intOf(t, "amount_fen")));
      xml.leaf("orderId", textOf(t, "order_id")).leaf("payCardNo", textOf(t, "card_no"));
      xml.leaf("transTime", textOf(t, "trans_time")).leaf("payStatus", textOf(t, "pay_status"));
      // The row's database id is sent alongside the order id.
      xml.leaf("id", textOf(t, "id")).close();
    }
    xml.close();
  });
}

Reply PaymentServer::Impl::withdraw(const Request& request) {
  if (auto missing = requireKeys(request, {"merchantNo", "cash"})) return *missing;
  Reply refusal;
  const auto merchant = activeMerchant(request.query.value("merchantNo"), "", &refusal);
  if (!merchant) return refusal;
  const auto cash = wire::parseAmountFen(request.query.value("cash"));
  if (!cash) return failure(code::kBadRequest, "金额格式错误");
  const std::string merchantNo = textOf(*merchant, "merchant_no");
  // Each withdrawal is acted on, one sent again too: nothing in it tells a
  // repeat from another phone's (see money_requests.cpp). The limit holds.
  const int64_t withdrawn = todayWithdrawnFen(merchantNo);
  const int64_t usable = usableFen(todaySalesFen(merchantNo), withdrawn);
  // The minimum is checked before the limit, so 5.00 asked against 0 usable gets the minimum
  // message.
  if (*cash < kSettleMinFen) return failure(code::kNotAllowed, "提现金额低于最小提现金额");
  // For example, 2 000.00 usable and 2 500.00 asked is refused, and nothing is stored.
  if (*cash > usable) return failure(code::kNotAllowed, "提现金额超出可提现额度");

  const double now = nowSeconds();
  // The withdrawal row goes in first, so that lastInsertId below names it in the settlement row.
  db->execute("INSERT INTO withdrawals (merchant_no, cash_fen, trans_date, created_at) VALUES (?, ?, ?, ?)",
              {merchantNo, *cash, today(), static_cast<int64_t>(now)});
  // For example, 123.45 yuan (12345 fen) gives (61725 + 500) / 1000 = 62 fen of fee and 12283 fen
  // settled.
  const int64_t fee = (*cash * 5 + 500) / 1000;  // 0.5 %, rounded to the fen
  // The settlement starts with status 0 and settle_time '0'; nothing in this file changes either
  // later.
  db->execute(
      "INSERT INTO settlements (merchant_no, withdrawal_id, trans_fen, settle_fen, fee_fen, "
      "return_rate, status, settle_type, create_time, create_date, settle_time) "
      "VALUES (?, ?, ?, ?, ?, ?, 0, 'CASH', ?, ?, '0')",
      {merchantNo, db->lastInsertId(), *cash, *cash - fee, fee, std::string(kReturnRate),
       timeText("%Y-%m-%d %H:%M:%S", now), today()});
  // Computed from the usable figure read before the insert, which equals what a fresh read would
  // now give.
  const int64_t left = usable - *cash;
  return success([&](wire::XmlWriter& xml) {
    // The reply is an empty first page of the cash list that carries the usable amount left.
    xml.leaf("currPage", "1").leaf("totalPage", "1").leaf("t0Flag", "1").leaf("allCount", "0");
    xml.leaf("usableLimit", wire::formatFen(left)).leaf("authLimit", wire::formatFen(kAuthLimitFen));
    xml.leaf("returnRate", kReturnRate).open("items").close();
  });
}

Reply PaymentServer::Impl::settlementList(const Request& request) {
  const auto& q = request.query;
  if (auto missing = requireKeys(request, {"merchantNo", "settleType"})) return *missing;
  if (auto bad = checkDates(request)) return *bad;
  Reply refusal;
  const auto merchant = activeMerchant(q.value("merchantNo"), "", &refusal);
  if (!merchant) return refusal;
  std::string where = "FROM settlements WHERE merchant_no = ? AND settle_type = ? AND "
                      "create_date >= ? AND create_date <= ?";
  std::vector<Database::Param> params = {textOf(*merchant, "merchant_no"), q.value("settleType"),
                                         q.value("startDate"), q.value("endDate")};
  // The status parameter is bound last, after the date range, matching the placeholder appended
  // here.
  if (q.has("status")) {  // absent: every status
    if (q.value("status") != "0" && q.value("status") != "1") {
      return failure(code::kBadRequest, "请求参数错误(status)");
    }
    where += " AND status = ?";
    // "1" binds 1 and "0" binds 0; any other text was refused just above.
    params.emplace_back(static_cast<int64_t>(q.value("status") == "1"));
  }
  // The sum is of trans_fen across every matching settlement, not just those on this page.
  const auto totals = db->queryOne("SELECT COUNT(*) AS n, IFNULL(SUM(trans_fen), 0) AS fen " + where, params);
  const int64_t all = intOf(*totals, "n");
  const int64_t page = pageOf(request);
  // The parameters are no longer needed here, so they are moved into pageRows rather than copied.
  const auto rows = pageRows(*db, where, std::move(params), page);
  return success([&](wire::XmlWriter& xml) {
    xml.leaf("currPage", std::to_string(page)).leaf("totalPage", std::to_string(pagesFor(all)));
    // The header total is given as whole yuan, truncated: 12345 fen gives "123", unlike the items'
    // formatted amounts.
    xml.leaf("transAmount", std::to_string(intOf(*totals, "fen") / 100));
    // With no status asked for, the reply states "2".
    xml.leaf("status", q.has("status") ? q.value("status") : "2");
    xml.leaf("settle_type", q.value("settleType")).leaf("settleTime", "").leaf("createTime", "");
    xml.open("items");
    for (const auto& s : rows) {
      xml.open("item");
      xml.leaf("transAmount", wire::formatFen(intOf(s, "trans_fen")));
      xml.leaf("settleAmount", wire::formatFen(intOf(s, "settle_fen")));
      xml.leaf("returnRate", textOf(s, "return_rate")).leaf("settleFee", wire::formatFen(intOf(s, "fee_fen")));
      xml.leaf("status", textOf(s, "status")).leaf("settle_type", textOf(s, "settle_type"));
      xml.leaf("settleTime", textOf(s, "settle_time")).leaf("createTime", textOf(s, "create_time"));
      xml.close();
    }
    xml.close();
  });
}

}  // namespace sim
