#pragma once
// The old-firmware ZiriZav reader's sale road, as a script of one-byte
// commands and replies (ZiriZav0BleReader::setCommandHandler), with the cards
// of the shared card set. Every command is acknowledged F1 <id> 00 first.
//
//   7A card check   -> 7B in pieces [count, index]: chip 03 (card inserted);
//                      stripe 04 and a track-data packet of format 0x36 made
//                      here (masked number parts, expiry, holder, KSN, track
//                      lengths, enciphered tracks)
//   86 start EMV    -> 05 (amount wanted, format version 00)
//   04 amount       -> 07, one reply per list entry: [count, index, name 00];
//                      entry 1 carries no name
//   06 application  -> 0B (PIN on the reader), then 1 s later the online
//                      request 0F in two pieces (the card's data as TLV)
//   12 online result-> 25 (final confirmation)
//   24 confirmation -> 11 00 <n> <receipt text>
//   08 device info  -> 09 (tracks 1-3, versions, battery, product id, KSNs)
//   78 APDU         -> 79 [01 01] W=0002 90 00 <CRC-16 pair check byte>
//   5E print block  -> 5F <count> <index> 00
// The reader's faults (zirizav0_reader.h) apply to the replies as to the
// acknowledgements.

#include <memory>
#include <string>

#include "sim/cards/cards.h"
#include "sim/emvreader/zirizav0_reader.h"

namespace sim {

class ZiriZav0SaleScript {
 public:
  enum class Card { Chip, Stripe };
  struct Config {
    Card card = Card::Chip;
    std::string profile;  // a card profile's name; empty: the default of its kind
  };

  // Answers the reader's commands from now on.
  static void installOn(const std::shared_ptr<ZiriZav0BleReader>& reader, Config config);

  // The card-data packet of format 0x36 for a stripe card (167 bytes).
  static platform::Bytes trackPacket0x36(const cards::StripeCard& card);
  // The check byte of an APDU record: the two CRC-16 values (seeds 1234 and
  // 5678) added, high byte XOR low byte.
  static uint8_t apduCheckByte(const platform::Bytes& data);
  // The masked card number a reader shows: 6 digits, X, 4 digits.
  static std::string maskedPan(const std::string& pan);
};

}  // namespace sim
