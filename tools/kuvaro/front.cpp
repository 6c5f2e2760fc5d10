#include "tools/kuvaro/front.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <istream>
#include <ostream>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/application.h"
#include "platform/ui/input.h"
#include "tools/kuvaro/screen_lookup.h"

namespace kuvaro {

using platform::Clock;
using namespace platform::ui;

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || kBlanks.find(s.back()) != std::string_view::npos))
    s.remove_suffix(1);
  while (!s.empty() && kBlanks.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  return s;
}

std::string_view unquote(std::string_view s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// The first word of `s` (a double-quoted text counts as one word) and the
// rest after the blanks that follow it. The rest keeps inner and trailing
// blanks: they may be part of what is typed.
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
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.remove_suffix(1);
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

// An animation or a navigation transition is still under way.
bool moving() {
  if (View::runningAnimationCount() > 0) return true;
  for (const auto& vc : visibleControllers()) {
    auto nav = std::dynamic_pointer_cast<NavigationController>(vc);
    if (nav && nav->isTransitioning()) return true;
  }
  return false;
}

}  // namespace

Front::Front(std::ostream& out, std::ostream& err, Pump pump, FrontOptions options)
    : out_(out), err_(err), pump_(std::move(pump)), options_(options) {}

Pump Front::mainRunLoopPump() {
  return [](platform::Duration d) {
    auto loop = platform::RunLoop::main();
    // Keeps the run waiting for replies and timers instead of returning at once.
    loop->addPort();
    loop->runUntil(Clock::current().deadlineAfter(d));
    loop->removePort();
  };
}

Front::Result Front::execute(std::string_view line) {
  line = trim(line);
  if (line.empty() || line.front() == '#') return ok();
  auto [command, rest] = splitWord(line);
  if (command == "tap") return tap(unquote(trim(rest)));
  if (command == "type") {
    auto [name, text] = splitWord(rest);
    return type(unquote(name), unquote(text));
  }
  if (command == "alert" || command == "sheet") return alertButton(command, trim(rest));
  if (command == "back") return back();
  if (command == "swipe") return swipe(rest);
  if (command == "expect") return expect(unquote(trim(rest)));
  if (command == "screen") {
    showScreen();
    return ok();
  }
  if (command == "help") {
    help();
    return ok();
  }
  if (command == "quit" || command == "exit") return {Status::quit, {}};
  return fail("unknown command " + q(command) + " (try \"help\")");
}

std::string Front::echo(std::string_view line) const {
  std::string_view body = trim(line);
  auto [command, rest] = splitWord(body);
  if (command != "type") return std::string(body);
  auto [name, text] = splitWord(rest);
  if (text.empty()) return std::string(body);
  Field field = findField(unquote(name));
  bool plain = field && !field.isSecure();
  return "type " + std::string(name) + " " + (plain ? std::string(text) : masked(unquote(text)));
}

Front::Result Front::tap(std::string_view name) {
  if (name.empty()) return fail("tap what?");
  std::optional<Tappable> target = findByTitle(name);
  if (!target) {
    if (auto view = findOutlet(name)) {
      std::weak_ptr<View> weak = view;
      target = Tappable{"outlet " + std::string(name), [weak] {
                          auto v = weak.lock();
                          return v && platform::ui::tap(v);
                        }};
    }
  }
  if (!target) target = findAction(name);
  const std::string nothing = "nothing on the screen is titled, named or connected to " + q(name);
  if (!target) return fail(nothing);
  // A transition or a loading toast may hold touches for a moment.
  bool tapped = target->tap();
  for (const auto start = now(); !tapped && now() - start < options_.settleLimit;) {
    if (target->sentToScreen && !Application::shared()->isIgnoringInteractionEvents()) break;
    pump_(options_.slice);
    tapped = target->tap();
  }
  if (!tapped) {
    if (target->sentToScreen && !Application::shared()->isIgnoringInteractionEvents()) return fail(nothing);
    return fail(target->what + " cannot be tapped now (hidden, disabled, covered or busy)");
  }
  settle();
  return ok();
}

Front::Result Front::type(std::string_view name, std::string_view text) {
  if (name.empty()) return fail("type into what?");
  Field field = findField(name);
  if (!field) return fail("no field named or with the placeholder " + q(name));
  std::string typed(text);
  if (typed.empty()) {
    if (!readSecret_) return fail("type " + std::string(name) + ": no text given");
    auto secret = readSecret_("text for " + std::string(name) + " (not shown): ");
    if (!secret) return fail("type " + std::string(name) + ": no text read");
    typed = std::move(*secret);
  }
  auto view = field.view();
  if (!canTouch(*view)) return fail("field " + q(name) + " cannot be touched now");
  // A person empties the field first; each deletion goes through the
  // field's delegate like a key press.
  bool began = field.textField ? (field.textField->isFirstResponder() || field.textField->becomeFirstResponder())
                               : (field.textView->isFirstResponder() || field.textView->becomeFirstResponder());
  if (!began) return fail("field " + q(name) + " refused to begin editing");
  for (int guard = 0; guard < 4096; ++guard) {  // a delegate that never empties it
    const std::string& current = field.textField ? field.textField->text() : field.textView->text();
    if (current.empty()) break;
    bool deleted = field.textField ? field.textField->deleteBackward() : field.textView->deleteBackward();
    if (!deleted) break;
  }
  // Beginning to edit may start an animation that holds touches (the screen
  // moving up for the keyboard): wait for it as a person would.
  for (const auto start = now(); !canTouch(*view) && now() - start < options_.settleLimit;) pump_(options_.slice);
  bool typedIn = field.textField ? typeText(field.textField, typed) : typeText(field.textView, typed);
  if (!typedIn) return fail("field " + q(name) + " refused the text");
  settle();
  return ok();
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
  front->tapAlertButton(index);
  settle();
  return ok();
}

