// A payment-server reply to a request that moves money, as the app decides
// its outcome: the request manager's header and body of a 200, its outcome
// rules (which read a 4xx's body for the server's own header; a card trade's
// also asks the body for its order or balance), and the WeChat screens'
// reader of their result code.

#include <iterator>

#include "app/model/QVPayResponse.h"
#include "app/model/QVXmlUtil.h"
#include "app/payment/QVWeChatRequest.h"
#include "app/server/QVRequestManager.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr int kStatuses[] = {200, 400, 404, 500, 502};
  fuzz::Input in(data, size);
  platform::net::HttpResponse response;
  // The first byte: the status, and in its top bit a balance inquiry's reply.
  const uint8_t first = in.byte();
  response.status = kStatuses[(first & 0x7f) % std::size(kStatuses)];
  const bool balance = first & 0x80;
  const std::string body = in.restText();
  response.body.assign(body.begin(), body.end());
  std::shared_ptr<QVHeader> header;
  platform::Value bean;
  if (response.status == 200) {
    const platform::ClassInfo& bodyClass =
        balance ? QVBalanceResponse::staticClass() : QVPayResponse::staticClass();
    bean = QVXmlUtil::objectWithData(body, &header, &bodyClass);
  }
  using M = QVRequestManager;
  M::cardTradeOutcome(response, header.get(), bean, std::nullopt, balance ? M::CardReply::balance : M::CardReply::order);
  M::tradeOutcome(response, header.get(), std::nullopt, M::AnswerRule::weChatCode);
  QVWeChatRequest::readReply(body);
  return 0;
}
