/*
 * Implements the field serializers declared alongside. Each pack turns one property Value into
 * body bytes or refuses with nullopt. Each unpack reads a reply range back into a Value or gives a
 * null Value. Most unpack methods first check the range with nlRangeInside, and many demand an
 * exact length, so a short or misplaced reply yields nothing rather than a partial value. Numbers
 * pass through int32Of, amounts through Decimal and dates through the C local-time functions; a
 * refused amount also pushes an error onto the shared exception stack.
 */
#include "MTypeSDK/MTypexSDK/NLSerializer.h"

#include <cmath>
#include <ctime>

#include "MTypeSDK/MTypeSDK/NLDisplayRecords.h"
#include "MTypeSDK/MTypeSDK/NLExceptionError.h"
#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "MTypeSDK/MTypeSDK/NLImage.h"
#include "platform/foundation/decimal.h"

using platform::Bytes;
using platform::Value;

namespace {

// Copies len bytes starting at offset with no bounds check, so callers test the range with
// nlRangeInside first.
Bytes slice(const Bytes& data, size_t offset, size_t len) {
  const auto begin = data.begin() + static_cast<std::ptrdiff_t>(offset);
  return Bytes(begin, begin + static_cast<std::ptrdiff_t>(len));
}

// The number's 32-bit signed value, as a platform number's intValue gives it.
int32_t int32Of(const Value& v) {
  // A double is truncated toward zero through int64 and then narrowed, so 3.9 gives 3 and -3.9
  // gives -3; NaN and magnitudes beyond about 9.2e18 give 0 instead of an out-of-range cast.
  if (v.isDouble()) {
    const double d = v.asDouble();
    if (std::isnan(d)) return 0;
    if (d >= 9.2e18 || d <= -9.2e18) return 0;
    return static_cast<int32_t>(static_cast<int64_t>(d));
  }
  // Only the low 32 bits are kept, so 4294967297 gives 1.
  return static_cast<int32_t>(v.asInt());
}

// Names the Value's type for error messages; a type outside the listed cases gives "unknown".
std::string typeNameOf(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return "bool";
    case Value::Type::Int: return "int";
    case Value::Type::Double: return "double";
    case Value::Type::String: return "string";
    case Value::Type::Bytes: return "bytes";
    case Value::Type::Array: return "array";
    case Value::Type::Dictionary: return "dictionary";
    case Value::Type::Date: return "date";
    case Value::Type::Object: return "object";
  }
  return "unknown";
}

}  // namespace

// --- Integers ----------------------------------------------------------------

std::optional<Bytes> NLIntegerSerializer::pack(const Value& value) const {
  // A number is narrowed by int32Of and written big-endian in len_ bytes, so 300 in two bytes
  // becomes 01 2C.
  if (!value.isNumber()) return std::nullopt;
  return NLISOUtils::packIntToBytes(int32Of(value), len_, true);
}

Value NLIntegerSerializer::unpack(const Bytes& data, size_t offset, size_t len) const {
  // The reply range must have exactly this serializer's width, so a 2-byte range given to the
  // 4-byte serializer decodes to nothing.
  if (len != static_cast<size_t>(len_) || !nlRangeInside(data, offset, len)) return {};
  const std::span<const uint8_t> range(data.data() + offset, len);
  return Value(NLISOUtils::unPackIntFromBytes(range, 0, len_, true));
}

// --- Bytes and flags ---------------------------------------------------------

std::optional<Bytes> NLByteSerializer::pack(const Value& value) const {
  if (const Bytes* b = value.bytes()) return *b;
  // Only the low 8 bits are kept: 300 becomes 0x2C and -1 becomes 0xFF.
  if (value.isNumber()) return Bytes{static_cast<uint8_t>(int32Of(value) & 0xFF)};
  return std::nullopt;
}

Value NLByteSerializer::unpack(const Bytes& data, size_t offset, size_t len) const {
  // Exactly one byte is decoded, as a number from 0 to 255.
  if (len != 1 || !nlRangeInside(data, offset, 1)) return {};
  return Value(int{data[offset]});
}

std::optional<Bytes> NLByteArrSerializer::pack(const Value& value) const {
  if (const Bytes* b = value.bytes()) return *b;
  return std::nullopt;
}

