/*
 * Small helpers shared by the Bluetooth transport code: a numeric version comparison against the
 * system version, a substring test, UUID hex formatting and parsing, a foreground check, and a
 * timed run of the calling thread's run loop.
 */
#include "readers/emv/transport/bt_support.h"

#include <cstdio>
#include <sstream>
#include <vector>

#include "platform/foundation/run_loop.h"
#include "platform/device/device.h"

namespace ga_bt {

namespace {

// Splits on '.' and reads each piece with strtol, so a non-numeric piece counts as 0 ("7.x" gives
// {7, 0}).
std::vector<long> versionParts(std::string_view text) {
  std::vector<long> parts;
  std::string piece;
  std::istringstream in{std::string(text)};
  while (std::getline(in, piece, '.')) parts.push_back(std::strtol(piece.c_str(), nullptr, 10));
  return parts;
}

}  // namespace

bool isIosVersionLargerOrEqual(std::string_view version) {
  auto have = versionParts(platform::device::Device::systemVersion());
  auto want = versionParts(version);
  // Pads the shorter list with zeros so "7" and "7.0" compare equal; the vector comparison then
  // goes part by part, so {7, 1} against {7, 0} is true.
  const size_t n = std::max(have.size(), want.size());
  have.resize(n, 0);
  want.resize(n, 0);
  return have >= want;
}

bool isContainString(std::string_view text, std::string_view part) {
  return !part.empty() && text.find(part) != std::string_view::npos;
}

std::string uuidHex(const platform::ble::Uuid& uuid) {
  std::string out;
  char two[3];
  for (uint8_t b : uuid.data()) {
    std::snprintf(two, sizeof two, "%02X", b);
    out += two;
  }
  return out;
}

platform::ble::Uuid uuid16(std::string_view text) {
  // Text that does not parse gives a default-constructed Uuid instead of failing.
  return platform::ble::Uuid::fromString(text).value_or(platform::ble::Uuid{});
}

bool isApplicationActive() { return !platform::device::applicationInBackground(); }

void runCurrentLoopFor(double seconds) {
  auto loop = platform::RunLoop::current();
  loop->addPort();
  loop->runUntil(platform::Clock::current().deadlineAfter(platform::fromSeconds(seconds)));
  loop->removePort();
}

}  // namespace ga_bt
