#pragma once
// The headless view tree: geometry (frame, bounds, centre, transform), look
// (alpha, hidden, background, border, corner radius), the subview list and its
// order, coordinate conversion, hit testing, gesture recognizers, touches,
// animations that complete through the clock, snapshots into images and the
// screen description used by tests and the terminal front.
//
// Everything here belongs to the main thread.
//
// Geometry follows the phone's model: a view keeps its centre (in its
// superview's coordinates), its bounds (its own coordinates) and a transform
// applied around the centre; the frame is derived from the three. Setting the
// frame while a transform other than the identity is in force sets the centre
// and the bounds size (the frame then reads back as the transformed box).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/object.h"
#include "platform/graphics/color.h"
#include "platform/graphics/context.h"
#include "platform/graphics/font.h"
#include "platform/graphics/geometry.h"
#include "platform/graphics/image.h"

namespace platform::ui {

using graphics::AffineTransform;
using graphics::Color;
using graphics::Font;
using graphics::Image;
using graphics::Point;
using graphics::Rect;
using graphics::Size;

class View;
class ViewController;
class Window;

struct EdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
  friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

// Autoresizing mask bits (the phone's values: 45 = all four margins flexible,
// 18 = flexible width and height).
namespace autoresizing {
inline constexpr unsigned kNone = 0;
inline constexpr unsigned kFlexibleLeftMargin = 1;
inline constexpr unsigned kFlexibleWidth = 2;
inline constexpr unsigned kFlexibleRightMargin = 4;
inline constexpr unsigned kFlexibleTopMargin = 8;
inline constexpr unsigned kFlexibleHeight = 16;
inline constexpr unsigned kFlexibleBottomMargin = 32;
}  // namespace autoresizing

enum class ContentMode { scaleToFill, scaleAspectFit, scaleAspectFill, center, topLeft };

// What a person would see, line by line (see describeScreen() in input.h).
struct ScreenDescription {
  std::vector<std::string> lines;
  // When set, the first line a view gives itself ends with what this answers
  // for the view (nothing when empty): the names a front may use for it.
  std::function<std::string(const View&)> nameTag;
  void add(std::string line) { lines.push_back(std::move(line)); }
  std::string text() const;  // lines joined, each ended by "\n"
};

// Quotes a text for a description line: "text", line breaks shown as \n.
// Given a std::string, call it as ui::quoted: argument-dependent lookup would
// also find std::quoted (a better match) where <iomanip> is included.
std::string quoted(std::string_view text);

// One finger on the screen. Locations are kept in window coordinates.
struct Touch {
  Point windowLocation;
  std::weak_ptr<View> view;  // the view the touch began in
  int tapCount = 1;
  Point locationInView(const View* view) const;
};

enum class GestureState { possible, began, changed, ended, cancelled, failed };

// A tap (one or more taps), long-press or pan recognizer with target callbacks.
// Tests and the terminal front drive recognizers through input.h; a
// recognizer fires only when enabled and its view can take touches.
class GestureRecognizer : public Object {
 public:
  enum class Kind { tap, longPress, pan };
  using Action = std::function<void(GestureRecognizer&)>;

  explicit GestureRecognizer(Kind kind = Kind::tap) : kind_(kind) {}
  static std::shared_ptr<GestureRecognizer> tap(Action action, int numberOfTaps = 1);
  static std::shared_ptr<GestureRecognizer> longPress(Action action, double minimumPressDuration = 0.5);

  Kind kind() const { return kind_; }
  void addTarget(Action action) { actions_.push_back(std::move(action)); }
  // The names of the actions a nib connected to this recognizer, in order.
  const std::vector<std::string>& actionNames() const { return actionNames_; }
  void addActionName(std::string name) { actionNames_.push_back(std::move(name)); }
  int numberOfTapsRequired() const { return taps_; }
  void setNumberOfTapsRequired(int n) { taps_ = n; }
  double minimumPressDuration() const { return minimumPressDuration_; }
  void setMinimumPressDuration(double s) { minimumPressDuration_ = s; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; }
  GestureState state() const { return state_; }
  // This recognizer waits for `other` to fail (a single tap waiting for a double tap).
  void requireToFail(std::shared_ptr<GestureRecognizer> other) { mustFail_ = other; }
  std::shared_ptr<GestureRecognizer> requiredToFail() const { return mustFail_.lock(); }

  std::shared_ptr<View> view() const { return view_.lock(); }
  Point locationInView(const View* view) const;

  // Moves to `state` at the window location and tells every target.
  void fire(GestureState state, Point windowLocation);

  KUVARO_CLASS(GestureRecognizer)

