// `emv-demo printer` as a reviewer runs it: the builder's hex for a Code 39
// barcode and a line of Unicode text, and what a refused build shows.

#include <gtest/gtest.h>

#include <string>

#include "emv_demo_run.h"

namespace {

TEST(EmvDemoPrinter, PrintsTheBuilderHex) {
  struct Case {
    const char* args;
    int status;
    std::string prefix;
  };
  const Case cases[] = {
      {"printer code39 AB", 0, "1D6B2128A800E071F8FC70"},
      {"printer unicode A", 0, "1C5502000041\n"},
      {"printer code39 MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM", 1, "ErrorType_InvalidInput - Invalid length.\n"},
      {"printer qr AB", 2, ""},
      {"printer code39", 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const DemoRun run = runDemo(c.args);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_EQ(run.output.substr(0, c.prefix.size()), c.prefix);
  }
  const DemoRun barcode = runDemo("printer code39 AB");
  EXPECT_EQ(barcode.output.substr(barcode.output.size() - 5), "C00A\n");
}

}  // namespace
