#include "tools/kuvaro/front.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <istream>
#include <ostream>
#include <thread>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/text.h"
#include "platform/foundation/files.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/work_tokens.h"
#include "platform/graphics/codec.h"
#include "platform/net/http_client.h"
#include "platform/services/code_scanner.h"
#include "platform/ui/image_picker.h"
#include "platform/ui/application.h"
#include "platform/ui/screen_image.h"
#include "platform/ui/input.h"
#include "sim/cards/cardholder.h"
#include "tools/kuvaro/screen_lookup.h"

namespace kuvaro {

using platform::Clock;
using platform::Date;
using platform::RunLoop;
using namespace platform::ui;

namespace {

constexpr std::string_view kPrompt = "kuvaro> ";
constexpr std::string_view kBlanks = " \t";
// How long "scan" watches the screen for what the code leads to: until it
// stays the same for the quiet time, one look at most.
constexpr double kScanLookSeconds = 1;
constexpr double kScanQuietSeconds = 0.3;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || kBlanks.find(s.back()) != std::string_view::npos))
    s.remove_suffix(1);
  while (!s.empty() && kBlanks.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  return s;
}

// The line up to its comment: a "#" at the start or after a blank, outside
// double quotes. A "#" inside a word (a password, a URL fragment) stays.
std::string_view withoutComment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == '#' && !quoted && (i == 0 || kBlanks.find(line[i - 1]) != std::string_view::npos)) {
      return line.substr(0, i);
    }
  }
  return line;
}

// What a command line says: without its comment and the blanks around.
std::string_view body(std::string_view line) { return trim(withoutComment(line)); }

std::string_view unquote(std::string_view s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// The first word of `s` (a double-quoted text counts as one word) and the
// rest after the blanks that follow it.
std::pair<std::string_view, std::string_view> splitWord(std::string_view s) {
  while (!s.empty() && kBlanks.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  size_t end;
  if (!s.empty() && s.front() == '"') {
    end = s.find('"', 1);
    end = end == std::string_view::npos ? s.size() : end + 1;
  } else {
    end = s.find_first_of(kBlanks);
    if (end == std::string_view::npos) end = s.size();
  }
  std::string_view word = s.substr(0, end), rest = s.substr(end);
  while (!rest.empty() && kBlanks.find(rest.front()) != std::string_view::npos) rest.remove_prefix(1);
  return {word, rest};
}

// One "●" per character, as a secure field shows its text.
std::string masked(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) out += "\u25CF";
  }
  return out;
}

Front::Result fail(std::string why) { return {Front::Status::failed, std::move(why)}; }
Front::Result ok() { return {}; }

std::string q(std::string_view s) { return quoted(s); }

platform::TimeTicks now() { return Clock::current().ticks(); }
platform::TimeTicks after(double seconds) { return Clock::current().deadlineAfter(platform::fromSeconds(seconds)); }

std::string lowerScheme(const std::string& url) {
  const auto colon = url.find(':');
  std::string scheme = colon == std::string::npos ? std::string() : url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme;
}

}  // namespace

// ---- Terminal input

// Reads the terminal's lines on a thread of its own, one line each time the
// front asks, and wakes the main run loop when the line is there: the app
// runs while a person types, and nothing is looked at until something happens.
class Front::Input {
 public:
  explicit Input(int fd) : fd_(fd), terminal_(isatty(fd) != 0) {
    if (pipe2(cancel_, O_CLOEXEC) != 0) cancel_[0] = cancel_[1] = -1;
    thread_ = std::thread([this] { run(); });
  }
  ~Input() {
    {
      platform::MutexLock lock(mutex_);
      stopping_ = true;
    }  // the release wakes run()'s await
    if (cancel_[1] >= 0) {
      const char wake = 0;
      [[maybe_unused]] auto n = ::write(cancel_[1], &wake, 1);
    }
    thread_.join();
    for (int fd : cancel_)
      if (fd >= 0) ::close(fd);
  }

  bool isTerminal() const { return terminal_; }

  // Asks for the next line.
  void request() {
    {
      platform::MutexLock lock(mutex_);
      requested_ = true;
      delivered_ = false;
    }  // the release wakes run()'s await
  }
  // The line asked for, once it is there: a line, or nullopt at the end of input.
  std::optional<std::optional<std::string>> take() {
    platform::MutexLock lock(mutex_);
    if (!delivered_) return std::nullopt;
    delivered_ = false;
    return std::move(line_);
  }

  // Echo of typed characters on the terminal.
  void setEcho(bool on) {
    termios t{};
    if (!terminal_ || tcgetattr(fd_, &t) != 0) return;
    if (on) t.c_lflag |= ECHO;
    else t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(fd_, TCSANOW, &t);
  }

 private:
  void run() {
    platform::MutexLock lock(mutex_);
    for (;;) {
      mutex_.await([this]() REQUIRES(mutex_) { return requested_ || stopping_; });
      if (stopping_) return;
      requested_ = false;
      lock.unlock();
      std::optional<std::string> line = readLine();
      lock.lock();
      if (stopping_) return;
      line_ = std::move(line);
      delivered_ = true;
      // An empty task: the front's run of the main loop returns for it. It
      // is no work of the app's: a person typing is not the app working.
      RunLoop::main()->performQuietly([] {});
    }
  }

  // The next line of input (without its end), nullopt at the end of input or
  // when the front goes away.
  std::optional<std::string> readLine() {
    for (;;) {
      if (const size_t end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (eof_) {
        if (buffer_.empty()) return std::nullopt;
        return std::exchange(buffer_, {});
      }
      pollfd fds[2] = {{fd_, POLLIN, 0}, {cancel_[0], POLLIN, 0}};
      const int n = ::poll(fds, cancel_[0] >= 0 ? 2 : 1, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (fds[1].revents & POLLIN)) return std::nullopt;
      char chunk[4096];
      const ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got > 0) buffer_.append(chunk, static_cast<size_t>(got));
      else if (got == 0 || errno != EINTR) eof_ = true;
    }
  }

  const int fd_;
  const bool terminal_;
  int cancel_[2] = {-1, -1};
  platform::Mutex mutex_;
  bool requested_ GUARDED_BY(mutex_) = false;
  bool delivered_ GUARDED_BY(mutex_) = false;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::optional<std::string> line_ GUARDED_BY(mutex_);
  std::string buffer_;  // reader thread only
  bool eof_ = false;    // reader thread only
  std::thread thread_;
};

