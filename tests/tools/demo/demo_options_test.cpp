// What every demo owes its options: one it was given either acts on the run
// or is refused with a message and a non-zero exit. A run that ignored it
// would print the run without it and pass for the one asked for.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/run_program.h"

namespace {

using DemoRun = kuvaro::testing::ProgramRun;

// Each run is cut off after 60 s of real time.
DemoRun runDemo(const std::string& binary, const std::string& args) {
  return kuvaro::testing::runProgram("timeout 60 '" + binary + "' " + args + " 2>&1");
}

TEST(DemoOptions, AnOptionTheRunCannotActOnIsRefusedAndOneItCanShows) {
  struct Case {
    const char* binary;
    const char* args;
    int status;         // 2: refused before the run; 1: the run stopped where the option bit
    const char* shows;  // the refusal's words, or what the run shows of the option
  };
  const Case cases[] = {
      // The jack reader plays these faults; they stop the run at the KSN, a
      // dropped link with the reader out of the jack.
      {OSTREL_DEMO_BINARY, "--link audio --fault silence", 1, "route headset: 1\n[^]*FAILED: no KSN"},
      {OSTREL_DEMO_BINARY, "--link audio --fault bad-check", 1, "onError: -3[^]*FAILED: no KSN"},
      {OSTREL_DEMO_BINARY, "--link audio --fault link-drop", 1, "route headset: 0\n[^]*FAILED: no KSN"},
      {OSTREL_DEMO_BINARY, "--link audio --mode 2 --fault silence", 1, "FAILED: no KSN"},
      {OSTREL_DEMO_BINARY, "--link audio --fault status01", 2, "ostrel-demo: --fault status01: "},
      {OSTREL_DEMO_BINARY, "--link audio --fault bluetooth-off", 2, "ostrel-demo: --fault bluetooth-off: "},
      {OSTREL_DEMO_BINARY, "--link audio --patched", 2, "ostrel-demo: --patched: "},
      {OSTREL_DEMO_BINARY, "--mode 2", 2, "ostrel-demo: --mode: "},
      // The amount goes to the reader and onto the slip as typed.
      {OSTREL_DEMO_BINARY, "--amount abc", 2, "^ostrel-demo: --amount abc: not an amount above zero[^\n]*\n$"},
      {OSTREL_DEMO_BINARY, "--amount -5", 2, "^ostrel-demo: --amount -5: not an amount "},
      {OSTREL_DEMO_BINARY, "--amount 1.005", 2, "^ostrel-demo: --amount 1\\.005: not an amount "},
      {OSTREL_DEMO_BINARY, "--link audio --amount 0", 2, "^ostrel-demo: --amount 0: not an amount "},
      {EMV_DEMO_BINARY, "link --fault slow-write", 2, "emv-demo link: --fault slow-write: "},
      {EMV_DEMO_BINARY, "zirizav0 --fault repeat", 2, "emv-demo zirizav0: --fault repeat: "},
      {EMV_DEMO_BINARY, "zudorar firmware --card stripe19", 2, "emv-demo zudorar: --card: "},
      {EMV_DEMO_BINARY, "sale --amount 12.50 --card stripe --df2a 06", 2, "emv-demo sale: --df2a: "},
      {EMV_DEMO_BINARY, "sale --amount 12.50 --firmware old --df2a 06", 2, "emv-demo sale: --df2a and --fault "},
      {EMV_DEMO_BINARY, "sale --amount 12.50 --firmware old --fault no-answer=8200", 2,
       "emv-demo sale: --df2a and --fault "},
      // A command the sale never sends, or one that waits for no answer.
      {EMV_DEMO_BINARY, "sale --amount 12.50 --card stripe --fault no-answer=8200", 1,
       "FAILED: --fault no-answer=8200 changed nothing: this sale sends no 8200\n"},
      {EMV_DEMO_BINARY, "sale --amount 12.50 --fault no-answer=8103", 1,
       "FAILED: --fault no-answer=8103 changed nothing: the sale waits for no answer to 8103\n"},
      {BRIDGE_DEMO_BINARY, "read me --card stripe --decline", 2, "bridge-demo read: --decline: "},
      {BRIDGE_DEMO_BINARY, "read zirizav --card stripe --decline", 2, "bridge-demo read: --decline: "},
      {BRIDGE_DEMO_BINARY, "read zirizav-legacy --card stripe --decline", 2, "bridge-demo read: --decline: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const DemoRun run = runDemo(c.binary, c.args);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_TRUE(std::regex_search(run.output, std::regex(c.shows))) << run.output;
  }
}

}  // namespace
