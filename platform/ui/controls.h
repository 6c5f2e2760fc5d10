#pragma once
// Controls and simple views: label, control base with target-actions per
// event, button, text field and text view with their delegates, image view,
// switch, segmented control, slider, page control, activity indicator,
// picker view and date picker.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/ui/view.h"

namespace platform::ui {

using graphics::LineBreakMode;
using graphics::TextAlignment;

class Label : public View {
 public:
  Label();
  explicit Label(Rect frame);

  const std::string& text() const { return text_; }
  void setText(std::string t) { text_ = std::move(t); }
  const Font& font() const { return font_; }
  void setFont(const Font& f) { font_ = f; }
  Color textColor() const { return textColor_; }
  void setTextColor(Color c) { textColor_ = c; }
  std::optional<Color> highlightedTextColor() const { return highlightedTextColor_; }
  void setHighlightedTextColor(std::optional<Color> c) { highlightedTextColor_ = c; }
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool h) { highlighted_ = h; }
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment a) { alignment_ = a; }
  int numberOfLines() const { return lines_; }  // 0: no limit
  void setNumberOfLines(int n) { lines_ = n; }
  LineBreakMode lineBreakMode() const { return mode_; }
  void setLineBreakMode(LineBreakMode m) { mode_ = m; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; }

  // The rectangle the text takes within `bounds` with at most `lines` lines
  // (0: no limit), at the bounds' origin.
  Rect textRectForBounds(const Rect& bounds, int lines) const;
  Size sizeThatFits(Size size) const override;

  void draw(graphics::BitmapContext& ctx) const override;
  // "label \"text\"", followed by " [highlighted]" while highlighting shows
  // (highlighted, with a highlighted text colour other than the text colour).
  void describe(ScreenDescription& out) const override;
  void collectTexts(std::vector<std::string>& out) const override;

  KUVARO_CLASS(Label)

 private:
  std::string text_;
  Font font_{17};
  Color textColor_ = Color::black();
  std::optional<Color> highlightedTextColor_;
  bool highlighted_ = false;
  TextAlignment alignment_ = TextAlignment::left;
  int lines_ = 1;
  LineBreakMode mode_ = LineBreakMode::truncateTail;
  bool enabled_ = true;
};

// Control events and states (the phone's bit values).
namespace control_event {
inline constexpr unsigned kTouchDown = 1u << 0;
inline constexpr unsigned kTouchDownRepeat = 1u << 1;
inline constexpr unsigned kTouchDragInside = 1u << 2;
inline constexpr unsigned kTouchUpInside = 1u << 6;
inline constexpr unsigned kTouchUpOutside = 1u << 7;
inline constexpr unsigned kTouchCancel = 1u << 8;
inline constexpr unsigned kValueChanged = 1u << 12;
inline constexpr unsigned kEditingDidBegin = 1u << 16;
inline constexpr unsigned kEditingChanged = 1u << 17;
inline constexpr unsigned kEditingDidEnd = 1u << 18;
inline constexpr unsigned kEditingDidEndOnExit = 1u << 19;
// Event names used by nibs ("touchUpInside" ...); 0 for an unknown name.
unsigned fromName(std::string_view name);
}  // namespace control_event

enum class ControlState : unsigned { normal = 0, highlighted = 1, disabled = 2, selected = 4 };

class Control : public View {
 public:
  using Action = std::function<void(Control& sender)>;
  using View::View;

  // Runs `action` for every event in `events` (a mask), in the order added.
  void addTarget(unsigned events, Action action);
  void removeAllTargets() {
    targets_.clear();
    actionNames_.clear();
  }
  void sendActionsForControlEvents(unsigned events);
  size_t targetCount() const { return targets_.size(); }
  // The names of the actions a nib connected to this control, in the order
  // connected (the loader records them; lookups by action name use them).
  const std::vector<std::string>& actionNames() const { return actionNames_; }
  void addActionName(std::string name) { actionNames_.push_back(std::move(name)); }

  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool e) { enabled_ = e; }
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool s) { selected_ = s; }
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool h) { highlighted_ = h; }
  ControlState state() const;

  // A tap: touch down, touch up inside (enabled controls only).
  bool handleTap(Point windowLocation) override;

  KUVARO_CLASS(Control)

 private:
  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
  std::vector<std::pair<unsigned, Action>> targets_;
  std::vector<std::string> actionNames_;
};

