#include "app/server/QVRequestManager.h"

#include <algorithm>
#include <iterator>
#include <mutex>

#include "app/model/QVFormatUtil.h"
#include "app/model/QVPayResponse.h"
#include "app/server/QVRequestSupport.h"
#include "app/server/QVServerSettings.h"
#include "app/util/QVString.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/decimal.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/log.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/single_instance.h"
#include "platform/foundation/text.h"
#include "platform/net/net_error.h"

namespace {

constexpr std::string_view kManagerLogTag = "QVRequestManager";

platform::SingleInstance<QVRequestManager>& sharedManagerSlot() {
  static platform::SingleInstance<QVRequestManager> slot("QVRequestManager", &QVRequestManager::resetForTesting);
  return slot;
}

enum class Service { trade, management };

struct InterfaceEntry {
  const char* name;
  Service service;
  const char* path;
  // It goes out once: the server acts on it, and a second copy would do
  // something again (move money again; make a second WeChat order, a second
  // SMS code; meet a password already changed, or a registration already
  // stored with its SMS code used, and be refused), or it carries what the
  // server checks and counts: a card with its PIN block (the balance
  // inquiry: the issuer counts PIN tries, and a second copy bears a sequence
  // number used already), or the merchant's password (the login: a wrong one
  // sent twice counts twice). It goes out on a connection of its own and
  // follows no redirect (a redirect after the server acted would send it
  // again), and its answer is the server's first or none at all. Every other
  // request (the reads, which carry no card, PIN or password, and the
  // signature upload, whose order keeps one signature) may share kept-alive
  // connections, and the HTTP client may send it again by itself. The
  // signature upload stands on its own address's answer and so follows no
  // redirect either (postMultipart).
  bool sendOnce;
};

constexpr InterfaceEntry kInterfaces[] = {
    {"QUERY_BALNCE", Service::trade, "/mer/merQueryBalnce.do", true},
    {"GATHER", Service::trade, "/mer/merGather.do", true},
    {"CANCEL", Service::trade, "/mer/merOrderCancel.do", true},
    {"LOGIN", Service::management, "/mobile/merLoginMbs", true},
    {"TRADE_DETAILS", Service::management, "/mobile/posOrderDetail", false},
    {"TRADE_LIST", Service::management, "/mobile/posOrderList", false},
    {"UPDATE", Service::management, "/mobile/merPubData", false},
    {"CHANGE_PWD", Service::management, "/mobile/merUpdateLoginPwd", true},
    {"UPLOAD_SIGN", Service::management, "/mobile/signUpload", false},
    {"REGISTER", Service::management, "/merreg/register", true},
    {"RE_REGISTER", Service::management, "/merreg/reSubmit", true},
    {"SHORTMSG", Service::management, "/merreg/generateCaptcha", true},
    {"GETBACK", Service::management, "/merreg/getMer", false},
    {"QUERY_IC_RID", Service::trade, "/mer/icRidQuery.do", false},
    {"IC_RID", Service::trade, "/mer/icRidDL.do", false},
    {"QUERY_IC_AID", Service::trade, "/mer/icAidQuery.do", false},
    {"IC_AID", Service::trade, "/mer/icAidDL.do", false},
    {"MASTER_KEY", Service::trade, "/mer/masterKeyDL.do", false},
    {"WORK_KEY", Service::trade, "/mer/workKeyDL.do", false},
    {"SETTLE_LIST", Service::management, "/mer/settleMsgQuery.do", false},
    {"CASH_LIST", Service::management, "/mer/usableLimitQuery.do", false},
    {"USABLELIMITQUERY", Service::management, "/mer/usableLimitQuery.do", false},
    {"GETCASH_LIST", Service::management, "/mer/cashReq.do", true},
    {"ORDERDETAIL", Service::management, "/transfer/orderDetail", false},
    {"WECHAT_UNIFIEDPAY", Service::trade, "/wechat/unifiedPay", true},
    {"WECHAT_CONFIRMPAY", Service::trade, "/wechat/confirmPay", false},
    {"WECHAT_APPLYREFOUND", Service::trade, "/wechat/applyRefund", true},
    {"TRADEWECHATORDER_LIST", Service::management, "/mobile/wechatOrderList", false},
    {"TRADEWECHATORDERDETAIL", Service::management, "/mobile/wechatOrderDetail", false},
    {"QRCODEREADERPAY", Service::management, "/wechat/mircoPay", true},
};

// Query values that never reach a log.
constexpr std::string_view kSecretKeys[] = {
    "loginPwd", "newLoginPwd", "cardPwd", "trackMsg", "f55",       "md5Msg",   "phone_number",
    "captcha",  "authCode",    "pinBlock", "masterKey", "workKey", "password",
};
// Query values that are card numbers: first 6 and last 4 only.
constexpr std::string_view kCardNumberKeys[] = {"cardNo", "accountNo", "payCardNo", "ACCOUNT_NO", "PAN"};

template <size_t N>
bool contains(const std::string_view (&keys)[N], std::string_view key) {
  for (std::string_view k : keys) {
    if (k == key) return true;
  }
  return false;
}

std::string maskedCardNumber(std::string_view number) {
  if (number.size() <= 10) return "****" + std::string(number.substr(number.size() > 4 ? number.size() - 4 : 0));
  return std::string(number.substr(0, 6)) + "****" + std::string(number.substr(number.size() - 4));
}

}  // namespace

