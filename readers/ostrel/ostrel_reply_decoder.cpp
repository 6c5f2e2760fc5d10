/*
 * Decodes one reply frame into the caller's OstrelResultData and an OstrelDecodeResult that tells
 * what kind of reply it was. ParseResult checks the header (class at byte 4, code 5, status 6,
 * big-endian data length at 7-8) and that the stated data ends before the check byte. It then
 * hands a Cursor over the frame to a Decoder, which dispatches on class and code. The Decoder
 * writes fields into res, may move the key-repair state in OstrelDecoderState, and fills the
 * outcome extras in out. A Malformed thrown while decoding discards the outcome.
 */
#include "readers/ostrel/ostrel_reply_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/foundation/log.h"
#include "platform/foundation/text.h"
#include "readers/ostrel/ostrel_decode_cursor.h"
#include "readers/ostrel/ostrel_hex.h"

namespace {

using ostrel_decode::bit;
using ostrel_decode::Cursor;
using ostrel_decode::hexOf;
using ostrel_decode::kHeader;
using ostrel_decode::Malformed;
using ostrel_decode::passesStatusFilter;
using ostrel_decode::textOf;

// Diagnostic lines carry class, code, status and lengths, never reply bytes.
template <class... Args>
void diagnostic(const OstrelDecoderState& state, const char* format, Args... args) {
  if (!state.debug) return;
  char line[160];
  // snprintf cuts any line longer than the 160-byte buffer.
  std::snprintf(line, sizeof line, format, args...);
  platform::log::debug("ostrel", line);
}

// Holds references only, so it must not outlive the one ParseResult call that creates it.
class Decoder {
 public:
  Decoder(const Cursor& in, OstrelResultData& res, OstrelDecoderState& state, OstrelDecodeResult& out)
      : in_(in), res_(res), state_(state), out_(out) {}

  int dispatch(uint8_t cls, uint8_t code, uint8_t status) {
    // Unknown classes, like unknown codes below, still answer kOstrelRecord with no field decoded
    // here.
    switch (cls) {
      case 0x02: return class02(code, status);
      case 0x03: return class03(code, status);
      case 0x09: return class09(code, status);
      default: return kOstrelRecord;
    }
  }

 private:
  size_t n() const { return in_.end() - kHeader; }

  int class02(uint8_t code, uint8_t status) {
    switch (code) {
      case 0x00: return keySerialNumber(status);
      case 0x04: res_.encDataLen = in_.copy(res_.encData, 9, n()); return kOstrelRecord;
      case 0x05: res_.pinLen = in_.copy(res_.pin, 9, n()); return kOstrelRecord;
      case 0x06:
        res_.macOk = status == 0;
        res_.macLen = in_.copy(res_.mac, 9, n());
        return kOstrelRecord;
      case 0x07:
        if (status != 0) return kOstrelRecord;
        // All but the last 8 data bytes are the encrypted track, and the 8 after it the PAN: 24
        // data bytes give 16 track bytes from 9 and the PAN from 25.
        res_.trackEncryptionLen = in_.copy(res_.trackEncryption, 9, long(n()) - 8);
        res_.panLen = in_.copy(res_.pan, 9 + res_.trackEncryptionLen, 8);
        return kOstrelRecord;
      case 0x12: {
        // Vendor, then terminal id, each read where the previous one ended.
        size_t p = in_.string(res_.vendor, res_.vendorLen, 9);
        in_.string(res_.terid, res_.teridLen, p);
        return kOstrelRecord;
      }
      case 0x80:
        res_.psamnoLen = in_.copy(res_.psamno, 9, 8);
        res_.hardSerialNoLen = in_.copy(res_.hardSerialNo, 17, 10);
        return kOstrelRecord;
      case 0x87: res_.userInputLen = in_.copy(res_.userInput, 9, n()); return kOstrelRecord;
      case 0xFF:
        if (status != 0) return kOstrelRecord;
        // The first data byte is the index, the orders' data follows it.
        res_.ordersDataLen = static_cast<int32_t>(n());
        res_.ordersIndex = in_.at(9);
        in_.copy(res_.ordersData, 10, long(n()) - 1);
        return kOstrelRecord;
      case 0x93: return controlOperation(status);
      case 0xA0: return state_.deviceKind == 5 ? cardReadKind5(status) : cardRead(status);
      default: return kOstrelRecord;
    }
  }

