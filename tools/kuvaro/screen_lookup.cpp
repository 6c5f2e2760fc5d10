#include "tools/kuvaro/screen_lookup.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/thread_checker.h"
#include "platform/ui/bars.h"
#include "platform/ui/input.h"
#include "platform/ui/nib.h"

namespace kuvaro {

using namespace platform::ui;

namespace {

// Every view of the subtree, depth first in drawing order (back to front).
void collect(const std::shared_ptr<View>& view, std::vector<std::shared_ptr<View>>& out) {
  out.push_back(view);
  for (const auto& sub : view->subviews()) collect(sub, out);
}

// The parts of the keyboard shown that are views: the bar above the keys,
// an input view in place of the system keys.
std::vector<std::shared_ptr<View>> keyboardParts() {
  std::vector<std::shared_ptr<View>> parts;
  if (auto keyboard = shownKeyboard()) {
    if (keyboard->accessoryView) parts.push_back(keyboard->accessoryView);
    if (keyboard->inputView) parts.push_back(keyboard->inputView);
  }
  return parts;
}

// The part of the keyboard shown that holds the view, or nullptr.
std::shared_ptr<View> keyboardPartHolding(const View& view) {
  if (view.window()) return nullptr;
  for (auto& part : keyboardParts()) {
    if (part.get() == &view || view.isDescendantOf(part.get())) return part;
  }
  return nullptr;
}

// The key window's views, then the keyboard's, which lie above them: every
// view a finger may be meant for, back to front.
std::vector<std::shared_ptr<View>> windowViews() {
  platform::assertOnMain();
  std::vector<std::shared_ptr<View>> out;
  if (auto window = Application::shared()->keyWindow()) collect(window, out);
  for (const auto& part : keyboardParts()) collect(part, out);
  return out;
}

// Whether the keyboard lies over `at` (coordinates of `window`).
bool underKeyboard(const Window& window, Point at) {
  auto keyboard = shownKeyboard();
  return keyboard && keyboard->frame.contains({at.x + window.frame().minX(), at.y + window.frame().minY()});
}

bool insideControl(const View& view) {
  for (auto v = view.superview(); v; v = v->superview()) {
    if (dynamic_cast<const Control*>(v.get())) return true;
  }
  return false;
}

// The view lying over `target` that holds `hit`: the top of the branch that
// holds it and not the target (a toast's layer over the window, say).
std::shared_ptr<View> coverOf(const std::shared_ptr<View>& hit, const View& target) {
  auto cover = hit;
  for (auto up = hit->superview(); up && !target.isDescendantOf(up.get()); up = up->superview()) cover = up;
  return cover;
}

// A view as the screen shows it, on one line.
std::string seen(const View& view);

TapOutcome outcome(TapOutcome::Kind kind, std::string why) { return {kind, std::move(why)}; }

// The layer laid on the window over the target's place (over `at` alone,
// window coordinates, when given) that takes every touch there (the modal
// loading toast): nothing under it is reached, whether shown, hidden or
// disabled, as nothing is under an alert. A target that left the window (its
// screen changed under the toast) lies under a layer over the whole window.
std::shared_ptr<View> layerOver(const View& target, std::optional<Point> at = std::nullopt) {
  std::shared_ptr<Window> keyWindow;
  Window* window = target.window();
  if (!window) {
    keyWindow = Application::shared()->keyWindow();
    window = keyWindow.get();
  }
  if (!window) return nullptr;
  const Rect place = target.window() ? target.convertRect(target.bounds(), nullptr) : window->bounds();
  const auto& layers = window->subviews();
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    const auto& layer = *it;
    if (layer.get() == &target || target.isDescendantOf(layer.get())) return nullptr;
    const bool over = at ? layer->frame().contains(*at) : layer->frame().contains(place);
    if (isShown(*layer) && layer->isUserInteractionEnabled() && over) return layer;
  }
  return nullptr;
}

// What lies above the window's views at `at` (window coordinates), for a
// finger meant for `target`: an alert or sheet, the keyboard, or a layer over
// the window that takes touches there (`wholePlace`: one over the target's
// whole place). Tapped when nothing does.
TapOutcome coverAt(const View& target, Point at, bool wholePlace) {
  if (auto alert = coveringAlert()) return outcome(TapOutcome::Kind::covered, "covered by " + *alert);
  if (keyboardPartHolding(target)) return {};
  if (Window* window = target.window(); window && underKeyboard(*window, at))
    return outcome(TapOutcome::Kind::keyboard, "covered by the keyboard");
  if (auto layer = layerOver(target, wholePlace ? std::nullopt : std::optional<Point>(at)))
    return outcome(TapOutcome::Kind::covered, "covered by " + seen(*layer));
  return {};
}

// Where a finger at `at` (window coordinates) meant for `target` lands: the
// view the touch goes to, or why it does not reach the target. A shown alert
// or sheet lies over the whole window (it is kept apart from the window's
// views, so the window's hit test never meets it): nothing under it is
// reached, whatever the window would do with the touch.
//
// The keyboard lies above the window in turn: a finger where it lies meets
// the keyboard, and a target on the keyboard (`at` then in the coordinates of
// its part) is reached through the keyboard alone, whatever the window's
// layers are.
//
// A tap on a view that takes no touches lands on the view around it, where
// it reads the view's text (a row's label); a stroke is drawn only by a view
// that takes the touch itself.
enum class Touch { tap, stroke };
TapOutcome reach(const View& target, Point at, std::shared_ptr<View>& hit, Touch touch = Touch::tap) {
  if (TapOutcome covered = coverAt(target, at, true); !covered.tapped()) return covered;
  const auto part = keyboardPartHolding(target);
  if (!isShown(target)) return outcome(TapOutcome::Kind::unavailable, "it is not shown");
  for (const View* v = &target; v; v = v->superview().get()) {
    if (auto* c = dynamic_cast<const Control*>(v); c && !c->isEnabled())
      return outcome(TapOutcome::Kind::unavailable, "it is disabled");
  }
  View& root = part ? *part : *target.window();
  if (!canTouch(root)) return outcome(TapOutcome::Kind::held, "the app takes no touches now (a transition or its own wait)");
  hit = root.hitTest(at);
  if (!hit) return outcome(TapOutcome::Kind::untaken, "nothing there takes a touch");
  if (hit.get() == &target || hit->isDescendantOf(&target)) return {};
  if (target.isDescendantOf(hit.get())) {
    // A text is read on its row; a control has to get the touch itself.
    if (touch == Touch::tap && !target.isUserInteractionEnabled()) return {};
    return outcome(TapOutcome::Kind::covered, "a touch there reaches " + seen(*hit) + " around it, not it");
  }
  return outcome(TapOutcome::Kind::covered, "covered by " + seen(*coverOf(hit, target)));
}

// A finger on `view` at `at` (its coordinates; its centre when not given).
// Once the touch reaches the view, `act` (when given) stands for the part of
// the view under the finger (a bar button, a segment); otherwise the view the
// touch lands on and its ancestors are offered the tap in turn.
TapOutcome finger(const std::shared_ptr<View>& view, std::optional<Point> at, const std::function<bool()>& act) {
  if (!view) return outcome(TapOutcome::Kind::unavailable, "it is gone");
  const Rect b = view->bounds();
  const Point where = view->convertPoint(at.value_or(Point{b.midX(), b.midY()}), nullptr);
  std::shared_ptr<View> hit;
  TapOutcome reached = reach(*view, where, hit);
  if (!reached.tapped()) return reached;
  platform::ui::notePersonInput();
  if (act) return act() ? TapOutcome{} : outcome(TapOutcome::Kind::untaken, "it did not answer the tap");
  for (auto v = hit; v; v = v->superview()) {
    if (v->handleTap(where)) return {};
  }
  return outcome(TapOutcome::Kind::untaken, "nothing there takes a tap");
}

// Whether a finger could reach the view now (nothing is tapped).
bool reachable(const View& view) { return touchOutcome(view).tapped(); }

Tappable tapView(std::string what, const std::shared_ptr<View>& view) {
  std::weak_ptr<View> weak = view;
  return {std::move(what), [weak] { return fingerTap(weak.lock()); }};
}

std::optional<Tappable> barItemTitled(std::string_view title) {
  for (const auto& vc : visibleControllers()) {
    auto nav = std::dynamic_pointer_cast<NavigationController>(vc);
    if (!nav || nav->isNavigationBarHidden()) continue;
    auto bar = nav->navigationBar();
    std::weak_ptr<NavigationBar> weakBar = bar;
    const auto layout = bar->itemLayout();
    if (auto top = bar->topItem()) {
      for (const auto* list : {&top->leftBarButtonItems(), &top->rightBarButtonItems()}) {
        const auto& rects = list == &top->leftBarButtonItems() ? layout.left : layout.right;
        for (size_t i = 0; i < list->size(); ++i) {
          const auto& item = (*list)[i];
          if (item->title() != title) continue;
          if (auto custom = item->customView()) return tapView("bar button " + quoted(title), custom);
          std::weak_ptr<BarButtonItem> weak = item;
          const Point at = i < rects.size() ? Point{rects[i].midX(), rects[i].midY()} : Point{};
          return Tappable{"bar button " + quoted(title), [weakBar, weak, at] {
                            auto i = weak.lock();
                            return finger(weakBar.lock(), at, [i] { return i && i->performTap(); });
                          }};
        }
      }
    }
    if (!bar->backButtonTitle().empty() && bar->backButtonTitle() == title) {
      const Point at{layout.back.midX(), layout.back.midY()};
      return Tappable{"back button " + quoted(title), [weakBar, at] {
                        auto b = weakBar.lock();
                        return finger(b, at, [b] { return b->tapBackButton(); });
                      }};
    }
  }
  return std::nullopt;
}

std::optional<Tappable> segmentOrTabTitled(const std::shared_ptr<View>& view, std::string_view title) {
  // The segments and the tab items share the width of their control evenly.
  auto partAt = [](const View& v, size_t i, size_t n) {
    const Rect b = v.bounds();
    return Point{b.minX() + b.width() * (static_cast<double>(i) + 0.5) / static_cast<double>(n), b.midY()};
  };
  if (auto seg = std::dynamic_pointer_cast<SegmentedControl>(view)) {
    for (int i = 0; i < seg->numberOfSegments(); ++i) {
      if (seg->titleForSegment(i) != title) continue;
      std::weak_ptr<SegmentedControl> weak = seg;
      const Point at = partAt(*seg, static_cast<size_t>(i), static_cast<size_t>(seg->numberOfSegments()));
      return Tappable{"segment " + quoted(title), [weak, i, at] {
                        auto s = weak.lock();
                        return finger(s, at, [s, i] { return s->tapSegment(i); });
                      }};
    }
  }
  if (auto tabs = std::dynamic_pointer_cast<TabBar>(view)) {
    const auto& items = tabs->items();
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i]->title() != title) continue;
      std::weak_ptr<TabBar> weak = tabs;
      const Point at = partAt(*tabs, i, items.size());
      return Tappable{"tab " + quoted(title), [weak, i, at] {
                        auto t = weak.lock();
                        return finger(t, at, [t, i] { return t->tapItem(static_cast<int>(i)); });
                      }};
    }
  }
  return std::nullopt;
}