std::shared_ptr<QVRequestManager> QVRequestManager::defaultManager() {
  return sharedManagerSlot().instance();
}

void QVRequestManager::resetForTesting() { sharedManagerSlot().reset(); }

QVRequestManager::QVRequestManager()
    : QVRequestManager(QVServerSettings::sharedSettings()->tradeServiceURL(),
                       QVServerSettings::sharedSettings()->managementServiceURL()) {}

QVRequestManager::QVRequestManager(std::string baseTradeURLString, std::string baseURLString,
                                   std::shared_ptr<platform::net::HttpClient> client)
    : baseTradeURLString_(std::move(baseTradeURLString)),
      baseURLString_(std::move(baseURLString)),
      requestTimeFormatter_("MMddhhmmss"),
      mbsSeqFormatter_("yyMMddhhmmss"),
      client_(std::move(client)) {
  buildInterfaceTable();
}

void QVRequestManager::buildInterfaceTable() {
  for (const InterfaceEntry& entry : kInterfaces) {
    const std::string& base = entry.service == Service::trade ? baseTradeURLString_ : baseURLString_;
    interfaceDictionary_.set(entry.name, base + entry.path);
  }
}

std::shared_ptr<platform::net::HttpClient> QVRequestManager::client() const {
  return client_ ? client_ : platform::net::HttpClient::shared();
}

std::string QVRequestManager::clientVersion() {
  return platform::Bundle::main()->objectForInfoDictionaryKey("CFBundleShortVersionString").asString();
}

bool QVRequestManager::isHandledWeChatCode(std::string_view code) {
  static constexpr std::string_view kHandled[] = {"00", "W0", "W1", "W2", "W4", "W5"};
  return std::find(std::begin(kHandled), std::end(kHandled), code) != std::end(kHandled);
}

bool QVRequestManager::isBalanceAmount(std::string_view text) {
  // The platform's decimal reader, held to what a balance can be: no sign,
  // and digits on both sides of a point ("1." and ".5" are not amounts).
  const std::string amount = platform::text::trimBlanks(text);
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  return !amount.empty() && isDigit(amount.front()) && isDigit(amount.back()) &&
         platform::Decimal::parse(amount).has_value();
}

