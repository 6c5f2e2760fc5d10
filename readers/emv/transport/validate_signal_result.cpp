/*
 * Checks each reply in the frame format of the current client code and publishes the outcome.
 * Every validator starts with open(), which copies the first `length` bytes, records their hex
 * text, clears the data result, sets the state to Idle and picks the command id. The validator
 * then checks the framing, lengths and CRC-8. It ends in finishValid (data stored, Valid
 * announced), fail (optional log, error state announced) or, for C11, a result dictionary
 * announced as ChannelResult. Some incomplete replies return silently and leave the state Idle.
 * Bluetooth 2.0 C06 pieces collect in tempBTv2Data_ until the scheduler runs finalValidateBTv2Data
 * after a quiet period.
 */
#include "readers/emv/transport/validate_signal_result.h"

#include <algorithm>

#include "platform/foundation/log.h"
#include "readers/emv/transport/check_values.h"
#include "readers/emv/transport/command_format_builder.h"
#include "readers/emv/transport/transport_toolbox.h"

using platform::Bytes;
using platform::Dictionary;

namespace {

using TB = GA_TransportToolbox;

// Quiet period after the last Bluetooth 2.0 piece; each new piece cancels and restarts it.
constexpr double kBTv2CollectDelaySeconds = 0.25;

void log(const char* line) { platform::log::debug(kGALogTag, line); }

// CRC-8 of r[from, to) compared with r[at]; false when any of it lies beyond r.
bool crcMatches(const Bytes& r, size_t from, size_t to, size_t at) {
  // The three guards keep every read inside r, and from > to is refused so the subtraction cannot
  // wrap. Example: a 5-byte r with (0, 4, 4) hashes r[0..3] and compares the result with r[4].
  if (to > r.size() || at >= r.size() || from > to) return false;
  return GA_Crc8(r.data() + from, static_cast<int64_t>(to - from)) == r[at];
}

// Never reads past r: for a 3-byte r, [1, 10) gives bytes 1 and 2, and from > to gives an empty
// result.
Bytes slice(const Bytes& r, size_t from, size_t to) {  // [from, to) clamped
  to = std::min(to, r.size());
  from = std::min(from, to);
  return Bytes(r.begin() + static_cast<long>(from), r.begin() + static_cast<long>(to));
}

// Big-endian length pair; callers must first make sure at + 1 < r.size(). Example: 01 02 gives
// 258.
size_t be16(const Bytes& r, size_t at) { return (size_t{r[at]} << 8) | r[at + 1]; }

}  // namespace

// The pending final validation captures this, so it must be cancelled before the object goes away.
GA_ValidateSignalResult::~GA_ValidateSignalResult() {
  if (scheduler_) scheduler_->cancel();
}

// Only the three failure states become driver events; Idle, Valid and ChannelResult give -1.
int32_t GA_ValidateSignalResult::eventCodeForValidationState(int32_t state) {
  switch (state) {
    case CheckValueWrong:
      return 12;
    case LengthWrong:
      return 13;
    case FormatWrong:
      return 14;
    default:
      return -1;
  }
}

// The state is stored before the observer runs, so the observer can read it. If the observer is
// gone, the state is still stored but nobody is told.
void GA_ValidateSignalResult::TriggerKvo_ValidateFinished(int32_t state) {
  objCmdOrAckValidateStatus_ = state;
  if (auto observer = observer_.lock()) observer->validateSignalResultDidFinish(*this);
}

// n is the smaller of length and the byte count (length 10 with 6 bytes gives 6). For n == 0
// nothing is reset, so earlier results and state stay. commandDataResultDict_ is not cleared here.
bool GA_ValidateSignalResult::open(int32_t length, const Bytes& bytes, Bytes& reply, size_t cmdIdIndex) {
  const size_t n = length <= 0 ? 0 : std::min(static_cast<size_t>(length), bytes.size());
  if (n == 0) return false;
  reply.assign(bytes.begin(), bytes.begin() + static_cast<long>(n));
  currReceivedByteStr_ = TB::nsDataToHexString(reply);
  setDebug_ReceivedHexString("[Length: " + std::to_string(n) + "]:" + currReceivedByteStr_);
  commandDataResult_.clear();
  objCmdOrAckValidateStatus_ = Idle;
  cCmdID_ = cmdIdIndex < n ? reply[cmdIdIndex] : 0;
  return true;
}

