#pragma once
// The app's only client of the payment server.
//
// Two services: the trade service (card trades, keys and EMV parameters,
// WeChat orders) and the management service (login, version check, lists,
// registration, withdrawal). Their base URLs come from QVServerSettings; the
// interface table maps each interface name to its full URL, once, when the
// manager is made.
//
// Every request is a GET whose parameters travel in the query: the common
// parameters ("mbsc_phoneOS", "mbsSeqNo", "mbsc_clientVersion", "tradeId")
// overlaid with the caller's, every value percent-encoded, "trackMsg" last.
// The reply is an XML document with a header and a body (QVXmlUtil). Each
// operation ends in exactly one completion, always on the main run loop, with
// the HTTP response, the header, the body (a bean of the requested class, a
// text, or null) and the error. Time-outs (30 s for a GET, 60 s for an upload)
// go through the platform clock.
//
// A request that cannot be built soundly (no logged-in merchant, no login
// public key to encrypt a password, a card read lacking a value, an unsafe
// order id, a reply class that is not registered) is not sent: its completion
// gets an error of QVErrorDomain with one of the kError codes below (the
// description never holds the value).
//
// Debug output never shows secrets: URLs are logged through redactedURL().

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/QVSwipeResult.h"
#include "app/model/QVXmlUtil.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/net/http_client.h"

class QVAppContext;
class QVServerSettings;
namespace platform::graphics {
class Image;
}

class QVRequestManager : public std::enable_shared_from_this<QVRequestManager> {
 public:
  using Response = std::optional<platform::net::HttpResponse>;
  using Error = std::optional<platform::Error>;
  // Response, header, body (bean, text or null), error.
  using Completion = std::function<void(const Response&, std::shared_ptr<QVHeader>, platform::Value, Error)>;
  // Response, header, error (the password change asks for no body).
  using HeaderCompletion = std::function<void(const Response&, std::shared_ptr<QVHeader>, Error)>;
  // Response, reply data, error (signature upload).
  using DataCompletion = std::function<void(const Response&, platform::Bytes, Error)>;
  // Response, outcome, message text, error (registration). The outcome is
  // decided here, once: only a JSON object that states "flag" as an integer
  // answers (whatever the status): 1 is approved, any other refused, with
  // the text of its msgcode (registrationMessageWithCode). Any other reply
  // (empty, not JSON, JSON that is no object, no integer flag, an XML
  // envelope, "flag" or "msgcode" stated twice with values that differ) or
  // a failure after sending is unknown: the server may have stored the
  // application. notSent: the body could not be built or the
  // request never left. The message comes only with a stated flag; the
  // error is the transport's, or the JSON reader's for a body it could not
  // read.
  enum class TradeOutcome;
  using RegisterCompletion =
      std::function<void(const Response&, TradeOutcome, std::optional<std::string>, Error)>;
  // Response, reply text (none for empty data), error (SMS code).
  using TextCompletion = std::function<void(const Response&, std::optional<std::string>, Error)>;
  // Response, merchant bean (a QVMerchantInfo) or nullptr, error.
  using MerchantCompletion = std::function<void(const Response&, std::shared_ptr<QVBean>, Error)>;

  static constexpr double kRequestTimeoutSeconds = 30;
  static constexpr double kUploadTimeoutSeconds = 60;

  // Codes of requests refused before sending (domain QVErrorDomain).
  static constexpr int64_t kErrorMissingValue = 3001;  // failure reason: the parameter's name
  static constexpr int64_t kErrorUnsafeOrderId = 3002;
  static constexpr int64_t kErrorEncryptionFailed = 3003;
  static constexpr int64_t kErrorBodyFile = 3004;  // the upload body could not be written
  static constexpr int64_t kErrorUnsafeParameterName = 3005;
  static constexpr int64_t kErrorUnknownReplyClass = 3006;  // failure reason: the class name
  // Domain of the merchant lookup's server message.
  static constexpr std::string_view kHumanReadableErrorDomain = "QVErrorHumanReadableDomain";

  // The single instance, over QVServerSettings::sharedSettings() and the shared
  // HTTP client.
  static std::shared_ptr<QVRequestManager> defaultManager();
  // Forgets the single instance: the next one reads the settings again. Tests only.
  static void resetForTesting();

  QVRequestManager();
  // Explicit base URLs (trade service; management service including "/boss");
  // a client of its own, or the shared one when null.
  QVRequestManager(std::string baseTradeURLString, std::string baseURLString,
                   std::shared_ptr<platform::net::HttpClient> client = nullptr);

