// A payment-server reply to a request that moves money, as the app decides
// its outcome: the request manager's header and body of a 200, its outcome
// rules (which read a 4xx's body for the server's own header; a card trade's
// also asks the body for its order or balance), and the WeChat requests'
// rule over the header they read themselves, with the same reader. What a
// reply that approves must hold is checked: a header that says so once and
// never the opposite, and for a WeChat request exactly the code "00".

#include <cstdlib>
#include <iterator>

#include "app/model/QVPayResponse.h"
#include "app/model/QVXmlUtil.h"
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
  using Outcome = M::TradeOutcome;
  const Outcome card =
      M::cardTradeOutcome(response, header.get(), bean, std::nullopt, balance ? M::CardReply::balance : M::CardReply::order);
  const Outcome weChat = M::tradeOutcome(response, header.get(), std::nullopt, M::AnswerRule::weChatCode);
  // A WeChat request reads the reply itself, whatever its status, with the same reader.
  std::shared_ptr<QVHeader> read;
  QVXmlUtil::objectWithData(body, &read, nullptr);
  const Outcome weChatRead = M::replyOutcome(response, read.get(), std::nullopt, M::AnswerRule::weChatCode);
  if (weChatRead != weChat) std::abort();  // one reader, one outcome

  if (card == Outcome::approved) {
    if (response.status != 200 || !header || !header->statesOutcome || !header->succeed || header->outcomeContradicted) {
      std::abort();
    }
    if (balance && !M::isBalanceAmount(std::dynamic_pointer_cast<QVBalanceResponse>(bean.object())->balance)) std::abort();
  }
  if (weChat == Outcome::approved) {
    if (response.status != 200 || !header || header->errMsg != "00" || header->messagesDiffer ||
        header->outcomeContradicted || (header->statesOutcome && !header->succeed)) {
      std::abort();
    }
  }
  return 0;
}