class ImageView : public View {
 public:
  ImageView();
  explicit ImageView(Rect frame);
  explicit ImageView(Image image);

  const Image& image() const { return image_; }
  void setImage(Image i) { image_ = std::move(i); }
  const Image& highlightedImage() const { return highlightedImage_; }
  void setHighlightedImage(Image i) { highlightedImage_ = std::move(i); }
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool h) { highlighted_ = h; }
  // The resource name the image came from (nibs, imageNamed callers), "" if none.
  const std::string& imageName() const { return imageName_; }
  void setImageName(std::string n) { imageName_ = std::move(n); }

  Size sizeThatFits(Size) const override { return image_.size(); }
  void draw(graphics::BitmapContext& ctx) const override;

  KUVARO_CLASS(ImageView)

 private:
  Image image_;
  Image highlightedImage_;
  bool highlighted_ = false;
  std::string imageName_;
};

class Button : public Control {
 public:
  enum class Type { custom, system };
  Button();
  explicit Button(Rect frame);
  static std::shared_ptr<Button> make(Type type, Rect frame = {});

  Type buttonType() const { return type_; }
  // Per-state values; a state without its own falls back to normal.
  void setTitle(std::string title, ControlState state = ControlState::normal);
  std::string titleForState(ControlState state) const;
  void setTitleColor(Color c, ControlState state = ControlState::normal);
  Color titleColorForState(ControlState state) const;
  void setImage(Image image, ControlState state = ControlState::normal);
  Image imageForState(ControlState state) const;
  void setBackgroundImage(Image image, ControlState state = ControlState::normal);
  Image backgroundImageForState(ControlState state) const;
  std::string currentTitle() const { return titleForState(state()); }

  std::shared_ptr<Label> titleLabel() const { return titleLabel_; }
  std::shared_ptr<ImageView> imageView() const { return imageView_; }
  // Moves the title's rect (beside the image, or the whole button without
  // one) by these insets; a negative left inset as wide as the image lays the
  // title over the image.
  EdgeInsets titleEdgeInsets() const { return titleInsets_; }
  void setTitleEdgeInsets(EdgeInsets insets);

  void setEnabled(bool e) override;
  void setSelected(bool s) override;
  void setHighlighted(bool h) override;

  void layoutSubviews() override;
  void draw(graphics::BitmapContext& ctx) const override;
  // A disabled button is drawn faded, background and all, in the title
  // colour of its disabled state: it reads as not to be tapped.
  double drawingFade() const override { return isEnabled() ? 1 : kDisabledFade; }
  void describe(ScreenDescription& out) const override;
  void collectTexts(std::vector<std::string>& out) const override;

  static constexpr double kDisabledFade = 0.5;

  KUVARO_CLASS(Button)

 private:
  void refresh();
  Type type_ = Type::custom;
  std::map<ControlState, std::string> titles_;
  std::map<ControlState, Color> titleColors_;
  std::map<ControlState, Image> images_;
  std::map<ControlState, Image> backgrounds_;
  std::shared_ptr<Label> titleLabel_;
  std::shared_ptr<ImageView> imageView_;
  EdgeInsets titleInsets_;
};

enum class KeyboardType { defaultType, asciiCapable, numbersAndPunctuation, url, numberPad, phonePad, email, decimalPad };
enum class ReturnKeyType { defaultType, go, next, done, search, send };
enum class TextBorderStyle { none, line, bezel, roundedRect };

class TextField;

// Optional operations answer as if not implemented by default.
class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  virtual bool shouldBeginEditing(TextField&) { return true; }
  virtual void didBeginEditing(TextField&) {}
  virtual bool shouldEndEditing(TextField&) { return true; }
  virtual void didEndEditing(TextField&) {}
  // `location` and `length` count UTF-16 units of the current text.
  virtual bool shouldChangeCharacters(TextField&, size_t location, size_t length, const std::string& replacement) {
    return true;
  }
  virtual bool shouldClear(TextField&) { return true; }
  virtual bool shouldReturn(TextField&) { return true; }
};

