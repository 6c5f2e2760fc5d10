// Card sales, balance inquiries and voids; the WeChat orders; key and parameter
// downloads; the Ostrel slip data; the signature upload and its picture.

#include <algorithm>
#include <optional>

#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "sim/paymentserver/checksum.h"
#include "sim/paymentserver/jpeg_check.h"
#include "sim/paymentserver/multipart.h"
#include "sim/paymentserver/server_impl.h"

namespace sim {
namespace {

constexpr int64_t kMaxAmountFen = 100000000;  // 1 000 000.00 yuan a trade
// Limit on trackMsg in hex characters, so at most 256 bytes of card data; cardTrade checks it
// together with isHex.
constexpr size_t kMaxTrackHex = 512;

// The sandbox cannot read the enciphered tracks; it shows a masked stand-in
// number whose last digits follow the card data, so one card keeps one number.
std::string standInCardNumber(const std::string& trackMsg) {
  // Takes the decimal digits of the uppercase MD5 hex in order and keeps the first four: a digest
  // starting "AB12C3D4" gives "1234". A digest with fewer than four digits is padded with '0'
  // below, so the result always has sixteen characters and the same trackMsg always gives the same
  // number.
  const std::string digest = wire::md5UpperHex(trackMsg);
  std::string last4;
  for (char c : digest) {
    if (c >= '0' && c <= '9' && last4.size() < 4) last4.push_back(c);
  }
  while (last4.size() < 4) last4.push_back('0');
  return "622202******" + last4;
}

// What is wrong with the amount of a sale or an order, if anything: unreadable
// or not positive, or over the single-trade limit.
std::optional<Reply> amountRefusal(const std::optional<int64_t>& amount) {
  // An amount that failed to parse and an amount of zero are both refused here; the limit itself
  // passes, since only amounts above kMaxAmountFen fail.
  if (!amount || *amount <= 0) return failure(code::kBadRequest, "金额格式错误");
  if (*amount > kMaxAmountFen) return failure(code::kBadRequest, "金额超过单笔限额1000000.00元");
  return std::nullopt;
}

// The WeChat result a sandbox amount asks for (see payment_server.h).
std::string weChatScenario(int64_t fen) {
  // Only the last two digits of the amount in fen decide: 12.91 yuan is 1291 fen, 1291 % 100 = 91,
  // giving "W0"; 12.00 or 12.90 gives "00". Amounts are positive by the time this is called, so
  // the remainder is never negative.
  switch (fen % 100) {
    case 91: return "W0";
    case 92: return "W1";
    case 93: return "W2";
    case 94: return "W4";
    case 95: return "W5";
    case 96: return "W3";
    default: return "00";
  }
}

// The result code fills the header's code and message and the body's errMsg and errCode alike;
// succeed and the envelope's ok flag are true only for "00". payUrl stays empty unless a unified
// order passes one.
Reply weChatReply(const std::string& resultCode, const std::string& referenceNo,
                  const std::string& payUrl = {}) {
  const bool ok = resultCode == "00";
  return envelope(ok, resultCode, resultCode, [&](wire::XmlWriter& xml) {
    xml.leaf("succeed", ok ? "true" : "false").leaf("errMsg", resultCode);
    xml.leaf("referenceNo", referenceNo).leaf("unifiedPayUrl", payUrl).leaf("errCode", resultCode);
  });
}

// Fills a sale or void reply from the stored row, so the numbers generated at insert (bjournal and
// the like) come back exactly as saved; amount_fen is turned back into yuan text, 1250 giving
// "12.50".
void writePayBody(wire::XmlWriter& xml, const Database::Row& trade) {
  xml.leaf("amount", wire::formatFen(intOf(trade, "amount_fen")));
  xml.leaf("bjournal", textOf(trade, "bjournal")).leaf("cardNo", textOf(trade, "card_no"));
  xml.leaf("divNo", textOf(trade, "div_no")).leaf("orderId", textOf(trade, "order_id"));
  xml.leaf("posMid", textOf(trade, "merchant_no")).leaf("terminalNo", textOf(trade, "terminal_no"));
  xml.leaf("transTime", textOf(trade, "trans_time")).leaf("transType", textOf(trade, "trans_type"));
}

}  // namespace

// Serves the balance query, the sale and the void (CANCEL) in one path. Checks run before any
// write: required keys, track data, an active merchant and a bound reader; only then does the
// money path look for an earlier answer, check a void's original, write the new row and remember
// the reply. Every refusal returns before remember, so it is not stored and a retry is judged
// afresh.
Reply PaymentServer::Impl::cardTrade(const Request& request, std::string_view interface) {
  const auto& q = request.query;
  const auto family = cardFamilyOf(q.value("diviDevice"));  // known: the checksum passed
  if (auto missing = requireKeys(request, {"loginMobile", "merchantNo", "divNo", "trackMsg",
                                           "requestTime"})) {
    return *missing;
  }
  // Readers of this family must also send a MAC and a card PIN field; other families pass without
  // them.
  if (family == CardFamily::MeSeries) {
    if (auto missing = requireKeys(request, {"mac", "cardPwd"})) return *missing;
  }
  const std::string trackMsg = q.value("trackMsg");
  // isHex accepts an empty string, so an empty trackMsg gets past this test and is left to
  // requireKeys above.
  if (!wire::isHex(trackMsg) || trackMsg.size() > kMaxTrackHex) {
    return failure(code::kBadRequest, "卡数据错误");
  }
  Reply refusal;
  const auto merchant = activeMerchant(q.value("merchantNo"), q.value("loginMobile"), &refusal);
  if (!merchant) return refusal;
  const std::string merchantNo = textOf(*merchant, "merchant_no");
  const auto device = bindDevice(q.value("divNo"), merchantNo, &refusal);
  if (!device) return refusal;

  // The balance reply is fixed apart from the card number and returns before the amount is read,
  // so it needs no amount, writes no row and is never remembered.
  if (interface == "QUERY_BALNCE") {
    return success([&](wire::XmlWriter& xml) {
      xml.leaf("accType", "借记卡").leaf("balance", "8888.88").leaf("bananceType", "可用余额");
      xml.leaf("bankName", "演示银行").leaf("cardName", "演示借记卡");
      xml.leaf("cardNo", standInCardNumber(trackMsg)).leaf("currencyType", "156");
    });
  }

  const auto amount = wire::parseAmountFen(q.value("amount"));
  if (auto refusal = amountRefusal(amount)) return *refusal;
  // A request sent again gets its first reply; nothing is paid twice.
  const MoneyRequest money = moneyRequest(request, interface);
  // Looked up before the void's original is checked: a void sent again finds its first reply here,
  // whereas below it would fail because its original is already marked voided.
  if (auto earlier = answeredBefore(money)) return *earlier;

  std::string originalOrder;
  if (interface == "CANCEL") {
    if (auto missing = requireKeys(request, {"orderId"})) return *missing;
    const auto original = db->queryOne(
        "SELECT * FROM trades WHERE order_id = ? AND merchant_no = ? AND channel = 'card'",
        {q.value("orderId"), merchantNo});
    if (!original) return failure(code::kNotFound, "订单不存在");
    // A void needs a card sale of this merchant that is still successful, was made today and has
    // exactly the amount sent: voiding a 12.50 sale with amount 12.00 is refused.
    if (textOf(*original, "trans_type") != "消费" || textOf(*original, "pay_status") != "已成功" ||
        textOf(*original, "trans_date") != today() || intOf(*original, "amount_fen") != *amount) {
      return failure(code::kNotAllowed, "该交易不允许撤销");
    }
    originalOrder = textOf(*original, "order_id");
    // The original is marked voided before the void row is written; the void row keeps the
    // original's id in original_order_id, while a sale leaves that column empty.
    db->execute("UPDATE trades SET pay_status = '已撤销' WHERE order_id = ?", {originalOrder});
  }

  const std::string orderId = newOrderId();
  db->execute(
      "INSERT INTO trades (order_id, merchant_no, channel, trans_type, pay_status, amount_fen, "
      "card_no, card_bank, card_type, terminal_no, div_no, device, mbs_seq_no, bjournal, auth_no, "
      "voucher_no, f23, f55, original_order_id, trans_time, trans_date) "
      "VALUES (?, ?, 'card', ?, '已成功', ?, ?, '演示银行', '借记卡', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {orderId, merchantNo, std::string(interface == "CANCEL" ? "撤销" : "消费"), *amount,
       standInCardNumber(trackMsg), textOf(*device, "terminal_no"), q.value("divNo"),
       q.value("diviDevice"), q.value("mbsSeqNo"), newDigits(12), newDigits(6), newDigits(6),
       q.value("f23"), q.value("f55"), originalOrder, nowText("%Y-%m-%d %H:%M:%S"), today()});
  // Read back rather than built from local values, so the reply matches the stored row; the row
  // was just inserted under this fresh order id.
  const auto trade = db->queryOne("SELECT * FROM trades WHERE order_id = ?", {orderId});
  Reply reply = success([&](wire::XmlWriter& xml) { writePayBody(xml, *trade); });
  // Only a successful sale or void reaches here and is remembered under its money request.
  remember(money, reply);
  return reply;
}