  int keySerialNumber(uint8_t status) {
    if (status != 0) return kOstrelRecord;
    if (state_.deviceKind == 5) {
      // Kind 5 puts the version in the last 7 data bytes with the KSN before it: 17 data bytes
      // give a 10-byte KSN and a 7-byte version.
      res_.ksnLen = in_.copy(res_.ksn, 9, long(n()) - 7);
      res_.verLen = in_.copy(res_.ver, 9 + res_.ksnLen, 7);
      out_.ksnAndVersion = std::vector<std::string>{hexOf(res_.ksn, res_.ksnLen), textOf(res_.ver, res_.verLen)};
      return kOstrelKind5Ksn;
    }
    res_.ksnLen = in_.copy(res_.ksn, 9, 8);
    res_.hardSerialNoLen = in_.copy(res_.hardSerialNo, 17, 10);
    return kOstrelRecord;
  }

  int controlOperation(uint8_t status) {
    // Status 81 is a reader timeout and 80 a wait for the card; both are reported before any data
    // is read.
    if (status == 0x81) return kOstrelReaderTimeout;
    if (status == 0x80) {
      res_.status = 0;
      return kOstrelWaitingForCard;
    }
    const uint8_t flags = in_.at(9);
    size_t p = 10;
    // Mode 3 carries plain data: the card number when flag bit 3 is set, then the plain track.
    if (state_.controlMode == 3) {
      if (bit(flags, 3)) p = in_.string(res_.cardno, res_.cardnoLen, p);
      in_.string(res_.trackPlaintext, res_.trackPlaintextLen, p);
      return kOstrelRecord;
    }
    // Only modes 1 and 2 decode further; they carry encrypted data.
    if (state_.controlMode != 1 && state_.controlMode != 2) return kOstrelRecord;
    if (bit(flags, 3)) p = in_.string(res_.encCardno, res_.encCardnoLen, p);
    // Flag bit 5 picks a plain track over an encrypted one.
    p = bit(flags, 5) ? in_.string(res_.trackPlaintext, res_.trackPlaintextLen, p)
                      : in_.string(res_.trackEncryption, res_.trackEncryptionLen, p);
    p = in_.string(res_.pin, res_.pinLen, p);
    p = in_.string(res_.psamno, res_.psamnoLen, p);
    diagnostic(state_, "control operation: position %d of %d", int(p), int(in_.end()));
    // The hardware serial and MAC are read only when data remains after the PSAM number.
    if (p < in_.end()) {
      p = in_.string(res_.hardSerialNo, res_.hardSerialNoLen, p);
      in_.string(res_.mac, res_.macLen, p);
    }
    return kOstrelRecord;
  }

  int cardRead(uint8_t status) {
    // Only status 00 carries card data; 80, 84 and 86 map to their own outcomes, and anything else
    // is a plain record.
    switch (status) {
      case 0x80: return kOstrelWaitingForCard;
      case 0x84: return kOstrelEmvBusy;
      case 0x86: return kOstrelParamHandled;
      case 0x00: break;
      default: return kOstrelRecord;
    }
    // Three flag bytes at 9-11 and the card type at 13 decide which fields follow from 14.
    const uint8_t f1 = in_.at(9), f2 = in_.at(10), f3 = in_.at(11);
    res_.status = 0;
    res_.cardTypeLen = 1;
    res_.cardType[0] = in_.at(13);
    size_t p = 14;
    if (state_.cardReadMode == 2 || state_.cardReadMode == 3) p = in_.string(res_.cardno, res_.cardnoLen, 14);
    if (bit(f2, 3)) p = in_.string(res_.cardPlaintext, res_.cardPlaintextLen, p);
    // One length byte covers the track, PAN and expiry date together; the track gets what is left
    // after the other two.
    const int t = in_.at(p++);
    // f3 & 4 is either 0 or 4, which is also the date's length in bytes.
    res_.carddateLen = f3 & 4;
    res_.panLen = bit(f1, 5) ? 0 : 8;
    // For example, a length of 40 with both a date and a PAN leaves 40 - 4 - 8 = 28 track bytes.
    const long k = long(t) - res_.carddateLen - res_.panLen;
    if (bit(f1, 4)) res_.trackPlaintextLen = in_.copy(res_.trackPlaintext, p, k);
    else res_.trackEncryptionLen = in_.copy(res_.trackEncryption, p, k);
    // Advances by the stated k, not by what was copied.
    p += k;
    if (res_.panLen) p += in_.copy(res_.pan, p, 8);
    if (res_.carddateLen) p += in_.copy(res_.carddate, p, 4);
    if (state_.cardReadMode == 1) p = in_.string(res_.pin, res_.pinLen, p);
    // Chip data starts two bytes past the previous field.
    if (res_.cardType[0] == 0x01) p = chipData(p + 2);
    if (bit(f2, 4)) p = in_.string(res_.psamno, res_.psamnoLen, p);
    if (bit(f2, 5)) p = in_.string(res_.hardSerialNo, res_.hardSerialNoLen, p);
    // The MAC starts one byte after the last field.
    if (bit(f1, 1)) res_.macLen = in_.copy(res_.mac, p + 1, 8);
    diagnostic(state_, "card read: type %d, track %d, pin %d, field 55 %d", res_.cardType[0],
               res_.trackEncryptionLen + res_.trackPlaintextLen, res_.pinLen, res_.data55Len);
    return kOstrelRecord;
  }

