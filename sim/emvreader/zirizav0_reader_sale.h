#pragma once
// The old-firmware ZiriZav reader's sale road, as a script of one-byte
// commands and replies (ZiriZav0BleReader::setCommandHandler), with the cards
// of the shared card set. Every command is acknowledged F1 <id> 00 first.
//
//   7A card check   -> 7B in pieces [count, index]: chip 01 (card inserted);
//                      stripe 04 and a track-data packet of format 0x64 made
//                      here (masked number parts, expiry, random number, PSAM,
//                      terminal and ICC numbers, track lengths, enciphered
//                      tracks 2 and 3, service code; no clear card number)
//   70 PIN (stripe) -> 1 s later 71 00 <PIN block, 8> <KSN, 10>
//   86 start EMV    -> 05 (amount wanted, format version 00)
//   04 amount       -> with applications offered: 07, one reply per list
//                      entry: [count, index, name 00], entry 1 carries no
//                      name; without: as 06 below (the reader chooses)
//   06 application  -> 0B (PIN on the reader), then 1 s later the online
//                      request 0F in two pieces: TLV of C0 (KSN), C2 (the
//                      card's data, enciphered), C4 (masked card number as
//                      text), CA, C8 and 5F34 (PAN sequence number)
//   12 online result-> 25 (final confirmation)
//   24 confirmation -> 11 <result, 00 unless the script says> <n> <receipt>
//   08 device info  -> 09 (tracks 1-3, versions, battery, product id, KSNs)
//   78 APDU         -> 79 [01 01] W=0002 90 00 <CRC-16 pair check byte>
//   5E print block  -> 5F <count> <index> 00
// The reader's faults (zirizav0_reader.h) apply to the replies as to the
// acknowledgements.

#include <cstdint>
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
    // After the amount the reader asks the phone to choose between the card's
    // application and a second one; false: it chooses the card's own.
    bool offerApplications = true;
    // The result code of the transaction result (00 approved, 01 declined).
    uint8_t transactionResult = 0x00;
  };

  // Answers the reader's commands from now on.
  static void installOn(const std::shared_ptr<ZiriZav0BleReader>& reader, Config config);

  // The card-data packet of format 0x36 for a stripe card (167 bytes).
  static platform::Bytes trackPacket0x36(const cards::StripeCard& card);
  // The card-data packet of format 0x64 for a stripe card (117 bytes): what
  // this reader sends for a swipe.
  static platform::Bytes trackPacket0x64(const cards::StripeCard& card);
  // The check byte of an APDU record: the two CRC-16 values (seeds 1234 and
  // 5678) added, high byte XOR low byte.
  static uint8_t apduCheckByte(const platform::Bytes& data);
  // The masked card number a reader shows: 6 digits, X, 4 digits.
  static std::string maskedPan(const std::string& pan);
};

}  // namespace sim
