#pragma once
// Shared test support: runs a shell command line (a program of ours under
// test) and keeps its exit status and everything it printed.

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace kuvaro::testing {

struct ProgramRun {
  int status = -1;     // the exit status; -1 when it did not exit normally
  std::string output;  // what the command line printed (callers add 2>&1 for stderr)
};

// Callers bound the run themselves (`timeout 60 …`), so a fault fails the test
// instead of hanging it.
inline ProgramRun runProgram(const std::string& commandLine) {
  ProgramRun run;
  FILE* pipe = popen(commandLine.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> chunk{};
  size_t n;
  while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) run.output.append(chunk.data(), n);
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

}  // namespace kuvaro::testing
