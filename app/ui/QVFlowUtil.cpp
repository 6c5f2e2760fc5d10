/*
 * Navigation for the whole app. Building blocks push, present and dismiss screens and swap the
 * root screen; phases replace the content under the window's QVRootViewController; per-screen
 * starters load a nib or storyboard and hand the screen to those blocks. The blocks return without
 * acting on a null screen, navigation controller or presenter. Present and dismiss turn off the
 * window's user interaction until the transition's completion runs. startApplicationEntry has to
 * run before the other phases, because they act only when the window's root is a
 * QVRootViewController.
 */
#include "app/ui/QVFlowUtil.h"

#include <algorithm>

#include "app/ui/QVApplication.h"
#include "app/ui/QVBlockImagePickerViewController.h"
#include "app/ui/QVRootViewController.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/thread_checker.h"
#include "platform/ui/nib.h"

using platform::ui::NavigationController;
using platform::ui::TabBarController;
using platform::ui::ViewController;
using platform::ui::Window;

namespace {

// Walks from the view controller to its loaded view and then to that view's window; a controller
// whose view isn't loaded yields null. The window is re-shared through shared_from_this so that a
// completion can capture it.
std::shared_ptr<Window> windowOf(const std::shared_ptr<ViewController>& vc) {
  auto v = vc ? vc->viewIfLoaded() : nullptr;
  Window* w = v ? v->window() : nullptr;
  return w ? std::static_pointer_cast<Window>(w->shared_from_this()) : nullptr;
}

// Callers treat a null result as "no screen" and stop.
std::shared_ptr<ViewController> screenFromNib(const std::string& nibName) {
  return QVNibUtil::loadMainObject<ViewController>(nibName);
}

}  // namespace

// ---- Building blocks ----

std::shared_ptr<QVNavigationController> QVFlowUtil::navigationControllerWithRootViewController(
    const std::shared_ptr<ViewController>& vc) {
  return QVNavigationController::make(vc);
}

// Null when the application has no window yet.
std::shared_ptr<ViewController> QVFlowUtil::rootViewController() {
  auto window = QVApplication::sharedApplication()->window();
  return window ? window->rootViewController() : nullptr;
}

void QVFlowUtil::changeApplicationRootViewController(const std::shared_ptr<ViewController>& vc, bool nest,
                                                     bool animated) {
  platform::assertOnMain();
  if (!vc) return;
  std::shared_ptr<ViewController> content = vc;
  // With nest, the screen is wrapped in a new QVNavigationController, and that wrapper becomes the
  // content.
  if (nest) content = navigationControllerWithRootViewController(vc);
  // When the window's root is not a QVRootViewController, for instance before
  // startApplicationEntry installs one, nothing changes.
  if (auto root = std::dynamic_pointer_cast<QVRootViewController>(rootViewController()))
    root->setRootViewController(content, animated);
}

void QVFlowUtil::presentViewController(const std::shared_ptr<ViewController>& vc,
                                       const std::shared_ptr<ViewController>& presenting, bool nest, bool animated,
                                       Completion completion) {
  platform::assertOnMain();
  if (!vc || !presenting) return;
  std::shared_ptr<ViewController> shown = vc;
  if (nest) shown = navigationControllerWithRootViewController(vc);
  auto window = QVApplication::sharedApplication()->window();
  // Interaction is switched off for the whole transition and switched back on in its completion,
  // so taps cannot start a second transition midway; the caller's completion runs after
  // interaction is re-enabled.
  if (window) window->setUserInteractionEnabled(false);
  presenting->presentViewController(shown, animated, [window, completion = std::move(completion)] {
    if (window) window->setUserInteractionEnabled(true);
    if (completion) completion();
  });
}

void QVFlowUtil::dismissViewController(const std::shared_ptr<ViewController>& vc, bool animated,
                                       Completion completion) {
  platform::assertOnMain();
  // A screen that isn't presented has no presenter, so nothing is dismissed and the completion
  // never runs.
  auto presenting = vc ? vc->presentingViewController() : nullptr;
  if (!presenting) return;
  // Uses the dismissed screen's own window, whereas presentViewController uses the application
  // window; if the screen's view isn't loaded, no window is disabled.
  auto window = windowOf(vc);
  if (window) window->setUserInteractionEnabled(false);
  presenting->dismissViewController(animated, [window, completion = std::move(completion)] {
    if (window) window->setUserInteractionEnabled(true);
    if (completion) completion();
  });
}

