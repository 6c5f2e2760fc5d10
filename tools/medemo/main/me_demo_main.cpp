// me-demo: the ME-series reader stack against simulated readers in one
// process, on a clock it advances itself.
//
//   me-demo link [--version 7.1|8.0] [--readers N]
//   me-demo commands [--card NAME]
//   me-demo sale stripe|chip --amount A [--decline]
//   me-demo audio

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/medemo/link_demo.h"
#include "tools/medemo/subcommands.h"

namespace {

// Goes to stderr and returns exit status 2, which callers return straight from main.
int usage() {
  std::cerr << "usage: me-demo link [--version 7.1|8.0] [--readers N]\n"
               "       me-demo commands [--card NAME]\n"
               "       me-demo sale stripe|chip --amount A [--decline]\n"
               "       me-demo audio\n"
               "  link      scan, connect, battery query, echo, link drop (N: 1 to 20 readers)\n"
               "  commands  device information, card reader, stripe read, PIN and MAC, command by command\n"
               "  sale      the app's stripe or chip road through the driver (--decline: the chip declines)\n"
               "  audio     the reader on the headset jack: launch, battery, echo, unplug\n";
  return 2;
}

int runLinkCommand(int argc, char** argv) {
  medemo::LinkOptions options;
  // Arguments after "link" are read as flag and value pairs; a flag with no value after it is a
  // usage error.
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--version") {
      if (value != "7.1" && value != "8.0") return usage();
      options.systemVersion = value;
    } else if (arg == "--readers") {
      char* end = nullptr;
      const long n = std::strtol(value.c_str(), &end, 10);
      // A non-empty end character rejects "3x"; an empty value parses to 0 and fails the range, as
      // does anything above 20.
      if (*end != '\0' || n < 1 || n > 20) return usage();
      options.readers = static_cast<int>(n);
    } else {
      return usage();
    }
  }
  return medemo::runLink(options, std::cout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  // The link subcommand parses argv from index 2 itself; the others get the arguments after the
  // subcommand as strings.
  if (command == "link") return runLinkCommand(argc, argv);
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "commands") return medemo::runCommands(args, std::cout, std::cerr);
  if (command == "sale") return medemo::runSale(args, std::cout, std::cerr);
  if (command == "audio") return medemo::runAudio(args, std::cout, std::cerr);
  // An unknown subcommand gets the usage text and status 2.
  return usage();
}
