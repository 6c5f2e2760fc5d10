/*
 * Builds EMV data elements as hex tag, length and value text, and joins four of them behind a
 * one-byte length for a card read.
 */
#include "readers/ostrel/transactioninfo.h"

#include <cstdio>

#include "platform/foundation/clock.h"
#include "platform/foundation/date_format.h"

namespace {

// Half the hex character count as two lower-case hex digits, kept to one byte: "0156" gives "02",
// and 600 characters give "2c" (300 & 0xFF).
std::string byteCount(size_t hexLength) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(hexLength / 2) & 0xFFu);
  return text;
}

}  // namespace

Transactioninfo::Transactioninfo() { inits(); }

void Transactioninfo::inits() {
  const platform::Date now = platform::Clock::current().now();
  // The eight-digit date loses its first two digits, leaving YYMMDD.
  setDate(platform::DateFormatter("yyyyMMdd").string(now).substr(2));
  setTime(platform::DateFormatter("HHmmss").string(now));
  setType("00");
  setCurrencyCode("0156");
}

void Transactioninfo::setDate(std::string_view yymmdd) { date_ = "9A03" + std::string(yymmdd); }
void Transactioninfo::setTime(std::string_view hhmmss) { time_ = "9F2103" + std::string(hhmmss); }
void Transactioninfo::setType(std::string_view type) { type_ = "9C01" + std::string(type); }
void Transactioninfo::setCurrencyCode(std::string_view code) {
  currencyCode_ = "5F2A" + byteCount(code.size()) + std::string(code);
}
void Transactioninfo::setTransactionNum(std::string_view number) {
  transactionNum_ = number.size() >= 2 ? "9F41" + byteCount(number.size()) + std::string(number) : std::string();
}

std::string Transactioninfo::getString() const {
  const std::string joined = date_ + time_ + type_ + currencyCode_;
  // With the defaults the parts are 10 + 12 + 6 + 10 = 38 characters, so the prefix is "13" (19
  // bytes).
  return byteCount(joined.size()) + joined;
}