  // ---- the properties
  const std::string& baseTradeURLString() const { return baseTradeURLString_; }
  void setBaseTradeURLString(std::string url) { baseTradeURLString_ = std::move(url); }
  const std::string& baseURLString() const { return baseURLString_; }
  void setBaseURLString(std::string url) { baseURLString_ = std::move(url); }
  // "MMddhhmmss" and "yyMMddhhmmss": 12-hour clock without a marker, device zone.
  const platform::DateFormatter& requestTimeFormatter() const { return requestTimeFormatter_; }
  const platform::DateFormatter& mbsSeqFormatter() const { return mbsSeqFormatter_; }
  // Interface name to full URL, in table order.
  const platform::Dictionary& interfaceDictionary() const { return interfaceDictionary_; }

  // ---- core
  void getWithInterface(std::string_view interfaceName, const platform::Dictionary& params,
                        const platform::ClassInfo* bodyClass, Completion completion);
  // The reply class looked up by its registered name. With no class of that
  // name the request is not sent and fails with kErrorUnknownReplyClass: the
  // reply's text never stands in for a bean.
  void getWithInterface(std::string_view interfaceName, const platform::Dictionary& params,
                        std::string_view bodyClassName, Completion completion);
  // An absent URL fails in the HTTP client (bad URL) and reaches the completion.
  // A request with sendOnce (one whose second copy would do something again:
  // move money, make a second order, change a password already changed; or
  // that carries what the server checks and counts: a card's PIN block, the
  // merchant's password) goes out once at most (HttpRequest::sendOnce): a
  // connection of its own, no redirect followed; getWithInterface sets it
  // from the interface table.
  void getWithURL(const std::optional<std::string>& url, const platform::ClassInfo* bodyClass,
                  Completion completion, bool sendOnce = false);
  // Whether the interface's request must reach the server at most once
  // (HttpRequest::sendOnce), as its row of the interface table says; false
  // for a name not in the table. For callers that build a request of their
  // own to one of these paths.
  static bool sendsOnce(std::string_view interfaceName);
  // nullopt when the interface is not in the table.
  std::optional<std::string> urlWithInterface(std::string_view interfaceName,
                                              const platform::Dictionary& params) const;
  platform::Dictionary preprocessWithInterface(std::string_view interfaceName,
                                               const platform::Dictionary& params) const;
  // The management base URL and the path, with "/" between them when needed.
  std::string imageURLWithRelativePath(std::string_view path) const;
  // No image is served by id: always nullopt.
  std::optional<std::string> imageURLWithId(std::string_view imageId, double width, double height,
                                            bool centralClipped) const;
  // The URL with the values of secret parameters replaced by "***" and card
  // numbers cut to first 6 and last 4.
  static std::string redactedURL(std::string_view url);
  // Upper-case hex MD5 of the values written one after the other, an empty
  // value written as "(null)" (the server computes it so).
  static std::string checksumWithValues(const std::vector<std::string>& values);
  // The app's short version string.
  static std::string clientVersion();
  // The one rule of what a reply says. A request that went out is decided
  // (approved or refused) only by a reply that plainly says one thing:
  //   - it came back: HTTP 200 (a 4xx counts only as a refusal);
  //   - with exactly one header (QVHeader::saysOneThing: one header element,
  //     its "succeed" elements, if several, stating the same, its "errMsg"
  //     elements, if several, the same text) and at most one body, whose
  //     texts a screen goes on with (an order id, a balance, a WeChat
  //     reference), if stated twice, are the same;
  //   - and, under the rule its request answers by (AnswerRule):
  //     succeedFlag: "succeed" says true: approved (a card trade also needs
  //       its body, see cardTradeOutcome); says false: refused, its message
  //       the server's.
  //     weChatCode: one result code in "errMsg", and
  //       under "succeed" true: "00" approves, a code the screens handle
  //         (isHandledWeChatCode) decides as that code;
  //       under "succeed" false: any code but "00" refuses (a screen with a
  //         text of its own for the code shows that text, else the code);
  //       without "succeed" (or one that says neither): "00" approves, a code
  //         the screens handle decides as that code.
  //     A WeChat refusal is any decided code but "00": "W0", "W1", "W5"
  //     refusals proper, "W2" not paid yet, "W4" the payer's password awaited;
  //     the screen acts on the header's errMsg, the code it was decided on.
  // Everything else, once the request went out, is no answer (unknown): the
  // server may have acted on it. A money screen tells it with the alert
  // (QVOutcomeUnknownAlert), any other screen with the network-error text.
  enum class TradeOutcome {
    approved,  // the reply says it went through
    refused,   // the reply says it did not (for WeChat: a decided code but "00")
    notSent,   // it never left the phone (not built, no connection)
    // It went out and no reply that decides came back: a time-out, the
    // connection lost after sending, a redirect, any 5xx, a 4xx that does
    // not refuse, a 200 whose body is empty or unreadable, or whose header
    // is missing, repeated, or says nothing or two things, or whose body
    // says two things.
    unknown,
  };
  // What a header's outcome is read from: its "succeed" flag, or a WeChat
  // result code in its message (the WeChat requests: the payment-code
  // payment and its check, the check of a QR order's payment, the refund).
  enum class AnswerRule { succeedFlag, weChatCode };
  // "00", "W0", "W1", "W2", "W4" and "W5": the WeChat result codes the
  // screens act on by name ("W3" has no screen).
  static bool isHandledWeChatCode(std::string_view code);
  // The outcome of a reply under the rule. `header` is the completion's (that
  // of a 200 reply); the header of a 4xx reply is read here from the
  // response's body, and counts only as a refusal. `bodyClass` is the class
  // the request asked its body as: a 4xx's body is read as that too, so that
  // one reply is read one way whatever its status (a refusal whose body
  // states a text its screen goes on with twice, differently, decides
  // nothing, as a 200 of it would not).
  static TradeOutcome tradeOutcome(const Response& response, const QVHeader* header, const Error& error,
                                   AnswerRule rule = AnswerRule::succeedFlag,
                                   const platform::ClassInfo* bodyClass = nullptr);
  // The same for a caller that read the reply itself, whatever its status,
  // with QVXmlUtil: `replyHeader` is its header (null for none). That of a 200
  // decides; that of a 4xx counts only as a refusal; any other is no answer.
  static TradeOutcome replyOutcome(const Response& response, const QVHeader* replyHeader, const Error& error,
                                   AnswerRule rule);
  // What the body of an approved card trade must hold for the screen to go
  // on: a sale's or void's order (a QVPayResponse with its orderId, which has
  // a character that is not blank: the slip and the signature belong to it),
  // an inquiry's balance (a QVBalanceResponse whose balance is an amount:
  // digits, optionally a point and more digits). A body that says two things
  // has already left the reply undecided (its header says so).
  enum class CardReply { order, balance };
  // tradeOutcome, with an approval whose body lacks what `wanted` names taken
  // as unknown: the server did act, but the screen cannot show what it did.
  static TradeOutcome cardTradeOutcome(const Response& response, const QVHeader* header, const platform::Value& body,
                                       const Error& error, CardReply wanted);
  // Whether the text, without the blanks around it, is an amount a balance
  // can be: "123", "123.4", "1234.56"; not "", "-1", "1.", "abc".
  static bool isBalanceAmount(std::string_view text);
  // Whether a signed slip's upload stands, from its reply. Only a 200 does,
  // and a 200 whatever its body holds (nothing, text that is no reply
  // document, a header that approves or states no outcome), but for a reply
  // that refuses: its one header says one thing and its "succeed" false, or
  // it says two things (QVHeader::saysOneThing), which decides nothing. The
  // order may then have no signature: the slip is kept and sent again. The
  // reply is the upload address's own: the upload follows no redirect, so a
  // redirect (to a Wi-Fi portal, a moved page) is a 3xx and does not stand.
  static bool signUploadStands(const Response& response);