 private:
  friend class View;
  Kind kind_;
  int taps_ = 1;
  double minimumPressDuration_ = 0.5;
  bool enabled_ = true;
  GestureState state_ = GestureState::possible;
  Point location_;
  std::weak_ptr<View> view_;
  std::weak_ptr<GestureRecognizer> mustFail_;
  std::vector<Action> actions_;
  std::vector<std::string> actionNames_;
};

struct AnimationOptions {
  enum class Curve { easeInOut, easeIn, easeOut, linear };
  Curve curve = Curve::easeInOut;
  bool beginFromCurrentState = false;
  bool allowUserInteraction = false;
  // Touches on every window are ignored until the animation completes.
  bool blockTouches = false;
};

// What animate() was asked, kept for tests that check a duration or curve.
struct AnimationRecord {
  double duration = 0;
  double delay = 0;
  AnimationOptions options;
};

class View : public Object {
 public:
  View() = default;
  explicit View(Rect frame);
  ~View() override;

  template <typename T = View>
  static std::shared_ptr<T> make(Rect frame = {}) {
    auto v = std::make_shared<T>();
    v->setFrame(frame);
    return v;
  }

  // Geometry.
  Rect frame() const;
  virtual void setFrame(const Rect& frame);
  Rect bounds() const { return bounds_; }
  virtual void setBounds(const Rect& bounds);
  Point center() const { return center_; }
  void setCenter(Point c) { center_ = c; }
  const AffineTransform& transform() const { return transform_; }
  void setTransform(const AffineTransform& t) { transform_ = t; }

