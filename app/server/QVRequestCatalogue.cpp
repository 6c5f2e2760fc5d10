// The typed requests of the payment protocol: login and version check, the card
// trades of the three reader families, key and parameter downloads, lists and
// withdrawal, WeChat orders.

#include <initializer_list>
#include <utility>

#include "app/model/QVCheckUpdate.h"
#include "app/model/QVKeyResponses.h"
#include "app/model/QVPayResponse.h"
#include "app/model/QVT0limitQuery.h"
#include "app/model/QVUser.h"
#include "app/server/QVRequestManager.h"
#include "app/server/QVRequestSupport.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/log.h"

using platform::Dictionary;
using platform::Value;
using qvrequest::encryptedWithLoginKey;
using qvrequest::refusal;

namespace {

// The first of the named values that is empty, if any.
std::optional<std::string_view> firstMissing(std::initializer_list<std::pair<std::string_view, const std::string*>> values) {
  // Walks the pairs in the order given and reports the first name whose pointer is null or whose
  // string is empty. Callers list the keys in the order they want them reported, so
  // {"loginMobile", "loginPwd"} with both empty reports "loginMobile".
  for (const auto& [name, value] : values) {
    if (!value || value->empty()) return name;
  }
  // Also the result for an empty list: nothing is missing.
  return std::nullopt;
}

// Posts the refusal on the main queue rather than calling back inline, so a request refused before
// sending reaches its caller asynchronously, just as a server reply does. The caller gets no
// response, no header, a null body, and the error built by refusal(code, reason).
void refuse(QVRequestManager::Completion completion, int64_t code, std::string_view reason) {
  platform::DispatchQueue::main()->async([completion = std::move(completion), error = refusal(code, reason)] {
    // An empty std::function is allowed: the refusal is then dropped.
    if (completion) completion(std::nullopt, nullptr, Value(), error);
  });
}

constexpr std::string_view kCatalogueLogTag = "QVRequestCatalogue";

}  // namespace

// ---- reply classes by name ----------------------------------------------------

void QVRequestManager::getWithInterface(std::string_view interfaceName, const Dictionary& params,
                                        std::string_view bodyClassName, Completion completion) {
  // Resolves the reply class from its name at run time and hands over to the overload that takes a
  // class pointer. That overload builds the URL and sends the request.
  if (const platform::ClassInfo* bodyClass = platform::ClassInfo::named(bodyClassName)) {
    return getWithInterface(interfaceName, params, bodyClass, std::move(completion));
  }
  // An unknown class name ends the call here. Nothing is sent, and the caller receives an error in
  // QVErrorDomain with code kErrorUnknownReplyClass, whose failure reason carries the missing
  // class name.
  platform::log::debug(kCatalogueLogTag, std::string(interfaceName) + ": no reply class named " + std::string(bodyClassName));
  Dictionary info;
  info.set(std::string(platform::kLocalizedDescriptionKey), "暂不支持该业务");
  info.set(std::string(platform::kLocalizedFailureReasonKey), std::string(bodyClassName));
  platform::DispatchQueue::main()->async([completion = std::move(completion),
              error = platform::Error(std::string(QVErrorDomain), kErrorUnknownReplyClass, std::move(info))] {
    if (completion) completion(std::nullopt, nullptr, Value(), error);
  });
}

// ---- login and version ------------------------------------------------------

void QVRequestManager::checkUpdateWithCompletion(Completion completion) {
  Dictionary params;
  // preprocessWithInterface first fills in mbsc_phoneOS, mbsSeqNo, mbsc_clientVersion and tradeId,
  // then copies the caller's params over them. A key set here therefore replaces the default; here
  // the phone OS goes out as the number 1 instead of the text "1".
  params.set("mbsc_phoneOS", 1);
  params.set("appName", "com.Orlenta");
  params.set("mbsc_clientVersion", clientVersion());
  getWithInterface("UPDATE", params, &QVCheckUpdate::staticClass(), std::move(completion));
}

