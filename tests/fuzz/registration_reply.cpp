// A reply to the merchant registration, as the app decides it: only a JSON
// object whose "flag" is an integer answers, 1 approving and any other
// refusing; a "flag" or "msgcode" stated twice with values that differ says
// two things; anything else after the request went out is no answer. What a
// reply that decides must hold is checked against the body read here: its
// values with the platform's JSON reader, the keys its object states twice
// with a reader of its own.

#include <cstdlib>
#include <iterator>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/server/QVRequestManager.h"
#include "fuzz_support.h"
#include "platform/foundation/json.h"

namespace {

using Json = nlohmann::json;

// Every value the top-level object states under each of its keys, when it
// is a number, a text, true, false or null (a container is left out). A
// number is kept as read: a whole one as an integer (one beyond the 64-bit
// integers as a double, as the platform reads it), any other as a double, so
// 1 and 1.0 are two values.
class TopLevelValues : public nlohmann::json_sax<Json> {
 public:
  std::map<std::string, std::vector<Json>> stated;

  // Whether the key was stated with values that are not all the same.
  bool saysTwoThings(const std::string& key) const {
    const auto it = stated.find(key);
    if (it == stated.end()) return false;
    for (const Json& value : it->second) {
      if (value.type() != it->second.front().type() || value != it->second.front()) return true;
    }
    return false;
  }

  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool v) override { return add(Json(v)); }
  bool number_integer(number_integer_t v) override { return add(Json(static_cast<int64_t>(v))); }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(INT64_MAX)) return add(Json(static_cast<double>(v)));
    return add(Json(static_cast<int64_t>(v)));
  }
  bool number_float(number_float_t v, const string_t&) override { return add(Json(v)); }
  bool string(string_t& v) override { return add(Json(v)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (depth_ == 0) topIsObject_ = true;
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) key_ = k;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  int depth_ = 0;
  bool topIsObject_ = false;
  std::string key_;

  bool add(Json v) {
    if (depth_ == 1 && topIsObject_) stated[key_].push_back(std::move(v));
    return true;
  }
};

}  // namespace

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
  TopLevelValues values;
  bool saysTwoThings = false;
  try {
    if (Json::sax_parse(body, &values)) {
      saysTwoThings = values.saysTwoThings("flag") || values.saysTwoThings("msgcode");
    }
  } catch (const std::exception&) {
  }
  if ((outcome == Outcome::approved || outcome == Outcome::refused) && saysTwoThings) std::abort();
  if (outcome == Outcome::approved && !(statesFlag && flag->asInt() == 1)) std::abort();
  if (outcome == Outcome::refused && !(statesFlag && flag->asInt() != 1)) std::abort();
  if (outcome == Outcome::unknown && (message || (statesFlag && !saysTwoThings))) std::abort();
  return 0;
}