// ---- Front

Front::Front(std::ostream& out, std::ostream& err, Pump pump, FrontOptions options)
    : out_(out), err_(err), pump_(std::move(pump)), options_(std::move(options)) {
  auto app = Application::shared();
  urlsOf_ = app;
  urlsSeen_ = app->openedURLs().size();
}

Front::~Front() = default;

Pump Front::mainRunLoopPump() {
  return [](platform::TimeTicks until) {
    auto loop = RunLoop::main();
    // Keeps the run waiting for a reply instead of returning for lack of work.
    loop->addPort();
    loop->runOnce(platform::kDefaultMode, until);
    loop->removePort();
  };
}

void Front::step(platform::TimeTicks limit) {
  auto loop = RunLoop::main();
  // Work due now runs before any time passes.
  pump_(loop->hasWorkDueWithin(platform::Duration::zero()) ? now() : std::min(limit, loop->nextFireTime()));
}

Front::Result Front::execute(std::string_view line) {
  line = body(line);
  if (line.empty()) return ok();
  auto [command, rest] = splitWord(line);
  if (command == "tap") {
    auto [option, name] = splitWord(rest);
    if (option == "--nowait") return tap(unquote(trim(name)), false);
    return tap(unquote(trim(rest)));
  }
  if (command == "type") {
    auto [name, text] = splitWord(rest);
    return type(unquote(name), unquote(text));
  }
  if (command == "alert" || command == "sheet") return alertButton(command, trim(rest));
  if (command == "back") return back();
  if (command == "swipe") return swipe(rest);
  if (command == "expect") return expect(unquote(trim(rest)));
  if (command == "screen") return screen(trim(rest));
  if (command == "snap") return snap(trim(rest));
  if (command == "scan") return scan(trim(rest));
  if (command == "photo") return photo(unquote(trim(rest)));
  if (command == "sms") return sms(rest);
  if (command == "pick") return pick(rest);
  if (command == "sandbox") return sandbox(unquote(trim(rest)));
  if (command == "reader") return reader(unquote(trim(rest)));
  if (command == "card") return card(rest);
  if (command == "cards") return cards();
  if (command == "pin") return pin(unquote(trim(rest)));
  if (command == "sign") return sign();
  if (command == "draw") return draw(rest);
  if (command == "help") {
    printCommands(out_);
    return ok();
  }
  if (command == "quit" || command == "exit") return {Status::quit, {}};
  return fail("unknown command " + q(command) + " (try \"help\")");
}

std::string Front::echo(std::string_view line) const {
  std::string_view said = body(line);
  auto [command, rest] = splitWord(said);
  if (command == "pin") {
    const std::string_view digits = unquote(trim(rest));
    if (digits.empty() || digits == "cancel") return std::string(said);
    return "pin " + masked(digits);
  }
  if (command != "type") return std::string(said);
  auto [name, text] = splitWord(rest);
  if (text.empty()) return std::string(said);
  Field field = findField(unquote(name));
  bool plain = field && !field.isSecure();
  return "type " + std::string(name) + " " + (plain ? std::string(text) : masked(unquote(text)));
}

Front::Result Front::tap(std::string_view name, bool settleAfter) {
  if (name.empty()) return fail("tap what?");
  // Looked for again at every try: what a person sees may change meanwhile.
  auto find = [name]() -> std::optional<Tappable> {
    if (auto byTitle = findByTitle(name)) return byTitle;
    if (auto key = keyboardKey(name)) return key;
    if (auto view = findOutlet(name)) return Tappable{"outlet " + std::string(name), [view] { return fingerTap(view); }};
    return findAction(name);
  };
  std::optional<Tappable> target = find();
  if (!target) return fail("nothing on the screen is titled, named or connected to " + q(name));
  TapOutcome tapped = target->tap();
  // A person waits for what covers the control or holds the touches (a
  // loading toast, a transition) to go, and for a hidden or disabled control
  // while the app still works; never longer than the cover wait. The
  // keyboard does not go by itself: it is put away, once.
  // Work ending on another thread wakes the wait, as in settle().
  platform::StillWaiter waiter;
  bool putAway = false;
  for (const platform::TimeTicks limit = after(options_.coverWait); !tapped.tapped() && now() < limit;) {
    using Kind = TapOutcome::Kind;
    if (tapped.kind == Kind::keyboard) {
      if (putAway) break;
      putAway = true;
      if (auto why = putKeyboardAway(limit)) return fail(target->what + " cannot be tapped: " + *why);
      if (auto again = find()) target = std::move(again);
      tapped = target->tap();
      continue;
    }
    if (tapped.kind == Kind::untaken || (tapped.kind == Kind::unavailable && !busy())) break;
    // An alert or sheet waits for the person's answer: a tap that goes on at
    // once does not wait for it to go.
    if (!settleAfter && coveringAlert()) break;
    step(limit);
    if (auto again = find()) target = std::move(again);
    tapped = target->tap();
  }
  if (!tapped.tapped()) return fail(target->what + " cannot be tapped: " + tapped.why);
  if (settleAfter) settle();
  else showIfChanged();
  return ok();
}

