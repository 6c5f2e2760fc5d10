/*
 * Runs the local payment sandbox. The HTTP front hands each request to serve, which counts it by
 * path, parses its query and passes it to handle. handle answers /sandbox/ admin paths itself,
 * applies a fault asked for by the request's headers or set for the whole server, and then calls
 * dispatch. dispatch finds the route by path, checks the method, duplicate keys and common
 * protocol parameters, and runs the handler under requestMutex; an upload gets its Answer instead
 * and locks only its store work. stateMutex guards faults, counters, the SMS outbox and settings,
 * and stopMutex guards stopping, which ends slow waits. start locks the data folder, loads keys
 * and the store, and binds the front; stop takes these down again.
 */
#include "sim/paymentserver/payment_server.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "platform/foundation/clock.h"
#include "platform/foundation/files.h"
#include "platform/foundation/log.h"
#include "sim/paymentserver/checksum.h"
#include "sim/paymentserver/server_impl.h"

namespace sim {
namespace {

constexpr std::string_view kLogTag = "sandbox";
// The registration: five photos and the form.
constexpr uint64_t kMaxBodyBytes = 16 * 1024 * 1024;
// What the multipart framing adds around an uploaded picture.
constexpr uint64_t kMultipartAllowance = 64 * 1024;
// Compared with the path of a request head in bodyLimit and tooLarge, so the signature upload gets
// a smaller body limit and its own refusal.
constexpr std::string_view kSignaturePath = "/boss/mobile/signUpload";

// Only Upload routes are answered for POST; all other kinds are answered for GET only. A TextGet
// refused by the protocol checks gets an empty plain-text 400 instead of an XML envelope.
enum class Kind { XmlGet, TextGet, JsonGet, Upload };
using Handler = Reply (*)(PaymentServer::Impl&, const Request&);
// An upload answers when its pictures are decoded, which may be later.
using UploadHandler = void (*)(PaymentServer::Impl&, std::shared_ptr<const Request>, Answer);

// interface is used in logs and picks the checksum fields. An empty tradeIds skips every common
// check.
struct Route {
  std::string_view interface;
  std::vector<std::string_view> tradeIds;  // accepted "tradeId" values
  bool checksum;
  Kind kind;
  Handler handler;
  UploadHandler upload = nullptr;  // an Upload's, instead of the handler
};

// The interface table of both services, by full path.
const std::unordered_map<std::string, Route>& routes() {
  using I = PaymentServer::Impl;
  // Built once, on the first call. The capture-less lambdas convert to the plain Handler and
  // UploadHandler function pointers.
  static const std::unordered_map<std::string, Route> table = {
      // trade service
      {"/mer/merQueryBalnce.do", {"QUERY_BALNCE", {"QUERY_BALNCE"}, true, Kind::XmlGet,
                                  [](I& s, const Request& r) { return s.cardTrade(r, "QUERY_BALNCE"); }}},
      {"/mer/merGather.do", {"GATHER", {"GATHER"}, true, Kind::XmlGet,
                             [](I& s, const Request& r) { return s.cardTrade(r, "GATHER"); }}},
      {"/mer/merOrderCancel.do", {"CANCEL", {"CANCEL"}, true, Kind::XmlGet,
                                  [](I& s, const Request& r) { return s.cardTrade(r, "CANCEL"); }}},
      {"/mer/icRidQuery.do", {"QUERY_IC_RID", {"QUERY_IC_RID"}, false, Kind::XmlGet,
                              [](I& s, const Request& r) { return s.keyDownload(r, "QUERY_IC_RID"); }}},
      {"/mer/icRidDL.do", {"IC_RID", {"IC_RID"}, false, Kind::XmlGet,
                           [](I& s, const Request& r) { return s.keyDownload(r, "IC_RID"); }}},
      {"/mer/icAidQuery.do", {"QUERY_IC_AID", {"QUERY_IC_AID"}, false, Kind::XmlGet,
                              [](I& s, const Request& r) { return s.keyDownload(r, "QUERY_IC_AID"); }}},
      {"/mer/icAidDL.do", {"IC_AID", {"IC_AID"}, false, Kind::XmlGet,
                           [](I& s, const Request& r) { return s.keyDownload(r, "IC_AID"); }}},
      {"/mer/masterKeyDL.do", {"MASTER_KEY", {"MASTER_KEY"}, false, Kind::XmlGet,
                               [](I& s, const Request& r) { return s.keyDownload(r, "MASTER_KEY"); }}},
      {"/mer/workKeyDL.do", {"WORK_KEY", {"WORK_KEY"}, false, Kind::XmlGet,
                             [](I& s, const Request& r) { return s.keyDownload(r, "WORK_KEY"); }}},
      {"/wechat/unifiedPay", {"WECHAT_UNIFIEDPAY", {"WECHAT_UNIFIEDPAY"}, true, Kind::XmlGet,
                              [](I& s, const Request& r) { return s.weChatUnifiedPay(r); }}},
      {"/wechat/confirmPay", {"WECHAT_CONFIRMPAY", {"WECHAT_CONFIRMPAY"}, false, Kind::XmlGet,
                              [](I& s, const Request& r) { return s.weChatConfirm(r); }}},
      {"/wechat/applyRefund", {"WECHAT_APPLYREFOUND", {"WECHAT_APPLYREFOUND"}, false, Kind::XmlGet,
                               [](I& s, const Request& r) { return s.weChatRefund(r); }}},
      // The payment-code screen's own GET: no checksum in it.
      {"/wechat/mircoPay", {"QRCODEREADERPAY", {"mircoPay"}, false, Kind::XmlGet,
                            [](I& s, const Request& r) { return s.weChatMicroPay(r); }}},
      // management service
      {"/boss/mobile/merLoginMbs", {"LOGIN", {"LOGIN"}, false, Kind::XmlGet,
                                    [](I& s, const Request& r) { return s.login(r); }}},
      {"/boss/mobile/posOrderDetail", {"TRADE_DETAILS", {"TRADE_DETAILS"}, false, Kind::XmlGet,
                                       [](I& s, const Request& r) { return s.tradeDetail(r); }}},
      {"/boss/mobile/posOrderList", {"TRADE_LIST", {"TRADE_LIST"}, false, Kind::XmlGet,
                                     [](I& s, const Request& r) { return s.tradeList(r, false); }}},
      {"/boss/mobile/merPubData", {"UPDATE", {"UPDATE"}, false, Kind::XmlGet,
                                   [](I& s, const Request& r) { return s.versionCheck(r); }}},
      {"/boss/mobile/merUpdateLoginPwd", {"CHANGE_PWD", {"CHANGE_PWD"}, false, Kind::XmlGet,
                                          [](I& s, const Request& r) { return s.changePassword(r); }}},
      {"/boss/mobile/signUpload",
       {"UPLOAD_SIGN", {}, false, Kind::Upload, nullptr,
        [](I& s, std::shared_ptr<const Request> r, Answer a) { s.signatureUpload(std::move(r), std::move(a)); }}},
      {"/boss/merreg/register",
       {"REGISTER", {}, false, Kind::Upload, nullptr,
        [](I& s, std::shared_ptr<const Request> r, Answer a) { s.registration(std::move(r), false, std::move(a)); }}},
      {"/boss/merreg/reSubmit",
       {"RE_REGISTER", {}, false, Kind::Upload, nullptr,
        [](I& s, std::shared_ptr<const Request> r, Answer a) { s.registration(std::move(r), true, std::move(a)); }}},
      {"/boss/merreg/generateCaptcha", {"SHORTMSG", {"SHORTMSG"}, false, Kind::TextGet,
                                        [](I& s, const Request& r) { return s.smsCode(r); }}},
      {"/boss/merreg/getMer", {"GETBACK", {"GETBACK"}, false, Kind::JsonGet,
                               [](I& s, const Request& r) { return s.merchantLookup(r); }}},
      {"/boss/mer/settleMsgQuery.do", {"SETTLE_LIST", {"SETTLE_LIST"}, false, Kind::XmlGet,
                                       [](I& s, const Request& r) { return s.settlementList(r); }}},
      // One URL for two interfaces, told apart by "tradeId".
      {"/boss/mer/usableLimitQuery.do",
       {"USABLELIMITQUERY", {"USABLELIMITQUERY", "CASH_LIST"}, false, Kind::XmlGet,
        [](I& s, const Request& r) {
          // tradeId=CASH_LIST goes to cashList; any other value reaching here goes to usableLimit.
          // The common checks have already limited that value to the two accepted ones.
          return r.query.value("tradeId") == "CASH_LIST" ? s.cashList(r) : s.usableLimit(r);
        }}},
      {"/boss/mer/cashReq.do", {"GETCASH_LIST", {"GETCASH_LIST"}, false, Kind::XmlGet,
                                [](I& s, const Request& r) { return s.withdraw(r); }}},
      {"/boss/transfer/orderDetail", {"ORDERDETAIL", {}, false, Kind::JsonGet,
                                      [](I& s, const Request& r) { return s.slipData(r); }}},
      {"/boss/mobile/wechatOrderList",
       {"TRADEWECHATORDER_LIST", {"WechatTransList", "TRADEWECHATORDER_LIST"}, false, Kind::XmlGet,
        [](I& s, const Request& r) { return s.tradeList(r, true); }}},
      {"/boss/mobile/wechatOrderDetail",
       {"TRADEWECHATORDERDETAIL", {"WechatInfo", "TRADEWECHATORDERDETAIL"}, false, Kind::XmlGet,
        [](I& s, const Request& r) { return s.weChatDetail(r); }}},
      {"/boss/wechat/mircoPay", {"QRCODEREADERPAY", {"mircoPay", "QRCODEREADERPAY"}, true, Kind::XmlGet,
                                 [](I& s, const Request& r) { return s.weChatMicroPay(r); }}},
  };
  return table;
}

// Protocol checks shared by the interfaces that carry the common parameters.
std::optional<Reply> commonChecks(const Route& route, const Request& request) {
  // Routes with no accepted tradeIds, the uploads and orderDetail, skip every check here, mbsSeqNo
  // included.
  if (route.tradeIds.empty()) return std::nullopt;
  const std::string tradeId = request.query.value("tradeId");
  bool known = false;
  // A missing tradeId reads as empty, so it matches none of the table's values.
  for (const auto accepted : route.tradeIds) known = known || tradeId == accepted;
  if (!known) return failure(code::kBadRequest, "交易类型不符");
  if (request.query.value("mbsSeqNo").empty()) return failure(code::kBadRequest, "请求参数错误(mbsSeqNo)");
  if (!route.checksum) return std::nullopt;

  std::optional<CardFamily> family;
  bool emptyMayBeNull = false;
  // Only the three card trades depend on the device family. The family changes the checksum field
  // list, and the flag passed to checksumMatches is set for every family except MeSeries.
  if (route.interface == "GATHER" || route.interface == "CANCEL" ||
      route.interface == "QUERY_BALNCE") {
    family = cardFamilyOf(request.query.value("diviDevice"));
    // An unknown diviDevice is refused before any checksum is computed.
    if (!family) return failure(code::kBadRequest, "不支持的设备类型");
    emptyMayBeNull = *family != CardFamily::MeSeries;
  }
  if (!checksumMatches(request.query, checksumFields(route.interface, family), emptyMayBeNull)) {
    return failure(code::kChecksum, "校验失败");
  }
  return std::nullopt;
}

// A slow reply waits a minute at most (any client has given up by then), and
// only so many wait at once: each holds a worker, and the others serve.
constexpr double kMaxFaultDelaySeconds = 60;
constexpr int kMaxSlowAtOnce = 4;

// Examples: 90 gives 60, -5 gives 0, and text that atof cannot read (0) gives 0.
double boundedDelay(double seconds) { return seconds > 0 ? std::min(seconds, kMaxFaultDelaySeconds) : 0; }

// "/a?x=1" gives "/a". With no '?', find returns npos and the whole target is kept.
std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

// The fault a name asks for ("none" included); nullopt for an unknown name.
std::optional<PaymentServer::FaultKind> faultKindNamed(std::string_view name) {
  using K = PaymentServer::FaultKind;
  // Names match exactly and with case. takeFault lower-cases a header before the lookup, but admin
  // passes the "kind" value as it came.
  static constexpr std::pair<std::string_view, K> kNames[] = {
      {"none", K::None},
      {"500", K::Http500},
      {"failure", K::FailureHeader},
      {"empty", K::EmptyBody},
      {"slow", K::Slow},
      {"500-after", K::Http500AfterActing},
      {"502-after", K::Http502AfterActing},
      {"empty-after", K::EmptyAfterActing},
      {"cut-after", K::CutAfterActing},
      {"nosucceed-after", K::NoSucceedAfterActing},
      {"nomessage-after", K::NoMessageAfterActing},
      {"nobody-after", K::NoBodyAfterActing},
      {"noorder-after", K::NoOrderAfterActing},
      {"padded-after", K::PaddedAfterActing},
      {"twosucceed-after", K::TwoSucceedAfterActing},
      {"twocodes-after", K::TwoCodesAfterActing},
      {"contradict-after", K::ContradictAfterActing},
      {"oddcode-after", K::OddCodeAfterActing},
      {"oddcode-nosucceed-after", K::OddCodeNoSucceedAfterActing},
      {"twoheaders-after", K::TwoHeadersAfterActing},
      {"twoorders-after", K::TwoOrdersAfterActing},
      {"twobodies-after", K::TwoBodiesAfterActing},
      {"twoflags-after", K::TwoFlagsAfterActing},
      {"failure-twosucceed", K::FailureTwoSucceed},
      {"failure-twoheaders", K::FailureTwoHeaders},
      {"302-after", K::Redirect302AfterActing},
      {"307-after", K::Redirect307AfterActing},
  };
  for (const auto& [named, kind] : kNames) {
    if (name == named) return kind;
  }
  return std::nullopt;
}

// A WeChat result code no screen knows.
constexpr std::string_view kOddCode = "Z9";

// The opposite of what the reply's header's first succeed says: "true"
// unless it says "true".
std::string oppositeSucceed(std::string_view reply) {
  // A reply with no succeed element also gets "true".
  return wire::xmlText(reply, "response/header/succeed") == "true" ? "false" : "true";
}

// The reply with a second header right after its first: a copy of it named
// "HEADER" (the app reads header names without regard to case, so it is a
// header as much as the first), its succeed and errMsg then set. A reply that
// is no XML envelope, or has no header, goes as it was.
std::string withSecondHeader(std::string reply, std::string_view succeed, std::string_view errMsg) {
  // An edit replaces reply only when editXml succeeds, so a failed step leaves the text as it was
  // and later steps still run.
  const auto edit = [&reply](std::string_view path, wire::XmlEdit kind, std::string_view text) {
    if (auto body = wire::editXml(reply, path, kind, text)) reply = std::move(*body);
  };
  // The copy is made first, so the next two edits land on HEADER and the first header keeps its
  // values.
  edit("response/header", wire::XmlEdit::Copy, "HEADER");
  edit("response/HEADER/succeed", wire::XmlEdit::Replace, succeed);
  edit("response/HEADER/errMsg", wire::XmlEdit::Replace, errMsg);
  return reply;
}

// A WeChat code other than the reply's header's first errMsg: "W1" (payment
// failed), or "00" after a "W1".
std::string_view otherCode(std::string_view reply) {
  return wire::xmlText(reply, "response/header/errMsg") == "W1" ? "00" : "W1";
}

// Another order id than the reply's body's first: its last digit one on
// ("…09" gives "…00"); "1" after an id that ends in no digit.
std::string otherOrderId(std::string_view reply) {
  // "A123" gives "A124", "X" gives "X1", and a missing orderId gives "1".
  std::string id = wire::xmlText(reply, "response/body/orderId").value_or("");
  if (!id.empty() && id.back() >= '0' && id.back() <= '9') {
    id.back() = static_cast<char>('0' + (id.back() - '0' + 1) % 10);
  } else {
    id += '1';
  }
  return id;
}

// Another balance than the reply's body's first.
std::string_view otherBalance(std::string_view reply) {
  return wire::xmlText(reply, "response/body/balance") == "0.01" ? "0.02" : "0.01";
}

// A JSON reply whose object states "flag" as an integer, with a second
// "flag" at its end saying the opposite (0 after 1, else 1): what a reader
// that keeps a key's last value reads is the second. Any other reply goes as
// it was.
std::string withSecondFlag(std::string reply) {
  // Parsing without exceptions: text that is not JSON gives a value that is not an object, so the
  // reply goes back unchanged.
  const auto read = nlohmann::json::parse(reply, nullptr, /*allow_exceptions=*/false);
  const auto flag = read.is_object() ? read.find("flag") : read.end();
  const size_t end = reply.find_last_not_of(" \t\r\n");
  // Only an object that ends in '}' and has an integer flag is changed.
  if (flag == read.end() || !flag->is_number_integer() || end == std::string::npos || reply[end] != '}') return reply;
  // The text is inserted just before the closing brace: {"flag":1} becomes {"flag":1,"flag":0},
  // and a flag of 2 gets ,"flag":1.
  return reply.insert(end, std::string(",\"flag\":") + (*flag == 1 ? "0" : "1"));
}

// What a fault that spoils the reply of a request acted on answers instead
// of `actual`, the reply the server gave to the request `target` ("/path?query"
// as received).
Reply spoiledReply(PaymentServer::FaultKind kind, Reply actual, const std::string& target) {
  using K = PaymentServer::FaultKind;
  // The actual reply with one element of it changed; one that is no XML
  // envelope (a refusal in plain text, JSON) or lacks the element goes as it is.
  const auto edit = [&actual](std::string_view path, wire::XmlEdit kind, std::string_view text = {}) {
    if (auto body = wire::editXml(actual.body, path, kind, text)) actual.body = std::move(*body);
  };
  // edited applies one edit and hands the reply back as the case's final result. edit alone is
  // used when more steps follow.
  const auto edited = [&](std::string_view path, wire::XmlEdit kind, std::string_view text = {}) {
    edit(path, kind, text);
    return std::move(actual);
  };
  switch (kind) {
    case K::Http502AfterActing:
      return Reply{502, "text/plain; charset=UTF-8", "Bad Gateway"};
    case K::EmptyAfterActing:
      return Reply{200, "text/xml; charset=UTF-8", ""};
    // Only closeWithoutReply is set; every other field keeps its default.
    case K::CutAfterActing: {
      Reply cut;
      cut.closeWithoutReply = true;
      return cut;
    }
    case K::NoSucceedAfterActing:
      return edited("response/header/succeed", wire::XmlEdit::Remove);
    case K::NoMessageAfterActing:
      return edited("response/header/errMsg", wire::XmlEdit::Empty);
    case K::NoBodyAfterActing:
      return edited("response/body", wire::XmlEdit::Empty);
    case K::NoOrderAfterActing:
      return edited("response/body/orderId", wire::XmlEdit::Remove);
    case K::PaddedAfterActing:
      // Each of the five elements is padded where present; missing ones are skipped one by one.
      for (const auto path : {"response/header/errCode", "response/header/errMsg", "response/header/succeed",
                              "response/body/orderId", "response/body/balance"}) {
        edit(path, wire::XmlEdit::Pad);
      }
      return actual;
    case K::TwoSucceedAfterActing:
      // The argument is computed from the unedited body before edited runs, so the added succeed
      // opposes the first one.
      return edited("response/header/succeed", wire::XmlEdit::Follow, oppositeSucceed(actual.body));
    case K::TwoCodesAfterActing:
      return edited("response/header/errMsg", wire::XmlEdit::Follow, otherCode(actual.body));
    case K::ContradictAfterActing:
      return edited("response/header/succeed", wire::XmlEdit::Replace, oppositeSucceed(actual.body));
    case K::OddCodeAfterActing:
      return edited("response/header/errMsg", wire::XmlEdit::Replace, kOddCode);
    case K::OddCodeNoSucceedAfterActing:
      // Two independent edits: either may find nothing to change while the other still applies.
      edit("response/header/succeed", wire::XmlEdit::Remove);
      return edited("response/header/errMsg", wire::XmlEdit::Replace, kOddCode);
    case K::TwoHeadersAfterActing: {
      // Read before withSecondHeader takes the body by move.
      const std::string succeed = oppositeSucceed(actual.body);
      const std::string_view code = otherCode(actual.body);
      actual.body = withSecondHeader(std::move(actual.body), succeed, code);
      return actual;
    }
    case K::TwoOrdersAfterActing:
      return edited("response/body/orderId", wire::XmlEdit::Follow, otherOrderId(actual.body));
    case K::TwoBodiesAfterActing: {
      // Computed from the original body before the copy, then written into BODY, so the first body
      // keeps its orderId and balance.
      const std::string order = otherOrderId(actual.body);
      const std::string balance(otherBalance(actual.body));
      edit("response/body", wire::XmlEdit::Copy, "BODY");
      edit("response/BODY/orderId", wire::XmlEdit::Replace, order);
      return edited("response/BODY/balance", wire::XmlEdit::Replace, balance);
    }
    case K::TwoFlagsAfterActing:
      actual.body = withSecondFlag(std::move(actual.body));
      return actual;
    case K::Redirect302AfterActing:
    case K::Redirect307AfterActing: {
      // Back to the very place asked, as a reference relative to it: a
      // client follows it to the host and port it used, however it named them.
      const bool found = kind == K::Redirect302AfterActing;
      // For a target of "/mer/merGather.do?x=1", the Location is exactly that string.
      Reply redirect{found ? 302 : 307, "text/plain; charset=UTF-8", found ? "Found\n" : "Temporary Redirect\n"};
      redirect.location = target;
      return redirect;
    }
    // Http500AfterActing has no case of its own and ends here, as does any kind not listed.
    default:
      return Reply{500, "text/plain; charset=UTF-8", "Internal Server Error"};
  }
}

std::string lowerAscii(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// ---------------------------------------------------------------- replies, time

Reply envelope(bool succeed, std::string_view errCode, std::string_view errMsg,
               const BodyWriter& body, int status) {
  // The header always holds errCode, errMsg, succeed and timeStamp, in that order. A body element
  // is written only when a writer is given.
  wire::XmlWriter xml;
  xml.open("response").open("header");
  xml.leaf("errCode", errCode).leaf("errMsg", errMsg).leaf("succeed", succeed ? "true" : "false");
  xml.leaf("timeStamp", nowText("%Y%m%d%H%M%S")).close();
  if (body) {
    xml.open("body");
    body(xml);
    xml.close();
  }
  return Reply{status, "text/xml; charset=UTF-8", xml.finish()};
}

Reply success(const BodyWriter& body) { return envelope(true, code::kOk, "成功", body); }

Reply failure(std::string_view errCode, std::string_view errMsg, int status) {
  return envelope(false, errCode, errMsg, {}, status);
}

Reply jsonReply(const std::string& json, int status) {
  return Reply{status, "application/json; charset=UTF-8", json};
}

// Wraps the rest of an upload into the pool's callback. If rest throws, the client still gets an
// answer, a plain 500.
jpeg::DecodePool::Done afterDecode(Answer answer, std::function<Reply(jpeg::DecodePool::Verdict)> rest) {
  return [answer = std::move(answer), rest = std::move(rest)](jpeg::DecodePool::Verdict verdict) {
    Reply reply;
    try {
      reply = rest(verdict);
    } catch (const std::exception&) {
      reply = Reply{500, "text/plain; charset=UTF-8", "Internal Server Error\n"};
    }
    answer(std::move(reply));
  };
}

double nowSeconds() { return platform::Clock::current().now().secondsSince1970; }

std::string timeText(const char* pattern, double seconds) {
  // Fractional seconds are dropped, and the time is rendered in the local time zone.
  const auto t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[64];
  // strftime returns 0 when the text does not fit in 64 bytes, which gives an empty string.
  const size_t n = std::strftime(buffer, sizeof buffer, pattern, &local);
  return std::string(buffer, n);
}

std::string nowText(const char* pattern) { return timeText(pattern, nowSeconds()); }
std::string today() { return nowText("%Y-%m-%d"); }

std::string weChatTimeText(const std::string& stored) {
  std::string text = stored;
  // "YYYY-MM-DD hh:mm" becomes "YYYY/MM/DD hh:mm". Shorter text, or text without dashes at indexes
  // 4 and 7, is returned unchanged.
  if (text.size() >= 10 && text[4] == '-' && text[7] == '-') text[4] = text[7] = '/';
  return text;
}

bool isDateText(std::string_view text) {
  // Checks shape only: four, two and two digits with dashes at indexes 4 and 7.
  return text.size() == 10 && text[4] == '-' && text[7] == '-' &&
         wire::isDigits(text.substr(0, 4), 4) && wire::isDigits(text.substr(5, 2), 2) &&
         wire::isDigits(text.substr(8, 2), 2);
}

// ---------------------------------------------------------------- requests

std::optional<Reply> PaymentServer::Impl::requireKeys(
    const Request& request, std::initializer_list<std::string_view> keys) {
  // Keys are checked in the order given, and the first empty or missing one is named in the
  // refusal.
  for (const auto key : keys) {
    if (request.query.value(key).empty()) {
      return failure(code::kBadRequest, "请求参数错误(" + std::string(key) + ")");
    }
  }
  return std::nullopt;
}

std::optional<PaymentServer::Fault> PaymentServer::Impl::takeFault(const std::string& header,
                                                                  const std::string& message,
                                                                  const std::string& delaySeconds) {
  // A header fault applies to this request alone and leaves the server-wide fault and its count
  // untouched. An unknown name or "none" means no fault at all.
  if (!header.empty()) {  // a fault asked for by this request alone
    const auto kind = faultKindNamed(lowerAscii(header));
    if (!kind || *kind == FaultKind::None) return std::nullopt;
    Fault f;
    f.kind = *kind;
    // A message that fails to decode becomes empty; the callers then use their default text.
    f.errMsg = wire::percentDecode(message).value_or("");
    f.delaySeconds = boundedDelay(std::atof(delaySeconds.c_str()));
    return f;
  }
  platform::MutexLock lock(stateMutex);
  // remaining below zero means no limit; remaining above zero counts requests down. With count=2,
  // the next two requests get the fault, and the fault then resets to Fault{}.
  if (fault.kind == FaultKind::None || fault.remaining == 0) return std::nullopt;
  Fault current = fault;
  // current was copied before the decrement, so the last counted request still gets the fault.
  if (fault.remaining > 0 && --fault.remaining == 0) fault = Fault{};
  return current;
}

void PaymentServer::Impl::handle(std::shared_ptr<const Request> request, const std::string& faultHeader,
                                 const std::string& faultMessage, const std::string& faultDelay, Answer answer) {
  // Admin paths skip faults, request counting by route, and the protocol checks.
  if (request->path.rfind("/sandbox/", 0) == 0) return answer(admin(*request));

  if (const auto f = takeFault(faultHeader, faultMessage, faultDelay)) {
    switch (f->kind) {
      case FaultKind::Http500:
        return answer(Reply{500, "text/plain; charset=UTF-8", "Internal Server Error"});
      case FaultKind::FailureHeader:
        return answer(failure(code::kInjected, f->errMsg.empty() ? "服务器内部错误" : f->errMsg));
      case FaultKind::FailureTwoSucceed: {
        Reply refusal = failure(code::kInjected, f->errMsg.empty() ? "服务器内部错误" : f->errMsg);
        // Adds a second succeed saying "true" beside the refusal's "false".
        if (auto body = wire::editXml(refusal.body, "response/header/succeed", wire::XmlEdit::Follow, "true")) {
          refusal.body = std::move(*body);
        }
        return answer(refusal);
      }
      case FaultKind::FailureTwoHeaders: {
        Reply refusal = failure(code::kInjected, f->errMsg.empty() ? "服务器内部错误" : f->errMsg);
        refusal.body = withSecondHeader(std::move(refusal.body), "true", "00");
        return answer(refusal);
      }
      case FaultKind::EmptyBody:
        return answer(Reply{200, "text/xml; charset=UTF-8", ""});
      case FaultKind::Slow: {
        // The answers below run after the locks are let go: an answer reaches
        // into the front, which takes locks of its own.
        DelayFunction wait;
        bool full = false;
        {
          platform::MutexLock lock(stateMutex);
          // At most kMaxSlowAtOnce (4) requests wait at once; a fifth gets 503 at once and is not
          // acted on.
          full = slowWaiting >= kMaxSlowAtOnce;
          if (!full) {
            ++slowWaiting;
            // The delay function is copied under the lock because setDelayFunction may replace it
            // meanwhile. A null function means no wait.
            wait = delay;
          }
        }
        if (full) return answer(Reply{503, "text/plain; charset=UTF-8", "too many slow replies at once\n"});
        if (wait) wait(boundedDelay(f->delaySeconds));
        {
          platform::MutexLock lock(stateMutex);
          --slowWaiting;
        }
        // A wait the stop cut short: the request is not acted on, and its
        // client is told so (the front writes this reply before it closes).
        bool stopped = false;
        {
          platform::MutexLock lock(stopMutex);
          stopped = stopping;
        }
        if (stopped) return answer(Reply{503, "text/plain; charset=UTF-8", "the server is stopping\n"});
        // After the wait, the request goes on to dispatch and is handled as usual.
        break;
      }
      case FaultKind::Http500AfterActing:
      case FaultKind::Http502AfterActing:
      case FaultKind::EmptyAfterActing:
      case FaultKind::CutAfterActing:
      case FaultKind::NoSucceedAfterActing:
      case FaultKind::NoMessageAfterActing:
      case FaultKind::NoBodyAfterActing:
      case FaultKind::NoOrderAfterActing:
      case FaultKind::PaddedAfterActing:
      case FaultKind::TwoSucceedAfterActing:
      case FaultKind::TwoCodesAfterActing:
      case FaultKind::ContradictAfterActing:
      case FaultKind::OddCodeAfterActing:
      case FaultKind::OddCodeNoSucceedAfterActing:
      case FaultKind::TwoHeadersAfterActing:
      case FaultKind::TwoOrdersAfterActing:
      case FaultKind::TwoBodiesAfterActing:
      case FaultKind::TwoFlagsAfterActing:
      case FaultKind::Redirect302AfterActing:
      case FaultKind::Redirect307AfterActing: {
        // Acted on as ever (a sale stored, a password changed, a registration
        // stored, an SMS code sent: whatever the request does), then the reply is
        // lost on its way, or changed into one that looks like an answer and
        // is not, as when a gateway or the line fails after the server: what
        // a client then does is what these are for.
        Answer spoil = [answer = std::move(answer), kind = f->kind, path = request->path,
                        target = request->target](Reply actual) {
          platform::log::info(kLogTag, path + ": a fault spoils its reply (" + std::to_string(actual.status) + ")");
          answer(spoiledReply(kind, std::move(actual), target));
        };
        return dispatch(std::move(request), std::move(spoil));
      }
      case FaultKind::None:
        break;
    }
  }
  dispatch(std::move(request), std::move(answer));
}

void PaymentServer::Impl::serve(http::Incoming in, Answer answer) {
  // Held in a shared_ptr because an upload keeps the request after dispatch returns, until its
  // pictures are decoded.
  auto request = std::make_shared<Request>();
  request->method = in.method;
  request->target = in.target;
  request->path = pathOf(in.target);
  {
    platform::MutexLock lock(stateMutex);
    // Once kMaxCountedPaths distinct paths are stored, new paths go uncounted while known ones
    // keep counting.
    if (const auto it = received.find(request->path); it != received.end()) {
      ++it->second;
    } else if (received.size() < kMaxCountedPaths) {
      received.emplace(request->path, 1);
    }
  }
  const size_t q = in.target.find('?');
  // A target without '?' parses an empty query.
  auto query = wire::Query::parse(q == std::string::npos ? std::string_view{} : std::string_view(in.target).substr(q + 1));
  // An unreadable query is refused before fault headers, admin paths or routes are looked at; it
  // has already been counted above.
  if (!query) return answer(failure(code::kBadRequest, "请求参数格式错误"));
  request->query = std::move(*query);
  request->contentType = in.header("Content-Type");
  request->body = std::move(in.body);
  handle(std::move(request), in.header("X-Kuvaro-Fault"), in.header("X-Kuvaro-Fault-Message"),
         in.header("X-Kuvaro-Fault-Delay"), std::move(answer));
}

void PaymentServer::Impl::dispatch(std::shared_ptr<const Request> request, Answer answer) {
  // Stored signature pictures and the geocoder are served for GET ahead of the route table and its
  // checks.
  if (request->path.rfind("/boss/signs/", 0) == 0 && request->method == "GET") {
    return answer(signatureImage(*request));
  }
  if (request->path == "/geocoder/v2/" && request->method == "GET") return answer(reverseGeocode(*request));
  const auto& table = routes();
  const auto it = table.find(request->path);
  if (it == table.end()) return answer(failure(code::kNotFound, "接口不存在", 404));
  const Route& route = it->second;
  const bool post = request->method == "POST";
  // A GET on an upload route, or a POST on any other route, gets 405.
  if (post != (route.kind == Kind::Upload)) return answer(failure(code::kBadRequest, "请求方法错误", 405));

  // Any repeated query key is refused, even on routes that skip the common checks.
  if (const std::string* dup = request->query.duplicateKey()) {
    return answer(failure(code::kBadRequest, "请求参数重复(" + *dup + ")"));
  }
  if (auto refusal = commonChecks(route, *request)) {
    platform::log::info(kLogTag, std::string(route.interface) + " refused by the protocol checks");
    if (route.kind == Kind::TextGet) return answer(Reply{400, "text/plain; charset=UTF-8", ""});
    return answer(*refusal);
  }
  // Every routed reply, including an upload's later one, is logged with its status before it goes
  // out.
  Answer logged = [interface = route.interface, answer = std::move(answer)](Reply reply) {
    platform::log::info(kLogTag, std::string(interface) + " -> " + std::to_string(reply.status));
    answer(std::move(reply));
  };
  // Handlers change the store one request at a time; an upload takes the lock
  // itself, around its store work only, so no one waits while its pictures decode.
  if (route.kind == Kind::Upload) return route.upload(*this, std::move(request), std::move(logged));
  Reply reply;
  {
    // Held across the handler, so handlers change the store one at a time.
    platform::MutexLock lock(requestMutex);
    reply = route.handler(*this, *request);
  }
  logged(std::move(reply));
}

Reply PaymentServer::Impl::admin(const Request& request) {
  const auto& q = request.query;
  if (request.path == "/sandbox/fault") {
    const auto kind = faultKindNamed(q.value("kind"));
    if (!kind) return Reply{400, "text/plain; charset=UTF-8", "unknown fault kind\n"};
    Fault f;
    f.kind = *kind;
    f.errMsg = q.value("errMsg");
    f.delaySeconds = boundedDelay(std::atof(q.value("seconds").c_str()));
    // Without count the fault lasts until replaced (-1). count=0 gives remaining 0, which
    // takeFault treats as no fault.
    f.remaining = q.has("count") ? std::atoi(q.value("count").c_str()) : -1;
    platform::MutexLock lock(stateMutex);
    fault = f;
    return Reply{200, "text/plain; charset=UTF-8", "ok\n"};
  }
  if (request.path == "/sandbox/stats") {
    // This request's own connection is counted.
    return Reply{200, "text/plain; charset=UTF-8",
                 "connectionsAccepted " + std::to_string(http ? http->connectionsAccepted() : 0) + "\n"};
  }
  if (request.path == "/sandbox/sms") {
    platform::MutexLock lock(stateMutex);
    const auto it = smsOutbox.find(q.value("mobile"));
    if (it == smsOutbox.end()) return Reply{404, "text/plain; charset=UTF-8", ""};
    return Reply{200, "text/plain; charset=UTF-8", it->second};
  }
  if (request.path == "/sandbox/merchant") {
    // requestMutex is taken because the merchant lookup and update use the store, as handlers do.
    platform::MutexLock lock(requestMutex);
    const std::string status = q.value("openStatus");
    // The status must pass wire::isDigits with 2, and the mobile must belong to a stored merchant.
    if (!wire::isDigits(status, 2) || !merchantByMobile(q.value("mobile"))) {
      return Reply{400, "text/plain; charset=UTF-8", "unknown merchant or status\n"};
    }
    db->execute("UPDATE merchants SET open_status = ? WHERE mobile = ?", {status, q.value("mobile")});
    return Reply{200, "text/plain; charset=UTF-8", "ok\n"};
  }
  if (request.path == "/sandbox/hours") {
    const std::string begin = q.value("begin"), end = q.value("end");
    // The hour before any colon, and the minutes after it, must each pass wire::isDigits with 2. A
    // time without a colon checks the hour alone.
    auto isTime = [](const std::string& t) {
      const auto colon = t.find(':');
      const std::string hour = t.substr(0, colon);
      return wire::isDigits(hour, 2) && (colon == std::string::npos || wire::isDigits(t.substr(colon + 1), 2));
    };
    // Empty begin and end together clear the hours; giving only one of them is refused.
    if ((begin.empty() != end.empty()) || (!begin.empty() && (!isTime(begin) || !isTime(end)))) {
      return Reply{400, "text/plain; charset=UTF-8", "hours are H:MM, e.g. begin=9:00&end=17:00\n"};
    }
    platform::MutexLock lock(stateMutex);
    hoursBegin = begin;
    hoursEnd = end;
    return Reply{200, "text/plain; charset=UTF-8", "ok\n"};
  }
  if (request.path == "/sandbox/seed") {
    SeedOptions o;
    // Each key present overrides its SeedOptions field; absent keys keep the defaults.
    const std::pair<const char*, int*> counts[] = {{"cardTrades", &o.cardTrades}, {"weChatTrades", &o.weChatTrades},
                                                   {"earlierDays", &o.earlierDays}, {"settlements", &o.settlements}};
    for (const auto& [key, target] : counts) {
      if (!q.has(key)) continue;
      if (!wire::isDigits(q.value(key), 3)) return Reply{400, "text/plain; charset=UTF-8", "counts are numbers\n"};
      *target = std::atoi(q.value(key).c_str());
    }
    if (!seed(q.value("mobile"), o)) {
      return Reply{400, "text/plain; charset=UTF-8", "unknown merchant or count\n"};
    }
    return Reply{200, "text/plain; charset=UTF-8", "ok\n"};
  }
  if (request.path == "/sandbox/wechat") {
    const std::string supported = q.value("supported");
    // supported must be exactly "0" or "1".
    if ((supported != "0" && supported != "1") || !setWeChatSupported(q.value("mobile"), supported == "1")) {
      return Reply{400, "text/plain; charset=UTF-8", "unknown merchant or switch\n"};
    }
    return Reply{200, "text/plain; charset=UTF-8", "ok\n"};
  }
  return Reply{404, "text/plain; charset=UTF-8", ""};
}

bool PaymentServer::Impl::weChatSupported(const std::string& merchantNo) {
  platform::MutexLock lock(stateMutex);
  // weChatOff holds the merchant numbers switched off, so a merchant not listed is supported.
  return weChatOff.count(merchantNo) == 0;
}

bool PaymentServer::Impl::setWeChatSupported(const std::string& mobile, bool supported) {
  platform::MutexLock lock(requestMutex);  // before stateMutex, as the handlers take them
  const auto merchant = db ? merchantByMobile(mobile) : std::nullopt;
  if (!merchant) return false;
  const std::string merchantNo = textOf(*merchant, "merchant_no");
  // stateMutex is taken inside requestMutex, never the other way round.
  platform::MutexLock state(stateMutex);
  if (supported) {
    weChatOff.erase(merchantNo);
  } else {
    weChatOff.insert(merchantNo);
  }
  return true;
}

// ---------------------------------------------------------------- data folder

// One server at a time on a data folder: two would hand out the same order
// numbers and overwrite each other's files. The lock is the kernel's, so a
// server that dies leaves none behind.
bool PaymentServer::Impl::lockDataDir(platform::Error* error) {
  const auto path = options.dataDir / "sandbox.lock";
  // O_CLOEXEC keeps the descriptor, and with it the lock, out of any child process.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = platform::Error::withDescription("KuvaroSandbox", -3, "cannot open " + path.string());
    return false;
  }
  // LOCK_NB makes a folder already locked fail at once instead of waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    if (error) {
      *error = platform::Error::withDescription(
          "KuvaroSandbox", -4,
          "the data folder " + options.dataDir.string() + " is in use by another local payment server");
    }
    return false;
  }
  // The lock lasts as long as this descriptor stays open.
  lockFd = fd;
  return true;
}

