#pragma once
// The terminal front of the kuvaro app: reads command lines, acts on the
// screen as a finger would, runs the app between commands and prints the
// screen description whenever it changes.
//
// Commands (one a line; blank lines and lines starting with "#" do nothing):
//   tap X            X: a button's title, a row's or item's text, an outlet
//                    name or an action name such as "didLogin:"
//   type X TEXT      X: a field's outlet name or placeholder; the field's text
//                    is deleted first, then TEXT is typed key by key
//   alert N, sheet N taps button N of the front-most alert or sheet
//   back             the back button (or the left bar button) of the screen
//   swipe [X] DIR    drags scroll view X (default: the front-most paging one)
//                    by one page; DIR is left, right, up or down
//   expect TEXT      runs the app until the screen shows TEXT (10 s at most)
//   screen           prints the screen
//   help, quit
// A name with blanks can be written in double quotes.
//
// Text typed into a secure field is never printed: the echo of such a line
// shows it masked, and a failing line is reported without its text.

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/clock.h"

namespace kuvaro {

// Runs the app for up to this long by the clock.
using Pump = std::function<void(platform::Duration)>;

struct FrontOptions {
  platform::Duration expectTimeout = std::chrono::seconds(10);  // how long "expect" waits
  platform::Duration slice = std::chrono::milliseconds(50);     // one pump between looks at the screen
  // After an action: no animation or transition under way and the screen
  // unchanged this long (longer than a modal presentation takes).
  platform::Duration settleQuiet = std::chrono::milliseconds(450);
  platform::Duration settleLimit = std::chrono::seconds(2);  // ... or this long at most
};

class Front {
 public:
  enum class Status { ok, failed, quit };
  struct Result {
    Status status = Status::ok;
    std::string message;  // why it failed; never holds typed text
  };
  // Asks for text without echoing it (a terminal with echo off); nullopt
  // when there is nothing to read.
  using SecretReader = std::function<std::optional<std::string>(const std::string& prompt)>;

  Front(std::ostream& out, std::ostream& err, Pump pump, FrontOptions options = {});

  // The product's pump: the main run loop in real time.
  static Pump mainRunLoopPump();

  // One command line.
  Result execute(std::string_view line);
  // The line as it may be shown: the text of a "type" line is masked unless
  // it goes into a field known to be plain.
  std::string echo(std::string_view line) const;

  // Runs the lines in turn, echoing each ("> line") and printing the screen
  // as it changes. Answers 0 at the end or at "quit", 1 at the first line
  // that cannot be applied, after writing "<name>:<line>: <echo>: <why>" to
  // the error stream.
  int runScript(std::istream& in, std::string_view name);
  // Reads lines from the file descriptor, running the app while it waits;
  // answers 0 at "quit" or at the end of input. With a secret reader, "type X"
  // without TEXT asks for the text without echo.
  int runTerminal(int fd, SecretReader readSecret = {});

  // Runs the app until the screen stays still (or the settle limit), then
  // prints it when it changed since last printed.
  void settle();
  // Prints the screen when it changed since it was last printed.
  void showIfChanged();
  void showScreen();

 private:
  Result tap(std::string_view name);
  Result type(std::string_view name, std::string_view text);
  Result alertButton(std::string_view kind, std::string_view index);
  Result back();
  Result swipe(std::string_view args);
  Result expect(std::string_view text);
  void help();

  std::ostream& out_;
  std::ostream& err_;
  Pump pump_;
  FrontOptions options_;
  SecretReader readSecret_;
  std::string shown_;
};

}  // namespace kuvaro