Front::Result Front::type(std::string_view name, std::string_view text) {
  if (name.empty()) return fail("type into what?");
  Field field = findField(name);
  if (!field) return fail("no field named or with the placeholder " + q(name));
  std::string typed(text);
  if (typed.empty()) {
    if (!input_ || !input_->isTerminal()) return fail("type " + std::string(name) + ": no text given");
    auto got = readHidden("text for " + std::string(name) + " (not shown): ");
    if (!got) return fail("type " + std::string(name) + ": no text read");
    typed = std::move(*got);
  }
  // The keys reach the field being edited without a finger on it.
  const bool editing = field.textField ? field.textField->isFirstResponder() : field.textView->isFirstResponder();
  if (!editing) {
    if (auto failure = uncover("field " + q(name), [&field, name] {
          field = findField(name);
          return field.view();
        }))
      return *failure;
  }
  auto view = field.view();
  if (!view) return fail("no field named or with the placeholder " + q(name));
  if (const TapOutcome touch = touchOutcome(*view); !touch.tapped() && !(editing && touch.kind == TapOutcome::Kind::keyboard))
    return fail("field " + q(name) + " cannot be touched: " + touch.why);
  if (!canTouch(*view)) return fail("field " + q(name) + " cannot be touched now");
  // A person empties the field first; each deletion goes through the
  // field's delegate like a key press.
  bool began = field.textField ? (field.textField->isFirstResponder() || field.textField->becomeFirstResponder())
                               : (field.textView->isFirstResponder() || field.textView->becomeFirstResponder());
  if (!began) return fail("field " + q(name) + " refused to begin editing");
  auto current = [&field]() -> const std::string& {
    return field.textField ? field.textField->text() : field.textView->text();
  };
  for (int guard = 0; guard < 4096; ++guard) {  // a delegate that never empties it
    if (current().empty()) break;
    bool deleted = field.textField ? field.textField->deleteBackward() : field.textView->deleteBackward();
    if (!deleted) break;
  }
  // Beginning to edit may start an animation that holds touches (the screen
  // moving up for the keyboard): wait for it as a person would.
  {
    platform::StillWaiter waiter;
    for (const platform::TimeTicks limit = after(options_.settleLimit); !canTouch(*view) && busy() && now() < limit;)
      step(limit);
  }
  bool typedIn = field.textField ? typeText(field.textField, typed) : typeText(field.textView, typed);
  if (!typedIn) return fail("field " + q(name) + " refused the text");
  // Keys the field refused: most often its length limit, which cuts the end.
  const std::string& kept = current();
  const size_t want = platform::text::codePoints(typed).size();
  const size_t got = platform::text::codePoints(kept).size();
  if (got < want) {
    const auto n = [](size_t v) { return std::to_string(v); };
    if (typed.compare(0, kept.size(), kept) == 0) {
      out_ << "typed " << n(got) << " of " << n(want) << " characters: the field takes at most " << n(got) << "\n";
    } else {
      out_ << "the field took " << n(got) << " of " << n(want) << " characters\n";
    }
  }
  settle();
  return ok();
}

namespace {

// Why the keyboard stays up when no bar button and no background puts it
// away, with what is left to the person: the return key, a drag of the scroll
// view around the field. The front takes neither way itself: a return may go
// on to the next field or send the form, and a drag moves the screen.
std::string keyboardStays() {
  std::vector<std::string> ways;
  if (auto keyboard = shownKeyboard(); keyboard && keyboard->hasReturnKey)
    ways.push_back("its return key (tap " + std::string(ShownKeyboard::kReturnKeyTitle) + ")");
  if (auto scroll = scrollViewAroundEditing()) {
    std::string name;
    for (const auto& outlet : namesOf(*scroll).outlets) {
      if (findScrollView(outlet) == scroll) {
        name = outlet;
        break;
      }
    }
    if (!name.empty()) ways.push_back("a drag of scroll view " + name + " (swipe " + name + " up)");
    else if (findScrollView("") == scroll) ways.emplace_back("a drag of the scroll view around the field (swipe up)");
    else ways.emplace_back("a drag of the scroll view around the field");
  }
  if (ways.empty()) return "covered by the keyboard, and this screen offers no way to put it away";
  std::string said = "covered by the keyboard; no button above its keys and no background beside the field puts it away: ";
  for (size_t i = 0; i < ways.size(); ++i) said += (i == 0 ? "" : " or ") + ways[i];
  return said + " may end the editing";
}

}  // namespace

std::optional<std::string> Front::putKeyboardAway(platform::TimeTicks limit) {
  using Kind = TapOutcome::Kind;
  platform::StillWaiter waiter;
  // While the app works, what it shows over the screen (a loading toast over
  // the background beside the field) may be what hides the way: a person
  // waits for it, as for a cover. A still app offers none: that is final.
  auto way = keyboardPutAway();
  while (!way && busy() && now() < limit) {
    step(limit);
    if (!shownKeyboard()) return std::nullopt;  // the app put it away meanwhile
    way = keyboardPutAway();
  }
  if (!way) return keyboardStays();
  // A finger on the way waits, as on a control, for the app to take touches.
  TapOutcome tapped = way->tap();
  while (tapped.kind == Kind::held && now() < limit) {
    step(limit);
    if (!shownKeyboard()) return std::nullopt;  // the app put it away meanwhile
    if (auto again = keyboardPutAway()) way = std::move(again);
    tapped = way->tap();
  }
  if (!tapped.tapped()) return "covered by the keyboard; " + way->what + " cannot be tapped: " + tapped.why;
  out_ << "(keyboard put away: " << way->what << ")" << std::endl;
  // The keyboard goes down and the screen moves with it: what lay under it
  // is acted on where the screen draws it once it is at rest.
  while ((shownKeyboard() || animationsRunning()) && now() < limit) step(limit);
  if (shownKeyboard()) return "covered by the keyboard, which " + way->what + " did not put away";
  return std::nullopt;
}

std::optional<Front::Result> Front::uncover(const std::string& what, const std::function<std::shared_ptr<View>()>& locate) {
  auto view = locate();
  if (!view || touchOutcome(*view).kind != TapOutcome::Kind::keyboard) return std::nullopt;
  if (auto why = putKeyboardAway(after(options_.coverWait))) return fail(what + " cannot be touched: " + *why);
  locate();
  return std::nullopt;
}

Front::Result Front::alertButton(std::string_view kind, std::string_view indexText) {
  int index = -1;
  auto [end, ec] = std::from_chars(indexText.data(), indexText.data() + indexText.size(), index);
  if (ec != std::errc() || end != indexText.data() + indexText.size() || index < 0)
    return fail(std::string(kind) + " needs a button number, e.g. \"" + std::string(kind) + " 0\"");
  std::shared_ptr<AlertLike> front;
  for (const auto& a : Application::shared()->visibleAlerts()) {
    if (a->alertKind() == kind) front = a;
  }
  if (!front) return fail("no " + std::string(kind) + " is shown");
  auto buttons = front->alertButtonTitles();
  if (index >= static_cast<int>(buttons.size()))
    return fail(std::string(kind) + " has " + std::to_string(buttons.size()) + " buttons");
  platform::ui::notePersonInput();
  front->tapAlertButton(index);
  settle();
  return ok();
}

