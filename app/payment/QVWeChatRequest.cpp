/*
 * Builds the two WeChat trade GET URLs by joining the trade service base, a fixed path and
 * parameters in a fixed order, and sends one with a 30-second timeout. The reply body is parsed
 * once into a header and a reference number. The outcome is computed from that same header, and
 * then the completion gets both.
 */
#include "app/payment/QVWeChatRequest.h"

#include "app/model/QVWeChatResponse.h"
#include "app/util/QVString.h"
#include "platform/foundation/date_format.h"
#include "platform/net/http_client.h"

namespace QVWeChatRequest {

namespace {

// Only caller-supplied values pass through here; the literal parameters are left as written.
std::string encoded(const std::string& value) { return QVString::stringByURLEncoding(value); }

}  // namespace

std::string sequenceNumber(platform::Date date) { return platform::DateFormatter(kSequencePattern).string(date); }

std::string microPayURL(const std::string& tradeServiceURL, const std::string& merchantNo, const std::string& amount,
                        const std::string& authCode, const std::string& sequenceNumber, const std::string& mobile) {
  return tradeServiceURL + kMicroPayPath + "?merchantNo=" + encoded(merchantNo) + "&amount=" + encoded(amount) +
         "&authCode=" + encoded(authCode) + "&mbsc_phoneOS=1&mbsSeqNo=" + encoded(sequenceNumber) +
         "&loginMobile=" + encoded(mobile) + "&tradeId=mircoPay";
}

std::string confirmPayURL(const std::string& tradeServiceURL, const std::string& sequenceNumber,
                          const std::string& merchantNo, const std::string& referenceNo) {
  return tradeServiceURL + kConfirmPayPath + "?mbsc_clientVersion=" + kConfirmClientVersion +
         "&mbsc_phoneOS=1&mbsSeqNo=" + encoded(sequenceNumber) + "&tradeId=WECHAT_CONFIRMPAY&merchantNo=" +
         encoded(merchantNo) + "&referenceNo=" + encoded(referenceNo);
}

// A static empty string keeps the returned reference valid after the call when there is no header.
const std::string& Reply::resultCode() const {
  static const std::string kNone;
  return header ? header->errMsg : kNone;
}

void send(const std::string& url, bool sendOnce,
          std::function<void(const Reply& reply, QVRequestManager::TradeOutcome outcome)> completion) {
  auto request = platform::net::HttpRequest::get(url, platform::fromSeconds(kTimeoutSeconds));
  request.sendOnce = sendOnce;
  platform::net::HttpClient::shared()->send(
      std::move(request), [completion = std::move(completion)](platform::net::HttpResult result) {
        // Read once, by the reader of every reply, whatever the status: the
        // header the screens act on is the one the outcome is decided from,
        // a 4xx's refusal too.
        Reply reply;
        if (result.response) {
          // The header comes back through the out-parameter, apart from the body; the reference
          // number is taken only when a body was read.
          auto body = QVXmlUtil::beanWithData<QVWeChatResponse>(result.response->bodyText(), &reply.header);
          if (body) reply.referenceNo = body->referenceNo;
        }
        // Without a response the header passed here is null, and only the response and error are
        // left to decide.
        const auto outcome = QVRequestManager::replyOutcome(result.response, reply.header.get(), result.error,
                                                            QVRequestManager::AnswerRule::weChatCode);
        completion(reply, outcome);
      });
}

}  // namespace QVWeChatRequest