namespace {

// The outcome a header decides under the rule (see TradeOutcome); nullopt
// when it decides none.
std::optional<QVRequestManager::TradeOutcome> decidedOutcome(const QVHeader& header, QVRequestManager::AnswerRule rule) {
  using Outcome = QVRequestManager::TradeOutcome;
  if (!header.saysOneThing()) return std::nullopt;
  if (rule == QVRequestManager::AnswerRule::succeedFlag) {
    if (!header.statesOutcome) return std::nullopt;
    return header.succeed ? Outcome::approved : Outcome::refused;
  }
  const std::string& code = header.errMsg;
  if (code.empty()) return std::nullopt;
  if (header.statesOutcome && !header.succeed) {
    if (code == "00") return std::nullopt;
    return Outcome::refused;
  }
  if (code == "00") return Outcome::approved;
  if (QVRequestManager::isHandledWeChatCode(code)) return Outcome::refused;
  return std::nullopt;
}

}  // namespace

QVRequestManager::TradeOutcome QVRequestManager::replyOutcome(const Response& response, const QVHeader* replyHeader,
                                                              const Error& error, AnswerRule rule) {
  if (response) {
    // A client error the server explains in its own header: it refused the
    // request before acting on it. Any other reply without a header that
    // states the outcome (a redirect, a gateway's 502, a 500, an empty 200)
    // may come after it acted.
    if (response->status == 200 && replyHeader) return decidedOutcome(*replyHeader, rule).value_or(TradeOutcome::unknown);
    if (response->status >= 400 && response->status < 500 && replyHeader &&
        decidedOutcome(*replyHeader, rule) == TradeOutcome::refused) {
      return TradeOutcome::refused;
    }
    return TradeOutcome::unknown;
  }
  return error && platform::net::requestWasSent(*error) ? TradeOutcome::unknown : TradeOutcome::notSent;
}

QVRequestManager::TradeOutcome QVRequestManager::tradeOutcome(const Response& response, const QVHeader* header,
                                                              const Error& error, AnswerRule rule,
                                                              const platform::ClassInfo* bodyClass) {
  // A header came only with a reply: the request went out.
  if (header) return decidedOutcome(*header, rule).value_or(TradeOutcome::unknown);
  std::shared_ptr<QVHeader> refusal;
  if (response && response->status >= 400 && response->status < 500) {
    QVXmlUtil::objectWithData(response->bodyText(), &refusal, bodyClass);
  }
  return replyOutcome(response, refusal.get(), error, rule);
}

QVRequestManager::TradeOutcome QVRequestManager::cardTradeOutcome(const Response& response, const QVHeader* header,
                                                                  const platform::Value& body, const Error& error,
                                                                  CardReply wanted) {
  const platform::ClassInfo& bodyClass =
      wanted == CardReply::order ? QVPayResponse::staticClass() : QVBalanceResponse::staticClass();
  const TradeOutcome outcome = tradeOutcome(response, header, error, AnswerRule::succeedFlag, &bodyClass);
  if (outcome != TradeOutcome::approved) return outcome;
  // A body that says two things (beside a second body, or with its order id
  // or balance stated twice, differently) decided nothing: its header says so.
  bool complete = false;
  if (wanted == CardReply::order) {
    // The bean read the order id without the blanks around it: one of
    // blanks alone (of any script) is no order.
    auto pay = std::dynamic_pointer_cast<QVPayResponse>(body.object());
    complete = pay && !pay->orderId.empty();
  } else {
    auto balance = std::dynamic_pointer_cast<QVBalanceResponse>(body.object());
    complete = balance && isBalanceAmount(balance->balance);
  }
  return complete ? outcome : TradeOutcome::unknown;
}

std::string QVRequestManager::checksumWithValues(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& value : values) text += value.empty() ? "(null)" : value;
  return platform::text::toUpper(QVString::stringByMD5Encoding(text).value_or(""));
}

platform::Dictionary QVRequestManager::preprocessWithInterface(std::string_view interfaceName,
                                                               const platform::Dictionary& params) const {
  platform::Dictionary all;
  all.set("mbsc_phoneOS", "1");
  all.set("mbsSeqNo", mbsSeqFormatter_.string(platform::Clock::current().now()));
  all.set("mbsc_clientVersion", clientVersion());
  all.set("tradeId", std::string(interfaceName));
  for (const auto& [key, value] : params) all.set(key, value);
  return all;
}

