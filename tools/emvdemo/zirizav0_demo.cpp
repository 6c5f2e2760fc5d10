#include "tools/emvdemo/subcommands.h"

namespace emvdemo {

int runZiriZav0(const Args&, std::ostream&, std::ostream& err) {
  err << "emv-demo zirizav0: not available in this build\n";
  return 2;
}

}  // namespace emvdemo
