/*
 * Acts as the person using the screen: taps, gestures, typing, raw touches, alert buttons and bar
 * buttons. Most entry points pass canTouch first, and each accepted input is counted in a
 * main-thread counter. It also finds the top view controller and builds a text description of the
 * visible screen, optionally tagging operable views with the outlet and action names that refer to
 * them.
 */
#include "platform/ui/input.h"

#include <algorithm>

#include "platform/foundation/thread_checker.h"
#include "platform/graphics/font.h"
#include "platform/ui/detail.h"

namespace platform::ui {

namespace {

// The centre of the view's bounds converted to window coordinates; it is the point used for both
// hit testing and taps.
Point centreInWindow(const View& v) {
  Rect b = v.bounds();
  return v.convertPoint({b.midX(), b.midY()}, nullptr);
}

// Read and written only on the main thread, as both accessors assert.
uint64_t gPersonInputs = 0;

}  // namespace

uint64_t personInputCount() {
  platform::assertOnMain();
  return gPersonInputs;
}
void notePersonInput() {
  platform::assertOnMain();
  ++gPersonInputs;
}

// Touches are held while an animation blocks them or the application ignores interaction events.
bool touchesHeld() {
  return detail::touchesBlockedByAnimation() || Application::shared()->isIgnoringInteractionEvents();
}

bool canTouch(const View& view) {
  if (touchesHeld()) return false;
  // Any hidden ancestor, alpha below 0.01, disabled interaction or disabled control refuses; for
  // example, a button inside a view with alpha 0.005 cannot be touched.
  for (const View* v = &view; v; v = v->superview().get()) {
    if (v->isHidden() || v->alpha() < 0.01 || !v->isUserInteractionEnabled()) return false;
    if (auto* c = dynamic_cast<const Control*>(v); c && !c->isEnabled()) return false;
  }
  Window* w = view.window();
  // A view in no window passes once the ancestor checks do.
  if (!w) return true;
  if (!w->isVisible()) return false;
  // The hit at the centre must be the view, a view inside it or one of its ancestors; a sibling
  // covering the centre makes the view untouchable.
  auto hit = w->hitTest(centreInWindow(view));
  return hit && (hit.get() == &view || hit->isDescendantOf(&view) || view.isDescendantOf(hit.get()));
}

bool tap(const std::shared_ptr<View>& view) {
  if (!view || !canTouch(*view)) return false;
  notePersonInput();
  Point at = centreInWindow(*view);
  // The view gets the tap first, then each superview in turn until one handles it; the input is
  // counted even when none does.
  for (auto v = view; v; v = v->superview()) {
    if (v->handleTap(at)) return true;
  }
  return false;
}

namespace {
bool fireRecognizers(const std::shared_ptr<View>& view, GestureRecognizer::Kind kind, int taps) {
  if (!view || !canTouch(*view)) return false;
  notePersonInput();
  Point at = centreInWindow(*view);
  bool fired = false;
  // Iterates over a copy because a recognizer's action may add or remove recognizers.
  for (auto& g : std::vector(view->gestureRecognizers())) {
    if (g->kind() != kind || !g->isEnabled()) continue;
    // Tap recognizers must want exactly this many taps, so doubleTap fires only those requiring 2.
    if (kind == GestureRecognizer::Kind::tap && g->numberOfTapsRequired() != taps) continue;
    // A long press sees began then ended; a tap sees only ended.
    if (kind == GestureRecognizer::Kind::longPress) g->fire(GestureState::began, at);
    g->fire(GestureState::ended, at);
    fired = true;
  }
  return fired;
}
}  // namespace

bool doubleTap(const std::shared_ptr<View>& view) { return fireRecognizers(view, GestureRecognizer::Kind::tap, 2); }

bool longPress(const std::shared_ptr<View>& view) {
  return fireRecognizers(view, GestureRecognizer::Kind::longPress, 1);
}

namespace {
// The characters of a UTF-8 text, each as its own UTF-8 string.
std::vector<std::string> characters(const std::string& text) {
  // Each decoded code point is encoded back to UTF-8 on its own; for example U+00E9 gives
  // 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
  std::vector<std::string> out;
  for (char32_t c : graphics::detail::decodeUtf8(text)) {
    std::string s;
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (c >> 18));
      s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
    out.push_back(std::move(s));
  }
  return out;
}
}  // namespace

