#pragma once
// The one-byte command sets of the two legacy drivers: the audio-jack driver
// (RezOvodu0, client code 4) and the Bluetooth driver (ZiriZav0, client code
// 7). A set maps a command name to the command byte of the frame, so these
// tables are the wire protocol of readers with old firmware. A name ends in
// its id (kCmdSet_CheckCardStatus_0x7A); ids are not unique (0x90 names key
// injection, firmware update and session-key injection), so a reply is told
// apart by the command in flight, never by the name its id maps back to.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"
#include "readers/emv/legacy/LegacyCommandNames.h"

// Look-ups over a built set.
struct LegacyCommandSet {
  // The id stored under the name; nullopt for a name that is not a member.
  static std::optional<uint8_t> idOf(const platform::Dictionary& set, std::string_view name);
  // The first name (declaration order) whose id it is; "" when none.
  static std::string nameOf(const platform::Dictionary& set, uint8_t id);

  // Whether the reader, once it has accepted the command, goes on with the
  // transaction by itself (asks for the amount, a choice, the terminal time,
  // the connectivity or a confirmation, takes the PIN, goes online, reports
  // the result) while the phone has nothing to send.
  static bool readerGoesOnAfter(std::string_view name);
  // How long a driver waits for that next step: as long as for the card. A
  // reader fallen silent then ends in the command's time-out, instead of
  // leaving the driver waiting for good and refusing every later command.
  static double nextStepWait(int32_t checkCardTimeout) { return checkCardTimeout + 10.0; }
};

class RezOvodu0_FormatProtocol {
 public:
  static std::shared_ptr<RezOvodu0_FormatProtocol> sharedInstance();
  // A new dictionary on every call: name -> id (a number).
  platform::Dictionary GetCmdSetDict() const;

 private:
  RezOvodu0_FormatProtocol() = default;
};

class ZiriZav0_FormatProtocol {
 public:
  static std::shared_ptr<ZiriZav0_FormatProtocol> sharedInstance();
  // A new dictionary on every call: name -> id (a number).
  platform::Dictionary GetCmdSetDict() const;

 private:
  ZiriZav0_FormatProtocol() = default;
};

// A driver's command-name lookups over the set of its format protocol: the
// set (a new dictionary on every call), a name's id and an id's first name.
template <class FormatProtocol>
class LegacyCommandLookups {
 public:
  platform::Dictionary GetCmdSetDict() const { return FormatProtocol::sharedInstance()->GetCmdSetDict(); }
  std::optional<uint8_t> getCmdIdByCmdName(const std::string& name) const {
    return LegacyCommandSet::idOf(GetCmdSetDict(), name);
  }
  std::string getCmdNameByCmdID(uint8_t id) const { return LegacyCommandSet::nameOf(GetCmdSetDict(), id); }
};
