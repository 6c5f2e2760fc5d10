#pragma once
// Input and output for tests and the terminal front: taps, typing, touches
// with points, alert buttons, and the screen description.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/view_controller.h"

namespace platform::ui {

// Whether a finger could reach the view: it and its ancestors are shown and
// take touches, no disabled control encloses it, no animation or the
// application blocks touches, and, in a window, nothing above it takes the
// touch at its centre.
bool canTouch(const View& view);
// No touch reaches anything now: an animation or the application holds them.
bool touchesHeld();

// A single tap on the view's centre: the first of the view and its ancestors
// that handles taps gets it (a control's touch-up-inside, a tap recognizer, a
// cell's row selection, a field's editing). False when it could not be touched
// or nothing handled it.
bool tap(const std::shared_ptr<View>& view);
// Fires the view's enabled tap recognizers that want two taps.
bool doubleTap(const std::shared_ptr<View>& view);
// Fires the view's enabled long-press recognizers (began, then ended).
bool longPress(const std::shared_ptr<View>& view);

// Types the text character by character through the field's delegate (the
// field becomes first responder first); false when the field refused to
// begin editing. Characters the delegate refuses are dropped.
bool typeText(const std::shared_ptr<TextField>& field, const std::string& text);
bool typeText(const std::shared_ptr<TextView>& view, const std::string& text);

// Touches with points in the view's coordinates, one finger: began at the
// first point, moved through the middle ones, ended at the last.
bool touchPath(const std::shared_ptr<View>& view, const std::vector<Point>& points);
void touchesBegan(const std::shared_ptr<View>& view, const std::vector<Point>& points);
void touchesMoved(const std::shared_ptr<View>& view, const std::vector<Point>& points);
void touchesEnded(const std::shared_ptr<View>& view, const std::vector<Point>& points);

// How many of the person's inputs (taps, keys, touches, alert and bar
// buttons) have been delivered. The functions here count theirs; a front that
// delivers one another way counts it with notePersonInput() just before. The
// app tells by it whether the person acted meanwhile, or only its own code
// ran. Main thread.
uint64_t personInputCount();
void notePersonInput();

// Taps button `index` of the front-most alert or sheet; false when none is shown.
bool tapAlertButton(int index);
// A bar button item (its custom view when it has one).
bool tapBarButtonItem(const std::shared_ptr<BarButtonItem>& item);

// The controller a person sees: from the key window's root, through what is
// presented, down the visible children.
std::shared_ptr<ViewController> topViewController();

// The names a front may use for a view: the outlet names the controllers
// whose views enclose it give it (each controller's property table first,
// then the outlets its nib bound; nearest controller first), and the actions
// a nib connected to it (the control's, then its gesture recognizers').
struct ViewNames {
  std::vector<std::string> outlets;
  std::vector<std::string> actions;
  bool empty() const { return outlets.empty() && actions.empty(); }
  // "(outlet userNameTextField)", "(action didLogin:)",
  // "(outlet a, b; action c)"; "" when there are none.
  std::string text() const;
};
ViewNames namesOf(const View& view);

// The switch shown in the key window whose name label (Switch::nameLabel)
// reads exactly `text`; the front-most one when several do. nullptr when none.
std::shared_ptr<Switch> findSwitchByLabel(std::string_view text);

struct DescribeOptions {
  // Each control's line (buttons, fields, switches, other controls, text
  // views, and views with tap actions) ends with its names (namesOf), e.g.
  // `button "登录" (action didLogin:)`.
  bool names = false;
};

// What a person would see, one line per item:
//   line 1: the top controller's class name;
//   "title: <title>" when the top controller has one;
//   then the key window's views in drawing order (back to front) as shown (labels,
//   highlighted ones marked, fields with secure text masked, buttons, switches
//   with the label that names them, table rows, toasts ...);
//   then registered describers and the alerts and sheets with their buttons.
std::string describeScreen(const DescribeOptions& options = {});
ScreenDescription describeScreenLines(const DescribeOptions& options = {});

}  // namespace platform::ui