// Nothing is typed unless the field is or becomes first responder; a newline presses return
// instead of being inserted.
bool typeText(const std::shared_ptr<TextField>& field, const std::string& text) {
  if (!field || !canTouch(*field)) return false;
  notePersonInput();
  if (!field->isFirstResponder() && !field->becomeFirstResponder()) return false;
  for (const auto& c : characters(text)) {
    if (c == "\n") {
      field->pressReturn();
    } else {
      field->insertText(c);
    }
  }
  return true;
}

// A text view takes a newline as ordinary text.
bool typeText(const std::shared_ptr<TextView>& view, const std::string& text) {
  if (!view || !canTouch(*view)) return false;
  notePersonInput();
  if (!view->isFirstResponder() && !view->becomeFirstResponder()) return false;
  for (const auto& c : characters(text)) view->insertText(c);
  return true;
}

namespace {
// Each point is given in the view's own coordinates and becomes a touch at the matching window
// point.
std::vector<Touch> touchesAt(const std::shared_ptr<View>& view, const std::vector<Point>& points) {
  std::vector<Touch> out;
  for (Point p : points) out.push_back({view->convertPoint(p, nullptr), view, 1});
  return out;
}
}  // namespace

// Raw touch calls skip canTouch and go straight to the view; only touchPath checks it, once, up
// front.
void touchesBegan(const std::shared_ptr<View>& view, const std::vector<Point>& points) {
  if (!view) return;
  notePersonInput();
  view->touchesBegan(touchesAt(view, points));
}

void touchesMoved(const std::shared_ptr<View>& view, const std::vector<Point>& points) {
  if (!view) return;
  notePersonInput();
  view->touchesMoved(touchesAt(view, points));
}

void touchesEnded(const std::shared_ptr<View>& view, const std::vector<Point>& points) {
  if (!view) return;
  notePersonInput();
  view->touchesEnded(touchesAt(view, points));
}

bool touchPath(const std::shared_ptr<View>& view, const std::vector<Point>& points) {
  if (!view || points.empty() || !canTouch(*view)) return false;
  touchesBegan(view, {points.front()});
  // Only interior points become moves: a single-point path begins and ends at one point, and a
  // two-point path has no move.
  for (size_t i = 1; i + 1 < points.size(); ++i) touchesMoved(view, {points[i]});
  touchesEnded(view, {points.back()});
  return true;
}

bool tapAlertButton(int index) {
  auto alert = Application::shared()->topAlert();
  if (!alert) return false;
  auto buttons = alert->alertButtonTitles();
  // An index outside the top alert's buttons fails without counting an input.
  if (index < 0 || index >= static_cast<int>(buttons.size())) return false;
  notePersonInput();
  alert->tapAlertButton(index);
  return true;
}

bool tapBarButtonItem(const std::shared_ptr<BarButtonItem>& item) {
  if (!item) return false;
  // A custom view is tapped like any view; otherwise the same holds apply, but there is no
  // visibility or hit test.
  if (auto v = item->customView()) return tap(v);
  if (Application::shared()->isIgnoringInteractionEvents() || detail::touchesBlockedByAnimation()) return false;
  notePersonInput();
  return item->performTap();
}

std::shared_ptr<ViewController> topViewController() {
  auto window = Application::shared()->keyWindow();
  auto vc = window ? window->rootViewController() : nullptr;
  if (!vc) return nullptr;
  // Follows a presented controller only from a controller with no parent, otherwise descends into
  // the visible child; it stops at a controller that has neither.
  for (;;) {
    if (auto p = vc->presentedViewController(); p && !vc->parentViewController()) {
      vc = p;
      continue;
    }
    auto child = vc->visibleChildViewController();
    if (!child) return vc;
    vc = child;
  }
}