void GA_ValidateSignalResult::finishValid(Bytes result) {
  commandDataResult_ = std::move(result);
  TriggerKvo_ValidateFinished(Valid);
}

void GA_ValidateSignalResult::fail(int32_t state, const char* logLine) {
  if (logLine) log(logLine);
  TriggerKvo_ValidateFinished(state);
}

// ---- dispatch ----

void GA_ValidateSignalResult::validateForClientCode(int32_t clientCode, int32_t subProtocolVersion, int32_t length,
                                                    const Bytes& bytes, bool isBTv2Data) {
  // Codes not listed here return before open(), so neither results nor state change.
  switch (clientCode) {
    case 0:
      return validateSignalResult_C04(length, bytes);
    case 1:
      return validateSignalResult_C03(length, bytes);
    case 3:
      return validateSignalResult_C01(length, bytes);
    case 4:
    case 7:
      return validateSignalResult_C05(length, bytes);
    case 5:
      return validateSignalResult_C06(length, bytes, isBTv2Data, false);
    case 6:
    case 9:
      return validateSignalResult_C07(length, bytes);
    case 8:
    case 11:
      return validateSignalResult_C08(length, bytes, subProtocolVersion);
    case 10:
      return validateSignalResult_C09(length, bytes);
    case 12:
      return validateSignalResult_C10(length, bytes);
    case 13:
      return validateSignalResult_C11(length, bytes, isBTv2Data);
    default:
      return;
  }
}

// ---- C05 ----

void GA_ValidateSignalResult::validateSignalResult_C05(int32_t length, const Bytes& bytes) {
  Bytes r;
  if (!open(length, bytes, r)) return;
  const size_t n = r.size();
  // A 0x66 reply passes whole, with no length or CRC check.
  if (r[0] == 0x66) return finishValid(r);
  // Short frame F1 d1 d2 c: c is the CRC-8 of the first three bytes and the data are d1 d2.
  if (r[0] == 0xF1) {
    if (n < 4) return fail(LengthWrong, "GALog_DLNM_C05_1");
    if (!crcMatches(r, 0, 3, 3)) return fail(CheckValueWrong, "GALog_CHS_C05");
    return finishValid(slice(r, 1, 3));
  }
  // The resend byte is kept even when the length or CRC check below then fails.
  if (n >= 2) cResendByte_ = r[1];
  // At least one byte must follow the L data bytes: the CRC at index L + 4. Example: L = 2 needs 7
  // bytes (header 4, data 2, CRC); later bytes are ignored.
  if (n < 4 || be16(r, 2) + 4 >= n) return fail(LengthWrong, "GALog_DLNM_C05_2");
  const size_t L = be16(r, 2);
  if (!crcMatches(r, 0, L + 4, L + 4)) {
    // The state stays Idle and no observer is called.
    if (r[0] == 0xAA) return;  // Bluetooth framing not removed yet: not a reply of ours
    return fail(CheckValueWrong, "GALog_CHS_C05");
  }
  Bytes data = slice(r, 4, 4 + L);
  // For 0x27 and 0x43 the last data byte is a CRC-16 pair check byte over the rest. A mismatch is
  // reported as LengthWrong, and the check byte is removed from the result.
  if (r[0] == 0x27 || r[0] == 0x43) {
    if (!data.empty() && GA_Crc16PairCheckByte(data.data(), static_cast<int64_t>(data.size()) - 1) != data.back()) {
      return fail(LengthWrong, "GALog_CHS_CGC_5");
    }
    if (!data.empty()) data.pop_back();
  }
  finishValid(std::move(data));
}

