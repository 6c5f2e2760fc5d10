// The swiper's command set and the layouts of its card-data records.

#include <utility>

#include "readers/emv/legacy/ZUdorarController.h"

using enum LegacyCmd;

using platform::Array;
using platform::Dictionary;

namespace {

// One field of a card-data record. The name is later prefixed with "kFormatPartDesc_", and length
// is that field's length in the record.
struct Part {
  const char* name;  // without the common prefix
  int length;
};

// Returns references to vectors built once on the first call. An unknown ID gets the empty vector,
// which the caller turns into an empty array. Several format IDs share a layout, for example 0x32,
// 0x36, 0x37 and 0x38.
const std::vector<Part>& layoutOf(int64_t id) {
  // The parts between LengthOfPan and Checksum; FormatID and LengthOfPan
  // (0x53 lacks it) come first and Checksum last in every layout.
  static const std::vector<Part> none;
  static const std::vector<Part> l31{{"First6DigitOfPan", 3}, {"Last4DigitOfPan", 2},
                                     {"ExpiryDate_YYMM", 2},  {"26BytesAfterFirstCaretSymbol", 26},
                                     {"KSN", 10},             {"Track1Length", 1},
                                     {"Track2Length", 1},     {"EncTrack", 128}};
  static const std::vector<Part> l32{{"First6DigitOfPan", 3}, {"Last4DigitOfPan", 2},
                                     {"ExpiryDate_YYMM", 2},  {"26BytesAfterFirstCaretSymbol", 26},
                                     {"KSN", 10},             {"Track1Length", 1},
                                     {"Track2Length", 1},     {"EncTrack", 120}};
  static const std::vector<Part> l33{{"First6DigitOfPan", 3}, {"Last4DigitOfPan", 2},
                                     {"ExpiryDate_YYMM", 2},  {"26BytesAfterFirstCaretSymbol", 26},
                                     {"KSN", 10},             {"Track1Length", 1},
                                     {"EncTrack", 80}};
  static const std::vector<Part> l34{{"First6DigitOfPan", 3}, {"Last4DigitOfPan", 2}, {"ExpiryDate_YYMM", 2},
                                     {"KSN", 10},             {"Track2Length", 1},    {"Track3Length", 1},
                                     {"EncTrack", 152}};
  static const std::vector<Part> l35{{"First6DigitOfPan", 3}, {"Last4DigitOfPan", 2}, {"ExpiryDate_YYMM", 2},
                                     {"KSN", 10},             {"Track1Length", 1},    {"EncTrack", 40}};
  static const std::vector<Part> l39{{"First6DigitOfPan", 3}, {"Last4DigitOfPan", 2}, {"ExpiryDate_YYMM", 2},
                                     {"RandomNumber", 8},     {"KSN", 16},            {"Track2Length", 1},
                                     {"Track3Length", 1},     {"EncTrack", 152}};
  static const std::vector<Part> l40{{"PAN", 10},         {"ExpiryDate_YYMM", 2}, {"KSN", 10},
                                     {"Track2Length", 1}, {"Track3Length", 1},    {"EncTrack", 152}};
  static const std::vector<Part> l41{{"PAN", 10}, {"ExpiryDate_YYMM", 2}, {"RandomNumber", 8},   {"KSN", 16},
                                     {"Track2Length", 1}, {"Track3Length", 1}, {"EncTrack", 152}};
  static const std::vector<Part> l42{{"PAN", 10},          {"ExpiryDate_YYMM", 2}, {"26BytesAfterFirstCaretSymbol", 26},
                                     {"KSN", 10},          {"Track1Length", 1},    {"Track2Length", 1},
                                     {"EncTrack", 120}};
  static const std::vector<Part> l43{{"PAN", 10},         {"ExpiryDate_YYMM", 2}, {"KSN", 12},
                                     {"Track2Length", 1}, {"Track3Length", 1},    {"EncTrack", 72},
                                     {"MAC", 8}};
  static const std::vector<Part> l44{{"PAN", 10},         {"ExpiryDate_YYMM", 2}, {"KSN", 10},
                                     {"Track2Length", 1}, {"Track3Length", 1},    {"EncTrack", 72}};
  static const std::vector<Part> l46{{"PAN", 10},         {"ExpiryDate_YYMM", 2}, {"KSN", 10},
                                     {"Track2Length", 1}, {"Track3Length", 1},    {"EncTrack2", 40},
                                     {"EncTrack3", 108},  {"RandomNumber", 8}};
  static const std::vector<Part> l47{{"PAN", 10},         {"ExpiryDate_YYMM", 2}, {"Track2Length", 1},
                                     {"Track3Length", 1}, {"EncTrack2", 40},      {"EncTrack3", 112}};
  static const std::vector<Part> l50{{"PAN", 10},         {"ExpiryDate_YYMM", 2}, {"RandomNumber", 16},
                                     {"KSN", 16},         {"Track2Length", 1},    {"Track3Length", 1},
                                     {"EncTrack", 152}};
  static const std::vector<Part> l51{{"First4DigitOfPan", 2}, {"Last4DigitOfPan", 2}, {"ExpiryDate_YYMM", 2},
                                     {"PartialTrack", 26},    {"KSN", 10},            {"Track1Length", 1},
                                     {"Track2Length", 1},     {"EncTrack", 64},       {"PinEntryFlag", 1}};
  // Format 0x52 is the 0x32 layout with a 2-long ServiceCode appended at the end.
  static const std::vector<Part> l52 = [] {
    auto v = l32;
    v.push_back({"ServiceCode", 2});
    return v;
  }();
  static const std::vector<Part> l53{{"TrackLength", 1}, {"TrackData", 72}};
  static const std::vector<Part> l55{{"PAN", 10},           {"ExpiryDate_YYMM", 2}, {"EncryptedWorkingKey", 16},
                                     {"KSN", 16},           {"Track2Length", 1},    {"Track3Length", 1},
                                     {"EncTrack2", 40},     {"EncTrack3", 104}};
  // Format 0x56 is the 0x34 layout with a ServiceCode appended.
  static const std::vector<Part> l56 = [] {
    auto v = l34;
    v.push_back({"ServiceCode", 2});
    return v;
  }();
  // Format 0x59 is the 0x34 layout with EncTrack widened from 152 to 160, plus a ServiceCode.
  static const std::vector<Part> l59 = [] {
    auto v = l34;
    v.back().length = 160;
    v.push_back({"ServiceCode", 2});
    return v;
  }();
  static const std::vector<Part> l61{{"First6DigitOfPan", 3}, {"Last4DigitOfPan", 2}, {"ExpiryDate_YYMM", 2},
                                     {"KSN", 10},             {"Track2Length", 1},    {"Track3Length", 1},
                                     {"EncTrack", 80},        {"ServiceCode", 2},     {"RandomNumber", 4},
                                     {"MAC", 8}};
  static const std::vector<Part> l64{{"First6DigitOfPan", 3}, {"Last4DigitOfPan", 2}, {"ExpiryDate_YYMM", 2},
                                     {"RandomNumber", 8},     {"PSAM", 8},            {"TerminalNo", 4},
                                     {"IccNo", 4},            {"Track2Length", 1},    {"Track3Length", 1},
                                     {"EncTrack2", 24},       {"EncTrack3", 56}};
  // Format IDs 0x60 and 0x65 appear in the command set but have no layout here, so they yield an
  // empty array.
  switch (id) {
    case 0x31: return l31;
    case 0x32: case 0x36: case 0x37: case 0x38: return l32;
    case 0x33: return l33;
    case 0x34: case 0x48: return l34;
    case 0x35: return l35;
    case 0x39: return l39;
    case 0x40: return l40;
    case 0x41: return l41;
    case 0x42: return l42;
    case 0x43: return l43;
    case 0x44: return l44;
    case 0x46: return l46;
    case 0x47: return l47;
    case 0x50: return l50;
    case 0x51: return l51;
    case 0x52: case 0x57: return l52;
    case 0x53: return l53;
    case 0x55: return l55;
    case 0x56: case 0x58: return l56;
    case 0x59: return l59;
    case 0x61: return l61;
    case 0x64: return l64;
    default: return none;
  }
}

}  // namespace

