#pragma once
// The terminal front of the kuvaro app: reads command lines, acts on the
// screen as a finger would, runs the app between commands and prints the
// screen description whenever it changes.
//
// Commands (one a line; blank lines do nothing; a "#" that starts the line or
// follows a blank, outside double quotes, starts a comment):
//   tap X            X: a button's title, a row's or item's text, the text of
//                    the label beside a switch, an outlet name or an action
//                    name such as "didLogin:"
//   type X TEXT      X: a field's outlet name or placeholder; the field's text
//                    is deleted first, then TEXT is typed key by key
//   alert N, sheet N taps button N of the front-most alert or sheet
//   back             the back button (or the left bar button) of the screen;
//                    with a side bar open, closes it
//   swipe [X] DIR    drags scroll view or table X by one page, as a finger
//                    would (default: the front-most one a finger reaches,
//                    paging ones first); DIR is left, right, up or down
//                    (with the keyboard over its centre, where it shows above
//                    the keyboard, which stays up)
//   expect TEXT      runs the app until the screen, or the display of the
//                    simulated reader, shows TEXT (10 s at most)
//   screen [--names] prints the screen, or the names the commands accept
//   snap [X] FILE    writes a picture of the screen, or of view X alone (an
//                    outlet name), as PNG
//   scan [--type T] TEXT
//                    the running camera session sees one code holding TEXT:
//                    a QR code, or of kind T (qr, ean13, ean8, code128); fails
//                    when no camera session runs
//   photo FILE       the image picker on screen takes the PNG or JPEG picture
//                    in FILE, as taken or chosen; anything else is an error and
//                    nothing is chosen
//   photo cancel     the image picker on screen is cancelled
//   sms MOBILE [FIELD]
//                    the last SMS code the local server that kuvaro started
//                    sent to MOBILE, typed into FIELD without echo, or shown
//                    when no field is given (the server's outbox stands in
//                    for the phone)
//   pick X VALUE     sets control X (outlet name) as a finger would and runs
//                    its value-changed actions: a picker view (a row's title
//                    or index; "X:N" for column N), a date picker (yyyy-MM-dd),
//                    a segmented control (index), a slider (number), a switch
//                    (on or off)
//   reader [NAME]    powers a simulated reader of family NAME on beside the
//                    app (me, zirizav, zirizav-legacy, ostrel; "off": none;
//                    "on": the family last on again), or says which one is on
//   card swipe|insert|tap PROFILE
//                    the cardholder holds a card of the profile to the reader:
//                    read when the reader asks for a card
//   card remove      takes an inserted card out
//   cards            lists the card profiles
//   pin DIGITS       the cardholder keys the PIN on the reader (for the entry
//                    that asks now or next); "pin" alone reads the digits from
//                    the terminal without echo; "pin cancel" the cancel key
//   sign             three long strokes on the signature pad
//   draw X x,y x,y … [; x,y …]
//                    one touch path per stroke on view X (an outlet name),
//                    its points in X's coordinates
//   sandbox PATH     an admin request to the local payment server, e.g.
//                    "sandbox seed?mobile=13800138000&cardTrades=25"; prints
//                    its answer and fails unless it answers 200
//   help, quit
// A name with blanks can be written in double quotes.
//
// After each command the app runs until it is still: no work token held
// (platform/foundation/work_tokens.h: no task or block queued, no request in
// flight, no operation, no delayed call on main due within a second of being
// set), nothing due on the main run loop and no animation under way. Work on
// the app's reader queues does not count while the reader waits for the
// person. A timer set for later, or a repeating one, does not count. After 30
// s the command goes on and says what it still waited for. Links and phone calls the app opens are
// printed ("opens URL", "calls NUMBER").
//
// "tap" acts as a finger: the touch goes to whatever the window shows at the
// control's centre. While something covers the control (or touches are held)
// it tries again, up to 10 s, then fails naming what covers it. A shown alert
// or action sheet covers the whole screen, as the modal loading toast does:
// tap, type, pick, swipe, back, draw and sign reach nothing under it and
// fail at once (tap after its wait; "tap --nowait" at once under an alert or
// sheet), naming it; "alert N" and "sheet N" answer it.
//
// "draw" and "sign" move a finger along each stroke: its first point must
// land on the view itself or within it (a view that takes no touches is never
// met, though a tap reads a text on the row around it), and no point may lie
// under an alert or sheet, the keyboard or a layer over the window that takes
// touches there (a loading toast), whatever covers the rest of the view. A covered point
// fails the command, naming the point as written and what covers it, and
// nothing of the command is drawn; a point under the keyboard has it put away
// first, as below. A point beyond the view that nothing covers is drawn still:
// the finger keeps drawing on the view it began on.
//
// The keyboard shown while a field is edited lies over the bottom of the
// screen, above the app's window (and above a loading toast, which stops at
// its top): tap, type, pick, swipe, draw and sign reach nothing under it.
// When the control a command aims at lies there, the front first puts the
// keyboard away as a person would and prints how, e.g. "(keyboard put away:
// 隐藏)": a button of the bar above the keys that ends the editing (隐藏,
// 收起, 完成), tapped as any control; else a tap beside the field being edited,
// where nothing but the screen's own background takes the touch (a screen
// that offers it reads it as the end of editing). It waits, within the cover
// wait, for the keyboard to go and the screen to come to rest, then acts on
// the control where the screen now draws it ("tap --nowait" alike: it only
// skips the wait for the app after the tap). A screen that offers neither
// fails the command at once, saying what is left to the person: the return
// key of a letter keyboard ("tap 换行"), a drag of the scroll view holding the
// field when a finger reaches it ("swipe NAME up"; a form may end the editing
// as a drag begins). The front takes neither way itself: a return may go on
// to the next field or send the form. Only where neither is left does it say
// that the screen offers no way to put the keyboard away. A control above the
// keyboard is reached with the keyboard left up, and "swipe" drags a scroll
// view whose centre the keyboard covers where it shows above the keyboard.
// The bar's buttons are tapped by title, and "tap 换行" is the return key of a
// letter keyboard, which the field being edited answers as its return.
//
// Text typed into a secure field is never printed: the echo of such a line
// shows it masked, and a failing line is reported without its text. PIN
// digits are never printed either.
//
// With a simulated reader on, each screen print is followed by what the
// reader shows ("reader: 请刷卡或者插入IC卡") and the lines it printed, when
// they changed since last printed.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/value.h"
#include "platform/graphics/geometry.h"