void PaymentServer::Impl::unlockDataDir() {
  // Closing the descriptor releases the flock.
  if (lockFd >= 0) ::close(lockFd);
  lockFd = -1;
}

// A file written atomically is first a hidden ".<name>.tmp-XXXXXX" beside its
// place; one that is left (the server was killed while writing it) is removed
// once the folder is ours.
void PaymentServer::Impl::removeStaleTemporaries() {
  // regex_match must match the whole file name, such as ".name.tmp-Ab12Cd".
  static const std::regex kTemporary(R"(\..*\.tmp-[A-Za-z0-9]{6})");
  std::vector<std::filesystem::path> folders = {options.dataDir, options.dataDir / "signs"};
  std::error_code ec;
  // One level of folders under uploads is added; symlinked folders are skipped. An error from any
  // iterator ends that loop quietly.
  for (std::filesystem::directory_iterator it(options.dataDir / "uploads", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path());
  }
  for (const auto& folder : folders) {
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (std::regex_match(it->path().filename().string(), kTemporary) && it->is_regular_file(ec)) {
        platform::log::info(kLogTag, "removed a file left half written: " + it->path().filename().string());
        platform::files::remove(it->path());
      }
    }
  }
}

// ---------------------------------------------------------------- server object

PaymentServer::PaymentServer(PaymentServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  // A stop ends the wait: the server's workers are joined then.
  impl_->delay = [impl = impl_.get()](double seconds) {
    auto clock = platform::Clock::currentShared();
    platform::MutexLock lock(impl->stopMutex);
    impl->stopMutex.awaitUntil([impl] {
      impl->stopMutex.assertHeld();  // the wait runs this with the lock held
      return impl->stopping;
    }, clock->deadlineAfter(platform::fromSeconds(seconds)));
  };
}