void QVFlowUtil::pushViewControllerWithAction(const std::function<void()>& action,
                                              const std::shared_ptr<ViewController>& killSelf) {
  platform::assertOnMain();
  // The action runs synchronously; the removal of killSelf is scheduled kKillSelfDelay seconds
  // later on the main queue.
  if (action) action();
  // Held weakly so that the delay does not keep the screen alive; if the screen is gone or no
  // longer inside a navigation controller, nothing happens.
  std::weak_ptr<ViewController> weak = killSelf;
  platform::DispatchQueue::main()->after(platform::fromSeconds(kKillSelfDelay), [weak] {
    auto vc = weak.lock();
    auto nav = vc ? vc->navigationController() : nullptr;
    if (!nav) return;
    auto stack = nav->viewControllers();
    // Erase-remove drops every occurrence of the screen, so [A, B, C] with killSelf B becomes [A,
    // C]; the new stack is set without animation.
    stack.erase(std::remove(stack.begin(), stack.end(), vc), stack.end());
    nav->setViewControllers(std::move(stack), false);
  });
}

std::shared_ptr<ViewController> QVFlowUtil::visibleViewController() {
  platform::assertOnMain();
  // Search order: a screen presented over the root (first level only), then the root's content.
  // For a navigation controller this is its visible screen, and for a tab bar it is the selected
  // tab or that tab's visible navigation screen. Without a QVRootViewController, the window's root
  // itself is returned.
  auto root = std::dynamic_pointer_cast<QVRootViewController>(rootViewController());
  if (!root) return rootViewController();
  if (auto presented = root->presentedViewController()) return presented;
  auto content = root->rootViewController();
  if (!content) return root;
  if (auto nav = std::dynamic_pointer_cast<NavigationController>(content)) return nav->visibleViewController();
  if (auto tabs = std::dynamic_pointer_cast<TabBarController>(content)) {
    auto selected = tabs->selectedViewController();
    if (auto nav = std::dynamic_pointer_cast<NavigationController>(selected)) return nav->visibleViewController();
    return selected;
  }
  return content;
}

std::shared_ptr<ViewController> QVFlowUtil::instantiateFromStoryboard(const std::string& name,
                                                                      const std::optional<std::string>& identifier) {
  auto storyboard = platform::ui::Storyboard::named(name);
  if (!storyboard) return nullptr;
  // With no identifier the storyboard's initial screen is used; a storyboard that cannot be found
  // yields null, and the starters then stop.
  return identifier ? storyboard->instantiateViewController(*identifier)
                    : storyboard->instantiateInitialViewController();
}

void QVFlowUtil::startFlowWithStoryboardName(const std::string& name, const std::optional<std::string>& identifier,
                                             const Preparation& preparation,
                                             const std::shared_ptr<NavigationController>& nav, bool animated) {
  auto vc = instantiateFromStoryboard(name, identifier);
  if (!vc) return;
  // The preparation runs before the push, so the screen is configured by the time the navigation
  // controller receives it.
  if (preparation) preparation(vc);
  push(vc, nav, animated);
}

void QVFlowUtil::startFlowWithStoryboardName(const std::string& name, const std::shared_ptr<NavigationController>& nav,
                                             bool animated) {
  // The storyboard's initial screen, with no preparation.
  startFlowWithStoryboardName(name, std::nullopt, {}, nav, animated);
}

void QVFlowUtil::presentFlowWithStoryboardName(const std::string& name, const std::optional<std::string>& identifier,
                                               const Preparation& preparation,
                                               const std::shared_ptr<ViewController>& presenting, bool nest,
                                               bool animated, Completion completion) {
  auto vc = instantiateFromStoryboard(name, identifier);
  if (!vc) return;
  if (preparation) preparation(vc);
  presentViewController(vc, presenting, nest, animated, std::move(completion));
}

void QVFlowUtil::presentFlowWithStoryboardName(const std::string& name,
                                               const std::shared_ptr<ViewController>& presenting, bool nest,
                                               bool animated, Completion completion) {
  presentFlowWithStoryboardName(name, std::nullopt, {}, presenting, nest, animated, std::move(completion));
}

void QVFlowUtil::push(const std::shared_ptr<ViewController>& screen, const std::shared_ptr<NavigationController>& nav,
                      bool animated) {
  platform::assertOnMain();
  // A null screen or navigation controller is ignored without notice.
  if (screen && nav) nav->pushViewController(screen, animated);
}

std::shared_ptr<ViewController> QVFlowUtil::pushScreen(const std::string& nibName,
                                                       const std::shared_ptr<NavigationController>& nav,
                                                       bool animated, const Preparation& preparation) {
  auto screen = screenFromNib(nibName);
  // The preparation sees the screen only when the nib loaded. The loaded screen is returned even
  // when nav is null and nothing was pushed.
  if (!screen) return nullptr;
  if (preparation) preparation(screen);
  push(screen, nav, animated);
  return screen;
}

