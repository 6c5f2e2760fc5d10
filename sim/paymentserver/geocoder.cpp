// The sandbox's reverse geocoder: enough of the map service for the app's
// record of where a sale took place.

#include <cstdio>
#include <cstdlib>

#include "platform/foundation/json.h"
#include "sim/paymentserver/server_impl.h"

namespace sim {

namespace {

// "lat,lng" as two numbers, nullopt when malformed.
std::optional<std::pair<double, double>> parseLocation(const std::string& text) {
  // Only the first comma splits the text: "1,2,3" leaves "2,3" as the longitude, and strtod
  // rejects it.
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return std::nullopt;
  char* end = nullptr;
  const std::string lat = text.substr(0, comma), lng = text.substr(comma + 1);
  const double latitude = std::strtod(lat.c_str(), &end);
  // strtod stops at the first character it cannot use, so a non-empty remainder means trailing
  // text. The empty check is needed because strtod("") gives 0 with end at the terminator.
  if (lat.empty() || *end) return std::nullopt;
  const double longitude = std::strtod(lng.c_str(), &end);
  if (lng.empty() || *end) return std::nullopt;
  return std::make_pair(latitude, longitude);
}

Reply json(platform::Dictionary reply) { return jsonReply(platform::json::write(platform::Value(std::move(reply)))); }

}  // namespace

Reply reverseGeocode(const Request& request) {
  const auto& q = request.query;
  // A key that does not match gets a status and message, with no result.
  if (q.value("ak") != PaymentServer::kMapServiceKey) {
    return json({{"status", platform::Value(200)}, {"message", platform::Value("APP不存在，AK有误请检查再重试")}});
  }
  const auto point = parseLocation(q.value("location"));
  if (!point) return json({{"status", platform::Value(2)}, {"message", platform::Value("参数错误")}});
  const auto [latitude, longitude] = *point;
  platform::Dictionary location{{"lng", platform::Value(longitude)}, {"lat", platform::Value(latitude)}};
  platform::Dictionary result{{"location", platform::Value(std::move(location))}};
  // The sandbox's map covers mainland China only.
  if (latitude >= 18 && latitude <= 54 && longitude >= 73 && longitude <= 135) {
    char district[64];
    // Example: 31.2, 121.5 gives 312 + 121.5 = 433.5, truncated to 433, and 433 % 100 = 33, so the
    // district number is 33.
    std::snprintf(district, sizeof district, "演示区%d号", static_cast<int>(latitude * 10 + longitude) % 100);
    result.set("formatted_address", platform::Value(std::string("上海市浦东新区") + district));
  }
  // Points outside the box still succeed, echoing the location without formatted_address.
  return json({{"status", platform::Value(0)}, {"result", platform::Value(std::move(result))}});
}

}  // namespace sim
