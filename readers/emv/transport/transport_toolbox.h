#pragma once
// The pure toolbox of the EMV transport: hex and padding conversions, the TLV/DOL
// and tag-name helpers, the track-data packet decoders, the mapping-byte command
// format, the fixed-key cipher and the check-value operations. Every operation is a
// function of its arguments; the transport controller offers them to the drivers
// by deriving from this class.
//
// Hex text produced here is upper case, two digits a byte, no separators; hex text
// read here may be of either case. These hex rules belong to this stack only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"

class GA_TransportToolbox {
 public:
  // ---- hex, string and padding conversions ----

  // An odd-length text gets a leading "0"; each pair is read as hex (a pair not
  // starting with a hex digit gives 0x00).
  static platform::Bytes hexStringToBytes(std::string_view hex);
  // The first byte of hexStringToBytes; 0 when there is none.
  static uint8_t hexStringToUnsignedChar(std::string_view hex);
  // The text (odd length: leading "0") read as one hex number from its start;
  // 0 when it does not begin with a hex digit; saturates at 0xFFFFFFFF.
  static uint32_t hexStringToInt(std::string_view hex);
  static std::string nsDataToHexString(const platform::Bytes& data);
  static std::string convertUnsignedCharArrayToString(const uint8_t* data, int32_t dataLength);
  static std::string asciiStringToHexString(std::string_view text);
  // Whole pairs only (a trailing odd character is ignored); bytes above 0x7F
  // become "?" so the result is always ASCII.
  static std::string hexStringToAscii(std::string_view hex);
  static platform::Bytes convertIntTo2ByteData(int64_t value);
  static std::string convertIntTo2ByteString(int64_t value);
  static std::string convertIntToByteString_OneDigitToOneByte(std::string_view digits);
  // Pieces of 2 x splitSize characters; a splitSize below 1 gives one piece (the text).
  static std::vector<std::string> splitHexStringIntoXbyteArray(std::string_view hex, int32_t splitSize);
  static int32_t indexOf(std::string_view find, std::string_view originalString);
  static bool isContainString(std::string_view text, std::string_view containString);
  static int32_t countOccurencesOfString(std::string_view text, std::string_view searchString);
  static bool isValidSubstringRange(int32_t length, int32_t fromIdx, int32_t subLength);
  static bool isNumeric(std::string_view text);
  // Characters missing from the 8 count as "0".
  static uint8_t convertBitStringToUnsignedChar(std::string_view bits);
  static platform::Array getNoDuplicatedValueArray(const platform::Array& values);
  static std::string appendZeroPadding(std::string_view hex);
  static std::string appendPKCS7Padding(std::string_view hex);
  static std::string addLeadingZero(std::string_view text, int32_t multipleOf);

  // ---- TLV, DOL and tag names ----

  // Format 0: tag text -> value hex; format 1: tag text -> whole item hex; any
  // other format: empty. Malformed data never fails: a cut item is dropped.
  static platform::Dictionary convertTlvUnsignedCharDataToDict(const uint8_t* data, int32_t tlvLength,
                                                               int32_t returnDictFormat = 0);
  static platform::Dictionary convertTlvDataToDict(const platform::Bytes& data);
  static platform::Dictionary convertTlvToDict(const platform::Dictionary& dict);  // "tlvData" bytes
  static platform::Dictionary convertTlvHexStringToDict(std::string_view hex);
  // One-entry dictionaries in data order, duplicates kept, a cut item kept with
  // what was present.
  static platform::Array convertTlvHexStringToArrayOfDict(std::string_view hex);
  // Empty text (and log "GALog_TlvErr_2") when a value is longer than 131071 characters.
  static std::string convertTlvDictToHexString(const platform::Dictionary& dict);
  static std::string filterTlv(std::string_view hex, const std::vector<std::string>& includeTags);
  // All items plus readable aliases of the reader's result tags.
  static platform::Dictionary decodeTlv(std::string_view hex);
  // {"dolString", "invalidTag"}.
  static platform::Dictionary convertTagArrayToDolData(const std::vector<std::string>& tags,
                                                       bool isRequireTagValidation);
  // Readable name -> tag text of the reader's fields.
  static platform::Dictionary getCustomTagDict();
  // ISO 4217 minor units (0, 2, 3) or -1 for an unknown code.
  static int32_t getCurrencyMinorUnitByCurrencyCode(int32_t currencyCode);

  // ---- track-data packets ----

  // nullopt for an unsupported format identifier (or empty input). On failure the
  // dictionary holds only "Error". Format 0x61 depends on the client code.
  static std::optional<platform::Dictionary> decodeTrackDataPacketFormat(const platform::Bytes& packet,
                                                                         int32_t clientCode);
  static platform::Dictionary decodeTrackDataPacketFormat_0x65(const platform::Bytes& packet);
  static platform::Dictionary decodeTlv_FID65_ZUdorar(const platform::Bytes& data);

  // ---- mapping-byte command format and the fixed-key cipher ----

  // Fields are bytes or hex text; an empty field is absent.
  static platform::Bytes buildMappingByteCommandFormat(const platform::Array& fields, bool isRequireAck);
  // dataKeyAndLengthArray: one-entry dictionaries {name: length}, -1 for a field
  // preceded by its own length byte. nullopt for a reply shorter than 2 bytes.
  static std::optional<platform::Dictionary> decodeMappingByteCommandFormat(
      const platform::Bytes& reply, const platform::Array& dataKeyAndLengthArray);
  // Triple-DES CBC (zero IV, no fill bytes) under the fixed key of the settings;
  // empty when the input is not whole 8-byte blocks.
  static platform::Bytes getTempData1(std::string_view hex);      // decrypt
  static platform::Bytes getTempData2(const platform::Bytes& data);  // decrypt
  static platform::Bytes getTempData3(const platform::Bytes& data);  // encrypt

  // ---- ciphers for the drivers ----
  static platform::Bytes encrypt_CBC(const platform::Bytes& data, const platform::Bytes& key);
  static platform::Bytes decrypt_CBC(const platform::Bytes& data, const platform::Bytes& key);
  static platform::Bytes encrypt_DES_ECB(const platform::Bytes& data, const platform::Bytes& key);

  // ---- check values ----
  static uint8_t CalculateCrc8(const platform::Bytes& data);
  static bool isChecksumValid_Crc8(const platform::Bytes& data, uint8_t cChecksum);
  // Empty is valid; otherwise the last byte must be the CRC-16 pair check byte of
  // the others (a mismatch logs "GALog_CHSF").
  static bool validateSpCrc(const platform::Bytes& data);
};

// Log tag of the EMV transport.
inline constexpr std::string_view kGALogTag = "GA";
