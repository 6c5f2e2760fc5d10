#include "tools/emvdemo/subcommands.h"

namespace emvdemo {

int runZUdorar(const Args&, std::ostream&, std::ostream& err) {
  err << "emv-demo zudorar: not available in this build\n";
  return 2;
}

}  // namespace emvdemo