// Creates a pending WeChat order for a QR payment. There is no repeat check: each call writes a
// new pending row with its own reference number. The scenario from the amount is stored on the row
// and acted on later by weChatConfirm, so an amount ending in 92 still gets "00" now and its "W1"
// only at confirmation. Only an amount ending in 91, or a merchant without WeChat, gets "W0" and
// no row.
Reply PaymentServer::Impl::weChatUnifiedPay(const Request& request) {
  if (auto missing = requireKeys(request, {"merchantNo", "amount"})) return *missing;
  Reply refusal;
  // The merchant is found by number alone; no login mobile is checked for this order type.
  const auto merchant = activeMerchant(request.query.value("merchantNo"), "", &refusal);
  if (!merchant) return refusal;
  if (!weChatSupported(textOf(*merchant, "merchant_no"))) return weChatReply("W0", "");
  const auto amount = wire::parseAmountFen(request.query.value("amount"));
  if (auto refusal = amountRefusal(amount)) return *refusal;
  const std::string scenario = weChatScenario(*amount);
  if (scenario == "W0") return weChatReply("W0", "");

  const std::string referenceNo = newDigits(20);
  db->execute(
      "INSERT INTO trades (order_id, merchant_no, channel, trans_type, pay_status, amount_fen, "
      "reference_no, scenario, trans_time, trans_date) "
      "VALUES (?, ?, 'wechat', '消费', '待支付', ?, ?, ?, ?, ?)",
      {newOrderId(), textOf(*merchant, "merchant_no"), *amount, referenceNo, scenario,
       nowText("%Y-%m-%d %H:%M:%S"), today()});
  // The pay URL carries the same reference number the client later sends to weChatConfirm.
  return weChatReply("00", referenceNo, "weixin://wxpay/bizpayurl?pr=" + referenceNo);
}