  // Sequence number, CVM result and field 55 of a chip card.
  size_t chipData(size_t p) {
    p = in_.string(res_.xulieData, res_.xulieDataLen, p);
    res_.cvmDataLen = in_.copy(res_.cvmData, p, 3);
    p += 3;
    // Field 55's 16-bit length sits after the three CVM bytes; the returned position is just past
    // field 55, advanced by that stated length.
    const uint32_t len = in_.word(p);
    res_.data55Len = in_.copy(res_.data55, p + 2, len);
    return p + 2 + len;
  }

  int cardReadKind5(uint8_t status) {
    switch (status) {
      case 0x80: return kOstrelWaitingForCard;
      case 0x81: return kOstrelKind5Status81;
      case 0x84: return kOstrelEmvBusy;
      case 0x86: return kOstrelIcDelivered;  // the card failed
      case 0xF2: return kOstrelKind5StatusF2;
      case 0x00: break;
      default: return kOstrelRecord;
    }
    // Kind 5 layout: flags at 9, card type at 13, then a track block whose length byte is at 14.
    const uint8_t f1 = in_.at(9);
    res_.status = 0;
    const int l = in_.at(14);
    res_.cdmwLen = in_.copy(res_.cdmw, 15, l);
    // Unless flag bit 4 is set, the block ends with the random number (7 bytes with flag bit 0,
    // otherwise 8). It is moved to rand and cleared from the track data, so a 40-byte block with 8
    // random bytes leaves 32 track bytes.
    if (!bit(f1, 4)) {
      const int r = bit(f1, 0) ? 7 : 8;
      // A block shorter than its random number cannot be split, so the decode ends.
      if (l < r) throw Malformed{};
      res_.randLen = in_.copy(res_.rand, 15 + l - r, r);
      std::fill(res_.cdmw + (l - r), res_.cdmw + l, 0);
      res_.cdmwLen = l - r;
    }
    size_t p = 15 + l;
    // Flag bits 7 and 3 each announce three track-length bytes.
    for (int flag : {7, 3}) {
      if (!bit(f1, flag)) continue;
      res_.track1Length = in_.at(p);
      res_.track2Length = in_.at(p + 1);
      res_.track3Length = in_.at(p + 2);
      p += 3;
    }
    // Then come 4 date bytes, a card-number length byte and the card number.
    res_.carddateLen = in_.copy(res_.carddate, p, 4);
    res_.cardPlaintextLen = static_cast<int8_t>(in_.copy(res_.cardPlaintext, p + 5, in_.at(p + 4)));
    p += 5 + res_.cardPlaintextLen;
    if (!bit(f1, 5)) p += res_.panLen = in_.copy(res_.pan, p, 8);
    res_.cardTypeLen = 1;
    res_.cardType[0] = in_.at(13);
    const bool chip = res_.cardType[0] == 0x01;
    // Here chip data starts right after the PAN, with no skipped bytes.
    if (chip) p = chipData(p);
    // A KSN length byte and the KSN follow, then the MAC when flag bit 1 is set.
    const int ksnLen = in_.at(p);
    res_.ksnLen = in_.copy(res_.ksn, p + 1, ksnLen);
    if (bit(f1, 1)) res_.macLen = in_.copy(res_.mac, p + 1 + ksnLen, 8);

    OstrelDecodeCompleted done;
    // KSN, track data, random number and PAN pass through toUpper; the other hex fields do not.
    done.ksn = platform::text::toUpper(hexOf(res_.ksn, res_.ksnLen));
    done.encTracks = platform::text::toUpper(hexOf(res_.cdmw, res_.cdmwLen));
    done.track1Length = res_.track1Length;
    done.track2Length = res_.track2Length;
    done.track3Length = res_.track3Length;
    done.randomNumber = platform::text::toUpper(hexOf(res_.rand, res_.randLen));
    done.cardNumber = textOf(res_.cardPlaintext, res_.cardPlaintextLen);
    done.pan = platform::text::toUpper(hexOf(res_.pan, res_.panLen));
    done.expiryDate = textOf(res_.carddate, res_.carddateLen);
    done.mac = hexOf(res_.mac, res_.macLen);
    done.readBuf = hexOf(res_.rawFrame, res_.rawFrameLen);
    done.cardType = res_.cardType[0];
    // Card serial and field 55 stay empty for a non-chip card.
    done.cardSerial = chip ? hexOf(res_.xulieData, res_.xulieDataLen) : "";
    done.emvDataInfo = chip ? hexOf(res_.data55, res_.data55Len) : "";
    done.cvmData = hexOf(res_.cvmData, res_.cvmDataLen);
    out_.decodeCompleted = std::move(done);
    return kOstrelKind5CardRead;
  }

