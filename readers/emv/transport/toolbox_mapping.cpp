// The mapping-byte command format and the fixed-key cipher of the older readers.
#include <algorithm>
#include <cstdio>

#include "platform/foundation/log.h"
#include "readers/emv/transport/des.h"
#include "readers/emv/transport/transport_settings.h"
#include "readers/emv/transport/transport_toolbox.h"

using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr size_t kMaxMapBytes = 5;

// A field is absent only when it is null or an empty string, byte array, array or dictionary;
// numbers and every other type count as present, including zero.
bool isPresent(const Value& field) {
  switch (field.type()) {
    case Value::Type::Null:
      return false;
    case Value::Type::String:
      return !field.string()->empty();
    case Value::Type::Bytes:
      return !field.bytes()->empty();
    case Value::Type::Array:
    case Value::Type::Dictionary:
      return field.size() > 0;
    default:
      return true;
  }
}

Bytes fieldData(const Value& field) {
  if (const Bytes* b = field.bytes()) return *b;
  // Bytes are taken as they are and strings are read as hex; any other type adds no data, even
  // when isPresent counts it as present.
  if (const std::string* s = field.string()) return GA_TransportToolbox::hexStringToBytes(*s);
  return {};
}

Bytes fixedKey() { return GA_TransportToolbox::hexStringToBytes(emvTransportSettings().fixedCipherKeyHex); }

}  // namespace

Bytes GA_TransportToolbox::buildMappingByteCommandFormat(const Array& fields, bool isRequireAck) {
  // One map bit per field and eight fields per map byte: 9 fields need 2 map bytes, and an empty
  // list still gets one.
  const size_t mapCount = std::max<size_t>(1, (fields.size() + 7) / 8);
  uint8_t maps[kMaxMapBytes] = {};
  // Only the first 40 fields, five map bytes' worth, get a bit.
  for (size_t i = 0; i < fields.size() && i < 8 * kMaxMapBytes; ++i) {
    if (isPresent(fields[i])) maps[i / 8] = static_cast<uint8_t>(maps[i / 8] | (0x80 >> (i % 8)));
  }
  // The header is 0x10, then a byte with the map count in its low nibble plus 0x10 when an ack is
  // required, then the first map byte, which is written even when it is zero.
  Bytes out{0x10, static_cast<uint8_t>((mapCount & 0x0F) | (isRequireAck ? 0x10 : 0x00)), maps[0]};
  for (size_t m = 1; m < kMaxMapBytes; ++m) {
    if (maps[m] != 0) out.push_back(maps[m]);
  }
  // Field data follows in field order, with no lengths or separators between fields.
  for (const auto& field : fields) {
    if (!isPresent(field)) continue;
    const Bytes data = fieldData(field);
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

std::optional<Dictionary> GA_TransportToolbox::decodeMappingByteCommandFormat(const Bytes& reply,
                                                                            const Array& dataKeyAndLengthArray) {
  if (reply.size() < 2) return std::nullopt;
  Dictionary result;
  // Any first byte above 15, meaning any bit set in the high nibble, reads as requiring an ack.
  result.set("isRequireAck", reply[0] > 15);
  // The map count is capped at five and at the number of bytes after the first, so a short reply
  // never reads map bytes it does not have.
  const size_t mapCount = std::min<size_t>({static_cast<size_t>(reply[0] & 0x0F), kMaxMapBytes, reply.size() - 1});
  size_t pos = 1 + mapCount;
  size_t field = 0;
  for (size_t m = 0; m < mapCount; ++m) {
    const uint8_t map = reply[1 + m];
    // Bits run from the most significant down, each one matching the next entry of
    // dataKeyAndLengthArray; a clear bit only skips that entry.
    for (int bit = 7; bit >= 0 && field < dataKeyAndLengthArray.size(); --bit) {
      const Dictionary* entry = dataKeyAndLengthArray[field].dictionary();
      if (!(map & (1u << bit))) {
        ++field;
        continue;
      }
      std::string key;
      int64_t length = 0;
      // Each entry is a one-pair dictionary of key to length; an empty or non-dictionary entry
      // gives an empty key and length 0.
      if (entry && !entry->empty()) {
        key = entry->begin()->first;
        length = entry->begin()->second.asInt();
      }
      size_t at = pos;
      // A length of -1 marks a variable field: the next reply byte holds its length, so 03 is
      // followed by three data bytes.
      if (length == -1 && at < reply.size()) length = reply[at++];
      if (length < 0 || at > reply.size() || static_cast<size_t>(length) > reply.size() - at) {
        char line[64];
        std::snprintf(line, sizeof line, "Error - %d%d invalid length", static_cast<int>(m), bit);
        platform::log::debug(kGALogTag, line);
        pos = at;
        break;  // the next map byte resumes at this field
      }
      // The value is stored as hex text; a length of 0 stores an empty string.
      result.set(key, convertUnsignedCharArrayToString(reply.data() + at, static_cast<int32_t>(length)));
      pos = at + static_cast<size_t>(length);
      ++field;
    }
  }
  return result;
}

Bytes GA_TransportToolbox::getTempData1(std::string_view hex) { return getTempData2(hexStringToBytes(hex)); }

// The key is the hex text from the transport settings, decoded again on every call.
Bytes GA_TransportToolbox::getTempData2(const Bytes& data) { return GA_TripleDES_SC::decrypt_CBC(data, fixedKey()); }

Bytes GA_TransportToolbox::getTempData3(const Bytes& data) { return GA_TripleDES_SC::encrypt_CBC(data, fixedKey()); }
