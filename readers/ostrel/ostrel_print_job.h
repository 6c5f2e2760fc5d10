#pragma once
// Slip lines to print packages. A line is text whose first two characters give
// its attribute byte (first digit the high half, second the low half) and whose
// remaining characters are printed; it travels in GB18030 as
//   attribute, text length, text
// Lines are gathered into packages (a line count, then the lines); a package
// is closed once it holds 201 bytes or more, and the last one is sent even
// when it holds no line.

#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/value.h"

struct OstrelPrintJob {
  static constexpr size_t kMaxLineBytes = 200;
  static constexpr size_t kMaxTextBytes = 1500;
  static constexpr size_t kPackageClose = 201;

  // The packages, or the refusal: -1 for a line longer than 200 bytes, shorter
  // than its 2 attribute bytes or without a GB18030 form; -4 for more than
  // 1500 bytes of text in all.
  static std::variant<std::vector<platform::Bytes>, int> build(const std::vector<std::string>& lines);
};
