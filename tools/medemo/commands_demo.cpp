#include "tools/medemo/subcommands.h"

namespace medemo {

int runCommands(const std::vector<std::string>&, std::ostream&, std::ostream& err) {
  err << "me-demo commands: not available in this build\n";
  return 2;
}

}  // namespace medemo
