// A reply to the merchant registration, as the app decides it: only a JSON
// object whose "flag" is an integer answers, 1 approving and any other
// refusing; anything else after the request went out is no answer. What a
// reply that decides must hold is checked against the body read here with
// the platform's JSON reader.

#include <cstdlib>
#include <iterator>

#include "app/server/QVRequestManager.h"
#include "fuzz_support.h"
#include "platform/foundation/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr int kStatuses[] = {200, 400, 500, 502, 503};
  fuzz::Input in(data, size);
  platform::net::HttpResponse response;
  response.status = kStatuses[in.byte() % std::size(kStatuses)];
  const std::string body = in.restText();
  response.body.assign(body.begin(), body.end());

  using Outcome = QVRequestManager::TradeOutcome;
  QVRequestManager::Error error;
  std::optional<std::string> message;
  const Outcome outcome = QVRequestManager::registrationOutcome(response, error, &message);
  if (outcome == Outcome::notSent) std::abort();  // a reply came: it went out

  const auto read = platform::json::parse(body);
  const platform::Dictionary* object = read ? read->dictionary() : nullptr;
  const platform::Value* flag = object ? object->find("flag") : nullptr;
  const bool statesFlag = flag && flag->isInt();
  if (outcome == Outcome::approved && !(statesFlag && flag->asInt() == 1)) std::abort();
  if (outcome == Outcome::refused && !(statesFlag && flag->asInt() != 1)) std::abort();
  if (outcome == Outcome::unknown && (statesFlag || message)) std::abort();
  return 0;
}
