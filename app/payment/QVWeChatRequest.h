#pragma once
// The two GETs the WeChat payment-code screens build themselves (the
// micro-pay of a scanned payment code and the check of a payment the payer
// confirms with a password), and the reading of their replies.
//
// They go to the trade service of QVServerSettings, without the request
// manager's common parameters and checksum. Every value is percent-encoded
// (QVString::stringByURLEncoding), so a scanned code holding "&amount=0.01"
// stays inside its own parameter. The reply is the server's XML envelope; the
// screens act on the result code in its header's message.

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace QVWeChatRequest {

inline constexpr const char* kMicroPayPath = "/wechat/mircoPay";
inline constexpr const char* kConfirmPayPath = "/wechat/confirmPay";
inline constexpr const char* kConfirmClientVersion = "1.1.1";
// Taken literally: "SS" after the minute is the hundredths of the second
// (there is no seconds field).
inline constexpr const char* kSequencePattern = "yyyyMMddHHmmSS";
inline constexpr double kTimeoutSeconds = 30;

// The sequence number for a request sent at `date` (device time zone).
std::string sequenceNumber(platform::Date date);

// merchantNo, amount, authCode, mbsc_phoneOS=1, mbsSeqNo, loginMobile,
// tradeId=mircoPay, in that order.
std::string microPayURL(const std::string& tradeServiceURL, const std::string& merchantNo, const std::string& amount,
                        const std::string& authCode, const std::string& sequenceNumber, const std::string& mobile);
// mbsc_clientVersion=1.1.1, mbsc_phoneOS=1, mbsSeqNo, tradeId=WECHAT_CONFIRMPAY,
// merchantNo, referenceNo, in that order.
std::string confirmPayURL(const std::string& tradeServiceURL, const std::string& sequenceNumber,
                          const std::string& merchantNo, const std::string& referenceNo);

struct Reply {
  // The message of the reply's header (of the last header when there are
  // several); nullopt when the data is no XML reply with a header.
  std::optional<std::string> resultCode;
  // The reference number in the reply's body, when it has one.
  std::optional<std::string> referenceNo;
};
Reply readReply(std::string_view data);

// Sends the GET; the completion runs once, on the main run loop, with the
// reply read by readReply (nothing in it when no reply came) and whether the
// request went out and got no answer that states its result, its outcome
// unknown: a reply without a result code is no answer
// (QVRequestManager::AnswerRule::weChatCode). A payment (`movesMoney`) is
// sent once at most: a connection of its own, no redirect followed.
void send(const std::string& url, bool movesMoney, std::function<void(const Reply& reply, bool outcomeUnknown)> completion);

}  // namespace QVWeChatRequest
