/*
 * Draws, describes and drives the basic controls, from labels and buttons to text inputs,
 * switches, sliders and pickers. Taps and scripted input (handleTap, replaceRange, tapSegment,
 * slideTo, pickRow, pickDate) change a control's state, then report it through the control's
 * targets via sendActionsForControlEvents, through delegates, or through the default notification
 * center. The text inputs share one begin/end editing sequence, which posts keyboard frame
 * changes; shownKeyboard reads the first responder to report which keyboard is up. Each draw
 * paints its control from current state alone, and each describe adds a one-line text form of it
 * to a screen description.
 */
#include "platform/ui/controls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <utility>

#include "platform/foundation/clock.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/text.h"
#include "platform/ui/application.h"

namespace platform::ui {

KUVARO_DEFINE_CLASS(Label, View)
KUVARO_DEFINE_CLASS(Control, View)
KUVARO_DEFINE_CLASS(ImageView, View)
KUVARO_DEFINE_CLASS(Button, Control)
KUVARO_DEFINE_CLASS(TextField, Control)
KUVARO_DEFINE_CLASS(TextView, View)
KUVARO_DEFINE_CLASS(Switch, Control)
KUVARO_DEFINE_CLASS(SegmentedControl, Control)
KUVARO_DEFINE_CLASS(Slider, Control)
KUVARO_DEFINE_CLASS(PageControl, Control)
KUVARO_DEFINE_CLASS(ActivityIndicatorView, View)
KUVARO_DEFINE_CLASS(PickerView, View)
KUVARO_DEFINE_CLASS(DatePicker, Control)

namespace {

// Text drawn vertically centred in `r`, as labels and fields do.
void drawCentredText(graphics::BitmapContext& ctx, const std::string& text, const Rect& r, const Font& font,
                     Color color, TextAlignment alignment, int lines, LineBreakMode mode) {
  if (text.empty()) return;
  // The box's height is the measured text height capped at r's, centred in r; e.g. r 40 high with
  // text measuring 18 gives a box starting 11 points down, 18 high. Text taller than r starts at
  // r's top.
  Size s = graphics::measureText(text, font, r.width(), lines, mode);
  double h = std::min(s.height, r.height());
  Rect box{r.origin.x, r.origin.y + (r.height() - h) / 2, r.width(), h};
  ctx.drawText(text, box, font, color, alignment, mode);
}

// The keyboard moving to `endY` (screen height: hidden).
void postKeyboardFrame(double height, bool showing) {
  // y is the keyboard's top edge: the screen height minus the keyboard height when showing, the
  // screen height itself when hiding. The end frame goes out as x, y, width, height, with x always
  // 0.
  Rect screen = Screen::bounds();
  double y = showing ? screen.height() - height : screen.height();
  Dictionary info;
  info.set(kKeyboardFrameEndKey, Array{Value(0.0), Value(y), Value(screen.width()), Value(height)});
  info.set(kKeyboardAnimationDurationKey, Value(kKeyboardAnimationDuration));
  info.set(kKeyboardAnimationCurveKey, Value(7));
  NotificationCenter::defaultCenter().post(kKeyboardWillChangeFrameNotification, nullptr, std::move(info));
}

double keyboardHeightFor(const std::shared_ptr<View>& inputView, const std::shared_ptr<View>& accessory) {
  // A custom input view's own height replaces the standard keyboard height, and an accessory view
  // adds its height on top; e.g. a 44-point accessory over the standard keyboard gives
  // kKeyboardHeight + 44.
  double h = inputView ? inputView->bounds().height() : kKeyboardHeight;
  if (accessory) h += accessory->bounds().height();
  return h;
}

// Gives one bullet per count; displayText passes the UTF-16 length, so a character outside the BMP
// shows as two bullets.
std::string bullets(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "\xE2\x97\x8F";  // ●
  return s;
}

// Replaces a UTF-16 range of `text`; the range is clamped to the text.
std::string spliced(const std::string& text, size_t location, size_t length, const std::string& with) {
  // Example: on "abc", location 5 and length 2 clamp to 3 and 0, so `with` is appended. Location 1
  // with length 9 clamps the length to 2, giving "a" + with.
  size_t total = text::utf16Length(text);
  location = std::min(location, total);
  length = std::min(length, total - location);
  return text::utf16Substring(text, 0, location) + with + text::utf16Substring(text, location + length);
}

// The UTF-16 range of the last character of non-empty `text`: one unit, or
// two for a character outside the BMP.
std::pair<size_t, size_t> lastCharacterRange(const std::string& text) {
  size_t n = text::utf16Length(text);
  // The final unit counts as the second half of a pair when the substring starting at it has no
  // UTF-16 length. Given at least two units, the range then covers both. E.g. "ab" gives {1, 1}.
  size_t cut = text::utf16Length(text::utf16Substring(text, n - 1)) == 0 && n >= 2 ? 2 : 1;
  return {n - cut, cut};
}

// Editing begins alike in every text input: nothing to do when it already has
// the keyboard, the delegate may refuse, the responder chain must accept; then
// `began` does the input's own part. The input stays alive throughout, even if
// a delegate lets go of it.
template <typename Input, typename Began>
bool beginTextEditing(Input& input, Began began) {
  // Being already first responder counts as success, so a second tap on a focused input does not
  // re-run the delegate calls or the keyboard post.
  if (input.isFirstResponder()) return true;
  if (!input.canBecomeFirstResponder()) return false;
  auto keep = input.shared_from_this();
  if (auto d = input.delegate(); d && !d->shouldBeginEditing(input)) return false;
  // Calls the View base version directly. The inputs override becomeFirstResponder with a call to
  // this function, so a virtual call here would recurse.
  if (!input.View::becomeFirstResponder()) return false;
  began();
  return true;
}

// Editing ends alike too: nothing to do without the keyboard, the delegate
// may refuse (unless the input is forced out); then the input resigns and
// `ended` does its own part.
template <typename Input, typename Ended>
bool endTextEditing(Input& input, bool ask, Ended ended) {
  // An input that is not editing reports success without running `ended`, so didEndEditing and the
  // hiding keyboard post happen once per editing session.
  if (!input.isFirstResponder()) return true;
  auto keep = input.shared_from_this();
  if (auto d = input.delegate(); ask && d && !d->shouldEndEditing(input)) return false;
  // The View version is called for the same reason as in beginTextEditing, and its result is not
  // checked: once the delegate allows it, editing is treated as over.
  input.View::resignFirstResponder();
  ended();
  return true;
}

// ---- Wheels, as pickers and date pickers draw them ----

constexpr double kWheelFontSize = 20;
// Used for every date picker wheel, and for any picker component whose delegate reports no
// positive row height.
constexpr double kDefaultWheelRowHeight = 44;
constexpr int kWheelReach = 2;  // rows shown on each side of the selected one

// The title at an offset from a wheel's selected row (0: the selected row);
// nullopt where the wheel has no row.
using WheelTitles = std::function<std::optional<std::string>(int offset)>;

// One wheel in `column`, its selected row centred: each row further from it
// is smaller and fainter, as the rows turning away on a real wheel are.
void drawWheel(graphics::BitmapContext& ctx, const Rect& column, double rowHeight, const WheelTitles& titleAt) {
  // Opacity by distance from the selected row: full, then 0.45, then 0.22 two rows away. The
  // array's size is tied to kWheelReach.
  static constexpr float kAlpha[kWheelReach + 1] = {1, 0.45f, 0.22f};
  for (int offset = -kWheelReach; offset <= kWheelReach; ++offset) {
    const std::optional<std::string> title = titleAt(offset);
    if (!title || title->empty()) continue;
    const int distance = std::abs(offset);
    // Row `offset` is centred that many row heights from the column's middle, inset 2 points on
    // each side. E.g. with 44-point rows, offset -1 spans midY - 66 to midY - 22.
    const Rect row{column.minX() + 2, column.midY() - rowHeight / 2 + offset * rowHeight,
                   std::max(0.0, column.width() - 4), rowHeight};
    // The font shrinks 2 points per row of distance: 20, 18, 16.
    drawCentredText(ctx, *title, row, Font(kWheelFontSize - 2 * distance), Color::gray(0, kAlpha[distance]),
                    TextAlignment::center, 1, LineBreakMode::truncateTail);
  }
}

// The wheels side by side across `bounds`, within its clip, with the thin
// lines above and below the selected rows.
void drawWheels(graphics::BitmapContext& ctx, const Rect& bounds,
                const std::vector<std::pair<Rect, WheelTitles>>& wheels, const std::vector<double>& rowHeights) {
  if (wheels.empty()) return;
  ctx.saveState();
  ctx.clipToRect(bounds);
  for (size_t i = 0; i < wheels.size(); ++i) drawWheel(ctx, wheels[i].first, rowHeights[i], wheels[i].second);
  // The band lines use the first wheel's row height, so they frame the other wheels' selected rows
  // only when those wheels share that height.
  const double band = rowHeights.front();
  ctx.setFillColor(Color::gray(0, 0.2f));
  // Both hairlines are 0.5 high: one ends at the band's top edge, the other starts at its bottom
  // edge.
  ctx.fillRect({bounds.minX(), bounds.midY() - band / 2 - 0.5, bounds.width(), 0.5});
  ctx.fillRect({bounds.minX(), bounds.midY() + band / 2, bounds.width(), 0.5});
  ctx.restoreState();
}

}  // namespace

// ---- Label ----

Label::Label() { setUserInteractionEnabled(false); }
// Goes through the default constructor, so a label built with a frame also ignores touches.
Label::Label(Rect frame) : Label() { setFrame(frame); }

Rect Label::textRectForBounds(const Rect& b, int lines) const {
  // Empty text gives a zero-sized rect at the bounds' origin instead of a measured one.
  if (text_.empty()) return {b.origin.x, b.origin.y, 0, 0};
  Size s = graphics::measureText(text_, font_, b.width(), lines, mode_);
  // Both dimensions are capped at b's, so the rect never reaches past the bounds.
  return {b.origin.x, b.origin.y, std::min(s.width, b.width()), std::min(s.height, b.height())};
}

Size Label::sizeThatFits(Size size) const {
  if (text_.empty()) return {0, 0};
  // A non-positive proposed width is passed to the measurement as 0. The line count and break mode
  // are the label's own.
  return graphics::measureText(text_, font_, size.width > 0 ? size.width : 0, lines_, mode_);
}

void Label::draw(graphics::BitmapContext& ctx) const {
  // The highlighted colour applies only while highlighted, and only if one was set.
  Color c = highlighted_ && highlightedTextColor_ ? *highlightedTextColor_ : textColor_;
  drawCentredText(ctx, text_, bounds(), font_, c, alignment_, lines_, mode_);
}

void Label::describe(ScreenDescription& out) const {
  if (text_.empty()) return;
  // The marker appears only when the highlight changes what is seen: the label is highlighted, a
  // highlighted colour is set, and it differs from the normal colour.
  bool showsHighlight = highlighted_ && highlightedTextColor_ && !(*highlightedTextColor_ == textColor_);
  out.add("label " + quoted(text_) + (showsHighlight ? " [highlighted]" : ""));
}

void Label::collectTexts(std::vector<std::string>& out) const {
  if (!text_.empty()) out.push_back(text_);
}

// ---- Control ----

namespace control_event {
unsigned fromName(std::string_view n) {
  static const std::pair<const char*, unsigned> names[] = {
      {"touchDown", kTouchDown},           {"touchDownRepeat", kTouchDownRepeat},
      {"touchDragInside", kTouchDragInside}, {"touchUpInside", kTouchUpInside},
      {"touchUpOutside", kTouchUpOutside}, {"touchCancel", kTouchCancel},
      {"valueChanged", kValueChanged},     {"editingDidBegin", kEditingDidBegin},
      {"editingChanged", kEditingChanged}, {"editingDidEnd", kEditingDidEnd},
      {"editingDidEndOnExit", kEditingDidEndOnExit}};
  for (auto& [name, bit] : names)
    if (n == name) return bit;
  // An unknown name gives 0, which addTarget ignores, so a misspelled event registers nothing.
  return 0;
}
}  // namespace control_event

void Control::addTarget(unsigned events, Action action) {
  // A zero mask or an empty action is dropped silently. Duplicate registrations are kept, and each
  // one runs.
  if (events && action) targets_.emplace_back(events, std::move(action));
}

void Control::sendActionsForControlEvents(unsigned events) {
  // Holds the control alive while actions run, since an action may drop the last other reference
  // to it.
  auto keep = selfAs<Control>();
  auto targets = targets_;  // an action may add or remove targets
  // Every target whose mask shares any bit with `events` runs, in the order added. A target
  // matching several bits of one call still runs once.
  for (auto& [mask, action] : targets)
    if (mask & events) action(*this);
}

ControlState Control::state() const {
  // States rank disabled, highlighted, selected, normal. A disabled, selected control reports
  // disabled, so per-state lookups for it fall to the disabled entry or to normal.
  if (!enabled_) return ControlState::disabled;
  if (highlighted_) return ControlState::highlighted;
  if (selected_) return ControlState::selected;
  return ControlState::normal;
}

bool Control::handleTap(Point windowLocation) {
  // A disabled control leaves the tap unhandled and sends no events.
  if (!enabled_) return false;
  auto keep = selfAs<Control>();
  // A tap is played as a whole touch: highlighted during touchDown, unhighlighted before
  // touchUpInside, so targets of each event see the matching highlight. Subclasses overriding
  // setHighlighted, such as Button, refresh in between.
  setHighlighted(true);
  sendActionsForControlEvents(control_event::kTouchDown);
  setHighlighted(false);
  sendActionsForControlEvents(control_event::kTouchUpInside);
  // The base View handling runs after the control's events, and the tap counts as handled whatever
  // it answers.
  View::handleTap(windowLocation);
  return true;
}

// ---- ImageView ----

ImageView::ImageView() { setUserInteractionEnabled(false); }
ImageView::ImageView(Rect frame) : ImageView() { setFrame(frame); }
ImageView::ImageView(Image image) : ImageView() {
  image_ = std::move(image);
  // A view made from an image takes the image's size, placed at the origin.
  setFrame({0, 0, image_.size().width, image_.size().height});
}

void ImageView::draw(graphics::BitmapContext& ctx) const {
  // The highlighted image wins only while highlighted and only when it is non-empty.
  const Image& img = highlighted_ && !highlightedImage_.isEmpty() ? highlightedImage_ : image_;
  if (img.isEmpty()) return;
  Rect b = bounds();
  Size is = img.size();
  Rect r = b;
  switch (contentMode()) {
    case ContentMode::scaleToFill:
      break;
    case ContentMode::scaleAspectFit:
    case ContentMode::scaleAspectFill: {
      // Example with 100×50 bounds and a 200×200 image: sx 0.5, sy 0.25. Aspect fit takes 0.25,
      // drawing 50×50 from x 25; aspect fill takes 0.5, drawing 100×100 from y -25, past the top
      // and bottom.
      double sx = b.width() / is.width, sy = b.height() / is.height;
      double s = contentMode() == ContentMode::scaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
      r = {b.midX() - is.width * s / 2, b.midY() - is.height * s / 2, is.width * s, is.height * s};
      break;
    }
    case ContentMode::center:
      // center and topLeft draw the image at its own size, which may reach past the bounds.
      r = {b.midX() - is.width / 2, b.midY() - is.height / 2, is.width, is.height};
      break;
    case ContentMode::topLeft:
      r = {b.origin.x, b.origin.y, is.width, is.height};
      break;
  }
  ctx.drawImage(img, r);
}

// ---- Button ----

Button::Button() {
  // The title label starts centred, 15-point and white; make() gives system buttons another
  // colour.
  titleLabel_ = std::make_shared<Label>();
  titleLabel_->setTextAlignment(TextAlignment::center);
  titleLabel_->setFont(Font(15));
  titleLabel_->setTextColor(Color::white());
  imageView_ = std::make_shared<ImageView>();
}

Button::Button(Rect frame) : Button() { setFrame(frame); }

std::shared_ptr<Button> Button::make(Type type, Rect frame) {
  auto b = std::make_shared<Button>(frame);
  b->type_ = type;
  // After the type's colour is set, refresh makes the label and image view show the current
  // state's values from the start.
  if (type == Type::system) b->setTitleColor(Color::rgba(0, 0.478f, 1));
  b->refresh();
  return b;
}

namespace {
template <typename M>
auto forState(const M& map, ControlState s) -> const typename M::mapped_type* {
  auto it = map.find(s);
  if (it == map.end()) it = map.find(ControlState::normal);
  return it == map.end() ? nullptr : &it->second;
}
}  // namespace

void Button::setTitle(std::string title, ControlState s) {
  titles_[s] = std::move(title);
  refresh();
}

std::string Button::titleForState(ControlState s) const {
  auto* t = forState(titles_, s);
  return t ? *t : std::string();
}

void Button::setTitleColor(Color c, ControlState s) {
  titleColors_[s] = c;
  refresh();
}

Color Button::titleColorForState(ControlState s) const {
  auto* c = forState(titleColors_, s);
  // A colour missing for both the state and normal falls back to white, the label's initial
  // colour.
  return c ? *c : Color::white();
}

void Button::setImage(Image image, ControlState s) {
  images_[s] = std::move(image);
  refresh();
}

Image Button::imageForState(ControlState s) const {
  auto* i = forState(images_, s);
  return i ? *i : Image();
}

void Button::setBackgroundImage(Image image, ControlState s) {
  // No refresh is needed here: draw reads the background for the current state each time.
  backgrounds_[s] = std::move(image);
}

Image Button::backgroundImageForState(ControlState s) const {
  auto* i = forState(backgrounds_, s);
  return i ? *i : Image();
}

// Each state setter refreshes after the base change, since the state, and with it the shown title,
// colour and image, may have changed.
void Button::setEnabled(bool e) {
  Control::setEnabled(e);
  refresh();
}
void Button::setSelected(bool s) {
  Control::setSelected(s);
  refresh();
}
void Button::setHighlighted(bool h) {
  Control::setHighlighted(h);
  refresh();
}

void Button::refresh() {
  ControlState s = state();
  titleLabel_->setText(titleForState(s));
  titleLabel_->setTextColor(titleColorForState(s));
  imageView_->setImage(imageForState(s));
  setNeedsLayout();
}

void Button::layoutSubviews() {
  Rect b = bounds();
  Size is = imageView_->image().size();
  // An image larger than the button is shrunk to the button's bounds (the
  // image view fills its frame), never drawn over what lies around it.
  is.width = std::min(is.width, b.width());
  is.height = std::min(is.height, b.height());
  bool hasTitle = !titleLabel_->text().empty();
  // With a title, the image sits at the left edge; without one, it is centred horizontally. It is
  // centred vertically either way.
  if (!imageView_->image().isEmpty()) {
    double x = hasTitle ? b.origin.x : b.midX() - is.width / 2;
    imageView_->setFrame({x, b.midY() - is.height / 2, is.width, is.height});
  }
  // The title starts after the image only when both are present. E.g. 100×44 bounds, a 20×20 image
  // and a title give the image {0, 12, 20, 20} and the label x 20, width 80, before insets.
  double left = imageView_->image().isEmpty() || !hasTitle ? 0 : is.width;
  const EdgeInsets& in = titleInsets_;
  // The title insets shrink the label's frame, and any size they would make negative is floored to
  // 0.
  titleLabel_->setFrame({b.origin.x + left + in.left, b.origin.y + in.top,
                         std::max(0.0, b.width() - left - in.left - in.right), std::max(0.0, b.height() - in.top - in.bottom)});
}

void Button::setTitleEdgeInsets(EdgeInsets insets) {
  titleInsets_ = insets;
  setNeedsLayout();
}

void Button::draw(graphics::BitmapContext& ctx) const {
  // The title label and image view are not subviews (so that apps see only
  // their own subviews); they are drawn here.
  const_cast<Button*>(this)->layoutSubviews();
  // A background image for the state is stretched over the whole bounds, under the image and
  // title.
  Image bg = backgroundImageForState(state());
  if (!bg.isEmpty()) ctx.drawImage(bg, bounds());
  // The image is drawn first, then the title, each with the context moved to its frame's origin,
  // so the title lies over the image where they overlap.
  for (const View* v : {static_cast<const View*>(imageView_.get()), static_cast<const View*>(titleLabel_.get())}) {
    ctx.saveState();
    Rect f = v->frame();
    ctx.translateBy(f.origin.x, f.origin.y);
    v->renderInContext(ctx);
    ctx.restoreState();
  }
}

void Button::describe(ScreenDescription& out) const {
  std::string t = currentTitle();
  // A button without a current title is listed as "(image)", whether or not it has an image.
  std::string line = "button " + (t.empty() ? std::string("(image)") : quoted(t));
  if (!isEnabled()) line += " [disabled]";
  if (isSelected()) line += " [selected]";
  out.add(line);
}

void Button::collectTexts(std::vector<std::string>& out) const {
  std::string t = currentTitle();
  if (!t.empty()) out.push_back(t);
}

// ---- TextField ----

TextField::TextField() = default;
TextField::TextField(Rect frame) { setFrame(frame); }

void TextField::setLeftView(std::shared_ptr<View> v) { leftView_ = std::move(v); }
void TextField::setRightView(std::shared_ptr<View> v) { rightView_ = std::move(v); }

bool TextField::becomeFirstResponder() {
  return beginTextEditing(*this, [this] {
    // Inside the began step the order is: the editing flag, optional clearing, the delegate's
    // didBeginEditing, the editingDidBegin targets, then the keyboard post. The delegate and
    // targets therefore already see cleared text.
    editing_ = true;
    if (clearsOnBegin_) text_.clear();
    if (auto d = delegate()) d->didBeginEditing(*this);
    sendActionsForControlEvents(control_event::kEditingDidBegin);
    postKeyboardFrame(keyboardHeightFor(inputView_, accessoryView_), true);
  });
}

// A normal resign lets the delegate refuse. forceResignFirstResponder skips the question and
// discards the result.
bool TextField::resignFirstResponder() { return endEditingAsking(true); }

void TextField::forceResignFirstResponder() { endEditingAsking(false); }

bool TextField::endEditingAsking(bool ask) {
  return endTextEditing(*this, ask, [this] {
    editing_ = false;
    if (auto d = delegate()) d->didEndEditing(*this);
    sendActionsForControlEvents(control_event::kEditingDidEnd);
    // The hiding post uses the same height calculation as the showing one, so both frames agree
    // while the input views stay the same.
    postKeyboardFrame(keyboardHeightFor(inputView_, accessoryView_), false);
  });
}

void TextField::textChangedByUser() {
  sendActionsForControlEvents(control_event::kEditingChanged);
  // Each user edit sends editingChanged to targets and then posts the text-did-change
  // notification, with the field as sender.
  NotificationCenter::defaultCenter().post(kTextFieldTextDidChangeNotification, this);
}

bool TextField::replaceRange(size_t location, size_t length, const std::string& t) {
  // Edits are refused on a disabled field and when the delegate says no. The delegate sees the
  // range as passed in, before clamping.
  if (!isEnabled()) return false;
  auto keep = selfAs<TextField>();
  if (auto d = delegate(); d && !d->shouldChangeCharacters(*this, location, length, t)) return false;
  // spliced clamps the range, so an out-of-range location appends instead of failing.
  text_ = spliced(text_, location, length, t);
  textChangedByUser();
  return true;
}

bool TextField::insertText(const std::string& t) { return replaceRange(text::utf16Length(text_), 0, t); }

bool TextField::deleteBackward() {
  if (text_.empty()) return false;
  auto [location, length] = lastCharacterRange(text_);
  // Goes through replaceRange, so the enabled check and the delegate's veto apply to deletions
  // too.
  return replaceRange(location, length, "");
}

bool TextField::clearByUser() {
  auto keep = selfAs<TextField>();
  // Clearing consults only the delegate's shouldClear; unlike replaceRange, it does not check
  // isEnabled.
  if (auto d = delegate(); d && !d->shouldClear(*this)) return false;
  text_.clear();
  textChangedByUser();
  return true;
}

bool TextField::pressReturn() {
  auto keep = selfAs<TextField>();
  bool ok = true;
  // Without a delegate, return is accepted and editingDidEndOnExit is sent. The field does not
  // resign here.
  if (auto d = delegate()) ok = d->shouldReturn(*this);
  if (ok) sendActionsForControlEvents(control_event::kEditingDidEndOnExit);
  return ok;
}

std::string TextField::displayText() const {
  // Empty text shows the placeholder, which may itself be empty; secure text shows bullets.
  if (text_.empty()) return placeholder_;
  return secure_ ? bullets(text::utf16Length(text_)) : text_;
}

bool TextField::handleTap(Point) {
  if (!isEnabled()) return false;
  // The tap counts as handled even when the delegate or the responder chain refuses editing.
  becomeFirstResponder();
  return true;
}

void TextField::draw(graphics::BitmapContext& ctx) const {
  if (borderStyle_ == TextBorderStyle::line || borderStyle_ == TextBorderStyle::roundedRect) {
    ctx.setStrokeColor(Color::gray(0.7f));
    ctx.strokeRect(bounds().insetBy(0.5, 0.5));
  }
  // When the text is empty, the placeholder is drawn in light grey whatever the text colour. The
  // text is inset 4 points at each side and clipped to one line.
  Color c = text_.empty() ? Color::gray(0.7f) : textColor_;
  drawCentredText(ctx, displayText(), bounds().insetBy(4, 0), font_, c, alignment_, 1, LineBreakMode::clip);
}

void TextField::describe(ScreenDescription& out) const {
  std::string line = "field ";
  // The placeholder is quoted even when empty. Secure text is described by its bullets, never by
  // the real text.
  if (text_.empty()) {
    line += "(placeholder " + quoted(placeholder_) + ")";
  } else {
    line += quoted(displayText());
  }
  if (secure_) line += " [secure]";
  if (!isEnabled()) line += " [disabled]";
  if (editing_) line += " [editing]";
  out.add(line);
}

void TextField::collectTexts(std::vector<std::string>& out) const {
  std::string t = displayText();
  if (!t.empty()) out.push_back(t);
}

// ---- The keyboard on screen ----

std::optional<ShownKeyboard> shownKeyboard() {
  auto responder = View::firstResponder();
  // A keyboard counts as shown only for a first responder that is in a window and is a text field
  // or text view currently editing. Anything else gives nullopt.
  if (!responder || !responder->window()) return std::nullopt;
  ShownKeyboard k;
  if (auto field = std::dynamic_pointer_cast<TextField>(responder); field && field->isEditing()) {
    k.inputView = field->inputView();
    k.accessoryView = field->inputAccessoryView();
    k.type = field->keyboardType();
  } else if (auto text = std::dynamic_pointer_cast<TextView>(responder); text && text->isEditing()) {
    // Text views give neither an accessory view nor a keyboard type, so their keyboard height
    // ignores accessories and the type stays at its default.
    k.inputView = text->inputView();
  } else {
    return std::nullopt;
  }
  const Rect screen = Screen::bounds();
  const double height = keyboardHeightFor(k.inputView, k.accessoryView);
  // The frame spans the screen's width at its bottom, with the same height postKeyboardFrame
  // posts.
  k.frame = {0, screen.height() - height, screen.width(), height};
  // A return key is shown only on the standard keyboard with a type other than the digit pads; a
  // custom input view never has one.
  k.hasReturnKey = !k.inputView && !isDigitPad(k.type);
  return k;
}

bool isDigitPad(KeyboardType type) {
  return type == KeyboardType::numberPad || type == KeyboardType::decimalPad || type == KeyboardType::phonePad;
}

// ---- TextView ----

TextView::TextView() = default;
TextView::TextView(Rect frame) { setFrame(frame); }

bool TextView::becomeFirstResponder() {
  return beginTextEditing(*this, [this] {
    // Text views send no control events; only the delegate hears that editing began.
    editing_ = true;
    if (auto d = delegate()) d->didBeginEditing(*this);
    postKeyboardFrame(keyboardHeightFor(inputView_, nullptr), true);
  });
}

bool TextView::resignFirstResponder() { return endEditingAsking(true); }

void TextView::forceResignFirstResponder() { endEditingAsking(false); }

bool TextView::endEditingAsking(bool ask) {
  return endTextEditing(*this, ask, [this] {
    editing_ = false;
    if (auto d = delegate()) d->didEndEditing(*this);
    postKeyboardFrame(keyboardHeightFor(inputView_, nullptr), false);
  });
}

bool TextView::replaceRange(size_t location, size_t length, const std::string& t) {
  // A read-only text view refuses every edit. The only gate here is editable, not an enabled flag.
  if (!editable_) return false;
  auto keep = selfAs<TextView>();
  if (auto d = delegate(); d && !d->shouldChangeText(*this, location, length, t)) return false;
  text_ = spliced(text_, location, length, t);
  // didChange follows every accepted change, deletions through deleteBackward included.
  if (auto d = delegate()) d->didChange(*this);
  return true;
}

bool TextView::insertText(const std::string& t) { return replaceRange(text::utf16Length(text_), 0, t); }

bool TextView::deleteBackward() {
  if (text_.empty()) return false;
  auto [location, length] = lastCharacterRange(text_);
  return replaceRange(location, length, "");
}

bool TextView::handleTap(Point) {
  // Taps on a read-only text view are left unhandled.
  if (!editable_) return false;
  becomeFirstResponder();
  return true;
}

void TextView::draw(graphics::BitmapContext& ctx) const {
  Rect b = bounds();
  Rect r{b.origin.x + inset_.left, b.origin.y + inset_.top, b.width() - inset_.left - inset_.right,
         b.height() - inset_.top - inset_.bottom};
  // Unlike a label's, the text is not centred vertically: it is drawn straight into the inset
  // rect.
  if (!text_.empty()) ctx.drawText(text_, r, font_, textColor_);
}

void TextView::describe(ScreenDescription& out) const {
  // An editable view is listed even when empty; a read-only one only when it has text. Subviews
  // are described afterwards in either case.
  if (!text_.empty() || editable_) out.add("text " + quoted(text_) + (editable_ ? "" : " [read-only]"));
  describeSubviews(out);
}

void TextView::collectTexts(std::vector<std::string>& out) const {
  if (!text_.empty()) out.push_back(text_);
}

// ---- Switch, segments, slider, pages, spinner ----

Switch::Switch() { setFrame({0, 0, 51, 31}); }
// A switch always has a 51×31 size; only the frame's origin is taken.
Switch::Switch(Rect frame) { setFrame({frame.origin.x, frame.origin.y, 51, 31}); }

bool Switch::handleTap(Point windowLocation) {
  if (!isEnabled()) return false;
  // The value flips before Control::handleTap sends touchDown and touchUpInside, so those targets
  // already see the new value; valueChanged follows them.
  on_ = !on_;
  Control::handleTap(windowLocation);
  sendActionsForControlEvents(control_event::kValueChanged);
  return true;
}

std::shared_ptr<Label> Switch::nameLabel() const {
  // The naming label is a sibling label with visible text whose vertical span contains the
  // switch's vertical middle. Among those, the horizontally nearest wins.
  auto parent = superview();
  if (!parent) return nullptr;
  const Rect me = frame();
  std::shared_ptr<Label> nearest;
  double nearestGap = 0;
  for (const auto& sibling : parent->subviews()) {
    auto label = std::dynamic_pointer_cast<Label>(sibling);
    // Labels that are empty, hidden, or under 0.01 alpha are skipped.
    if (!label || label->text().empty() || label->isHidden() || label->alpha() < 0.01) continue;
    const Rect f = label->frame();
    if (me.midY() < f.minY() || me.midY() > f.maxY()) continue;
    // The gap is the horizontal space between the two frames, 0 when they overlap. E.g. a label
    // ending at x 100 and a switch starting at x 108 give 8.
    double gap = std::max({0.0, f.minX() - me.maxX(), me.minX() - f.maxX()});
    // Strict less-than keeps the earliest subview on a tie.
    if (!nearest || gap < nearestGap) {
      nearest = label;
      nearestGap = gap;
    }
  }
  return nearest;
}

void Switch::draw(graphics::BitmapContext& ctx) const {
  const Rect b = bounds();
  const double radius = b.height() / 2;
  graphics::Path track;
  track.addRoundedRect(b, radius);
  ctx.setFillColor(on_ ? Color::fromHex(0x4CD964) : Color::fromHex(0xE3E3E3));
  ctx.fill(track);
  const double inset = 2, knob = b.height() - 2 * inset;
  // The knob's diameter is the height minus 4, e.g. 27 on a 31-high switch. It sits 2 points in
  // from the right end when on and from the left end when off.
  const double x = on_ ? b.maxX() - inset - knob : b.minX() + inset;
  const Rect knobRect{x, b.minY() + inset, knob, knob};
  ctx.setFillColor(Color::white());
  ctx.fillEllipse(knobRect);
  ctx.setStrokeColor(Color::gray(0, 0.15f));
  ctx.setLineWidth(0.5);
  ctx.strokeEllipse(knobRect);
}

void Switch::describe(ScreenDescription& out) const {
  std::string line = "switch ";
  if (auto label = nameLabel()) line += quoted(label->text()) + ": ";
  out.add(line + (on_ ? "on" : "off") + (isEnabled() ? "" : " [disabled]"));
}

// Every segment starts enabled. The enabled flags stay index-aligned with the titles through
// inserts and removal.
SegmentedControl::SegmentedControl(std::vector<std::string> titles)
    : titles_(std::move(titles)), enabled_(titles_.size(), true) {}

void SegmentedControl::insertSegment(std::string title, int index) {
  // The index is clamped, so a negative index inserts first and a too-large one appends.
  index = std::clamp(index, 0, numberOfSegments());
  titles_.insert(titles_.begin() + index, std::move(title));
  enabled_.insert(enabled_.begin() + index, true);
  // A selected segment at or after the insertion point moves up one, so the same title stays
  // selected. E.g. with 1 selected, inserting at 0 makes it 2.
  if (selected_ >= index) ++selected_;
}

void SegmentedControl::removeAllSegments() {
  titles_.clear();
  enabled_.clear();
  selected_ = kNoSegment;
}

void SegmentedControl::setTitle(std::string title, int index) {
  // Setters ignore out-of-range indices; getters read them as an empty title or a disabled
  // segment.
  if (index >= 0 && index < numberOfSegments()) titles_[index] = std::move(title);
}

std::string SegmentedControl::titleForSegment(int index) const {
  return index >= 0 && index < numberOfSegments() ? titles_[index] : std::string();
}

void SegmentedControl::setEnabledForSegment(bool e, int index) {
  if (index >= 0 && index < numberOfSegments()) enabled_[index] = e;
}

bool SegmentedControl::isEnabledForSegment(int index) const {
  return index >= 0 && index < numberOfSegments() && enabled_[index];
}

void SegmentedControl::setSelectedSegmentIndex(int i) {
  // Any index outside 0 to count-1 clears the selection to kNoSegment.
  selected_ = i >= 0 && i < numberOfSegments() ? i : kNoSegment;
}

bool SegmentedControl::tapSegment(int index) {
  // A tap is refused when the control is disabled, or when the segment is disabled or out of
  // range.
  if (!isEnabled() || !isEnabledForSegment(index)) return false;
  auto keep = selfAs<SegmentedControl>();
  // Re-tapping the selected segment answers true but sends no valueChanged.
  bool changed = selected_ != index;
  selected_ = index;
  if (changed) sendActionsForControlEvents(control_event::kValueChanged);
  return true;
}

bool SegmentedControl::handleTap(Point windowLocation) {
  int n = numberOfSegments();
  if (n == 0) return false;
  Point p = convertPointFrom(windowLocation, nullptr);
  double w = bounds().width() / n;
  // Segments take equal shares of the width. E.g. 300 wide with 3 segments gives 100 each: a tap
  // at local x 250 picks 2, and a tap at the right edge (300) is clamped to 2.
  int index = w > 0 ? std::clamp(static_cast<int>((p.x - bounds().origin.x) / w), 0, n - 1) : 0;
  return tapSegment(index);
}

void SegmentedControl::draw(graphics::BitmapContext& ctx) const {
  const int n = numberOfSegments();
  const Rect b = bounds();
  // Nothing is drawn with no segments, or with a width or height that is not positive (including
  // NaN).
  if (n == 0 || !(b.width() > 0) || !(b.height() > 0)) return;
  constexpr double kRadius = 4, kLine = 1;
  // A disabled control draws at 0.4 alpha. A disabled segment's fill and title are multiplied by
  // 0.4 again.
  const float fade = isEnabled() ? 1 : 0.4f;
  const Color tint = tint_.value_or(Color::fromHex(0x007AFF));
  auto faded = [](Color c, float f) { return c.withAlpha(c.a * f); };
  const Rect outline = b.insetBy(kLine / 2, kLine / 2);
  graphics::Path shape;
  shape.addRoundedRect(outline, kRadius);
  const double w = b.width() / n;
  auto segment = [&](int i) { return Rect{b.minX() + w * i, b.minY(), w, b.height()}; };
  if (selected_ >= 0 && selected_ < n) {
    // The outline's rounded ends shape the first and last segments' fill.
    ctx.saveState();
    ctx.clipToRect(segment(selected_));
    ctx.setFillColor(faded(tint, fade * (enabled_[selected_] ? 1 : 0.4f)));
    ctx.fill(shape);
    ctx.restoreState();
  }
  ctx.setStrokeColor(faded(tint, fade));
  ctx.setLineWidth(kLine);
  ctx.stroke(shape);
  ctx.setFillColor(faded(tint, fade));
  // The dividers are centred on each boundary between segments; there are none at the outer edges.
  for (int i = 1; i < n; ++i) ctx.fillRect({b.minX() + w * i - kLine / 2, b.minY(), kLine, b.height()});
  const Font font(13);
  for (int i = 0; i < n; ++i) {
    // The selected title is white over the tint fill; the others are in the tint.
    const Color text = i == selected_ ? Color::white() : tint;
    drawCentredText(ctx, titles_[i], segment(i).insetBy(4, 0), font, faded(text, fade * (enabled_[i] ? 1 : 0.4f)),
                    TextAlignment::center, 1, LineBreakMode::truncateTail);
  }
}

void SegmentedControl::describe(ScreenDescription& out) const {
  std::string line = "segments";
  for (int i = 0; i < numberOfSegments(); ++i) {
    std::string q = quoted(titles_[i]);
    // The selected title is wrapped in brackets after quoting; the others are quoted only.
    line += " " + (i == selected_ ? "[" + q + "]" : q);
  }
  out.add(line);
}

// The upper bound is the larger of min and max, so clamp never receives an upper bound below its
// lower one. The second parameter is ignored.
void Slider::setValue(float v, bool) { value_ = std::clamp(v, min_, std::max(min_, max_)); }

void Slider::setMinimumValue(float v) {
  min_ = v;
  // Raising the minimum above the maximum drags the maximum up with it, and the value is then
  // re-clamped. setMaximumValue mirrors this downwards.
  if (max_ < min_) max_ = min_;
  setValue(value_);
}

void Slider::setMaximumValue(float v) {
  max_ = v;
  if (min_ > max_) min_ = max_;
  setValue(value_);
}

// Unlike setValue, a slide is refused when the control is disabled, and it always sends
// valueChanged, even if the value did not move.
void Slider::slideTo(float v) {
  if (!isEnabled()) return;
  setValue(v);
  sendActionsForControlEvents(control_event::kValueChanged);
}

void Slider::draw(graphics::BitmapContext& ctx) const {
  constexpr double kThumb = 28, kTrack = 2;
  const Rect b = bounds();
  const double thumb = std::min({kThumb, b.height(), b.width()});
  if (!(thumb > 0)) return;
  // The fraction is 0 when min equals max. Example: min 0, max 10, value 2.5, 200 wide with a
  // 28-point thumb gives fraction 0.25 and x = minX + 14 + 172 × 0.25 = minX + 57.
  const double fraction = max_ > min_ ? std::clamp((value_ - min_) / (max_ - min_), 0.0f, 1.0f) : 0.0;
  // The thumb's centre stays half a thumb from each edge, so the knob never leaves the bounds.
  const double x = b.minX() + thumb / 2 + (b.width() - thumb) * fraction, y = b.midY();
  const float fade = isEnabled() ? 1 : 0.5f;
  auto faded = [fade](Color c) { return c.withAlpha(c.a * fade); };
  graphics::Path filled, rest;
  // The track left of the thumb's centre takes the minimum tint and the rest the maximum tint,
  // both 2 points thick.
  filled.addRoundedRect({b.minX(), y - kTrack / 2, x - b.minX(), kTrack}, kTrack / 2);
  rest.addRoundedRect({x, y - kTrack / 2, b.maxX() - x, kTrack}, kTrack / 2);
  ctx.setFillColor(faded(minTint_.value_or(Color::fromHex(0x007AFF))));
  ctx.fill(filled);
  ctx.setFillColor(faded(maxTint_.value_or(Color::fromHex(0xB6B6B6))));
  ctx.fill(rest);
  const Rect knob{x - thumb / 2, y - thumb / 2, thumb, thumb};
  ctx.setFillColor(Color::gray(0, 0.12f * fade));  // the thumb's shadow
  ctx.fillEllipse(knob.offsetBy(0, 1).insetBy(-0.5, -0.5));
  ctx.setFillColor(Color::white());
  ctx.fillEllipse(knob);
  ctx.setStrokeColor(Color::gray(0, 0.15f * fade));
  ctx.setLineWidth(0.5);
  ctx.strokeEllipse(knob);
}

void Slider::describe(ScreenDescription& out) const {
  char buf[64];
  // %g keeps whole numbers short; e.g. value 2.5 in 0 to 10 reads "slider 2.5 (0..10)".
  std::snprintf(buf, sizeof buf, "slider %g (%g..%g)", value_, min_, max_);
  out.add(std::string(buf) + (isEnabled() ? "" : " [disabled]"));
}

void PageControl::setNumberOfPages(int n) {
  // Negative counts become 0, and the current page is re-clamped to the new count.
  pages_ = std::max(0, n);
  setCurrentPage(current_);
}

// With no pages, the current page is 0; with 3 pages, asking for 5 gives 2.
void PageControl::setCurrentPage(int p) { current_ = std::clamp(p, 0, std::max(0, pages_ - 1)); }

void PageControl::draw(graphics::BitmapContext& ctx) const {
  // Nothing is drawn with no pages, or with a single page when hidesForSingle_ is set; describe
  // follows the same rule.
  if (pages_ == 0 || (pages_ == 1 && hidesForSingle_)) return;
  constexpr double kDot = 7, kPitch = 16;  // diameter, centre to centre
  const Rect b = bounds();
  // The dots are centred as a row; e.g. with 3 pages their centres are at midX - 16, midX and midX
  // + 16.
  const double first = b.midX() - kPitch * (pages_ - 1) / 2;
  for (int i = 0; i < pages_; ++i) {
    ctx.setFillColor(i == current_ ? currentTint_.value_or(Color::white()) : tint_.value_or(Color::gray(1, 0.4f)));
    ctx.fillEllipse({first + kPitch * i - kDot / 2, b.midY() - kDot / 2, kDot, kDot});
  }
}

void PageControl::describe(ScreenDescription& out) const {
  if (pages_ == 0 || (pages_ == 1 && hidesForSingle_)) return;
  // Pages are shown counting from 1; current page 0 of 3 reads "page 1/3".
  out.add("page " + std::to_string(current_ + 1) + "/" + std::to_string(pages_));
}

ActivityIndicatorView::ActivityIndicatorView() {
  setUserInteractionEnabled(false);
  setFrame({0, 0, 20, 20});
  // The spinner starts hidden, and startAnimating shows it while hidesWhenStopped_ is set.
  setHidden(true);
}

ActivityIndicatorView::ActivityIndicatorView(Style style) : ActivityIndicatorView() {
  setStyle(style);
  if (style == Style::whiteLarge) setFrame({0, 0, 37, 37});
}

void ActivityIndicatorView::setStyle(Style s) {
  style_ = s;
  color_ = s == Style::gray ? Color::gray(0.5f) : Color::white();
}

void ActivityIndicatorView::startAnimating() {
  animating_ = true;
  if (hidesWhenStopped_) setHidden(false);
}

void ActivityIndicatorView::stopAnimating() {
  animating_ = false;
  if (hidesWhenStopped_) setHidden(true);
}

void ActivityIndicatorView::setHidesWhenStopped(bool h) {
  hidesWhenStopped_ = h;
  // Changing the setting while stopped shows or hides the view at once; while animating,
  // visibility is left alone.
  if (!animating_) setHidden(h);
}

void ActivityIndicatorView::draw(graphics::BitmapContext& ctx) const {
  constexpr int kSpokes = 12;
  const Rect b = bounds();
  const double radius = std::min(b.width(), b.height()) / 2;
  if (!(radius > 0)) return;
  const double width = std::max(1.0, radius * 0.18);
  // Each spoke runs from 45% of the radius out to the radius less half a line width, so the round
  // caps stay inside. E.g. a 20-point view gives radius 10, width 1.8, spokes from 4.5 to 9.1.
  const double inner = radius * 0.45, outer = radius - width / 2;
  ctx.saveState();
  ctx.setLineWidth(width);
  ctx.setLineCap(graphics::LineCap::round);
  for (int i = 0; i < kSpokes; ++i) {
    // The leading spoke stands at the top; those behind it (anticlockwise)
    // fade, as the ring turns clockwise.
    const int behind = (kSpokes - i) % kSpokes;
    const double angle = -std::numbers::pi / 2 + 2 * std::numbers::pi * i / kSpokes;
    const double dx = std::cos(angle), dy = std::sin(angle);
    // Alpha falls linearly with `behind`: spoke 0 has full alpha, spoke 11 (behind 1) about 0.93,
    // and spoke 1 (behind 11) 0.25.
    ctx.setStrokeColor(color_.withAlpha(color_.a * static_cast<float>(1 - 0.75 * behind / (kSpokes - 1))));
    ctx.beginPath();
    ctx.moveTo({b.midX() + dx * inner, b.midY() + dy * inner});
    ctx.lineTo({b.midX() + dx * outer, b.midY() + dy * outer});
    ctx.strokePath();
  }
  ctx.restoreState();
}

void ActivityIndicatorView::describe(ScreenDescription& out) const {
  // Only a running spinner appears in the description.
  if (animating_) out.add("spinner");
}

// ---- Pickers ----

int PickerView::numberOfComponents() const {
  auto ds = dataSource();
  // A missing data source, or a negative count from one, reads as 0.
  return ds ? std::max(0, ds->numberOfComponents(const_cast<PickerView&>(*this))) : 0;
}

int PickerView::numberOfRows(int component) const {
  auto ds = dataSource();
  if (!ds || component < 0 || component >= numberOfComponents()) return 0;
  return std::max(0, ds->numberOfRows(const_cast<PickerView&>(*this), component));
}

int PickerView::selectedRowInComponent(int component) const {
  int rows = numberOfRows(component);
  if (rows == 0) return -1;
  auto it = selected_.find(component);
  // A component that was never selected reads row 0. A stored row beyond the current row count is
  // clamped when read, e.g. stored 7 with 5 rows reads 4.
  return std::clamp(it == selected_.end() ? 0 : it->second, 0, rows - 1);
}

void PickerView::selectRow(int row, int component, bool) {
  if (component < 0) return;
  // Stored without checking against the row count; negative rows become 0, and the delegate is not
  // told. The animated flag is ignored.
  selected_[component] = std::max(0, row);
}

void PickerView::reloadAllComponents() {}
void PickerView::reloadComponent(int) {}

void PickerView::pickRow(int row, int component) {
  int rows = numberOfRows(component);
  // Picks outside the rows are ignored. A valid pick selects the row and then tells the delegate's
  // didSelectRow.
  if (rows == 0 || row < 0 || row >= rows) return;
  auto keep = selfAs<PickerView>();
  selectRow(row, component);
  if (auto d = delegate()) d->didSelectRow(*this, row, component);
}

void PickerView::draw(graphics::BitmapContext& ctx) const {
  auto& self = const_cast<PickerView&>(*this);
  const int n = numberOfComponents();
  if (n == 0) return;
  auto d = delegate();
  const Rect b = bounds();
  std::vector<double> widths(static_cast<size_t>(n)), rowHeights(static_cast<size_t>(n));
  double fixed = 0;
  int flexible = 0;
  for (int c = 0; c < n; ++c) {
    const double w = d ? d->widthForComponent(self, c) : 0;
    widths[static_cast<size_t>(c)] = w > 0 ? w : 0;
    // A non-positive width marks a component as flexible; a positive one is fixed.
    if (w > 0) fixed += w; else ++flexible;
    const double h = d ? d->rowHeight(self, c) : 0;
    rowHeights[static_cast<size_t>(c)] = h > 0 ? h : kDefaultWheelRowHeight;
  }
  // Flexible components split what the fixed ones leave. E.g. 320 wide with widths 100, 0, 0 gives
  // a share of 110 each and a total of 320. If fixed widths exceed the bounds, the share is 0.
  const double share = flexible > 0 ? std::max(0.0, b.width() - fixed) / flexible : 0;
  double total = 0;
  for (double& w : widths) total += (w = w > 0 ? w : share);
  // A total narrower than the bounds is centred; a wider one starts at the left edge and is
  // clipped by drawWheels.
  double x = b.minX() + std::max(0.0, b.width() - total) / 2;
  std::vector<std::pair<Rect, WheelTitles>> wheels;
  for (int c = 0; c < n; ++c) {
    const double w = widths[static_cast<size_t>(c)];
    const int selected = selectedRowInComponent(c), rows = numberOfRows(c);
    // The closure holds self by reference and d by value. It is only called inside drawWheels
    // during this draw, while self is alive.
    wheels.emplace_back(Rect{x, b.minY(), w, b.height()}, [&self, d, c, selected, rows](int offset) {
      const int row = selected + offset;
      // An empty component (selected -1), and rows past either end of the list, give no title,
      // leaving those slots blank.
      if (selected < 0 || row < 0 || row >= rows) return std::optional<std::string>();
      return std::optional<std::string>(d ? d->titleForRow(self, row, c) : std::string());
    });
    x += w;
  }
  drawWheels(ctx, b, wheels, rowHeights);
}

void PickerView::describe(ScreenDescription& out) const {
  auto d = delegate();
  std::string line = "picker";
  for (int c = 0; c < numberOfComponents(); ++c) {
    int r = selectedRowInComponent(c);
    // Components without a delegate or without a selected row are listed as an empty quoted title.
    std::string t = d && r >= 0 ? d->titleForRow(const_cast<PickerView&>(*this), r, c) : std::string();
    line += " " + quoted(t);
  }
  out.add(line);
}

// The date starts at the clock's current time, with a 320×216 frame; the framed constructor
// replaces that frame.
DatePicker::DatePicker() : date_(Clock::current().now()) { setFrame({0, 0, 320, 216}); }
DatePicker::DatePicker(Rect frame) : DatePicker() { setFrame(frame); }

void DatePicker::setDate(Date d, bool) {
  // The minimum is applied first and the maximum last, so when the minimum lies after the maximum
  // the date ends at the maximum. The animated flag is ignored.
  if (min_ && d < *min_) d = *min_;
  if (max_ && d > *max_) d = *max_;
  date_ = d;
}

void DatePicker::setMinimumDate(std::optional<Date> d) {
  min_ = d;
  setDate(date_);
}

void DatePicker::setMaximumDate(std::optional<Date> d) {
  max_ = d;
  setDate(date_);
}

// A pick is refused when the control is disabled. valueChanged is sent even when clamping leaves
// the date unchanged.
void DatePicker::pickDate(Date d) {
  if (!isEnabled()) return;
  setDate(d);
  sendActionsForControlEvents(control_event::kValueChanged);
}

void DatePicker::draw(graphics::BitmapContext& ctx) const {
  // The wheels show the date's parts in the formatter's default time zone.
  const TimeZone zone = DateFormatter::defaultTimeZone();
  const CalendarComponents at = CalendarComponents::fromDate(date_, zone);
  // `value` moved by `offset` round a wheel of `count` values from `first`.
  auto turned = [](int value, int offset, int first, int count) {
    // The double modulo keeps negative offsets in range. Turning month 1 by -2 on a 1 to 12 wheel
    // gives 1 + ((0 - 2) % 12 + 12) % 12 = 11; turning hour 23 by +2 gives 1.
    return first + ((value - first + offset) % count + count) % count;
  };
  auto twoDigits = [](int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return std::string(buf);
  };
  auto some = [](std::string s) { return std::optional<std::string>(std::move(s)); };
  const WheelTitles hours = [&](int off) { return some(twoDigits(turned(at.hour, off, 0, 24))); };
  const WheelTitles minutes = [&](int off) { return some(twoDigits(turned(at.minute, off, 0, 60))); };
  std::vector<std::pair<double, WheelTitles>> columns;  // relative width, titles
  switch (mode_) {
    case Mode::date: {
      CalendarComponents lastDay = at;
      lastDay.month += 1;
      lastDay.day = 0;
      // The month's day count is read as the day of day 0 of the following month, converted to a
      // date and back; the day wheel wraps round that count.
      const int days = CalendarComponents::fromDate(lastDay.toDate(zone), zone).day;
      // The year column does not wrap; it simply counts years either side of the selected one.
      columns = {{1.3, [&](int off) { return some(std::to_string(at.year + off) + "年"); }},
                 {1, [&](int off) { return some(std::to_string(turned(at.month, off, 1, 12)) + "月"); }},
                 {1, [&, days](int off) { return some(std::to_string(turned(at.day, off, 1, days)) + "日"); }}};
      break;
    }
    case Mode::time:
      columns = {{1, hours}, {1, minutes}};
      break;
    case Mode::dateAndTime:
      columns = {{2.2,
                  [&](int off) {
                    // Each row of the combined column lies a whole day from the selected date and
                    // is formatted with its weekday. Day numbers past a month's end are handed to
                    // toDate as they are.
                    CalendarComponents day = at;
                    day.day += off;
                    return some(DateFormatter("M月d日 EEE", zone).string(day.toDate(zone)));
                  }},
                 {1, hours},
                 {1, minutes}};
      break;
    case Mode::countDownTimer:
      // The countdown wheels show the date's own hour and minute in the zone.
      columns = {{1, [&](int off) { return some(std::to_string(turned(at.hour, off, 0, 24)) + " 小时"); }},
                 {1, [&](int off) { return some(std::to_string(turned(at.minute, off, 0, 60)) + " 分钟"); }}};
      break;
  }
  const Rect b = bounds();
  // The wheels are inset 16 points at each side, or a tenth of the width on narrower pickers. The
  // clip and band lines still span the full bounds.
  const Rect inner = b.insetBy(std::min(16.0, b.width() / 10), 0);
  double weights = 0;
  for (const auto& column : columns) weights += column.first;
  std::vector<std::pair<Rect, WheelTitles>> wheels;
  double x = inner.minX();
  for (const auto& [weight, titles] : columns) {
    // Columns split the inner width by weight. E.g. 320 wide in date mode gives an inner width of
    // 288 and total weight 3.3: year 288 × 1.3 / 3.3 ≈ 113.5, month and day ≈ 87.3 each.
    const double w = inner.width() * weight / weights;
    wheels.emplace_back(Rect{x, b.minY(), w, b.height()}, titles);
    x += w;
  }
  drawWheels(ctx, b, wheels, std::vector<double>(wheels.size(), kDefaultWheelRowHeight));
}

void DatePicker::describe(ScreenDescription& out) const {
  char buf[64];
  // Described by its seconds since 1970, printed to whole seconds, so the line does not depend on
  // time zone or date formatting.
  std::snprintf(buf, sizeof buf, "date picker %.0f", date_.secondsSince1970);
  out.add(buf);
}

}  // namespace platform::ui