Front::Result Front::back() {
  for (const auto& vc : visibleControllers()) {
    auto nav = std::dynamic_pointer_cast<NavigationController>(vc);
    if (!nav || nav->isNavigationBarHidden()) continue;
    auto top = nav->navigationBar()->topItem();
    bool done = false;
    if (top && top->leftBarButtonItem()) {
      done = tapBarButtonItem(top->leftBarButtonItem());
    } else if (!nav->navigationBar()->backButtonTitle().empty()) {
      done = !Application::shared()->isIgnoringInteractionEvents() && nav->navigationBar()->tapBackButton();
    } else {
      break;
    }
    if (!done) return fail("the back button cannot be tapped now");
    settle();
    return ok();
  }
  // The app's screens draw their own back button, connected in their nib.
  if (auto own = findAction("backButtonDidClick:"); own && !own->sentToScreen) {
    if (!own->tap()) return fail("the back button cannot be tapped now");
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
  if (!canTouch(*scroll) || !scroll->isScrollEnabled()) return fail("the scroll view cannot be touched now");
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
  scroll->beginDragging();
  scroll->dragBy({x - offset.x, y - offset.y});
  scroll->endDragging(true);
  scroll->endDecelerating();
  settle();
  return ok();
}

Front::Result Front::expect(std::string_view text) {
  if (text.empty()) return fail("expect what?");
  const auto deadline = platform::deadlineAfter(now(), options_.expectTimeout);
  for (;;) {
    if (describeScreen().find(text) != std::string::npos) {
      showIfChanged();
      return ok();
    }
    if (now() >= deadline) break;
    pump_(std::min(options_.slice, deadline - now()));
  }
  showIfChanged();
  const auto waited = std::chrono::duration_cast<std::chrono::seconds>(options_.expectTimeout).count();
  return fail(q(text) + " not on the screen after " + std::to_string(waited) + " s");
}

void Front::settle() {
  const auto start = now();
  std::string last = describeScreen();
  auto stableSince = start;
  while (now() - start < options_.settleLimit) {
    pump_(options_.slice);
    std::string current = describeScreen();
    if (current != last) {
      last = std::move(current);
      stableSince = now();
    } else if (now() - stableSince >= options_.settleQuiet && !moving()) {
      break;
    }
  }
  showIfChanged();
}

void Front::showIfChanged() {
  if (describeScreen() != shown_) showScreen();
}

void Front::showScreen() {
  shown_ = describeScreen();
  out_ << "---- screen\n" << shown_ << "----" << std::endl;
}

void Front::help() {
  out_ << "commands:\n"
          "  tap X            a button's title, a row's text, an outlet or an action (didLogin:)\n"
          "  type X TEXT      into the field with outlet name or placeholder X (\"type X\" alone asks\n"
          "                   for the text without showing it)\n"
          "  alert N, sheet N button N of the alert or sheet\n"
          "  back             the back button\n"
          "  swipe [X] DIR    one page left, right, up or down\n"
          "  expect TEXT      wait (10 s at most) until the screen shows TEXT\n"
          "  screen, help, quit\n"
       << std::flush;
}

int Front::runScript(std::istream& in, std::string_view name) {
  settle();
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string_view body = trim(line);
    if (body.empty() || body.front() == '#') continue;
    const std::string shown = echo(body);
    out_ << "> " << shown << std::endl;
    Result r = execute(body);
    if (r.status == Status::quit) return 0;
    if (r.status == Status::failed) {
      err_ << name << ":" << number << ": " << shown << ": " << r.message << std::endl;
      return 1;
    }
  }
  return 0;
}

namespace {

// Lines from a file descriptor without blocking: what has arrived is split
// at line ends; the last, unfinished line waits for more.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // Waits up to `ms` for input; false at the end of input with nothing left.
  bool poll(int ms) {
    if (eof_) return !buffer_.empty();
    pollfd p{fd_, POLLIN, 0};
    int n = ::poll(&p, 1, ms);
    if (n <= 0) return true;
    char chunk[4096];
    ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got > 0) {
      buffer_.append(chunk, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      eof_ = true;
    }
    return !eof_ || !buffer_.empty();
  }
  std::optional<std::string> next() {
    size_t end = buffer_.find('\n');
    if (end == std::string::npos) {
      if (!eof_ || buffer_.empty()) return std::nullopt;
      end = buffer_.size();
    }
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, std::min(end + 1, buffer_.size()));
    return line;
  }

 private:
  int fd_;
  std::string buffer_;
  bool eof_ = false;
};

}  // namespace

int Front::runTerminal(int fd, SecretReader readSecret) {
  readSecret_ = std::move(readSecret);
  LineReader reader(fd);
  settle();
  out_ << "kuvaro> " << std::flush;
  for (;;) {
    while (auto line = reader.next()) {
      Result r = execute(*line);
      if (r.status == Status::quit) return 0;
      if (r.status == Status::failed) err_ << r.message << std::endl;
      out_ << "kuvaro> " << std::flush;
    }
    pump_(options_.slice);
    if (describeScreen() != shown_) {
      out_ << "\n";
      showScreen();
      out_ << "kuvaro> " << std::flush;
    }
    if (!reader.poll(0)) return 0;
  }
}

}  // namespace kuvaro