// How far from its label a switch may sit and still be the label's switch.
constexpr double kBesideGap = 40;

// The switch on the label's row (the label's vertical centre falls within it)
// nearest to the label, within kBesideGap of it.
std::shared_ptr<Switch> switchBeside(const View& label, const std::vector<std::shared_ptr<View>>& views) {
  const Rect l = label.convertRect(label.bounds(), nullptr).standardized();
  std::shared_ptr<Switch> best;
  double bestGap = kBesideGap;
  for (const auto& v : views) {
    auto sw = std::dynamic_pointer_cast<Switch>(v);
    if (!sw || !isShown(*sw)) continue;
    const Rect r = sw->convertRect(sw->bounds(), nullptr).standardized();
    if (l.midY() < r.minY() || l.midY() > r.maxY()) continue;
    const double gap = r.maxX() <= l.minX() ? l.minX() - r.maxX() : (r.minX() >= l.maxX() ? r.minX() - l.maxX() : 0);
    if (gap <= bestGap) {
      best = sw;
      bestGap = gap;
    }
  }
  return best;
}

// ---- Nib connections (recorded by the nib loader) ----

bool connectedTo(const View& view, std::string_view action) {
  auto has = [action](const std::vector<std::string>& names) {
    return std::find(names.begin(), names.end(), action) != names.end();
  };
  if (auto* control = dynamic_cast<const Control*>(&view); control && has(control->actionNames())) return true;
  for (const auto& g : view.gestureRecognizers())
    if (has(g->actionNames())) return true;
  return false;
}