// Collects with a payment code scanned from the payer. The code must be exactly 18 digits
// beginning with '1', else "W5". Scenarios other than "00" and "W4" answer at once with no row and
// no remembered reply; "00" stores a paid order with a WeChat transaction number, "W4" a pending
// one left for weChatConfirm.
Reply PaymentServer::Impl::weChatMicroPay(const Request& request) {
  if (auto missing = requireKeys(request, {"merchantNo", "amount", "authCode"})) return *missing;
  Reply refusal;
  const auto merchant = activeMerchant(request.query.value("merchantNo"),
                                       request.query.value("loginMobile"), &refusal);
  if (!merchant) return refusal;
  if (!weChatSupported(textOf(*merchant, "merchant_no"))) return weChatReply("W0", "");
  const auto amount = wire::parseAmountFen(request.query.value("amount"));
  if (auto refusal = amountRefusal(amount)) return *refusal;
  const std::string authCode = request.query.value("authCode");
  // isDigits already caps the length at 18; the size test makes it exactly 18, so "1234" is
  // refused.
  if (!wire::isDigits(authCode, 18) || authCode.size() != 18 || authCode[0] != '1') {
    return weChatReply("W5", "");
  }
  const std::string scenario = weChatScenario(*amount);
  // Example: 5.93 yuan ends in 93, giving "W2", which is returned with an empty reference number
  // before anything is written.
  if (scenario != "00" && scenario != "W4") return weChatReply(scenario, "");
  // Keyed by the merchant, the sequence number and the payment code (see
  // money_requests.cpp): the very same collection sent again gets its first
  // reply, another under that key (another amount or cashier) is a duplicate.
  const MoneyRequest money = weChatCollection(request, textOf(*merchant, "merchant_no"));
  if (auto earlier = answeredBefore(money)) return *earlier;

  const std::string referenceNo = newDigits(20);
  // Paid now only for "00"; a "W4" order starts unpaid and takes the two-question path in
  // weChatConfirm.
  const bool paid = scenario == "00";
  db->execute(
      "INSERT INTO trades (order_id, merchant_no, channel, trans_type, pay_status, amount_fen, "
      "reference_no, wechat_trans_no, scenario, trans_time, trans_date) "
      "VALUES (?, ?, 'wechat', '消费', ?, ?, ?, ?, ?, ?, ?)",
      {newOrderId(), textOf(*merchant, "merchant_no"), std::string(paid ? "已成功" : "待支付"),
       *amount, referenceNo, std::string(paid ? "42" + newDigits(26) : ""), scenario,
       nowText("%Y-%m-%d %H:%M:%S"), today()});
  Reply reply = weChatReply(scenario, referenceNo);
  remember(money, reply);
  return reply;
}

