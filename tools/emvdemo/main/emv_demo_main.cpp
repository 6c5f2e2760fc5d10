// emv-demo: the EMV reader stack against the simulated EMV reader in one
// process, on a clock it advances itself. `emv-demo` alone lists the
// subcommands.

#include <iostream>

#include "tools/emvdemo/subcommands.h"

int main(int argc, char** argv) { return emvdemo::dispatch(argc, argv, std::cout, std::cerr); }