// Same frame as C05, without the 0x66 pass-through, the 0xAA silence, the resend byte or the inner
// check byte.
void GA_ValidateSignalResult::validateSignalResult_C05_WithoutSpecialChecking(int32_t length, const Bytes& bytes) {
  Bytes r;
  if (!open(length, bytes, r)) return;
  const size_t n = r.size();
  if (r[0] == 0xF1) {
    if (n < 4) return fail(LengthWrong, "GALog_DLNM_C05_1");
    if (!crcMatches(r, 0, 3, 3)) return fail(CheckValueWrong, "GALog_CHS_C05_2_Sp");
    return finishValid(slice(r, 1, 3));
  }
  if (n < 4 || be16(r, 2) + 4 >= n) return fail(LengthWrong, "GALog_DLNM_C05_2_Sp");
  const size_t L = be16(r, 2);
  if (!crcMatches(r, 0, L + 4, L + 4)) return fail(CheckValueWrong, "GALog_CHS_C05_2_Sp");
  finishValid(slice(r, 4, 4 + L));
}

// ---- C11 ----

void GA_ValidateSignalResult::channelError(const char* kind) {
  // Channel errors are announced as ChannelResult with the kind in the dictionary, not as a
  // failure state.
  commandDataResultDict_ = Dictionary{{"ChannelValidationError", kind}};
  TriggerKvo_ValidateFinished(ChannelResult);
}

void GA_ValidateSignalResult::validateSignalResult_C11(int32_t length, const Bytes& bytes, bool) {
  Bytes r;
  if (!open(length, bytes, r)) return;
  // Cleared after open() so that even a silent return leaves no dictionary from an earlier reply.
  commandDataResultDict_ = Dictionary{};
  const size_t n = r.size();
  // Swiper frames are tested first: F1 with the CRC at byte 11 over bytes 0-10, or F2 with the CRC
  // at byte 14 over bytes 0-13.
  const bool swiper = (r[0] == 0xF1 && n >= 12 && crcMatches(r, 0, 11, 11)) ||
                      (r[0] == 0xF2 && n >= 15 && crcMatches(r, 0, 14, 14));
  if (swiper) {
    commandDataResultDict_ = Dictionary{{"SwitchAPI_isSwiperCommand", true}};
    return TriggerKvo_ValidateFinished(ChannelResult);
  }
  // Matched anywhere in the hex text of the reply.
  if (currReceivedByteStr_.find("6607003F000003E801BD") != std::string::npos) {
    commandDataResultDict_ = Dictionary{{"SwitchAPI_isBT0x66StartUpResponse", true}};
    return TriggerKvo_ValidateFinished(ChannelResult);
  }
  if (isOldCommandProtocol(r)) {
    // An old-protocol reply that fails its check returns silently, with the state Idle and an
    // empty dictionary.
    if (!validateC05CommandFormat_C11(r)) return;
    commandDataResultDict_ = Dictionary{{"SwitchAPI_OldCommandData", r}, {"SwitchAPI_isReceivedOldFirmwareCommand", true}};
    return TriggerKvo_ValidateFinished(ChannelResult);
  }
  if (n <= 4) return channelError("ChannelValidationError_Format");
  const size_t L = be16(r, 2);
  // A complete frame needs L + 5 bytes (header 4, data L, CRC); a shorter one returns without
  // announcing.
  if (L + 4 >= n) return;  // incomplete: the reassembly waits for more
  if (4 + L > n) return channelError("ChannelValidationError_Length");
  if (!crcMatches(r, 0, L + 4, L + 4)) return channelError("ChannelValidationError_Crc");
  // Byte 0: bit 7 encrypted, bit 6 resend, bits 0-2 channel status. Byte 1: high nibble max block,
  // low nibble current block. Example: C3 21 gives resend, encrypted, status 3, blocks 2 and 1.
  const uint8_t h1 = r[0];
  const uint8_t h2 = r[1];
  commandDataResultDict_ = Dictionary{
      {"firstByte", h1},
      {"isResend", (h1 & 0x40) != 0},
      {"isEncrypted", (h1 & 0x80) != 0},
      {"maxBlockIndex", h2 >> 4},
      {"currentBlockIndex", h2 & 0x0F},
      {"channelStatus", h1 & 0x07},
      {"channelDataLength", L},
      {"channelData", slice(r, 4, 4 + L)},
      {"wholeReceivedData", r},
  };
  TriggerKvo_ValidateFinished(ChannelResult);
}