// Answers the client's question about a WeChat order by reference number and merchant number. An
// empty or unknown reference gets "W1". A paid order always answers "00", and any status other
// than pending answers "W1". Pending orders stored with "W1" become failed, "W3" and "W5" stay
// pending and repeat their code, and every other scenario answers "W2" once and is made paid at
// the next question.
Reply PaymentServer::Impl::weChatConfirm(const Request& request) {
  const std::string referenceNo = request.query.value("referenceNo");
  const auto order = db->queryOne(
      "SELECT * FROM trades WHERE channel = 'wechat' AND reference_no = ? AND merchant_no = ?",
      {referenceNo, request.query.value("merchantNo")});
  if (referenceNo.empty() || !order) return weChatReply("W1", referenceNo);
  Reply refusal;
  // The merchant check uses the order's own merchant number, which equals the one sent since the
  // lookup matched on it.
  if (!activeMerchant(textOf(*order, "merchant_no"), "", &refusal)) return refusal;
  if (!weChatSupported(textOf(*order, "merchant_no"))) return weChatReply("W0", referenceNo);

  const std::string status = textOf(*order, "pay_status");
  if (status == "已成功") return weChatReply("00", referenceNo);
  if (status != "待支付") return weChatReply("W1", referenceNo);
  const std::string scenario = textOf(*order, "scenario");
  if (scenario == "W1" || scenario == "W3" || scenario == "W5") {
    if (scenario == "W1") {
      // Only "W1" changes the row; the next confirm then sees "支付失败" and answers "W1" through the
      // status test above, not through this branch.
      db->execute("UPDATE trades SET pay_status = '支付失败' WHERE id = ?", {intOf(*order, "id")});
    }
    return weChatReply(scenario, referenceNo);
  }
  // The payer has not finished at the first question; the next one finds it paid.
  if (intOf(*order, "confirm_count") == 0) {
    db->execute("UPDATE trades SET confirm_count = 1 WHERE id = ?", {intOf(*order, "id")});
    return weChatReply("W2", referenceNo);
  }
  // The second question marks the order paid, gives it a WeChat transaction number and counts the
  // question; later questions return "00" from the status test above without touching the row.
  db->execute(
      "UPDATE trades SET pay_status = '已成功', wechat_trans_no = ?, confirm_count = "
      "confirm_count + 1 WHERE id = ?",
      {"42" + newDigits(26), intOf(*order, "id")});
  return weChatReply("00", referenceNo);
}

