// Money requests sent again: the one place the server decides what a repeated
// card sale or void, or WeChat payment-code collection, gets.
//
// A client that lost its connection after the server acted may send the very
// same request again (many HTTP clients do so by themselves when a kept-alive
// connection dies under a request; the app's never does, nor does the app
// resend a money request on its own, so this protects other clients only).
// The money moved the first time, so the repeat gets the reply the first one
// got, and nothing moves twice. Another request under the same key is a
// duplicate and is refused. Only a request acted on is remembered: a refused
// one changed nothing, and its repeat is judged afresh.
//
// A repeat is told apart from a new request only where the request names
// something one client alone holds; the server must never tell a phone 成功
// for a request it did not act on. The key is what names the request; the
// fingerprint, a keyed digest of what it asks for, tells the very same
// request from another under that key.
//
// A card sale's or void's key is the reader and the moment its sequence
// number names: one reader is in one phone's hands, and the fingerprint
// covers the card data. "mbsSeqNo" is "yyMMddhhmmss" on the 12-hour clock, so
// one text names two moments of a day, twelve hours apart; the key holds the
// one nearer the server's clock, and a sale at 13:00:00 is not a repeat of the
// one at 01:00:00.
//
// A payment-code collection's key is the merchant, the screen's sequence
// number ("yyyyMMddHHmmSS", a new one each collection) and a keyed digest of
// the payer's payment code: the sequence number and the code together name
// one collection. Under that key the same amount from the same cashier is the
// very same collection sent again; another amount or cashier is a duplicate.
// The code alone names nothing: shown again under a new sequence number, it
// makes a new collection (that a code pays once is not checked here).
//
// Withdrawals and WeChat refunds are not remembered: each is acted on. They
// carry no reader, card data or time of their own, only the merchant and a
// sequence number of the second, so two phones of one merchant withdrawing
// the same amount in one second send the same request. Taken as one, both
// would hear 提现成功 for one withdrawal stored (and with different amounts the
// second would hear 重复交易 for a withdrawal it never made). Acted on each,
// a withdrawal is held by the usable limit, and a refund of an order refunded
// already is refused by the refund rule (only a paid order is refunded). The
// rows such requests left in `money_requests` are never read again.

#include <cmath>
#include <ctime>
#include <limits>

#include "sim/paymentserver/server_impl.h"

namespace sim {
namespace {

// "yyyyMMddHHmmss" of the reading of the 12-hour sequence number nearer to
// `now`; the text as it is when it names no moment.
std::string sequenceMoment(const std::string& seq, double now) {
  if (seq.size() != 12 || !wire::isDigits(seq, 12)) return seq;
  auto two = [&](size_t at) { return (seq[at] - '0') * 10 + (seq[at + 1] - '0'); };
  const int month = two(2), day = two(4), hour = two(6), minute = two(8), second = two(10);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 12 || minute > 59 || second > 59) return seq;
  std::string nearest;
  double distance = std::numeric_limits<double>::infinity();
  for (const int hour24 : {hour % 12, hour % 12 + 12}) {
    std::tm local{};
    local.tm_year = 100 + two(0);
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour24;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    if (t == -1 || std::fabs(static_cast<double>(t) - now) >= distance) continue;
    distance = std::fabs(static_cast<double>(t) - now);
    nearest = timeText("%Y%m%d%H%M%S", static_cast<double>(t));
  }
  return nearest.empty() ? seq : nearest;
}

}  // namespace

PaymentServer::Impl::MoneyRequest PaymentServer::Impl::moneyRequest(const Request& request,
                                                                    std::string_view interface) const {
  const auto& q = request.query;
  std::string asked(interface);
  for (const char* key : {"merchantNo", "amount", "orderId", "trackMsg", "cardPwd", "f55", "f23"}) {
    asked += '\x1f' + q.value(key);
  }
  // A keyed digest: the card data it covers is never stored.
  return MoneyRequest{q.value("divNo") + "|" + sequenceMoment(q.value("mbsSeqNo"), nowSeconds()),
                      wire::toHex(crypto::hmacSha256(secret, "money|" + asked))};
}

PaymentServer::Impl::MoneyRequest PaymentServer::Impl::weChatCollection(const Request& request,
                                                                        const std::string& merchantNo) const {
  const auto& q = request.query;
  std::string asked = "QRCODEREADERPAY";
  for (const char* key : {"amount", "loginMobile"}) asked += '\x1f' + q.value(key);
  // The payment code is the payer's: the key holds a keyed digest of it.
  return MoneyRequest{"wechat|" + merchantNo + "|" + q.value("mbsSeqNo") + "|" +
                          wire::toHex(crypto::hmacSha256(secret, "paycode|" + q.value("authCode"))),
                      wire::toHex(crypto::hmacSha256(secret, "money|" + asked))};
}

std::optional<Reply> PaymentServer::Impl::answeredBefore(const MoneyRequest& money) {
  const auto earlier = db->queryOne("SELECT * FROM money_requests WHERE request_key = ?", {money.key});
  if (!earlier) return std::nullopt;
  if (textOf(*earlier, "fingerprint") != money.fingerprint) return failure(code::kDuplicate, "重复交易");
  return Reply{static_cast<int>(intOf(*earlier, "status")), textOf(*earlier, "content_type"),
               textOf(*earlier, "body")};
}

void PaymentServer::Impl::remember(const MoneyRequest& money, const Reply& reply) {
  db->execute(
      "INSERT INTO money_requests (request_key, fingerprint, status, content_type, body, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      {money.key, money.fingerprint, static_cast<int64_t>(reply.status), reply.contentType, reply.body,
       static_cast<int64_t>(nowSeconds())});
}

}  // namespace sim
