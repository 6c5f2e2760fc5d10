#pragma once
// Inside of the local payment server, shared by its handler files. Not for users
// of the server: they see payment_server.h only.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/mutex.h"
#include "sim/paymentserver/crypto.h"
#include "sim/paymentserver/database.h"
#include "sim/paymentserver/http_front.h"
#include "sim/paymentserver/jpeg_check.h"
#include "sim/paymentserver/payment_server.h"
#include "sim/paymentserver/wire.h"

namespace sim {

// One request as the handlers see it.
struct Request {
  std::string method;
  std::string path;  // without the query
  wire::Query query;
  std::string contentType;
  std::string body;
  std::string target{};  // path and query as received
};

using Reply = http::Outgoing;
using Answer = http::Answer;

// The rest of a request once its pictures have a verdict, as the pool's
// completion: its reply goes to `answer`, and an exception answers "500" as
// the front does for a handler's.
jpeg::DecodePool::Done afterDecode(Answer answer, std::function<Reply(jpeg::DecodePool::Verdict)> rest);

// The map service's reverse geocoding, as the sandbox answers it: JSON with
// "status" and, for a point inside the sandbox's map, "result" with
// "formatted_address"; a point outside it has no address. A wrong "ak" is
// refused with status 200 and a message.
Reply reverseGeocode(const Request& request);

// Result codes of the header (the WeChat interfaces put their own codes there).
namespace code {
inline constexpr const char* kOk = "0000";
inline constexpr const char* kBadRequest = "1001";
inline constexpr const char* kChecksum = "1002";
inline constexpr const char* kLogin = "1003";
inline constexpr const char* kRefused = "1004";
inline constexpr const char* kNotFound = "1005";
inline constexpr const char* kNotAllowed = "1006";
inline constexpr const char* kDuplicate = "1007";
inline constexpr const char* kInjected = "9001";
}  // namespace code

// The reply envelope: <response><header>…</header><body>…</body></response>.
// The body writer runs inside the body element; without one there is no body.
using BodyWriter = std::function<void(wire::XmlWriter&)>;
Reply envelope(bool succeed, std::string_view errCode, std::string_view errMsg,
               const BodyWriter& body = {}, int status = 200);
Reply success(const BodyWriter& body = {});
Reply failure(std::string_view errCode, std::string_view errMsg, int status = 200);
Reply jsonReply(const std::string& json, int status = 200);

// Local time texts of the clock's now.
double nowSeconds();
std::string timeText(const char* strftimePattern, double seconds);
std::string nowText(const char* strftimePattern);
std::string today();  // "yyyy-MM-dd"
// A stored trade time "yyyy-MM-dd HH:mm:ss" as the WeChat interfaces give it:
// "yyyy/MM/dd HH:mm:ss".
std::string weChatTimeText(const std::string& stored);
bool isDateText(std::string_view text);

// A signed slip as the app sends it (a JPEG at low quality) takes some tens of
// kilobytes; a signature upload may carry this much picture.
inline constexpr uint64_t kMaxSignatureBytes = 2 * 1024 * 1024;
// The signature upload's refusal of a bigger one.
Reply signatureTooLarge();
// The registration's refusal of a body over the server's limit (its photos).
Reply registrationTooLarge();
// What a request refused for load alone says: send it again shortly.
inline constexpr const char* kBusyText = "服务器繁忙，请稍后再试";

// Sizes of the pages of every list.
inline constexpr int64_t kPageSize = 10;

struct PaymentServer::Impl {
  PaymentServerOptions options;
  std::unique_ptr<Database> db;
  std::optional<crypto::RsaKeyPair> rsa;
  std::string secret;
  std::unique_ptr<http::Front> http;
  int port = 0;
  std::atomic<uint64_t> acceptedBefore{0};  // the front's count when it last stopped
  // Where uploaded pictures decode (see DecodePool). Cheap ones (a signature,
  // small photos: up to 4 ms of decoding by jpeg::decodeCost's estimate, which
  // the time taken passes by 1.6 times at most) decode at once on the
  // request's worker and are never refused for load. Costly ones decode two
  // at a time on threads of the pool's own, queued up to 8 s of estimated
  // decoding (some 30 registrations of five 6-megapixel photos, 6 of
  // progressive ones), each client to its share and to eight requests: the merchant of a signed order, the
  // mobile number a registration is for (every client comes from 127.0.0.1).
  // Their request is answered when they are decoded: no worker waits for the
  // pool, so beside the four slow-fault replies that may each hold one, four
  // of the front's eight always serve other requests. No picture's decoding
  // is estimated past 2 s, and a stop ends the decodes under way.
  static constexpr size_t kDecodeThreads = 2;
  static constexpr uint64_t kCheapDecode = 4'000'000;       // ns (see jpeg::decodeCost)
  static constexpr uint64_t kDecodeBudget = 8'000'000'000;  // ns
  static constexpr size_t kDecodeRequestsPerClient = 8;
  std::unique_ptr<jpeg::DecodePool> pictures;

