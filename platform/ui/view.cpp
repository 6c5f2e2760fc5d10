/*
 * Views form a tree in which each view owns its subviews through shared pointers and points back
 * to its superview with a raw pointer. Geometry is kept as center, bounds and transform, which
 * toSuperview and toRoot combine for point and rect conversion, hit testing and rendering.
 * Inserting or removing a view runs a fixed sequence: the first responder resigns if it leaves its
 * window, then the will-move, detach, did-move, window and appearance notifications run. Layout
 * requests are merged into one main-queue pass. One weak pointer holds the first responder for all
 * views. Animations apply their changes at once and only delay the completion, while counting
 * running and touch-blocking animations.
 */
#include "platform/ui/view.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/single_instance.h"
#include "platform/foundation/thread_checker.h"
#include "platform/ui/application.h"
#include "platform/ui/detail.h"

namespace platform::ui {

KUVARO_DEFINE_CLASS(GestureRecognizer, platform::Object)
KUVARO_DEFINE_CLASS(View, platform::Object)

std::string ScreenDescription::text() const {
  // Every line ends with a newline, including the last one. An empty description gives an empty
  // string.
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

// Only line breaks are escaped, so each text stays on one line of the description. Every other
// character passes through unchanged.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

Point Touch::locationInView(const View* v) const {
  // A null view returns the window location unchanged.
  return v ? v->convertPointFrom(windowLocation, nullptr) : windowLocation;
}

// ---- Gesture recognizers ----

std::shared_ptr<GestureRecognizer> GestureRecognizer::tap(Action action, int numberOfTaps) {
  auto g = std::make_shared<GestureRecognizer>(Kind::tap);
  g->taps_ = numberOfTaps;
  if (action) g->addTarget(std::move(action));
  return g;
}

std::shared_ptr<GestureRecognizer> GestureRecognizer::longPress(Action action, double minimumPressDuration) {
  auto g = std::make_shared<GestureRecognizer>(Kind::longPress);
  g->minimumPressDuration_ = minimumPressDuration;
  if (action) g->addTarget(std::move(action));
  return g;
}

Point GestureRecognizer::locationInView(const View* v) const {
  return v ? v->convertPointFrom(location_, nullptr) : location_;
}

void GestureRecognizer::fire(GestureState state, Point windowLocation) {
  state_ = state;
  location_ = windowLocation;
  // Keeps the recognizer alive while its targets run, since a target may remove it from its view,
  // and that drops the view's reference.
  auto keep = std::static_pointer_cast<GestureRecognizer>(shared_from_this());
  auto actions = actions_;  // a target may add targets
  for (auto& a : actions) a(*this);
  // Terminal states fall back to possible so the next gesture starts fresh. Began and changed
  // states stay as fired.
  if (state == GestureState::ended || state == GestureState::cancelled || state == GestureState::failed)
    state_ = GestureState::possible;
}

// ---- Geometry ----

View::View(Rect frame) {
  platform::assertOnMain();
  setFrame(frame);
}

View::~View() {
  // The raw back-pointer would dangle after this view is gone. The subviews themselves survive
  // only if something else still owns them.
  for (auto& s : subviews_)
    if (s->superview_ == this) s->superview_ = nullptr;
}

Rect View::frame() const {
  // The frame is not stored. It is the bounds rectangle mapped through toSuperview, so it follows
  // center, bounds and transform.
  Rect local{bounds_.origin.x, bounds_.origin.y, bounds_.size.width, bounds_.size.height};
  return toSuperview().apply(local);
}

void View::setFrame(const Rect& f) {
  Rect r = f.standardized();
  Size old = bounds_.size;
  center_ = {r.midX(), r.midY()};
  if (transform_.isIdentity()) {
    bounds_.size = r.size;
  } else {
    // Undo the scale part so the frame reads back as asked where it can.
    double sx = std::hypot(transform_.a, transform_.b);
    double sy = std::hypot(transform_.c, transform_.d);
    // For example, with a transform that scales by 2, a frame width of 100 gives a bounds width of
    // 50. A zero scale keeps the raw size rather than dividing by zero. The bounds origin is never
    // changed here.
    bounds_.size = {sx ? r.size.width / sx : r.size.width, sy ? r.size.height / sy : r.size.height};
  }
  // Subviews are resized and layout is requested only when the size changed. A move alone does
  // neither.
  if (!(old == bounds_.size)) {
    resizeSubviews(old);
    setNeedsLayout();
  }
}

void View::setBounds(const Rect& b) {
  Size old = bounds_.size;
  bounds_ = b.standardized();
  if (!(old == bounds_.size)) {
    resizeSubviews(old);
    setNeedsLayout();
  }
}

void View::setAlpha(double a) { alpha_ = std::clamp(a, 0.0, 1.0); }

// The phone's autoresizing: flexible parts share the size change evenly.
void View::resizeSubviews(Size oldSize) {
  if (!autoresizesSubviews_) return;
  double dw = bounds_.size.width - oldSize.width;
  double dh = bounds_.size.height - oldSize.height;
  if (dw == 0 && dh == 0) return;
  // For example, if the width grows by 30 and a subview is flexible in its left margin and its
  // width, there are 2 parts, so its x and its width each grow by 15. A flexible trailing margin
  // takes its share with no change to the frame.
  for (auto& s : subviews_) {
    unsigned m = s->autoresizingMask_;
    if (m == 0) continue;
    Rect f = s->frame();
    auto adjust = [](double& origin, double& size, double delta, bool flexLead, bool flexSize,
                     bool flexTrail) {
      int parts = flexLead + flexSize + flexTrail;
      if (parts == 0) return;
      double share = delta / parts;
      if (flexLead) origin += share;
      if (flexSize) size += share;
    };
    adjust(f.origin.x, f.size.width, dw, m & autoresizing::kFlexibleLeftMargin,
           m & autoresizing::kFlexibleWidth, m & autoresizing::kFlexibleRightMargin);
    adjust(f.origin.y, f.size.height, dh, m & autoresizing::kFlexibleTopMargin,
           m & autoresizing::kFlexibleHeight, m & autoresizing::kFlexibleBottomMargin);
    // The subview's own setFrame resizes its subviews in turn, so a change cascades down the tree.
    s->setFrame(f);
  }
}

AffineTransform View::toSuperview() const {
  // bounds point -> centred -> transformed -> moved to the centre.
  Point bc{bounds_.origin.x + bounds_.size.width / 2, bounds_.origin.y + bounds_.size.height / 2};
  // For example, bounds origin (0,0), size 100×50, center (200,300) and an identity transform map
  // the point (0,0) to (-50,-25) and then to (150,275).
  return AffineTransform::translation(-bc.x, -bc.y)
      .concat(transform_)
      .concat(AffineTransform::translation(center_.x, center_.y));
}

AffineTransform View::toRoot() const {
  AffineTransform t;
  const View* v = this;
  while (v) {
    auto sup = v->superview();
    // The topmost view's own toSuperview is never applied, so root coordinates are that view's
    // bounds coordinates.
    if (!sup) break;
    t = t.concat(v->toSuperview());
    v = sup.get();
  }
  return t;
}

Point View::convertPoint(Point p, const View* to) const {
  Point root = toRoot().apply(p);
  // A null target gives root coordinates.
  return to ? to->toRoot().inverted().apply(root) : root;
}

Point View::convertPointFrom(Point p, const View* from) const {
  Point root = from ? from->toRoot().apply(p) : p;
  return toRoot().inverted().apply(root);
}

Rect View::convertRect(const Rect& r, const View* to) const {
  AffineTransform t = toRoot();
  if (to) t = t.concat(to->toRoot().inverted());
  return t.apply(r);
}

Rect View::convertRectFrom(const Rect& r, const View* from) const {
  AffineTransform t = from ? from->toRoot() : AffineTransform{};
  return t.concat(toRoot().inverted()).apply(r);
}

// ---- Tree ----

Window* View::window() const {
  const View* v = this;
  for (;;) {
    // The walk starts at this view, so a Window returns itself.
    if (auto* w = dynamic_cast<const Window*>(v)) return const_cast<Window*>(w);
    auto sup = v->superview();
    if (!sup) return nullptr;
    v = sup.get();
  }
}

bool View::isShownOnScreen() const {
  Window* w = window();
  if (!w || !w->isVisible()) return false;
  for (const View* v = this; v; v = v->superview().get()) {
    // Any ancestor that is hidden or has alpha below 0.01 hides this view.
    if (v->hidden_ || v->alpha_ < 0.01) return false;
  }
  return true;
}

bool View::isDescendantOf(const View* view) const {
  // A view counts as a descendant of itself.
  for (const View* v = this; v; v = v->superview_)
    if (v == view) return true;
  return false;
}

void View::detachFromSuperview() {
  View* sup = superview_;
  if (!sup) return;
  // The back-pointer is cleared before the erase, because nothing of this view may be touched
  // after its last owner lets go.
  superview_ = nullptr;
  auto& list = sup->subviews_;
  auto it = std::find_if(list.begin(), list.end(), [this](const auto& s) { return s.get() == this; });
  if (it != list.end()) list.erase(it);  // may release the last owner of this view
}

void View::insertAt(const std::shared_ptr<View>& view, size_t index) {
  platform::assertOnMain();
  // Refuses a null view, the view itself, and any ancestor of this view, since each would make a
  // cycle.
  if (!view || view.get() == this || isDescendantOf(view.get())) return;
  // The caller's reference may be the very element that detach erases from the old superview's
  // list, so a local copy keeps the view alive.
  auto keep = view;
  Window* oldWindow = view->window();
  bool wasShown = oldWindow && oldWindow->isVisible();
  // Resigns against the destination window. Staying in the same window resigns nothing.
  view->resignResponderLeavingWindow(window());
  // Reordering within the same superview skips willMoveToSuperview.
  if (view->superview_ != this) view->willMoveToSuperview(this);
  view->detachFromSuperview();
  // An index past the end appends.
  index = std::min(index, subviews_.size());
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
  view->superview_ = this;
  view->didMoveToSuperview();
  // Window notifications reach the subtree only when its window actually changed.
  view->notifyMoved(oldWindow);
  Window* w = view->window();
  detail::appearanceAfterMove(*view, wasShown, w && w->isVisible());
}

void View::notifyMoved(View* oldWindow) {
  if (static_cast<View*>(window()) == oldWindow) return;
  didMoveToWindow();
  // Works on a copy because callbacks may change the subview list.
  for (auto& s : std::vector(subviews_)) s->notifyMoved(oldWindow);
}

void View::addSubview(const std::shared_ptr<View>& view) { insertAt(view, subviews_.size()); }

void View::insertSubview(const std::shared_ptr<View>& view, size_t index) { insertAt(view, index); }

void View::insertSubviewAbove(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling) {
  // Detaching first makes the sibling's index reflect the list without the view. For example, for
  // [v, s] with v inserted above s, the list becomes [s] and index 1 gives [s, v].
  if (view && view->superview_ == this) view->detachFromSuperview();
  auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
  insertAt(view, it == subviews_.end() ? subviews_.size() : static_cast<size_t>(it - subviews_.begin()) + 1);
}

void View::insertSubviewBelow(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling) {
  if (view && view->superview_ == this) view->detachFromSuperview();
  auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
  // A sibling that is not found puts the view at the back. Above, the same case puts it at the
  // front.
  insertAt(view, it == subviews_.end() ? 0 : static_cast<size_t>(it - subviews_.begin()));
}

void View::bringSubviewToFront(const std::shared_ptr<View>& view) {
  // Only reorders the list. No move or window notifications run.
  auto it = std::find(subviews_.begin(), subviews_.end(), view);
  if (it == subviews_.end()) return;
  subviews_.erase(it);
  subviews_.push_back(view);
}

void View::sendSubviewToBack(const std::shared_ptr<View>& view) {
  auto it = std::find(subviews_.begin(), subviews_.end(), view);
  if (it == subviews_.end()) return;
  subviews_.erase(it);
  subviews_.insert(subviews_.begin(), view);
}

void View::removeFromSuperview() {
  if (!superview_) return;
  // Keeps this view alive through detach, which may drop the superview's reference.
  auto keep = selfAs<View>();
  Window* oldWindow = window();
  bool wasShown = oldWindow && oldWindow->isVisible();
  resignResponderLeavingWindow(nullptr);
  willMoveToSuperview(nullptr);
  detachFromSuperview();
  didMoveToSuperview();
  notifyMoved(oldWindow);
  detail::appearanceAfterMove(*this, wasShown, false);
}

std::shared_ptr<View> View::viewWithTag(int64_t t) {
  // Searches depth-first, this view first, and returns the first match in subview order.
  if (tag_ == t) return selfAs<View>();
  for (auto& s : subviews_)
    if (auto found = s->viewWithTag(t)) return found;
  return nullptr;
}

// ---- Hit testing and gestures ----

std::shared_ptr<View> View::hitTest(Point p) {
  // A hidden, nearly transparent or non-interactive view hides its whole subtree from touches. The
  // point is in this view's bounds coordinates.
  if (hidden_ || alpha_ < 0.01 || !userInteraction_) return nullptr;
  if (!pointInside(p)) return nullptr;
  // Checks from the frontmost subview, the last one drawn, backwards.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    auto sub = *it;
    Point q = sub->toSuperview().inverted().apply(p);
    if (auto hit = sub->hitTest(q)) return hit;
  }
  return selfAs<View>();
}

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& g) {
  if (!g) return;
  // A recognizer belongs to at most one view at a time.
  if (auto old = g->view()) old->removeGestureRecognizer(g);
  g->view_ = selfAs<View>();
  gestures_.push_back(g);
}

