/*
 * Holds the UI layer's process-wide pieces: the screen's size and scale, decoding of keyboard
 * notifications, windows, alert views and action sheets, and the shared Application. Alerts and
 * sheets share templates: presentPopup and dismissPopup notify the delegate around changing the
 * visible flag and the Application's list of shown popups, and tapPopupButton adds the click
 * before the dismissal. Screen facts and the Application are made through keptInstance and
 * SingleInstance, each given its reset function. The Application also tracks URL schemes and
 * opened URLs, background tasks, its foreground or background state with the notifications it
 * posts, status bar settings, and weak references to screen describers.
 */
#include "platform/ui/application.h"

#include <algorithm>
#include <mutex>

#include "platform/foundation/notification_center.h"
#include "platform/foundation/single_instance.h"
#include "platform/ui/detail.h"
#include "platform/ui/view_controller.h"

namespace platform::ui {

KUVARO_DEFINE_CLASS(Window, View)
KUVARO_DEFINE_CLASS(AlertView, platform::Object)
KUVARO_DEFINE_CLASS(ActionSheet, platform::Object)

// ---- Screen ----

namespace {
// The default screen is 320 by 568 at scale 2; resetForTesting restores exactly these by reading a
// fresh Facts.
struct Facts {
  Size screen{320, 568};
  double scale = 2;
};
Facts& facts() {
  static Facts* const f = keptInstance(new Facts, "Screen", &Screen::resetForTesting);
  return *f;
}

// Alerts and sheets come and go alike: their delegate hears before and after,
// the application keeps the list of those shown, and the popup stays alive
// throughout even when a delegate lets go of it.
template <typename Popup>
void presentPopup(Popup& popup, bool& visible) {
  auto keep = std::static_pointer_cast<Popup>(popup.shared_from_this());
  if (auto d = popup.delegate()) d->willPresent(popup);
  // The flag changes between the two callbacks, so willPresent sees the popup not yet shown and
  // didPresent sees it shown and listed.
  visible = true;
  Application::shared()->presentAlert(keep);
  if (auto d = popup.delegate()) d->didPresent(popup);
}

template <typename Popup>
void dismissPopup(Popup& popup, bool& visible, int index) {
  auto keep = popup.shared_from_this();
  if (auto d = popup.delegate()) d->willDismiss(popup, index);
  // willDismiss still sees the popup visible and listed; didDismiss sees it hidden and gone from
  // the list.
  visible = false;
  Application::shared()->dismissAlert(&popup);
  if (auto d = popup.delegate()) d->didDismiss(popup, index);
}

// A button of a shown popup: the delegate hears the click, then the dismissal.
template <typename Popup>
void tapPopupButton(Popup& popup, int index) {
  // Taps on a hidden popup or out of range are ignored: with two buttons, index 2 or -1 does
  // nothing.
  if (!popup.isVisible() || index < 0 || index >= popup.numberOfButtons()) return;
  auto keep = popup.shared_from_this();
  if (auto d = popup.delegate()) d->clickedButtonAtIndex(popup, index);
  popup.dismissWithClickedButtonIndex(index, true);
}
}  // namespace

Rect Screen::bounds() { return {0, 0, facts().screen.width, facts().screen.height}; }
double Screen::scale() { return facts().scale; }
void Screen::setSizeForTesting(Size size) { facts().screen = size; }
void Screen::setScaleForTesting(double scale) { facts().scale = scale > 0 ? scale : 1; }
void Screen::resetForTesting() {
  facts().screen = Facts{}.screen;
  facts().scale = Facts{}.scale;
}

// ---- The keyboard's moves ----

bool KeyboardFrameChange::hides() const { return endFrame.minY() >= Screen::bounds().height(); }

// nullopt unless the end frame is an array of at least four entries, read as x, y, width, height;
// duration and curve are read without such a check.
std::optional<KeyboardFrameChange> keyboardFrameChange(const Notification& notification) {
  const auto& info = notification.userInfo;
  const auto* frame = info.get(kKeyboardFrameEndKey).array();
  if (!frame || frame->size() < 4) return std::nullopt;
  KeyboardFrameChange change;
  change.endFrame = {(*frame)[0].asDouble(), (*frame)[1].asDouble(), (*frame)[2].asDouble(), (*frame)[3].asDouble()};
  change.duration = info.get(kKeyboardAnimationDurationKey).asDouble();
  // Curve codes 1, 2 and 3 map to easeIn, easeOut and linear; 0 and any other value become
  // easeInOut.
  switch (info.get(kKeyboardAnimationCurveKey).asInt()) {
    case 1: change.options.curve = AnimationOptions::Curve::easeIn; break;
    case 2: change.options.curve = AnimationOptions::Curve::easeOut; break;
    case 3: change.options.curve = AnimationOptions::Curve::linear; break;
    default: change.options.curve = AnimationOptions::Curve::easeInOut; break;
  }
  return change;
}

// ---- Window ----

Window::Window() : Window(Screen::bounds()) {}

// Starts not visible even with its frame set; makeKeyAndVisible or setHidden(false) makes it
// visible.
Window::Window(Rect frame) {
  setFrame(frame);
  visible_ = false;
}

void Window::setRootViewController(std::shared_ptr<ViewController> vc) {
  if (vc == root_) return;
  auto old = root_;
  root_ = vc;
  // The old view is removed only when loaded and still a subview of this window, so a view moved
  // elsewhere meanwhile stays where it is.
  if (old && old->viewIfLoaded() && old->viewIfLoaded()->superview().get() == this)
    old->viewIfLoaded()->removeFromSuperview();
  if (root_) {
    auto v = root_->view();
    // The root view fills the window's bounds and goes in at index 0, below any other subviews.
    v->setFrame(bounds());
    insertSubview(v, 0);
  }
}

void Window::makeKeyAndVisible() {
  auto self = std::static_pointer_cast<Window>(shared_from_this());
  Application::shared()->setKeyWindow(self);
  // Only a window not already visible becomes so; a second call changes just the key window.
  if (!visible_ || isHidden()) becomeVisible();
}

void Window::becomeVisible() {
  bool was = isVisible();
  visible_ = true;
  View::setHidden(false);
  // Subviews hear an appearance change only on a move from not visible to visible; the list is
  // copied so changes during the callbacks do not disturb the loop.
  if (!was)
    for (auto& s : std::vector(subviews())) detail::appearanceAfterMove(*s, false, true);
}

void Window::setHidden(bool h) {
  bool was = isVisible();
  View::setHidden(h);
  // Unhiding also marks the window visible, so setHidden(false) works like becomeVisible; hiding
  // only sets the hidden flag.
  if (!h) visible_ = true;
  bool now = isVisible();
  if (was != now)
    for (auto& s : std::vector(subviews())) detail::appearanceAfterMove(*s, was, now);
}

bool Window::isKeyWindow() const { return Application::shared()->keyWindow().get() == this; }

void Window::describe(ScreenDescription& out) const { describeSubviews(out); }

// ---- Alerts ----

void AlertLike::describeScreen(ScreenDescription& out) const {
  std::string line = alertKind();
  if (!alertTitle().empty()) line += " " + quoted(alertTitle());
  if (!alertMessage().empty()) line += " " + quoted(alertMessage());
  out.add(line);
  auto buttons = alertButtonTitles();
  for (size_t i = 0; i < buttons.size(); ++i) out.add("  [" + std::to_string(i) + "] " + quoted(buttons[i]));
}

int AlertView::addButtonWithTitle(std::string title) {
  buttons_.push_back(std::move(title));
  return static_cast<int>(buttons_.size()) - 1;
}

std::string AlertView::buttonTitleAtIndex(int i) const {
  return i >= 0 && i < numberOfButtons() ? buttons_[i] : std::string();
}

int AlertView::firstOtherButtonIndex() const {
  // With cancel at 0 and three buttons this gives 1; it gives -1 when there are no buttons or the
  // only button is the cancel one.
  for (int i = 0; i < numberOfButtons(); ++i)
    if (i != cancelIndex_) return i;
  return -1;
}

void AlertView::show() {
  // Showing an alert already shown does nothing, so its delegate is not told twice.
  if (visible_) return;
  presentPopup(*this, visible_);
}

void AlertView::dismissWithClickedButtonIndex(int index, bool) {
  if (visible_) dismissPopup(*this, visible_, index);
}

void AlertView::tapAlertButton(int index) { tapPopupButton(*this, index); }

int ActionSheet::addButtonWithTitle(std::string title) {
  buttons_.push_back(std::move(title));
  return static_cast<int>(buttons_.size()) - 1;
}

std::string ActionSheet::buttonTitleAtIndex(int i) const {
  return i >= 0 && i < numberOfButtons() ? buttons_[i] : std::string();
}

void ActionSheet::showInView(const std::shared_ptr<View>& view) {
  if (visible_) return;
  auto keep = shared_from_this();  // must be shared-owned; checked before the view is recorded
  inView_ = view;
  presentPopup(*this, visible_);
}

void ActionSheet::dismissWithClickedButtonIndex(int index, bool) {
  if (visible_) dismissPopup(*this, visible_, index);
}

void ActionSheet::tapAlertButton(int index) { tapPopupButton(*this, index); }

// ---- Application ----

namespace {
SingleInstance<Application>& sharedApp() {
  static SingleInstance<Application> app("Application", &Application::resetForTesting);
  return app;
}
}  // namespace

std::shared_ptr<Application> Application::shared() {
  return sharedApp().instance();
}

void Application::resetForTesting() {
  sharedApp().reset();
  device::setApplicationInBackground(false);  // the next one starts active
}

bool Application::canOpenURL(const std::string& url) const {
  // The scheme is the text before the first colon, lowercased, so "ABC:x" checks "abc"; no colon
  // or a leading colon gives false.
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::find(schemes_.begin(), schemes_.end(), scheme) != schemes_.end();
}

bool Application::openURL(const std::string& url) {
  // Every URL is recorded, even one no known scheme opens; the result only says whether its scheme
  // is known.
  openedURLs_.push_back(url);
  return canOpenURL(url);
}

Application::BackgroundTaskId Application::beginBackgroundTask(std::function<void()> expirationHandler) {
  BackgroundTaskId id = nextTask_++;
  tasks_[id] = std::move(expirationHandler);
  return id;
}

void Application::endBackgroundTask(BackgroundTaskId id) { tasks_.erase(id); }

std::vector<Application::BackgroundTaskId> Application::activeBackgroundTasks() const {
  std::vector<BackgroundTaskId> out;
  for (auto& [id, fn] : tasks_) out.push_back(id);
  return out;
}

void Application::expireBackgroundTasksForTesting() {
  // Iterates a copy because a handler may end tasks; tasks_.count skips any ended by an earlier
  // handler, and null handlers are skipped.
  auto tasks = tasks_;
  for (auto& [id, fn] : tasks)
    if (fn && tasks_.count(id)) fn();
}

void Application::enterBackground() {
  if (background_) return;
  NotificationCenter::defaultCenter().post(kWillResignActiveNotification, this);
  background_ = true;
  // Only the instance sharedApp currently holds updates the device-wide background state.
  if (this == sharedApp().current().get()) device::setApplicationInBackground(true);
  NotificationCenter::defaultCenter().post(kDidEnterBackgroundNotification, this);
}

void Application::enterForeground() {
  if (!background_) return;
  NotificationCenter::defaultCenter().post(kWillEnterForegroundNotification, this);
  background_ = false;
  if (this == sharedApp().current().get()) device::setApplicationInBackground(false);
  NotificationCenter::defaultCenter().post(kDidBecomeActiveNotification, this);
}

void Application::setStatusBarStyle(StatusBarStyle s, bool) { statusBarStyle_ = s; }

void Application::setStatusBarHidden(bool h, StatusBarAnimation) { statusBarHidden_ = h; }

void Application::presentAlert(const std::shared_ptr<AlertLike>& alert) {
  // Null and an alert already listed are ignored, so each popup appears once, in the order shown.
  if (!alert || std::find(alerts_.begin(), alerts_.end(), alert) != alerts_.end()) return;
  alerts_.push_back(alert);
}

void Application::dismissAlert(const AlertLike* alert) {
  alerts_.erase(std::remove_if(alerts_.begin(), alerts_.end(), [alert](const auto& a) { return a.get() == alert; }),
                alerts_.end());
}

void Application::addScreenDescribable(const std::shared_ptr<ScreenDescribable>& d) {
  if (d) describers_.push_back(d);
}

void Application::removeScreenDescribable(const ScreenDescribable* d) {
  // Entries whose object is gone are dropped too, so each removal also prunes the list.
  describers_.erase(std::remove_if(describers_.begin(), describers_.end(),
                                   [d](const auto& w) {
                                     auto s = w.lock();
                                     return !s || s.get() == d;
                                   }),
                    describers_.end());
}

// Only live describers are returned; expired references are skipped here but kept until the next
// removal.
std::vector<std::shared_ptr<ScreenDescribable>> Application::screenDescribables() const {
  std::vector<std::shared_ptr<ScreenDescribable>> out;
  for (auto& w : describers_)
    if (auto s = w.lock()) out.push_back(s);
  return out;
}

}  // namespace platform::ui