namespace platform {
class DispatchQueue;
}
namespace platform::ui {
class Application;
class View;
}
namespace sim::cards {
class Cardholder;
}

namespace kuvaro {

// Runs the app until `until` on the platform clock, or less: it may return as
// soon as something ran on the main run loop. The front never asks it to run
// past the next timer of the main run loop, so each return is a moment at
// which the screen may have changed.
using Pump = std::function<void(platform::TimeTicks until)>;

// The simulated readers beside the app, as the reader, card and pin commands
// reach them (kuvaro's reader rack).
class Readers {
 public:
  virtual ~Readers() = default;
  // Powers a reader of the family on in place of the one on ("off": none;
  // "on": the family last on, again); false with why, the reader on then
  // unchanged.
  virtual bool attach(const std::string& family, std::string& why) = 0;
  // "<family> <name>" of the reader on, "" for none.
  virtual std::string attached() const = 0;
  // The person at the reader on; nullptr for none.
  virtual sim::cards::Cardholder* cardholder() = 0;
  // The reader on waits for the person now: a card or a PIN it asked for.
  virtual bool waitsForPerson() const { return false; }
  // One line per card profile, its name first.
  virtual std::vector<std::string> profiles() const = 0;
};

struct FrontOptions {
  double expectTimeout = 10;  // how long "expect" waits
  // How long "tap" waits for what covers its control (or holds touches) to go.
  double coverWait = 10;
  // How long the app may run after a command while it is not still (a reply
  // or reader work slower than that is left to "expect"; the output says so).
  double settleLimit = 30;
  // The app's reader queues: their work does not keep the app from being
  // still while the reader waits for the person (Readers::waitsForPerson).
  std::vector<std::shared_ptr<platform::DispatchQueue>> readerQueues;
  // When set, each screen printed is also drawn into a numbered PNG here.
  std::filesystem::path snapDir;
  // The SMS outbox of the local server kuvaro started: the last code sent to
  // a mobile number. Unset when kuvaro uses another server.
  std::function<std::optional<std::string>(const std::string& mobile)> smsOutbox;
  // The payment server "sandbox" sends its admin requests to ("" : none).
  std::string sandboxURL;
  // The simulated readers (none: the reader commands fail).
  std::shared_ptr<Readers> readers;
};

class Front {
 public:
  enum class Status { ok, failed, quit };
  struct Result {
    Status status = Status::ok;
    std::string message;  // why it failed; never holds typed text
  };

  Front(std::ostream& out, std::ostream& err, Pump pump, FrontOptions options = {});
  ~Front();