void View::removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& g) {
  auto it = std::find(gestures_.begin(), gestures_.end(), g);
  if (it == gestures_.end()) return;
  (*it)->view_.reset();
  gestures_.erase(it);
}

bool View::handleTap(Point windowLocation) {
  bool handled = false;
  // Only enabled single-tap recognizers fire, each with ended. The list is copied because actions
  // may remove recognizers.
  for (auto& g : std::vector(gestures_)) {
    if (g->kind() == GestureRecognizer::Kind::tap && g->numberOfTapsRequired() == 1 && g->isEnabled()) {
      g->fire(GestureState::ended, windowLocation);
      handled = true;
    }
  }
  return handled;
}

// ---- First responder ----

namespace {
std::weak_ptr<View>& currentResponder() {
  // One responder is shared by all views. It is held weakly, so a destroyed view stops being the
  // responder.
  static std::weak_ptr<View> r;
  return r;
}
}  // namespace

bool View::becomeFirstResponder() {
  if (!canBecomeFirstResponder()) return false;
  auto cur = currentResponder().lock();
  if (cur.get() == this) return true;
  // The current responder must agree to resign. If it refuses, it stays the responder and this
  // call fails.
  if (cur && !cur->resignFirstResponder()) return false;
  currentResponder() = selfAs<View>();
  return true;
}

