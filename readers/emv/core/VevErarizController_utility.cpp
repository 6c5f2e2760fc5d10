// Wrapper readers, GlobalEmvEnum conversions and the reply utilities.
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/foundation/clock.h"
#include "platform/foundation/log.h"
#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/transport/transport_toolbox.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

// ---------------------------------------------------------------- wrapper readers

int64_t VevErarizController::getDictData_GlobalEmvEnum(const Dictionary& dict, std::string_view key) {
  // Reads a numeric enum from the wrapper. An empty dictionary gives 0. A missing key, or a value
  // that is not an int, double or bool, gives 4. Anything numeric is read through asInt, so a
  // double or a bool becomes an integer.
  if (dict.empty()) return 0;
  const Value* v = dict.find(key);
  if (!v || !(v->isInt() || v->isDouble() || v->isBool())) return 4;
  return v->asInt();
}

// Only the three wrapper string keys are honoured. Any other key, an empty dictionary, a missing
// entry or a non-string value all give an empty string.
std::string VevErarizController::getDictData_StringData(const Dictionary& dict, std::string_view key) {
  if (dict.empty()) return {};
  if (key != kKey_Wrapper_StringData1 && key != kKey_Wrapper_StringData2 && key != kKey_Wrapper_StringData3) return {};
  const Value* v = dict.find(key);
  return v && v->string() ? *v->string() : std::string();
}

// Takes no key: it always reads kKey_Wrapper_BoolStatus1, so a wrapper can carry only one bool
// flag this way.
bool VevErarizController::getDictData_BoolValue(const Dictionary& dict) {
  return dict.get(kKey_Wrapper_BoolStatus1).asBool();
}

// Only the two wrapper int keys are honoured. An empty dictionary or any other key gives 0 without
// a lookup.
int64_t VevErarizController::getDictData_IntValue(const Dictionary& dict, std::string_view key) {
  if (dict.empty() || (key != kKey_Wrapper_IntValue1 && key != kKey_Wrapper_IntValue2)) return 0;
  return dict.get(key).asInt();
}

// Returns a copy of the nested dictionary, or an empty one when the entry is missing or is not a
// dictionary.
Dictionary VevErarizController::getDictData_DictData(const Dictionary& dict) {
  const auto* d = dict.get(kKey_Wrapper_DictData).dictionary();
  return d ? *d : Dictionary{};
}

// Returns a copy of the nested array, or an empty one when the entry is missing or is not an
// array.
Array VevErarizController::getDictData_ArrayData(const Dictionary& dict) {
  const auto* a = dict.get(kKey_Wrapper_ArrayData1).array();
  return a ? *a : Array{};
}

Value VevErarizController::getDictData_NSObject(const Dictionary& dict) { return dict.get(kKey_Wrapper_NSObject); }

// ---------------------------------------------------------------- GlobalEmvEnum

int32_t VevErarizController::convertGlobalEmvEnumToVevErarizEnum(const Dictionary& dict, std::string_view key) {
  // The value is read through getDictData_GlobalEmvEnum, so an empty wrapper gives 0, which passes
  // through. A missing key gives 4, which fits no range or case below, so it is logged and ends as
  // 0.
  const int64_t n = getDictData_GlobalEmvEnum(dict, key);
  // Values 0 to 3 are shared by both enum spaces and are returned unchanged.
  if (n >= 0 && n <= 3) return static_cast<int32_t>(n);
  // Group starts; a member converts to its position in its group.
  struct Group {
    int first, last;
  };
  // Each pair is an inclusive range. For example, 40 lies in {35, 45} and converts to 5. The range
  // {134, 172} holds 39 members and maps to 0..38, the span
  // convertVevErarizEnumToGlobalEnum_CurrencyCharacter turns back.
  static const Group kGroups[] = {{31, 32},   {33, 34},   {35, 45},   {46, 51},   {72, 88},
                                  {89, 95},   {96, 97},   {98, 133},  {134, 172}, {173, 180},
                                  {181, 185}, {186, 190}, {191, 195}, {203, 205}, {206, 207}};
  // This range is tested before the group table. For example, 53 gives 6 and 71 gives 24. Since 52
  // is in no range, it reaches the error log.
  if (n >= 53 && n <= 71) return static_cast<int32_t>(n - 47);  // ErrorType without 52
  for (const auto& g : kGroups)
    if (n >= g.first && n <= g.last) return static_cast<int32_t>(n - g.first);
  // These four single values map to 0..3 out of numeric order: 196 gives 0 and 197 gives 3.
  // Neighbours such as 198, 199 and 201 fall through to the error.
  switch (n) {
    case 196: return 0;
    case 200: return 1;
    case 202: return 2;
    case 197: return 3;
    default: break;
  }
  // An unmapped value is logged and returns 0, the same result a genuine 0 gives, so callers
  // cannot tell the two apart.
  platform::log::error(kLogTag, "ERROR - API Enum Mapping Error C11 (" + std::to_string(n) + ")");
  return 0;
}