  // The product's pump: the main run loop in real time.
  static Pump mainRunLoopPump();
  // The command list of "help".
  static void printCommands(std::ostream& out);

  // One command line.
  Result execute(std::string_view line);
  // The line as it may be shown: without its comment, and the text of a "type"
  // line masked unless it goes into a field known to be plain.
  std::string echo(std::string_view line) const;

  // Runs the lines in turn, echoing each ("> line") and printing the screen
  // as it changes. Answers 0 at the end or at "quit", 1 at the first line
  // that cannot be applied, after writing "<name>:<line>: <echo>: <why>" to
  // the error stream.
  int runScript(std::istream& in, std::string_view name);
  // Reads lines from the file descriptor, running the app while it waits and
  // printing the screen when it changes; answers 0 at "quit" or at the end of
  // input. On a terminal, "type X" without TEXT asks for the text with echo off.
  int runTerminal(int fd);

  // A line about kuvaro itself, not the app's screen, on the error stream; at
  // the terminal's prompt, the prompt follows it again. Main thread.
  void note(const std::string& line);

  // Runs the app until it is still (or the settle limit), then prints what
  // changed since last printed.
  void settle();
  // Prints the links opened since last looked, then the screen when it
  // changed since it was last printed.
  void showIfChanged();
  void showScreen();

 private:
  Result tap(std::string_view name, bool settleAfter = true);
  Result type(std::string_view name, std::string_view text);
  Result alertButton(std::string_view kind, std::string_view index);
  Result back();
  Result swipe(std::string_view args);
  Result expect(std::string_view text);
  Result screen(std::string_view args);
  Result snap(std::string_view args);
  Result scan(std::string_view args);
  Result photo(std::string_view args);
  Result sms(std::string_view args);
  Result pick(std::string_view args);
  Result sandbox(std::string_view path);
  Result reader(std::string_view args);
  Result card(std::string_view args);
  Result cards();
  Result pin(std::string_view args);
  Result sign();
  Result draw(std::string_view args);
  // A stroke: its points in the view's coordinates, each also as the person
  // wrote it, for a failure to name.
  struct Stroke {
    std::vector<platform::graphics::Point> points;
    std::vector<std::string> said;
  };
  // Draws the strokes on the view `locate` finds, one touch path each, once a
  // finger meets the view along every point (strokeOutcome, screen_lookup.h).
  // When the keyboard lies over a point, it is put away first and the strokes
  // are looked at again where the view now lies; when anything covers a point,
  // nothing is drawn and the failure names the first such point and what covers
  // it. `what` names the view in the failure.
  Result drawStrokes(const std::string& what, const std::function<std::shared_ptr<platform::ui::View>()>& locate,
                     const std::function<std::vector<Stroke>(const platform::ui::View&)>& strokesOn);
  // Puts the keyboard away as a person would (keyboardPutAway, screen_lookup.h),
  // says how, and waits (until `limit` at most) for it to go and the screen
  // to come to rest; why not, when it stays.
  std::optional<std::string> putKeyboardAway(platform::TimeTicks limit);
  // When the keyboard covers the view `locate` finds, puts it away and has
  // `locate` look again (the screen may have moved); the failure, when no
  // way puts it away. `what` names the view in the failure.
  std::optional<Result> uncover(const std::string& what,
                                const std::function<std::shared_ptr<platform::ui::View>()>& locate);
  // Reads a line from the terminal with echo off (nullopt: none given).
  std::optional<std::string> readHidden(const std::string& prompt);
  sim::cards::Cardholder* person(Result& failure);
  void showReaderIfChanged();
  bool readerShows(std::string_view text);
  // What keeps the app from being still now ("" when it is still): work due
  // on the main run loop, an animation, server requests in flight, reader
  // work under way.
  std::string notStill() const;
  bool busy() const;
  // Runs the app up to `limit`, stopping at the next timer of the main loop.
  void step(platform::TimeTicks limit);
  void reportOpenedURLs();
  void snapScreen();

  std::ostream& out_;
  std::ostream& err_;
  Pump pump_;
  FrontOptions options_;
  std::string shown_;
  std::string readerShown_;
  size_t printedShown_ = 0;
  int snapsWritten_ = 0;
  bool snapFailed_ = false;
  std::weak_ptr<platform::ui::Application> urlsOf_;
  size_t urlsSeen_ = 0;
  // Terminal mode: the next line comes from here (typed text too).
  class Input;
  Input* input_ = nullptr;
  bool atPrompt_ = false;  // the prompt is the last thing printed
};

}  // namespace kuvaro
