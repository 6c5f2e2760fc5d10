#include "tools/emvdemo/subcommands.h"

namespace emvdemo {

int runSale(const Args&, std::ostream&, std::ostream& err) {
  err << "emv-demo sale: not available in this build\n";
  return 2;
}

}  // namespace emvdemo