  int class03(uint8_t code, uint8_t status) {
    if (code == 0x00) {
      if (status != 0) return kOstrelRecord;
      // The card number's length is the low byte of the data length.
      res_.cardPlaintextLen = static_cast<int8_t>(in_.copy(res_.cardPlaintext, 9, in_.at(8)));
      return kOstrelRecord;
    }
    if (code != 0x01) return kOstrelRecord;
    res_.trackPlaintextLen = in_.copy(res_.trackPlaintext, 9, n());
    // Two tracks separated by one or more FF bytes, scanned over all the data.
    const size_t end = in_.end();
    // For example, data 31 32 FF FF 33 34 gives TrackA 31 32 and TrackB 33 34; anything after a
    // further FF is ignored.
    size_t i = 9;
    while (i < end && in_.at(i) != 0xFF) ++i;
    res_.TrackALen = in_.copy(res_.TrackA, 9, i - 9);
    while (i < end && in_.at(i) == 0xFF) ++i;
    size_t j = i;
    while (j < end && in_.at(j) != 0xFF) ++j;
    res_.TrackBLen = in_.copy(res_.TrackB, i, j - i);
    diagnostic(state_, "plain tracks: %d and %d bytes", res_.TrackALen, res_.TrackBLen);
    return kOstrelRecord;
  }

  int class09(uint8_t code, uint8_t status) {
    switch (code) {
      case 0x1B: return terminalType();
      case 0x22: return parameterUpdate(status);
      case 0x23: return secondIssuance(status);
      default: return kOstrelRecord;
    }
  }

  int terminalType() {
    res_.deviceKindLen = 1;
    res_.deviceKind[0] = in_.at(9);
    // The kind's two hex digits read as a decimal number (0x12 is kind 12).
    const int kind = platform::text::intValue(OstrelHex::bytesToHex(std::span<const uint8_t>(res_.deviceKind, 1)));
    // Flags at 11 choose which fields follow from 13, in bit order.
    const uint8_t g = in_.at(11);
    size_t p = 13;
    if (bit(g, 0)) {
      in_.string(res_.ksn, res_.ksnLen, p);
      p = in_.string(res_.hardSerialNo, res_.hardSerialNoLen, p);
    }
    if (bit(g, 1)) p = in_.string(res_.ver, res_.verLen, p);
    if (bit(g, 2)) p = in_.string(res_.bleName, res_.bleNameLen, p);
    if (bit(g, 3)) p = in_.string(res_.bleVer, res_.bleVerLen, p);
    if (bit(g, 4)) p = in_.string(res_.bleMac, res_.bleMacLen, p);
    if (bit(g, 5)) p = in_.string(res_.verDate, res_.verDateLen, p);
    if (bit(g, 6)) {
      // The PSAM number comes with its status word 90 00 in front, counted in the length.
      const int l = in_.at(p) - 2;
      // A length under 2 cannot hold the status word and ends the decode; without 90 00 the PSAM
      // number is left unset.
      if (l < 0) throw Malformed{};
      if (in_.at(p + 1) == 0x90 && in_.at(p + 2) == 0x00) res_.psamnoLen = in_.copy(res_.psamno, p + 3, l);
    }
    out_.deviceKind = kind;
    return kOstrelRecord;
  }

