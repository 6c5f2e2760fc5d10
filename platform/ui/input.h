#pragma once
// Input and output for tests and the terminal front: taps, typing, touches
// with points, alert buttons, and the screen description.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/view_controller.h"

namespace platform::ui {

// Whether a finger could reach the view: it and its ancestors are shown and
// take touches, no disabled control encloses it, no animation or the
// application blocks touches, and, in a window, nothing above it takes the
// touch at its centre.
bool canTouch(const View& view);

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

// Taps button `index` of the front-most alert or sheet; false when none is shown.
bool tapAlertButton(int index);
// A bar button item (its custom view when it has one).
bool tapBarButtonItem(const std::shared_ptr<BarButtonItem>& item);

// The controller a person sees: from the key window's root, through what is
// presented, down the visible children.
std::shared_ptr<ViewController> topViewController();

// What a person would see, one line per item:
//   line 1: the top controller's class name;
//   "title: <title>" when the top controller has one;
//   then the key window's views in drawing order (back to front) as shown (labels,
//   fields with secure text masked, buttons, table rows, toasts ...);
//   then registered describers and the alerts and sheets with their buttons.
std::string describeScreen();
ScreenDescription describeScreenLines();

}  // namespace platform::ui