bool View::resignFirstResponder() {
  if (currentResponder().lock().get() == this) currentResponder().reset();
  return true;
}

bool View::isFirstResponder() const { return currentResponder().lock().get() == this; }

std::shared_ptr<View> View::firstResponder() { return currentResponder().lock(); }

void View::forceResignFirstResponder() {
  if (currentResponder().lock().get() == this) currentResponder().reset();
}

bool View::endEditing(bool force) {
  auto cur = currentResponder().lock();
  // Returns true when no responder lies inside this subtree.
  if (!cur || !cur->isDescendantOf(this)) return true;
  if (!force) return cur->resignFirstResponder();
  cur->forceResignFirstResponder();
  return true;
}

// The first responder inside this subtree, when the subtree moves out of its
// window, resigns before it goes: the keyboard of a screen that was replaced
// while a field was being edited goes away with it.
void View::resignResponderLeavingWindow(const View* newWindow) {
  const View* oldWindow = window();
  if (!oldWindow || oldWindow == newWindow) return;
  auto cur = currentResponder().lock();
  if (cur && cur->isDescendantOf(this)) cur->forceResignFirstResponder();
}

// ---- Layout ----

void View::setNeedsLayout() {
  needsLayout_ = true;
  if (layoutScheduled_) return;
  layoutScheduled_ = true;
  std::weak_ptr<View> weak = std::static_pointer_cast<View>(weak_from_this().lock());
  if (weak.expired()) {
    // Still being constructed: the first layoutIfNeeded picks it up.
    layoutScheduled_ = false;
    return;
  }
  // Queued: one layout at main's next pass, after every change made meanwhile.
  DispatchQueue::main()->async([weak] {
    if (auto v = weak.lock()) {
      v->layoutScheduled_ = false;
      v->layoutIfNeeded();
    }
  });
}

