#pragma once
// The me-demo subcommands besides `link`. Each takes the arguments after its
// name, prints to out (errors and usage to err) and answers the exit status.

#include <ostream>
#include <string>
#include <vector>

namespace medemo {

// me-demo commands [--card NAME]: device information, card reader open, a
// stripe read, PIN and MAC at the command level.
int runCommands(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// me-demo sale stripe|chip --amount A [--decline]: the app's stripe or chip road
// through the driver.
int runSale(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// me-demo audio: the reader on the headset jack.
int runAudio(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace medemo
