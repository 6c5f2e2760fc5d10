#pragma once
// Finding what a person names on the screen: a button by its title, a field by
// its placeholder, a view by the outlet name its screen gives it, a control by
// the action its nib connects it to. Everything looks at the key window and
// the controllers a person sees, on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view_controller.h"

namespace kuvaro {

// The controller a person sees and every container above it, innermost first.
std::vector<std::shared_ptr<platform::ui::ViewController>> visibleControllers();

// The view and each of its ancestors are shown (not hidden, not transparent)
// and it is in a window, or on the keyboard shown (its accessory bar above
// the keys, or the input view in place of the system keys).
bool isShown(const platform::ui::View& view);

// What came of a finger put on something.
struct TapOutcome {
  enum class Kind {
    tapped,       // the touch reached it and a view there took the tap
    covered,      // another view takes the touch there (`why` names it)
    keyboard,     // the keyboard lies over it (see keyboardPutAway)
    held,         // an animation or the app holds every touch now
    unavailable,  // not shown, disabled or gone
    untaken,      // the touch reaches it, but nothing there takes a tap
  };
  Kind kind = Kind::tapped;
  std::string why;  // as a person would say it; empty when tapped
  bool tapped() const { return kind == Kind::tapped; }
};

// Something a finger can act on, found by name.
struct Tappable {
  std::string what;  // for messages, e.g. button "登录"
  std::function<TapOutcome()> tap;
};

// A finger on the view's centre: the touch goes where the window's hit test
// sends it, and the first of that view and its ancestors that handles taps
// takes it. A view that takes touches (a control, a view with a tap
// recognizer) must get the touch itself or through a view inside it; one that
// takes none (a label, a picture) is read on its row, so the touch may land on
// a container around it. Anything else there covers it.
TapOutcome fingerTap(const std::shared_ptr<platform::ui::View>& view);

// The keyboard lies above the app's window, over the bottom of the screen: a
// finger there meets a key or the bar above the keys, never what the window
// draws under them, and the window's layers (the loading toast, which stops
// at the keyboard's top) do not lie over the keyboard. Its bar's controls are
// found and tapped as the window's are.
//
// The way the screen offers to put the keyboard away, as a person looks for
// one: a button of the bar above the keys that ends the editing ("隐藏",
// "收起" or "完成"); else a tap beside the field being edited, on a place
// where nothing but the screen's own background takes the touch (no control,
// no field, no row, nothing under the keyboard or under a layer over the
// window) and the background takes taps, which such a screen reads as the end
// of editing. The nearest such place to the field is tapped. Nullopt when the
// keyboard is not up or the screen offers neither.
std::optional<Tappable> keyboardPutAway();

// A key of the keyboard's system keys, by the title drawn on it: the return
// key ("换行") of a letter keyboard, which the field being edited answers as
// its return (a form may end the editing on it, or go on to its next field).
// Nullopt when no such key is shown.
std::optional<Tappable> keyboardKey(std::string_view title);

// The front-most alert or action sheet shown, as the screen shows its first
// line (alert "提示" "打印小票失败"); nullopt when none is. It lies over the
// whole window: no command reaches a view under it.
std::optional<std::string> coveringAlert();

// Whether a finger on the view's centre would reach it now, and if not,
// why (what covers it: an alert or sheet, a modal toast, another view), as
// fingerTap would say; nothing is tapped.
TapOutcome touchOutcome(const platform::ui::View& view);

// Whether a finger drawing a stroke on the view (its points in the view's
// coordinates) meets the view all along it: the first point lands on the
// view or within it as a finger put there would (the window's hit test; a
// view that takes no touches is never met), and no point lies
// under an alert or sheet, the keyboard, or a layer over the window that takes
// touches there (the loading toast), point by point. A later point beyond the
// view that nothing covers is no fault: the touch stays with the view it
// began on. Nothing is touched.
struct StrokeOutcome {
  TapOutcome outcome;  // tapped when every point is reached
  size_t point = 0;    // else the first point that is not
};
StrokeOutcome strokeOutcome(const platform::ui::View& view, const std::vector<platform::ui::Point>& points);

// Where a finger reaches the view now (its coordinates): its centre, or, when
// the keyboard lies over that, the place of it above the keyboard nearest
// its centre that a finger reaches. Nullopt when there is none.
std::optional<platform::ui::Point> placeToTouch(const platform::ui::View& view);

// The scroll view holding the field being edited that a finger can drag now
// (placeToTouch), the innermost that scrolls; a screen may end the editing as
// a drag of it begins. nullptr when the keyboard is not up or none is.
std::shared_ptr<platform::ui::ScrollView> scrollViewAroundEditing();

// A button, segment, tab, bar button, back button or text (a table row, a grid
// item) whose title is exactly `title`; the front-most one that can be touched
// wins. A label beside a switch stands for the switch, as a person reads the
// row. Empty when nothing shown has the title.
std::optional<Tappable> findByTitle(std::string_view title);

// The view a visible screen keeps under the outlet name: first the screen's
// property table, then the view its nib bound to that outlet. nullptr when no
// screen has it.
std::shared_ptr<platform::ui::View> findOutlet(std::string_view name);

// The control (or the view of the gesture recognizer) in a visible screen's
// view that a nib connected to the action (e.g. "didLogin:"): a finger on it
// sends the action. Empty when no view sends it.
std::optional<Tappable> findAction(std::string_view action);

// A text field or text view named by outlet or by placeholder (exact).
struct Field {
  std::shared_ptr<platform::ui::TextField> textField;
  std::shared_ptr<platform::ui::TextView> textView;
  explicit operator bool() const { return textField || textView; }
  bool isSecure() const { return textField && textField->isSecureTextEntry(); }
  std::shared_ptr<platform::ui::View> view() const;
};
Field findField(std::string_view name);

// The shown view in a visible screen that a nib connected to the action, or
// nullptr (no fallback to the screen itself).
std::shared_ptr<platform::ui::View> findShownSender(std::string_view action);

// A view a command can name, with the names it answers to: outlet names (of
// the visible screens' property tables and nibs) and connected actions.
struct NamedView {
  std::string description;  // as the screen shows it, e.g. button "登录"
  std::vector<std::string> names;
};
// Every shown view that has a name, in drawing order: each one tap, type,
// draw, pick, swipe or snap can be given (a signature pad named by its
// outlet as much as a button named by its action).
std::vector<NamedView> namedViews();

// A scroll view (a table is one) by outlet name, or (empty name) the
// front-most shown one: those a finger can reach first, paging ones first
// among them.
std::shared_ptr<platform::ui::ScrollView> findScrollView(std::string_view name);

}  // namespace kuvaro