void View::layoutIfNeeded() {
  // Keeps this view alive while layoutSubviews runs. The subviews are visited top-down even when
  // this view itself needed no layout.
  auto keep = weak_from_this().lock();
  if (needsLayout_) {
    needsLayout_ = false;
    layoutSubviews();
  }
  for (auto& s : std::vector(subviews_)) s->layoutIfNeeded();
}

void View::sizeToFit() {
  Size s = sizeThatFits(bounds_.size);
  // Keeps the frame's origin and changes only its size.
  Rect f = frame();
  setFrame({f.origin.x, f.origin.y, s.width, s.height});
}

// ---- Rendering ----

Image View::snapshot() const {
  graphics::BitmapContext ctx(bounds_.size, Screen::scale());
  // The bitmap has the bounds' size at screen scale. It is shifted so the bounds origin lands on
  // the context origin.
  ctx.translateBy(-bounds_.origin.x, -bounds_.origin.y);
  renderInContext(ctx);
  return ctx.makeImage();
}

// Within what the context draws faded already (a button drawing its title), faded with it.
void View::renderInContext(graphics::BitmapContext& ctx) const { render(ctx, ctx.alpha()); }

void View::render(graphics::BitmapContext& ctx, double inheritedAlpha) const {
  if (hidden_ || alpha_ <= 0) return;
  // Alpha multiplies down the tree. For example, a parent at 0.5 and a child at 0.5 draw the child
  // at 0.25, before drawingFade is applied.
  double a = inheritedAlpha * alpha_ * drawingFade();
  ctx.saveState();
  ctx.setAlpha(a);
  if (background_) {
    ctx.setFillColor(*background_);
    if (cornerRadius_ > 0) {
      graphics::Path p;
      p.addRoundedRect(bounds_, cornerRadius_);
      ctx.fill(p);
    } else {
      ctx.fillRect(bounds_);
    }
  }
  if (clips_) ctx.clipToRect(bounds_);
  draw(ctx);
  for (const auto& s : subviews_) {
    if (s->hidden_ || s->alpha_ <= 0) continue;
    ctx.saveState();
    ctx.concat(s->toSuperview());
    s->render(ctx, a);
    ctx.restoreState();
  }
  // The border is drawn after the subviews, so it sits on top of them. It is inset by half its
  // width so the stroke stays inside the bounds.
  if (borderWidth_ > 0) {
    ctx.setStrokeColor(borderColor_);
    ctx.setLineWidth(borderWidth_);
    ctx.strokeRect(bounds_.insetBy(borderWidth_ / 2, borderWidth_ / 2));
  }
  ctx.restoreState();
}

