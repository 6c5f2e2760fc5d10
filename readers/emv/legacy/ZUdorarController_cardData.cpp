// The swiper driver's card-data decoding: the transport's track-data packets
// (0x60, 0x61, 0x65) and the fixed layouts of every other format id, each
// checked with its CRC-8. Card data travel to the delegate only; nothing of
// them is logged.

#include <algorithm>
#include <cctype>

#include "platform/foundation/log.h"
#include "readers/emv/legacy/ZUdorarController.h"

using enum LegacyCmd;

using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using platform::Value;
using TB = GA_TransportToolbox;

namespace {

// Prefix that every part name in a format layout is looked up with; part(), has() and number()
// below prepend it, so the layout's names must carry it for a lookup to succeed.
const std::string kPart = "kFormatPartDesc_";

// Logs at info level under the driver's tag; only fixed texts and the transport decoder's error
// text pass through here, never card data.
void logLine(std::string_view line) { platform::log::info(kZUdorarLogTag, line); }

// ASCII upper-casing; the unsigned char cast keeps std::toupper defined for bytes above 0x7F.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Characters of bytes, one a byte.
std::string charsOf(const Bytes& b, size_t from, size_t to) {
  to = std::min(to, b.size());
  std::string s;
  for (size_t i = from; i < to; ++i) s.push_back(static_cast<char>(b[i]));
  return s;
}

// Hex text of bytes [from, to) with the end clamped; an empty or inverted range gives "" rather
// than an invalid iterator range.
std::string hexOf(const Bytes& b, size_t from, size_t to) {
  to = std::min(to, b.size());
  if (from >= to) return {};
  return TB::nsDataToHexString(Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to)));
}

// Rounds v up to a multiple of m, for example roundUp(13, 8) = 16; m must not be zero.
size_t roundUp(size_t v, size_t m) { return (v + m - 1) / m * m; }

// The PIN-pad swipe commands; their card records get empty epb and ksnForEPB entries.
bool isPinPadSwipe(const std::string& name) {
  return name == kCmdSet_CPin_SwipeMode_Cmd_WithWorkingKey_0x1D ||
         name == kCmdSet_CPin_SwipeMode_Cmd_WithWorkingKey_0x1E_WithAmount || name == kCmdSet_CPin_SwipeMode_Freq;
}

// A part that cannot be cut or converted.
struct CutError {};

// Throws CutError when the text is shorter than n; decodeLayoutFormat catches it and reports
// decode error 2.
std::string cut(const std::string& s, size_t n) {
  if (s.size() < n) throw CutError{};
  return s.substr(0, n);
}

}  // namespace

// onCardSwipeDetected and onDecodingStart are sent before any check, so every decode error still
// follows them. Ids 0x60, 0x61 and 0x65 use the transport's packet decoders, and every other id
// uses the fixed layouts.
void ZUdorarController::decodeCardDataForDifferentFormatID(uint8_t formatID, const Bytes& cardData) {
  updateControllerState(kDecoding);
  deliver([](ZUdorarControllerDelegate& d) { d.onCardSwipeDetected(); });
  deliver([](ZUdorarControllerDelegate& d) { d.onDecodingStart(); });
  if (formatID == 0x60 || formatID == 0x61 || formatID == 0x65) return decodeTransportFormat(formatID, cardData);
  decodeLayoutFormat(cardData);
}