  // ---- login and version
  void checkUpdateWithCompletion(Completion completion);
  void loginWithMobile(const std::string& mobile, const std::string& password, Completion completion);
  void changePasswordWithOldPassword(const std::string& oldPassword, const std::string& newPassword,
                                     HeaderCompletion completion);

  // ---- card trades (ME-series, ZiriZav, Ostrel)
  void payWithResult(const QVSwipeResult& result, Completion completion);
  void queryBalanceWithResult(const QVSwipeResult& result, Completion completion);
  void cancelWithResult(const QVSwipeResult& result, const std::string& orderId, Completion completion);
  void payWithResultm368vozav(const QVSwipeResult& result, Completion completion);
  void queryBalancem368vozavWithResult(const QVSwipeResult& result, Completion completion);
  void M368cancelWithResult(const QVSwipeResult& result, const std::string& orderId, Completion completion);
  void payWithResultmAC000001(const QVSwipeResult& result, Completion completion);
  void queryBalanceAC0001WithResult(const QVSwipeResult& result, Completion completion);
  void AC0001cancelWithResult(const QVSwipeResult& result, const std::string& orderId, Completion completion);

  // ---- keys and EMV parameters (the body's ksn is set to the one asked for)
  void queryIcRidWithCompletion(Completion completion);
  void downloadIcRidWithRid(const std::string& rid, const std::string& index, Completion completion);
  void queryIcAidWithCompletion(Completion completion);
  void downloadIcAidWithAid(const std::string& aid, Completion completion);
  void downloadMasterKeyWithKsn(const std::string& ksn, Completion completion);
  void downloadWorkKeyWithKsn(const std::string& ksn, Completion completion);

