#pragma once
// What a reader of old firmware answers beyond the sale: the chip card's power
// and APDUs, data and PIN encryption, its terminal settings and the session
// key, in the one-byte command set. OldFirmwareCard holds the answers' data,
// shared by the old ZiriZav reader on the radio (ZiriZav0ChipScript here) and
// the old RezOvodu reader on the jack (rezovodu0_reader.h), which frame them
// each their own way. The readers keep their own faults.
//
//   26 power on [10]          -> 27 KSN (10 bytes), ATR length (2), ATR, check byte
//   28 power off [10]         -> 29 00
//   78 APDU [length 2, APDU]  -> 79 in pieces [count, index]: word W, R-APDU, check
//                                byte; the R-APDU is the command's CLA INS then 90 00;
//                                W is its length, or 80 00 | length for a padded
//                                APDU (length field 00 00)
//   40 PIN [10, ...]          -> 41 KSN, PIN block (8 bytes, enciphered)
//   42 data block [10, N, i, bytes] -> 43 [N, i], block 1 with the KSN first,
//                                then the block's bytes enciphered, check byte
// The answers 27 and 43 end with the check byte of the bytes before it, as
// APDU records do.
//   48 read settings [10, tags]     -> 49 00 and each known tag as TLV; 01 alone
//                                when none of them is held
//   46 update settings [10, TLV]    -> 47 00 (the values are kept), 02 for a
//                                TLV it cannot read
//   90 session key [10, A8 ...]     -> 91 A8 00 00 00 00 00 (ZiriZav only)
//
// The enciphered values come from a throwaway cipher: they only have to look
// like what a reader sends, and never equal the clear input.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/foundation/mutex.h"
#include "platform/foundation/value.h"
#include "sim/emvreader/zirizav0_reader.h"

namespace sim {

class OldFirmwareCard {
 public:
  OldFirmwareCard();

  static const platform::Bytes& ksn();
  static platform::Bytes atr();
  platform::Bytes powerOn() const;
  // The APDU record of a 78 command's data (without its piece header);
  // nullopt for data too short to hold the length field.
  static std::optional<platform::Bytes> apduRecord(const platform::Bytes& command);
  static platform::Bytes encryptedPin(const platform::Bytes& command);
  // The 43 answer to one data block (nullopt for a block too short).
  static std::optional<platform::Bytes> encryptedBlock(const platform::Bytes& command);
  platform::Bytes readSettings(const platform::Bytes& command);
  platform::Bytes updateSettings(const platform::Bytes& command);
  // The check byte of an APDU record: two CRC-16 values (seeds 1234 and 5678)
  // added, high byte XOR low byte.
  static uint8_t checkByte(const platform::Bytes& data);

 private:
  platform::Mutex mutex_;
  std::map<platform::Bytes, platform::Bytes> settings_ GUARDED_BY(mutex_);  // tag bytes -> value, under mutex_
};

class ZiriZav0ChipScript {
 public:
  // Answers the reader's commands from now on (in place of any other script).
  static void installOn(const std::shared_ptr<ZiriZav0BleReader>& reader);
};

}  // namespace sim