// Posted with the field as sender whenever the user's typing changes the text.
inline constexpr const char* kTextFieldTextDidChangeNotification = "UITextFieldTextDidChangeNotification";

class TextField : public Control {
 public:
  TextField();
  explicit TextField(Rect frame);

  const std::string& text() const { return text_; }
  void setText(std::string t) { text_ = std::move(t); }
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string p) { placeholder_ = std::move(p); }
  const Font& font() const { return font_; }
  void setFont(const Font& f) { font_ = f; }
  Color textColor() const { return textColor_; }
  void setTextColor(Color c) { textColor_ = c; }
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment a) { alignment_ = a; }
  bool isSecureTextEntry() const { return secure_; }
  void setSecureTextEntry(bool s) { secure_ = s; }
  KeyboardType keyboardType() const { return keyboard_; }
  void setKeyboardType(KeyboardType k) { keyboard_ = k; }
  ReturnKeyType returnKeyType() const { return returnKey_; }
  void setReturnKeyType(ReturnKeyType r) { returnKey_ = r; }
  TextBorderStyle borderStyle() const { return borderStyle_; }
  void setBorderStyle(TextBorderStyle b) { borderStyle_ = b; }
  bool clearsOnBeginEditing() const { return clearsOnBegin_; }
  void setClearsOnBeginEditing(bool c) { clearsOnBegin_ = c; }
  std::shared_ptr<View> inputView() const { return inputView_; }
  void setInputView(std::shared_ptr<View> v) { inputView_ = std::move(v); }
  std::shared_ptr<View> inputAccessoryView() const { return accessoryView_; }
  void setInputAccessoryView(std::shared_ptr<View> v) { accessoryView_ = std::move(v); }
  std::shared_ptr<View> leftView() const { return leftView_; }
  void setLeftView(std::shared_ptr<View> v);
  std::shared_ptr<View> rightView() const { return rightView_; }
  void setRightView(std::shared_ptr<View> v);
  std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<TextFieldDelegate> d) { delegate_ = std::move(d); }
  bool isEditing() const { return editing_; }

  bool canBecomeFirstResponder() const override { return isEnabled(); }
  // Asks the delegate, then begins editing (the keyboard comes up).
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;

  // Keyboard input, each through the delegate like a real keyboard.
  // Replaces the UTF-16 range with `text`; answers false when refused.
  bool replaceRange(size_t location, size_t length, const std::string& text);
  bool insertText(const std::string& text);  // at the end
  bool deleteBackward();
  bool clearByUser();  // the clear button
  bool pressReturn();  // answers the delegate's shouldReturn

  // What the field shows: the text (secure text as one "●" per character) or
  // the placeholder.
  std::string displayText() const;

  bool handleTap(Point windowLocation) override;
  void draw(graphics::BitmapContext& ctx) const override;
  void describe(ScreenDescription& out) const override;
  void collectTexts(std::vector<std::string>& out) const override;

  KUVARO_CLASS(TextField)

 protected:
  void forceResignFirstResponder() override;

 private:
  bool endEditingAsking(bool ask);
  void textChangedByUser();
  std::string text_, placeholder_;
  Font font_{17};
  Color textColor_ = Color::black();
  TextAlignment alignment_ = TextAlignment::left;
  bool secure_ = false;
  KeyboardType keyboard_ = KeyboardType::defaultType;
  ReturnKeyType returnKey_ = ReturnKeyType::defaultType;
  TextBorderStyle borderStyle_ = TextBorderStyle::none;
  bool clearsOnBegin_ = false;
  bool editing_ = false;
  std::shared_ptr<View> inputView_, accessoryView_, leftView_, rightView_;
  std::weak_ptr<TextFieldDelegate> delegate_;
};

class TextView;