// The header's message carries the WeChat code, as for the orders: "00" for a
// refund made, "W0" for a merchant without WeChat; other refusals say why.
// Only a paid trade of today can be refunded, whatever the client decided.
Reply PaymentServer::Impl::weChatRefund(const Request& request) {
  if (auto missing = requireKeys(request, {"merchantNo", "referenceNo"})) return *missing;
  Reply refusal;
  const auto merchant = activeMerchant(request.query.value("merchantNo"), "", &refusal);
  if (!merchant) return refusal;
  const std::string merchantNo = textOf(*merchant, "merchant_no");
  const std::string referenceNo = request.query.value("referenceNo");
  if (!weChatSupported(merchantNo)) return weChatReply("W0", referenceNo);
  // Each refund is acted on, one sent again too: nothing in it tells a repeat
  // from another phone's (see money_requests.cpp). An order refunded already
  // is no longer paid, and is refused below.
  const auto order = db->queryOne(
      "SELECT * FROM trades WHERE channel = 'wechat' AND reference_no = ? AND merchant_no = ?",
      {referenceNo, merchantNo});
  if (!order) return failure(code::kNotFound, "订单不存在");
  // A refunded, failed or still pending order stops here, which is also what refuses a refund sent
  // a second time.
  if (textOf(*order, "pay_status") != "已成功") return failure(code::kNotAllowed, "该交易不允许退款");
  // trans_date is compared with today's date text, so a paid order of yesterday cannot be
  // refunded.
  if (textOf(*order, "trans_date") != today()) return failure(code::kNotAllowed, "只能退当天的交易");
  // The row is only marked refunded; the amount, reference and WeChat numbers in the reply come
  // from the row as fetched before this update.
  db->execute("UPDATE trades SET pay_status = '已退款' WHERE id = ?", {intOf(*order, "id")});
  return envelope(true, "00", "00", [&](wire::XmlWriter& xml) {
    xml.leaf("succeed", "true").leaf("allowCancel", "false").leaf("errMsg", "00");
    xml.leaf("amount", wire::formatFen(intOf(*order, "amount_fen")));
    xml.leaf("orderId", textOf(*order, "order_id")).leaf("payStatus", "已退款");
    xml.leaf("referenceNo", textOf(*order, "reference_no"));
    xml.leaf("wechatTransNo", textOf(*order, "wechat_trans_no"));
    xml.leaf("transTime", weChatTimeText(textOf(*order, "trans_time")));
  });
}

