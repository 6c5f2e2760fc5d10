// bridge-demo: the app's reader managers and key store against the simulated
// readers and the local payment server, in one process.
//
//   bridge-demo keys
//   bridge-demo read me|zirizav|zirizav-legacy [--card PROFILE] [--amount A] [--decline]

#include <iostream>
#include <string>
#include <vector>

#include "tools/bridges/bridge_demo.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "keys" && args.size() == 1) return bridgedemo::runKeys(std::cout, std::cerr);
  if (!args.empty() && args[0] == "read")
    return bridgedemo::runRead(std::vector<std::string>(args.begin() + 1, args.end()), std::cout, std::cerr);
  std::cerr << "usage: bridge-demo keys\n"
               "       bridge-demo read me|zirizav|zirizav-legacy [--card PROFILE] [--amount A] [--decline]\n"
               "  keys  downloads RIDs, AIDs, master and work keys from the local server and loads them\n"
               "        into the simulated ME reader, with the outcome of each and the reader's counts\n"
               "  read  one card read through the app's manager of that reader family (--decline: chip cards only)\n";
  return 2;
}