// When the generic decoder returns nothing, its result becomes an "Error" entry other than
// "CRCError", so it takes the comm-error path and reports decode error 2.
void ZUdorarController::decodeTransportFormat(uint8_t formatID, const Bytes& cardData) {
  Dictionary result;
  if (formatID == 0x65) {
    result = TB::decodeTrackDataPacketFormat_0x65(cardData);
  } else {
    auto decoded = TB::decodeTrackDataPacketFormat(cardData, 0);
    result = decoded ? *decoded : Dictionary{{"Error", "Unsupported format"}};
  }
  // Any error stops the driver first; "CRCError" maps to decode error 1 and every other text maps
  // to 2.
  if (const Value* error = result.find("Error")) {
    stopZUdorarBySystem();
    if (error->asString() == "CRCError") return deliver([](ZUdorarControllerDelegate& d) { d.onDecodeError(1); });
    logLine("ErrorType_CommError - " + error->asString());
    return deliver([](ZUdorarControllerDelegate& d) { d.onDecodeError(2); });
  }
  // The lower-case length keys, the cardholder name and the service code are dropped from the
  // copy. A four-character service code is then re-added as its first three, for example "2010"
  // becomes "201", and an empty one is left out.
  Dictionary out = result;
  for (const char* k : {"cardholderName", "track1length", "track2length", "track3length", "serviceCode"}) out.erase(k);
  std::string serviceCode = result.get("serviceCode").asString();
  if (serviceCode.size() == 4) serviceCode = serviceCode.substr(0, 3);
  if (!serviceCode.empty()) out.set("serviceCode", serviceCode);
  // For 0x61 the record is rebuilt from finalMessage. Bytes 3 to 5 hold the track lengths and
  // bytes 6 to 8 hold the lengths of the random number, key field and PAN. These fields follow
  // from byte 9, then 4 expiry bytes and 8 MAC bytes. For example, lengths 0/24/0 and 8/10/16 give
  // tracks 9..33, random 33..41, key 41..51, PAN 51..67, expiry 67..71 and MAC 71..79.
  if (formatID == 0x61) {
    const std::string finalMessage = result.get("finalMessage").asString();
    const Bytes M = TB::hexStringToBytes(finalMessage);
    if (M.size() < 9) {
      logLine("ErrorType_CommError - FormatID 61 length error.");
      stopZUdorarBySystem();
      return deliver([](ZUdorarControllerDelegate& d) { d.onDecodeError(2); });
    }
    const size_t t1 = M[3], t2 = M[4], t3 = M[5], a = M[6], b = M[7], c = M[8];
    size_t at = 9;
    // Each take clamps to the message end, so a short message yields shortened or empty fields
    // instead of reading past it.
    auto take = [&](size_t n) {
      const size_t from = std::min(at, M.size());
      at = std::min(at + n, M.size());
      return std::make_pair(from, at);
    };
    const auto tracks = take(t1 + t2 + t3);
    const auto random = take(a);
    const auto keyField = take(b);
    const auto pan = take(c);
    const auto expiry = take(4);
    const auto mac = take(8);
    // The transport decoder's other keys, the service code included, are discarded for 0x61.
    out = Dictionary{};
    out.set("formatID", "61");
    out.set("track1Length", static_cast<int64_t>(t1));
    out.set("track2Length", static_cast<int64_t>(t2));
    out.set("track3Length", static_cast<int64_t>(t3 == 255 && isConvertTrack3_255To0 ? 0 : t3));
    out.set("encTracks", hexOf(M, tracks.first, tracks.second));
    out.set("randomNumber", hexOf(M, random.first, random.second));
    // The key field's first 18 bytes, or the digits present when shorter.
    out.set("ksn", hexOf(M, keyField.first, std::min(keyField.second, keyField.first + 18)));
    out.set("maskedPAN", upper(charsOf(M, pan.first, pan.second)));
    out.set("expiryDate", upper(charsOf(M, expiry.first, expiry.second)));
    out.set("mac", hexOf(M, mac.first, mac.second));
    out.set("finalMessage", upper(finalMessage));
  }
  // Applies the 255-to-0 track-3 rule to whatever track3Length the 0x60 and 0x65 results carry;
  // 0x61 already applied it.
  if (isConvertTrack3_255To0 && out.get("track3Length").asInt() == 255) out.set("track3Length", 0);
  stopZUdorarBySystem();
  deliver([out](ZUdorarControllerDelegate& d) { d.onDecodeCompleted(out); });
}