void QVRequestManager::loginWithMobile(const std::string& mobile, const std::string& password,
                                       Completion completion) {
  // Both values are checked before any encryption, and the mobile is reported first when both are
  // empty.
  if (auto missing = firstMissing({{"loginMobile", &mobile}, {"loginPwd", &password}})) {
    return refuse(std::move(completion), kErrorMissingValue, *missing);
  }
  // Only the password is encrypted, and the mobile goes out as given. An encryption that yields
  // nothing ends in a kErrorEncryptionFailed refusal that names loginPwd.
  auto cipher = encryptedWithLoginKey(password);
  if (!cipher) return refuse(std::move(completion), kErrorEncryptionFailed, "loginPwd");
  Dictionary params;
  params.set("loginMobile", mobile);
  params.set("loginPwd", *cipher);
  params.set("merchantCatagory", "COM_MPOS");
  // LOGIN is marked sendOnce in the interface table, so a failed login is never resent by the HTTP
  // client.
  getWithInterface("LOGIN", params, &QVUser::staticClass(), std::move(completion));
}

void QVRequestManager::changePasswordWithOldPassword(const std::string& oldPassword, const std::string& newPassword,
                                                     HeaderCompletion completion) {
  // Adapts the body-less HeaderCompletion to a Completion by dropping the body. This lets the
  // shared refuse and getWithInterface paths serve this request unchanged.
  Completion wrapped = [completion = std::move(completion)](const Response& response,
                                                           std::shared_ptr<QVHeader> header, Value, Error error) {
    if (completion) completion(response, std::move(header), std::move(error));
  };
  // The mobile comes from the logged-in user. Without one it stays empty and the request is
  // refused as a missing loginMobile.
  auto user = qvrequest::currentUser();
  std::string mobile = user ? user->mobile : std::string();
  if (auto missing = firstMissing({{"loginMobile", &mobile}, {"loginPwd", &oldPassword}, {"newLoginPwd", &newPassword}})) {
    return refuse(std::move(wrapped), kErrorMissingValue, *missing);
  }
  auto oldCipher = encryptedWithLoginKey(oldPassword);
  auto newCipher = encryptedWithLoginKey(newPassword);
  // A failure on either password is reported under loginPwd, even when only the new password
  // failed to encrypt.
  if (!oldCipher || !newCipher) return refuse(std::move(wrapped), kErrorEncryptionFailed, "loginPwd");
  Dictionary params;
  params.set("loginMobile", mobile);
  params.set("loginPwd", *oldCipher);
  params.set("newLoginPwd", *newCipher);
  // With no body class, getWithURL hands back the whole reply as text, and the wrapper above then
  // discards it; only the response, header and error reach the caller.
  getWithInterface("CHANGE_PWD", params, nullptr, std::move(wrapped));
}

// ---- card trades ------------------------------------------------------------