// The view in the controller's view that sends `action` (a control, or the
// view of a gesture recognizer): the first one shown, else the first one.
std::shared_ptr<View> viewSending(const ViewController& vc, std::string_view action) {
  auto root = vc.viewIfLoaded();
  if (!root) return nullptr;
  std::vector<std::shared_ptr<View>> views;
  collect(root, views);
  std::shared_ptr<View> first;
  for (const auto& v : views) {
    if (!connectedTo(*v, action)) continue;
    if (isShown(*v)) return v;
    if (!first) first = v;
  }
  return first;
}

// The titles of the buttons on the bar above the keys that end the editing.
constexpr std::string_view kPutAwayTitles[] = {"隐藏", "收起", "完成"};

// How far apart the places tried beside the field being edited lie.
constexpr double kBesideStep = 4;

// Whether the view takes a tap itself: a control or field, a text view, a
// row, a grid item, a tab bar, or a view with a single-tap recognizer.
bool takesTaps(const View& v) {
  if (dynamic_cast<const Control*>(&v) || dynamic_cast<const TextView*>(&v) ||
      dynamic_cast<const TableViewCell*>(&v) || dynamic_cast<const CollectionViewCell*>(&v) ||
      dynamic_cast<const TabBar*>(&v))
    return true;
  for (const auto& g : v.gestureRecognizers()) {
    if (g->kind() == GestureRecognizer::Kind::tap && g->isEnabled() && g->numberOfTapsRequired() == 1) return true;
  }
  return false;
}