namespace {

void addOnce(std::vector<std::string>& list, const std::string& name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& s : list) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// Views a person operates by name: controls, text views, and views a nib
// gave a tap action.
bool isOperable(const View& view) {
  if (dynamic_cast<const Control*>(&view) || dynamic_cast<const TextView*>(&view)) return true;
  for (const auto& g : view.gestureRecognizers())
    if (!g->actionNames().empty()) return true;
  return false;
}

void collectViews(const std::shared_ptr<View>& view, std::vector<std::shared_ptr<View>>& out) {
  out.push_back(view);
  for (const auto& sub : view->subviews()) collectViews(sub, out);
}

}  // namespace

// Gives "(outlet a, b; action c)", leaving out empty parts, or an empty string when both lists are
// empty.
std::string ViewNames::text() const {
  std::vector<std::string> parts;
  if (!outlets.empty()) parts.push_back("outlet " + joined(outlets));
  if (!actions.empty()) parts.push_back("action " + joined(actions));
  if (parts.empty()) return {};
  std::string out = "(" + parts.front();
  for (size_t i = 1; i < parts.size(); ++i) out += "; " + parts[i];
  return out + ")";
}

ViewNames namesOf(const View& view) {
  ViewNames names;
  // Every controller owning a view from this one up to the root is checked for object properties
  // that hold this view and for nib outlet names; addOnce drops duplicates.
  for (const View* v = &view; v; v = v->superview().get()) {
    auto vc = v->viewController();
    if (!vc) continue;
    for (const Property* p : vc->classInfo().properties()) {
      if (p->kind != PropertyKind::Object || !p->get) continue;
      if (p->get(*vc).object().get() == &view) addOnce(names.outlets, p->name);
    }
    for (const auto& name : vc->nibOutletNames(view)) addOnce(names.outlets, name);
  }
  if (auto* control = dynamic_cast<const Control*>(&view))
    for (const auto& a : control->actionNames()) addOnce(names.actions, a);
  for (const auto& g : view.gestureRecognizers())
    for (const auto& a : g->actionNames()) addOnce(names.actions, a);
  return names;
}

std::shared_ptr<Switch> findSwitchByLabel(std::string_view text) {
  auto window = Application::shared()->keyWindow();
  if (!window) return nullptr;
  std::vector<std::shared_ptr<View>> views;
  collectViews(window, views);
  std::shared_ptr<Switch> found;
  // Views come depth first, so a later match is nearer the front and the last one wins.
  for (const auto& v : views) {
    auto s = std::dynamic_pointer_cast<Switch>(v);
    if (!s || !s->isShownOnScreen()) continue;
    if (auto label = s->nameLabel(); label && label->text() == text) found = s;  // later is nearer the front
  }
  return found;
}

ScreenDescription describeScreenLines(const DescribeOptions& options) {
  ScreenDescription out;
  if (options.names) {
    // Names are tagged only when asked for, and only on operable views.
    out.nameTag = [](const View& v) { return isOperable(v) ? namesOf(v).text() : std::string(); };
  }
  auto top = topViewController();
  out.add(top ? top->screenClassName() : std::string("(no screen)"));
  if (top) {
    std::string title = top->navigationItem()->title();
    if (title.empty()) title = top->title();
    if (!title.empty()) out.add("title: " + title);
  }
  if (auto window = Application::shared()->keyWindow()) {
    // Lays out first so the described frames are current.
    window->layoutIfNeeded();
    window->describeTree(out);
  }
  // The tree comes first, then extra describables, then visible alerts, in that order.
  for (auto& d : Application::shared()->screenDescribables()) d->describeScreen(out);
  for (auto& a : Application::shared()->visibleAlerts()) a->describeScreen(out);
  return out;
}

std::string describeScreen(const DescribeOptions& options) { return describeScreenLines(options).text(); }

}  // namespace platform::ui
