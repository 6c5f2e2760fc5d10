// `emv-demo core`: the API core over the link comes with the core; until then
// this build says so.

#include "tools/emvdemo/subcommands.h"

namespace emvdemo {

int runCore(const Args&, std::ostream&, std::ostream& err) {
  err << "emv-demo core: not available in this build\n";
  return 2;
}

}  // namespace emvdemo