PaymentServer::~PaymentServer() { stop(); }

bool PaymentServer::start(platform::Error* error) {
  Impl& s = *impl_;
  // A second start while running does nothing and reports success.
  if (s.http) return true;
  if (!platform::files::createDirectory(s.options.dataDir, platform::files::Protection::Private,
                                        error)) {
    return false;
  }
  // The folder is locked before any temporaries are removed, so files another server is still
  // writing stay where they are.
  if (!s.lockDataDir(error)) return false;
  s.removeStaleTemporaries();
  {
    platform::MutexLock lock(s.stopMutex);
    // Cleared so that a start after a stop waits out slow faults normally.
    s.stopping = false;
  }
  s.rsa = crypto::RsaKeyPair::loadOrCreate(s.options.dataDir, error);
  if (!s.rsa) return false;
  auto secret = crypto::loadOrCreateSecret(s.options.dataDir, error);
  if (!secret) return false;
  s.secret = std::move(*secret);
  if (!s.openStore(error)) return false;
  s.seedDemo();

  http::Hooks hooks;
  hooks.handleLater = [&s](http::Incoming in, Answer answer) { s.serve(std::move(in), std::move(answer)); };
  hooks.bodyLimit = [](const http::Incoming& head) {
    // The signature upload may be kMaxSignatureBytes plus 64 KiB; every other request may be up to
    // 16 MiB.
    return pathOf(head.target) == kSignaturePath ? kMaxSignatureBytes + kMultipartAllowance : kMaxBodyBytes;
  };
  // Each upload refuses in its own reply form.
  hooks.tooLarge = [](const http::Incoming& head) {
    const std::string path = pathOf(head.target);
    if (path == kSignaturePath) return signatureTooLarge();
    if (path.rfind("/boss/merreg/", 0) == 0) return registrationTooLarge();
    return failure(code::kBadRequest, "请求内容过大", 413);
  };
  // A pictureCheck in the options replaces the pool's default decoder.
  s.pictures = std::make_unique<jpeg::DecodePool>(
      jpeg::DecodePool::Limits{Impl::kDecodeThreads, Impl::kCheapDecode, Impl::kDecodeBudget,
                               Impl::kDecodeRequestsPerClient},
      s.options.pictureCheck ? s.options.pictureCheck : jpeg::DecodePool::defaultDecoder());
  auto front = std::make_unique<http::Front>(http::Limits{}, std::move(hooks));
  std::string reason;
  const int port = front->bind(s.options.port, &reason);
  if (port <= 0) {
    // The pool and the folder lock are released, so a later start can try again.
    s.pictures.reset();
    s.unlockDataDir();
    if (error) {
      *error = platform::Error::withDescription(
          "KuvaroSandbox", -2, "cannot bind 127.0.0.1:" + std::to_string(s.options.port) + ": " + reason);
    }
    return false;
  }
  s.port = port;
  s.http = std::move(front);
  s.http->start();
  platform::log::info(kLogTag, "listening on 127.0.0.1:" + std::to_string(port));
  return true;
}