Front::Result Front::back() {
  // Nothing under an alert or sheet is reached, the bars' buttons included.
  if (auto alert = coveringAlert()) return fail("the back button cannot be tapped: covered by " + *alert);
  // An open side bar lays a mask over the content; a tap on it closes the
  // bar. A page shown over the mask has its own back button instead.
  if (auto mask = findShownSender("didTapMaskView:"); mask && canTouch(*mask)) {
    if (!platform::ui::tap(mask)) return fail("the side bar cannot be closed now");
    settle();
    return ok();
  }
  for (const auto& vc : visibleControllers()) {
    auto nav = std::dynamic_pointer_cast<NavigationController>(vc);
    if (!nav || nav->isNavigationBarHidden()) continue;
    auto top = nav->navigationBar()->topItem();
    const bool left = top && top->leftBarButtonItem();
    if (!left && nav->navigationBar()->backButtonTitle().empty()) break;
    // What covers the bar (a modal toast) keeps the finger off its buttons.
    if (const TapOutcome touch = touchOutcome(*nav->navigationBar()); !touch.tapped())
      return fail("the back button cannot be tapped: " + touch.why);
    bool done = false;
    if (left) {
      done = tapBarButtonItem(top->leftBarButtonItem());
    } else if (!Application::shared()->isIgnoringInteractionEvents()) {
      platform::ui::notePersonInput();
      done = nav->navigationBar()->tapBackButton();
    }
    if (!done) return fail("the back button cannot be tapped now");
    settle();
    return ok();
  }
  // The app's screens draw their own back button, connected in their nib.
  if (auto own = findAction("backButtonDidClick:")) {
    if (const TapOutcome tapped = own->tap(); !tapped.tapped())
      return fail("the back button cannot be tapped: " + tapped.why);
    settle();
    return ok();
  }
  return fail("the screen shows no back button");
}

