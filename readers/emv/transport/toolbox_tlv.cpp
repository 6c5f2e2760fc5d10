// TLV, DOL and tag-name helpers of the transport toolbox.
#include <algorithm>
#include <array>
#include <cctype>

#include "platform/foundation/log.h"
#include "readers/emv/transport/transport_toolbox.h"

using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using platform::Value;

namespace {

// One item met while walking TLV bytes. `complete` is false for the item that the
// data end cut short (its value holds what was present).
struct TlvItem {
  // The tag bytes as text; the walk stops when this text is "00", without recording the item.
  std::string tag;
  // Offset of the tag's first byte, so start up to valueStart + valueLength spans the whole item
  // with its tag and length bytes.
  size_t start = 0;
  size_t valueStart = 0;
  // The bytes actually present: it can be less than the declared length for a cut item, and it is
  // 0 when the data ended inside the tag or the length.
  size_t valueLength = 0;
  bool complete = false;
};

// Walks b[0 .. n-1]: stops at a "00" tag (padding) and after the first cut item.
std::vector<TlvItem> walkTlv(const uint8_t* b, size_t n) {
  std::vector<TlvItem> items;
  size_t pos = 0;
  while (pos < n) {
    TlvItem item;
    item.start = pos;
    size_t tagEnd = pos + 1;
    // A first byte whose low five bits are all set starts a multi-byte tag, and each following
    // byte with bit 7 set continues it. Example 9F 02: 0x9F & 0x1F = 0x1F, then 0x02 has bit 7
    // clear and closes the tag, giving two bytes. If the data ends while bit 7 is still set, the
    // tag stops at the end.
    if ((b[pos] & 0x1F) == 0x1F) {
      while (tagEnd < n && (b[tagEnd] & 0x80)) ++tagEnd;
      if (tagEnd < n) ++tagEnd;  // the first byte with bit 7 clear ends the tag
    }
    item.tag = GA_TransportToolbox::convertUnsignedCharArrayToString(b + pos, static_cast<int32_t>(tagEnd - pos));
    // Padding ends the walk, and nothing after it is read.
    if (item.tag == "00") break;
    pos = tagEnd;
    // The tag reached the end of the data, so it is recorded as cut with no value.
    if (pos >= n) {
      item.valueStart = n;
      items.push_back(item);
      break;
    }
    const uint8_t first = b[pos++];
    size_t length = first;
    size_t lengthBytes = 0;
    // The bits are tested rather than the byte compared. Any byte with bits 7 and 1 set (0x82,
    // 0x83, ...) takes two length bytes. One with bits 7 and 0 set but not bit 1 (0x81, 0x85, ...)
    // takes one. Every other byte is the length itself, so 0x80 means 128.
    if ((first & 0x82) == 0x82) {
      lengthBytes = 2;
    } else if ((first & 0x81) == 0x81) {
      lengthBytes = 1;
    }
    if (lengthBytes > 0) {
      // Length bytes missing at the end give a cut item with no value.
      if (pos + lengthBytes > n) {
        item.valueStart = n;
        items.push_back(item);
        break;
      }
      // Two length bytes are big-endian: 01 04 gives 260.
      length = lengthBytes == 2 ? (size_t{b[pos]} << 8) | b[pos + 1] : b[pos];
      pos += lengthBytes;
    }
    item.valueStart = pos;
    // Comparing with n - pos keeps a huge length from overflowing pos + length. A short value is
    // kept as the bytes present and the walk stops.
    if (length > n - pos) {
      item.valueLength = n - pos;
      items.push_back(item);
      break;
    }
    item.valueLength = length;
    item.complete = true;
    items.push_back(item);
    pos += length;
  }
  return items;
}

std::string hexOf(const uint8_t* b, size_t from, size_t count) {
  return GA_TransportToolbox::convertUnsignedCharArrayToString(b + from, static_cast<int32_t>(count));
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The bytes of a TLV hex text: converted by the hex rule (an odd text gets a
// leading "0"), of which the first text-length / 2 are read.
Bytes tlvBytesOfText(std::string_view hex) {
  Bytes bytes = GA_TransportToolbox::hexStringToBytes(hex);
  // Example: "ABC" converts to 0A BC and keeps 3 / 2 = 1 byte, 0A. An even-length text keeps all
  // its bytes.
  bytes.resize(std::min(bytes.size(), hex.size() / 2));
  return bytes;
}

}  // namespace

// Format 0 maps each tag to its value hex, and format 1 maps it to the whole item's hex, tag and
// length bytes included. Null data, a non-positive length or any other format gives an empty
// dictionary. Items are taken in order up to the first cut one, which is dropped.
Dictionary GA_TransportToolbox::convertTlvUnsignedCharDataToDict(const uint8_t* data, int32_t tlvLength,
                                                                int32_t returnDictFormat) {
  Dictionary result;
  if (!data || tlvLength <= 0 || (returnDictFormat != 0 && returnDictFormat != 1)) return result;
  for (const auto& item : walkTlv(data, static_cast<size_t>(tlvLength))) {
    if (!item.complete) break;
    if (returnDictFormat == 0) {
      result.set(item.tag, hexOf(data, item.valueStart, item.valueLength));
    } else {
      // For 9F 02 06 followed by six bytes, the item starts at the tag, so format 1 gives "9F0206"
      // followed by the six value bytes' hex.
      result.set(item.tag, hexOf(data, item.start, item.valueStart + item.valueLength - item.start));
    }
  }
  return result;
}

Dictionary GA_TransportToolbox::convertTlvDataToDict(const Bytes& data) {
  // The size is clamped to INT32_MAX so the int32_t cast cannot turn a very large buffer into a
  // negative length, which would yield an empty dictionary.
  return convertTlvUnsignedCharDataToDict(data.data(), static_cast<int32_t>(std::min<size_t>(data.size(), INT32_MAX)));
}

Dictionary GA_TransportToolbox::convertTlvToDict(const Dictionary& dict) {
  // Only a "tlvData" entry holding bytes is decoded; without one the result is empty.
  const Bytes* bytes = dict.get("tlvData").bytes();
  return bytes ? convertTlvDataToDict(*bytes) : Dictionary{};
}

Dictionary GA_TransportToolbox::convertTlvHexStringToDict(std::string_view hex) {
  const Bytes bytes = tlvBytesOfText(hex);
  return convertTlvDataToDict(bytes);
}

// Unlike the dictionary forms, this keeps every item in order, with repeated tags as separate
// one-entry dictionaries. It also keeps the final cut item, with the value bytes that were
// present, or empty text when the data ended in its tag or length.
Array GA_TransportToolbox::convertTlvHexStringToArrayOfDict(std::string_view hex) {
  Array result;
  const Bytes bytes = tlvBytesOfText(hex);
  for (const auto& item : walkTlv(bytes.data(), bytes.size())) {
    result.push_back(Dictionary{{item.tag, hexOf(bytes.data(), item.valueStart, item.valueLength)}});
  }
  return result;
}

// Rebuilds TLV hex from tag → value-hex pairs in the dictionary's iteration order. The length is
// half the value's hex length: short form up to 255 hex digits, "81" plus one byte up to 511, and
// "82" plus two bytes up to 131071. A longer value logs and empties the whole result, not just
// that item.
std::string GA_TransportToolbox::convertTlvDictToHexString(const Dictionary& dict) {
  std::string out;
  for (const auto& [tag, value] : dict) {
    const std::string text = value.asString();
    const size_t d = text.size();
    const size_t e = d / 2;
    out += tag;
    // Example: a 300-digit value gives e = 150, and 300 falls between 256 and 511, so "81" is
    // written followed by the byte 150. A 20-digit value writes the length byte 10 directly.
    if (d <= 255) {
      out += nsDataToHexString({static_cast<uint8_t>(e)});
    } else if (d <= 511) {
      out += "81" + nsDataToHexString({static_cast<uint8_t>(e)});
    } else if (d <= 131071) {
      out += "82" + convertIntTo2ByteString(static_cast<int64_t>(e));
    } else {
      platform::log::debug(kGALogTag, "GALog_TlvErr_2");
      return {};
    }
    // The value text is appended as given, so an odd-length value keeps its extra digit while its
    // length counts d / 2 bytes.
    out += text;
  }
  return out;
}

// Keeps the whole items (tag, length and value hex, via format 1) whose tag text exactly matches
// an entry of includeTags. The match is case-sensitive, and the output follows the parsed
// dictionary's order rather than that of includeTags. A cut final item is never included.
std::string GA_TransportToolbox::filterTlv(std::string_view hex, const std::vector<std::string>& includeTags) {
  const Bytes bytes = tlvBytesOfText(hex);
  const Dictionary items = convertTlvUnsignedCharDataToDict(bytes.data(), static_cast<int32_t>(bytes.size()), 1);
  std::string out;
  for (const auto& [tag, whole] : items) {
    if (std::find(includeTags.begin(), includeTags.end(), tag) != includeTags.end()) out += whole.asString();
  }
  return out;
}

// Decodes the TLV hex and adds named copies of the C0–CE, DF0B and DF82 tags beside the original
// tag keys, which stay in the result. Some copies are adjusted: C4 loses a trailing "F" ("1234F"
// gives "1234"), a four-digit CC keeps its first three digits, and C3 is named by whether C5 or C6
// is present.
Dictionary GA_TransportToolbox::decodeTlv(std::string_view hex) {
  Dictionary d = convertTlvHexStringToDict(hex);
  // Copies only when the tag exists; an absent tag leaves the alias unset rather than empty.
  auto copy = [&d](std::string_view tag, std::string alias) {
    if (const Value* v = d.find(tag)) d.set(std::move(alias), *v);
  };
  copy("C0", "onlineMessageKsn");
  copy("C1", "onlinePinKsn");
  copy("C2", "encOnlineMessage");
  if (const Value* c4 = d.find("C4")) {
    std::string pan = c4->asString();
    if (pan.size() > 1 && pan.back() == 'F') pan.pop_back();
    d.set("maskedPAN", pan);
  }
  if (d.contains("C5")) {
    copy("C5", "encBatchMessage");
    copy("C3", "batchKsn");
  }
  if (d.contains("C6")) {
    copy("C6", "encReversalMessage");
    copy("C3", "reversalKsn");
  }
  // A lone C3, with neither C5 nor C6, is removed from the result, tag key included.
  if (!d.contains("C5") && !d.contains("C6")) d.erase("C3");
  copy("C7", "track2EqKsn");
  copy("C8", "encTrack2Eq");
  copy("C9", "encPAN");
  copy("CA", "encTrack2EqRandomNumber");
  copy("CB", "finalMessage");
  if (const Value* cc = d.find("CC")) {
    std::string code = cc->asString();
    if (code.size() == 4) code.resize(3);
    d.set("serviceCode", code);
  }
  copy("CD", "mac");
  // DF0B is copied after CD, so when both are present "mac" is set from DF0B last.
  copy("DF0B", "mac");
  copy("CE", "macKsn");
  copy("DF8203", "encWorkingKey");
  copy("DF8204", "accountSelected");
  return d;
}

// Joins the tags in the given order and case into dolString. With validation on, each tag is
// uppercased only for the lookup in the known-tag list, and unknown ones go into invalidTag as
// given, comma-separated. With validation off, invalidTag is empty. Example: {"9f02", "DF01"}
// gives dolString "9f02DF01" and invalidTag "DF01".
Dictionary GA_TransportToolbox::convertTagArrayToDolData(const std::vector<std::string>& tags,
                                                         bool isRequireTagValidation) {
  static constexpr std::array<std::string_view, 50> kKnownTags = {
      "4F",   "50",   "57",   "5A",   "82",   "84",   "89",   "8A",   "8E",   "95",   "99",   "9A",   "9B",
      "9C",   "5F20", "5F24", "5F25", "5F2A", "5F30", "5F34", "9F01", "9F02", "9F03", "9F06", "9F07", "9F09",
      "9F0D", "9F0E", "9F0F", "9F10", "9F12", "9F15", "9F16", "9F1A", "9F1C", "9F1E", "9F21", "9F26", "9F27",
      "9F33", "9F34", "9F35", "9F36", "9F37", "9F39", "9F40", "9F41", "9F4E", "9F53", "9F5B"};
  std::string dol;
  std::string invalid;
  for (const auto& tag : tags) {
    dol += tag;
    if (!isRequireTagValidation) continue;
    const std::string up = upper(tag);
    if (std::find(kKnownTags.begin(), kKnownTags.end(), up) == kKnownTags.end()) {
      if (!invalid.empty()) invalid += ",";
      invalid += tag;
    }
  }
  return Dictionary{{"dolString", dol}, {"invalidTag", invalid}};
}

// A table from name to tag text in which several names share one tag. For example "batchKsn" and
// "reversalKsn" both map to "C3", so it cannot be reversed into one name per tag.
Dictionary GA_TransportToolbox::getCustomTagDict() {
  static const std::pair<std::string_view, std::string_view> kRows[] = {
      {"onlineMessageKsn", "C0"}, {"onlinePinKsn", "C1"}, {"encOnlineMessage", "C2"}, {"batchKsn", "C3"},
      {"reversalKsn", "C3"}, {"maskedPAN", "C4"}, {"encBatchMessage", "C5"}, {"encReversalMessage", "C6"},
      {"track2EqKsn", "C7"}, {"encTrack2Eq", "C8"}, {"encPAN", "C9"}, {"encTrack2EqRandomNumber", "CA"},
      {"finalMessage", "CB"}, {"commandResult", "CC"}, {"encryptionMethod", "CD"}, {"epb", "CE"},
      {"encTrack1", "D0"}, {"encTrack2", "D1"}, {"encTrack3", "D2"}, {"productID", "D3"},
      {"packetFormat", "D4"}, {"applicationVersion", "D5"}, {"bootLoaderVersion", "D6"},
      {"firmwareVersion", "D7"}, {"uid", "D8"}, {"batteryLevel", "D9"}, {"isCharging", "DA"},
      {"isUsbConnected", "DB"}, {"pinKsn", "DF05"}, {"emvKsn", "DF06"}, {"trackKsn", "DF07"},
      {"macKsn", "DF08"}, {"hardwareVersion", "DF12"}, {"payloadMac", "DC"}, {"sessionToken", "DD"},
      {"statusResult", "DE"}, {"firstSubsidiaryAccountNumber", "DF00"}, {"secondSubsidiaryAccountNumber", "DF01"},
      {"fullPAN", "DF03"}, {"terminalTime", "DF04"}, {"paddingAndCrc", "DF09"}, {"DOL", "DF0A"},
      {"cardMac", "DF0B"}, {"cardDataMacAlgorithmIdAndMacDOL", "DF0C"}, {"messageID", "DF0D"},
      {"checkCardMode", "DF0E"}, {"coprocessorBootloaderVersion", "DF0F"}, {"coprocessorVersion", "DF10"},
      {"Coprocessor Application version", "DF11"}, {"iccAtr", "DF13"}, {"c-apdu", "DF14"}, {"R-APDU", "DF15"},
      {"NFC ATR", "DF16"}, {"NFC C-APDU", "DF17"}, {"NFC R-APDU", "DF18"}, {"Number of Receipt", "DF19"},
      {"Print option - Reprint", "DF1A"}, {"Receipt Index", "DF1B"}, {"Receipt Content", "DF1C"},
      {"Initial vector for encryption", "DF1D"}, {"Raw Data for encryption", "DF1E"}, {"cryptogram", "DF1F"},
      {"emvOption", "DF20"}, {"orderID", "DF21"}, {"Display text option", "DF22"},
      {"autoSelectApplication", "DF23"}, {"applicationIndex", "DF24"}, {"VendorID", "DF25"},
      {"Flash config data", "DF26"}, {"applicationNameList", "DF27"}, {"pinBlock", "DF28"},
      {"Referral result", "DF29"}, {"transactionResult", "DF2A"}, {"ZOZOV C-APDU", "DF2B"},
      {"ZOZOV R-APDU", "DF2C"}, {"Phone number", "DF2D"}, {"OTA Data", "DF2F"}, {"OTA Response", "DF30"},
      {"csn", "DF31"}, {"currencySymbolBitmap", "DF32"}, {"NFC Pooling Data", "DF33"}, {"cancelCommand", "DF34"},
      {"cancelResult", "DF35"}, {"triggerDisplayText", "DF36"}, {"VendorToken", "DF37"},
      {"userTokenData", "DF38"}, {"maxDeviceTransmitBlockSize", "DF39"}, {"maxDeviceReceiveBlockSize", "DF3A"},
      {"selectApplicationRetry", "DF3E"}, {"ApduLength", "DF43"}, {"PaddingMethod", "DF44"}, {"", "DF47"},
      {"RequireAmountConfirm", "DF48"}, {"", "DF4A"}, {"", "DF4B"}, {"checkCardStatus", "DF50"},
      {"pinEntryStatus", "DF51"}, {"printStatus", "DF52"}, {"checkCardTimeout", "DF60"},
      {"pinEntryTimeout", "DF61"}, {"receiptTimeout", "DF62"}, {"noPaperTimeout", "DF63"},
      {"selectApplicationTimeout", "DF64"}, {"setAmountTimeout", "DF65"}, {"phoneNumberEntryTimeout", "DF66"},
      {"onlineProcessTimeout", "DF67"}, {"finalConfirmTimeout", "DF68"}, {"emvFlowTlvData", "DF3B"},
      {"emvBatchTlvData", "DF3C"}, {"emvReversalTlvData", "DF3D"}, {"amount", "9F02"}, {"cashback", "9F03"},
      {"currencyCode", "5F2A"}, {"currencyExponent", "5F36"}, {"transactionType", "9C"},
      {"CAPK_location", "DF824A"}, {"CAPK_rid", "DF824B"}, {"CAPK_expiryDate", "DF824C"},
      {"CAPK_exponent", "DF824D"}, {"CAPK_modulus", "DF824E"}, {"CAPK_checksum", "DF824F"},
      {"CAPK_size", "DF8250"}, {"CAPK_index", "9F22"}, {"encOnlineMessageTags", "DFDF02"},
      {"encBatchDataTags", "DFDF45"}, {"encReversalDataTags", "DFDF46"}, {"encPinKey_FID65", "DF8254"},
      {"encDataKey_FID65", "DF8255"}, {"encMacKey_FID65", "DF8256"}, {"Key Usage", "DF5A"},
      {"Encryption method", "DF5B"}, {"encWorkingKey + KCV", "DF5C"}, {"InstantCheckICC", "DF8206"},
  };
  Dictionary d;
  for (const auto& [name, tag] : kRows) d.set(std::string(name), std::string(tag));
  return d;
}

// Gives the minor-unit digits for a numeric currency code by a linear search of three tables,
// tried in the order zero, three, two. Example: 48 is in kThree and gives 3. A code in no table,
// including 0 or a negative value, gives -1.
int32_t GA_TransportToolbox::getCurrencyMinorUnitByCurrencyCode(int32_t currencyCode) {
  static constexpr int16_t kZero[] = {108, 152, 174, 262, 324, 352, 392, 410, 548, 600,
                                      646, 704, 800, 940, 950, 952, 953, 974, 990};
  static constexpr int16_t kThree[] = {48, 368, 400, 414, 434, 512, 788};
  static constexpr int16_t kTwo[] = {
      8,   12,  32,  36,  44,  50,  51,  52,  60,  64,  68,  72,  84,  90,  96,  104, 116, 124, 132, 136, 144,
      156, 170, 188, 191, 192, 203, 208, 214, 222, 230, 232, 238, 242, 270, 292, 320, 328, 332, 340, 344, 348,
      356, 360, 364, 376, 388, 398, 404, 408, 417, 418, 422, 426, 428, 430, 440, 446, 454, 458, 462, 478, 480,
      484, 496, 498, 504, 516, 524, 532, 533, 554, 558, 566, 578, 586, 590, 598, 604, 608, 634, 643, 654, 678,
      682, 690, 694, 702, 706, 710, 728, 748, 752, 756, 760, 764, 776, 780, 784, 807, 818, 826, 834, 840, 858,
      860, 882, 886, 901, 931, 932, 934, 936, 937, 938, 941, 943, 944, 946, 947, 948, 949, 951, 967, 968, 969,
      970, 971, 972, 973, 975, 976, 977, 978, 979, 980, 981, 984, 985, 986, 997, 998};
  auto in = [currencyCode](const auto& table) {
    return std::find(std::begin(table), std::end(table), currencyCode) != std::end(table);
  };
  if (in(kZero)) return 0;
  if (in(kThree)) return 3;
  if (in(kTwo)) return 2;
  return -1;
}