// Example: bytes 2-3 of 00 0A give 15 (header 4, data 10, CRC 1).
int32_t GA_ValidateSignalResult::getExpectedCommandLength_C11(const Bytes& bytes) {
  if (bytes.size() < 4) return -1;
  return static_cast<int32_t>(be16(bytes, 2) + 5);
}

// Old protocol means a first byte of 0x4E or 0x51, an AA-framed 0x51 or 0xF1, or F1 50.
bool GA_ValidateSignalResult::isOldCommandProtocol(const Bytes& b) {
  if (b.empty()) return false;
  if (b[0] == 0x4E || b[0] == 0x51) return true;
  if (b.size() < 2) return false;
  if (b[0] == 0xAA) return b[1] == 0x51 || b[1] == 0xF1;
  return b[0] == 0xF1 && b[1] == 0x50;
}

// An empty input counts as valid. The frame is checked after unstuffing. An F1 frame needs more
// than 3 bytes with the CRC at byte 3. A length frame with trailing bytes has its CRC at L + 4. A
// frame of exactly L + 4 bytes is accepted only when it starts with 0x51, with its CRC at L + 3.
bool GA_ValidateSignalResult::validateC05CommandFormat_C11(const Bytes& bytes) {
  if (bytes.empty()) return true;
  const Bytes d = removeByteStuffing(bytes);
  const size_t m = d.size();
  bool ok = false;
  if (!d.empty() && d[0] == 0xF1) {
    ok = m > 3 && crcMatches(d, 0, 3, 3);
  } else if (m >= 4) {
    // Example: a length pair of 00 03 gives k = 7, the index of the CRC.
    const size_t k = be16(d, 2) + 4;
    if (k < m) {
      ok = crcMatches(d, 0, k, k);
    } else if (m == k && d[0] == 0x51) {
      ok = crcMatches(d, 0, k - 1, k - 1);
    } else {
      // This rejection is not logged, unlike the CRC failures below.
      return false;
    }
  }
  if (!ok) log("GALog_CHS_CGC_11");
  return ok;
}

// Only AA-framed input is unstuffed. CC before CC, BB or AA is dropped and the next byte kept.
// Then the first and last bytes are stripped if more than 3 remain. Example: AA CC AA 01 BB
// becomes AA AA 01 BB, then AA 01.
Bytes GA_ValidateSignalResult::removeByteStuffing(const Bytes& bytes) {
  if (bytes.empty() || bytes[0] != 0xAA) return bytes;
  Bytes out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = bytes[i];
    if (b == 0xCC && i + 1 < bytes.size() &&
        (bytes[i + 1] == 0xCC || bytes[i + 1] == 0xBB || bytes[i + 1] == 0xAA)) {
      out.push_back(bytes[++i]);
    } else {
      out.push_back(b);
    }
  }
  if (out.size() > 3) {
    out.erase(out.begin());
    out.pop_back();
  }
  return out;
}

Bytes GA_ValidateSignalResult::hexStringToBytes(std::string_view hex) {
  // A trailing odd character is cut before conversion, unlike the toolbox, which pads a leading 0.
  // Example: "ABC" gives AB.
  return TB::hexStringToBytes(hex.substr(0, hex.size() - hex.size() % 2));
}

// ---- older formats ----

void GA_ValidateSignalResult::validateSignalResult_C01(int32_t length, const Bytes& bytes) {
  Bytes raw;
  // The command id comes from byte 1, because byte 0 is the 0x9B start byte.
  if (!open(length, bytes, raw, 1)) return;
  if (raw.size() < 4 || raw[0] != 0x9B) return fail(FormatWrong, nullptr);
  Bytes r;
  // Escapes are removed before any length check, so the length pair counts unescaped bytes.
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == 0xD6 && i + 1 < raw.size() && GA_CommandFormatBuilder::isRequireAppendEscapeChar(raw[i + 1])) {
      r.push_back(raw[++i]);
    } else {
      r.push_back(raw[i]);
    }
  }
  cCmdID_ = r.size() > 1 ? r[1] : 0;
  // Frame: 9B, cmd, L (2, high first), L data bytes, CRC at L + 4 over bytes 1 to L + 3, B9 at L +
  // 5. Example: L = 2 gives 8 bytes; the result is cmd, the length pair and the data.
  if (r.size() < 4 || r.size() < be16(r, 2) + 6) return fail(LengthWrong, nullptr);
  const size_t L = be16(r, 2);
  if (r[L + 5] != 0xB9) return fail(FormatWrong, nullptr);
  if (!crcMatches(r, 1, L + 4, L + 4)) return fail(CheckValueWrong, nullptr);
  finishValid(slice(r, 1, L + 4));
}