Front::Result Front::swipe(std::string_view args) {
  auto [first, rest] = splitWord(args);
  std::string_view name, direction = unquote(first);
  if (!trim(rest).empty()) {
    name = unquote(first);
    direction = unquote(trim(rest));
  }
  auto scroll = findScrollView(name);
  if (!scroll) return fail(name.empty() ? "no scroll view on the screen" : "no scroll view named " + q(name));
  // A person drags the part they see: a scroll view whose centre the keyboard
  // covers, but not all of it, is dragged above the keyboard, which stays up
  // (a screen may end the editing as the drag begins).
  const bool aboveKeyboard =
      touchOutcome(*scroll).kind == TapOutcome::Kind::keyboard && placeToTouch(*scroll).has_value();
  if (!aboveKeyboard) {
    if (auto failure = uncover("the scroll view", [&scroll, name] {
          scroll = findScrollView(name);
          return scroll;
        }))
      return *failure;
    if (!scroll) return fail(name.empty() ? "no scroll view on the screen" : "no scroll view named " + q(name));
    if (const TapOutcome touch = touchOutcome(*scroll); !touch.tapped())
      return fail("the scroll view cannot be touched: " + touch.why);
  }
  if ((!aboveKeyboard && !canTouch(*scroll)) || !scroll->isScrollEnabled())
    return fail("the scroll view cannot be touched now");
  // Swiping left shows the next page (the content moves left, the offset grows).
  platform::ui::Point delta;
  const auto size = scroll->bounds().size;
  if (direction == "left") delta.x = size.width;
  else if (direction == "right") delta.x = -size.width;
  else if (direction == "up") delta.y = size.height;
  else if (direction == "down") delta.y = -size.height;
  else return fail("swipe left, right, up or down");
  const auto offset = scroll->contentOffset();
  const auto content = scroll->contentSize();
  auto clampTo = [](double v, double hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
  const double x = clampTo(offset.x + delta.x, std::max(0.0, content.width - size.width));
  const double y = clampTo(offset.y + delta.y, std::max(0.0, content.height - size.height));
  platform::ui::notePersonInput();
  scroll->beginDragging();
  scroll->dragBy({x - offset.x, y - offset.y});
  scroll->endDragging(true);
  scroll->endDecelerating();
  settle();
  return ok();
}

Front::Result Front::expect(std::string_view text) {
  if (text.empty()) return fail("expect what?");
  const platform::TimeTicks deadline = after(options_.expectTimeout);
  // A reader's display changes on the reader's own thread, with nothing due
  // on the main run loop: the reader tells of each change, and while the
  // waiter lives that wakes the pump of main as work ending on another thread
  // does. Each look comes when something changed, never on a beat. A change
  // made between a look and the step is not lost: its wake is a task queued
  // on main, and the step returns for it at once.
  platform::StillWaiter waiter;
  if (auto* holder = options_.readers ? options_.readers->cardholder() : nullptr)
    holder->setChangeObserver([] { platform::StillWaiter::wake(); });
  for (;;) {
    if (describeScreen().find(text) != std::string::npos || readerShows(text)) {
      settle();
      return ok();
    }
    if (now() >= deadline) break;
    step(deadline);
  }
  showIfChanged();
  return fail(q(text) + " not on the screen after " + std::to_string(static_cast<int>(options_.expectTimeout)) + " s");
}

Front::Result Front::screen(std::string_view args) {
  if (args.empty()) {
    showScreen();
    return ok();
  }
  if (args != "--names") return fail("screen takes no argument but --names");
  // One line per name a command accepts, the name first.
  std::vector<std::pair<std::string, std::string>> rows;
  size_t width = 0;
  for (auto& named : namedViews()) {
    for (auto& name : named.names) {
      width = std::max(width, platform::text::codePoints(name).size());
      rows.emplace_back(name, named.description);
    }
  }
  out_ << "---- names\n";
  for (const auto& [name, description] : rows) {
    out_ << name << std::string(width + 2 - platform::text::codePoints(name).size(), ' ') << description << "\n";
  }
  if (rows.empty()) out_ << "(nothing on the screen has a name)\n";
  out_ << "----" << std::endl;
  return ok();
}

Front::Result Front::snap(std::string_view args) {
  auto [first, rest] = splitWord(args);
  if (first.empty()) return fail("snap needs a file name, e.g. \"snap home.png\"");
  std::string_view file = unquote(first);
  if (rest.empty()) {
    std::string why;
    if (!platform::ui::writeScreenPng(std::string(file), &why)) return fail(why);
    out_ << "wrote " << file << std::endl;
    return ok();
  }
  // "snap X FILE": the view alone, as the screen draws it.
  const std::string_view name = unquote(first);
  file = unquote(trim(rest));
  auto view = findOutlet(name);
  if (!view) return fail("no view named " + q(name));
  if (!isShown(*view)) return fail("view " + q(name) + " is not shown");
  std::vector<uint8_t> png = platform::graphics::encodePNG(view->snapshot());
  if (png.empty()) return fail("view " + q(name) + " could not be drawn");
  platform::Error error;
  if (!platform::files::writeFileAtomically(std::filesystem::path(std::string(file)), png,
                                            platform::files::Protection::Normal, &error))
    return fail(error.localizedDescription());
  out_ << "wrote " << file << std::endl;
  return ok();
}

Front::Result Front::scan(std::string_view args) {
  namespace capture = platform::capture;
  std::string type = capture::kMetadataObjectTypeQRCode;
  auto [first, rest] = splitWord(args);
  if (first == "--type") {
    auto [kind, text] = splitWord(rest);
    static const std::pair<std::string_view, const char*> kinds[] = {
        {"qr", capture::kMetadataObjectTypeQRCode},
        {"ean13", capture::kMetadataObjectTypeEAN13Code},
        {"ean8", capture::kMetadataObjectTypeEAN8Code},
        {"code128", capture::kMetadataObjectTypeCode128Code}};
    const auto known =
        std::find_if(std::begin(kinds), std::end(kinds), [wanted = kind](const auto& k) { return k.first == wanted; });
    if (known == std::end(kinds)) return fail("scan --type takes qr, ean13, ean8 or code128");
    type = known->second;
    args = text;
  }
  const std::string_view text = unquote(trim(args));
  if (text.empty()) return fail("scan what? e.g. \"scan 134567890123456789\"");
  const std::string before = describeScreen();
  if (capture::showCodes({capture::MetadataObject{type, std::string(text)}}) == 0)
    return fail("no camera session is running");
  // What a code leads to may come a moment later (a confirmation shown after
  // a short delay): watch the screen, as a person would, until it has stayed
  // the same for a moment.
  std::string seen = before;
  const platform::TimeTicks limit = after(kScanLookSeconds);
  for (platform::TimeTicks quiet = after(kScanQuietSeconds); now() < std::min(limit, quiet);) {
    step(std::min(limit, quiet));
    if (std::string shown = describeScreen(); shown != seen) {
      seen = std::move(shown);
      quiet = after(kScanQuietSeconds);
    }
  }
  settle();
  return ok();
}

Front::Result Front::photo(std::string_view args) {
  if (args.empty()) return fail("photo what? e.g. \"photo card.jpg\" or \"photo cancel\"");
  auto picker = platform::ui::ImagePickerController::visiblePicker();
  if (!picker) return fail("no image picker is shown");
  if (args == "cancel") {
    picker->cancel();
    settle();
    return ok();
  }
  const std::filesystem::path file{std::string(args)};
  auto bytes = platform::files::readFile(file);
  if (!bytes) return fail("cannot read " + q(file.string()));
  std::string why;
  auto image = platform::graphics::decodeImage(*bytes, 1, &why);
  if (!image) return fail(q(file.string()) + " is no PNG or JPEG picture: " + why);
  if (!picker->pickImage(*image, "file://" + std::filesystem::absolute(file).string()))
    return fail("the picker takes no still picture");
  settle();
  return ok();
}

namespace {

std::optional<int> indexText(std::string_view text) {
  int value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

Front::Result Front::pick(std::string_view args) {
  auto [first, rest] = splitWord(args);
  std::string name(unquote(first));
  const std::string value(unquote(trim(rest)));
  if (name.empty() || value.empty()) return fail("pick needs a control and a value, e.g. \"pick transTypePicker 消费\"");
  // "X:N" names column N of picker X (an action name such as "didSearch:" has no number after its colon).
  int component = 0;
  if (const auto colon = name.rfind(':'); colon != std::string::npos) {
    if (auto n = indexText(std::string_view(name).substr(colon + 1))) {
      component = *n;
      name.resize(colon);
    }
  }
  auto view = findOutlet(name);
  if (!view) return fail("no control named " + q(name));
  if (auto failure = uncover("control " + q(name), [&view, &name] {
        view = findOutlet(name);
        return view;
      }))
    return *failure;
  if (!view) return fail("no control named " + q(name));
  if (!isShown(*view)) return fail("control " + q(name) + " is not shown");
  if (!view->isUserInteractionEnabled()) return fail("control " + q(name) + " does not take touches now");
  if (auto control = std::dynamic_pointer_cast<Control>(view); control && !control->isEnabled())
    return fail("control " + q(name) + " is disabled");
  if (const TapOutcome touch = touchOutcome(*view); !touch.tapped())
    return fail("control " + q(name) + " cannot be touched: " + touch.why);

  platform::ui::notePersonInput();
  if (auto picker = std::dynamic_pointer_cast<PickerView>(view)) {
    if (component >= picker->numberOfComponents()) return fail(q(name) + " has no column " + std::to_string(component));
    const int rows = picker->numberOfRows(component);
    std::optional<int> row;
    if (auto delegate = picker->delegate()) {
      for (int r = 0; r < rows && !row; ++r)
        if (delegate->titleForRow(*picker, r, component) == value) row = r;
    }
    if (!row) row = indexText(value);
    if (!row || *row >= rows) return fail(q(name) + " has no row " + q(value));
    picker->pickRow(*row, component);
  } else if (auto datePicker = std::dynamic_pointer_cast<DatePicker>(view)) {
    const auto date = platform::DateFormatter("yyyy-MM-dd").date(value);
    if (!date) return fail("a date is written yyyy-MM-dd, e.g. 2026-01-05");
    datePicker->pickDate(*date);
  } else if (auto segments = std::dynamic_pointer_cast<SegmentedControl>(view)) {
    const auto index = indexText(value);
    if (!index || *index >= segments->numberOfSegments()) return fail(q(name) + " has no segment " + q(value));
    if (!segments->tapSegment(*index)) return fail("segment " + q(value) + " of " + q(name) + " cannot be chosen");
  } else if (auto slider = std::dynamic_pointer_cast<Slider>(view)) {
    char* end = nullptr;
    const float number = std::strtof(value.c_str(), &end);
    if (end != value.c_str() + value.size() || !std::isfinite(number)) return fail("a slider takes a number");
    slider->slideTo(number);
  } else if (auto toggle = std::dynamic_pointer_cast<Switch>(view)) {
    if (value != "on" && value != "off") return fail("a switch takes on or off");
    const bool on = value == "on";
    if (toggle->isOn() != on) {
      toggle->setOn(on, true);
      toggle->sendActionsForControlEvents(control_event::kValueChanged);
    }
  } else {
    return fail(q(name) + " is not a picker, date picker, segmented control, slider or switch");
  }
  settle();
  return ok();
}

Front::Result Front::sms(std::string_view args) {
  auto [mobileWord, fieldWord] = splitWord(args);
  const std::string mobile(unquote(mobileWord));
  const std::string_view field = unquote(trim(fieldWord));
  if (mobile.empty()) return fail("sms for which mobile number? e.g. \"sms 13912345678 smsVerifyCodeTextField\"");
  if (!options_.smsOutbox) return fail("sms reads the outbox of the local server kuvaro started (not with --server)");
  auto code = options_.smsOutbox(mobile);
  if (!code) return fail("no SMS code was sent to " + mobile);
  if (field.empty()) {
    out_ << "SMS to " << mobile << ": " << *code << std::endl;
    return ok();
  }
  return type(field, *code);
}

Front::Result Front::sandbox(std::string_view path) {
  if (options_.sandboxURL.empty()) return fail("no local payment server: kuvaro started with --server");
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.rfind("sandbox/", 0) == 0) path.remove_prefix(8);
  if (path.empty()) return fail("sandbox what? e.g. \"sandbox hours?begin=9:00&end=17:00\"");
  std::string url = options_.sandboxURL;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/sandbox/" + std::string(path);
  auto result = platform::net::HttpClient::shared()->sendSynchronously(
      platform::net::HttpRequest::get(url, platform::fromSeconds(options_.expectTimeout)));
  if (!result.response) return fail("the local payment server did not answer" + (result.error ? ": " + result.error->localizedDescription() : std::string()));
  std::string answer = result.response->bodyText();
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  out_ << "sandbox: " << result.response->status << (answer.empty() ? "" : " " + answer) << std::endl;
  if (result.response->status != 200) return fail("the local payment server refused " + q(path));
  settle();
  return ok();
}

std::optional<std::string> Front::readHidden(const std::string& prompt) {
  out_ << prompt << std::flush;
  input_->setEcho(false);
  input_->request();
  std::optional<std::optional<std::string>> got;
  while (!(got = input_->take())) step(platform::kNoDeadline);
  input_->setEcho(true);
  out_ << std::endl;
  if (!*got) return std::nullopt;
  std::string line = std::move(**got);
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// ---- The simulated reader and the person in front of it

sim::cards::Cardholder* Front::person(Result& failure) {
  if (!options_.readers) {
    failure = fail("no simulated readers here");
    return nullptr;
  }
  auto* holder = options_.readers->cardholder();
  if (!holder) failure = fail("no reader is on (try \"reader me\")");
  return holder;
}

Front::Result Front::reader(std::string_view args) {
  if (!options_.readers) return fail("no simulated readers here");
  if (args.empty()) {
    const std::string on = options_.readers->attached();
    out_ << "reader: " << (on.empty() ? "none" : on) << std::endl;
    return ok();
  }
  std::string why;
  if (!options_.readers->attach(std::string(args), why)) return fail(why);
  readerShown_.clear();
  printedShown_ = 0;
  const std::string on = options_.readers->attached();
  out_ << "reader: " << (on.empty() ? "none" : on + " on") << std::endl;
  settle();
  return ok();
}

Front::Result Front::card(std::string_view args) {
  auto [how, rest] = splitWord(args);
  const std::string_view profile = unquote(trim(rest));
  Result failure;
  if (how == "remove" && profile.empty()) {
    auto* holder = person(failure);
    if (!holder) return failure;
    holder->removeCard();
    settle();
    return ok();
  }
  sim::cards::CardEntry entry;
  if (how == "swipe") entry = sim::cards::CardEntry::swipe;
  else if (how == "insert") entry = sim::cards::CardEntry::insert;
  else if (how == "tap") entry = sim::cards::CardEntry::tap;
  else return fail("card swipe|insert|tap PROFILE, or card remove (\"cards\" lists the profiles)");
  if (profile.empty()) return fail("card " + std::string(how) + " which profile? (\"cards\" lists them)");
  auto* holder = person(failure);
  if (!holder) return failure;
  std::string why;
  if (!holder->presentCard(entry, std::string(profile), why)) return fail(why);
  settle();
  return ok();
}

Front::Result Front::cards() {
  if (!options_.readers) return fail("no simulated readers here");
  out_ << "---- card profiles\n";
  for (const auto& line : options_.readers->profiles()) out_ << line << "\n";
  out_ << "----" << std::endl;
  return ok();
}

Front::Result Front::pin(std::string_view args) {
  Result failure;
  auto* holder = person(failure);
  if (!holder) return failure;
  if (args == "cancel") {
    holder->cancelPin();
    settle();
    return ok();
  }
  std::string digits(args);
  if (digits.empty()) {
    if (!input_ || !input_->isTerminal()) return fail("pin: no digits given");
    auto got = readHidden("PIN (not shown): ");
    if (!got) return fail("pin: no digits read");
    digits = std::move(*got);
  }
  // Never repeated back: a failure names no digit.
  if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos)
    return fail("a PIN is 1 to 12 digits");
  holder->keyPin(digits);
  settle();
  return ok();
}

namespace {

// "x,y" as a point.
std::optional<Point> pointText(std::string_view text) {
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view t) -> std::optional<double> {
    std::string s(t);
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
  };
  auto x = number(text.substr(0, comma));
  auto y = number(text.substr(comma + 1));
  if (!x || !y) return std::nullopt;
  return Point{*x, *y};
}

}  // namespace

Front::Result Front::draw(std::string_view args) {
  auto [first, rest] = splitWord(args);
  const std::string_view name = unquote(first);
  if (name.empty() || trim(rest).empty()) return fail("draw X x,y x,y … [; x,y …]: a view and its points");
  std::vector<Stroke> strokes(1);
  for (std::string_view left = rest; !trim(left).empty();) {
    auto [word, next] = splitWord(left);
    left = next;
    if (word == ";") {
      strokes.emplace_back();
      continue;
    }
    // "x,y;" ends a stroke as well.
    const bool ends = word.size() > 1 && word.back() == ';';
    if (ends) word.remove_suffix(1);
    auto point = pointText(word);
    if (!point) return fail("not a point: " + q(word) + " (write x,y)");
    strokes.back().points.push_back(*point);
    strokes.back().said.emplace_back(word);
    if (ends) strokes.emplace_back();
  }
  while (!strokes.empty() && strokes.back().points.empty()) strokes.pop_back();
  for (const auto& stroke : strokes)
    if (stroke.points.empty()) return fail("a stroke needs a point");
  const auto locate = [name] { return findOutlet(name); };
  if (!locate()) return fail("no view named " + q(name));
  return drawStrokes("view " + q(name), locate, [&strokes](const View&) { return strokes; });
}

Front::Result Front::sign() {
  // The signature pad's outlet on the signature screen.
  const auto locate = [] { return findOutlet("handwritingView"); };
  if (auto pad = locate(); !pad || !isShown(*pad)) return fail("no signature pad is shown");
  // Three strokes across the pad, each far longer than the pad asks (a
  // signature needs three strokes whose ends lie 20 points apart).
  return drawStrokes("the signature pad", locate, [](const View& pad) {
    const auto size = pad.bounds().size;
    std::vector<Stroke> strokes;
    for (int line = 1; line <= 3; ++line) {
      Stroke& stroke = strokes.emplace_back();
      const double y = size.height * line / 4;
      for (int i = 0; i <= 20; ++i) {
        const Point at{size.width * (0.1 + 0.8 * i / 20), y + ((i % 4) - 1.5) * size.height / 40};
        char said[64];
        std::snprintf(said, sizeof said, "%g,%g", at.x, at.y);
        stroke.points.push_back(at);
        stroke.said.emplace_back(said);
      }
    }
    return strokes;
  });
}

Front::Result Front::drawStrokes(const std::string& what, const std::function<std::shared_ptr<View>()>& locate,
                                 const std::function<std::vector<Stroke>(const View&)>& strokesOn) {
  auto view = locate();
  for (bool putAway = false;;) {
    if (!view) return fail(what + " is gone");
    const std::vector<Stroke> strokes = strokesOn(*view);
    const Stroke* covered = nullptr;
    StrokeOutcome met;
    for (const auto& stroke : strokes) {
      met = strokeOutcome(*view, stroke.points);
      if (!met.outcome.tapped()) {
        covered = &stroke;
        break;
      }
    }
    if (!covered) {
      // One finger each: down at the first point, through the middle ones, up
      // at the last; the touch stays with the view it began on.
      for (const auto& stroke : strokes) {
        const auto& points = stroke.points;
        touchesBegan(view, {points.front()});
        for (size_t i = 1; i + 1 < points.size(); ++i) touchesMoved(view, {points[i]});
        touchesEnded(view, {points.back()});
      }
      settle();
      return ok();
    }
    const std::string at = what + " cannot be touched at " + covered->said[met.point] + ": ";
    if (met.outcome.kind != TapOutcome::Kind::keyboard || putAway) return fail(at + met.outcome.why);
    putAway = true;
    if (auto why = putKeyboardAway(after(options_.coverWait))) return fail(at + *why);
    view = locate();
  }
}

bool Front::readerShows(std::string_view text) {
  auto* holder = options_.readers ? options_.readers->cardholder() : nullptr;
  return holder && holder->displayText().find(text) != std::string::npos;
}

void Front::showReaderIfChanged() {
  if (!options_.readers) return;
  auto* holder = options_.readers->cardholder();
  if (!holder) return;
  const std::string display = holder->displayText();
  if (display != readerShown_) {
    readerShown_ = display;
    if (!display.empty()) out_ << "reader: " << display << "\n";
  }
  const auto printed = holder->printedLines();
  if (printed.size() < printedShown_) printedShown_ = 0;
  for (; printedShown_ < printed.size(); ++printedShown_) out_ << "reader prints: " << printed[printedShown_] << "\n";
  out_ << std::flush;
}

// Work under way is what holds a work token (platform/foundation/
// work_tokens.h): tasks and blocks queued, requests in flight, operations,
// delayed calls on main due within the settle horizon. Reader work on the
// app's reader queues does not count while the reader waits for the person:
// the next line is that person's.
std::string Front::notStill() const {
  std::vector<std::string> doing;
  const size_t held = platform::WorkTokens::held();
  size_t reader = 0;
  for (const auto& queue : options_.readerQueues)
    if (queue) reader += platform::WorkTokens::held(queue->workName());
  const bool readerWaits = reader > 0 && options_.readers && options_.readers->waitsForPerson();
  if (held > 0 && !(readerWaits && held == reader)) {
    doing.push_back(platform::WorkTokens::describe());
  }
  if (animationsRunning()) doing.emplace_back("an animation under way");
  if (RunLoop::main()->hasWorkDueWithin(platform::Duration::zero())) doing.emplace_back("work due on the main run loop");
  std::string said;
  for (const auto& d : doing) said += (said.empty() ? "" : ", ") + d;
  return said;
}

bool Front::busy() const { return !notStill().empty(); }

void Front::settle() {
  const platform::TimeTicks limit = after(options_.settleLimit);
  // While it waits, work that ends on another thread wakes the pump of main,
  // so each look comes when something changed, never on a beat.
  platform::StillWaiter waiter;
  // The look that ends the wait is the one told: work that starts right after
  // the app was seen still (a scanning reader stack's next report) is no wait
  // given up.
  std::string doing = notStill();
  while (!doing.empty() && now() < limit) {
    step(limit);
    doing = notStill();
  }
  if (!doing.empty()) {
    out_ << "stopped waiting after " << static_cast<int>(options_.settleLimit) << " s; the app is not still: " << doing
         << std::endl;
  }
  showIfChanged();
}

void Front::reportOpenedURLs() {
  auto app = Application::shared();
  if (urlsOf_.lock() != app) {  // a new application object: its list starts empty
    urlsOf_ = app;
    urlsSeen_ = 0;
  }
  const auto& urls = app->openedURLs();
  for (; urlsSeen_ < urls.size(); ++urlsSeen_) {
    const std::string& url = urls[urlsSeen_];
    const std::string scheme = lowerScheme(url);
    if (scheme == "tel" || scheme == "telprompt") {
      std::string number = url.substr(scheme.size() + 1);
      while (!number.empty() && number.front() == '/') number.erase(0, 1);
      out_ << "calls " << number << "\n";
    } else {
      out_ << "opens " << url << "\n";
    }
  }
  out_ << std::flush;
}

void Front::showIfChanged() {
  reportOpenedURLs();
  if (describeScreen() != shown_) showScreen();
}

void Front::showScreen() {
  shown_ = describeScreen();
  out_ << "---- screen\n" << shown_ << "----" << std::endl;
  showReaderIfChanged();
  if (!options_.snapDir.empty()) snapScreen();
}

void Front::snapScreen() {
  char name[32];
  std::snprintf(name, sizeof name, "screen-%03d.png", ++snapsWritten_);
  std::string why;
  if (!platform::ui::writeScreenPng((options_.snapDir / name).string(), &why) && !snapFailed_) {
    snapFailed_ = true;  // said once, not at every screen
    err_ << "snap-dir: " << why << std::endl;
  }
}

void Front::printCommands(std::ostream& out) {
  out << "commands (a \" #\" starts a comment):\n"
         "  tap X            a button's title, a row's text, the label beside a switch,\n"
         "                   an outlet or an action (didLogin:); waits (10 s at most) for\n"
         "                   what covers X to go, then for the app to be still. \"tap\n"
         "                   --nowait X\" waits alike under a loading toast or a\n"
         "                   transition, fails at once under an alert or sheet, and goes\n"
         "                   on once X is tapped, without waiting for the app. X under\n"
         "                   the keyboard: the keyboard is put away first as a person\n"
         "                   would (its bar's 隐藏, else a tap beside the field), then X\n"
         "                   is tapped once it went; with no way to put it away the tap\n"
         "                   fails at once, naming what is left to try (type, pick,\n"
         "                   swipe, draw and sign alike). \"tap 换行\" is the keyboard's\n"
         "                   return key\n"
         "  type X TEXT      into the field with outlet name or placeholder X (\"type X\" alone\n"
         "                   asks for the text without showing it)\n"
         "  alert N, sheet N button N of the alert or sheet\n"
         "  back             the back button; closes an open side bar\n"
         "  swipe [X] DIR    scroll view or table X (or the front-most one) one page left,\n"
         "                   right, up or down\n"
         "  expect TEXT      wait (10 s at most) until the screen (or the reader) shows TEXT\n"
         "  screen           the screen again; \"screen --names\" lists the names the commands take\n"
         "  snap [X] FILE    a picture of the screen, or of the view with outlet X, as PNG\n"
         "  scan [--type T] TEXT\n"
         "                   the camera sees a QR code (or a code of kind T: ean13, ean8,\n"
         "                   code128) holding TEXT\n"
         "  photo FILE       the image picker takes the PNG or JPEG picture in FILE\n"
         "  photo cancel     the image picker is cancelled\n"
         "  sms MOBILE [FIELD]\n"
         "                   the last SMS code sent to MOBILE, typed into FIELD without echo\n"
         "                   (or shown)\n"
         "  pick X VALUE     set control X as a finger would: a picker row (title or index;\n"
         "                   X:N for column N), a date (2026-01-05), a segment index, a\n"
         "                   slider value, a switch on or off\n"
         "  sandbox PATH     an admin request to the local payment server (seed?..., hours?...)\n"
         "  reader [NAME]    a simulated reader on: me, zirizav, zirizav-legacy, ostrel, off;\n"
         "                   \"reader on\" the last one again\n"
         "  card swipe|insert|tap PROFILE, card remove\n"
         "                   the cardholder's card at the reader; \"cards\" lists the profiles\n"
         "  pin DIGITS       the PIN keyed on the reader (\"pin\" alone asks without echo);\n"
         "                   \"pin cancel\" the cancel key\n"
         "  sign             three long strokes on the signature pad\n"
         "  draw X x,y x,y … [; x,y …]\n"
         "                   one touch path per stroke on view X; fails, drawing\n"
         "                   nothing, when a point lies under a cover (sign alike)\n"
         "  help, quit\n"
      << std::flush;
}

int Front::runScript(std::istream& in, std::string_view name) {
  settle();
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (body(line).empty()) continue;
    const std::string shown = echo(line);
    out_ << "> " << shown << std::endl;
    Result r = execute(line);
    if (r.status == Status::quit) return 0;
    if (r.status == Status::failed) {
      err_ << name << ":" << number << ": " << shown << ": " << r.message << std::endl;
      return 1;
    }
  }
  return 0;
}