// Answers the reader's downloads: CA public key lists and records, the fixed application list and
// its parameters, and the reader's master or work keys. The four list and record interfaces need
// no merchant or reader; only the key interfaces check an active merchant by login mobile and the
// reader's binding. Any interface not matched before the final return gets the three work keys.
Reply PaymentServer::Impl::keyDownload(const Request& request, std::string_view interface) {
  const auto& q = request.query;
  if (interface == "QUERY_IC_RID") {
    // The list starts and ends with '|' and joins each key as rid&ind: two rows give
    // "|r1&i1|r2&i2|", an empty table gives "|".
    std::string list = "|";
    for (const auto& row : db->query("SELECT rid, ind FROM ca_keys ORDER BY rid, ind")) {
      list += textOf(row, "rid") + "&" + textOf(row, "ind") + "|";
    }
    return success([&](wire::XmlWriter& xml) { xml.leaf("icRidMsg", list); });
  }
  if (interface == "IC_RID") {
    const auto key = db->queryOne("SELECT * FROM ca_keys WHERE rid = ? AND ind = ?",
                                  {q.value("rid"), q.value("ind")});
    if (!key) return failure(code::kNotFound, "公钥不存在");
    return success([&](wire::XmlWriter& xml) {
      xml.leaf("ck", textOf(*key, "checksum")).leaf("exp", textOf(*key, "expiry"));
      xml.leaf("hashAlg", textOf(*key, "hash_alg")).leaf("idx", textOf(*key, "exponent"));
      xml.leaf("ind", textOf(*key, "ind")).leaf("modx", textOf(*key, "modulus"));
      xml.leaf("rid", textOf(*key, "rid")).leaf("ridAlg", textOf(*key, "rid_alg"));
    });
  }
  // Only these two applications are listed and only their parameters can be downloaded; being a
  // static local, the vector is built once on first use.
  static const std::vector<std::string> kAids = {"A000000333010101", "A000000333010102"};
  if (interface == "QUERY_IC_AID") {
    std::string list = "|";
    for (const auto& aid : kAids) list += aid + "|";
    return success([&](wire::XmlWriter& xml) { xml.leaf("icAidMsg", list); });
  }
  if (interface == "IC_AID") {
    const std::string aid = q.value("aid");
    // Any aid outside kAids, an empty one included, is refused.
    if (std::find(kAids.begin(), kAids.end(), aid) == kAids.end()) {
      return failure(code::kNotFound, "应用不存在");
    }
    return success([&](wire::XmlWriter& xml) {
      xml.leaf("aid", aid).leaf("asi", "0").leaf("checkMethod", "000000100000");
      xml.leaf("ddol", "9F3704").leaf("elecCashLimit", "000000100000");
      xml.leaf("floorLimit", "00000000").leaf("nonContactLimit", "000999999999");
      xml.leaf("nonContactOfflineLimit", "000000100000").leaf("onlinePin", "1");
      xml.leaf("tacDefault", "D84000A800").leaf("tacDeninal", "0010000000");
      xml.leaf("tacOnline", "D84004F800").leaf("threshold", "00000000");
      xml.leaf("thresholdPercent", "0").leaf("thresholdVal", "0").leaf("ver", "0030");
    });
  }

  // Master and work keys of one reader, derived from the server secret: the
  // same reader always gets the same keys and none is stored anywhere.
  if (auto missing = requireKeys(request, {"divNo", "loginMobile"})) return *missing;
  Reply refusal;
  // The merchant is looked up by login mobile only, with an empty merchant number.
  const auto merchant = activeMerchant("", q.value("loginMobile"), &refusal);
  if (!merchant) return refusal;
  const std::string sn = q.value("divNo");
  if (!bindDevice(sn, textOf(*merchant, "merchant_no"), &refusal)) return refusal;
  // Each key is derived from the reader number and a label, the label being what separates master,
  // MAC, PIN and track keys of one reader; the text is the key in uppercase hex followed by its
  // check value.
  auto keyText = [&](std::string_view label, size_t length) {
    const std::string key = deriveKey(sn, label, length);
    return wire::toHex(key, true) + crypto::keyCheckValue(key);
  };
  if (interface == "MASTER_KEY") {
    return success([&](wire::XmlWriter& xml) {
      // The master key is 16 bytes; the work keys below are 8 each.
      xml.leaf("ksn", sn).leaf("masterKey", keyText("master", 16));
    });
  }
  return success([&](wire::XmlWriter& xml) {
    xml.leaf("ksn", sn).leaf("macKey", keyText("mac", 8));
    xml.leaf("pinKey", keyText("pin", 8)).leaf("trackKey", keyText("track", 8));
  });
}