void GA_ValidateSignalResult::validateSignalResult_C03(int32_t length, const Bytes& bytes) {
  Bytes r;
  if (!open(length, bytes, r)) return;
  const size_t n = r.size();
  const uint8_t cmd = r[0];
  // 0x17 is valid with empty data.
  if (cmd == 0x17) return finishValid({});
  if (cmd == 0xF1) {
    // One-byte length at index 1, data from 2, CRC at L + 2; at least one byte must follow the
    // data.
    if (n < 2 || n <= size_t{r[1]} + 2) return fail(LengthWrong, "GALog_DLNM_C03_1");
    const size_t L = r[1];
    if (!crcMatches(r, 0, L + 2, L + 2)) return fail(CheckValueWrong, "GALog_CHS_C03_2");
    return finishValid(slice(r, 2, L + 2));
  }
  const char* lengthLog = cmd == 0x20 ? "GALog_DLNM_C03_2" : "GALog_DLNM_C03_9";
  if (n < 3) return fail(LengthWrong, lengthLog);
  // Little-endian length: 05 00 gives 5.
  const size_t L = r[1] + 256 * size_t{r[2]};
  if (n <= L + 3) return fail(LengthWrong, lengthLog);
  if (!crcMatches(r, 0, L + 3, L + 3)) {
    return fail(CheckValueWrong, cmd == 0x20 ? "GALog_CHS_C03_2" : "GALog_CHS_C03_9");
  }
  if (cmd != 0x20) return finishValid(slice(r, 3, L + 3));
  // A wrapped reply: the data are an inner frame guarded by the CRC-16 pair.
  const Bytes D = slice(r, 3, L + 3);
  if (D.empty() || GA_Crc16PairCheckByte(D.data(), static_cast<int64_t>(D.size()) - 1) != D.back()) {
    return fail(CheckValueWrong, "GALog_CHS_CGC_3");
  }
  if (D.size() < 3) return fail(LengthWrong, "GALog_DLNM_C03_2");
  cCmdID_ = D[0];
  const size_t IL = D[1] + 256 * size_t{D[2]};
  // The inner frame (cmd id, little-endian length IL, IL data bytes, CRC-8 at IL + 3) plus the
  // pair check byte must fit in L bytes.
  if (IL + 4 > L) return fail(LengthWrong, "GALog_DLNM_C03_2");
  if (!crcMatches(D, 0, IL + 3, IL + 3)) return fail(CheckValueWrong, "GALog_CHS_C03_3");
  finishValid(slice(D, 3, IL + 3));
}

void GA_ValidateSignalResult::validateSignalResult_C04(int32_t length, const Bytes& bytes) {
  Bytes r;
  if (!open(length, bytes, r)) return;
  const uint8_t cmd = r[0];
  // Re-validated from the raw bytes, so open() runs a second time.
  if (cmd == 0x22) return validateSignalResult_ZUdorarGenericCommand(length, bytes);
  // Codes are compared on their low 8 bits. Commands whose names mark a format id or a swipe error
  // pass whole, unchecked.
  for (const auto& [name, code] : cmdSetDict_) {
    if ((code.asInt() & 0xFF) != cmd) continue;
    if (name.find("kFormatID_") != std::string::npos || name.find("kSwipeError_") != std::string::npos) {
      return finishValid(r);
    }
    break;  // the first name found for the code decides
  }
  const size_t n = r.size();
  // 0x99 or 0x1A followed by FF puts the length at byte 2 and the data at 3; otherwise the length
  // is at 1 and the data at 2. Example: 1A FF 02 a b c gives data a b, with the CRC c at index 5.
  const size_t o = ((cmd == 0x99 || cmd == 0x1A) && n > 1 && r[1] == 0xFF) ? 3 : 2;
  if (n < o || o + r[o - 1] >= n) return fail(LengthWrong, "GALog_DLNM_C04_3");
  const size_t L = r[o - 1];
  if (!crcMatches(r, 0, o + L, o + L)) return fail(CheckValueWrong, "GALog_CHS_C04_2");
  // The dictionary is cleared only on this path.
  commandDataResultDict_ = Dictionary{};
  finishValid(slice(r, o, o + L));
}