void QVRequestManager::sendCardTrade(Family family, Trade trade, const QVSwipeResult& result,
                                     const std::string& orderId, Completion completion) {
  // Indexed by the Trade's integer value, so the order of these names must follow the order of the
  // Trade enum.
  static constexpr const char* kInterfaces[] = {"GATHER", "QUERY_BALNCE", "CANCEL"};
  const char* interfaceName = kInterfaces[static_cast<int>(trade)];
  // A balance inquiry parses its reply as QVBalanceResponse; a sale or a void parses it as
  // QVPayResponse.
  const platform::ClassInfo* bodyClass =
      trade == Trade::Balance ? &QVBalanceResponse::staticClass() : &QVPayResponse::staticClass();
  // Only the balance inquiry carries no amount, neither in the query nor in the ME checksum.
  const bool withAmount = trade != Trade::Balance;

  // This check runs for all three families before anything else, so a void without an order id
  // never reads the user or the clock.
  if (trade == Trade::Void && orderId.empty()) return refuse(std::move(completion), kErrorMissingValue, "orderId");
  // With no logged-in user, mobile and merchantNo are empty. The ME branch refuses on that, while
  // the other branches send them as "".
  auto user = qvrequest::currentUser();
  const std::string mobile = user ? user->mobile : std::string();
  const std::string merchantNo = user ? user->merchantNo : std::string();

  // One reading of the clock for the request time and the sequence number.
  const platform::Date now = platform::Clock::current().now();
  // The same instant also feeds the sequence number in the other branches, so requestTime and
  // mbsSeqNo in the checksum describe one moment.
  const std::string requestTime = requestTimeFormatter_.string(now);
  Dictionary params;

  if (family == Family::ME) {
    // The reader's MAC covers these values: every one must be there.
    auto missing = firstMissing({{"loginMobile", &mobile},
                                 {"merchantNo", &result.merchantNo},
                                 {"divNo", &result.ksn},
                                 {"trackMsg", &result.trackMsg},
                                 {"cardPwd", &result.cardPwd},
                                 {"mbsSeqNo", &result.mbsSeqNo},
                                 {"mac", &result.mac}});
    // The amount is checked only after the seven shared values, so it is reported only when all of
    // those are present.
    if (!missing && withAmount) missing = firstMissing({{"amount", &result.amount}});
    if (missing) return refuse(std::move(completion), kErrorMissingValue, *missing);
    // The checksum order is ksn, track, PIN block, amount when there is one, request time, then
    // the reader's own sequence number. A sale therefore hashes six values and a balance inquiry
    // five. checksumWithValues concatenates them, writing "(null)" for an empty one, and returns
    // the MD5 in upper case.
    std::vector<std::string> sum = {result.ksn, result.trackMsg, result.cardPwd};
    if (withAmount) sum.push_back(result.amount);
    sum.push_back(requestTime);
    sum.push_back(result.mbsSeqNo);
    params.set("loginMobile", mobile);
    params.set("merchantNo", result.merchantNo);
    // In this family the KSN travels as divNo; the other families send result.divNo instead.
    params.set("divNo", result.ksn);
    params.set("trackMsg", result.trackMsg);
    params.set("cardPwd", result.cardPwd);
    // ME reuses the sequence number the reader produced. Setting it here replaces the default
    // mbsSeqNo that preprocessWithInterface would add.
    params.set("mbsSeqNo", result.mbsSeqNo);
    params.set("requestTime", requestTime);
    params.set("md5Msg", checksumWithValues(sum));
    params.set("newTransMacFlag", "yes");
    if (withAmount) params.set("amount", result.amount);
    if (trade == Trade::Void) params.set("orderId", orderId);
    params.set("mac", result.mac);
    params.set("macFlag", "yes");
    params.set("diviDevice", "ruvererbox");
    // The EMV fields are optional and are sent only when the reader filled them.
    if (!result.f55.empty()) params.set("f55", result.f55);
    if (!result.f23.empty()) params.set("f23", result.f23);
    return getWithInterface(interfaceName, params, bodyClass, std::move(completion));
  }

  // ZiriZav and Ostrel: a new sequence number; a missing value is sent as ""
  // while the checksum holds "(null)" in its place.
  const std::string seqNo = mbsSeqFormatter_.string(now);
  // These families hash divNo rather than the KSN, and a sequence number made now rather than the
  // reader's.
  std::vector<std::string> sum = {result.divNo, result.trackMsg, result.cardPwd};
  // The Ostrel checksum keeps the amount's place even for a balance inquiry.
  if (withAmount || family == Family::Ostrel) sum.push_back(withAmount ? result.amount : std::string());
  sum.push_back(requestTime);
  sum.push_back(seqNo);
  const std::string md5Msg = checksumWithValues(sum);
  // Captures params by reference so each branch can add the optional EMV fields at its own point.
  auto optionalFields = [&] {
    if (!result.f55.empty()) params.set("f55", result.f55);
    if (!result.f23.empty()) params.set("f23", result.f23);
  };

  params.set("loginMobile", QVStringOrEmpty(mobile));
  params.set("md5Msg", QVStringOrEmpty(md5Msg));
  params.set("cardPwd", QVStringOrEmpty(result.cardPwd));
  params.set("divNo", QVStringOrEmpty(result.divNo));
  if (family == Family::ZiriZav) {
    params.set("requestTime", QVStringOrEmpty(requestTime));
    params.set("newTransMacFlag", "yes");
    params.set("trackRandom", QVStringOrEmpty(result.trackRandom));
    optionalFields();
    // This explicit seqNo replaces the default mbsSeqNo, so the value sent is the one inside
    // md5Msg.
    params.set("mbsSeqNo", QVStringOrEmpty(seqNo));
    params.set("merchantNo", QVStringOrEmpty(merchantNo));
    params.set("diviDevice", "m368vozav");
    if (withAmount) params.set("amount", QVStringOrEmpty(result.amount));
    if (trade == Trade::Void) params.set("orderId", orderId);
    params.set("trackMsg", QVStringOrEmpty(result.trackMsg));
    // This fixed version and phone OS replace the defaults that preprocessWithInterface takes from
    // the app bundle.
    params.set("mbsc_clientVersion", "1.3.1");
    params.set("mbsc_phoneOS", "1");
    params.set("pinRandom", QVStringOrEmpty(result.pinRandom));
  } else {
    optionalFields();
    params.set("requestTime", QVStringOrEmpty(requestTime));
    params.set("mbsSeqNo", QVStringOrEmpty(seqNo));
    params.set("merchantNo", QVStringOrEmpty(merchantNo));
    params.set("diviDevice", "i30");
    if (withAmount) params.set("amount", QVStringOrEmpty(result.amount));
    // Ostrel sends the reader's randomNumber as "random"; ZiriZav instead sends trackRandom and
    // pinRandom.
    params.set("random", QVStringOrEmpty(result.randomNumber));
    params.set("trackMsg", QVStringOrEmpty(result.trackMsg));
    params.set("mbsc_clientVersion", "1.3.2");
    params.set("mbsc_phoneOS", "1");
    if (trade == Trade::Void) params.set("orderId", orderId);
  }
  getWithInterface(interfaceName, params, bodyClass, std::move(completion));
}

