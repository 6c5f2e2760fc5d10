#include "app/payment/QVWeChatRequest.h"

#include "app/server/QVRequestManager.h"
#include "app/util/QVString.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/xml_document.h"
#include "platform/net/http_client.h"

namespace QVWeChatRequest {

namespace {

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

Reply readReply(std::string_view data) {
  Reply reply;
  if (data.empty()) return reply;
  auto document = platform::xml::Document::parse(data, {.noBlanks = true, .mergeCdata = true});
  if (!document) return reply;
  for (const auto& element : document->root().elementChildren()) {
    if (element.name() == "header") {
      auto message = element.firstChild("errMsg");
      reply.resultCode = message ? message.textContent() : std::string();
    } else if (element.name() == "body") {
      if (auto reference = element.firstChild("referenceNo")) reply.referenceNo = reference.textContent();
    }
  }
  return reply;
}

void send(const std::string& url, bool movesMoney, std::function<void(const Reply& reply, bool outcomeUnknown)> completion) {
  auto request = platform::net::HttpRequest::get(url, platform::fromSeconds(kTimeoutSeconds));
  request.sendOnce = movesMoney;
  platform::net::HttpClient::shared()->send(
      std::move(request), [completion = std::move(completion)](platform::net::HttpResult result) {
        // Read once, by the reader the screens act on: the result code they
        // act on is the one that decides.
        const Reply reply = result.response ? readReply(result.response->bodyText()) : Reply{};
        std::optional<QVHeader> header;  // that of a 200 with a header
        if (result.response && result.response->status == 200 && reply.resultCode) {
          header.emplace();
          header->errMsg = *reply.resultCode;
        }
        const bool unknown =
            QVRequestManager::outcomeUnknown(result.response, header ? &*header : nullptr, result.error,
                                             QVRequestManager::AnswerRule::weChatCode);
        completion(reply, unknown);
      });
}

}  // namespace QVWeChatRequest