// Builds a new dictionary on every call, and cmdIdOf calls this for each command it sends. Tone
// commands map to frequencies in Hz (2000, 5000, 7000); the other commands map to their command
// byte, and the swipe errors to their codes. Several names share one value, such as 0x1A and 0x22.
Dictionary ZUdorar_FormatProtocol::GetCmdSetDict() const {
  struct Entry {
    LegacyCmd name;
    int value;
  };
  static constexpr Entry kEntries[] = {
      {kCmdSet_ZUdorar_GetKsn_2k, 2000},
      {kCmdSet_ZUdorar_SwipeMode_Freq, 5000},
      {kCmdSet_ZUdorar_SwipeMode_Cmd_WithWorkingKey_0x07, 0x07},
      {kCmdSet_ZUdorar_SwipeMode_Cmd_WithRandomNumber_0x1C, 0x1C},
      {kCmdSet_ZUdorar_GetKsn_0x02, 0x02},
      {kCmdSet_ZUdorar_GetFirmwareVersion_0x00, 0x00},
      {kCmdSet_ZUdorar_GetBatteryVoltage_0x09, 0x09},
      {kCmdSet_ZUdorar_SetMasterKey_0x1F, 0x1F},
      {kCmdSet_ZUdorar_ExchangeAPDU_0x1B, 0x1B},
      {kCmdSet_ZUdorar_BatchExchangeAPDU_0x21, 0x21},
      {kCmdSet_ZUdorar_EncryptExternalData_MKSK_0x1A, 0x1A},
      {kCmdSet_ZUdorar_EncryptDataWithWK_0x1A, 0x1A},
      {kCmdSet_ZUdorar_SetKey_0x23, 0x23},
      {kCmdSet_Generic_0x22, 0x22},
      {kCmdSet_EncryptData_0x22, 0x22},
      {kCmdSet_SetMasterKey_0x22, 0x22},
      {kCmdSet_ZUdorar_Acknowledgement_0xF1, 0xF1},
      {kCmdSet_CPin_SwipeMode_Cmd_WithWorkingKey_0x1D, 0x1D},
      {kCmdSet_CPin_SwipeMode_Cmd_WithWorkingKey_0x1E_WithAmount, 0x1E},
      {kCmdSet_CPin_SwipeMode_Freq, 5000},
      {kCmdSet_CPin_PinEntryMode_Freq, 7000},
      {kCmdSet_CPin_PinEntryMode_0x10, 0x10},
      {kCmdSet_CPin_PinKeyResponse_0x98, 0x98},
      {kCmdSet_CPin_EpbResult_0x99, 0x99},
      {kCmdSet_CPin_SendPINKeyLocation_0x20, 0x20},
      {kSwipeError_TimeoutError, 0xF0},
      {kSwipeError_CommError, 0xFD},
      {kSwipeError_CrcError, 0xFE},
      {kSwipeError_SwipeFailError, 0xFF},
  };
  Dictionary d;
  // Keys are the strings produced by nameOf, which are the same keys cmdIdOf and sendTonePair look
  // up.
  for (const auto& e : kEntries) d.set(std::string(nameOf(e.name)), e.value);
  static const int kFormatIDs[] = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x40,
                                   0x41, 0x42, 0x43, 0x44, 0x46, 0x47, 0x48, 0x50, 0x51, 0x52,
                                   0x53, 0x55, 0x56, 0x57, 0x58, 0x59, 0x60, 0x61, 0x64, 0x65};
  static const char* kHex = "0123456789ABCDEF";
  // Each ID is named with two uppercase hex digits that match its literal; for example, 0x31
  // becomes "kFormatID_0x31".
  for (int id : kFormatIDs) {
    std::string name = "kFormatID_0x";
    name.push_back(kHex[id >> 4]);
    name.push_back(kHex[id & 15]);
    d.set(std::move(name), id);
  }
  return d;
}