// Each of these entry points only fixes the reader family and the trade. Sale and balance pass an
// empty order id, which sendCardTrade refuses only for a void.
void QVRequestManager::payWithResult(const QVSwipeResult& r, Completion c) {
  sendCardTrade(Family::ME, Trade::Sale, r, {}, std::move(c));
}
void QVRequestManager::queryBalanceWithResult(const QVSwipeResult& r, Completion c) {
  sendCardTrade(Family::ME, Trade::Balance, r, {}, std::move(c));
}
void QVRequestManager::cancelWithResult(const QVSwipeResult& r, const std::string& orderId, Completion c) {
  sendCardTrade(Family::ME, Trade::Void, r, orderId, std::move(c));
}
void QVRequestManager::payWithResultm368vozav(const QVSwipeResult& r, Completion c) {
  sendCardTrade(Family::ZiriZav, Trade::Sale, r, {}, std::move(c));
}
void QVRequestManager::queryBalancem368vozavWithResult(const QVSwipeResult& r, Completion c) {
  sendCardTrade(Family::ZiriZav, Trade::Balance, r, {}, std::move(c));
}
void QVRequestManager::M368cancelWithResult(const QVSwipeResult& r, const std::string& orderId, Completion c) {
  sendCardTrade(Family::ZiriZav, Trade::Void, r, orderId, std::move(c));
}
void QVRequestManager::payWithResultmAC000001(const QVSwipeResult& r, Completion c) {
  sendCardTrade(Family::Ostrel, Trade::Sale, r, {}, std::move(c));
}
void QVRequestManager::queryBalanceAC0001WithResult(const QVSwipeResult& r, Completion c) {
  sendCardTrade(Family::Ostrel, Trade::Balance, r, {}, std::move(c));
}
void QVRequestManager::AC0001cancelWithResult(const QVSwipeResult& r, const std::string& orderId, Completion c) {
  sendCardTrade(Family::Ostrel, Trade::Void, r, orderId, std::move(c));
}

// ---- keys and EMV parameters ------------------------------------------------

void QVRequestManager::queryIcRidWithCompletion(Completion completion) {
  // No params of its own: only the defaults from preprocessWithInterface go out.
  getWithInterface("QUERY_IC_RID", {}, &QVRidQueryResponse::staticClass(), std::move(completion));
}

