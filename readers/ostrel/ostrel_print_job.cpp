/*
 * Encodes each line in GB18030 and packs it after a running line count, starting a new package
 * once one reaches 201 bytes. A bad line stops the build at once with -1, while the text total is
 * checked only after all lines are packed.
 */
#include "readers/ostrel/ostrel_print_job.h"

#include "platform/foundation/text.h"

std::variant<std::vector<platform::Bytes>, int> OstrelPrintJob::build(const std::vector<std::string>& lines) {
  std::vector<platform::Bytes> packages;
  platform::Bytes package{0x00};
  size_t text = 0;
  for (const auto& line : lines) {
    const auto encoded = platform::text::encode(line, platform::text::Encoding::GB18030);
    if (!encoded || encoded->size() > kMaxLineBytes || encoded->size() < 2) return -1;
    // The attribute byte keeps the low half of each of the first two bytes: "12" is 0x31 0x32 in
    // GB18030, giving 0x12.
    const platform::Bytes& b = *encoded;
    package.push_back(static_cast<uint8_t>(b[0] << 4 | (b[1] & 0x0F)));
    package.push_back(static_cast<uint8_t>(b.size() - 2));
    package.insert(package.end(), b.begin() + 2, b.end());
    ++package[0];
    text += b.size() - 2;
    if (package.size() >= kPackageClose) {
      packages.push_back(std::move(package));
      package = {0x00};
    }
  }
  if (text > kMaxTextBytes) return -4;
  packages.push_back(std::move(package));
  return packages;
}