  // Look.
  double alpha() const { return alpha_; }
  void setAlpha(double a);
  bool isHidden() const { return hidden_; }
  virtual void setHidden(bool h) { hidden_ = h; }
  int64_t tag() const { return tag_; }
  void setTag(int64_t t) { tag_ = t; }
  std::optional<Color> backgroundColor() const { return background_; }
  void setBackgroundColor(std::optional<Color> c) { background_ = c; }
  bool isUserInteractionEnabled() const { return userInteraction_; }
  void setUserInteractionEnabled(bool e) { userInteraction_ = e; }
  bool clipsToBounds() const { return clips_; }
  void setClipsToBounds(bool c) { clips_ = c; }
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool o) { opaque_ = o; }
  unsigned autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(unsigned m) { autoresizingMask_ = m; }
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool a) { autoresizesSubviews_ = a; }
  ContentMode contentMode() const { return contentMode_; }
  void setContentMode(ContentMode m) { contentMode_ = m; }
  // Layer look.
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double w) { borderWidth_ = w; }
  Color borderColor() const { return borderColor_; }
  void setBorderColor(Color c) { borderColor_ = c; }
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double r) { cornerRadius_ = r; }

  // Tree.
  // Null while the superview is itself still being constructed (a view may
  // build its subviews in its constructor).
  std::shared_ptr<View> superview() const {
    return superview_ ? std::static_pointer_cast<View>(superview_->weak_from_this().lock()) : nullptr;
  }
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  void addSubview(const std::shared_ptr<View>& view);
  void insertSubview(const std::shared_ptr<View>& view, size_t index);
  void insertSubviewAbove(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling);
  void insertSubviewBelow(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling);
  void bringSubviewToFront(const std::shared_ptr<View>& view);
  void sendSubviewToBack(const std::shared_ptr<View>& view);
  void removeFromSuperview();
  bool isDescendantOf(const View* view) const;
  // This view or the first descendant (depth first) with the tag.
  std::shared_ptr<View> viewWithTag(int64_t tag);
  // The window this view is in, or nullptr.
  Window* window() const;
  // In a window that is visible, with this view and every ancestor shown.
  bool isShownOnScreen() const;

  // The controller whose root view this is (set by the controller).
  std::shared_ptr<ViewController> viewController() const { return controller_.lock(); }

  // Coordinates. A view in another tree (or nullptr) means the window's (the
  // root's) coordinate space.
  Point convertPoint(Point p, const View* to) const;
  Point convertPointFrom(Point p, const View* from) const;
  Rect convertRect(const Rect& r, const View* to) const;
  Rect convertRectFrom(const Rect& r, const View* from) const;

  // Hit testing in this view's coordinates: hidden, transparent and
  // non-interactive views and their subtrees take no touches.
  virtual bool pointInside(Point p) const { return bounds_.contains(p); }
  virtual std::shared_ptr<View> hitTest(Point p);

  // Gestures.
  void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& g);
  void removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& g);
  const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return gestures_; }

  // Touches, delivered by input.h. Default: nothing.
  virtual void touchesBegan(const std::vector<Touch>&) {}
  virtual void touchesMoved(const std::vector<Touch>&) {}
  virtual void touchesEnded(const std::vector<Touch>&) {}
  virtual void touchesCancelled(const std::vector<Touch>&) {}
  // A completed single tap on this view (input.h walks from the tapped view
  // upwards until one answers true). Default: fires enabled one-tap recognizers.
  virtual bool handleTap(Point windowLocation);

  // First responder (one for the whole app: the text field or text view
  // being edited). becomeFirstResponder first asks the current one to resign.
  virtual bool canBecomeFirstResponder() const { return false; }
  virtual bool becomeFirstResponder();
  virtual bool resignFirstResponder();
  bool isFirstResponder() const;
  static std::shared_ptr<View> firstResponder();
  // Resigns the first responder when it is this view or inside it; with
  // force, without asking it (it cannot stay).
  bool endEditing(bool force);

  // Layout: setNeedsLayout marks the view and runs layoutIfNeeded on the main
  // loop's next pass; layoutIfNeeded runs layoutSubviews at once, top down.
  void setNeedsLayout();
  void layoutIfNeeded();
  virtual void layoutSubviews() {}
  virtual Size sizeThatFits(Size size) const { return bounds_.size; }
  void sizeToFit();

  // Hooks.
  virtual void willMoveToSuperview(View*) {}
  virtual void didMoveToSuperview() {}
  virtual void didMoveToWindow() {}
  virtual void awakeFromNib() {}

  // Rendering: the view and its subtree drawn into a new image of the bounds'
  // size at the screen's scale.
  Image snapshot() const;
  // Draws the subtree into ctx, whose user space is this view's bounds, at
  // the context's alpha.
  void renderInContext(graphics::BitmapContext& ctx) const;
  // Draws this view's own content (after the background, before subviews).
  virtual void draw(graphics::BitmapContext&) const {}
  // How strongly the view and its subtree are drawn, as a factor of its
  // alpha: 1, or less for a state drawn faded (a disabled button).
  virtual double drawingFade() const { return 1; }

  // Screen description. A view with a role ("toast", "badge" ...) shows as one
  // line: role followed by the quoted texts of its subtree.
  const std::string& screenRole() const { return role_; }
  void setScreenRole(std::string role) { role_ = std::move(role); }
  // Walks the subtree that is shown (skips hidden, transparent and off-window views).
  void describeTree(ScreenDescription& out) const;
  // This view's lines; the default describes the subviews.
  virtual void describe(ScreenDescription& out) const;
  void describeSubviews(ScreenDescription& out) const;
  // Texts a person reads in this subtree, in order (rows and roles use them).
  virtual void collectTexts(std::vector<std::string>& out) const;

  // Animations: the block applies the end state at once; the completion runs
  // on the main run loop once duration + delay have passed on the clock.
  static void animate(double duration, double delay, AnimationOptions options,
                      std::function<void()> animations, std::function<void(bool)> completion = {});
  static void animate(double duration, std::function<void()> animations,
                      std::function<void(bool)> completion = {});
  static const std::vector<AnimationRecord>& recentAnimations();
  static void clearAnimationRecordsForTesting();
  // Animations started and not yet completed.
  static int runningAnimationCount();
  // With animations off, nothing takes time on screen: an animation's
  // completion, and a controller transition's end, come at the next pass of
  // the main run loop whatever the duration asked (for a screen no one
  // watches move). Main thread; on by default.
  static void setAnimationsEnabled(bool enabled);
  static bool areAnimationsEnabled();

  KUVARO_CLASS(View)

 protected:
  // Stops being first responder without asking anyone (endEditing(true), or
  // its view leaving the window, where a responder cannot stay): a text input
  // ends editing and the keyboard hides. Default: stops being first responder.
  virtual void forceResignFirstResponder();

  template <typename T>
  std::shared_ptr<T> selfAs() {
    return std::static_pointer_cast<T>(shared_from_this());
  }
  template <typename T>
  std::shared_ptr<const T> selfAs() const {
    return std::static_pointer_cast<const T>(shared_from_this());
  }
  void invalidateLayoutFlagOnly() { needsLayout_ = true; }

 private:
  friend class ViewController;
  void insertAt(const std::shared_ptr<View>& view, size_t index);
  void detachFromSuperview();
  void notifyMoved(View* oldWindow);
  void resignResponderLeavingWindow(const View* newWindow);
  void resizeSubviews(Size oldSize);
  void render(graphics::BitmapContext& ctx, double inheritedAlpha) const;
  AffineTransform toSuperview() const;
  AffineTransform toRoot() const;
  bool describedAsShown() const;

  Point center_;
  Rect bounds_;
  AffineTransform transform_;
  double alpha_ = 1;
  bool hidden_ = false;
  int64_t tag_ = 0;
  std::optional<Color> background_;
  bool userInteraction_ = true;
  bool clips_ = false;
  bool opaque_ = false;
  unsigned autoresizingMask_ = 0;
  bool autoresizesSubviews_ = true;
  ContentMode contentMode_ = ContentMode::scaleToFill;
  double borderWidth_ = 0;
  Color borderColor_ = Color::black();
  double cornerRadius_ = 0;
  bool needsLayout_ = false;
  bool layoutScheduled_ = false;
  std::string role_;
  // Non-owning back link: the superview owns its subviews and clears this
  // link when it goes away, so it never dangles.
  View* superview_ = nullptr;
  std::vector<std::shared_ptr<View>> subviews_;
  std::vector<std::shared_ptr<GestureRecognizer>> gestures_;
  std::weak_ptr<ViewController> controller_;
};

}  // namespace platform::ui
