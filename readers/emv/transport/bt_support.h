#pragma once
// Small helpers the Bluetooth classes of the EMV transport share.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bluetooth/central.h"
#include "platform/foundation/clock.h"

namespace ga_bt {

// The system version compares numerically equal to or above `version`
// ("7.0" against "7.1": YES).
bool isIosVersionLargerOrEqual(std::string_view version);
// YES when `part` occurs in `text` and is not empty.
bool isContainString(std::string_view text, std::string_view part);
// The UUID's bytes as upper-case hex ("FFA0"; 32 digits for a 128-bit UUID).
std::string uuidHex(const platform::ble::Uuid& uuid);
platform::ble::Uuid uuid16(std::string_view text);
// The application is in the foreground.
bool isApplicationActive();
// Runs the calling thread's run loop for `seconds` (serving it) and returns.
void runCurrentLoopFor(double seconds);
// Client codes 7 and 13 scan, connect and time out by their own rules.
inline bool usesStaleRules(int32_t code) { return code == 7 || code == 13; }

}  // namespace ga_bt