void PaymentServer::stop() {
  Impl& s = *impl_;
  if (!s.http) return;
  {
    platform::MutexLock lock(s.stopMutex);
    s.stopping = true;  // the release wakes the delays under way
  }
  // The decodes under way end, and every upload waiting for the pool is told
  // Busy (nothing of it was stored): the front's stop waits for every request
  // it handed over to be answered.
  s.pictures->stop();
  s.http->stop();
  // Kept so that connectionsAccepted still reports a count after the front is gone.
  s.acceptedBefore = s.http->connectionsAccepted();
  s.pictures.reset();
  s.http.reset();
  // The folder lock goes last, after every request has been answered.
  s.unlockDataDir();
}

bool PaymentServer::running() const { return impl_->http && impl_->http->running(); }
int PaymentServer::port() const { return impl_->port; }
std::string PaymentServer::baseURL() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

PaymentServer::DemoMerchant PaymentServer::demoMerchant() const {
  platform::MutexLock lock(impl_->stateMutex);
  return impl_->demo;
}

std::string PaymentServer::publicKeyText() const {
  return impl_->rsa ? impl_->rsa->publicKeyText() : std::string();
}

void PaymentServer::setFault(Fault fault) {
  platform::MutexLock lock(impl_->stateMutex);
  impl_->fault = std::move(fault);
}