class TextViewDelegate {
 public:
  virtual ~TextViewDelegate() = default;
  virtual bool shouldBeginEditing(TextView&) { return true; }
  virtual void didBeginEditing(TextView&) {}
  virtual bool shouldEndEditing(TextView&) { return true; }
  virtual void didEndEditing(TextView&) {}
  virtual bool shouldChangeText(TextView&, size_t location, size_t length, const std::string& replacement) {
    return true;
  }
  virtual void didChange(TextView&) {}
};

class TextView : public View {
 public:
  TextView();
  explicit TextView(Rect frame);

  const std::string& text() const { return text_; }
  void setText(std::string t) { text_ = std::move(t); }
  const Font& font() const { return font_; }
  void setFont(const Font& f) { font_ = f; }
  Color textColor() const { return textColor_; }
  void setTextColor(Color c) { textColor_ = c; }
  bool isEditable() const { return editable_; }
  void setEditable(bool e) { editable_ = e; }
  EdgeInsets contentInset() const { return inset_; }
  void setContentInset(EdgeInsets i) { inset_ = i; }
  std::shared_ptr<View> inputView() const { return inputView_; }
  void setInputView(std::shared_ptr<View> v) { inputView_ = std::move(v); }
  std::shared_ptr<TextViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<TextViewDelegate> d) { delegate_ = std::move(d); }
  bool isEditing() const { return editing_; }

  bool canBecomeFirstResponder() const override { return editable_; }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  bool replaceRange(size_t location, size_t length, const std::string& text);
  bool insertText(const std::string& text);
  bool deleteBackward();

  bool handleTap(Point windowLocation) override;
  void draw(graphics::BitmapContext& ctx) const override;
  void describe(ScreenDescription& out) const override;
  void collectTexts(std::vector<std::string>& out) const override;

  KUVARO_CLASS(TextView)

 protected:
  void forceResignFirstResponder() override;

 private:
  bool endEditingAsking(bool ask);
  std::string text_;
  Font font_{12};
  Color textColor_ = Color::black();
  bool editable_ = true;
  bool editing_ = false;
  EdgeInsets inset_;
  std::shared_ptr<View> inputView_;
  std::weak_ptr<TextViewDelegate> delegate_;
};

// The keyboard a person sees: up while a text field or text view in a window
// is being edited, across the bottom of the screen (the frame its
// keyboard-frame notifications give): the input's own input view, or the
// system keys of its keyboard type, under its accessory view. It lies above
// the app's window: a finger there meets the keyboard, never the window.
struct ShownKeyboard {
  Rect frame;  // screen points
  std::shared_ptr<View> inputView, accessoryView;
  KeyboardType type = KeyboardType::defaultType;
  // The system keys of a letter keyboard end with the return key, titled
  // kReturnKeyTitle; a digit pad has none, nor has an input view.
  bool hasReturnKey = false;
  static constexpr const char* kReturnKeyTitle = "换行";
};
// The system keys of the type are a digit pad.
bool isDigitPad(KeyboardType type);
std::optional<ShownKeyboard> shownKeyboard();

class Switch : public Control {
 public:
  Switch();
  explicit Switch(Rect frame);
  bool isOn() const { return on_; }
  void setOn(bool on, bool animated = false) { on_ = on; }
  // A tap flips the switch and sends value changed.
  bool handleTap(Point windowLocation) override;

  // The label a person reads as the switch's name: of the labels with text
  // shown in the same superview on the same row (the label's height spans
  // the switch's vertical centre), the one nearest to it sideways (the first
  // of those equally near). nullptr when none is.
  std::shared_ptr<Label> nameLabel() const;

  // A rounded track, green when on and light grey when off, with a white
  // knob at the end the switch points to.
  void draw(graphics::BitmapContext& ctx) const override;
  // "switch on", or with its name label "switch \"记住用户名\": on".
  void describe(ScreenDescription& out) const override;
  KUVARO_CLASS(Switch)

 private:
  bool on_ = false;
};

class SegmentedControl : public Control {
 public:
  static constexpr int kNoSegment = -1;
  SegmentedControl() = default;
  explicit SegmentedControl(std::vector<std::string> titles);