int32_t VevErarizController::convertVevErarizEnumToGlobalEnum_CurrencyCharacter(int32_t value) {
  // This is the inverse of the {134, 172} group: 0 gives 134 and 38 gives 172. Any other value is
  // logged and returns 0.
  if (value >= 0 && value <= 38) return 134 + value;
  platform::log::error(kLogTag, "ERROR - API Enum Mapping Error C11-2 (" + std::to_string(value) + ")");
  return 0;
}

// ---------------------------------------------------------------- reply utilities

namespace {

// The 101 voltages rise steadily. batteryVoltageToPercentage uses the position of an entry as the
// percentage, so position k stands for k percent.
const double kBatteryCurve[101] = {
    3.397, 3.442, 3.475, 3.5,   3.518, 3.534, 3.546, 3.555, 3.565, 3.573, 3.579, 3.584, 3.588, 3.596, 3.601,
    3.605, 3.609, 3.613, 3.618, 3.621, 3.626, 3.629, 3.634, 3.637, 3.641, 3.644, 3.648, 3.651, 3.654, 3.657,
    3.661, 3.663, 3.665, 3.669, 3.672, 3.675, 3.678, 3.681, 3.684, 3.688, 3.692, 3.695, 3.698, 3.702, 3.706,
    3.71,  3.714, 3.717, 3.721, 3.726, 3.73,  3.734, 3.738, 3.743, 3.748, 3.753, 3.758, 3.763, 3.768, 3.773,
    3.778, 3.784, 3.787, 3.795, 3.801, 3.806, 3.812, 3.819, 3.823, 3.83,  3.837, 3.843, 3.85,  3.856, 3.862,
    3.869, 3.877, 3.884, 3.889, 3.899, 3.907, 3.914, 3.922, 3.932, 3.94,  3.948, 3.955, 3.966, 3.975, 3.982,
    3.993, 4.002, 4.011, 4.022, 4.033, 4.043, 4.054, 4.066, 4.077, 4.092, 4.11};

// Accumulates leading decimal digits and stops at the first non-digit. It returns true as soon as
// the running value is above zero, so long digit strings never overflow v. Examples: "00" and ""
// give false, "01" gives true, and "A1" gives false because the loop breaks on the first
// character.
bool decimalReadingNonZero(const std::string& text) {
  long v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') break;
    v = v * 10 + (ch - '0');
    if (v > 0) return true;
  }
  return v != 0;
}

// Reads the value as a hex string and returns its ASCII decoding.
std::string ascii(const Value& v) { return GA_TransportToolbox::hexStringToAscii(v.asString()); }

}  // namespace

// Returns the percentage as a decimal string. Empty or non-numeric input gives "0".
std::string VevErarizController::batteryVoltageToPercentage(std::string_view voltage) {
  std::string text(voltage);
  if (!GA_TransportToolbox::isNumeric(text) || text.empty()) return "0";
  const double v = std::strtod(text.c_str(), nullptr);
  int index = 0;
  // The index ends as the last position whose curve voltage is strictly below v. For example, v =
  // 3.5 is above only the entries at positions 0..2, so the result is "2". Any v up to 3.397 gives
  // "0", and anything above 4.11 gives "100".
  for (int k = 0; k <= 100; ++k)
    if (kBatteryCurve[k] < v) index = k;
  return std::to_string(index);
}