// ---- Phases ----

void QVFlowUtil::startApplicationEntry() {
  auto app = QVApplication::sharedApplication();
  // The window's root becomes a QVRootViewController from its nib, and the later phases swap only
  // that root's content. Without a window, the splash call below finds no QVRootViewController and
  // does nothing.
  if (auto window = app->window())
    window->setRootViewController(QVNibUtil::loadMainObject<QVRootViewController>("QVRootViewController"));
  changeApplicationRootViewController(screenFromNib("QVSplashViewController"), false, false);
}

void QVFlowUtil::startLoginFlow() {
  // The login and main flows are nested in a navigation controller and animated; the splash and
  // user guide screens are not nested.
  changeApplicationRootViewController(screenFromNib("QVLoginViewController"), true, true);
}

void QVFlowUtil::startUserGuide() {
  changeApplicationRootViewController(screenFromNib("QVUserGuideViewController"), false, true);
}

void QVFlowUtil::startMainFlow() {
  changeApplicationRootViewController(screenFromNib("QVHomeViewController"), true, true);
  // Runs after the content swap; the sidebar is set even if the home nib failed to load, since a
  // null screen only stops the content swap.
  if (auto root = std::dynamic_pointer_cast<QVRootViewController>(rootViewController()))
    root->setRightSidebarViewController(screenFromNib("QVRightSidebarViewController"));
}

// Returns to the splash screen, animated, whereas the entry phase shows it without animation.
void QVFlowUtil::logout() { changeApplicationRootViewController(screenFromNib("QVSplashViewController"), false, true); }

// ---- Pushed screens without arguments ----

void QVFlowUtil::startSettingsWithNavigationController(const std::shared_ptr<NavigationController>& nav,
                                                       bool animated) {
  pushScreen("QVSettingsViewController", nav, animated);
}

void QVFlowUtil::startTradeListWithNavigationController(const std::shared_ptr<NavigationController>& nav,
                                                        bool animated) {
  pushScreen("QVTradeListViewController", nav, animated);
}

void QVFlowUtil::startAccountCenterWithNavigationController(const std::shared_ptr<NavigationController>& nav,
                                                            bool animated) {
  pushScreen("QVAccountCenterViewController", nav, animated);
}

void QVFlowUtil::startChangePasswordWithNavigationController(const std::shared_ptr<NavigationController>& nav,
                                                             bool animated) {
  pushScreen("QVChangePasswordViewController", nav, animated);
}

void QVFlowUtil::startRegisterWithNavigationController(const std::shared_ptr<NavigationController>& nav,
                                                       bool animated) {
  pushScreen("QVRegisterViewController", nav, animated);
}

// This starter and the next four ignore the animated flag and always push with animation.
void QVFlowUtil::startWithdrawWithNavigationController(const std::shared_ptr<NavigationController>& nav, bool) {
  pushScreen("QVWithdrawViewController", nav, true);
}

void QVFlowUtil::startOutTimeWithNavigationController(const std::shared_ptr<NavigationController>& nav, bool) {
  pushScreen("QVOutTimeViewController", nav, true);
}

void QVFlowUtil::startTimelyExtractWithNavigationController(const std::shared_ptr<NavigationController>& nav, bool) {
  pushScreen("QVTimelyExtractViewController", nav, true);
}

void QVFlowUtil::startAccountRecordWithNavigationController(const std::shared_ptr<NavigationController>& nav, bool) {
  pushScreen("QVAccountRecordViewController", nav, true);
}

void QVFlowUtil::startQRCodeReaderHelpWithNavigationController(const std::shared_ptr<NavigationController>& nav,
                                                               bool) {
  pushScreen("QVQRCodeHelpViewController", nav, true);
}

// ---- Presented screens ----

void QVFlowUtil::startUserAgreementWithPresentingViewController(const std::shared_ptr<ViewController>& presenting,
                                                                bool) {
  // Presented nested and animated whatever the ignored flag says, with no completion.
  presentViewController(screenFromNib("QVUserAgreementViewController"), presenting, true, true);
}

void QVFlowUtil::startChangeServerWithPresentingViewController(const std::shared_ptr<ViewController>& presenting,
                                                               bool) {
  // Uses the ChangeServerEntry scene of the QVSplash storyboard rather than its initial screen,
  // nested and animated.
  presentFlowWithStoryboardName("QVSplash", std::string("ChangeServerEntry"), {}, presenting, true, true);
}

// ---- Side views ----

