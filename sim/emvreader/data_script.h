#pragma once
// The simulated EMV reader's answers beyond the sale, for the sale script to
// hand on the commands it does not know itself (so its faults, silence at a
// command included, hold for these as well):
//
//   8238 key serial numbers      -> 0239 (DF05 PIN, DF06 EMV, DF07 track, DF08 MAC KSN)
//   822E card data / number      -> 022F, then 0230 with DF46: 5A and C4 (the card
//                                   number in BCD, an odd count filled with F), 5F24, 5F34
//   8274 balance                 -> 0275, then 0276 DF7E (6 bytes BCD)
//   8278 transaction log         -> 0279, then one 027A per record (DF7F), then a
//                                   closing 027A without DF7F
//   827C load log                -> 027D, then 027E the same way
//   823A phone number            -> 023B, then 023C DF2D (ASCII digits), DF56 00
//   8250 / 8252 chip power       -> 0251 (DE 00, DF42 ATR length, DF13 ATR, DF06 KSN) / 0253 DE 00
//   8254 chip APDU               -> 0255 DE 00, DF15 (CLA INS of the command, 90 00), DF43 its length
//   8260 / 8262 contactless power -> 0261 (DE 00, DF42, DF16 ATR, DF06) / 0263 DE 00
//   8264 contactless APDU        -> 0265 the same as 0255 with DF18
//   8234 payment-application APDU -> 0235 DF2C (CLA INS of DF2B, 90 00)
//   8236 PIN encryption          -> 0237 CE (an enciphered block), DF05 KSN
//   810E data encryption         -> 010F, then 0112 DE 00, DF1F (enciphered), DF06 KSN
//   8306 session key             -> 0307 DE 00
//   802E session token           -> 002F
//   8270 terminal settings read  -> 0271 DF54 00, E0 (each tag of DF0A with a value)
//   8272 terminal settings update -> 0273 DF55 00
//   8280 CAPK list               -> 0281 FF8241 with two FF8242 records (location, rid, index)
//   8282 CAPK detail (DF824A)    -> 0283 FF8242 the whole record, or DE 01 for an empty location
//   8284 CAPK find (DF824B, 9F22) -> 0285 DF824A the location, FF when none
//   8286 CAPK update             -> 0287 DE 00
//   8288 EMV report list         -> 0289 FF8240 (DF24 index, 9F06 AID)
//   828A EMV report (DF24)       -> 028B DF24, 9F06, 9F27, 95
//
// The enciphered values come from a throwaway cipher of the simulator's own: they
// only have to look like what a reader sends.

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/cards/cards.h"
#include "sim/emvreader/api_reader.h"

namespace sim {

// The frames answering one command, or nullopt for a code this script does not know.
std::optional<std::vector<EmvApiReader::ScriptedFrame>> answerDataCommand(uint16_t code, const platform::Bytes& data,
                                                                          uint8_t batteryBits,
                                                                          const cards::StripeCard& card);

}  // namespace sim