// ---- Screen description ----

bool View::describedAsShown() const {
  if (hidden_ || alpha_ < 0.01) return false;
  Window* w = window();
  // The window itself, and a view outside any window, always count as shown.
  if (!w || w == this) return true;
  Rect inWindow = convertRect(bounds_, nullptr);
  if (bounds_.isEmpty()) return true;  // containers of size zero still show what overflows
  return inWindow.intersects(w->bounds());
}

void View::describeTree(ScreenDescription& out) const {
  if (!describedAsShown()) return;
  const size_t first = out.lines.size();
  // A view with a role writes one line of the role and its quoted texts and does not describe its
  // subviews separately. Otherwise describe runs, which by default recurses.
  if (!role_.empty()) {
    std::vector<std::string> texts;
    collectTexts(texts);
    std::string line = role_;
    for (auto& t : texts) line += " " + ui::quoted(t);
    out.add(line);
  } else {
    describe(out);
  }
  // The name tag goes only on the first line this view added, if it added any.
  if (out.nameTag && out.lines.size() > first) {
    if (std::string tag = out.nameTag(*this); !tag.empty()) out.lines[first] += " " + tag;
  }
}

void View::describe(ScreenDescription& out) const { describeSubviews(out); }

void View::describeSubviews(ScreenDescription& out) const {
  for (const auto& s : subviews_) s->describeTree(out);
}