void PaymentServer::setDelayFunction(DelayFunction delay) {
  platform::MutexLock lock(impl_->stateMutex);
  impl_->delay = std::move(delay);
}

void PaymentServer::setUpdateRequired(bool required) {
  platform::MutexLock lock(impl_->stateMutex);
  impl_->updateRequired = required;
}

uint64_t PaymentServer::connectionsAccepted() const {
  // While stopped, this is the count saved at the last stop.
  return impl_->http ? impl_->http->connectionsAccepted() : impl_->acceptedBefore.load();
}

int PaymentServer::requestsReceived(std::string_view path) const {
  platform::MutexLock lock(impl_->stateMutex);
  const auto it = impl_->received.find(path);
  return it == impl_->received.end() ? 0 : it->second;
}

std::optional<std::string> PaymentServer::smsCodeFor(const std::string& mobile) const {
  platform::MutexLock lock(impl_->stateMutex);
  const auto it = impl_->smsOutbox.find(mobile);
  if (it == impl_->smsOutbox.end()) return std::nullopt;
  return it->second;
}

bool PaymentServer::setOpenStatus(const std::string& mobile, const std::string& openStatus) {
  // requestMutex is taken because the lookup and update use the store, as handlers do.
  platform::MutexLock lock(impl_->requestMutex);
  if (!impl_->db || !impl_->merchantByMobile(mobile)) return false;
  return impl_->db->execute("UPDATE merchants SET open_status = ? WHERE mobile = ?",
                            {openStatus, mobile});
}

bool PaymentServer::setWeChatSupported(const std::string& mobile, bool supported) {
  return impl_->setWeChatSupported(mobile, supported);
}

void PaymentServer::setWithdrawalHours(std::string begin, std::string end) {
  platform::MutexLock lock(impl_->stateMutex);
  impl_->hoursBegin = std::move(begin);
  impl_->hoursEnd = std::move(end);
}

bool PaymentServer::seed(const std::string& mobile, const SeedOptions& options) { return impl_->seed(mobile, options); }

}  // namespace sim