  mutable platform::Mutex stateMutex;
  Fault fault GUARDED_BY(stateMutex);
  DelayFunction delay GUARDED_BY(stateMutex);
  bool updateRequired GUARDED_BY(stateMutex) = false;
  std::map<std::string, std::string> smsOutbox GUARDED_BY(stateMutex);
  DemoMerchant demo GUARDED_BY(stateMutex);
  std::set<std::string> weChatOff GUARDED_BY(stateMutex);  // merchant numbers that get "W0"
  std::string hoursBegin GUARDED_BY(stateMutex) = "0:00";  // withdrawal hours
  std::string hoursEnd GUARDED_BY(stateMutex) = "23:59";
  int slowWaiting GUARDED_BY(stateMutex) = 0;  // slow faults waiting now
  // Requests as they arrive, by path; a client can name many paths, so only
  // so many are counted.
  static constexpr size_t kMaxCountedPaths = 1024;
  std::map<std::string, int, std::less<>> received GUARDED_BY(stateMutex);

  // A stop ends the waits of slow faults.
  platform::Mutex stopMutex;
  bool stopping GUARDED_BY(stopMutex) = false;

  int lockFd = -1;  // holds the data folder's lock while serving
  bool lockDataDir(platform::Error* error);
  void unlockDataDir();
  void removeStaleTemporaries();

  // Handlers change the store one request at a time (dispatch takes it, but an
  // upload takes it itself around its store work). It guards no field: the
  // store has its own lock; this one makes a handler's statements one change.
  platform::Mutex requestMutex ACQUIRED_BEFORE(stateMutex);

  // --- glue (payment_server.cpp)
  // A request's reply goes to `answer` once: at once, or for an upload with
  // costly pictures, from the pool's thread when they are decoded.
  void serve(http::Incoming in, Answer answer);
  void handle(std::shared_ptr<const Request> request, const std::string& faultHeader,
              const std::string& faultMessage, const std::string& faultDelay, Answer answer);
  void dispatch(std::shared_ptr<const Request> request, Answer answer);
  Reply admin(const Request& request);
  std::optional<Fault> takeFault(const std::string& header, const std::string& message,
                                 const std::string& delay);

  // --- store (store_schema.cpp)
  bool openStore(platform::Error* error);
  void seedDemo();
  std::optional<Database::Row> merchantByMobile(const std::string& mobile);
  std::optional<Database::Row> merchantByNo(const std::string& merchantNo);
  std::string newMerchantNo();
  std::string newOrderId();
  std::string newDigits(size_t count);
  // The device bound to the merchant; an unknown serial is bound on first use.
  // Nullopt with a refusal when it belongs to another merchant.
  std::optional<Database::Row> bindDevice(const std::string& sn, const std::string& merchantNo,
                                          Reply* refusal);
  std::string deriveKey(const std::string& sn, std::string_view label, size_t length) const;
  int64_t todaySalesFen(const std::string& merchantNo);
  int64_t todayWithdrawnFen(const std::string& merchantNo);

  // Common checks: every listed key present and non-empty.
  static std::optional<Reply> requireKeys(const Request& request,
                                          std::initializer_list<std::string_view> keys);
  // The merchant named by the key's value (a mobile number or a merchant number),
  // refused when unknown or when its review failed (openStatus "3").
  std::optional<Database::Row> activeMerchant(const std::string& merchantNo,
                                              const std::string& mobile, Reply* refusal);
  std::optional<std::string> decryptText(const std::string& hex) const;
  bool weChatSupported(const std::string& merchantNo);
  bool setWeChatSupported(const std::string& mobile, bool supported);
  // --- demo records (sandbox_seed.cpp)
  bool seed(const std::string& mobile, const SeedOptions& options);

  // --- account (account_handlers.cpp)
  Reply versionCheck(const Request& request);
  Reply login(const Request& request);
  Reply changePassword(const Request& request);
  Reply smsCode(const Request& request);
  void registration(std::shared_ptr<const Request> request, bool resubmit, Answer answer);
  Reply merchantLookup(const Request& request);

  // --- money requests sent again (money_requests.cpp): card sales and voids,
  // payment-code collections (not withdrawals nor WeChat refunds: see there)
  struct MoneyRequest {
    std::string key;          // what names the request (for a sale: the reader and its moment)
    std::string fingerprint;  // what the request asks for (keyed digest)
  };
  MoneyRequest moneyRequest(const Request& request, std::string_view interface) const;
  MoneyRequest weChatCollection(const Request& request, const std::string& merchantNo) const;
  // For a key used before: the first reply again for the very same request, a
  // duplicate refusal for another. Nullopt for a new key.
  std::optional<Reply> answeredBefore(const MoneyRequest& money);
  void remember(const MoneyRequest& money, const Reply& reply);

  // --- trades (trade_handlers.cpp)
  Reply cardTrade(const Request& request, std::string_view interface);
  Reply weChatUnifiedPay(const Request& request);
  Reply weChatMicroPay(const Request& request);
  Reply weChatConfirm(const Request& request);
  Reply weChatRefund(const Request& request);
  Reply keyDownload(const Request& request, std::string_view interface);
  Reply slipData(const Request& request);
  void signatureUpload(std::shared_ptr<const Request> request, Answer answer);
  Reply signatureImage(const Request& request);

  // --- records (record_handlers.cpp)
  Reply tradeList(const Request& request, bool weChat);
  // The order named by the request's "orderId" on a channel ("card" or
  // "wechat"), when it exists and belongs to an active merchant; otherwise
  // nullopt with the reply to send in *refusal.
  std::optional<Database::Row> ownedOrder(const Request& request, std::string_view channel, Reply* refusal);
  Reply tradeDetail(const Request& request);
  Reply weChatDetail(const Request& request);
  Reply usableLimit(const Request& request);
  Reply cashList(const Request& request);
  Reply withdraw(const Request& request);
  Reply settlementList(const Request& request);
};

}  // namespace sim