// Offset and length are ignored, and the whole data comes back unchanged.
Value NLByteArrSerializer::unpack(const Bytes& data, size_t, size_t) const { return Value(data); }

std::optional<Bytes> NLBooleanSerializer::pack(const Value& value) const {
  // Null packs as 00, a number packs as 01 when nonzero and 00 when zero, and any other value
  // packs as 01.
  if (value.isNull()) return Bytes{0x00};
  if (value.isNumber()) return Bytes{static_cast<uint8_t>(int32Of(value) != 0 ? 0x01 : 0x00)};
  return Bytes{0x01};
}

Value NLBooleanSerializer::unpack(const Bytes& data, size_t offset, size_t) const {
  // Only the offset is checked; the length is ignored and a single byte is read.
  if (offset >= data.size()) return {};
  return Value(data[offset] == 0x01);
}

// --- Text --------------------------------------------------------------------

std::optional<Bytes> NLStringSerializer::pack(const Value& value) const { return pack(value, encoding()); }

Value NLStringSerializer::unpack(const Bytes& data, size_t offset, size_t len) const {
  return unpack(data, offset, len, encoding());
}

std::optional<Bytes> NLStringSerializer::pack(const Value& value, platform::text::Encoding enc) const {
  const std::string* s = value.string();
  if (!s) return std::nullopt;
  // UTF-8 text is copied unchanged once validated, so an invalid UTF-8 string is refused; other
  // encodings go through platform::text::encode.
  if (enc == platform::text::Encoding::UTF8) {
    if (!platform::text::isValidUtf8(*s)) return std::nullopt;
    return Bytes(s->begin(), s->end());
  }
  return platform::text::encode(*s, enc);
}

Value NLStringSerializer::unpack(const Bytes& data, size_t offset, size_t len,
                                 platform::text::Encoding enc) const {
  if (!nlRangeInside(data, offset, len)) return {};
  // A range the encoding cannot decode gives a null Value.
  auto text = platform::text::decode(data.data() + offset, len, enc);
  return text ? Value(std::move(*text)) : Value();
}

std::optional<Bytes> NLBCDStringSerializer::pack(const Value& value) const {
  const std::string* s = value.string();
  if (!s) return std::nullopt;
  // Any byte above 0x7F refuses the whole string, so only ASCII text is sent.
  for (char c : *s)
    if (static_cast<unsigned char>(c) > 0x7F) return std::nullopt;
  return Bytes(s->begin(), s->end());
}

Value NLBCDStringSerializer::unpack(const Bytes& data, size_t offset, size_t len) const {
  if (!nlRangeInside(data, offset, len)) return {};
  // Decoding is not the inverse of pack: the bytes come back as hex text, so 12 34 decodes to
  // "1234".
  return Value(NLISOUtils::hexStringWithBytes(data, offset, len));
}

std::optional<Bytes> NLHexStringSerializer::pack(const Value& value) const {
  const std::string* s = value.string();
  if (!s) return std::nullopt;
  // Text such as "0A1B" becomes the bytes 0A 1B.
  return NLISOUtils::hexStr2Data(*s);
}

Value NLHexStringSerializer::unpack(const Bytes& data, size_t offset, size_t len) const {
  if (!nlRangeInside(data, offset, len)) return {};
  return Value(NLISOUtils::hexStringWithBytes(data, offset, len));
}

// --- Amount and date ---------------------------------------------------------

std::optional<Bytes> NLAmountSerializer::pack(const Value& value) const {
  // Only string text that parses as a Decimal, or an integer Value, is accepted; doubles and every
  // other type leave amount empty.
  std::optional<platform::Decimal> amount;
  if (const std::string* s = value.string()) amount = platform::Decimal::parse(*s);
  else if (value.isInt()) amount = platform::Decimal::fromInt(value.asInt());
  if (!amount) {
    // A refused value is recorded on the shared NLExceptionErrorStack, with its type name, before
    // nothing is returned.
    NLExceptionErrorStack::sharedInstance().push(NLExceptionError::errorWithReason(
        "IllegalArgumentException:NLAmountSerializer not support type:" + typeNameOf(value)));
    return std::nullopt;
  }
  // The amount is scaled to hundredths, so "12.34" becomes 1234, and is then rounded to two places
  // and written as decimal text.
  const std::string text = amount->multiplyByPowerOf10(2).rounded(2).toString();
  return Bytes(text.begin(), text.end());
}

