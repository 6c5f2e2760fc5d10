// Track-data packet decoders: the card-data packets of the older readers, one
// layout per format identifier. Every read is bounded by the packet; a field that
// lies beyond it turns the whole result into {"Error": ...}.
#include <cstdio>

#include "platform/foundation/log.h"
#include "readers/emv/transport/check_values.h"
#include "readers/emv/transport/transport_toolbox.h"

using platform::Bytes;
using platform::Dictionary;

namespace {

using TB = GA_TransportToolbox;

// Both texts go under "Error". The first comes from the reader-based decoders and from formats
// 0x60 and 0x61; the second only from the length checks of format 0x65.
const char* const kLengthError = "CardDataLengthNotMatch 2";
const char* const kLengthError65 = "CardDataLengthNotMatch 1";
constexpr size_t kMaxPanDigits = 20;

Dictionary errorResult(const char* text) { return Dictionary{{"Error", text}}; }

// Sequential reader over [data, data + size). A read past the end marks the reader
// failed and yields zero bytes, so a decoder can finish its layout and then report.
class Reader {
 public:
  // pos may start past the data; take() still just fails there, because it compares with size_ -
  // min(pos_, size_) instead of underflowing.
  Reader(const uint8_t* data, size_t size, size_t pos = 0) : data_(data), size_(size), pos_(pos) {}
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  void fail() { ok_ = false; }
  void skip(size_t n) { take(n); }
  // On failure this returns 0, so a length read from a short packet counts as zero.
  uint8_t byte() { return take(1).empty() ? 0 : data_[pos_ - 1]; }
  // Fails when the reader already failed or fewer than n bytes remain. Failure parks pos at the
  // end, so every later read also fails and finish() reports the error.
  Bytes take(size_t n) {
    if (!ok_ || n > size_ - std::min(pos_, size_)) {
      ok_ = false;
      pos_ = size_;
      return {};
    }
    Bytes out(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return out;
  }
  std::string hex(size_t n) { return TB::nsDataToHexString(take(n)); }
  // The bytes as characters; bytes above 0x7F read as "?".
  std::string chars(size_t n) { return TB::hexStringToAscii(hex(n)); }
  // Reads an absolute offset without moving the position, to peek at a length byte before or apart
  // from the sequential reads. An offset out of range fails the reader and gives 0.
  uint8_t at(size_t offset) {
    if (offset >= size_) {
      ok_ = false;
      return 0;
    }
    return data_[offset];
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_;
  // Once cleared, nothing sets it back.
  bool ok_ = true;
};

// Card number from a length byte, a first part and a last part: first part hex,
// L - 2 x (parts' bytes) "X", last part hex.
std::string maskedNumber(Reader& r, size_t firstBytes, size_t lastBytes) {
  // Example: length 16 with first part "123456" and last part "7890" gives 16 - 2 x 5 = 6 X's, so
  // "123456XXXXXX7890". A length shorter than the digits shown adds no X.
  const int length = r.byte();
  const std::string first = r.hex(firstBytes);
  const std::string last = r.hex(lastBytes);
  const int xs = length - 2 * static_cast<int>(firstBytes + lastBytes);
  return first + std::string(xs > 0 ? static_cast<size_t>(xs) : 0, 'X') + last;
}

// A clear card number shown as first 6 and last 4 digits (10 digits or fewer: the
// last 4 only), the rest as "X".
std::string maskClearNumber(const std::string& digits) {
  const size_t n = digits.size();
  // Examples: 16 digits give the first 6, then 6 X's, then the last 4; 8 digits give "XXXX" plus
  // the last 4; 4 or fewer come back unchanged.
  if (n > 10) return digits.substr(0, 6) + std::string(n - 10, 'X') + digits.substr(n - 4);
  if (n > 4) return std::string(n - 4, 'X') + digits.substr(n - 4);
  return digits;
}

// First L digits of a 10-byte BCD field; L above 20 fails the reader.
std::string bcdNumber(Reader& r, int length) {
  // The 10 bytes are consumed before the length check, so a bad length still leaves the reader
  // past the field.
  const std::string field = r.hex(10);
  if (length < 0 || static_cast<size_t>(length) > kMaxPanDigits) {
    r.fail();
    return {};
  }
  return field.substr(0, static_cast<size_t>(length));
}

// The name field cut before the character that precedes the first "^".
std::string cutName(Reader& r, const std::string& field) {
  const size_t caret = field.find('^');
  if (caret == std::string::npos) return field;
  if (caret == 0) {
    r.fail();
    return {};
  }
  // Example: "ABCD^EF" has its caret at 4 and gives "ABC". A caret at position 0 fails the reader,
  // which turns the whole result into the error.
  return field.substr(0, caret - 1);
}

std::string hexDigitsOf(uint8_t b) { return TB::nsDataToHexString({b}); }
std::string decimalOf(uint8_t b) { return std::to_string(b); }

// Both key spellings carry the same text.
void setNames(Dictionary& d, const std::string& name) {
  d.set("cardholderName", name);
  d.set("cardHolderName", name);
}

// Each length goes under both key spellings.
void setTrackLengths(Dictionary& d, const std::string& t1, const std::string& t2, const std::string& t3) {
  d.set("track1length", t1);
  d.set("track2length", t2);
  d.set("track3length", t3);
  d.set("track1Length", t1);
  d.set("track2Length", t2);
  d.set("track3Length", t3);
}

std::string formatIdText(uint8_t id) { return hexDigitsOf(id); }

// A failed read anywhere in the layout discards every decoded field in favour of the error result.
Dictionary finish(Reader& r, Dictionary d) { return r.ok() ? d : errorResult(kLengthError); }

// After the id byte come the masked PAN (length byte, then 2 + 2 digit bytes), expiry 2, name 26,
// KSN 10 and encrypted tracks 64, so the packet needs at least 108 bytes. formatID is the fixed
// text "22", not derived from the id byte.
Dictionary decode16(const Bytes& p) {
  Reader r(p.data(), p.size(), 1);
  Dictionary d;
  d.set("formatID", "22");
  d.set("maskedPAN", maskedNumber(r, 2, 2));
  d.set("expiryDate", r.hex(2));
  const std::string field = r.chars(26);
  setNames(d, cutName(r, field));
  // The name field goes out whole as partialTrack, caret included, while the name keys get the cut
  // form.
  d.set("partialTrack", field);
  d.set("ksn", r.hex(10));
  d.set("encTracks", r.hex(64));
  return finish(r, d);
}

Dictionary decode1C(const Bytes& p) {
  // Reading starts at offset 3. The fields are the masked PAN (1 + 3 + 2), expiry 2, name 26 (not
  // cut), KSN 10, 2 skipped, the track 1 and 2 length bytes, then 18 skipped. The last skip still
  // demands those bytes, so a packet under 69 bytes gives the error.
  Reader r(p.data(), p.size(), 3);
  Dictionary d;
  d.set("formatID", formatIdText(p[0]));
  d.set("maskedPAN", maskedNumber(r, 3, 2));
  d.set("expiryDate", r.hex(2));
  setNames(d, r.chars(26));
  d.set("ksn", r.hex(10));
  r.skip(2);
  const uint8_t t1 = r.byte();
  const uint8_t t2 = r.byte();
  r.skip(8 + 10);
  // These track lengths come through nsDataToHexString, whereas formats 0x46, 0x55, 0x64 and 0x60
  // give them as decimal text.
  setTrackLengths(d, hexDigitsOf(t1), hexDigitsOf(t2), "0");
  d.set("encTracks", "");
  return finish(r, d);
}

// Like 0x16, but the masked PAN has a 3-byte first part, track 1 and 2 length bytes follow the
// KSN, and the encrypted tracks take 120 bytes, so the packet needs at least 167 bytes.
Dictionary decode36(const Bytes& p) {
  Reader r(p.data(), p.size(), 1);
  Dictionary d;
  d.set("formatID", formatIdText(p[0]));
  d.set("maskedPAN", maskedNumber(r, 3, 2));
  d.set("expiryDate", r.hex(2));
  const std::string field = r.chars(26);
  setNames(d, cutName(r, field));
  d.set("partialTrack", field);
  d.set("ksn", r.hex(10));
  const uint8_t t1 = r.byte();
  const uint8_t t2 = r.byte();
  setTrackLengths(d, hexDigitsOf(t1), hexDigitsOf(t2), "0");
  d.set("encTracks", r.hex(120));
  return finish(r, d);
}

// Example: 5 gives 6, and 6 stays 6.
size_t roundUpEven(size_t n) { return n + (n % 2); }

// The clear card number of this format goes out masked: the drivers only ever show it.
Dictionary decode46(const Bytes& p) {
  Reader r(p.data(), p.size(), 1);
  Dictionary d;
  d.set("formatID", formatIdText(p[0]));
  // The number of BCD digits to keep; above 20 it fails the reader inside bcdNumber.
  const int length = r.byte();
  d.set("maskedPAN", maskClearNumber(bcdNumber(r, length)));
  d.set("expiryDate", r.hex(2));
  setNames(d, "");
  d.set("ksn", r.hex(10));
  const uint8_t a = r.byte();
  const uint8_t b = r.byte();
  const std::string track2 = r.chars(40);
  const std::string track3 = r.chars(108);
  d.set("track1Length", "0");
  d.set("track2Length", decimalOf(a));
  d.set("track3Length", decimalOf(b));
  // Each kept track part is its length rounded up to even plus 2 characters (track 2) or plus 4
  // (track 3); for example, length 37 keeps 40. A track text too short for that fails the reader
  // and so yields the error. A zero length leaves the track key unset.
  if (roundUpEven(a) + 2 > track2.size() || roundUpEven(b) + 4 > track3.size()) r.fail();
  if (r.ok() && a > 0) d.set("encTrack2", track2.substr(0, roundUpEven(a) + 2));
  if (r.ok() && b > 0) d.set("encTrack3", track3.substr(0, roundUpEven(b) + 4));
  d.set("randomNumber", r.hex(8));
  // Only the first three characters of the two bytes' hex are kept.
  d.set("serviceCode", r.hex(2).substr(0, 3));
  // PANLength is stored as a number, not text.
  d.set("PANLength", length);
  return finish(r, d);
}

// After the id come the PAN length and 10-byte BCD PAN, expiry 2, working key 16, KSN 16, the
// track 2 and 3 length bytes, tracks of 40 and 104 bytes, and service code 2, so the packet needs
// at least 194 bytes. The clear PAN goes out under "PAN" with no masked form.
Dictionary decode55(const Bytes& p) {
  Reader r(p.data(), p.size(), 1);
  Dictionary d;
  d.set("formatID", formatIdText(p[0]));
  const int length = r.byte();
  const std::string pan = bcdNumber(r, length);
  d.set("expiryDate", r.hex(2));
  const std::string workingKey = r.hex(16);
  d.set("ksn", r.hex(16));
  const uint8_t t2 = r.byte();
  const uint8_t t3 = r.byte();
  const std::string enc2 = r.hex(40);
  const std::string enc3 = r.hex(104);
  d.set("serviceCode", r.hex(2).substr(0, 3));
  setTrackLengths(d, "0", decimalOf(t2), decimalOf(t3));
  d.set("encTrack1", "");
  d.set("encTrack2", enc2);
  d.set("encTrack3", enc3);
  d.set("encWorkingKey", workingKey);
  d.set("PAN", pan);
  d.set("PANLength", length);
  return finish(r, d);
}

Dictionary decode64(const Bytes& p) {
  Reader r(p.data(), p.size(), 1);
  Dictionary d;
  d.set("formatID", formatIdText(p[0]));
  // The length byte at offset 1 is peeked here because maskedNumber consumes it; it later cuts the
  // clear PAN.
  const int length = r.at(1);
  const std::string masked = maskedNumber(r, 3, 2);
  d.set("expiryDate", r.hex(2));
  d.set("maskedPAN", masked);
  const std::string random = r.hex(8);
  const std::string psam = r.hex(8);
  const std::string terminal = r.hex(4);
  const std::string icc = r.hex(4);
  const uint8_t t2 = r.byte();
  const uint8_t t3 = r.byte();
  const std::string enc2 = r.hex(24);
  const std::string enc3 = r.hex(56);
  d.set("serviceCode", r.hex(2).substr(0, 3));
  std::string pan;
  // The fixed fields end at offset 117. The 10-byte PAN field is read only when the packet is
  // longer than 127 bytes, that is, with at least one byte after the field. Otherwise PAN is empty
  // text and no error follows.
  if (r.ok() && p.size() > 117 + 10) {
    const std::string field = r.hex(10);
    // The field is cut to the peeked length, capped at the field's own size.
    pan = field.substr(0, std::min<size_t>(static_cast<size_t>(length), field.size()));
  }
  d.set("encTrack1", "");
  // A zero track length blanks that track's text, although its bytes were still read.
  d.set("encTrack2", t2 > 0 ? enc2 : "");
  d.set("encTrack3", t3 > 0 ? enc3 : "");
  d.set("randomNumber", random);
  d.set("psamNo", psam);
  d.set("terminalNo", terminal);
  d.set("iccNo", icc);
  d.set("track2length", decimalOf(t2));
  d.set("track3length", decimalOf(t3));
  d.set("track2Length", decimalOf(t2));
  d.set("track3Length", decimalOf(t3));
  d.set("PAN", pan);
  d.set("PANLength", length);
  return finish(r, d);
}

// Formats 0x02 and 0x54: a presence byte, then the fields whose bits are set.
Dictionary decodeFlagged(const Bytes& p) {
  // Offset 1 is passed over and offset 2 holds the presence bits. Fields follow in bit order from
  // 7 down to 0, so a clear bit moves every later field forward.
  const bool is54 = p[0] == 0x54;
  Reader r(p.data(), p.size(), 1);
  r.skip(1);
  const uint8_t flags = r.byte();
  // read() runs only for a set bit, so the reader moves only over present fields. An absent field
  // still gets its key, with empty text.
  auto field = [&](int bit, auto read) -> std::string { return (flags & (1 << bit)) ? read() : std::string(); };
  Dictionary d;
  d.set("formatID", formatIdText(p[0]));
  d.set("maskedPAN", field(7, [&] { return maskedNumber(r, 3, 2); }));
  d.set("expiryDate", field(6, [&] { return r.hex(2); }));
  setNames(d, field(5, [&] { return r.chars(26); }));
  d.set("ksn", field(4, [&] { return r.hex(10); }));
  if (is54) {
    d.set("serviceCode", field(3, [&] {
            const std::string code = r.hex(2);
            // For 0x54, four hex digits lose the first one: "0201" gives "201".
            return code.size() == 4 ? code.substr(1, 3) : code;
          }));
  } else {
    // Format 0x02 uses bit 3 for an 8-byte timeStamp instead.
    d.set("timeStamp", field(3, [&] { return r.hex(8); }));
  }
  d.set("encTrack1", field(2, [&] { return r.hex(64); }));
  d.set("encTrack2", field(1, [&] { return r.hex(24); }));
  d.set("encTrack3", field(0, [&] { return r.hex(56); }));
  return finish(r, d);
}

// Deciphers the block and checks its inner CRC-8 (the last byte). Empty when either fails.
Bytes decipherChecked(const Bytes& block) {
  const Bytes d = TB::getTempData2(block);
  // Empty output is rejected before d.back() is read; the CRC covers every byte but the last.
  if (d.empty() || GA_Crc8(d.data(), static_cast<int64_t>(d.size()) - 1) != d.back()) return {};
  return d;
}

// Computes CRC-8 over bytes [0, checkAt) and compares it with the byte at checkAt; callers make
// sure checkAt lies inside the packet.
bool outerCrcMatches(const Bytes& p, size_t checkAt) { return GA_Crc8(p.data(), static_cast<int64_t>(checkAt)) == p[checkAt]; }

Dictionary decode60(const Bytes& p) {
  // The header holds the id, the product type, a length at bytes 3–4 and the presence bits f1 and
  // f2 at bytes 5 and 6.
  if (p.size() < 8) return errorResult(kLengthError);
  const uint8_t productType = p[1];
  if (productType == 0) {
    // Example: bytes 00 40 give n = 64, so the outer CRC sits at offset 71 and covers bytes 0–70,
    // and the packet needs at least 72 bytes. Only product type 0 has this check.
    const size_t n = (size_t{p[3]} << 8) | p[4];
    if (7 + n >= p.size()) return errorResult(kLengthError);
    if (!outerCrcMatches(p, 7 + n)) {
      platform::log::debug(kGALogTag, "DecodeCardFormatLog_60_Err2");
      return errorResult("CRCError");
    }
  }
  const uint8_t f1 = p[5];
  const uint8_t f2 = p[6];
  // Everything from offset 7 up to, but not including, the packet's last byte is deciphered,
  // whatever n said.
  const Bytes D = decipherChecked(Bytes(p.begin() + 7, p.end() - 1));
  if (D.empty()) {
    platform::log::debug(kGALogTag, "DecodeCardFormatLog_60_CrcErr1");
    return errorResult("CRCError");
  }
  // Reading starts at 2 because D[0] and D[1] carry the bits read below for the track 2 size and
  // the encoding.
  Reader r(D.data(), D.size() - 1, 2);  // the check byte is not a field
  auto bit = [](uint8_t flags, int b) { return (flags & (1 << b)) != 0; };
  // Absolute offset in D of the KSN length byte, summed from the sizes that f1 bits 7–3 add.
  // Example: with all five set, 2 + 6 + 2 + 26 + 2 = 38, so at() reads D[38] without moving the
  // reader.
  const size_t ksnLengthAt = (bit(f1, 7) ? 2 : 0) + (bit(f1, 6) ? 6 : 0) + (bit(f1, 5) ? 2 : 0) +
                             (bit(f1, 4) ? 26 : 0) + (bit(f1, 3) ? 2 : 0);
  const size_t ksnDigits = bit(f1, 2) ? r.at(ksnLengthAt) : 0;

  Dictionary d;
  d.set("formatID", formatIdText(p[0]));
  // A product type above 2 gives empty text.
  d.set("productType", productType <= 2 ? std::to_string(productType) : std::string());
  int64_t panLength = -1;
  std::string masked;
  if (bit(f1, 6)) {
    // Peeks at the PAN length before maskedNumber consumes it. f2 bit 6 later overwrites it with
    // the clear PAN's length, and -1 stays when neither is present.
    panLength = r.at(r.pos());
    masked = maskedNumber(r, 3, 2);
  }
  d.set("expiryDate", bit(f1, 5) ? r.hex(2) : "");
  d.set("maskedPAN", masked);
  setNames(d, bit(f1, 4) ? r.chars(26) : "");
  d.set("serviceCode", bit(f1, 3) ? r.hex(2) : "");
  // One byte is passed over here whatever f1 says, before the KSN.
  r.skip(1);
  // The KSN takes (digits + 1) / 2 bytes and is cut to the digit count: 15 digits read 8 bytes,
  // which is 16 hex digits, and keep 15.
  d.set("ksn", r.hex((ksnDigits + 1) / 2).substr(0, ksnDigits));
  std::string t1 = "0", t2 = "0", t3 = "0", enc1, enc2, enc3, encoding;
  if (bit(f1, 1)) {
    t1 = decimalOf(r.byte());
    enc1 = r.hex(80);
  }
  if (bit(f1, 0)) {
    t2 = decimalOf(r.byte());
    // Track 2 takes 48 bytes when the top three bits of D[0] are 101, and 40 otherwise; bit 4 of
    // D[1] chooses the encoding label.
    enc2 = r.hex((D[0] >> 5) == 0x5 ? 48 : 40);
    encoding = (D[1] & 0x10) ? "BCD" : "ASCII";
  }
  if (bit(f2, 7)) {
    t3 = decimalOf(r.byte());
    enc3 = r.hex(112);
  }
  setTrackLengths(d, t1, t2, t3);
  // A zero track length blanks that track's text.
  d.set("encTrack1", t1 != "0" ? enc1 : "");
  d.set("encTrack2", t2 != "0" ? enc2 : "");
  d.set("encTrack3", t3 != "0" ? enc3 : "");
  d.set("trackEncoding", encoding);
  if (bit(f2, 6)) {
    panLength = r.byte();
    const std::string pan = bcdNumber(r, static_cast<int>(panLength));
    // The optional entries from f2 bits 6–3 are read in this order after the tracks, and each is
    // added only when non-empty.
    if (!pan.empty()) d.set("PAN", pan);
  }
  if (bit(f2, 5)) {
    const std::string fsan = maskedNumber(r, 3, 2);
    if (!fsan.empty()) d.set("FSAN", fsan);
  }
  if (bit(f2, 4)) {
    const std::string ssan = maskedNumber(r, 3, 2);
    if (!ssan.empty()) d.set("SSAN", ssan);
  }
  if (bit(f2, 3)) {
    // The random number carries its own length byte.
    const std::string random = r.hex(r.byte());
    if (!random.empty()) d.set("randomNumber", random);
  }
  d.set("PANLength", panLength);
  return finish(r, d);
}

Dictionary decode61(const Bytes& p, int32_t clientCode) {
  // p[1] is the data length n. For client code 0 the checked area is a fixed 143 bytes, otherwise
  // n. Example with code 0: the CRC covers bytes 0–144 and is compared with p[145], so the packet
  // needs at least 146 bytes and n may not exceed 143.
  if (p.size() < 2) return errorResult(kLengthError);
  const size_t n = p[1];
  const size_t area = clientCode == 0 ? 143 : n;
  if (n > area || 2 + area >= p.size()) return errorResult(kLengthError);
  if (!outerCrcMatches(p, 2 + area)) {
    platform::log::debug(kGALogTag, "DecodeCardFormatLog_CrcErr");
    return errorResult("CRCError");
  }
  // Only the first n bytes of the area become the block.
  const std::string block = TB::nsDataToHexString(Bytes(p.begin() + 2, p.begin() + 2 + static_cast<long>(n)));
  Dictionary d;
  d.set("formatID", formatIdText(p[0]));
  std::string masked, serviceCode;
  // Client codes 0 and 13 get the raw block hex. Other codes decode it as TLV and take
  // finalMessage and the masked PAN converted from hex to characters. They take the service code
  // only when a masked PAN entry exists.
  if (clientCode == 0 || clientCode == 13) {
    d.set("finalMessage", block);
  } else {
    const Dictionary tlv = TB::decodeTlv(block);
    if (const auto* v = tlv.find("finalMessage")) d.set("finalMessage", *v);
    const auto* pan = tlv.find("maskedPAN");
    if (pan && !pan->asString().empty()) masked = TB::hexStringToAscii(pan->asString());
    if (pan && tlv.contains("serviceCode")) serviceCode = tlv.get("serviceCode").asString();
  }
  d.set("maskedPAN", masked);
  d.set("serviceCode", serviceCode);
  d.set("expiryDate", "");
  setNames(d, "");
  d.set("ksn", "");
  setTrackLengths(d, "0", "0", "0");
  d.set("encTracks", "");
  // The remaining card fields are fixed as empty or "0". No Reader is used, so no length error can
  // arise after the CRC check.
  return d;
}

// One-byte-tag entries of format 0x65 turned into the card-data keys.
void convertFid65Entries(const Dictionary& entries, Dictionary& d) {
  // Tags 01 and 02 start with a two-hex-digit length n before the digits c. Tags not listed below
  // are ignored. A 01 or 02 value shorter than two characters stops the conversion of all
  // remaining entries, not just this one.
  for (const auto& [tag, value] : entries) {
    const std::string v = value.asString();
    if (tag == "01" || tag == "02") {
      if (v.size() < 2) return;
      const size_t n = TB::hexStringToInt(v.substr(0, 2));
      const std::string c = v.substr(2);
      if (tag == "01") {
        std::string masked;
        if (n >= 11) {
          // Example: n = 16 and c = "1234567890" give "123456", then 6 X's, then "7890", which are
          // the four characters after the first six. An n of 10 or less falls back to
          // maskClearNumber on c.
          masked = c.size() >= 10 ? c.substr(0, 6) + std::string(n - 10, 'X') + c.substr(6, 4) : c;
        } else {
          masked = maskClearNumber(c);
        }
        d.set("maskedPAN", masked);
      } else {
        // PAN keeps the first n digits of c, or all of c when it is shorter.
        d.set("PAN", c.size() >= n ? c.substr(0, n) : c);
      }
    } else if (tag == "03") {
      d.set("FSAN", v);
    } else if (tag == "04") {
      d.set("SSAN", v);
    } else if (tag == "05") {
      // Swaps the two halves: "2512" gives "1225".
      d.set("expiryDate", v.size() >= 4 ? v.substr(2, 2) + v.substr(0, 2) : v);
    } else if (tag == "06") {
      setNames(d, v);
    } else if (tag == "07") {
      d.set("serviceCode", v);
    } else if (tag == "08") {
      d.set("ksn", v);
    } else if (tag == "09") {
      d.set("encTrack1", v);
    } else if (tag == "0A") {
      d.set("encTrack2", v);
    } else if (tag == "0B") {
      d.set("encTrack3", v);
    }
  }
}

}  // namespace

// Dispatches on the id byte. An empty packet or an unknown id logs and returns nullopt. A known id
// always returns a dictionary, which may be the {"Error": ...} form.
std::optional<Dictionary> GA_TransportToolbox::decodeTrackDataPacketFormat(const Bytes& packet, int32_t clientCode) {
  const uint8_t id = packet.empty() ? 0 : packet[0];
  switch (packet.empty() ? -1 : id) {
    case 0x02:
    case 0x54:
      return decodeFlagged(packet);
    case 0x16:
      return decode16(packet);
    case 0x1C:
      return decode1C(packet);
    case 0x36:
      return decode36(packet);
    case 0x46:
      return decode46(packet);
    case 0x55:
      return decode55(packet);
    case 0x60:
      return decode60(packet);
    case 0x61:
      return decode61(packet, clientCode);
    case 0x64:
      return decode64(packet);
    case 0x65:
      return decodeTrackDataPacketFormat_0x65(packet);
    default:
      platform::log::debug(kGALogTag, "Card format is not support, please update API.");
      return std::nullopt;
  }
}

// The length n sits big-endian at bytes 5–6. The n bytes from offset 7 are the ciphered block, and
// p[7 + n] is the outer CRC over everything before it. Example: n = 32 puts the CRC at p[39], so
// the packet needs at least 40 bytes.
Dictionary GA_TransportToolbox::decodeTrackDataPacketFormat_0x65(const Bytes& p) {
  if (p.size() < 7) return errorResult(kLengthError65);
  const size_t n = (size_t{p[5]} << 8) | p[6];
  if (7 + n >= p.size()) return errorResult(kLengthError65);
  if (!outerCrcMatches(p, 7 + n)) {
    platform::log::debug(kGALogTag, "DecodeCardFormatLog_65_Err2");
    return errorResult("CRCError");
  }
  const Bytes D = decipherChecked(Bytes(p.begin() + 7, p.begin() + 7 + static_cast<long>(n)));
  if (D.empty()) {
    platform::log::debug(kGALogTag, "DecodeCardFormatLog_65_CrcErr1");
    return errorResult("CRCError");
  }
  // A non-zero p[1] selects full TLV decoding of the deciphered bytes; zero selects the one-byte
  // tag and length layout.
  if (p[1] != 0) {
    Dictionary d = decodeTlv(nsDataToHexString(D));
    d.set("formatID", "65");
    return d;
  }
  Dictionary d;
  d.set("formatID", "65");
  convertFid65Entries(decodeTlv_FID65_ZUdorar(D), d);
  return d;
}

// Each entry is one tag byte, one length byte, then the value, keyed by the tag's hex: 05 02 25 12
// gives "05" → "2512". A length that overruns the data logs the value's offset and length and ends
// the walk, keeping the earlier entries. A single trailing byte is ignored.
Dictionary GA_TransportToolbox::decodeTlv_FID65_ZUdorar(const Bytes& data) {
  Dictionary d;
  size_t i = 0;
  while (i + 1 < data.size()) {
    const uint8_t tag = data[i];
    const size_t length = data[i + 1];
    if (length > data.size() - (i + 2)) {
      char line[48];
      std::snprintf(line, sizeof line, "GALog_65_1: %d_%d", static_cast<int>(i + 2), static_cast<int>(length));
      platform::log::debug(kGALogTag, line);
      break;
    }
    d.set(nsDataToHexString({tag}), convertUnsignedCharArrayToString(data.data() + i + 2, static_cast<int32_t>(length)));
    i += 2 + length;
  }
  return d;
}
