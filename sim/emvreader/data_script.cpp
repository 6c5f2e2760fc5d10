/*
 * Answers the reader's data commands as a script. answerDataCommand maps a request code to the API
 * frames that answer it. Those frames are built from fixed key serial numbers, ATRs, a CAPK table,
 * log records and the given stripe card, and each one carries the caller's battery bits. Several
 * codes give an empty acknowledgement frame first and then one or more data frames. Codes it does
 * not know return nullopt, which leaves them to EmvApiReader's built-in answers. The helpers pack
 * digits as BCD, echo an APDU's first two bytes with 90 00, and pad and XOR data into whole 8-byte
 * blocks.
 */
#include "sim/emvreader/data_script.h"
#include "sim/emvreader/sim_parts.h"
#include "sim/tlv/ber_tlv.h"

#include <algorithm>
#include <string>
#include <utility>

namespace sim {

using namespace emvparts;

using platform::Bytes;
using Items = std::vector<std::pair<Bytes, Bytes>>;
using Frames = std::vector<EmvApiReader::ScriptedFrame>;

namespace {

// Digits two a byte; an odd count ends in the filler F.
Bytes bcdFilled(const std::string& digits) {
  // For example, "281231" becomes 28 12 31, and the odd-length "123" becomes 12 3F.
  Bytes out;
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int hi = digits[i] - '0';
    const int lo = i + 1 < digits.size() ? digits[i + 1] - '0' : 0x0F;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

Bytes scrambleData(const Bytes& plain) {
  Bytes out = plain;
  // The data is padded with FF to a multiple of 8 bytes: three bytes become eight, eight stay
  // eight, and empty input stays empty. Each byte is then XORed with 0x5A + 11 × its index, taken
  // modulo 256 by the cast.
  out.resize((plain.size() + 7) / 8 * 8, 0xFF);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(out[i] ^ (0x5A + i * 11));
  return out;
}

// The first two bytes of a command APDU (class and instruction) and 90 00.
Bytes responseTo(const Bytes& apdu) {
  // An APDU shorter than two bytes gives only the bytes it has, so an empty one gives just 90 00.
  Bytes out(apdu.begin(), apdu.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(apdu.size(), 2)));
  out.push_back(0x90);
  out.push_back(0x00);
  return out;
}

const Bytes kEmvKsn{0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0x00, 0x03};
const Bytes kMacKsn{0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0x00, 0x04};
const Bytes kAtr{0x3B, 0x6E, 0x00, 0x00, 0x80, 0x31, 0x80, 0x66, 0xB0, 0x84, 0x12, 0x01, 0x6E, 0x01, 0x83, 0x00, 0x90, 0x00};
const Bytes kContactlessAtr{0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06};

struct CapkRecord {
  uint8_t location;
  Bytes rid;
  uint8_t index;
  size_t modulusBytes;
};
// Command 8282 looks records up by location; command 8284 looks them up by RID and index together.
const CapkRecord kCapks[] = {
    {0x01, {0xA0, 0x00, 0x00, 0x03, 0x33}, 0x02, 248},
    {0x02, {0xA0, 0x00, 0x00, 0x00, 0x03}, 0x92, 176},
};

// Without whole, a record has only location, RID and index, which is what the 8280 list carries.
// DF8250 stores the modulus length in one byte, so 248 and 176 both fit.
Bytes capkRecord(const CapkRecord& c, bool whole) {
  Items items{{{0xDF, 0x82, 0x4A}, {c.location}}, {{0xDF, 0x82, 0x4B}, c.rid}, {{0x9F, 0x22}, {c.index}}};
  if (whole) {
    Bytes modulus(c.modulusBytes);
    // The cast wraps the filler: index 62 gives FF and index 63 gives 00.
    for (size_t i = 0; i < modulus.size(); ++i) modulus[i] = static_cast<uint8_t>(0xC1 + i);
    items.push_back({{0xDF, 0x82, 0x4D}, {0x03}});
    items.push_back({{0xDF, 0x82, 0x4E}, modulus});
    items.push_back({{0xDF, 0x82, 0x4F}, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34,
                                          0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}});
    items.push_back({{0xDF, 0x82, 0x50}, {static_cast<uint8_t>(c.modulusBytes)}});
  }
  return tlv::write({{{0xFF, 0x82, 0x42}, tlv::write(items)}});
}


// The log records a reader keeps: date, time, amount (BCD) and a type byte.
const std::vector<Bytes> kTransactionLog = {
    {0x26, 0x12, 0x10, 0x09, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x50, 0x00},
    {0x26, 0x12, 0x11, 0x14, 0x05, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
    {0x26, 0x12, 0x12, 0x18, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x20, 0x00},
};
const std::vector<Bytes> kLoadLog = {
    {0x26, 0x12, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x60},
    {0x26, 0x12, 0x05, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x60},
};

}  // namespace

std::optional<Frames> answerDataCommand(uint16_t code, const Bytes& data, uint8_t batteryBits,
                                        const cards::StripeCard& card) {
  Frames out;
  // Each frame carries the caller's battery bits and goes without the resend bit.
  const auto add = [&](uint16_t replyCode, const Items& items) {
    out.push_back({EmvApiReader::apiFrame(replyCode, batteryBits, tlv::write(items)), false});
  };
  // The ack frame comes first, then one reply frame per record in DF7F, then an empty reply frame
  // that ends the list. For 8278 that makes five frames.
  const auto log = [&](uint16_t ack, uint16_t reply, const std::vector<Bytes>& records) {
    add(ack, {});
    for (const auto& r : records) add(reply, {{{0xDF, 0x7F}, r}});
    add(reply, {});
  };
  switch (code) {
    case 0x8238:
      add(0x0239, {{{0xDF, 0x05}, kPinKsn}, {{0xDF, 0x06}, kEmvKsn}, {{0xDF, 0x07}, kTrackKsn}, {{0xDF, 0x08}, kMacKsn}});
      break;
    case 0x822E: {
      // A 19-digit PAN ends in the F filler. The expiry gets the day 31 appended, so "2812"
      // becomes 28 12 31.
      const Bytes number = bcdFilled(card.pan);
      const Bytes inner = tlv::write({{{0x5A}, number},
                                         {{0xC4}, number},
                                         {{0x5F, 0x24}, bcdFilled(card.expiry + "31")},
                                         {{0x5F, 0x34}, {0x01}}});
      add(0x022F, {});
      add(0x0230, {{{0xDF, 0x46}, inner}});
      break;
    }
    case 0x8274:
      add(0x0275, {});
      add(0x0276, {{{0xDF, 0x7E}, {0x00, 0x00, 0x00, 0x01, 0x23, 0x45}}});
      break;
    case 0x8278: log(0x0279, 0x027A, kTransactionLog); break;
    case 0x827C: log(0x027D, 0x027E, kLoadLog); break;
    case 0x823A:
      add(0x023B, {});
      add(0x023C, {{{0xDF, 0x2D}, ascii("13800138000")}, {{0xDF, 0x56}, {0x00}}});
      break;
    case 0x8250:
      add(0x0251, {{{0xDE}, {0x00}},
                   {{0xDF, 0x42}, {static_cast<uint8_t>(kAtr.size())}},
                   {{0xDF, 0x13}, kAtr},
                   {{0xDF, 0x06}, kEmvKsn}});
      break;
    case 0x8252: add(0x0253, {{{0xDE}, {0x00}}}); break;
    case 0x8254: {
      const Bytes response = responseTo(tlv::find(data, {0xDF, 0x14}).value_or(Bytes{}));
      // The response is at most four bytes, so DF43 stores its length with a zero high byte.
      add(0x0255, {{{0xDE}, {0x00}}, {{0xDF, 0x15}, response}, {{0xDF, 0x43}, {0x00, static_cast<uint8_t>(response.size())}}});
      break;
    }
    case 0x8260:
      add(0x0261, {{{0xDE}, {0x00}},
                   {{0xDF, 0x42}, {static_cast<uint8_t>(kContactlessAtr.size())}},
                   {{0xDF, 0x16}, kContactlessAtr},
                   {{0xDF, 0x06}, kEmvKsn}});
      break;
    case 0x8262: add(0x0263, {{{0xDE}, {0x00}}}); break;
    case 0x8264: {
      const Bytes response = responseTo(tlv::find(data, {0xDF, 0x17}).value_or(Bytes{}));
      add(0x0265, {{{0xDE}, {0x00}}, {{0xDF, 0x18}, response}, {{0xDF, 0x43}, {0x00, static_cast<uint8_t>(response.size())}}});
      break;
    }
    case 0x8234: add(0x0235, {{{0xDF, 0x2C}, responseTo(tlv::find(data, {0xDF, 0x2B}).value_or(Bytes{}))}}); break;
    case 0x8236: {
      const Bytes digits = tlv::find(data, {0xDF, 0x28}).value_or(Bytes{});
      // The first byte is 0x20 OR the low four bits of the digit count, so four digit bytes give
      // 0x24 and sixteen give 0x20. The whole block is then padded and scrambled.
      Bytes block{static_cast<uint8_t>(0x20 | (digits.size() & 0x0F))};
      block.insert(block.end(), digits.begin(), digits.end());
      add(0x0237, {{{0xCE}, scrambleData(block)}, {{0xDF, 0x05}, kPinKsn}});
      break;
    }
    case 0x810E:
      // The acknowledgement is 010F, but the data answer is 0112, not 0110.
      add(0x010F, {});
      add(0x0112, {{{0xDE}, {0x00}},
                   {{0xDF, 0x1F}, scrambleData(tlv::find(data, {0xDF, 0x1E}).value_or(Bytes{}))},
                   {{0xDF, 0x06}, kEmvKsn}});
      break;
    case 0x8306: add(0x0307, {{{0xDE}, {0x00}}}); break;
    case 0x802E: add(0x002F, {}); break;
    case 0x8270: {
      // Each asked-for tag with a value of its own: the country and currency
      // codes 0156, anything else 00.
      const Bytes dol = tlv::find(data, {0xDF, 0x0A}).value_or(Bytes{});
      Bytes template_;
      for (size_t i = 0; i < dol.size();) {
        // A tag cut short at the end is answered as it stands.
        const size_t from = i;
        const Bytes tag = tlv::readTag(dol, i).value_or(Bytes(dol.begin() + static_cast<std::ptrdiff_t>(from), dol.end()));
        const bool isCode = tag == Bytes{0x9F, 0x1A} || tag == Bytes{0x5F, 0x2A};
        // Tags 9F1A and 5F2A get 01 56 and every other tag gets 00; a DOL of 9F1A 9F02 yields both
        // tags with those values.
        tlv::append(template_, tag, isCode ? Bytes{0x01, 0x56} : Bytes{0x00});
      }
      add(0x0271, {{{0xDF, 0x54}, {0x00}}, {{0xE0}, template_}});
      break;
    }
    case 0x8272: add(0x0273, {{{0xDF, 0x55}, {0x00}}}); break;
    case 0x8280: {
      Bytes list;
      for (const auto& c : kCapks) {
        const Bytes one = capkRecord(c, false);
        list.insert(list.end(), one.begin(), one.end());
      }
      // The list is already TLV records, so it is wrapped in FF8241 and framed directly, without
      // going through add.
      out.push_back({EmvApiReader::apiFrame(0x0281, batteryBits, tlv::write({{{0xFF, 0x82, 0x41}, list}})), false});
      break;
    }
    case 0x8282: {
      const Bytes location = tlv::find(data, {0xDF, 0x82, 0x4A}).value_or(Bytes{});
      for (const auto& c : kCapks)
        if (location == Bytes{c.location}) {
          out.push_back({EmvApiReader::apiFrame(0x0283, batteryBits, capkRecord(c, true)), false});
          return out;
        }
      // A location with no record gets 0283 with DE set to 01.
      add(0x0283, {{{0xDE}, {0x01}}});
      break;
    }
    case 0x8284: {
      const Bytes rid = tlv::find(data, {0xDF, 0x82, 0x4B}).value_or(Bytes{});
      const Bytes index = tlv::find(data, {0x9F, 0x22}).value_or(Bytes{});
      uint8_t location = 0xFF;
      for (const auto& c : kCapks)
        if (c.rid == rid && index == Bytes{c.index}) location = c.location;
      add(0x0285, {{{0xDF, 0x82, 0x4A}, {location}}});
      break;
    }
    case 0x8286: add(0x0287, {{{0xDE}, {0x00}}}); break;
    case 0x8288:
      add(0x0289, {{{0xFF, 0x82, 0x40}, tlv::write({{{0xDF, 0x24}, {0x01}}, {{0x9F, 0x06}, kAid}})}});
      break;
    case 0x828A:
      // DF24 is echoed from the request, or set to 01 when the request has none.
      add(0x028B, {{{0xDF, 0x24}, tlv::find(data, {0xDF, 0x24}).value_or(Bytes{0x01})},
                   {{0x9F, 0x06}, kAid},
                   {{0x9F, 0x27}, {0x40}},
                   {{0x95}, {0x00, 0x00, 0x00, 0x00, 0x00}}});
      break;
    // Every listed code adds at least one frame, so only unknown codes reach the built-in answers.
    default: return std::nullopt;
  }
  return out;
}

}  // namespace sim