// Builds a device-info dictionary from reply tags. A field is set only when its tag is present.
// Version fields are hex-decoded to ASCII, while IDs, KSNs, csn and uid keep their hex text.
Dictionary VevErarizController::Utility_getDeviceInfoDict(const Dictionary& tlv) {
  Dictionary out;
  const auto has = [&](const char* tag) { return tlv.contains(tag); };
  if (has("DF12")) out.set("hardwareVersion", ascii(tlv.get("DF12")));
  if (has("D3")) out.set("productID", tlv.get("D3").asString());
  if (has("DF25")) out.set("vendorID", tlv.get("DF25").asString());
  if (has("D4")) out.set("formatID", ascii(tlv.get("D4")));
  if (has("D5")) out.set("applicationVersion", ascii(tlv.get("D5")));
  if (has("D6")) out.set("bootLoaderVersion", ascii(tlv.get("D6")));
  if (has("D7")) out.set("firmwareVersion", ascii(tlv.get("D7")));
  if (has("DF5E")) out.set("terminalSettingVersion", ascii(tlv.get("DF5E")));
  if (has("DF5D")) out.set("deviceSettingVersion", ascii(tlv.get("DF5D")));
  // mainProcessorVersion repeats the D7 value, and is written only when a coprocessor version
  // (DF10) is also present.
  if (has("DF10")) {
    out.set("coprocessorVersion", ascii(tlv.get("DF10")));
    if (has("D7")) out.set("mainProcessorVersion", ascii(tlv.get("D7")));
  }
  // D9 is a raw hex count scaled as r/5*3/4096*69/47 and printed to three decimals. For example, r
  // = 4096 gives 0.8809, printed "0.881". That is below every curve entry, so the percentage is
  // "0".
  if (has("D9")) {
    const double r = GA_TransportToolbox::hexStringToInt(tlv.get("D9").asString());
    char level[32];
    std::snprintf(level, sizeof level, "%.3f", r / 5 * 3 * 1 / 4096 * 69 / 47);
    out.set("batteryLevel", std::string(level));
    out.set("batteryPercentage", batteryVoltageToPercentage(level));
  }
  // This block runs after D9, so a DF8239 reading replaces both batteryLevel and
  // batteryPercentage. DF8237 then replaces the percentage again with its decoded value. Keep this
  // order if tags are moved.
  if (has("DF8239")) {
    const std::string level = ascii(tlv.get("DF8239"));
    out.set("batteryLevel", level);
    out.set("batteryPercentage", batteryVoltageToPercentage(level));
  }
  if (has("DF8237")) out.set("batteryPercentage", ascii(tlv.get("DF8237")));
  // DA and DB are read as decimal flags. Any non-zero leading digit gives true.
  if (has("DA")) out.set("isCharging", decimalReadingNonZero(tlv.get("DA").asString()));
  if (has("DB")) out.set("isUsbConnected", decimalReadingNonZero(tlv.get("DB").asString()));
  // DF40 carries three two-character track flags. A value shorter than six characters sets all
  // three to false, which also keeps substr in range.
  if (has("DF40")) {
    const std::string t = tlv.get("DF40").asString();
    const bool longEnough = t.size() >= 6;
    out.set("isSupportedTrack1", longEnough && decimalReadingNonZero(t.substr(0, 2)));
    out.set("isSupportedTrack2", longEnough && decimalReadingNonZero(t.substr(2, 2)));
    out.set("isSupportedTrack3", longEnough && decimalReadingNonZero(t.substr(4, 2)));
  }
  if (has("DF3F")) out.set("isSupportedNfc", decimalReadingNonZero(tlv.get("DF3F").asString()));
  // The KSNs, csn and uid are copied as the raw hex text of their tags.
  if (has("DF05")) out.set("pinKsn", tlv.get("DF05").asString());
  if (has("DF06")) out.set("emvKsn", tlv.get("DF06").asString());
  if (has("DF07")) out.set("trackKsn", tlv.get("DF07").asString());
  if (has("DF08")) out.set("macKsn", tlv.get("DF08").asString());
  if (has("DF31")) out.set("csn", tlv.get("DF31").asString());
  if (has("D8")) out.set("uid", tlv.get("D8").asString());
  return out;
}

