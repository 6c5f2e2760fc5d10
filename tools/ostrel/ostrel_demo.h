#pragma once
// `ostrel-demo`: the Ostrel stack over Bluetooth LE (or, with --link audio,
// over the headset jack) against the simulated Ostrel reader in one process,
// on a manual clock the demo advances itself.
// It searches, opens the reader (30 s), reads the extended KSN, runs a card
// read with PIN for an amount, prints what the record says (status, card
// type, the card number masked, lengths of the track, PIN block and field 55),
// prints a slip in two copies and shows the lines the reader printed.
//
// Card data never goes out in the clear: the card number shows its first 6
// and last 4 digits, tracks, PIN block and field 55 only their lengths.
// Nothing random or wall-clock goes out either (the reader's identifier is
// fixed, times are clock time since the start, the date is fixed), so two
// runs print the same.

#include <optional>
#include <ostream>
#include <string>

#include "platform/foundation/clock.h"

namespace ostreldemo {

struct Options {
  std::string card = "chip";   // a profile of the shared card set
  std::string fault = "none";  // none, silence, bad-check, status01, link-drop, bluetooth-off
  std::string amount = "1.00";  // as typed, to the reader and the slip (see demo_amount.h)
  bool patchedModule = false;  // a module that needs its memory patched first
  std::string link = "ble";    // ble, or audio: the headset jack (vcom)
  std::optional<int> audioMode;  // the jack's communication mode, 1 or 2 (1 when not given)
};

// The jack's side: the reader plugged into the simulated jack, its KSN and
// version, a chip card read with PIN (mode 1: the record; mode 2: the card
// read values the stack hands to main), the slip printed in two copies. A
// fault stops it at the KSN with what the stack reports.
int runAudio(const Options& options, std::ostream& out);

// The faults by name, for usage texts and checks.
bool isFault(const std::string& name);
// The faults the reader on the headset jack can play: silence, bad-check and
// link-drop (it leaves the jack halfway through its first reply).
bool isAudioFault(const std::string& name);

// Why the options cannot run together, or "" when they can: an amount that
// is not a plain one above zero with at most two decimals, or an option the
// chosen link has no way to act on, is refused, never dropped or passed on as
// it is, so a run never looks like the fault-free one while claiming to be
// something else.
std::string refusal(const Options& options);

// What both sides share: the clock moves in steps this long while the demo
// waits for the stack; a card number shows its first 6 and last 4 digits (one
// of 10 or fewer its last 4 only).
inline constexpr platform::Duration kStep = std::chrono::milliseconds(10);
inline std::string masked(const std::string& number) {
  if (number.size() <= 4) return std::string(number.size(), '*');
  if (number.size() <= 10) return std::string(number.size() - 4, '*') + number.substr(number.size() - 4);
  return number.substr(0, 6) + std::string(number.size() - 10, '*') + number.substr(number.size() - 4);
}

// Runs the demo, printing to out; 0 when the slip was printed, 1 when a step
// failed (the failure is printed).
int run(const Options& options, std::ostream& out);

}  // namespace ostreldemo
