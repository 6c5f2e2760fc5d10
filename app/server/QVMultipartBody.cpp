/*
 * Builds multipart/form-data bodies byte by byte into one buffer. Boundaries come from the MD5 of
 * a fresh UUID. The name checks keep quotes and line breaks out of the quoted header values.
 * signatureBody writes a single fixed part; registrationBody writes the parameter parts, then the
 * image parts, then the closing delimiter.
 */
#include "app/server/QVMultipartBody.h"

#include "app/model/QVFormatUtil.h"
#include "app/util/QVString.h"
#include "platform/foundation/files.h"

namespace {

constexpr std::string_view kCRLF = "\r\n";

void append(platform::Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void append(platform::Bytes& out, const platform::Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// If hashing fails the result is "", so the registration boundary would be empty and the signature
// boundary just 27 hyphens.
std::string md5OfNewUUID() { return QVString::stringByMD5Encoding(QVString::UUIDString()).value_or(""); }

}  // namespace

// 27 hyphens plus 32 hex digits makes 59 characters.
std::string QVMultipartBody::signatureBoundary() { return std::string(27, '-') + md5OfNewUUID(); }

std::string QVMultipartBody::registrationBoundary() { return md5OfNewUUID(); }

bool QVMultipartBody::isSafePartName(std::string_view name) {
  // The view is built with length 4 so that NUL is one of the searched characters; a plain C
  // string would end before it.
  return !name.empty() && name.find_first_of(std::string_view("\"\r\n\0", 4)) == std::string_view::npos;
}

bool QVMultipartBody::isSafeOrderId(std::string_view orderId) {
  return isSafePartName(orderId) && orderId.find_first_of("/\\") == std::string_view::npos;
}

// The order id goes into the header as given here; isSafeOrderId is the check to make before
// calling.
platform::Bytes QVMultipartBody::signatureBody(std::string_view boundary, std::string_view orderId,
                                               const platform::Bytes& jpeg) {
  platform::Bytes body;
  // 256 bytes covers the part head and delimiters for a short order id, so appending need not
  // reallocate.
  body.reserve(jpeg.size() + 256);
  append(body, "--");
  append(body, boundary);
  append(body, kCRLF);
  append(body, "Content-Disposition: form-data; name=\"image\"; filename=\"");
  append(body, orderId);
  append(body, ".png\"");
  append(body, kCRLF);
  append(body, "Content-Type: image/jpeg");
  append(body, kCRLF);
  append(body, kCRLF);
  append(body, jpeg);
  append(body, kCRLF);
  append(body, kCRLF);
  append(body, "--");
  append(body, boundary);
  append(body, "--");
  return body;
}

std::optional<platform::Bytes> QVMultipartBody::registrationBody(
    std::string_view boundary, const platform::Dictionary& params,
    const std::vector<std::filesystem::path>& imagePaths) {
  platform::Bytes body;
  for (const auto& [key, value] : params) {
    // One unsafe name rejects the whole body, while a value without text only drops its own part.
    if (!isSafePartName(key)) return std::nullopt;
    auto text = QVFormatUtil::textOfValue(value);
    if (!text) continue;
    append(body, "--");
    append(body, boundary);
    append(body, kCRLF);
    append(body, "Content-Disposition: form-data; name=\"" + key + "\"");
    append(body, kCRLF);
    append(body, kCRLF);
    append(body, *text);
    append(body, kCRLF);
  }
  for (size_t i = 0; i < imagePaths.size(); ++i) {
    auto bytes = platform::files::readFile(imagePaths[i]);
    // i still counts a skipped path: with paths a, b, c and b unreadable, the parts are img0 /
    // 1.png and img2 / 3.png.
    if (!bytes || bytes->empty()) continue;
    append(body, "--");
    append(body, boundary);
    append(body, kCRLF);
    append(body, "Content-Disposition: form-data; name=\"img" + std::to_string(i) + "\"; filename=\"" +
                     std::to_string(i + 1) + ".png\"");
    append(body, kCRLF);
    append(body, "Content-Type: image/jpeg; charset=UTF-8");
    append(body, kCRLF);
    append(body, kCRLF);
    append(body, *bytes);
    append(body, kCRLF);
  }
  append(body, "--");
  append(body, boundary);
  append(body, "--");
  append(body, kCRLF);
  return body;
}
