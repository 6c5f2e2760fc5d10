#include "tools/emvdemo/subcommands.h"

namespace emvdemo {

int runAudio(const Args&, std::ostream&, std::ostream& err) {
  err << "emv-demo audio: not available in this build\n";
  return 2;
}

}  // namespace emvdemo