  // ---- lists, details, withdrawal (dates: a text or a date value)
  void queryTradeListWithStatus(int status, int page, const platform::Value& startDate,
                                const platform::Value& endDate, Completion completion);
  void queryTradeDetailWithOrderId(const std::string& orderId, Completion completion);
  void usableLimitQueryCompletion(Completion completion);
  void queryTimelyExtractWithStatus(int status, int page, const platform::Value& startDate,
                                    const platform::Value& endDate, Completion completion);
  void newqueryGetCashWithCash(const std::string& cash, Completion completion);
  void queryAccountRecortWithStatus(int status, int page, const platform::Value& startDate,
                                    const platform::Value& endDate, Completion completion);

  // ---- WeChat
  void wechatUnifiedPay(const std::string& amount, Completion completion);
  void wechatMakeSureUnifiedPay(const std::string& referenceNo, Completion completion);
  // The referenceNo of the WeChat detail reply being refunded.
  void wechatApplyRefundOrderDetail(const std::string& referenceNo, Completion completion);
  // The orderId of the trade-list item.
  void wechatOrderDetail(const std::string& orderId, Completion completion);
  void weChatQueryTradeListWithStatus(int status, int page, const platform::Value& startDate,
                                      const platform::Value& endDate, Completion completion);
  void wechatQRCodePay(const std::string& amount, const std::string& authCode, Completion completion);

  // ---- uploads and JSON replies
  // The picture of the signed slip, as JPEG of quality 0.25.
  void signUploadWithImage(const platform::graphics::Image& image, const std::string& orderId,
                           DataCompletion completion);
  void signUploadWithJPEGData(const platform::Bytes& jpeg, const std::string& orderId, DataCompletion completion);
  void registerWithParams(const platform::Dictionary& params, const std::vector<std::filesystem::path>& images,
                          bool isResubmit, RegisterCompletion completion);
  void requestSmsVerifyCodeWithMobile(const std::string& mobile, TextCompletion completion);
  // The Ostrel slip data: the body is a QVAC0001QueryResponse or null; response,
  // header and error are always absent.
  void queryAC0001PrintInfoWIth(const std::string& orderNumber, Completion completion);
  void getInfoWithMobile(const std::string& mobile, MerchantCompletion completion);
  // The text of a registration reply's msgcode (1 to 9), else nullopt.
  static std::optional<std::string> registrationMessageWithCode(int64_t msgcode);
  // What a registration's reply decides (see RegisterCompletion): the
  // outcome, the text of its msgcode into `message` when it states a flag,
  // and the JSON reader's error into `error` for a body it could not read.
  static TradeOutcome registrationOutcome(const Response& response, Error& error,
                                          std::optional<std::string>* message);

 private:
  enum class Family { ME, ZiriZav, Ostrel };
  enum class Trade { Sale, Balance, Void };

  std::shared_ptr<platform::net::HttpClient> client() const;
  void buildInterfaceTable();
  void sendCardTrade(Family family, Trade trade, const QVSwipeResult& result, const std::string& orderId,
                     Completion completion);
  void sendKeyDownload(std::string_view interfaceName, const platform::ClassInfo& bodyClass, const std::string& ksn,
                       Completion completion);
  void sendList(std::string_view interfaceName, platform::Dictionary params, std::string_view bodyClassName,
                Completion completion);
  void postMultipart(std::string_view interfaceName, const std::filesystem::path& bodyFile,
                     const std::string& boundary, bool capitalKeepAlive,
                     std::function<void(platform::net::HttpResult)> done);

  std::string baseTradeURLString_;
  std::string baseURLString_;
  platform::DateFormatter requestTimeFormatter_;
  platform::DateFormatter mbsSeqFormatter_;
  platform::Dictionary interfaceDictionary_;
  std::shared_ptr<platform::net::HttpClient> client_;
};