void GA_ValidateSignalResult::validateSignalResult_ZUdorarGenericCommand(int32_t length, const Bytes& bytes) {
  Bytes r;
  if (!open(length, bytes, r)) return;
  const size_t n = r.size();
  // Layout: 22, any, L (2), command set (2), data, pair check byte, CRC-8; L >= 3.
  if (n < 4 || be16(r, 2) < 3 || be16(r, 2) + 4 >= n) return fail(LengthWrong, "GALog_DLNM_CGC");
  const size_t L = be16(r, 2);
  Bytes covered = slice(r, 0, L + 4);
  // Byte 1 counts as 0xFF in the CRC whatever it holds; only the copy is changed.
  covered[1] = 0xFF;
  if (GA_Crc8(covered) != r[L + 4]) return fail(CheckValueWrong, "GALog_CHS_CGC");
  // Data occupy bytes 6 to L + 2 (L - 3 bytes). Example: L = 5 gives data at 6-7, the pair check
  // byte at 8 and the CRC at 9.
  const Bytes data = slice(r, 6, L + 3);
  if (GA_Crc16PairCheckByte(data) != r[L + 3]) return fail(CheckValueWrong, "GALog_CHS_CGC_4");
  commandDataResultDict_ = Dictionary{{"cmdSetID", TB::nsDataToHexString(slice(r, 4, 6))}};
  finishValid(data);
}

void GA_ValidateSignalResult::collectC06(const Bytes& reply) {
  tempBTv2Data_.insert(tempBTv2Data_.end(), reply.begin(), reply.end());
  // Without a scheduler, pieces only accumulate and no final validation runs.
  if (!scheduler_) return;
  scheduler_->cancel();
  scheduler_->schedule(kBTv2CollectDelaySeconds, [this] { finalValidateBTv2Data(); });
}

void GA_ValidateSignalResult::performSelector_StartTimeoutTimerOfAppendingBTv2Data(const Bytes& piece) {
  collectC06(piece);
}

void GA_ValidateSignalResult::finalValidateBTv2Data() {
  if (scheduler_) scheduler_->cancel();
  // A copy is validated with isFinal true, so format errors are announced rather than collected;
  // the buffer is emptied afterwards.
  const Bytes joined = tempBTv2Data_;
  validateSignalResult_C06(static_cast<int32_t>(std::min<size_t>(joined.size(), INT32_MAX)), joined, true, true);
  tempBTv2Data_.clear();
}

void GA_ValidateSignalResult::validateSignalResult_C06(int32_t length, const Bytes& bytes, bool isBTv2Data,
                                                       bool isFinal) {
  Bytes r;
  if (!open(length, bytes, r, 1)) return;
  const size_t n = r.size();
  // While Bluetooth 2.0 pieces are still arriving, format and length errors append the reply and
  // restart the timer. CRC failures are announced at once.
  const bool collect = isBTv2Data && !isFinal;
  auto formatError = [&](const char* line) {
    if (collect) return collectC06(r);
    if (line) log(line);
    tempBTv2Data_.clear();
    TriggerKvo_ValidateFinished(FormatWrong);
  };
  if (r[0] != 0x02) {
    // A reply starting 00 00 is ignored without any announcement.
    if (n >= 2 && r[0] == 0x00 && r[1] == 0x00) return;
    return formatError("NomadLog_UCA_1");
  }
  if (n <= 4) {
    log("NomadLog_UCA_2");
    return formatError(nullptr);
  }
  const uint8_t cmd = r[1];
  // An odd command byte marks a long frame: length at bytes 3-4, data from 5, CRC at L + 5 over
  // bytes 1 to L + 4, and at least one more byte. Example: L = 2 needs 9 bytes.
  if (cmd & 0x01) {
    const size_t L = be16(r, 3);
    if (L + 6 >= n) return formatError("NomadLog_LEN_1");
    if (!crcMatches(r, 1, L + 5, L + 5)) return fail(CheckValueWrong, "NomadLog_CRC_2");
    return finishValid(slice(r, 5, L + 5));
  }
  // Short frame: the CRC at byte 3 covers bytes 1-2, and the data is byte 2 alone.
  if (!crcMatches(r, 1, 3, 3)) return fail(CheckValueWrong, "NomadLog_CRC_1");
  finishValid({r[2]});
}

