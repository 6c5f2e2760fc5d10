// `ostrel-demo` as a reviewer runs it: a chip card read with PIN and the slip
// printed twice, card data redacted, the same output every run; and each fault
// stopping the demo where it bites.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/run_program.h"

namespace {

using DemoRun = kuvaro::testing::ProgramRun;

// Each run is cut off after 60 s of real time.
DemoRun runDemo(const std::string& args) {
  // The binary is quoted and the arguments are not, so the shell splits them; stderr is folded
  // into the same output.
  const std::string command = std::string("timeout 60 '") + OSTREL_DEMO_BINARY + "' " + args + " 2>&1";
  return kuvaro::testing::runProgram(command);
}

// Chip card over the default link: the reader is found, the module opens, the card is read with a
// masked number, PIN and field 55 come back, and the slip is printed twice before the close.
TEST(OstrelDemo, ReadsAChipCardWithPinAndPrintsTheSlipTwice) {
  const DemoRun run = runDemo("--card chip --amount 12.30");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string& out = run.output;
  const std::regex story(
      "found AC000-0001  0A0C0000-0000-4000-8000-000000000001\n[^]*"
      "openDevice: 0, module ready\n[^]*"
      "dataArrive: reply 02/80, reader status 0\n[^]*"
      "onWaitingForCardSwipe[^]*EmvOperationWaitiing[^]*"
      "dataArrive: reply 02/A0, reader status 0\n[^]*"
      "card type chip \\(01\\), card number 621700\\*+0122\n[^]*"
      "PIN block 8 bytes, sequence number 1 byte\\(s\\), field 55 [0-9]+ bytes\n[^]*"
      "rmPrint3: 0\n[^]*"
      "the reader printed 12 lines:\n[^]*"
      "00金额: RMB 12.30\n[^]*00金额: RMB 12.30\n[^]*"
      "closeOk\n");
  // The pieces must match in this order, and any lines may come between them.
  EXPECT_TRUE(std::regex_search(out, story)) << out;
  // The full card number never shows.
  EXPECT_EQ(out.find("6217001234567890122"), std::string::npos) << out;
  // A second run with the same arguments must print exactly the same thing.
  EXPECT_EQ(runDemo("--card chip --amount 12.30").output, out);
}

// Each fault chosen with --fault ends the run with status 1. The run shows the line where that
// fault stops it, and the "FAILED: extended KSN" line appears for every one of the five faults.
TEST(OstrelDemo, FaultsStopTheDemoWhereTheyBite) {
  struct Case {
    const char* fault;
    const char* shows;
  };
  const Case cases[] = {
      {"silence", "dataArrive: no record, status -3\n"},
      {"bad-check", "dataArrive: no record, status -3\n"},
      {"status01", "onTimeout: the reader ran out of time\n"},
      {"link-drop", "onError: code 7"},
      {"bluetooth-off", "onError: code 14 从控制中心关掉了蓝牙\n"},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE labels any failure with its fault name, because the loop keeps going through
    // every case.
    SCOPED_TRACE(c.fault);
    const DemoRun run = runDemo(std::string("--fault ") + c.fault);
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(c.shows), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("FAILED: extended KSN"), std::string::npos) << run.output;
  }
  // A fault name the demo does not know is a usage error, which exits with status 2.
  EXPECT_EQ(runDemo("--fault sometimes").status, 2);
}

}  // namespace

namespace {

// The headset jack link in two modes: mode 1 delivers the card read through dataArrive with the
// enciphered track, while mode 2 delivers it through onDecodeCompleted.
TEST(OstrelDemo, ReadsAChipCardAndPrintsTheSlipOverTheHeadsetJack) {
  struct Case {
    const char* mode;
    // These are regex fragments, so parentheses and stars are escaped in them.
    const char* card;  // how the card read arrives in this mode
  };
  const Case cases[] = {
      {"1",
       "dataArrive: reply 02/A0, reader status 0\n"
       "    card type chip \\(01\\), card number 621700\\*+0122\n"
       "    encrypted track [0-9]+ bytes, PIN block 8 bytes, sequence number 1 byte\\(s\\), field 55 [0-9]+ bytes\n"},
      {"2",
       "onDecodeCompleted: format d\n"
       "    card type chip \\(01\\), card number 621700\\*+0122\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const DemoRun run = runDemo(std::string("--link audio --mode ") + c.mode + " --amount 12.30");
    ASSERT_EQ(run.status, 0) << run.output;
    // The story is the common start, then the mode's card fragment, then the common slip ending.
    const std::regex story(std::string("onDevicePlugged\n[^]*"
                                       "onGetKsnAndVersionCompleted: version V5.1.02\n[^]*"
                                       "onWaitingForCardSwipe[^]*EmvOperationWaitiing[^]*") +
                           c.card +
                           "[^]*rmPrint3: 0\n[^]*"
                           "the reader printed 12 lines:\n[^]*"
                           "00金额: RMB 12.30\n[^]*00金额: RMB 12.30\n");
    EXPECT_TRUE(std::regex_search(run.output, story)) << run.output;
    EXPECT_EQ(run.output.find("6217001234567890122"), std::string::npos) << run.output;
    // The output must be the same from run to run in each mode.
    EXPECT_EQ(runDemo(std::string("--link audio --mode ") + c.mode + " --amount 12.30").output, run.output);
  }
}

}  // namespace