// Splits a 12-character bit string into fields: [0,3) algorithm, [3] mode, [4,6) padding, [6,9)
// key management, [9,11) track format and [11] track encoding. For example, "001101100100" gives
// 13, 18, 6, 23, 26 and 28.
Dictionary VevErarizController::getEncryptionMethodDict(std::string_view bitsView) {
  std::string bits(bitsView);
  // Short input is padded with spaces so every substr stays in range. A padded group matches no
  // code and takes its fallback. Characters past the twelfth are ignored.
  bits.resize(std::max<size_t>(bits.size(), 12), ' ');
  const auto group = [&](size_t from, size_t n) { return bits.substr(from, n); };
  // Returns the value of the first row whose code equals the group exactly, otherwise the
  // fallback.
  const auto pick = [](const std::string& g, std::initializer_list<std::pair<const char*, int>> rows, int other) {
    for (const auto& [code, value] : rows)
      if (g == code) return value;
    return other;
  };
  Dictionary d;
  d.set("kKey_EncryptionMethod_EncryptionAlgorithm",
        pick(group(0, 3), {{"000", 12}, {"001", 13}, {"010", 14}, {"011", 15}}, 16));
  // A mode character other than 0 or 1 keeps the algorithm group's value.
  const int algorithm = static_cast<int>(d.get("kKey_EncryptionMethod_EncryptionAlgorithm").asInt());
  d.set("kKey_EncryptionMethod_EncryptionMode", pick(group(3, 1), {{"0", 17}, {"1", 18}}, algorithm));
  d.set("kKey_EncryptionMethod_PaddingMethod", pick(group(4, 2), {{"00", 5}, {"01", 6}, {"10", 7}}, 8));
  d.set("kKey_EncryptionMethod_KeyManagement",
        pick(group(6, 3), {{"000", 19}, {"001", 20}, {"010", 21}, {"011", 22}}, 23));
  d.set("kKey_EncryptionMethod_TrackFormat", pick(group(9, 2), {{"00", 24}, {"01", 25}, {"10", 26}}, 27));
  d.set("kKey_EncryptionMethod_TrackEncoding", pick(group(11, 1), {{"0", 28}, {"1", 29}}, 30));
  return d;
}

// Inverse of getEncryptionMethodDict: it emits the 12 field bits plus four zero bits and prints
// them as two bytes. The dictionary from the example above gives "0011011001000000", which is 0x36
// 0x40, or "3640". Fallback values such as 16, 23 or 30 encode as all zeros, so they do not
// round-trip.
std::string VevErarizController::getEncryptionMethodTlv(const Dictionary& dict) {
  const auto v = [&](const char* key) { return dict.get(key).asInt(); };
  std::string bits;
  switch (v("kKey_EncryptionMethod_EncryptionAlgorithm")) {
    case 13: bits += "001"; break;
    case 14: bits += "010"; break;
    case 15: bits += "011"; break;
    default: bits += "000"; break;
  }
  // Only 18 sets the mode bit. Any other value, including a value copied from the algorithm group,
  // encodes as "0".
  bits += v("kKey_EncryptionMethod_EncryptionMode") == 18 ? "1" : "0";
  switch (v("kKey_EncryptionMethod_PaddingMethod")) {
    case 6: bits += "01"; break;
    case 7: bits += "10"; break;
    default: bits += "00"; break;
  }
  switch (v("kKey_EncryptionMethod_KeyManagement")) {
    case 20: bits += "001"; break;
    case 21: bits += "010"; break;
    case 22: bits += "011"; break;
    default: bits += "000"; break;
  }
  switch (v("kKey_EncryptionMethod_TrackFormat")) {
    case 25: bits += "01"; break;
    case 26: bits += "10"; break;
    default: bits += "00"; break;
  }
  bits += v("kKey_EncryptionMethod_TrackEncoding") == 29 ? "1" : "0";
  bits += "0000";
  // Every branch adds a fixed width, so the string is 16 characters. The check only logs and does
  // not stop the encoding.
  if (bits.size() != 16) platform::log::error(kLogTag, "ERROR - getEncryptionMethodTlv");
  // The buffer holds four hex digits and the terminator.
  char out[5];
  std::snprintf(out, sizeof out, "%02X%02X", GA_TransportToolbox::convertBitStringToUnsignedChar(bits.substr(0, 8)),
                GA_TransportToolbox::convertBitStringToUnsignedChar(bits.substr(8, 8)));
  return out;
}