void GA_ValidateSignalResult::validateSignalResult_C07(int32_t length, const Bytes& bytes) {
  Bytes r;
  if (!open(length, bytes, r)) return;
  switch (r[0]) {
    case 0xF1:
      if (r.size() < 5) return fail(LengthWrong, "GALog_DLNM_C07_1");
      // Data are bytes 2-3, and the CRC at byte 4 covers bytes 0-3.
      if (!crcMatches(r, 0, 4, 4)) return fail(CheckValueWrong, "GALog_CHS_7");
      return finishValid(slice(r, 2, 4));
    case 0x22:
      return validateSignalResult_ZUdorarGenericCommand(length, bytes);
    case 0x00:
    case 0x23:
      return validateSignalResult_C04(length, bytes);
    default:
      return validateSignalResult_C05_WithoutSpecialChecking(length, bytes);
  }
}

void GA_ValidateSignalResult::validateSignalResult_C08(int32_t length, const Bytes& bytes, int32_t subProtocol) {
  Bytes r;
  if (!open(length, bytes, r)) return;
  // A wrapped frame is valid when all its bytes sum to 0 modulo 256. The content lies between the
  // first two bytes and the last. F1 content is the result; F0 content is validated again as a
  // body whose command id is its first byte.
  if (r[0] == 0xF0 || r[0] == 0xF1) {
    uint8_t sum = 0;
    for (uint8_t b : r) sum = static_cast<uint8_t>(sum + b);
    if (sum != 0) return fail(CheckValueWrong, "GALog_CHS_C08_3");
    if (r.size() < 3) return fail(LengthWrong, "GALog_DLNM_C08_3");
    const Bytes content = slice(r, 2, r.size() - 1);
    if (r[0] == 0xF1) return finishValid(content);
    if (content.empty()) return fail(LengthWrong, "GALog_DLNM_C08_3");
    cCmdID_ = content[0];
    return validateC08Body(content, subProtocol);
  }
  validateC08Body(r, subProtocol);
}

void GA_ValidateSignalResult::validateC08Body(const Bytes& r, int32_t subProtocol) {
  const size_t n = r.size();
  const uint8_t cmd = r[0];
  // Subprotocol 1 with D0 or D1 uses a big-endian length at bytes 2-3 and data from 4; otherwise a
  // one-byte length at 1 and data from 2. A CRC byte must follow the data.
  const bool wide = subProtocol == 1 && (cmd == 0xD0 || cmd == 0xD1);
  const size_t o = wide ? 4 : 2;
  if (n < o) return fail(LengthWrong, "GALog_DLNM_C08_3");
  const size_t L = wide ? be16(r, 2) : r[1];
  if (L + o >= n) return fail(LengthWrong, "GALog_DLNM_C08_3");
  if (!crcMatches(r, 0, o + L, o + L)) return fail(CheckValueWrong, "GALog_CHS_C08_2");
  finishValid(slice(r, o, o + L));
}

// C09 and C10 accept any non-empty reply whole; C10 takes its command id from byte 1.
void GA_ValidateSignalResult::validateSignalResult_C09(int32_t length, const Bytes& bytes) {
  Bytes r;
  if (!open(length, bytes, r)) return;
  finishValid(r);
}

void GA_ValidateSignalResult::validateSignalResult_C10(int32_t length, const Bytes& bytes) {
  Bytes r;
  if (!open(length, bytes, r, 1)) return;
  finishValid(r);
}
