#pragma once
// The emv-demo subcommands. Each takes the arguments after its name, prints
// to out (errors and usage to err) and answers the exit status: 0 done, 1 the
// stack did not do what the run expected, 2 a usage error or a subcommand not
// available in this build.

#include <ostream>
#include <string>
#include <vector>

namespace emvdemo {

using Args = std::vector<std::string>;

struct Subcommand {
  const char* name;
  const char* usage;    // the arguments, for the usage text
  const char* summary;  // one line
  int (*run)(const Args& args, std::ostream& out, std::ostream& err);
};

// emv-demo link [--fault NAME]: scan, connect, start-up exchange, Init, a
// channel frame and its ACK, disconnect; NAME is one of the reader's faults.
int runLink(const Args& args, std::ostream& out, std::ostream& err);
// emv-demo core: the API core over the link.
int runCore(const Args& args, std::ostream& out, std::ostream& err);
// emv-demo audio: the transport as client 13 with the simulated reader on the
// headset jack.
int runAudio(const Args& args, std::ostream& out, std::ostream& err);
// emv-demo sale: a sale through the public ZiriZav front.
int runSale(const Args& args, std::ostream& out, std::ostream& err);
// emv-demo zirizav0: the legacy ZiriZav0 driver against an old-firmware reader.
int runZiriZav0(const Args& args, std::ostream& out, std::ostream& err);

// emv-demo print: a receipt printed on the reader through the ZiriZav front.
int runPrint(const Args& args, std::ostream& out, std::ostream& err);
// emv-demo printer code39|code128|unicode TEXT: the printer command builder's hex.
int runPrinter(const Args& args, std::ostream& out, std::ostream& err);
// emv-demo --front rezovodu: the RezOvodu front over the headset jack.
int runFront(const Args& args, std::ostream& out, std::ostream& err);
// emv-demo zudorar: the ZUdorar swiper driver against the simulated swiper.
int runZUdorar(const Args& args, std::ostream& out, std::ostream& err);

// Every subcommand, in the order the usage lists them.
const std::vector<Subcommand>& subcommands();
// The usage text, to err; answers 2.
int usage(std::ostream& err);
// Runs argv[1] with the rest as its arguments.
int dispatch(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace emvdemo