namespace {

// The item must be a dictionary holding the template tag. The tag's hex text is decoded as TLV,
// and any missing step gives an empty dictionary.
Dictionary decodeItemTemplate(const Value& item, const char* templateTag) {
  const auto* d = item.dictionary();
  if (!d) return {};
  const Value* v = d->find(templateTag);
  return v ? GA_TransportToolbox::convertTlvHexStringToDict(v->asString()) : Dictionary{};
}

// Translates a tag name into its tag id through VevErariz_FormatProtocol, then reads that tag's
// value as a string.
std::string byName(const Dictionary& tlv, const char* name) {
  return tlv.get(VevErariz_FormatProtocol::getTagIdByTagName(name)).asString();
}

}  // namespace

// The reply is TLV whose FF8241 entry holds a list of items, each wrapping an FF8242 template.
// Without FF8241 the result is empty. An item without the template still adds a CAPK, built from
// an empty record.
std::vector<std::shared_ptr<CAPK>> VevErarizController::CAPKUtility_getCAPKListArray(std::string_view hex) {
  std::vector<std::shared_ptr<CAPK>> out;
  const Dictionary reply = GA_TransportToolbox::convertTlvHexStringToDict(hex);
  const Value* list = reply.find("FF8241");
  if (!list) return out;
  for (const auto& item : GA_TransportToolbox::convertTlvHexStringToArrayOfDict(list->asString())) {
    const Dictionary record = decodeItemTemplate(item, "FF8242");
    auto capk = std::make_shared<CAPK>();
    capk->location = byName(record, "CAPK_location");
    capk->rid = byName(record, "CAPK_rid");
    capk->index = byName(record, "CAPK_index");
    out.push_back(capk);
  }
  return out;
}

// Unlike the list reader, the hex is the item list itself with no FF8241 wrapper. Only the first
// item is used, and an empty list gives nullptr.
std::shared_ptr<CAPK> VevErarizController::CAPKUtility_getCAPKListDetailObject(std::string_view hex) {
  const Array items = GA_TransportToolbox::convertTlvHexStringToArrayOfDict(hex);
  if (items.empty()) return nullptr;
  const Dictionary record = decodeItemTemplate(items.front(), "FF8242");
  auto capk = std::make_shared<CAPK>();
  capk->location = byName(record, "CAPK_location");
  capk->rid = byName(record, "CAPK_rid");
  capk->index = byName(record, "CAPK_index");
  capk->exponent = byName(record, "CAPK_exponent");
  capk->size = byName(record, "CAPK_size");
  capk->modulus = byName(record, "CAPK_modulus");
  capk->checksum = byName(record, "CAPK_checksum");
  return capk;
}

// Empty input returns an empty string without decoding.
std::string VevErarizController::CAPKUtility_findCAPKLocationString(std::string_view hex) {
  if (hex.empty()) return {};
  return GA_TransportToolbox::convertTlvHexStringToDict(hex).get("DF824A").asString();
}

// Maps each FF8240 report's DF24 value to its 9F06 value. Reports without DF24 are skipped.
Dictionary VevErarizController::EmvReportUtility_getEmvReportDict(std::string_view hex) {
  Dictionary out;
  for (const auto& item : GA_TransportToolbox::convertTlvHexStringToArrayOfDict(hex)) {
    const Dictionary report = decodeItemTemplate(item, "FF8240");
    if (const Value* index = report.find("DF24")) out.set(index->asString(), report.get("9F06").asString());
  }
  return out;
}