void QVFlowUtil::showSideScreen(const std::string& nibName) {
  auto screen = screenFromNib(nibName);
  if (!screen) return;
  // Every side screen is wrapped in a new navigation controller and shown at kSideViewPosition.
  QVApplication::sharedApplication()->showSideViewController(navigationControllerWithRootViewController(screen),
                                                             kSideViewPosition);
}

void QVFlowUtil::showAboutViewController() { showSideScreen("QVAboutViewController"); }
void QVFlowUtil::showHelpViewController() { showSideScreen("QVHelpViewController"); }
void QVFlowUtil::showInfoViewController() { showSideScreen("QVInfoViewController"); }

// ---- Pickers ----

namespace {

using Picker = platform::ui::ImagePickerController;

// The caller's completion, after the presenting screen has dismissed the
// picker when the caller asks for it.
QVBlockImagePickerViewController::Completion pickerCompletion(
    const std::shared_ptr<QVBlockImagePickerViewController>& picker, bool autoDismiss,
    QVFlowUtil::PickerCompletion completion) {
  // Without autoDismiss, the caller's completion is used unchanged, and because the picker never
  // dismisses itself while it has a completion, the caller must dismiss it.
  if (!autoDismiss) return completion;
  // Held weakly because the returned closure is stored in the picker's own completion, so a strong
  // capture would keep the picker alive through itself.
  std::weak_ptr<QVBlockImagePickerViewController> weak = picker;
  return [weak, completion = std::move(completion)](bool cancelled, const platform::Dictionary& info) {
    auto shown = weak.lock();
    auto presenting = shown ? shown->presentingViewController() : nullptr;
    // If the picker is gone or no longer presented, the answer is delivered at once without a
    // dismissal.
    if (!presenting) {
      completion(cancelled, info);
      return;
    }
    std::weak_ptr<ViewController> weakPresenting = presenting;
    // cancelled, info and completion are captured by value, so the answer outlives the picker. The
    // caller hears it only after the dismissal has finished and the presenting screen has updated
    // its status bar.
    presenting->dismissViewController(true, [weakPresenting, completion, cancelled, info] {
      if (auto p = weakPresenting.lock()) p->setNeedsStatusBarAppearanceUpdate();
      completion(cancelled, info);
    });
  };
}

}  // namespace

bool QVFlowUtil::startPhotoPickerWithPresentingViewController(const std::shared_ptr<ViewController>& presenting,
                                                              bool autoDismiss, bool defaultToFrontCamera,
                                                              bool allowsEditing, bool, PickerCompletion completion) {
  // Returns false without presenting when there is no completion, no presenter or no camera. True
  // means the picker was handed to presentViewController, whose own null checks are then already
  // met.
  if (!completion || !presenting || !Picker::isSourceTypeAvailable(Picker::SourceType::camera)) return false;
  auto picker = QVBlockImagePickerViewController::create();
  picker->setSourceType(Picker::SourceType::camera);
  picker->setMediaTypes({platform::ui::kMediaTypeImage});
  picker->setAllowsEditing(allowsEditing);
  picker->setShowsCameraControls(true);
  // defaultToFrontCamera chooses the front device; otherwise the rear one is used.
  picker->setCameraDevice(defaultToFrontCamera ? Picker::CameraDevice::front : Picker::CameraDevice::rear);
  // Set after create because the auto-dismiss wrapper needs the picker itself to capture it
  // weakly.
  picker->setCompletion(pickerCompletion(picker, autoDismiss, std::move(completion)));
  // Not nested; once the picker is presented, the status bar is hidden with a slide.
  presentViewController(picker, presenting, false, true, [] {
    platform::ui::Application::shared()->setStatusBarHidden(true, platform::ui::StatusBarAnimation::slide);
  });
  return true;
}

bool QVFlowUtil::startAlbumPickerWithPresentingViewController(const std::shared_ptr<ViewController>& presenting,
                                                              bool autoDismiss, bool allowsEditing, bool,
                                                              PickerCompletion completion) {
  // The same checks as the camera starter, with the photo library as the source; there are no
  // camera settings and nothing runs after presentation.
  if (!completion || !presenting || !Picker::isSourceTypeAvailable(Picker::SourceType::photoLibrary)) return false;
  auto picker = QVBlockImagePickerViewController::create();
  picker->setSourceType(Picker::SourceType::photoLibrary);
  picker->setMediaTypes({platform::ui::kMediaTypeImage});
  picker->setAllowsEditing(allowsEditing);
  picker->setCompletion(pickerCompletion(picker, autoDismiss, std::move(completion)));
  presentViewController(picker, presenting, false, true);
  return true;
}