Value NLAmountSerializer::unpack(const Bytes& data, size_t offset, size_t len) const {
  if (!nlRangeInside(data, offset, len)) return {};
  const std::string text(data.begin() + static_cast<std::ptrdiff_t>(offset),
                         data.begin() + static_cast<std::ptrdiff_t>(offset + len));
  // Text that does not parse as a Decimal decodes to nothing; "1234" decodes to the amount 12.34.
  auto amount = platform::Decimal::parse(text);
  if (!amount) return {};
  return Value(amount->multiplyByPowerOf10(-2).rounded(2).toString());
}

namespace {

constexpr size_t kDateLength = 14;

std::optional<std::string> formatLocal(const platform::Date& date) {
  // Fractional seconds are dropped before the range check, so 59.9 seconds formats as 59.
  const double secs = std::floor(date.secondsSince1970);
  if (!(secs > -6.2e10 && secs < 2.5e11)) return std::nullopt;  // years 1 .. 9999
  const auto t = static_cast<time_t>(secs);
  std::tm tm{};
  // Conversion uses the process's local time zone, and a failure from localtime_r yields nothing.
  if (!localtime_r(&t, &tm)) return std::nullopt;
  char buf[32];
  const int n = std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                              tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // Any result other than exactly 14 characters, such as one with a five-digit year, is refused.
  if (n != static_cast<int>(kDateLength)) return std::nullopt;
  return std::string(buf, kDateLength);
}

std::optional<platform::Date> parseLocal(const uint8_t* p) {
  int fields[6];
  const int widths[6] = {4, 2, 2, 2, 2, 2};
  size_t pos = 0;
  // Each of the six fields must be all digits, 4 for the year and 2 for each of the rest, 14 bytes
  // in all; the caller has already checked that those bytes exist.
  for (int f = 0; f < 6; ++f) {
    int v = 0;
    for (int k = 0; k < widths[f]; ++k, ++pos) {
      if (p[pos] < '0' || p[pos] > '9') return std::nullopt;
      v = v * 10 + (p[pos] - '0');
    }
    fields[f] = v;
  }
  std::tm tm{};
  tm.tm_year = fields[0] - 1900;
  tm.tm_mon = fields[1] - 1;
  tm.tm_mday = fields[2];
  tm.tm_hour = fields[3];
  tm.tm_min = fields[4];
  tm.tm_sec = fields[5];
  // A tm_isdst of -1 lets mktime decide whether daylight saving applies to that local time.
  tm.tm_isdst = -1;
  const std::tm wanted = tm;
  const time_t t = mktime(&tm);
  // mktime returns -1 on failure, but -1 is also a real instant one second before the epoch, so a
  // December 1969 text is not refused here; the field comparison below decides instead.
  if (t == static_cast<time_t>(-1) && !(wanted.tm_year == 69 && wanted.tm_mon == 11)) return std::nullopt;
  // The pattern is strict: a text that names no real local time (month 13,
  // 30 February, 24:00) is refused rather than rolled over.
  if (tm.tm_year != wanted.tm_year || tm.tm_mon != wanted.tm_mon || tm.tm_mday != wanted.tm_mday ||
      tm.tm_hour != wanted.tm_hour || tm.tm_min != wanted.tm_min || tm.tm_sec != wanted.tm_sec) {
    return std::nullopt;
  }
  return platform::Date{static_cast<double>(t)};
}

}  // namespace

std::optional<Bytes> NLDateSerializer::pack(const Value& value) const {
  // Only date Values are accepted.
  const platform::Date* date = value.date();
  if (!date) return std::nullopt;
  auto text = formatLocal(*date);
  if (!text) return std::nullopt;
  return Bytes(text->begin(), text->end());
}

Value NLDateSerializer::unpack(const Bytes& data, size_t offset, size_t len) const {
  // The range must be exactly the 14 characters of yyyyMMddHHmmss.
  if (len != kDateLength || !nlRangeInside(data, offset, kDateLength)) return {};
  auto date = parseLocal(data.data() + offset);
  return date ? Value(*date) : Value();
}