std::optional<std::string> QVRequestManager::urlWithInterface(std::string_view interfaceName,
                                                              const platform::Dictionary& params) const {
  const platform::Value* base = interfaceDictionary_.find(interfaceName);
  if (!base || !base->isString() || base->string()->empty()) return std::nullopt;
  platform::Dictionary all = preprocessWithInterface(interfaceName, params);
  platform::Value trackMsg;
  if (const platform::Value* found = all.find("trackMsg")) {
    trackMsg = *found;
    all.erase("trackMsg");
  }
  std::string url = *base->string() + "?" + QVFormatUtil::formatHTTPParams(all);
  // The track data travels last. It is hex, so encoding leaves valid data as it is.
  if (auto text = QVFormatUtil::textOfValue(trackMsg)) url += "&trackMsg=" + QVString::stringByURLEncoding(*text);
  return url;
}

std::string QVRequestManager::imageURLWithRelativePath(std::string_view path) const {
  if (!path.empty() && path.front() == '/') return baseURLString_ + std::string(path);
  return baseURLString_ + "/" + std::string(path);
}

std::optional<std::string> QVRequestManager::imageURLWithId(std::string_view, double, double, bool) const {
  return std::nullopt;
}

std::string QVRequestManager::redactedURL(std::string_view url) {
  size_t question = url.find('?');
  if (question == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, question + 1));
  std::string_view query = url.substr(question + 1);
  size_t fragment = query.find('#');
  if (fragment != std::string_view::npos) query = query.substr(0, fragment);
  bool first = true;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (!first) out += '&';
    first = false;
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      out += pair;
      continue;
    }
    std::string_view key = pair.substr(0, eq);
    std::string_view value = pair.substr(eq + 1);
    out += key;
    out += '=';
    if (contains(kSecretKeys, key)) {
      out += value.empty() ? "" : "***";
    } else if (contains(kCardNumberKeys, key)) {
      out += maskedCardNumber(value);
    } else {
      out += value;
    }
  }
  return out;
}

bool QVRequestManager::sendsOnce(std::string_view interfaceName) {
  const auto entry = std::find_if(std::begin(kInterfaces), std::end(kInterfaces),
                                  [&](const InterfaceEntry& e) { return e.name == interfaceName; });
  return entry != std::end(kInterfaces) && entry->sendOnce;
}

void QVRequestManager::getWithInterface(std::string_view interfaceName, const platform::Dictionary& params,
                                        const platform::ClassInfo* bodyClass, Completion completion) {
  getWithURL(urlWithInterface(interfaceName, params), bodyClass, std::move(completion), sendsOnce(interfaceName));
}

void QVRequestManager::getWithURL(const std::optional<std::string>& url, const platform::ClassInfo* bodyClass,
                                  Completion completion, bool sendOnce) {
  if (platform::log::enabled(platform::log::Level::Debug)) {
    platform::log::debug(kManagerLogTag, "GET " + redactedURL(url.value_or("")));
  }
  auto request = platform::net::HttpRequest::get(url.value_or(""), platform::fromSeconds(kRequestTimeoutSeconds));
  request.sendOnce = sendOnce;
  client()->send(std::move(request), [bodyClass, completion = std::move(completion)](platform::net::HttpResult result) {
    std::shared_ptr<QVHeader> header;
    platform::Value body;
    Error error = result.error;
    if (result.response && result.response->status == 200) {
      std::string data = result.response->bodyText();
      platform::Error xmlError;
      body = QVXmlUtil::objectWithData(data, &header, bodyClass, &xmlError);
      if (!xmlError.domain.empty()) error = xmlError;
      // No bean came back: a request without a body class takes the whole reply as text.
      if (body.isNull() && !bodyClass) body = platform::Value(data);
    } else if (result.response) {
      platform::log::debug(kManagerLogTag, "HTTP status " + std::to_string(result.response->status));
    }
    if (completion) completion(result.response, header, body, error);
  });
}
