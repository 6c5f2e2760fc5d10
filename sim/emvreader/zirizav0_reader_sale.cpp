/*
 * Plays the reader's side of a sale: installOn creates a Script that is owned by the reader's
 * command handler. take maps each command id either to an immediate reply or to a step that runs
 * later on the script's own serial queue. Each queued closure first locks weak references to the
 * script and to the reader, and drops the step if either is gone. Card answers come from the
 * shared card set by profile name, falling back to the default chip or stripe card. The public
 * static builders produce the swipe packet, the APDU check byte and the masked number that the
 * script sends.
 */
#include "sim/emvreader/zirizav0_reader_sale.h"

#include <algorithm>
#include <chrono>

#include "platform/foundation/dispatch.h"
#include "sim/emvreader/sim_parts.h"
#include "sim/tlv/ber_tlv.h"

namespace sim {

using namespace emvparts;

using platform::Bytes;

namespace {

using namespace std::chrono_literals;

// Delays are measured from the command: 300 ms before the card-check result, 1 s before a reply
// that waits for the PIN.
constexpr auto kCardInsertedAfter = 300ms;
constexpr auto kPinEnteredAfter = 1s;
// The reader's own numbers in a swipe's packet.
const Bytes kPsamNo{0x50, 0x53, 0x41, 0x4D, 0x00, 0x00, 0x00, 0x21};
const Bytes kTerminalNo{0x00, 0x00, 0x00, 0x21};
const Bytes kIccNo{0x00, 0x00, 0x00, 0x07};

// Two decimal digits of n packed into one byte, with the hundreds dropped: 37 gives 0x37, 120
// gives 0x20.
uint8_t bcdByte(size_t n) { return static_cast<uint8_t>((n / 10 % 10) << 4 | n % 10); }

// A throwaway cipher: the tracks only have to look enciphered.
Bytes scramble(const Bytes& plain, size_t size) {
  // The input is cut or zero-filled to size before masking, so a short input's padding comes out
  // as the bare mask.
  Bytes out(size, 0);
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = i < plain.size() ? plain[i] : 0;
    out[i] = static_cast<uint8_t>(c ^ (0xA5 + 31 * i));
  }
  return out;
}
Bytes scramble(const std::string& text, size_t size) { return scramble(Bytes(text.begin(), text.end()), size); }

// The piece header: the piece count, then this piece's index counting from 1.
Bytes withHeader(uint8_t count, uint8_t index, const Bytes& payload) {
  Bytes out{count, index};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

class Script : public std::enable_shared_from_this<Script> {
 public:
  Script(std::weak_ptr<ZiriZav0BleReader> reader, ZiriZav0SaleScript::Config config)
      : reader_(std::move(reader)), config_(std::move(config)), queue_(platform::DispatchQueue::serial("sim.zirizav0.sale")) {}

  void take(ZiriZav0BleReader& reader, const ZiriZav0BleReader::Command& c) {
    switch (c.id) {
      case 0x7A: return later(kCardInsertedAfter, [this](ZiriZav0BleReader& r) { cardCheckResult(r); });
      case 0x70: return later(kPinEnteredAfter, [](ZiriZav0BleReader& r) { stripePin(r); });
      case 0x86: return reader.sendReply(0x05, false, {0x00});
      case 0x04:
        // With offered applications the phone must choose, and its 06 continues the sale;
        // otherwise the reader goes straight on as for 06.
        if (config_.offerApplications) return applicationList(reader);
        return pinAndOnline(reader);
      case 0x06: return pinAndOnline(reader);
      case 0x12: return reader.sendReply(0x25, false, {});
      case 0x24: {
        // Any result code other than 00 is reported with the declined receipt.
        const bool approved = config_.transactionResult == 0x00;
        const Bytes receipt = ascii(approved ? "ZIRIZAV SALE APPROVED" : "ZIRIZAV SALE DECLINED");
        // Result code, receipt length in one byte, then the receipt text.
        Bytes data{config_.transactionResult, static_cast<uint8_t>(receipt.size())};
        data.insert(data.end(), receipt.begin(), receipt.end());
        return reader.sendReply(0x11, false, data);
      }
      case 0x08: return reader.sendReply(0x09, false, deviceInformation());
      case 0x78: {
        // Word 0002 (the response length) then 90 00; the check byte covers all four bytes.
        Bytes record{0x00, 0x02, 0x90, 0x00};
        record.push_back(ZiriZav0SaleScript::apduCheckByte(record));
        return reader.sendReply(0x79, false, withHeader(1, 1, record));
      }
      case 0x5E:
        // Echoes the print block's count and index from bytes 1 and 2 with status 00; shorter data
        // gets no reply.
        if (c.data.size() >= 3) return reader.sendReply(0x5F, false, {c.data[1], c.data[2], 0x00});
        return;
      default:
        return;
    }
  }

 private:
  const cards::ChipCard& chip() const {
    // An empty profile and a name the card set lacks both fall back to the default card.
    const auto* found = config_.profile.empty() ? nullptr : cards::findChip(config_.profile);
    return found ? *found : cards::defaultChip();
  }
  const cards::StripeCard& stripe() const {
    const auto* found = config_.profile.empty() ? nullptr : cards::findStripe(config_.profile);
    return found ? *found : cards::defaultStripe();
  }

  void later(platform::Duration delay, std::function<void(ZiriZav0BleReader&)> step) {
    std::weak_ptr<Script> weak = weak_from_this();
    queue_->after(delay, [weak, step] {
      // self stays locked while the step runs, which keeps the script alive while the step uses
      // its captured this.
      auto self = weak.lock();
      if (!self) return;
      if (auto r = self->reader_.lock()) step(*r);
    });
  }

  void cardCheckResult(ZiriZav0BleReader& reader) {
    // Chip: a single piece holding 01.
    if (config_.card == ZiriZav0SaleScript::Card::Chip) return reader.sendReply(0x7B, false, {0x01, 0x01, 0x01});
    Bytes result{0x04};
    const Bytes packet = ZiriZav0SaleScript::trackPacket0x64(stripe());
    result.insert(result.end(), packet.begin(), packet.end());
    // In two pieces, as the reader cuts a long result.
    const size_t half = result.size() / 2;
    reader.sendReply(0x7B, false, withHeader(2, 1, Bytes(result.begin(), result.begin() + static_cast<long>(half))));
    reader.sendReply(0x7B, false, withHeader(2, 2, Bytes(result.begin() + static_cast<long>(half), result.end())));
  }

  void applicationList(ZiriZav0BleReader& reader) {
    const std::string names[] = {chip().label, "ZAV CREDIT"};
    // Three entries in all: entry 1 without a name, then the card's own label and a second
    // application.
    const uint8_t count = 3;
    reader.sendReply(0x07, false, withHeader(1, 1, {count, 0x01}));
    for (uint8_t i = 0; i < 2; ++i) {
      // Entries 2 and 3, each name ending in 00; every entry goes out as its own single piece.
      Bytes entry{count, static_cast<uint8_t>(i + 2)};
      const Bytes name = ascii(names[i]);
      entry.insert(entry.end(), name.begin(), name.end());
      entry.push_back(0x00);
      reader.sendReply(0x07, false, withHeader(1, 1, entry));
    }
  }

  // The PIN is entered on the reader: the PIN block and the PIN key's KSN.
  static void stripePin(ZiriZav0BleReader& reader) {
    Bytes data{0x00};
    append(data, scramble(ascii("PIN-BLOCK"), 8));
    append(data, kPinKsn);
    reader.sendReply(0x71, false, data);
  }

  void pinAndOnline(ZiriZav0BleReader& reader) {
    // 0B goes out first; the online request follows only after the PIN delay.
    reader.sendReply(0x0B, false, {});
    later(kPinEnteredAfter, [this](ZiriZav0BleReader& r) { onlineRequest(r); });
  }

  // The online request as this reader's firmware packs it: the card's own
  // data only enciphered (C2), its number only masked (C4).
  void onlineRequest(ZiriZav0BleReader& reader) {
    const auto& card = chip();
    Bytes icc;
    // The card's tags plus its label as tag 50 make up the clear data that C2 carries enciphered.
    for (const auto& t : card.tags) tlv::append(icc, t.tag, Bytes(t.value.begin(), t.value.end()));
    tlv::append(icc, 0x50, ascii(card.label));
    Bytes data;
    tlv::append(data, 0xC0, kTrackKsn);
    // The length is rounded up to whole 8-byte blocks: 45 bytes of data become 48, the last three
    // of them the bare mask.
    tlv::append(data, 0xC2, scramble(icc, (icc.size() + 7) / 8 * 8));
    tlv::append(data, 0xC4, ascii(ZiriZav0SaleScript::maskedPan(card.stripe.pan)));
    tlv::append(data, 0xCA, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
    tlv::append(data, 0xC8, {0x00, 0x01});
    tlv::append(data, 0x5F34, bcd(card.panSequence));
    // The split is at the midpoint; for an odd length the first piece gets the smaller half.
    const size_t half = data.size() / 2;
    reader.sendReply(0x0F, false, withHeader(2, 1, Bytes(data.begin(), data.begin() + static_cast<long>(half))));
    reader.sendReply(0x0F, false, withHeader(2, 2, Bytes(data.begin() + static_cast<long>(half), data.end())));
  }

  static Bytes deviceInformation() {
    // Fixed version, battery and product bytes, followed by the length-prefixed KSNs.
    Bytes d{0x00, 0x7B, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00, 0x00, 0x40, 0x00, 0x0A, 0x01, 0x01, 0x02, 0x03};
    // The PIN key's KSN (the reader's serial), the EMV key's, no track key's.
    d.push_back(static_cast<uint8_t>(kPinKsn.size()));
    append(d, kPinKsn);
    d.push_back(static_cast<uint8_t>(kTrackKsn.size()));
    append(d, kTrackKsn);
    d.push_back(0x00);
    return d;
  }

  std::weak_ptr<ZiriZav0BleReader> reader_;
  ZiriZav0SaleScript::Config config_;
  std::shared_ptr<platform::DispatchQueue> queue_;
};

}  // namespace

void ZiriZav0SaleScript::installOn(const std::shared_ptr<ZiriZav0BleReader>& reader, Config config) {
  // The handler's capture is the only owner created here; once it is released, pending steps find
  // the script gone and do nothing.
  auto script = std::make_shared<Script>(reader, std::move(config));
  reader->setCommandHandler([script](ZiriZav0BleReader& r, const ZiriZav0BleReader::Command& c) { script->take(r, c); });
}

Bytes ZiriZav0SaleScript::trackPacket0x36(const cards::StripeCard& card) {
  // Byte 2 is the digit count; the number appears only as its first six and last four digits, so
  // pan needs at least four digits or substr throws std::out_of_range.
  Bytes p{0x36, static_cast<uint8_t>(card.pan.size())};
  const Bytes first = bcd(card.pan.substr(0, 6));
  const Bytes last = bcd(card.pan.substr(card.pan.size() - 4));
  p.insert(p.end(), first.begin(), first.end());
  p.insert(p.end(), last.begin(), last.end());
  const Bytes expiry = bcd(card.expiry);
  p.insert(p.end(), expiry.begin(), expiry.end());
  // The name field as track 1 carries it: the holder, a space, "^", padded.
  std::string name = card.holder + " ^";
  // A longer holder name is cut to 26 characters.
  name.resize(26, ' ');
  p.insert(p.end(), name.begin(), name.end());
  p.insert(p.end(), kTrackKsn.begin(), kTrackKsn.end());
  // Track lengths go through bcdByte here, so 37 characters is written as 0x37.
  p.push_back(bcdByte(card.track1.size()));
  p.push_back(bcdByte(card.track2.size()));
  // Tracks 1 and 2 back to back, cut or zero-filled to 120 bytes.
  const Bytes tracks = scramble(card.track1 + card.track2, 120);
  p.insert(p.end(), tracks.begin(), tracks.end());
  return p;
}

Bytes ZiriZav0SaleScript::trackPacket0x64(const cards::StripeCard& card) {
  Bytes p{0x64, static_cast<uint8_t>(card.pan.size())};
  append(p, bcd(card.pan.substr(0, 6)));
  append(p, bcd(card.pan.substr(card.pan.size() - 4)));
  append(p, bcd(card.expiry));
  append(p, scramble(ascii("RANDOM"), 8));
  append(p, kPsamNo);
  append(p, kTerminalNo);
  append(p, kIccNo);
  // Track lengths in characters, written as plain numbers; the tracks packed
  // two digits a byte ("=" as D) and enciphered into their fixed fields.
  p.push_back(static_cast<uint8_t>(card.track2.size()));
  p.push_back(static_cast<uint8_t>(card.track3.size()));
  // Here a 37-character track is written as 0x25; the fields stay 24 and 56 bytes whatever the
  // track lengths, and a longer packed track is cut.
  append(p, scramble(bcd(card.track2), 24));
  append(p, scramble(bcd(card.track3), 56));
  // The three digits of the service code and a filler digit.
  append(p, bcd(card.serviceCode + "0"));
  return p;
}

uint8_t ZiriZav0SaleScript::apduCheckByte(const Bytes& data) {
  // The 16-bit sum wraps, then its high and low bytes are XORed.
  const uint16_t s = static_cast<uint16_t>(crc16(data, 0x1234) + crc16(data, 0x5678));
  return static_cast<uint8_t>((s ^ (s >> 8)) & 0xFF);
}

std::string ZiriZav0SaleScript::maskedPan(const std::string& pan) {
  // Numbers of 10 digits or fewer are returned unmasked; 16 digits give six digits, six X and four
  // digits.
  if (pan.size() <= 10) return pan;
  return pan.substr(0, 6) + std::string(pan.size() - 10, 'X') + pan.substr(pan.size() - 4);
}

}  // namespace sim