// --- Records -----------------------------------------------------------------

std::optional<Bytes> NLColorSerializer::pack(const Value& value) const {
  // Only an NLColor object packs, and its stored bytes are sent as they are.
  auto color = std::dynamic_pointer_cast<NLColor>(value.object());
  if (!color) return std::nullopt;
  return color->colorValue();
}

Value NLColorSerializer::unpack(const Bytes& data, size_t offset, size_t len) const {
  // Exactly two bytes are read, but NLColor::initWithData may still refuse them, giving nothing.
  if (len != 2 || !nlRangeInside(data, offset, 2)) return {};
  auto color = NLColor::initWithData(slice(data, offset, 2));
  return color ? Value(std::shared_ptr<platform::Object>(color)) : Value();
}

// Account numbers are only ever decoded; packing always gives nothing.
std::optional<Bytes> NLAccountSerializer::pack(const Value&) const { return std::nullopt; }

Value NLAccountSerializer::unpack(const Bytes& data, size_t offset, size_t len) const {
  if (!nlRangeInside(data, offset, len)) return {};
  // Hex digit E marks a masked digit and F marks where the number ends: for hex text 6225EEF0 the
  // result is 6225**.
  std::string text = NLISOUtils::hexStringWithBytes(data, offset, len);
  for (char& c : text)
    if (c == 'E') c = '*';
  const size_t f = text.find('F');
  if (f != std::string::npos) text.erase(f);
  return Value(std::move(text));
}

// The picture bytes are built once, on first use, and shared by every call.
const Bytes& NLBitmapSerializer::fixedPicture() {
  static const Bytes picture = {
      0x10, 0x11, 0xF2, 0x40, 0x44, 0xFF, 0x44, 0x44, 0xFF, 0x44, 0x40, 0x00, 0x00, 0x00, 0x01, 0x81,
      0x72, 0x0C, 0x70, 0x80, 0x00, 0x00, 0x00, 0x00, 0x10, 0xD0, 0x48, 0x54, 0xD2, 0x11, 0xD2, 0x54,
      0x48, 0xD0, 0x10, 0x00, 0x10, 0x50, 0x48, 0x44, 0x52, 0x61, 0x42, 0x44, 0xC8, 0x10, 0x10, 0x00,
      0x88, 0x68, 0xFF, 0x48, 0x02, 0xFA, 0xAF, 0xAA, 0xAF, 0xFA, 0x02, 0x00, 0x08, 0x48, 0x48, 0xC8,
      0x48, 0x48, 0x08, 0xFF, 0x08, 0x09, 0x0A, 0x00, 0x08, 0x04, 0x03, 0x04, 0x0A, 0x09, 0x08, 0x08,
      0x0B, 0x08, 0x08, 0x00, 0x08, 0x04, 0x02, 0x01, 0x00, 0x00, 0x00, 0x01, 0x02, 0x04, 0x08, 0x00,
      0x00, 0x07, 0x02, 0x02, 0x07, 0x00, 0x0F, 0x00, 0x04, 0x07, 0x00, 0x00, 0x00, 0x00, 0x02, 0x02,
      0x04, 0x04, 0x0A, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x0A, 0x0A, 0x06, 0x03,
      0x06, 0x0A, 0x0A, 0x00, 0x08, 0x08, 0x08, 0x07, 0x04, 0x04, 0x04, 0x00, 0x03, 0x04, 0x0E, 0x00,
  };
  return picture;
}

std::optional<Bytes> NLBitmapSerializer::pack(const Value& value) const {
  // Any NLImage packs as the same fixed picture; the image's own content is not used.
  if (!std::dynamic_pointer_cast<NLImage>(value.object())) return std::nullopt;
  return fixedPicture();
}

Value NLBitmapSerializer::unpack(const Bytes& data, size_t, size_t) const {
  // Offset and length are ignored. The whole reply data goes to NLImage::imageWithData, and data
  // it cannot read gives nothing.
  auto image = NLImage::imageWithData(data);
  return image ? Value(std::shared_ptr<platform::Object>(image)) : Value();
}