void ZUdorarController::decodeLayoutFormat(const Bytes& record) {
  // Every failure below stops the driver and then reports the code, except the CRC failure.
  auto decodeError = [this](int32_t code) {
    stopZUdorarBySystem();
    deliver([code](ZUdorarControllerDelegate& d) { d.onDecodeError(code); });
  };
  const size_t n = record.size();
  // A record over four bytes whose bytes between the id and the last three are all zero is
  // rejected as error 0 before any layout is consulted.
  if (n > 4 && std::all_of(record.begin() + 1, record.end() - 3, [](uint8_t b) { return b == 0; }))
    return decodeError(0);
  // An empty record is looked up with id -1.
  const int64_t id = n > 0 ? record[0] : -1;
  const Array layout = objFormatProtocol_->GetArrFormatIdComponentDescAndLength(id);
  // S is the layout's total length in bytes (the odd entries). A record shorter than S is error 2,
  // and bytes beyond S are ignored.
  size_t S = 0;
  for (size_t i = 1; i < layout.size(); i += 2) S += static_cast<size_t>(layout[i].asInt());
  if (S > 0 && n < S) {
    logLine("ZUdorarLog_COM_6");
    return decodeError(2);
  }
  if (S == 0) {
    // No layout for this id: nothing can be cut.
    logLine("ZUdorarLog_COM_7");
    return decodeError(2);
  }
  Dictionary parts;  // part name -> text
  Dictionary numbers;
  size_t at = 0;
  // Parts are cut consecutively from byte 0. The two name fields become characters and all others
  // become hex text. One-byte parts are also kept as numbers for the lengths, the checksum and the
  // PIN flag.
  for (size_t i = 0; i + 1 < layout.size(); i += 2) {
    const std::string name = layout[i].asString();
    const auto length = static_cast<size_t>(layout[i + 1].asInt());
    const bool chars = name == kPart + "26BytesAfterFirstCaretSymbol" || name == kPart + "CardHolderName";
    parts.set(name, chars ? charsOf(record, at, at + length) : hexOf(record, at, at + length));
    if (length == 1) numbers.set(name, static_cast<int64_t>(record[at]));
    at += length;
  }
  auto part = [&](const char* p) { return parts.get(kPart + p).asString(); };
  auto has = [&](const char* p) { return parts.contains(kPart + p); };
  // A missing one-byte part counts as 0.
  auto number = [&](const char* p) { return numbers.get(kPart + p).asInt(0); };

  // CRC-8 over the first S-1 bytes is checked against the one-byte Checksum part. On failure only
  // the timer and temp data are reset, not the whole driver, then decode error 1 is sent.
  const uint8_t checksum = static_cast<uint8_t>(number("Checksum"));
  if (!TB::isChecksumValid_Crc8(Bytes(record.begin(), record.begin() + static_cast<long>(S - 1)), checksum)) {
    ResetTimerAndResetTempData();
    return deliver([](ZUdorarControllerDelegate& d) { d.onDecodeError(1); });
  }
  const int64_t t1 = number("Track1Length"), t2 = number("Track2Length"), t3 = number("Track3Length");
  // Optional strictness: a track-2 length of 0 or 255 gives error 4, and a track-3 length of 255
  // gives error 5.
  if (isEnableTrackLengthDecodeError) {
    if (t2 == 0 || t2 == 255) return decodeError(4);
    if (t3 == 255) return decodeError(5);
  }
  Dictionary dict;
  try {
    dict.set("formatID", part("FormatID"));
    // Encrypted tracks.
    size_t f = 0;
    switch (id) {
      case 0x34: case 0x40: case 0x48: case 0x50: f = 152; break;
      case 0x36: case 0x38: case 0x42: f = 120; break;
      case 0x44: f = 72; break;
      case 0x39: f = isClientVariant3 ? 80 : 0; break;
      case 0x41: f = roundUp(static_cast<size_t>((t2 + 1) / 2 + (t3 + 1) / 2 + 4), 8); break;
      case 0x43: f = roundUp(static_cast<size_t>((t2 + t3 + 1) / 2), 8); break;
      default: break;
    }
    std::string encTracks = part("EncTrack");
    // The part is trimmed to 2f hex digits only when it has that many; a shorter part stays whole.
    if (f > 0 && encTracks.size() >= 2 * f) encTracks = encTracks.substr(0, 2 * f);
    if (id != 0x51 && t1 == 0 && t2 == 0 && t3 == 0) encTracks.clear();
    if (id == 0x53) encTracks = part("TrackData");
    std::string encTrack2, encTrack3;
    // 0x46 parts are read as ASCII and cut to the track length plus 2 (track 2) or plus 4 (track
    // 3), rounded to even; t2=37 keeps 40 characters. A shorter part raises CutError.
    if (id == 0x46) {
      const std::string two = TB::hexStringToAscii(part("EncTrack2"));
      const std::string three = TB::hexStringToAscii(part("EncTrack3"));
      encTrack2 = cut(two, roundUp(static_cast<size_t>(t2 + 2), 2));
      encTrack3 = cut(three, roundUp(static_cast<size_t>(t3 + 4), 2));
    } else if (id == 0x47 || id == 0x55) {
      const std::string two = part("EncTrack2"), three = part("EncTrack3");
      // The track length in hex digits, rounded to 16: t2=37 keeps 80 digits. A shorter part is
      // kept whole.
      const size_t c2 = roundUp(static_cast<size_t>(2 * t2), 16), c3 = roundUp(static_cast<size_t>(2 * t3), 16);
      encTrack2 = two.size() >= c2 ? two.substr(0, c2) : two;
      encTrack3 = three.size() >= c3 ? three.substr(0, c3) : three;
    } else if (id == 0x64) {
      encTrack2 = part("EncTrack2");
      encTrack3 = part("EncTrack3");
    }
    // A length of 0 or 255 empties the matching split track.
    if (id == 0x47 || id == 0x55 || id == 0x64) {
      if (t2 == 0 || t2 == 255) encTrack2.clear();
      if (t3 == 0 || t3 == 255) encTrack3.clear();
    }
    // Masked card number.
    std::string masked;
    const int64_t L = number("LengthOfPan");
    // With no or zero PAN length the masked number stays empty. With L=16, six first digits, 6 X's
    // and the last four are joined. The first-four form uses L-8 X's, and a lone PAN part is cut
    // to L characters.
    if (has("LengthOfPan") && L != 0) {
      if (has("First6DigitOfPan") && has("Last4DigitOfPan")) {
        masked = part("First6DigitOfPan") + std::string(L > 10 ? static_cast<size_t>(L - 10) : 0, 'X') +
                 part("Last4DigitOfPan");
      } else if (has("First4DigitOfPan") && has("Last4DigitOfPan")) {
        masked = part("First4DigitOfPan") + std::string(L > 8 ? static_cast<size_t>(L - 8) : 0, 'X') +
                 part("Last4DigitOfPan");
      } else if (has("PAN")) {
        const std::string pan = part("PAN");
        masked = pan.substr(0, std::min(pan.size(), static_cast<size_t>(L)));
      }
    }
    // Expiry, stored as MMYY.
    std::string expiry = part("ExpiryDate_YYMM");
    // Four-digit YYMM is swapped to MMYY, so "2612" becomes "1226". Other text is kept as is, and
    // "0000" is cleared.
    if (expiry.size() == 4 && TB::isNumeric(expiry)) expiry = expiry.substr(2, 2) + expiry.substr(0, 2);
    if (expiry == "0000") expiry.clear();
    // Cardholder name: the characters before the caret, less the one just
    // before it; a field without a usable cut (no caret, or a caret at its
    // start) is the name as a whole.
    std::string name;
    // For example, field "DOE/JANE ^..." has its caret at 9 and yields "DOE/JANE".
    const std::string field = part("26BytesAfterFirstCaretSymbol");
    if (!field.empty()) {
      const size_t p = field.find('^');
      if (p != std::string::npos && p >= 2) name = field.substr(0, p - 1);
      if (name.empty()) name = field;
    }
    // For 0x51 the name is replaced by the ASCII of PartialTrack before the first caret, or by all
    // of it when there is no caret or the caret comes first.
    if (id == 0x51) {
      const std::string partial = part("PartialTrack");
      const std::string chars = TB::hexStringToAscii(partial);
      const size_t p = chars.find('^');
      name = p == std::string::npos ? std::string() : chars.substr(0, p);
      if (name.empty()) name = chars;
    }
    // KSN length in bytes.
    size_t k = part("KSN").size() / 2;
    if (id == 0x41 || (id == 0x39 && isClientVariant3)) k = 8;
    const std::string ksn = cut(part("KSN"), 2 * k);

    // A 0x53 record carries only formatID and the TrackData text.
    if (id == 0x53) {
      dict.set("encTracks", encTracks);
    } else {
      dict.set("track1Length", t1);
      dict.set("track2Length", t2);
      dict.set("track3Length", t3);
      dict.set("maskedPAN", masked);
      dict.set("expiryDate", expiry);
      if (id != 0x46 && id != 0x50 && id != 0x64) dict.set("cardHolderName", name);
      if (id == 0x55) dict.set("encWorkingKey", part("EncryptedWorkingKey"));
      if (id == 0x46 || id == 0x47 || id == 0x55 || id == 0x64) {
        dict.set("encTrack2", encTrack2);
        dict.set("encTrack3", encTrack3);
      } else {
        dict.set("encTracks", encTracks);
      }
      if (id != 0x47 && id != 0x64) dict.set("ksn", ksn);
      if (id == 0x43) dict.set("mac", part("MAC"));
      if (id == 0x39 || id == 0x46 || id == 0x50 || id == 0x64) dict.set("randomNumber", part("RandomNumber"));
      if (id == 0x64) {
        dict.erase("cardHolderName");
        dict.erase("ksn");
        dict.set("psamNo", part("PSAM"));
        dict.set("terminalNo", part("TerminalNo"));
        dict.set("iccNo", part("IccNo"));
      }
      if (id == 0x51) dict.set("partialTrack", TB::hexStringToAscii(part("PartialTrack")));
    }
    // Pin-pad swipes and 0x51 records get empty epb and ksnForEPB entries.
    if (isPinPadSwipe(objCmdTempData_->currCmdName) || id == 0x51) {
      dict.set("epb", std::string());
      dict.set("ksnForEPB", std::string());
    }
  } catch (const CutError&) {
    logLine("ZUdorarLog_COM_7");
    return decodeError(2);
  }
  finishCardData(std::move(dict), layout, parts);
}

