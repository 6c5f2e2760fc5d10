// ostrel-demo: the Ostrel reader stack against the simulated Ostrel reader in
// one process, on a clock it advances itself.
//
//   ostrel-demo [--card NAME] [--fault F] [--amount A] [--patched] [--link ble|audio] [--mode 1|2]

#include <iostream>
#include <string>
#include <string_view>

#include "sim/cards/cards.h"
#include "tools/ostrel/ostrel_demo.h"

namespace {

// Prints the synopsis and every option to standard error and answers exit status 2. main returns
// the same status when refusal turns down a set of options that parsed.
int usage() {
  std::cerr << "usage: ostrel-demo [--card NAME] [--fault F] [--amount A] [--patched] [--link ble|audio] [--mode 1|2]\n"
               "  --card     a card of the shared set (chip, stripe, stripe19; default chip)\n"
               "  --fault    none, silence, bad-check, status01, link-drop, bluetooth-off\n"
               "             (on the headset jack: silence, bad-check, link-drop)\n"
               "  --amount   the amount read with the card: above zero, at most two decimals (default 1.00)\n"
               "  --patched  a reader module that needs its memory patched before use (Bluetooth only)\n"
               "  --link     ble (default), or audio: the reader on the headset jack\n"
               "  --mode     the jack's communication mode, 1 (default) or 2 (headset jack only)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  ostreldemo::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // --patched is the only flag without a value. Every other option takes the next argv entry, so
    // an option left last without its value ends in usage.
    if (arg == "--patched") {
      options.patchedModule = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--card") {
      // A name passes if either the chip set or the stripe set of the shared cards knows it, so a
      // stripe-only card is accepted too.
      if (!sim::cards::findChip(value) && !sim::cards::findStripe(value)) return usage();
      options.card = value;
    } else if (arg == "--fault") {
      if (!ostreldemo::isFault(value)) return usage();
      options.fault = value;
    } else if (arg == "--link") {
      if (value != "ble" && value != "audio") return usage();
      options.link = value;
    } else if (arg == "--mode") {
      if (value != "1" && value != "2") return usage();
      options.audioMode = value == "1" ? 1 : 2;
    } else if (arg == "--amount") {
      // The amount is taken as written here; refusal checks it once parsing is done, along with
      // the rules that depend on the link.
      options.amount = value;
    } else {
      return usage();
    }
  }
  // refusal answers an empty string for a usable combination. --link audio with --fault status01,
  // for example, stops here with its reason and status 2.
  if (const std::string why = ostreldemo::refusal(options); !why.empty()) {
    std::cerr << "ostrel-demo: " << why << "\n";
    return 2;
  }
  return ostreldemo::run(options, std::cout);
}