void QVRequestManager::downloadIcRidWithRid(const std::string& rid, const std::string& index, Completion completion) {
  // The index travels under the key "ind", so that is the name reported when it is missing.
  if (auto missing = firstMissing({{"rid", &rid}, {"ind", &index}})) {
    return refuse(std::move(completion), kErrorMissingValue, *missing);
  }
  getWithInterface("IC_RID", {{"rid", rid}, {"ind", index}}, &QVRidResponse::staticClass(), std::move(completion));
}

void QVRequestManager::queryIcAidWithCompletion(Completion completion) {
  getWithInterface("QUERY_IC_AID", {}, &QVAidQueryResponse::staticClass(), std::move(completion));
}

void QVRequestManager::downloadIcAidWithAid(const std::string& aid, Completion completion) {
  // A single value, so no list check is needed.
  if (aid.empty()) return refuse(std::move(completion), kErrorMissingValue, "aid");
  getWithInterface("IC_AID", {{"aid", aid}}, &QVAidResponse::staticClass(), std::move(completion));
}

void QVRequestManager::sendKeyDownload(std::string_view interfaceName, const platform::ClassInfo& bodyClass,
                                       const std::string& ksn, Completion completion) {
  // Both key downloads need the reader's KSN and the logged-in merchant's mobile, checked in that
  // order.
  auto user = qvrequest::currentUser();
  std::string mobile = user ? user->mobile : std::string();
  if (auto missing = firstMissing({{"divNo", &ksn}, {"loginMobile", &mobile}})) {
    return refuse(std::move(completion), kErrorMissingValue, *missing);
  }
  // Captures the KSN by value, because the caller's string may be gone when the reply arrives.
  // When the body is a QVBean, the wrapper stores that KSN under "ksn" before passing the reply
  // on; any other body passes through untouched.
  Completion wrapped = [ksn, completion = std::move(completion)](const Response& response,
                                                                std::shared_ptr<QVHeader> header, Value body,
                                                                Error error) {
    // The reply is tied to the reader it was asked for.
    if (auto bean = std::dynamic_pointer_cast<QVBean>(body.object())) bean->setValueForKey("ksn", Value(ksn));
    if (completion) completion(response, std::move(header), std::move(body), std::move(error));
  };
  getWithInterface(interfaceName, {{"divNo", ksn}, {"loginMobile", mobile}}, &bodyClass, std::move(wrapped));
}

void QVRequestManager::downloadMasterKeyWithKsn(const std::string& ksn, Completion completion) {
  sendKeyDownload("MASTER_KEY", QVMasterKeyResponse::staticClass(), ksn, std::move(completion));
}

void QVRequestManager::downloadWorkKeyWithKsn(const std::string& ksn, Completion completion) {
  sendKeyDownload("WORK_KEY", QVWorkKeyResponse::staticClass(), ksn, std::move(completion));
}

// ---- lists, details, withdrawal -----------------------------------------------

// Requests that need the logged-in merchant. The body classes of the record
// screens are looked up by name: the merchant screens own them.
void QVRequestManager::sendList(std::string_view interfaceName, Dictionary params, std::string_view bodyClassName,
                                Completion completion) {
  // Refuses under the name "merchant" when nobody is logged in. Callers have already filled in
  // empty user fields by then, but those params are discarded. A reply class name that does not
  // resolve ends in the unknown-class error of getWithInterface.
  if (!qvrequest::currentUser()) return refuse(std::move(completion), kErrorMissingValue, "merchant");
  getWithInterface(interfaceName, params, bodyClassName, std::move(completion));
}

void QVRequestManager::queryTradeListWithStatus(int status, int page, const Value& startDate, const Value& endDate,
                                                Completion completion) {
  auto user = qvrequest::currentUser();
  Dictionary params;
  // Params are built even without a user; sendList refuses the request before it is sent.
  params.set("loginMobile", user ? user->mobile : std::string());
  params.set("payStatus", status);
  params.set("currPage", page);
  params.set("startDate", startDate);
  params.set("endDate", endDate);
  sendList("TRADE_LIST", std::move(params), "QVTradeListResponse", std::move(completion));
}