  int numberOfSegments() const { return static_cast<int>(titles_.size()); }
  void insertSegment(std::string title, int index);
  void removeAllSegments();
  void setTitle(std::string title, int index);
  std::string titleForSegment(int index) const;
  void setEnabledForSegment(bool enabled, int index);
  bool isEnabledForSegment(int index) const;
  int selectedSegmentIndex() const { return selected_; }
  void setSelectedSegmentIndex(int i);
  // A finger on segment `index`: selects it and sends value changed.
  bool tapSegment(int index);
  // A tap in the view picks the segment under the finger.
  bool handleTap(Point windowLocation) override;
  // The outline, the lines between segments, the chosen segment's fill and
  // the other segments' titles: the system blue unless tinted.
  std::optional<Color> tintColor() const { return tint_; }
  void setTintColor(std::optional<Color> c) { tint_ = c; }
  // Segments of equal width side by side in a rounded outline, each with its
  // title centred; the chosen one filled in the tint with its title in white.
  // A disabled segment, or the whole control when disabled, is faded.
  void draw(graphics::BitmapContext& ctx) const override;
  void describe(ScreenDescription& out) const override;
  KUVARO_CLASS(SegmentedControl)

 private:
  std::vector<std::string> titles_;
  std::vector<bool> enabled_;
  int selected_ = kNoSegment;
  std::optional<Color> tint_;
};

class Slider : public Control {
 public:
  using Control::Control;
  float value() const { return value_; }
  void setValue(float v, bool animated = false);
  float minimumValue() const { return min_; }
  void setMinimumValue(float v);
  float maximumValue() const { return max_; }
  void setMaximumValue(float v);
  bool isContinuous() const { return continuous_; }
  void setContinuous(bool c) { continuous_ = c; }
  // The finger moves the thumb to `v` (clamped) and value changed is sent.
  void slideTo(float v);
  // The track's part left of the thumb (the system blue unless tinted) and
  // right of it (light grey unless tinted).
  std::optional<Color> minimumTrackTintColor() const { return minTint_; }
  void setMinimumTrackTintColor(std::optional<Color> c) { minTint_ = c; }
  std::optional<Color> maximumTrackTintColor() const { return maxTint_; }
  void setMaximumTrackTintColor(std::optional<Color> c) { maxTint_ = c; }
  // A thin rounded track across the bounds, filled up to the thumb, and a
  // white round thumb at the value; faded while disabled.
  void draw(graphics::BitmapContext& ctx) const override;
  void describe(ScreenDescription& out) const override;
  KUVARO_CLASS(Slider)

 private:
  float value_ = 0, min_ = 0, max_ = 1;
  bool continuous_ = true;
  std::optional<Color> minTint_, maxTint_;
};

class PageControl : public Control {
 public:
  using Control::Control;
  int numberOfPages() const { return pages_; }
  void setNumberOfPages(int n);
  int currentPage() const { return current_; }
  void setCurrentPage(int p);
  bool hidesForSinglePage() const { return hidesForSingle_; }
  void setHidesForSinglePage(bool h) { hidesForSingle_ = h; }
  std::optional<Color> pageIndicatorTintColor() const { return tint_; }
  void setPageIndicatorTintColor(std::optional<Color> c) { tint_ = c; }
  std::optional<Color> currentPageIndicatorTintColor() const { return currentTint_; }
  void setCurrentPageIndicatorTintColor(std::optional<Color> c) { currentTint_ = c; }
  // A row of dots centred in the bounds, the current page's solid (white
  // unless tinted), the others faint.
  void draw(graphics::BitmapContext& ctx) const override;
  void describe(ScreenDescription& out) const override;
  KUVARO_CLASS(PageControl)

 private:
  int pages_ = 0, current_ = 0;
  bool hidesForSingle_ = false;
  std::optional<Color> tint_, currentTint_;
};