void Front::note(const std::string& line) {
  if (!atPrompt_) {
    err_ << line << std::endl;
    return;
  }
  out_ << "\n" << std::flush;
  err_ << line << std::endl;
  out_ << kPrompt << std::flush;
}

int Front::runTerminal(int fd) {
  Input input(fd);
  input_ = &input;
  struct Detach {
    Input*& slot;
    ~Detach() { slot = nullptr; }
  } detach{input_};
  auto prompt = [this] {
    out_ << kPrompt << std::flush;
    atPrompt_ = true;
  };
  struct Unprompt {
    bool& at;
    ~Unprompt() { at = false; }
  } unprompt{atPrompt_};
  settle();
  prompt();
  input.request();
  for (;;) {
    if (auto got = input.take()) {
      atPrompt_ = false;
      if (!*got) return 0;  // end of input
      Result r = execute(**got);
      if (r.status == Status::quit) return 0;
      if (r.status == Status::failed) err_ << r.message << std::endl;
      prompt();
      input.request();
      continue;
    }
    // Runs the app until something happens: a task (a reply, the next line)
    // or the next timer.
    step(platform::kNoDeadline);
    const bool urls = Application::shared()->openedURLs().size() != urlsSeen_ ||
                      urlsOf_.lock() != Application::shared();
    if (urls || describeScreen() != shown_) {
      out_ << "\n";
      atPrompt_ = false;
      showIfChanged();
      prompt();
    }
  }
}

}  // namespace kuvaro