void QVRequestManager::queryTradeDetailWithOrderId(const std::string& orderId, Completion completion) {
  // Needs no logged-in user. The reply class is resolved by name only when the order id is
  // present.
  if (orderId.empty()) return refuse(std::move(completion), kErrorMissingValue, "orderId");
  getWithInterface("TRADE_DETAILS", {{"orderId", orderId}}, "QVTradeDetailResponse",
                   std::move(completion));
}

void QVRequestManager::usableLimitQueryCompletion(Completion completion) {
  auto user = qvrequest::currentUser();
  // Refused under merchantNo when nobody is logged in, because the merchant number is the only
  // param.
  if (!user) return refuse(std::move(completion), kErrorMissingValue, "merchantNo");
  getWithInterface("USABLELIMITQUERY", {{"merchantNo", user->merchantNo}}, &QVT0limitQuery::staticClass(),
                   std::move(completion));
}

// The status argument is ignored: the cash list is filtered by merchant, page and dates only.
void QVRequestManager::queryTimelyExtractWithStatus(int, int page, const Value& startDate, const Value& endDate,
                                                    Completion completion) {
  auto user = qvrequest::currentUser();
  Dictionary params;
  params.set("merchantNo", user ? user->merchantNo : std::string());
  params.set("currPage", page);
  params.set("startDate", startDate);
  params.set("endDate", endDate);
  sendList("CASH_LIST", std::move(params), "QVTimelyExtractResponse", std::move(completion));
}

void QVRequestManager::newqueryGetCashWithCash(const std::string& cash, Completion completion) {
  auto user = qvrequest::currentUser();
  // The user is read first, but only the cash amount is checked here; sendList checks the user.
  // GETCASH_LIST is sendOnce, so it is never resent by the client.
  if (cash.empty()) return refuse(std::move(completion), kErrorMissingValue, "cash");
  Dictionary params;
  params.set("merchantNo", user ? user->merchantNo : std::string());
  params.set("cash", cash);
  sendList("GETCASH_LIST", std::move(params), "QVGetCashResponse", std::move(completion));
}

void QVRequestManager::queryAccountRecortWithStatus(int status, int page, const Value& startDate,
                                                    const Value& endDate, Completion completion) {
  auto user = qvrequest::currentUser();
  Dictionary params;
  params.set("settleType", "CASH");
  params.set("merchantNo", user ? user->merchantNo : std::string());
  params.set("startDate", startDate);
  params.set("endDate", endDate);
  params.set("currPage", page);
  // A status of 2 sends no status filter at all; any other value goes out as decimal text, e.g. 1
  // as "1".
  if (status != 2) params.set("status", std::to_string(status));
  sendList("SETTLE_LIST", std::move(params), "QVAccountRecortResponse", std::move(completion));
}

// ---- WeChat -------------------------------------------------------------------

void QVRequestManager::wechatUnifiedPay(const std::string& amount, Completion completion) {
  auto user = qvrequest::currentUser();
  // The user is checked before the amount, so with both absent the refusal names merchantNo.
  if (!user) return refuse(std::move(completion), kErrorMissingValue, "merchantNo");
  if (amount.empty()) return refuse(std::move(completion), kErrorMissingValue, "amount");
  // One sequence number serves both the mbsSeqNo param and the checksum. Setting it explicitly
  // replaces the default that preprocessWithInterface would make from a separate clock reading.
  std::string seqNo = mbsSeqFormatter_.string(platform::Clock::current().now());
  Dictionary params;
  params.set("merchantNo", user->merchantNo);
  params.set("amount", amount);
  params.set("mbsSeqNo", seqNo);
  // The checksum is merchantNo, amount and seqNo concatenated, e.g. "M1" + "100" + seqNo, then MD5
  // in upper case.
  params.set("md5Msg", checksumWithValues({user->merchantNo, amount, seqNo}));
  params.set("newTransMacFlag", "yes");
  getWithInterface("WECHAT_UNIFIEDPAY", params, "QVWeChatResponse", std::move(completion));
}

