// Demo records for a merchant: trades of today and earlier days on both
// channels, and settlement records, so that the lists have pages to show.

#include <string>

#include "sim/paymentserver/server_impl.h"

namespace sim {
namespace {

constexpr double kDaySeconds = 24 * 60 * 60;

// A masked stand-in card number (the sandbox never holds a real one).
std::string standInCard(int n) {
  // Taking n % 9000 and adding 1000 keeps the last four digits in 1000..9999, so they are always
  // four digits long: n = 12 gives "1012" and n = 9000 gives "1000".
  std::string last4 = std::to_string(1000 + n % 9000);
  return "622202******" + last4;
}

}  // namespace

// Returns false and writes nothing when any count is outside 0..kMaxSeedCount or the mobile names
// no merchant. Otherwise it inserts every record while holding requestMutex and returns true.
bool PaymentServer::Impl::seed(const std::string& mobile, const SeedOptions& o) {
  for (int count : {o.cardTrades, o.weChatTrades, o.earlierDays, o.settlements}) {
    // The counts are checked before the lock is taken, so a refused call never waits on other
    // requests.
    if (count < 0 || count > kMaxSeedCount) return false;
  }
  platform::MutexLock lock(requestMutex);
  // With no open store there is no merchant to look up, so seeding is refused.
  const auto merchant = db ? merchantByMobile(mobile) : std::nullopt;
  if (!merchant) return false;
  const std::string merchantNo = textOf(*merchant, "merchant_no");
  // Midnight is now minus the local hour, minute and second of now. At 14:05:30 that is now -
  // 50730.
  const double now = nowSeconds();
  // Today's trades go back a minute each from now, never before midnight.
  const double midnight = now - (std::stoi(timeText("%H", now)) * 3600 + std::stoi(timeText("%M", now)) * 60 +
                                 std::stoi(timeText("%S", now)));
  // todayAt(5) is five minutes before now. Just after midnight it clamps to midnight, so a trade
  // never lands on yesterday's date.
  auto todayAt = [&](int minutesBack) { return std::max(midnight, now - 60.0 * minutesBack); };

  auto card = [&](double when, const char* type, const char* status, int64_t fen, int n) {
    db->execute(
        "INSERT INTO trades (order_id, merchant_no, channel, trans_type, pay_status, amount_fen, card_no, "
        "card_bank, card_type, terminal_no, bjournal, auth_no, voucher_no, trans_time, trans_date) "
        "VALUES (?, ?, 'card', ?, ?, ?, ?, '演示银行', '借记卡', 'T0000001', ?, ?, ?, ?, ?)",
        {newOrderId(), merchantNo, std::string(type), std::string(status), fen, standInCard(n), newDigits(12),
         newDigits(6), newDigits(6), timeText("%Y-%m-%d %H:%M:%S", when), timeText("%Y-%m-%d", when)});
  };
  auto weChat = [&](double when, const char* status, int64_t fen) {
    // Only an unpaid trade gets an empty WeChat transaction number. Every other trade gets "42"
    // followed by 26 random digits.
    const bool paid = std::string(status) != "待支付";
    db->execute(
        "INSERT INTO trades (order_id, merchant_no, channel, trans_type, pay_status, amount_fen, reference_no, "
        "wechat_trans_no, scenario, trans_time, trans_date) VALUES (?, ?, 'wechat', '消费', ?, ?, ?, ?, '00', ?, ?)",
        {newOrderId(), merchantNo, std::string(status), fen, newDigits(20),
         std::string(paid ? "42" + newDigits(26) : ""), timeText("%Y-%m-%d %H:%M:%S", when),
         timeText("%Y-%m-%d", when)});
  };

  // Oldest first, so that the lists (newest first) show today's at the top.
  for (int day = o.earlierDays; day >= 1; --day) {
    // This is 10:00 local time on the day `day` days before today. That day's five trades follow
    // at ten-minute steps.
    const double base = midnight - day * kDaySeconds + 10 * 3600;
    // Adding `day` to the amounts and card numbers makes each earlier day's rows differ from the
    // others.
    card(base, "消费", "已成功", 8800 + day, day);
    card(base + 600, "撤销", "已成功", 3300 + day, day + 1);
    card(base + 1200, "消费", "已冲正", 1200 + day, day + 2);
    weChat(base + 1800, "已成功", 2500 + day);
    weChat(base + 2400, "已退款", 1800 + day);
  }
  // Counting i down inserts the highest i first, at i + 1 minutes back, so rows go in oldest
  // first. With cardTrades = 3 the trades land 3, 2 and then 1 minute back.
  for (int i = o.cardTrades - 1; i >= 0; --i) {
    // Every tenth trade from i = 7 is a void and every tenth from i = 9 is reversed. The amount is
    // 10000 + 1234·i fen, so i = 2 gives 12468.
    const char* type = i % 10 == 7 ? "撤销" : "消费";
    const char* status = i % 10 == 9 ? "已冲正" : "已成功";
    card(todayAt(i + 1), type, status, 10000 + 1234 * i, i);
  }
  for (int i = o.weChatTrades - 1; i >= 0; --i) {
    // Every fourth trade from i = 3 stays unpaid. Amounts run 500 + 125·i fen.
    weChat(todayAt(i + 1), i % 4 == 3 ? "待支付" : "已成功", 500 + 125 * i);
  }
  for (int k = 0; k < o.settlements; ++k) {
    // Settlement k is dated k + 1 days back at 11:00, so the newest one is yesterday's.
    const double when = midnight - (k + 1) * kDaySeconds + 11 * 3600;
    const int64_t cash = 20000 + 1000 * k;
    // The fee is 0.5% of the cash, rounded half up to whole fen, which matches the stored rate
    // '0.005'. For k = 0: cash 20000, fee (100000 + 500) / 1000 = 100, settled 19900.
    const int64_t fee = (cash * 5 + 500) / 1000;
    // Odd k are settled, with status 1 and a settle time one hour after creation. Even k keep
    // status 0 and the settle time "0".
    const bool settled = k % 2 == 1;
    db->execute(
        "INSERT INTO settlements (merchant_no, withdrawal_id, trans_fen, settle_fen, fee_fen, return_rate, status, "
        "settle_type, create_time, create_date, settle_time) VALUES (?, NULL, ?, ?, ?, '0.005', ?, 'CASH', ?, ?, ?)",
        {merchantNo, cash, cash - fee, fee, static_cast<int64_t>(settled ? 1 : 0),
         timeText("%Y-%m-%d %H:%M:%S", when), timeText("%Y-%m-%d", when),
         std::string(settled ? timeText("%Y-%m-%d %H:%M:%S", when + 3600) : "0")});
  }
  return true;
}

}  // namespace sim