void View::collectTexts(std::vector<std::string>& out) const {
  for (const auto& s : subviews_)
    if (!s->hidden_ && s->alpha_ >= 0.01) s->collectTexts(out);
}

// ---- Animations ----

namespace {
std::vector<AnimationRecord>& records() {
  static auto* const r =
      keptInstance(new std::vector<AnimationRecord>, "View animations", &View::clearAnimationRecordsForTesting);
  return *r;
}
int& running() {
  static int n = 0;
  return n;
}
int& blocking() {
  static int n = 0;
  return n;
}
// Its address serves as the target identity passed to performAfter.
const char kAnimationTarget = 0;
}  // namespace

bool detail::touchesBlockedByAnimation() { return blocking() > 0; }

void View::animate(double duration, double delay, AnimationOptions options, std::function<void()> animations,
                   std::function<void(bool)> completion) {
  records().push_back({duration, delay, options});
  if (records().size() > 256) records().erase(records().begin());
  if (animations) animations();
  ++running();
  if (options.blockTouches) ++blocking();
  // For example, a duration of 0.3 and a delay of 0.1 complete after 0.4 seconds. Negative values
  // count as zero, and with animations disabled the completion runs on the next pass.
  double total = areAnimationsEnabled() ? std::max(0.0, duration) + std::max(0.0, delay) : 0.0;
  RunLoop::main()->performAfter(
      &kAnimationTarget, "animation",
      [completion = std::move(completion), block = options.blockTouches] {
        // These guards keep the counters from going negative when clearAnimationRecordsForTesting
        // has reset them while completions were pending.
        if (running() > 0) --running();
        if (block && blocking() > 0) --blocking();
        if (completion) completion(true);
      },
      fromSeconds(total), {kCommonModes});
}

void View::animate(double duration, std::function<void()> animations, std::function<void(bool)> completion) {
  animate(duration, 0, AnimationOptions{}, std::move(animations), std::move(completion));
}

const std::vector<AnimationRecord>& View::recentAnimations() { return records(); }

void View::clearAnimationRecordsForTesting() {
  records().clear();
  running() = 0;
  blocking() = 0;
}

int View::runningAnimationCount() { return running(); }

namespace {
bool gAnimationsEnabled = true;
}  // namespace

void View::setAnimationsEnabled(bool enabled) { gAnimationsEnabled = enabled; }
bool View::areAnimationsEnabled() { return gAnimationsEnabled; }

}  // namespace platform::ui
