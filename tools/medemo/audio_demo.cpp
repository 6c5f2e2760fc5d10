#include "tools/medemo/subcommands.h"

namespace medemo {

int runAudio(const std::vector<std::string>&, std::ostream&, std::ostream& err) {
  err << "me-demo audio: not available in this build\n";
  return 2;
}

}  // namespace medemo
