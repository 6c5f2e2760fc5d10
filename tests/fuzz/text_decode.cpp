// Bytes in each text encoding the readers and the server use (iconv
// underneath), and the UTF-8 helpers over whatever comes out or came in.

#include <cstdlib>

#include "fuzz_support.h"
#include "platform/foundation/text.h"

namespace {

using platform::text::Encoding;

const Encoding kEncodings[] = {Encoding::UTF8,   Encoding::ASCII,   Encoding::GB18030, Encoding::GBK,
                               Encoding::Latin1, Encoding::UTF16BE, Encoding::UTF16LE};

}  // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  Encoding encoding = kEncodings[in.byte() % std::size(kEncodings)];
  uint8_t start = in.byte();
  uint8_t length = in.byte();
  platform::Bytes bytes = in.rest();
  namespace text = platform::text;

  if (auto decoded = text::decode(bytes, encoding)) {
    // Whatever a decoder answers is UTF-8.
    if (!text::isValidUtf8(*decoded)) abort();
    text::encode(*decoded, encoding);
  }
  std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  text::utf16Length(raw);
  text::utf16Substring(raw, start, length);
  text::codePoints(raw);
  text::toUtf16(raw);
  text::intValue(raw);
  text::longLongValue(raw);
  text::doubleValue(raw);
  text::boolValue(raw);
  return 0;
}
