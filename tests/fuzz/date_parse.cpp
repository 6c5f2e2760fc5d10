// Dates read from text: the patterns the app uses and patterns from the input
// itself ("<pattern>\n<text>"), in the device zone and in fixed zones.

#include "fuzz_support.h"
#include "platform/foundation/date_format.h"

namespace {

const char* const kPatterns[] = {
    "yyyyMMddHHmmss", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd", "MMddHHmmss", "yyMMdd",
    "HH:mm:ss", "yyyy年MM月dd日", "yyyy-MM-dd'T'HH:mm:ss.SSSZ", "EEEE a hh:mm", "YYYY-ww",
};

}  // namespace

void fuzz::setUp() {
  platform::DateFormatter::setDefaultTimeZone(platform::TimeZone::fixed(8 * 3600));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  uint8_t choice = in.byte();
  std::string pattern = (choice & 0x80) ? in.textUntil('\n') : kPatterns[choice % std::size(kPatterns)];
  std::string text = in.restText();

  platform::DateFormatter formatter(pattern);
  if (choice & 0x40) formatter.setTimeZone(platform::TimeZone::utc());
  if (auto date = formatter.date(text)) {
    formatter.string(*date);
    platform::CalendarComponents::fromDate(*date, formatter.timeZone());
  }
  // A zone name as a date text may carry it.
  if (text.size() <= 40) platform::TimeZone::named(text);
  return 0;
}