// Whether a touch that lands on `hit` is taken by a screen's own background:
// the first view from it up that takes taps is the root view of a screen a
// person sees.
bool takenByBackground(const std::shared_ptr<View>& hit) {
  for (auto v = hit; v; v = v->superview()) {
    if (!takesTaps(*v)) continue;
    for (const auto& vc : visibleControllers())
      if (vc->viewIfLoaded() == v) return true;
    return false;
  }
  return false;
}

double distanceTo(const Rect& r, Point p) {
  const double dx = std::max({r.minX() - p.x, 0.0, p.x - r.maxX()});
  const double dy = std::max({r.minY() - p.y, 0.0, p.y - r.maxY()});
  return std::hypot(dx, dy);
}

// A tap on the screen's background beside the field being edited.
std::optional<Tappable> tapBesideField() {
  auto window = Application::shared()->keyWindow();
  auto field = View::firstResponder();
  if (!window || !field || field->window() != window.get()) return std::nullopt;
  const Rect edited = field->convertRect(field->bounds(), nullptr);
  std::vector<std::pair<double, Point>> places;
  const Rect area = window->bounds();
  for (double y = area.minY() + kBesideStep / 2; y < area.maxY(); y += kBesideStep) {
    for (double x = area.minX() + kBesideStep / 2; x < area.maxX(); x += kBesideStep) {
      if (!underKeyboard(*window, {x, y})) places.emplace_back(distanceTo(edited, {x, y}), Point{x, y});
    }
  }
  std::stable_sort(places.begin(), places.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [distance, at] : places) {
    auto hit = window->hitTest(at);
    if (!hit || !takenByBackground(hit)) continue;
    std::weak_ptr<View> weak = hit;
    const Point inHit = hit->convertPointFrom(at, nullptr);
    return Tappable{"a tap beside the field", [weak, inHit] { return finger(weak.lock(), inHit, {}); }};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Tappable> keyboardPutAway() {
  auto keyboard = shownKeyboard();
  if (!keyboard) return std::nullopt;
  if (keyboard->accessoryView) {
    std::vector<std::shared_ptr<View>> bar;
    collect(keyboard->accessoryView, bar);
    for (const auto& v : bar) {
      auto button = std::dynamic_pointer_cast<Button>(v);
      if (!button || !isShown(*button)) continue;
      const std::string title = button->currentTitle();
      if (std::find(std::begin(kPutAwayTitles), std::end(kPutAwayTitles), title) != std::end(kPutAwayTitles))
        return tapView(title, button);
    }
  }
  return tapBesideField();
}

std::optional<Tappable> keyboardKey(std::string_view title) {
  auto keyboard = shownKeyboard();
  if (!keyboard || !keyboard->hasReturnKey || title != ShownKeyboard::kReturnKeyTitle) return std::nullopt;
  return Tappable{"key " + quoted(title), [] {
                    if (auto alert = coveringAlert()) return outcome(TapOutcome::Kind::covered, "covered by " + *alert);
                    auto responder = View::firstResponder();
                    if (!shownKeyboard() || !responder) return outcome(TapOutcome::Kind::unavailable, "the keyboard is gone");
                    if (touchesHeld())
                      return outcome(TapOutcome::Kind::held, "the app takes no touches now (a transition or its own wait)");
                    platform::ui::notePersonInput();
                    if (auto field = std::dynamic_pointer_cast<TextField>(responder)) {
                      field->pressReturn();
                    } else if (auto text = std::dynamic_pointer_cast<TextView>(responder)) {
                      text->insertText("\n");
                    }
                    return TapOutcome{};
                  }};
}

std::optional<std::string> coveringAlert() {
  auto alert = Application::shared()->topAlert();
  if (!alert) return std::nullopt;
  ScreenDescription lines;
  alert->describeScreen(lines);
  return lines.lines.empty() ? alert->alertKind() : lines.lines.front();
}

TapOutcome touchOutcome(const View& view) {
  std::shared_ptr<View> hit;
  const Rect b = view.bounds();
  return reach(view, view.convertPoint({b.midX(), b.midY()}, nullptr), hit);
}

StrokeOutcome strokeOutcome(const View& view, const std::vector<Point>& points) {
  for (size_t i = 0; i < points.size(); ++i) {
    const Point at = view.convertPoint(points[i], nullptr);
    std::shared_ptr<View> hit;
    TapOutcome met = i == 0 ? reach(view, at, hit, Touch::stroke) : coverAt(view, at, false);
    if (!met.tapped()) return {std::move(met), i};
  }
  return {};
}

std::optional<Point> placeToTouch(const View& view) {
  const Rect b = view.bounds();
  const Point centre{b.midX(), b.midY()};
  std::shared_ptr<View> hit;
  const TapOutcome atCentre = reach(view, view.convertPoint(centre, nullptr), hit);
  if (atCentre.tapped()) return centre;
  Window* window = view.window();
  if (atCentre.kind != TapOutcome::Kind::keyboard || !window) return std::nullopt;
  // A person puts the finger on what they see of it, as near its middle as
  // they can.
  std::vector<std::pair<double, Point>> places;
  for (double y = b.minY() + kBesideStep / 2; y < b.maxY(); y += kBesideStep) {
    for (double x = b.minX() + kBesideStep / 2; x < b.maxX(); x += kBesideStep) {
      const Point at = view.convertPoint({x, y}, nullptr);
      if (window->bounds().contains(at) && !underKeyboard(*window, at))
        places.emplace_back(std::hypot(x - centre.x, y - centre.y), Point{x, y});
    }
  }
  std::stable_sort(places.begin(), places.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [distance, place] : places) {
    if (reach(view, view.convertPoint(place, nullptr), hit).tapped()) return place;
  }
  return std::nullopt;
}

std::shared_ptr<ScrollView> scrollViewAroundEditing() {
  auto field = View::firstResponder();
  if (!field || !shownKeyboard()) return nullptr;
  for (auto v = field->superview(); v; v = v->superview()) {
    auto scroll = std::dynamic_pointer_cast<ScrollView>(v);
    if (scroll && scroll->isScrollEnabled() && placeToTouch(*scroll)) return scroll;
  }
  return nullptr;
}

std::vector<std::shared_ptr<ViewController>> visibleControllers() {
  platform::assertOnMain();
  std::vector<std::shared_ptr<ViewController>> out;
  for (auto vc = topViewController(); vc; vc = vc->parentViewController()) out.push_back(vc);
  return out;
}

bool isShown(const View& view) {
  if (!view.window() && !keyboardPartHolding(view)) return false;
  for (const View* v = &view; v; v = v->superview().get()) {
    if (v->isHidden() || v->alpha() < 0.01) return false;
  }
  return true;
}

std::optional<Tappable> findByTitle(std::string_view title) {
  std::optional<Tappable> shownButNotTouchable;
  std::optional<Tappable> found;
  auto consider = [&](Tappable t, const std::shared_ptr<View>& v) {
    if (reachable(*v)) {
      found = std::move(t);  // later in drawing order is nearer the front
    } else if (!found) {
      shownButNotTouchable = std::move(t);
    }
  };
  auto views = windowViews();
  for (const auto& v : views) {
    if (!isShown(*v)) continue;
    if (auto b = std::dynamic_pointer_cast<Button>(v); b && b->currentTitle() == title) {
      consider(tapView("button " + quoted(title), b), b);
    } else if (auto t = segmentOrTabTitled(v, title)) {
      consider(std::move(*t), v);
    }
  }
  if (found) return found;
  if (auto item = barItemTitled(title)) return item;
  for (const auto& v : views) {
    if (!isShown(*v) || insideControl(*v)) continue;
    if (auto l = std::dynamic_pointer_cast<Label>(v); l && l->text() == title) {
      if (auto sw = switchBeside(*l, views)) {
        consider(tapView("switch beside " + quoted(title), sw), sw);
      } else {
        consider(tapView("text " + quoted(title), l), l);
      }
    }
  }
  if (found) return found;
  return shownButNotTouchable;
}

std::shared_ptr<View> findOutlet(std::string_view name) {
  for (const auto& vc : visibleControllers()) {
    if (auto view = std::dynamic_pointer_cast<View>(vc->valueForKey(name).object())) return view;
  }
  for (const auto& vc : visibleControllers()) {
    if (auto view = vc->nibOutlet(name)) return view;
  }
  return nullptr;
}

std::optional<Tappable> findAction(std::string_view action) {
  for (const auto& vc : visibleControllers()) {
    if (auto view = viewSending(*vc, action)) return tapView("action " + std::string(action), view);
  }
  return std::nullopt;
}

TapOutcome fingerTap(const std::shared_ptr<View>& view) { return finger(view, std::nullopt, {}); }

std::shared_ptr<View> findShownSender(std::string_view action) {
  for (const auto& vc : visibleControllers()) {
    if (auto view = viewSending(*vc, action); view && isShown(*view)) return view;
  }
  return nullptr;
}

namespace {

// What a person sees of the view, on one line.
std::string describeOne(const View& view) {
  if (dynamic_cast<const TableView*>(&view)) return "table";
  if (dynamic_cast<const CollectionView*>(&view)) return "grid";
  if (dynamic_cast<const WebView*>(&view)) return "web page";
  if (dynamic_cast<const ScrollView*>(&view)) return "scroll view";
  ScreenDescription lines;
  if (dynamic_cast<const Control*>(&view) || dynamic_cast<const TextView*>(&view)) view.describe(lines);
  if (!lines.lines.empty()) return lines.lines.front();
  std::vector<std::string> texts;
  view.collectTexts(texts);
  std::string line = "view";
  for (size_t i = 0; i < texts.size() && i < 2; ++i) line += " " + platform::ui::quoted(texts[i]);
  if (texts.size() > 2) line += " ...";
  return line;
}

std::string seen(const View& view) {
  // A view with a role (a toast) says so; other views by what they show.
  ScreenDescription lines;
  view.describeTree(lines);
  if (lines.lines.size() == 1) return lines.lines.front();
  return describeOne(view);
}

void addName(std::vector<std::string>& names, std::string name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
}

}  // namespace

std::vector<NamedView> namedViews() {
  // Outlet names by view: the screens' property tables first, then their nibs.
  std::vector<std::pair<const View*, std::string>> outlets;
  for (const auto& vc : visibleControllers()) {
    for (const platform::Property* p : vc->classInfo().properties()) {
      if (p->kind != platform::PropertyKind::Object) continue;
      if (auto view = std::dynamic_pointer_cast<View>(vc->valueForKey(p->name).object()))
        outlets.emplace_back(view.get(), p->name);
    }
    for (const auto& [name, view] : vc->nibOutlets()) outlets.emplace_back(view.get(), name);
  }
  std::vector<NamedView> out;
  for (const auto& v : windowViews()) {
    if (!isShown(*v)) continue;
    NamedView named;
    for (const auto& [view, name] : outlets)
      if (view == v.get()) addName(named.names, name);
    if (auto* control = dynamic_cast<const Control*>(v.get()))
      for (const auto& action : control->actionNames()) addName(named.names, action);
    for (const auto& g : v->gestureRecognizers())
      for (const auto& action : g->actionNames()) addName(named.names, action);
    if (named.names.empty()) continue;
    named.description = describeOne(*v);
    out.push_back(std::move(named));
  }
  return out;
}

std::shared_ptr<View> Field::view() const {
  if (textField) return textField;
  return textView;
}

Field findField(std::string_view name) {
  auto fieldOf = [](const std::shared_ptr<View>& v) {
    Field f;
    f.textField = std::dynamic_pointer_cast<TextField>(v);
    f.textView = std::dynamic_pointer_cast<TextView>(v);
    return f;
  };
  if (Field f = fieldOf(findOutlet(name))) return f;
  Field shownField;
  for (const auto& v : windowViews()) {
    auto tf = std::dynamic_pointer_cast<TextField>(v);
    if (tf && tf->placeholder() == name && isShown(*tf)) shownField = fieldOf(tf);
  }
  return shownField;
}

std::shared_ptr<ScrollView> findScrollView(std::string_view name) {
  if (!name.empty()) return std::dynamic_pointer_cast<ScrollView>(findOutlet(name));
  // A table scrolls as any scroll view does. One a finger can reach comes
  // before one out of reach (a closed side bar's menu), a paging one first.
  std::shared_ptr<ScrollView> best;
  int bestRank = -1;
  for (const auto& v : windowViews()) {
    auto s = std::dynamic_pointer_cast<ScrollView>(v);
    if (!s || !isShown(*s)) continue;
    const int rank = (reachable(*s) ? 2 : 0) + (s->isPagingEnabled() ? 1 : 0);
    if (rank >= bestRank) {  // later in drawing order is nearer the front
      best = s;
      bestRank = rank;
    }
  }
  return best;
}

}  // namespace kuvaro
