// me-demo: the ME-series reader stack against simulated readers in one
// process, on a clock it advances itself.
//
//   me-demo link [--version 7.1|8.0] [--readers N]

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "tools/medemo/link_demo.h"

namespace {

int usage() {
  std::cerr << "usage: me-demo link [--version 7.1|8.0] [--readers N]\n"
               "  link   scan, connect, battery query, echo, link drop (N: 1 to 20 readers)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != "link") return usage();
  medemo::LinkOptions options;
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
      if (*end != '\0' || n < 1 || n > 20) return usage();
      options.readers = static_cast<int>(n);
    } else {
      return usage();
    }
  }
  return medemo::runLink(options, std::cout);
}