class ActivityIndicatorView : public View {
 public:
  enum class Style { whiteLarge, white, gray };
  ActivityIndicatorView();
  explicit ActivityIndicatorView(Style style);
  Style style() const { return style_; }
  void setStyle(Style s);
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool h);
  // The spokes' colour: white for the white styles, grey for gray, until set
  // (a new style sets it again).
  Color color() const { return color_; }
  void setColor(Color c) { color_ = c; }
  // A ring of twelve spokes centred in the bounds, fading round from the
  // leading one. Stopped with hidesWhenStopped, the view is hidden.
  void draw(graphics::BitmapContext& ctx) const override;
  void describe(ScreenDescription& out) const override;
  KUVARO_CLASS(ActivityIndicatorView)

 private:
  Style style_ = Style::white;
  Color color_ = Color::white();
  bool animating_ = false;
  bool hidesWhenStopped_ = true;
};

class PickerView;

class PickerViewDataSource {
 public:
  virtual ~PickerViewDataSource() = default;
  virtual int numberOfComponents(PickerView&) = 0;
  virtual int numberOfRows(PickerView&, int component) = 0;
};

class PickerViewDelegate {
 public:
  virtual ~PickerViewDelegate() = default;
  virtual std::string titleForRow(PickerView&, int row, int component) { return {}; }
  virtual void didSelectRow(PickerView&, int row, int component) {}
  virtual double rowHeight(PickerView&, int component) { return 44; }
  virtual double widthForComponent(PickerView&, int component) { return 0; }
};

class PickerView : public View {
 public:
  using View::View;
  std::shared_ptr<PickerViewDataSource> dataSource() const { return dataSource_.lock(); }
  void setDataSource(std::weak_ptr<PickerViewDataSource> d) { dataSource_ = std::move(d); }
  std::shared_ptr<PickerViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<PickerViewDelegate> d) { delegate_ = std::move(d); }
  bool showsSelectionIndicator() const { return showsIndicator_; }
  void setShowsSelectionIndicator(bool s) { showsIndicator_ = s; }

  int numberOfComponents() const;
  int numberOfRows(int component) const;
  // Selected rows are clamped to the rows the data source has; -1 when empty.
  int selectedRowInComponent(int component) const;
  void selectRow(int row, int component, bool animated = false);
  void reloadAllComponents();
  void reloadComponent(int component);
  // The finger stops the wheel on `row`: selects it and tells the delegate.
  void pickRow(int row, int component);
  // One wheel per component, side by side (the delegate's widths, else equal
  // shares): the selected row's title in the middle between two thin lines,
  // the rows above and below it fainter and smaller.
  void draw(graphics::BitmapContext& ctx) const override;
  void describe(ScreenDescription& out) const override;
  KUVARO_CLASS(PickerView)

 private:
  std::weak_ptr<PickerViewDataSource> dataSource_;
  std::weak_ptr<PickerViewDelegate> delegate_;
  std::map<int, int> selected_;
  bool showsIndicator_ = false;
};

class DatePicker : public Control {
 public:
  enum class Mode { time, date, dateAndTime, countDownTimer };
  DatePicker();  // the date is now by the platform clock
  explicit DatePicker(Rect frame);
  Mode mode() const { return mode_; }
  void setMode(Mode m) { mode_ = m; }
  Date date() const { return date_; }
  // Clamped to the minimum and maximum dates.
  void setDate(Date d, bool animated = false);
  std::optional<Date> minimumDate() const { return min_; }
  void setMinimumDate(std::optional<Date> d);
  std::optional<Date> maximumDate() const { return max_; }
  void setMaximumDate(std::optional<Date> d);
  // The finger turns the wheels to `d`: the date is set (clamped) and value changed is sent.
  void pickDate(Date d);
  // The wheels of the mode at the date, in the device time zone, drawn as a
  // picker's: date "2026年" "1月" "5日"; time "09" "05"; date and time
  // "1月5日 周一" "09" "05"; count-down timer "9 小时" "5 分钟". Days, months,
  // hours and minutes wrap round their wheels; years do not.
  void draw(graphics::BitmapContext& ctx) const override;
  void describe(ScreenDescription& out) const override;
  KUVARO_CLASS(DatePicker)

 private:
  Mode mode_ = Mode::dateAndTime;
  Date date_;
  std::optional<Date> min_, max_;
};

}  // namespace platform::ui
