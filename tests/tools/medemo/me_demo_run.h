#pragma once
// How the demo tests run `me-demo`: with its arguments, keeping its exit
// status and everything it printed to either stream.

#include <string>

#include "support/run_program.h"

using DemoRun = kuvaro::testing::ProgramRun;

// Each run is cut off after 60 s of real time.
inline DemoRun runDemo(const std::string& args) {
  return kuvaro::testing::runProgram(std::string("timeout 60 '") + ME_DEMO_BINARY + "' " + args + " 2>&1");
}
