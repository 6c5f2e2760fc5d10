// `emv-demo core` as a reviewer runs it: the held command and Init, the Init
// result at the decoder, the block exchange both ways, and the two faults.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "emv_demo_run.h"

namespace {

TEST(EmvDemoCore, HoldsTheEchoForInitThenExchangesBlocksBothWays) {
  const DemoRun run = runDemo("core");
  ASSERT_EQ(run.status, 0) << run.output;
  // The first two lines are joined by a plain \n, so the stuffed frame must be the line right
  // after the held echo; the stack then sends blocks of 100, 100 and 50 bytes, each acknowledged
  // before the reader's blocks come back.
  const std::regex story(
      "echo of 4 bytes asked for \\(held[^\n]*\n"
      "[^\n]*stack -> reader  stuffed frame AA 50 80 00 03 10 03 E8 4B BB\n[^]*"
      "decoder call: API frame 5001[^\n]*\n[^]*"
      "product record set as the Init result sets it: product 0D000001[^\n]*\n[^]*"
      "decoder call: API frame 000F with 4 data bytes\n[^]*"
      "stack -> reader  block 0/2, 100 bytes[^\n]*\n[^]*"
      "reader -> stack  ACK 0/2\n[^]*"
      "stack -> reader  block 1/2, 100 bytes\n[^]*"
      "reader -> stack  ACK 1/2\n[^]*"
      "stack -> reader  block 2/2, 50 bytes\n[^]*"
      "reader -> stack  ACK 2/2\n[^]*"
      "reader -> stack  block 0/2, 100 bytes[^\n]*\n[^]*"
      "stack -> reader  ACK 0/2\n[^]*"
      "stack -> reader  ACK 1/2\n[^]*"
      "decoder call: API frame 000F with 244 data bytes\n[^]*"
      "the answer's data equals what was sent; core state Idle");
  EXPECT_TRUE(std::regex_search(run.output, story)) << run.output;
  // The story jumps from ACK 1/2 to the decoder call, so the stack's last ACK is only checked to
  // be present, not where it stands.
  EXPECT_NE(run.output.find("stack -> reader  ACK 2/2"), std::string::npos) << run.output;
}

TEST(EmvDemoCore, ASilentReaderAndANackingReaderEndTheCommand) {
  const DemoRun silent = runDemo("core --fault silent");
  // The run still exits 0: the error is its expected ending.
  EXPECT_EQ(silent.status, 0) << silent.output;
  // Three gaps of 2.0 s reach the fourth send at 6.0 s, and the error follows 2.0 s later, at 8.0
  // s after the first send.
  EXPECT_NE(silent.output.find("4 sends (2.0, 2.0, 2.0 s apart); the error came 8.0 s after the first send"),
            std::string::npos)
      << silent.output;
  EXPECT_NE(silent.output.find("\"VevErarizErrorType_CommError - DeviceNoRespond\""), std::string::npos) << silent.output;

  const DemoRun nack = runDemo("core --fault nack");
  EXPECT_EQ(nack.status, 0) << nack.output;
  // A NACKing reader gives the same error type, told apart from silence by the appended ERROR N5.
  EXPECT_NE(nack.output.find("\"VevErarizErrorType_CommError - DeviceNoRespond (ERROR N5)\""), std::string::npos)
      << nack.output;
}

}  // namespace
