#include "tools/medemo/subcommands.h"

namespace medemo {

int runSale(const std::vector<std::string>&, std::ostream&, std::ostream& err) {
  err << "me-demo sale: not available in this build\n";
  return 2;
}

}  // namespace medemo
