/*
 * Decodes one reply frame from the audio-jack reader into an OstrelResultData and an
 * OstrelAudioDecodeResult. ParseResult clears the record, rejects frames under seven bytes and
 * takes class, code and status from bytes 4, 5 and 6. It hands the frame to a JackDecoder, which
 * picks a handler by class and code; handlers take a length from byte 7 and read fields from byte
 * 9 on through a Cursor. Handlers fill the record and may also change the caller's
 * OstrelAudioDecoderState, so a Malformed throw rolls that state back to a copy taken before
 * dispatch.
 */
#include "readers/ostrel/ostrel_audio_decoder.h"

#include <algorithm>
#include <cstdarg>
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
using ostrel_decode::upperHexOf;

// Diagnostic lines carry class, code, status and lengths, never reply bytes.
__attribute__((format(printf, 2, 3))) void diagnostic(const OstrelAudioDecoderState& state, const char* format, ...) {
  // Nothing is formatted unless debugging is on; longer lines are cut to fit the 160-byte buffer
  // by vsnprintf.
  if (!state.debug) return;
  char line[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  platform::log::debug("ostrel.audio", line);
}

// Lives for one ParseResult call only: it keeps references to the cursor, record, state and
// result, so none of them may outlive that call.
class JackDecoder {
 public:
  JackDecoder(const Cursor& in, OstrelResultData& res, OstrelAudioDecoderState& state, OstrelAudioDecodeResult& out)
      : in_(in), res_(res), st_(state), out_(out) {}

  int dispatch(uint8_t cls, uint8_t code, uint8_t status) {
    // d_ is the reply's data length taken from offset 7. Every handler that copies "the data"
    // copies d_ bytes from offset 9.
    d_ = in_.word(7);
    // Class and code form one key, so class 0x02 with code 0x03 is case 0x0203.
    switch (cls << 8 | code) {
      case 0x0203: return detector(status);
      case 0x0200: return keySerialNumber(status);
      case 0x0300:
        if (status != 0) return 0;
        res_.cardnoLen = in_.copy(res_.cardno, 9, d_);
        stop();
        return 0;
      case 0x0301: return plainTracks();
      case 0x0287: res_.userInputLen = in_.copy(res_.userInput, 9, d_); return 0;
      case 0x0207:
        // The last 8 data bytes are the PAN and everything before them is the encrypted track.
        // With d_ = 40, the track is 32 bytes at 9 and the PAN is at 41.
        res_.trackEncryptionLen = in_.copy(res_.trackEncryption, 9, long(d_) - 8);
        res_.panLen = in_.copy(res_.pan, 9 + res_.trackEncryptionLen, 8);
        return 0;
      case 0x0212: {
        // The terminal id string starts where the vendor string ends, at the position string()
        // returns.
        const size_t p = in_.string(res_.vendor, res_.vendorLen, 9);
        in_.string(res_.terid, res_.teridLen, p);
        return 0;
      }
      case 0x0204: res_.encDataLen = in_.copy(res_.encData, 9, d_); return 0;
      case 0x0205: res_.pinLen = in_.copy(res_.pin, 9, d_); return 0;
      case 0x0206: return macReply(status);
      case 0x02FF:
        if (status != 0) return 0;
        res_.ordersDataLen = static_cast<int32_t>(d_);
        // The byte at 9 is an index and is not counted apart, so d_ bytes are copied from 10.
        res_.ordersIndex = in_.at(9);
        in_.copy(res_.ordersData, 10, d_);
        return 0;
      case 0x0280:
        res_.psamnoLen = in_.copy(res_.psamno, 9, 8);
        res_.hardSerialNoLen = in_.copy(res_.hardSerialNo, 17, 10);
        return 0;
      case 0x0293: return controlOperation(status);
      case 0x02A0: return cardRead(status);
      case 0x0B01: return status == 0 ? printContinuation() : 0;
      case 0x0923: return secondIssuance(status);
      case 0x0922: return parameterUpdate(status);
      case 0x091B: return terminalType(status);
      default: return 0;
    }
  }

 private:
  void stop() { out_.stopRecording = true; }
  bool mode2() const { return st_.communicationMode == 2; }

  int detector(uint8_t status) {
    // Only sendMode 0 expects this reply; any other mode drops it with outcome 0.
    if (st_.sendMode != 0) return 0;
    switch (status) {
      case 0x80: return kOstrelAudioWaitingForCard;
      case 0x81: return kOstrelAudioTrackUnreadable;
      case 0xF2: stop(); return kOstrelAudioUnknownSubcommand;
      case 0x00: break;
      default: return 0;
    }
    // Bytes 9 to 11 hold the three track lengths; their sum t is the size of the encrypted track
    // block.
    const int t = in_.at(9) + in_.at(10) + in_.at(11);
    const int a = in_.at(12), b = in_.at(13), c = in_.at(14);
    size_t p = 15;
    // With flag bit 3 set, the track lengths are repeated at 15 to 17 and the fields start at 18.
    // For example, lengths 24, 40, 0, a = 8, b = 10, c = 0 and bit 3 clear put the block at 15 to
    // 78, the random at 79 to 86 and the KSN at 87 to 96.
    if (bit(st_.detectorFlags, 3)) {
      res_.track1Length = in_.at(15);
      res_.track2Length = in_.at(16);
      res_.track3Length = in_.at(17);
      p = 18;
    } else {
      res_.track1Length = in_.at(9);
      res_.track2Length = in_.at(10);
      res_.track3Length = in_.at(11);
    }
    if (t) p += res_.cdmwLen = in_.copy(res_.cdmw, p, t);
    if (a) p += res_.randLen = in_.copy(res_.rand, p, a);
    if (b) p += res_.ksnLen = in_.copy(res_.ksn, p, b);
    if (c) {
      // A card number always comes with a 4-byte date right after it.
      p += res_.cardPlaintextLen = static_cast<int8_t>(in_.copy(res_.cardPlaintext, p, c));
      p += res_.carddateLen = in_.copy(res_.carddate, p, 4);
    }
    if (bit(st_.detectorFlags, 1)) res_.macLen = in_.copy(res_.mac, p, 8);
    // The positions in this list are fixed: empty strings and "-1" hold slots this reply doesn't
    // fill, and the last slot is the raw frame.
    out_.decodeCompleted = std::vector<std::string>{hexOf(res_.ksn, res_.ksnLen),
                                                    hexOf(res_.cdmw, res_.cdmwLen),
                                                    std::to_string(res_.track1Length),
                                                    std::to_string(res_.track2Length),
                                                    std::to_string(res_.track3Length),
                                                    hexOf(res_.rand, res_.randLen),
                                                    textOf(res_.cardPlaintext, res_.cardPlaintextLen),
                                                    "",
                                                    textOf(res_.carddate, std::min(4, res_.carddateLen)),
                                                    "",
                                                    hexOf(res_.mac, res_.macLen),
                                                    "-1",
                                                    "",
                                                    "",
                                                    "",
                                                    hexOf(res_.rawFrame, res_.rawFrameLen)};
    stop();
    return kOstrelAudioDelivered;
  }

  int keySerialNumber(uint8_t status) {
    if (st_.sendMode == 0) {
      if (status != 0) return 0;
      // The last 7 data bytes are the version. With d_ = 17, the KSN is 10 bytes at 9 to 18 and
      // the version is at 19 to 25.
      res_.ksnLen = in_.copy(res_.ksn, 9, long(d_) - 7);
      res_.verLen = in_.copy(res_.ver, 9 + res_.ksnLen, 7);
      const std::string ksn = hexOf(res_.ksn, res_.ksnLen);
      out_.ksn = ksn;
      out_.ksnAndVersion = std::vector<std::string>{ksn, textOf(res_.ver, res_.verLen)};
      st_.getKsnPending = false;
      stop();
      return kOstrelAudioKsnDelivered;
    }
    // In these modes the KSN and hardware serial have fixed sizes (8 bytes at 9, 10 bytes at 17),
    // and the caller hears no outcome.
    if ((st_.sendMode == 1 || st_.f2f4k) && status == 0) {
      res_.ksnLen = in_.copy(res_.ksn, 9, 8);
      res_.hardSerialNoLen = in_.copy(res_.hardSerialNo, 17, 10);
      stop();
    }
    return 0;
  }

  int plainTracks() {
    res_.trackPlaintextLen = in_.copy(res_.trackPlaintext, 9, d_);
    // Two tracks separated by FF bytes within the data, then the PAN block
    // from the byte after the second track's FF run.
    const size_t end = kHeader + d_;
    // Example: if FF first appears at 20 and the run ends at 22, track A is 9 to 19 and track B
    // starts at 22. If the second FF run then ends at j = 30, the PAN is copied from 31.
    size_t i = 9;
    while (i < end && in_.at(i) != 0xFF) ++i;
    res_.TrackALen = in_.copy(res_.TrackA, 9, long(i) - 9);
    while (i < end && in_.at(i) == 0xFF) ++i;
    size_t j = i;
    while (j < end && in_.at(j) != 0xFF) ++j;
    res_.TrackBLen = in_.copy(res_.TrackB, i, long(j) - long(i));
    while (j < end && in_.at(j) == 0xFF) ++j;
    res_.panLen = in_.copy(res_.pan, j + 1, 8);
    diagnostic(st_, "plain tracks: %d and %d bytes", res_.TrackALen, res_.TrackBLen);
    return 0;
  }

  int macReply(uint8_t status) {
    res_.macOk = status == 0;
    res_.macLen = in_.copy(res_.mac, 9, d_);
    // An all-zero savedMac means no MAC was saved, and the status byte decides. Otherwise only a
    // reply MAC of at least 8 bytes equal to the saved one counts as OK, whatever the status.
    const bool saved = std::any_of(st_.savedMac.begin(), st_.savedMac.end(), [](uint8_t b) { return b != 0; });
    if (saved) res_.macOk = res_.macLen >= 8 && std::equal(st_.savedMac.begin(), st_.savedMac.end(), res_.mac);
    return 0;
  }

  int controlOperation(uint8_t status) {
    if (status == 0x81) return kOstrelAudioReaderTimeout;
    if (status == 0x80) {
      res_.status = 0;
      return kOstrelAudioWaitingForCard;
    }
    // Byte 9 is a flag byte: bit 3 means a card number field comes first, and in modes 1 and 2 bit
    // 5 picks plaintext over encrypted track.
    const uint8_t f = in_.at(9);
    size_t p = 10;
    if (st_.controlMode == 3) {
      if (bit(f, 3)) p = in_.string(res_.cardno, res_.cardnoLen, p);
      in_.string(res_.trackPlaintext, res_.trackPlaintextLen, p);
      return 0;
    }
    if (st_.controlMode != 1 && st_.controlMode != 2) return 0;
    if (bit(f, 3)) p = in_.string(res_.encCardno, res_.encCardnoLen, p);
    p = bit(f, 5) ? in_.string(res_.trackPlaintext, res_.trackPlaintextLen, p)
                  : in_.string(res_.trackEncryption, res_.trackEncryptionLen, p);
    p = in_.string(res_.pin, res_.pinLen, p);
    p = in_.string(res_.psamno, res_.psamnoLen, p);
    // The hardware serial and MAC are read only when at least two bytes remain after the PSAM
    // number.
    if (p + 1 >= in_.end()) return 0;
    p = in_.string(res_.hardSerialNo, res_.hardSerialNoLen, p);
    in_.string(res_.mac, res_.macLen, p);
    return 0;
  }

  int cardRead(uint8_t status) {
    if (st_.communicationMode == 1) {
      switch (status) {
        case 0x80: return kOstrelAudioWaitingForCard;
        case 0x84: return kOstrelAudioEmvBusy;
        case 0x86: return kOstrelAudioHandled;
        // Mode 1 replies use layout A and mode 2 replies use layout B. With any other
        // communication mode, a card read gives outcome 0.
        case 0x00: return formatA();
        default: return 0;
      }
    }
    if (st_.communicationMode == 2) {
      switch (status) {
        case 0x80: return kOstrelAudioWaitingForCard;
        case 0x81: return kOstrelAudioTrackUnreadable;
        // In mode 2, 0x84 is passed on as a delivered result with emvWaiting set, not as an error
        // code.
        case 0x84: out_.emvWaiting = true; return kOstrelAudioDelivered;
        case 0x86: diagnostic(st_, "chip card operation failed"); return kOstrelAudioIcFailed;
        case 0xF2: stop(); return kOstrelAudioUnknownSubcommand;
        case 0x00: return formatB();
        default: return 0;
      }
    }
    return 0;
  }

  size_t chipData(size_t p) {
    // Chip fields in order: a string field, 3 CVM bytes, then a two-byte length and field 55. A
    // length of 48 read at p = 40 puts field 55 at 42 to 89 and returns 90.
    p = in_.string(res_.xulieData, res_.xulieDataLen, p);
    res_.cvmDataLen = in_.copy(res_.cvmData, p, 3);
    p += 3;
    const uint32_t len = in_.word(p);
    res_.data55Len = in_.copy(res_.data55, p + 2, len);
    return p + 2 + len;
  }

  int formatA() {
    // Three flag bytes at 9 to 11 steer which optional fields follow. The card type is at 13, and
    // variable fields start at 14.
    const uint8_t f1 = in_.at(9), f2 = in_.at(10), f3 = in_.at(11);
    res_.status = 0;
    res_.cardTypeLen = 1;
    res_.cardType[0] = in_.at(13);
    size_t p = 14;
    if (st_.cardReadMode == 2 || st_.cardReadMode == 3) p = in_.string(res_.cardno, res_.cardnoLen, 14);
    if (bit(f2, 3)) {
      // The plaintext length is a signed byte; a negative value is kept as the length but copies
      // and skips nothing.
      const auto len = static_cast<int8_t>(in_.at(p));
      res_.cardPlaintextLen = len;
      if (len > 0) in_.copy(res_.cardPlaintext, p + 1, len);
      p += 1 + std::max<int>(len, 0);
    }
    // t covers the track, the optional date and the optional PAN together. For example, t = 60
    // with f3 bit 2 set and f1 bit 5 clear gives a 4-byte date, an 8-byte PAN and a 48-byte track.
    const int t = in_.at(p++);
    res_.carddateLen = f3 & 4;
    res_.panLen = bit(f1, 5) ? 0 : 8;
    const long k = long(t) - res_.carddateLen - res_.panLen;
    if (bit(f1, 4))
      res_.trackPlaintextLen = in_.copy(res_.trackPlaintext, p, k);
    else
      res_.trackEncryptionLen = in_.copy(res_.trackEncryption, p, k);
    p += static_cast<size_t>(k);
    if (res_.panLen) p += in_.copy(res_.pan, p, 8);
    if (res_.carddateLen) p += in_.copy(res_.carddate, p, 4);
    if (st_.cardReadMode == 1) p = in_.string(res_.pin, res_.pinLen, p);
    // For a chip card (type 0x01), two bytes before the chip fields are skipped.
    if (res_.cardType[0] == 0x01) p = chipData(p + 2);
    if (bit(f2, 4)) p = in_.string(res_.psamno, res_.psamnoLen, p);
    if (bit(f2, 5)) p = in_.string(res_.hardSerialNo, res_.hardSerialNoLen, p);
    // The MAC starts one byte past the current position.
    if (bit(f1, 1)) res_.macLen = in_.copy(res_.mac, p + 1, 8);
    diagnostic(st_, "card read: type %d, track %d, pin %d, field 55 %d", res_.cardType[0],
               res_.trackEncryptionLen + res_.trackPlaintextLen, res_.pinLen, res_.data55Len);
    return 0;
  }

  int formatB() {
    const uint8_t f1 = in_.at(9);
    res_.status = 0;
    // Byte 14 is the length of a block at 15. When f1 bit 4 is clear, the block's last r bytes are
    // the random, and they are moved out and zeroed.
    const int t = in_.at(14);
    res_.cdmwLen = in_.copy(res_.cdmw, 15, t);
    int r = 0;
    if (!bit(f1, 4)) {
      // Example: t = 24 with bit 0 clear gives r = 8, so cdmw keeps 16 bytes (15 to 30) and the
      // random is 31 to 38. An r outside 0 to t throws, and ParseResult rolls back.
      r = bit(f1, 0) ? 7 - st_.randomLength : 8;
      if (r < 0 || r > t) throw Malformed{};
      res_.randLen = in_.copy(res_.rand, 15 + static_cast<size_t>(t - r), r);
      std::fill(res_.cdmw + (t - r), res_.cdmw + t, 0);
      res_.cdmwLen = t - r;
    }
    size_t p = 15 + static_cast<size_t>(t);
    // Flags 7 and 3 each introduce a triple of track lengths; when both are set, the second triple
    // overwrites the first.
    for (int flag : {7, 3}) {
      if (!bit(f1, flag)) continue;
      res_.track1Length = in_.at(p);
      res_.track2Length = in_.at(p + 1);
      res_.track3Length = in_.at(p + 2);
      p += 3;
    }
    p += res_.carddateLen = in_.copy(res_.carddate, p, 4);
    {
      int8_t len = 0;
      p = in_.string(res_.cardPlaintext, len, p);
      res_.cardPlaintextLen = len;
    }
    // The PAN is present only when f1 bit 5 is clear; the result then shows an empty PAN slot.
    if (!bit(f1, 5)) p += res_.panLen = in_.copy(res_.pan, p, 8);
    res_.cardTypeLen = 1;
    res_.cardType[0] = in_.at(13);
    const bool chip = res_.cardType[0] == 0x01;
    if (chip) p = chipData(p);
    p = in_.string(res_.ksn, res_.ksnLen, p);
    if (bit(f1, 1)) res_.macLen = in_.copy(res_.mac, p, 8);
    char type[3];
    // The card type is reported as two lowercase hex digits, for example "01" for a chip card.
    std::snprintf(type, sizeof type, "%02x", res_.cardType[0]);
    out_.decodeCompleted = std::vector<std::string>{hexOf(res_.ksn, res_.ksnLen),
                                                    hexOf(res_.cdmw, res_.cdmwLen),
                                                    std::to_string(res_.track1Length),
                                                    std::to_string(res_.track2Length),
                                                    std::to_string(res_.track3Length),
                                                    r ? hexOf(res_.rand, res_.randLen) : "",
                                                    textOf(res_.cardPlaintext, res_.cardPlaintextLen),
                                                    bit(f1, 5) ? "" : hexOf(res_.pan, res_.panLen),
                                                    textOf(res_.carddate, 4),
                                                    "",
                                                    hexOf(res_.mac, res_.macLen),
                                                    type,
                                                    chip ? hexOf(res_.xulieData, res_.xulieDataLen) : "",
                                                    hexOf(res_.data55, res_.data55Len),
                                                    hexOf(res_.cvmData, res_.cvmDataLen),
                                                    hexOf(res_.rawFrame, res_.rawFrameLen)};
    stop();
    return kOstrelAudioCardReadDelivered;
  }

  int printContinuation() {
    const uint8_t b = in_.at(9);
    // High nibble is the page and low nibble the total. For example, 0x23 is page 2 of 3, giving
    // printNext index 1 and outcome PrintContinued.
    const int page = b >> 4, total = b & 0x0F;
    diagnostic(st_, "cpage=%d total=%d", page, total);
    // Page 0, or a page beyond the print list, is ignored.
    if (page == 0 || static_cast<size_t>(page) > st_.printList.size()) return 0;
    if (page < total) {
      out_.printNext = OstrelAudioDecodeResult::PrintNext{static_cast<size_t>(page - 1), page, total};
      return kOstrelAudioPrintContinued;
    }
    // The last page reports printNext with outcome 0. A page above its total reports nothing.
    if (page == total) out_.printNext = OstrelAudioDecodeResult::PrintNext{static_cast<size_t>(page - 1), page, page};
    return 0;
  }

  int secondIssuance(uint8_t status) {
    if (status == 0x00) {
      int k = 0;
      if (d_ != 0) {
        res_.icResult = in_.at(9);
        // Byte 10 is the script length k, and the IC data fills the rest. With d_ = 20 and k = 5,
        // the IC data is 13 bytes at 16 to 28.
        k = in_.at(10);
        res_.resScriptLen = k;
        res_.icDataLen = static_cast<int32_t>(long(d_) - 2 - k);
        diagnostic(st_, "%d,,%d", int(d_), k);
        // The script copy starts at the length byte itself and takes k + 1 bytes. The hex string
        // then shows only the first k of them.
        if (k != 0) in_.copy(res_.resScript, 10, k + 1);
        in_.copy(res_.icData, 11 + static_cast<size_t>(k), res_.icDataLen);
      }
      out_.icReturn = std::vector<std::string>{std::to_string(res_.icResult), hexOf(res_.resScript, k),
                                               hexOf(res_.icData, res_.icDataLen)};
      stop();
      return kOstrelAudioHandled;
    }
    if (status == 0x86) {
      out_.icReturn = std::vector<std::string>{"-1", "", ""};
      stop();
      return kOstrelAudioHandled;
    }
    if (status == 0xF2) {
      stop();
      return kOstrelAudioUnknownSubcommand;
    }
    // Any other non-zero status stops recording only in communication mode 2.
    if (mode2()) {
      stop();
      return kOstrelAudioCommandFailed;
    }
    return 0;
  }

  int parameterUpdate(uint8_t status) {
    if (st_.repairActive) {
      if (status != 0) {
        // A failed page ends the repair: later parameter replies are the
        // caller's again, and the caller hears that the repair failed.
        diagnostic(st_, "key repair stopped at page %d, status %02x", st_.repairPage, status);
        st_.repairActive = false;
        st_.repairPage = 0;
        out_.param = "-1";
        return kOstrelAudioHandled;
      }
      res_.paramDataLen = in_.copy(res_.paramData, 9, d_);
      // The page data read as hex and then as a number decides: a value of 2 (data 02) ends the
      // repair, and any other value asks for the next page.
      if (platform::text::intValue(hexOf(res_.paramData, res_.paramDataLen)) == 2) {
        out_.repairFinished = true;
        stop();
        st_.repairPage = 0;
        st_.repairActive = false;
      } else {
        out_.repairNextPage = true;
      }
      return kOstrelAudioHandled;
    }
    if (status == 0) {
      res_.paramDataLen = in_.copy(res_.paramData, 9, d_);
      out_.param = hexOf(res_.paramData, res_.paramDataLen);
      stop();
      return kOstrelAudioDelivered;
    }
    if (mode2()) {
      stop();
      return status == 0xF2 ? kOstrelAudioUnknownSubcommand : kOstrelAudioCommandFailed;
    }
    return 0;
  }

  int terminalType(uint8_t status) {
    if (status == 0x00) {
      // The kind's length is d_, but only the first data byte is read and reported.
      res_.deviceKindLen = static_cast<int32_t>(d_);
      if (d_ != 0) res_.deviceKind[0] = in_.at(9);
      // The kind's two hex digits read as a decimal number (0x10 is kind 10).
      out_.deviceKind = OstrelHex::bytesToHex(std::span<const uint8_t>(res_.deviceKind, 1));
      return kOstrelAudioDelivered;
    }
    if (status == 0xF2) {
      // An unknown subcommand sets the kind to "-1" only in mode 2, and never stops recording.
      if (mode2()) out_.deviceKind = "-1";
      return 0;
    }
    if (mode2()) {
      stop();
      return kOstrelAudioCommandFailed;
    }
    return 0;
  }

  const Cursor& in_;
  OstrelResultData& res_;
  OstrelAudioDecoderState& st_;
  OstrelAudioDecodeResult& out_;
  uint32_t d_ = 0;
};

using ostrel_decode::statusOnly;

}  // namespace

