#include "tools/emvdemo/subcommands.h"

namespace emvdemo {

int runFront(const Args&, std::ostream&, std::ostream& err) {
  err << "emv-demo --front: not available in this build\n";
  return 2;
}

}  // namespace emvdemo