// Returns a flat array that alternates part name and length. For example, 0x35 gives nine pairs:
// FormatID 1, LengthOfPan 1, First6DigitOfPan 3, Last4DigitOfPan 2, ExpiryDate_YYMM 2, KSN 10,
// Track1Length 1, EncTrack 40 and Checksum 1, for a total length of 61.
Array ZUdorar_FormatProtocol::GetArrFormatIdComponentDescAndLength(int64_t formatID) const {
  const auto& between = layoutOf(formatID);
  Array out;
  if (between.empty()) return out;
  const std::string prefix = "kFormatPartDesc_";
  out.emplace_back(prefix + "FormatID");
  out.emplace_back(1);
  // Format 0x53 has no LengthOfPan, so its record is FormatID, TrackLength, TrackData and
  // Checksum.
  if (formatID != 0x53) {
    out.emplace_back(prefix + "LengthOfPan");
    out.emplace_back(1);
  }
  for (const Part& p : between) {
    out.emplace_back(prefix + p.name);
    out.emplace_back(p.length);
  }
  out.emplace_back(prefix + "Checksum");
  out.emplace_back(1);
  return out;
}

int32_t ZUdorar_FormatProtocol::GetKsnExactLengthWithFormatID(int64_t formatID, int32_t ksnResultFieldLength) const {
  // For formats 0x39 and 0x41, whose layouts give KSN 16, a field length of 16 is reported as 8.
  // Every other combination is returned unchanged.
  if ((formatID == 0x39 || formatID == 0x41) && ksnResultFieldLength == 16) return 8;
  return ksnResultFieldLength;
}
