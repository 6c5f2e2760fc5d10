#pragma once
// The two GETs the WeChat payment-code screens build themselves (the
// micro-pay of a scanned payment code and the check of a payment the payer
// confirms with a password), and the reading of their replies.
//
// They go to the trade service of QVServerSettings, without the request
// manager's common parameters and checksum. Every value is percent-encoded
// (QVString::stringByURLEncoding), so a scanned code holding "&amount=0.01"
// stays inside its own parameter. The reply is the server's XML envelope,
// read once, by QVXmlUtil as every reply: the screens act on the header it
// read, and the outcome is decided from that same header.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/model/QVXmlUtil.h"
#include "app/server/QVRequestManager.h"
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

// A reply as read: its header (whatever the status; null when no reply came
// or it had none) and its body's reference number ("" without one).
struct Reply {
  std::shared_ptr<QVHeader> header;
  std::string referenceNo;
  // The result code the screens act on once the outcome is decided (approved
  // or refused): the header's message without its blanks, the code the
  // decision rests on; "" without a header.
  const std::string& resultCode() const;
};

// Sends the GET; the completion runs once, on the main run loop, with the
// reply as read and its outcome under the WeChat rule
// (QVRequestManager::AnswerRule::weChatCode), decided from the same header
// (that of a 200 decides; that of a 4xx only refuses): unknown when the
// request went out and no reply that decides came back (the payer may have
// paid), notSent when it never left. A payment
// (`sendOnce`, from the interface table) is sent once at most: a connection
// of its own, no redirect followed.
void send(const std::string& url, bool sendOnce,
          std::function<void(const Reply& reply, QVRequestManager::TradeOutcome outcome)> completion);

}  // namespace QVWeChatRequest
