#pragma once
// The two multipart bodies the payment server takes: the signature upload
// (one JPEG part named "image") and the registration (one part per parameter
// and one per photo). Built as bytes here; the request manager writes them to a
// private temporary file and streams the file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"

struct QVMultipartBody {
  // 27 hyphens and the MD5 (lower-case hex) of a new UUID text.
  static std::string signatureBoundary();
  // The MD5 (lower-case hex) of a new UUID text.
  static std::string registrationBoundary();

  // An order id names the part's file ("<orderId>.png") inside a quoted header
  // value, so it must not be empty and must hold no double quote, CR, LF, NUL,
  // "/" or "\".
  static bool isSafeOrderId(std::string_view orderId);
  // A registration parameter name goes into a quoted header value too: no
  // double quote, CR, LF or NUL, not empty.
  static bool isSafePartName(std::string_view name);

  // "--B" CRLF, the part head with name "image" and file name "<orderId>.png",
  // "Content-Type: image/jpeg" CRLF CRLF, the JPEG, then CRLF CRLF "--B--"
  // (no line break after the closing delimiter).
  static platform::Bytes signatureBody(std::string_view boundary, std::string_view orderId,
                                       const platform::Bytes& jpeg);

  // One part per parameter in the dictionary's order (values that have no text
  // are left out), then one part "img<i>" / "<i+1>.png" per image path whose
  // file has bytes (i counts every path), then "--B--" CRLF. nullopt when a
  // parameter name is unsafe.
  static std::optional<platform::Bytes> registrationBody(std::string_view boundary,
                                                         const platform::Dictionary& params,
                                                         const std::vector<std::filesystem::path>& imagePaths);
};