  int parameterUpdate(uint8_t status) {
    // During a key repair, parameter replies belong to the repair and never reach the caller as
    // data.
    if (state_.repairActive) {
      if (status != 0) {
        // A failed page ends the repair; the next parameter replies are the caller's again.
        diagnostic(state_, "key repair stopped at page %d, status %02x", state_.repairPage, status);
        state_.repairActive = false;
        state_.repairPage = 0;
        out_.loadParam = "-1";
        return kOstrelParamHandled;
      }
      res_.paramDataLen = in_.copy(res_.paramData, 9, n());
      // A page whose data reads as 2 (data 02 gives "02") ends the repair; any other value asks
      // for the next page.
      if (platform::text::intValue(hexOf(res_.paramData, res_.paramDataLen)) == 2) {
        state_.repairActive = false;
        state_.repairPage = 0;
        out_.repairFinished = true;
      } else {
        out_.repairNextPage = true;
      }
      return kOstrelParamHandled;
    }
    // Outside a repair, the data goes to the caller as hex; F2 becomes "-2" and any other failure
    // "-1".
    if (status == 0) {
      res_.paramDataLen = in_.copy(res_.paramData, 9, n());
      out_.loadParam = hexOf(res_.paramData, res_.paramDataLen);
    } else {
      out_.loadParam = status == 0xF2 ? "-2" : "-1";
    }
    return kOstrelParamHandled;
  }

  int secondIssuance(uint8_t status) {
    OstrelIcResponse ic;
    if (status == 0) {
      // The result byte is at 9, the script length at 10 and the script from 11; the rest is IC
      // data. 20 data bytes with a 6-byte script give the script at 11-16 and 12 IC bytes from 17.
      if (n() != 0) {
        res_.icResult = in_.at(9);
        const int s = in_.at(10);
        res_.resScriptLen = in_.copy(res_.resScript, 11, s);
        res_.icDataLen = in_.copy(res_.icData, 11 + s, long(n()) - 2 - s);
      }
      ic.result = res_.icResult;
      ic.script = hexOf(res_.resScript, res_.resScriptLen);
      ic.data = hexOf(res_.icData, res_.icDataLen);
    } else {
      // Failures map 86 to -1, F2 to -2 and anything else to -3; either way the outcome is
      // kOstrelIcDelivered.
      ic.result = status == 0x86 ? -1 : status == 0xF2 ? -2 : -3;
    }
    out_.icResponse = std::move(ic);
    return kOstrelIcDelivered;
  }

  const Cursor& in_;
  OstrelResultData& res_;
  OstrelDecoderState& state_;
  OstrelDecodeResult& out_;
};

using ostrel_decode::statusOnly;

}  // namespace

OstrelDecodeResult OstrelReplyDecoder::ParseResult(std::span<const uint8_t> frame, OstrelResultData& res,
                                                   OstrelDecoderState& state) {
  OstrelDecodeResult out;
  // A frame too short for a header zeroes the whole result record.
  if (frame.size() < kHeader) {
    std::memset(&res, 0, sizeof res);
    out.outcome = kOstrelTooShort;
    diagnostic(state, "reply of %d bytes is too short", int(frame.size()));
    return out;
  }
  statusOnly(frame, res);
  const uint8_t cls = frame[4], code = frame[5], status = frame[6];
  // The data length is big-endian: bytes 00 18 give 24 data bytes.
  const size_t end = kHeader + (size_t{frame[7]} << 8 | frame[8]);
  diagnostic(state, "reply %02x/%02x status %02x, %d data bytes", cls, code, status, int(end - kHeader));

  // The check byte follows the data, so the data ends at least one byte before the frame does.
  if (end >= frame.size()) {
    diagnostic(state, "reply %02x/%02x states more data than its %d bytes", cls, code, int(frame.size()));
    // A parameter reply whose stated data does not fit ends any key repair, as a failed page does.
    if (cls == 0x09 && code == 0x22) state.repairActive = false, state.repairPage = 0;
    return out;
  }
  // Replies rejected by the status filter, and status 01 (a timeout), return before any field is
  // decoded.
  if (!passesStatusFilter(status)) return out;
  if (status == 0x01) {
    out.outcome = kOstrelReaderTimeout;
    return out;
  }
  // Any Malformed raised while decoding, including the decoder's own for impossible lengths, lands
  // in the catch below.
  try {
    const Cursor in(frame, end);
    Decoder decoder(in, res, state, out);
    out.outcome = decoder.dispatch(cls, code, status);
  } catch (const Malformed&) {
    diagnostic(state, "reply %02x/%02x status %02x does not fit its fields", cls, code, status);
    if (cls == 0x09 && code == 0x22) state.repairActive = false, state.repairPage = 0;
    // statusOnly runs again and out returns to its default, so no half-decoded extras reach the
    // caller.
    statusOnly(frame, res);
    out = OstrelDecodeResult{};
  }
  return out;
}