// Returns the printed-slip fields of a card trade as JSON, looked up by order_number among card
// trades only; a WeChat order or an unknown number gets a 404 JSON message. A merchant row that
// cannot be found leaves the merchant name empty rather than failing, and TRANS_TYPE tells a void
// from a sale by the stored trans_type.
Reply PaymentServer::Impl::slipData(const Request& request) {
  const auto trade = db->queryOne("SELECT * FROM trades WHERE order_id = ? AND channel = 'card'",
                                  {request.query.value("order_number")});
  if (!trade) return jsonReply("{\"msg\":\"订单不存在\"}", 404);
  const auto merchant = merchantByNo(textOf(*trade, "merchant_no"));
  const bool isVoid = textOf(*trade, "trans_type") == "撤销";
  platform::Dictionary slip{
      {"ACCOUNT_NO", platform::Value(textOf(*trade, "card_no"))},
      {"ACQ_AUTH_NO", platform::Value(textOf(*trade, "auth_no"))},
      {"ACQ_BATCH_NO", platform::Value("000001")},
      {"ACQ_ENNAME", platform::Value("KUVARO SANDBOX")},
      {"ACQ_MERCHANT_NAME", platform::Value(merchant ? textOf(*merchant, "pos_name") : "")},
      {"ACQ_MERCHANT_NO", platform::Value(textOf(*trade, "merchant_no"))},
      {"ACQ_REFERENCE_NO", platform::Value(textOf(*trade, "bjournal"))},
      {"ACQ_SERIAL_NO", platform::Value(textOf(*trade, "voucher_no"))},
      {"ACQ_TERMINAL_NO", platform::Value(textOf(*trade, "terminal_no"))},
      {"CARD_TYPE", platform::Value("DEBIT")},
      {"F44", platform::Value("演示银行   演示收单")},
      {"F55", platform::Value(textOf(*trade, "f55"))},
      {"F23", platform::Value(textOf(*trade, "f23"))},
      {"TRANS_AMOUNT", platform::Value(wire::formatFen(intOf(*trade, "amount_fen")))},
      {"TRANS_TIME", platform::Value(textOf(*trade, "trans_time"))},
      {"TRANS_TYPE", platform::Value(isVoid ? "PURCHASE_VOID" : "PURCHASE")},
  };
  return jsonReply(platform::json::write(platform::Value(std::move(slip))));
}

// Carries HTTP status 413 besides the bad-request code.
Reply signatureTooLarge() { return failure(code::kBadRequest, "签名图片不能超过2MB", 413); }