// res is always zeroed first, so fields a reply doesn't carry read as zero length. state may
// change and carries over to the next call.
OstrelAudioDecodeResult OstrelAudioDecoder::ParseResult(std::span<const uint8_t> frame, OstrelResultData& res,
                                                        OstrelAudioDecoderState& state) {
  OstrelAudioDecodeResult out;
  std::memset(&res, 0, sizeof res);
  // A frame under 7 bytes has no status byte, so it is kept whole as the raw frame and nothing is
  // decoded.
  if (frame.size() < 7) {  // no status byte
    res.rawFrameLen = static_cast<int32_t>(frame.size());
    std::copy(frame.begin(), frame.end(), res.rawFrame);
    out.outcome = kOstrelAudioTooShort;
    return out;
  }
  statusOnly(frame, res);
  const uint8_t cls = frame[4], code = frame[5], status = frame[6];
  diagnostic(state, "reply %02x/%02x status %02x, %d bytes", cls, code, status, int(frame.size()));
  // A status the filter rejects returns an empty result; status 0x01 means a reader time-out for
  // every class and code.
  if (!passesStatusFilter(status)) return out;
  if (status == 0x01) {
    out.outcome = kOstrelAudioReaderTimeout;
    return out;
  }
  // The snapshot lets a failed decode undo state changes a handler made before it threw.
  const OstrelAudioDecoderState before = state;
  try {
    const Cursor in(frame);
    JackDecoder decoder(in, res, state, out);
    out.outcome = decoder.dispatch(cls, code, status);
  } catch (const Malformed&) {
    diagnostic(state, "reply %02x/%02x breaks its lengths", cls, code);
    // The state goes back to the snapshot, the result to empty, and statusOnly runs over the
    // record again.
    state = before;
    statusOnly(frame, res);
    out = OstrelAudioDecodeResult{};
  }
  return out;
}