void QVRequestManager::wechatMakeSureUnifiedPay(const std::string& referenceNo, Completion completion) {
  auto user = qvrequest::currentUser();
  if (!user) return refuse(std::move(completion), kErrorMissingValue, "merchantNo");
  Dictionary params;
  params.set("merchantNo", user->merchantNo);
  params.set("referenceNo", referenceNo);
  // The confirmation carries a fresh sequence number but no checksum.
  params.set("mbsSeqNo", mbsSeqFormatter_.string(platform::Clock::current().now()));
  getWithInterface("WECHAT_CONFIRMPAY", params, "QVWeChatResponse", std::move(completion));
}

void QVRequestManager::wechatApplyRefundOrderDetail(const std::string& referenceNo, Completion completion) {
  auto user = qvrequest::currentUser();
  if (!user) return refuse(std::move(completion), kErrorMissingValue, "merchantNo");
  Dictionary params;
  params.set("merchantNo", user->merchantNo);
  params.set("referenceNo", referenceNo);
  // WECHAT_APPLYREFOUND is sendOnce, so a refund application is never resent by the client.
  params.set("mbsSeqNo", mbsSeqFormatter_.string(platform::Clock::current().now()));
  getWithInterface("WECHAT_APPLYREFOUND", params, "QVWeChatDetailResponse", std::move(completion));
}

void QVRequestManager::wechatOrderDetail(const std::string& orderId, Completion completion) {
  Dictionary params;
  params.set("orderId", orderId);
  // These values replace the defaults: tradeId "WechatInfo" instead of the interface name, and
  // phone OS "0" instead of "1".
  params.set("tradeId", "WechatInfo");
  params.set("mbsc_phoneOS", "0");
  params.set("mbsSeqNo", mbsSeqFormatter_.string(platform::Clock::current().now()));
  params.set("mbsc_clientVersion", clientVersion());
  getWithInterface("TRADEWECHATORDERDETAIL", params, "QVWeChatDetailResponse", std::move(completion));
}

void QVRequestManager::weChatQueryTradeListWithStatus(int status, int page, const Value& startDate,
                                                      const Value& endDate, Completion completion) {
  auto user = qvrequest::currentUser();
  Dictionary params;
  params.set("loginMobile", user ? user->mobile : std::string());
  params.set("merchantNo", user ? user->merchantNo : std::string());
  // As for the order detail, the tradeId and phone OS given here replace the defaults; sendList
  // still refuses when nobody is logged in.
  params.set("tradeId", "WechatTransList");
  params.set("mbsc_phoneOS", "0");
  params.set("mbsSeqNo", mbsSeqFormatter_.string(platform::Clock::current().now()));
  params.set("payStatus", status);
  params.set("currPage", page);
  params.set("startDate", startDate);
  params.set("mbsc_clientVersion", clientVersion());
  params.set("endDate", endDate);
  sendList("TRADEWECHATORDER_LIST", std::move(params), "QVTradeListResponse", std::move(completion));
}

void QVRequestManager::wechatQRCodePay(const std::string& amount, const std::string& authCode, Completion completion) {
  auto user = qvrequest::currentUser();
  if (!user) return refuse(std::move(completion), kErrorMissingValue, "merchantNo");
  // Amount is checked before authCode; both come after the user check.
  if (auto missing = firstMissing({{"amount", &amount}, {"authCode", &authCode}})) {
    return refuse(std::move(completion), kErrorMissingValue, *missing);
  }
  std::string seqNo = mbsSeqFormatter_.string(platform::Clock::current().now());
  Dictionary params;
  params.set("merchantNo", user->merchantNo);
  params.set("amount", amount);
  params.set("authCode", authCode);
  params.set("mbsSeqNo", seqNo);
  params.set("mbsc_phoneOS", 1);
  params.set("loginMobile", user->mobile);
  // The authCode is sent but is not part of the checksum, which covers merchantNo, amount and
  // seqNo only.
  params.set("md5Msg", checksumWithValues({user->merchantNo, amount, seqNo}));
  // Replaces the default tradeId, which would otherwise be the interface name QRCODEREADERPAY.
  params.set("tradeId", "mircoPay");
  getWithInterface("QRCODEREADERPAY", params, "QVWeChatResponse", std::move(completion));
}
