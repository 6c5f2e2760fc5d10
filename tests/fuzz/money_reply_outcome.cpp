// A payment-server reply to a request that moves money, as the app decides
// its outcome: the request manager's header of a 200, its outcome rule (which
// reads a 4xx's body for the server's own header), and the WeChat screens'
// reader of their result code.

#include <iterator>

#include "app/model/QVXmlUtil.h"
#include "app/payment/QVWeChatRequest.h"
#include "app/server/QVRequestManager.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr int kStatuses[] = {200, 400, 404, 500, 502};
  fuzz::Input in(data, size);
  platform::net::HttpResponse response;
  response.status = kStatuses[in.byte() % std::size(kStatuses)];
  const std::string body = in.restText();
  response.body.assign(body.begin(), body.end());
  std::shared_ptr<QVHeader> header;
  if (response.status == 200) QVXmlUtil::objectWithData(body, &header, nullptr);
  QVRequestManager::tradeOutcome(response, header.get(), std::nullopt);
  QVWeChatRequest::readReply(body);
  return 0;
}
