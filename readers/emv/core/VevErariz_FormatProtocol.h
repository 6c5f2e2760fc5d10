#pragma once
// The reader API's command table and the pure parts of its API frame.
//
// Every message between the app and a reader of current firmware is an API frame:
// a 16-bit command code, a status byte (status code in bits 3-0, battery state in
// bits 7-6), a two-byte data length L, L bytes of BER-TLV items and a CRC-8 over
// everything before it. The command table is the one place where command names
// are tied to their codes; its order is the declaration order below.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/value.h"

class VevErariz_FormatProtocol {
 public:
  static std::shared_ptr<VevErariz_FormatProtocol> sharedInstance();

  // A fresh dictionary each call: name -> code (upper-case hex text), in table order.
  platform::Dictionary GetCmdSetDict() const;
  // The name whose code equals `code` (compared as text), or "".
  std::string getCommandNameByCommandID(std::string_view code) const;
  // The code of a table name, or "" when the name is not in the table.
  std::string getCommandIDByName(std::string_view name) const;

  // The table rows in order (name, code).
  static const std::vector<std::pair<std::string_view, std::string_view>>& rows();

  // One TLV item: tag bytes, BER length (127 is written 82 00 7F), value bytes.
  // The value is hex text (half its length in bytes) or bytes; anything else
  // gives nothing.
  static std::optional<platform::Bytes> getTlvData(std::string_view tagHex, const platform::Value& value);
  // Tag-name table lookups over the transport's tag dictionary.
  static std::string getTagIdByTagName(std::string_view name);
  static std::string getTagNameByTagID(std::string_view tagId);
  static platform::Dictionary getTlvDictWithKeyName(const platform::Dictionary& tagDict);
};

// Validation results of an API frame.
inline constexpr const char* kApiCmdValidationError = "ApiCmdValidationError";
inline constexpr const char* kApiCmdValidationError_Length = "ApiCmdValidationError_Length";
inline constexpr const char* kApiCmdValidationError_Crc = "ApiCmdValidationError_Crc";
inline constexpr const char* kApiCmdValidationError_StopAction = "ApiCmdValidationError_StopAction";
inline constexpr const char* kApiCmdValidationError_Decrypt = "ApiCmdValidationError_Decrypt";
