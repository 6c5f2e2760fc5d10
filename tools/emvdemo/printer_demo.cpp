#include "tools/emvdemo/subcommands.h"

namespace emvdemo {

int runPrinter(const Args&, std::ostream&, std::ostream& err) {
  err << "emv-demo printer: not available in this build\n";
  return 2;
}

}  // namespace emvdemo