// The result depends on the command in flight.
void ZUdorarController::finishCardData(Dictionary dict, const Array&, const Dictionary& parts) {
  const std::string inFlight = objCmdTempData_->currCmdName;
  if (inFlight == kCmdSet_CPin_SwipeMode_Freq) {
    const Value* flag = parts.find(kPart + "PinEntryFlag");
    // Here only a PinEntryFlag part other than "01" ends the swipe; a flag of "01" or a missing
    // flag continues into PIN entry.
    if (flag && flag->asString() != "01") {
      stopZUdorarBySystem();
      if (isClientVariant3) return triggerCallback_onDecodeCompleted_C3(dict);
      return deliver([dict](ZUdorarControllerDelegate& d) { d.onDecodeCompleted(dict); });
    }
    // PIN entry follows: keep the card for the PIN result, start the pad.
    cardDataDictForPinEntry_ = dict;
    objCmdTempData_->currCmdName = nameOf(kCmdSet_CPin_PinEntryMode_Freq);
    const double hz =
        static_cast<double>(objFormatProtocol_->GetCmdSetDict().get(nameOf(kCmdSet_CPin_PinEntryMode_Freq)).asInt());
    transport().GenerateTone_Frequency(1000, 0.2, hz, 0.2);
    return;
  }
  // The working-key 0x1D swipe only returns to idle. It skips stopZUdorarBySystem, the variant-3
  // callback and the track-3 conversion.
  if (inFlight == kCmdSet_CPin_SwipeMode_Cmd_WithWorkingKey_0x1D) {
    updateControllerState(kIdle);
    return deliver([dict](ZUdorarControllerDelegate& d) { d.onDecodeCompleted(dict); });
  }
  stopZUdorarBySystem();
  if (isClientVariant3) return triggerCallback_onDecodeCompleted_C3(dict);
  if (isConvertTrack3_255To0 && dict.get("track3Length").asInt() == 255) dict.set("track3Length", 0);
  deliver([dict](ZUdorarControllerDelegate& d) { d.onDecodeCompleted(dict); });
}

// Flattens the card dictionary for the ten-argument callback; a missing track length becomes 0.
void ZUdorarController::triggerCallback_onDecodeCompleted_C3(const Dictionary& card) {
  auto text = [&](const char* k) { return card.get(k).asString(); };
  std::string ksn = text("ksn");
  // A KSN longer than 15 characters keeps its first 16, so a 20-digit KSN becomes 16 digits.
  if (ksn.size() > 15) ksn = ksn.substr(0, 16);
  const std::string formatID = text("formatID"), encTracks = text("encTracks"), random = text("randomNumber"),
                    masked = text("maskedPAN"), expiry = text("expiryDate"), name = text("cardHolderName");
  const auto t1 = static_cast<int32_t>(card.get("track1Length").asInt(0));
  const auto t2 = static_cast<int32_t>(card.get("track2Length").asInt(0));
  const auto t3 = static_cast<int32_t>(card.get("track3Length").asInt(0));
  deliver([=](ZUdorarControllerDelegate& d) {
    d.onDecodeCompleted(formatID, ksn, encTracks, t1, t2, t3, random, masked, expiry, name);
  });
}
