/*
 * Keeps the emv-demo subcommands in one static table and sends a command line to one of them.
 * dispatch compares argv[1] with each entry's name in table order and calls that entry's run with
 * the remaining arguments. A missing or unknown name prints the usage text, built from the same
 * table, and answers 2. Because usage and dispatch both read subcommands(), a new entry is listed
 * and callable at once.
 */
#include "tools/emvdemo/subcommands.h"

#include <string_view>

namespace emvdemo {

const std::vector<Subcommand>& subcommands() {
  // Built once, on the first call, and returned by reference; its order is the usage order.
  // "--front" is a name like the others, so `emv-demo --front rezovodu` dispatches here.
  static const std::vector<Subcommand> table{
      {"link", "[--fault NAME]",
       "scan, connect, start-up exchange, Init and a channel frame over Bluetooth LE (NAME: silence, bad-crc, split, "
       "late, two-in-one, link-loss, radio-off, no-ffa1)",
       runLink},
      {"core", "[--fault silent|nack]", "the API core over the link", runCore},
      {"audio", "[--fault NAME] | checkcard --firmware old | apdu --firmware old",
       "the transport on the headset jack (NAME: unplug, noise, wrong-rate, short-preamble, silence, clipped); a card "
       "check or a chip card's APDU handed to the audio legacy driver",
       runAudio},
      {"sale", "--amount A [--card stripe] [--df2a XX] [--fault no-answer=CODE] [--firmware old]",
       "a sale through the ZiriZav front (--df2a: chip only; --df2a and --fault: current firmware only)", runSale},
      {"zirizav0", "[sale --amount A [--card stripe]] [--fault NAME]",
       "a card check or a sale through the legacy ZiriZav0 driver against an old-firmware reader (NAME: silent, "
       "refusal, bad-crc, split, late, link-loss, radio-off; repeat with sale)",
       runZiriZav0},
      {"print", "--bytes N [--receipts K] [--fault paper-out|missing-piece|silent]",
       "a receipt printed on the reader through the ZiriZav front", runPrint},
      {"printer", "code39|code128|unicode TEXT", "the printer command builder's hex", runPrinter},
      {"--front", "rezovodu", "the RezOvodu front over the headset jack", runFront},
      {"zudorar", "firmware|swipe [--card NAME] [--fault NAME]",
       "the ZUdorar swiper driver on the jack (--card: swipe only; fault NAME: silent, bad-check, unplug)", runZUdorar},
  };
  return table;
}

int usage(std::ostream& err) {
  bool first = true;
  for (const auto& s : subcommands()) {
    // The first line starts with "usage: " and later lines with seven spaces, so the names line
    // up; an empty usage string adds no trailing space.
    err << (first ? "usage: " : "       ") << "emv-demo " << s.name << (*s.usage ? " " : "") << s.usage << "\n";
    first = false;
  }
  for (const auto& s : subcommands()) err << "  " << s.name << "  " << s.summary << "\n";
  return 2;
}

int dispatch(int argc, char** argv, std::ostream& out, std::ostream& err) {
  // With argc below 2 there is no subcommand name to match.
  if (argc < 2) return usage(err);
  const std::string_view name = argv[1];
  // The match is exact, and the first entry that matches runs. The arguments start after the name:
  // `emv-demo sale --amount 5` gives runSale {"--amount", "5"}.
  for (const auto& s : subcommands())
    if (name == s.name) return s.run(Args(argv + 2, argv + argc), out, err);
  return usage(err);
}

}  // namespace emvdemo
