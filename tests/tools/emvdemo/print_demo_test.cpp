// `emv-demo print` as a reviewer runs it: a receipt pulled by the reader in
// three pieces through the ZiriZav front, the same output from run to run, the
// reader's faults as the app sees them, and usage errors.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "emv_demo_run.h"

namespace {

// 1300 bytes go out in three pieces of at most 512 (512 + 512 + 276 = 1300), indexed 00, 01 and 02
// in DF8222. The reader asks for each index with 010A before the stack sends that piece with 8116.
TEST(EmvDemoPrint, TheReaderPullsTheReceiptPieceByPiece) {
  const DemoRun run = runDemo("print --bytes 1300");
  ASSERT_EQ(run.status, 0) << run.output;
  // Each [^]* lets any text, line breaks included, come between two named lines, so only their
  // order is held. Round brackets in the lines are escaped because the story is a regex.
  const std::regex story(
      "front: onZiriZavBTv4Connected\n[^]*"
      "app:   startPrinting: 1, printNextDataTimeout 30\n"
      "stack -> reader  8108 DF19 01, DF62 00 30\n"
      "reader -> stack  0109 DF52 00\n"
      "reader -> stack  010A DF1A 00, DF1B 00, DF8222 00\n[^]*"
      "front: onZiriZavRequestPrintData: 0 isReprint: NO\n"
      "app:   sendPrintData: 1300 bytes of printer commands\n[^]*"
      "stack -> reader  8116 DF8222 00, DF8223 02, DF1C \\(512 bytes of the receipt\\)\n"
      "reader -> stack  0117\n"
      "reader -> stack  010A DF1A 00, DF1B 00, DF8222 01\n[^]*"
      "stack -> reader  8116 DF8222 01, DF8223 02, DF1C \\(512 bytes of the receipt\\)\n"
      "reader -> stack  0117\n"
      "reader -> stack  010A DF1A 00, DF1B 00, DF8222 02\n[^]*"
      "stack -> reader  8116 DF8222 02, DF8223 02, DF1C \\(276 bytes of the receipt\\)\n"
      "reader -> stack  0117\n"
      "reader -> stack  010C DF52 00\n"
      "reader -> stack  0118 DF8216 00\n[^]*"
      "front: onZiriZavPrintDataEnd\n[^]*"
      "the reader printed 1 receipt\\(s\\)\n");
  // regex_search looks for the story anywhere in the output, so what comes before the connection
  // and after the count is free.
  EXPECT_TRUE(std::regex_search(run.output, story)) << run.output;
  // The app is asked for the receipt once; the reader pulls the rest itself.
  EXPECT_EQ(run.output.find("onZiriZavRequestPrintData", run.output.find("onZiriZavRequestPrintData") + 1),
            std::string::npos);
  // A second run with the same arguments must print byte for byte the same, so nothing in the
  // output may change from run to run.
  EXPECT_EQ(runDemo("print --bytes 1300").output, run.output);
}

// A fault still ends the run with status 0 and shows only in the lines each case gives. Those
// lines are read as a regex, so [^]* spans other lines.
TEST(EmvDemoPrint, FaultsEndAsTheAppSeesThem) {
  struct Case {
    const char* args;
    const char* shown;
  };
  const Case cases[] = {
      {"print --bytes 600 --receipts 2 --fault paper-out",
       "reader -> stack  010C DF52 01\nreader -> stack  0118 DF8216 01\n[^]*front: onZiriZavReturnPrintResult: 1\n"
       "front: onZiriZavPrintDataCancelled\n"},
      {"print --bytes 1300 --fault missing-piece",
       "reader -> stack  010A DF1A 00, DF1B 00, DF8222 03\n[^]*front: onZiriZavError: 8 \"ErrorType_CommError: 010A "
       "index error\"\n"},
      {"print --bytes 100 --fault silent", "front: onZiriZavError: 8 \"ZiriZavErrorType_CommError - DeviceNoRespond\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const DemoRun run = runDemo(c.args);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(std::regex_search(run.output, std::regex(c.shown))) << run.output;
  }
}

// Status 2 is a usage error: print without --bytes, a size of zero, and a fault name the demo does
// not know.
TEST(EmvDemoPrint, UnknownArgumentsAreUsageErrors) {
  EXPECT_EQ(runDemo("print").status, 2);
  EXPECT_EQ(runDemo("print --bytes 0").status, 2);
  EXPECT_EQ(runDemo("print --bytes 1300 --fault nonsense").status, 2);
}

}  // namespace