// Accepts the same 0..38 span as convertVevErarizEnumToGlobalEnum_CurrencyCharacter. Outside it,
// the literal "NotFound" is returned instead of hex.
std::string VevErarizController::getCurrencyCharacterHexString(int32_t value) {
  static const char* kGlyphs[39] = {
      "0000E03F1002080204020402FC3F0000", "0000FC3F8420842084208420781F0000", "0000F00F081004200420042008100000",
      "0000FC3F0420042004200420F81F0000", "0000FC3F842084208420842004200000", "0000FC3F840084008400840004000000",
      "0000F81F0420042004220422081e0000", "0000FC3F8000800080008000FC3F0000", "0000042004200420FC3F042004200000",
      "000000180420042004200420FC1F0000", "0000FC3F800160011002080404380000", "0000FC3F002000200020002000200000",
      "0000FC3F0800100010000800FC3F0000", "0000FC3F2000400080000001FC3F0000", "0000F81F0420042004200420F81F0000",
      "0000FC3F840084008400840078000000", "0000F81F0410041004100410F82F0000", "0000FC3F0401040104030405F8380000",
      "000078108420842084208420081F0000", "0000040004000400FC3F040004000000", "0000FC3F0020002000200020FC3F0000",
      "0000FC0F0010002000200010FC0F0000", "0000FC3F0020003C00200020FC1F0000", "00003C3C40028000000140023C3C0000",
      "00003C0040008000803F40003C000000", "0000043C04220421842044203C200000", "00000000000000000000000000000000",
      "FE6700000010000030086008C0088007", "000070088810FC3F8810100F00000000", "00004001F81FFC3F442144214C301818",
      "00003603360FBE3DFEF1F6C036000000", "00000061F87FFC5F0C410C4118400000", "0000000E0018001000100018FC0F0000",
      "FC4F001800500018004E0060003C0000", "8002F80F8012F80F8012F80F80020000", "00001C056005803F803F60051C050000",
      "00000030000C0003C00030300C300000", "00000030003000000000000000000000", "00001C056005803F803F60051C050000"};
  if (value < 0 || value > 38) return "NotFound";
  return kGlyphs[value];
}

// True only when DF8221 is exactly "01". A missing tag gives false.
bool VevErarizController::isLastTransactionCommand(const Dictionary& tlv) { return tlv.get("DF8221").asString() == "01"; }

// Codes "00" to "03" give 181 to 184, and anything else gives 185. This is the {181, 185} group,
// which convertGlobalEmvEnumToVevErarizEnum maps to 0..4.
int32_t VevErarizController::getPrinterStatus_DF52(std::string_view value) {
  if (value == "00") return 181;
  if (value == "01") return 182;
  if (value == "02") return 183;
  if (value == "03") return 184;
  return 185;
}

// True only for exactly "00".
bool VevErarizController::getBoolTagValue_DF35_DE(std::string_view value) { return value == "00"; }

std::string VevErarizController::getStringTagValue_DF822D_EncryptionErrorStatus(std::string_view value) {
  static const char* kMeanings[] = {"No Encrypted Method",
                                    "No Initial Vector",
                                    "No Raw Data",
                                    "No Key Index",
                                    "No Random Number",
                                    "No Encrypted Key",
                                    "Encrypted Wrong Length",
                                    "Padding and Encryption Algorithm",
                                    "Encrypted Key Wrong KCV",
                                    "Initial Vector Wrong Length",
                                    "Working Key Wrong Length"};
  // strtol reads the leading decimal digits, so "03" gives 3 and non-numeric text gives 0. Codes 1
  // to 11 index the table from 1, so "03" returns "03 - No Key Index". Codes 0, above 11, or
  // non-numeric give "Unknown error", and the original text is always kept in front.
  const long n = std::strtol(std::string(value).c_str(), nullptr, 10);
  const std::string meaning = n >= 1 && n <= 11 ? kMeanings[n - 1] : "Unknown error";
  return std::string(value) + " - " + meaning;
}

// Formats local time as minutes:seconds.milliseconds with the hour dropped. For example, 0.5678 s
// past 12:07 gives "12:07.567", because the milliseconds are floored, not rounded.
std::string VevErarizController::getCurrentTimeString() {
  const double seconds = platform::Clock::current().now().secondsSince1970;
  const auto whole = static_cast<std::time_t>(std::floor(seconds));
  std::tm local{};
  localtime_r(&whole, &local);
  char out[16];
  std::snprintf(out, sizeof out, "%02d:%02d.%03d", local.tm_min, local.tm_sec,
                static_cast<int>(std::floor((seconds - std::floor(seconds)) * 1000)));
  return out;
}

void VevErarizController::setLogChannelCommand(bool log) {
  // The flag is written inside temp_->with, the accessor this code uses to reach
  // deviceProductDict.
  temp_->with([&](auto& f) { f.deviceProductDict.set(kKey_deviceProductDict_IsLogChannelCommand, log); });
}
