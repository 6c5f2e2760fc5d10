#include "tools/emvdemo/subcommands.h"

namespace emvdemo {

int runPrint(const Args&, std::ostream&, std::ostream& err) {
  err << "emv-demo print: not available in this build\n";
  return 2;
}

}  // namespace emvdemo