// The order id travels only as the part's file name "<orderId>.png". It names a
// row, never a path: the picture is stored under a name the server makes, one
// file per order. A new picture replaces the old one only once it is whole and
// decodes, so the order never shows half a signature.
void PaymentServer::Impl::signatureUpload(std::shared_ptr<const Request> request, Answer answer) {
  // A content type without a boundary and a body that does not parse as multipart both end in the
  // same 400 reply.
  const auto boundary = multipart::boundaryOf(request->contentType);
  std::string reason;
  auto parts = boundary ? multipart::parse(request->body, *boundary, &reason) : std::nullopt;
  if (!parts) return answer(failure(code::kBadRequest, "上传内容格式错误", 400));
  request.reset();  // the parts hold what is needed of it
  // The parts move into a shared vector captured by the decode callback below, so the image
  // pointer taken from it stays valid until the callback has run; the vector is not changed after
  // this point.
  const auto held = std::make_shared<std::vector<multipart::Part>>(std::move(*parts));
  const multipart::Part* image = nullptr;
  // When several parts are named "image" and carry a file name, the last one wins.
  for (const auto& part : *held) {
    if (part.name == "image" && part.fileName) image = &part;
  }
  if (!image || image->data.empty()) return answer(failure(code::kBadRequest, "缺少签名图片", 400));
  if (image->data.size() > kMaxSignatureBytes) return answer(signatureTooLarge());
  std::string orderId = *image->fileName;
  // Only a trailing ".png" is cut, and only from a name longer than four characters: "A1.png"
  // gives "A1", while ".png" alone stays as is and fails the id check below.
  if (orderId.size() > 4 && orderId.compare(orderId.size() - 4, 4, ".png") == 0) {
    orderId.resize(orderId.size() - 4);
  }
  // Letters, digits, '-' and '_' only, at most 64: no '/', '.' or '..' can reach the file name
  // built from the id.
  if (!wire::isPlainId(orderId, 64)) return answer(failure(code::kBadRequest, "订单号错误", 400));
  std::optional<Database::Row> order;
  {
    // Held only for the lookup; the decode below runs without it.
    platform::MutexLock lock(requestMutex);
    order = db->queryOne("SELECT * FROM trades WHERE order_id = ?", {orderId});
  }
  if (!order) return answer(failure(code::kNotFound, "订单不存在", 404));
  // Decoded without the lock (a costly picture away from the request
  // workers), so other clients go on meanwhile. The order's merchant is whose
  // share of the decoding it takes.
  const std::string client = "merchant " + textOf(*order, "merchant_no");
  // The callback's verdict turns into the reply: a refused picture is a 400, a busy pool a 503,
  // and only a decodable one goes on to be stored.
  pictures->check(client, {image->data}, afterDecode(std::move(answer), [this, held, image, orderId](jpeg::DecodePool::Verdict verdict) {
    switch (verdict) {
      case jpeg::DecodePool::Verdict::Decodable:
        break;
      case jpeg::DecodePool::Verdict::Refused:
        return failure(code::kBadRequest, "签名图片无法识别", 400);
      case jpeg::DecodePool::Verdict::Busy:
        return failure(code::kRefused, kBusyText, 503);
    }
    platform::MutexLock lock(requestMutex);
    // Looked up again under the lock because the decode ran without it; if the order is gone
    // meanwhile, nothing is written.
    const auto trade = db->queryOne("SELECT * FROM trades WHERE order_id = ?", {orderId});
    if (!trade) return failure(code::kNotFound, "订单不存在", 404);

    const auto folder = options.dataDir / "signs";
    // The stored name comes from the order id, not the upload's name: order "A1" is saved as
    // "A1-sign.jpg" and recorded as "/signs/A1-sign.jpg".
    const std::string file = orderId + "-sign.jpg";
    const auto path = platform::files::safeChildPath(folder, file);
    // Written beside its place and renamed over it when whole.
    if (!platform::files::createDirectory(folder, platform::files::Protection::Private) || !path ||
        !platform::files::writeFileAtomically(*path, image->data, platform::files::Protection::Private)) {
      // Reached on any of the three failures; sign_path is left as it was, so the order keeps its
      // earlier picture.
      return failure(code::kNotAllowed, "保存签名失败", 500);
    }
    // Stores of before kept every upload under a name of its own: the last one goes.
    const std::string earlier = textOf(*trade, "sign_path");
    // Only the part after the last '/' of the old path is used, and only as a child of the signs
    // folder; an old path equal to the new one is kept since the write just replaced that file.
    if (!earlier.empty() && earlier != "/signs/" + file) {
      const std::string name = earlier.substr(earlier.rfind('/') + 1);
      if (const auto old = platform::files::safeChildPath(folder, name)) platform::files::remove(*old);
    }
    // The row points at the new file only after it is written whole.
    db->execute("UPDATE trades SET sign_path = ? WHERE order_id = ?", {"/signs/" + file, orderId});
    return success();
  }));
}

// Serves a stored signature by the name after "/boss/signs/", which request.path must begin with.
// The name must end in ".jpg" and its stem be a plain id of at most 100 characters, so
// "A1-sign.jpg" passes and a stem holding '/' or '.' does not. Every failure, from a bad name to
// an unreadable file, answers 404 with an empty body.
Reply PaymentServer::Impl::signatureImage(const Request& request) {
  const std::string name = request.path.substr(std::string_view("/boss/signs/").size());
  const bool plain = name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0 &&
                     wire::isPlainId(std::string_view(name).substr(0, name.size() - 4), 100);
  const auto path = plain ? platform::files::safeChildPath(options.dataDir / "signs", name)
                          : std::nullopt;
  const auto bytes = path ? platform::files::readFile(*path) : std::nullopt;
  if (!bytes) return Reply{404, "text/plain; charset=UTF-8", ""};
  return Reply{200, "image/jpeg", std::string(bytes->begin(), bytes->end())};
}

}  // namespace sim
