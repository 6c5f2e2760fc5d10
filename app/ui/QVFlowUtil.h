#pragma once
// The screen starter: the catalogue through which the app opens its screens.
// Every operation makes a screen (from the nib named like its class unless
// said otherwise), hands it its arguments and pushes it, presents it, shows
// it as a side view or makes it the root container's content. It also starts
// the app's three phases and returns to the splash screen on logout.
//
// Starters whose screens take arguments are templates over the screen class
// (and its delegate class): the screens live in layers above this one, which
// instantiate them. A missing nib or storyboard gives no screen and nothing
// is pushed or presented. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/ui/QVDevice.h"
#include "app/ui/QVNibUtil.h"
#include "app/ui/QVViewController.h"
#include "platform/foundation/value.h"
#include "platform/ui/view_controller.h"

class QVRootViewController;

class QVFlowUtil {
 public:
  using ViewController = platform::ui::ViewController;
  using NavigationController = platform::ui::NavigationController;
  using Completion = std::function<void()>;
  using Preparation = std::function<void(const std::shared_ptr<ViewController>&)>;

  static constexpr double kKillSelfDelay = 0.4;
  // Side views come from the right.
  static constexpr uint64_t kSideViewPosition = 1;

  // ---- Building blocks ----
  static std::shared_ptr<QVNavigationController> navigationControllerWithRootViewController(
      const std::shared_ptr<ViewController>& vc);
  // The window's root (the root container).
  static std::shared_ptr<ViewController> rootViewController();
  static void changeApplicationRootViewController(const std::shared_ptr<ViewController>& vc, bool nest, bool animated);
  // Touches on the window stay off from the request until the transition
  // ends; the completion runs after they are back on.
  static void presentViewController(const std::shared_ptr<ViewController>& vc,
                                    const std::shared_ptr<ViewController>& presenting, bool nest, bool animated,
                                    Completion completion = {});
  static void dismissViewController(const std::shared_ptr<ViewController>& vc, bool animated,
                                    Completion completion = {});
  // Runs the action, then 0.4 s later takes the controller out of its stack.
  static void pushViewControllerWithAction(const std::function<void()>& action,
                                           const std::shared_ptr<ViewController>& killSelf);
  static std::shared_ptr<ViewController> visibleViewController();
  static void startFlowWithStoryboardName(const std::string& name, const std::optional<std::string>& identifier,
                                          const Preparation& preparation,
                                          const std::shared_ptr<NavigationController>& nav, bool animated);
  static void startFlowWithStoryboardName(const std::string& name, const std::shared_ptr<NavigationController>& nav,
                                          bool animated);
  static void presentFlowWithStoryboardName(const std::string& name, const std::optional<std::string>& identifier,
                                            const Preparation& preparation,
                                            const std::shared_ptr<ViewController>& presenting, bool nest,
                                            bool animated, Completion completion = {});
  static void presentFlowWithStoryboardName(const std::string& name, const std::shared_ptr<ViewController>& presenting,
                                            bool nest, bool animated, Completion completion = {});
  // The screen of the nib, prepared and pushed; nullptr (nothing pushed) when the nib gives none.
  static std::shared_ptr<ViewController> pushScreen(const std::string& nibName,
                                                    const std::shared_ptr<NavigationController>& nav, bool animated,
                                                    const Preparation& preparation = {});
  static void push(const std::shared_ptr<ViewController>& screen, const std::shared_ptr<NavigationController>& nav,
                   bool animated);

  // ---- Phases ----
  static void startApplicationEntry();
  static void startLoginFlow();
  static void startUserGuide();
  static void startMainFlow();
  static void logout();

  // ---- Pushed screens without arguments ----
  static void startSettingsWithNavigationController(const std::shared_ptr<NavigationController>& nav, bool animated);
  static void startTradeListWithNavigationController(const std::shared_ptr<NavigationController>& nav, bool animated);
  static void startAccountCenterWithNavigationController(const std::shared_ptr<NavigationController>& nav,
                                                         bool animated);
  static void startChangePasswordWithNavigationController(const std::shared_ptr<NavigationController>& nav,
                                                          bool animated);
  static void startRegisterWithNavigationController(const std::shared_ptr<NavigationController>& nav, bool animated);
  // These four and the help below always push animated.
  static void startWithdrawWithNavigationController(const std::shared_ptr<NavigationController>& nav, bool animated);
  static void startOutTimeWithNavigationController(const std::shared_ptr<NavigationController>& nav, bool animated);
  static void startTimelyExtractWithNavigationController(const std::shared_ptr<NavigationController>& nav,
                                                         bool animated);
  static void startAccountRecordWithNavigationController(const std::shared_ptr<NavigationController>& nav,
                                                         bool animated);
  static void startQRCodeReaderHelpWithNavigationController(const std::shared_ptr<NavigationController>& nav,
                                                            bool animated);

  // ---- Pushed screens with arguments ----
  template <typename Screen, typename Delegate>
  static std::shared_ptr<Screen> startAmountInputWithNavigationController(
      const std::shared_ptr<NavigationController>& nav, std::weak_ptr<Delegate> delegate, bool animated) {
    return pushTyped<Screen>("QVAmountInputViewController", nav, animated,
                             [&](Screen& s) { s.setDelegate(std::move(delegate)); });
  }
  // type: 0 sale, 1 balance inquiry, 2 void.
  template <typename Screen, typename Delegate>
  static std::shared_ptr<Screen> startSwipeCardWithType(uint64_t type, const std::string& amount,
                                                        const std::shared_ptr<NavigationController>& nav,
                                                        std::weak_ptr<Delegate> delegate, bool animated) {
    return pushTyped<Screen>("QVSwipeCardViewController", nav, animated,
                             [&](Screen& s) { s.prepareWithType(type, amount, std::move(delegate)); });
  }
  // The slip has a nib of its own for screens 480 points high.
  static std::string posShowNibName() {
    return QVDevice::isIphone4() ? "QVPosShowViewController-3.5inch" : "QVPosShowViewController";
  }
  template <typename Screen, typename Pay, typename Delegate>
  static std::shared_ptr<Screen> startPosShowWithNavigationController(const std::shared_ptr<NavigationController>& nav,
                                                                      const Pay& pay, std::weak_ptr<Delegate> delegate,
                                                                      bool animated) {
    auto screen = QVNibUtil::loadObjectWithClass<Screen>(posShowNibName());
    if (!screen) return nullptr;
    screen->prepareWithPay(pay, std::move(delegate));
    push(screen, nav, animated);
    return screen;
  }
  template <typename Screen, typename Delegate>
  static std::shared_ptr<Screen> startHandwritingWithAmount(const std::string& amount,
                                                            const std::shared_ptr<NavigationController>& nav,
                                                            std::weak_ptr<Delegate> delegate, bool animated) {
    return pushTyped<Screen>("QVHandwritingViewController", nav, animated,
                             [&](Screen& s) { s.prepareWithAmount(amount, std::move(delegate)); });
  }
  template <typename Screen, typename Delegate>
  static std::shared_ptr<Screen> startAmountInputWithNavigationControllerQrCode(
      const std::shared_ptr<NavigationController>& nav, std::weak_ptr<Delegate> delegate, bool animated) {
    return pushTyped<Screen>("QVQRCodeAmountInputViewController", nav, animated,
                             [&](Screen& s) { s.setDelegate(std::move(delegate)); });
  }
  // Made in code; the delegate is not handed on.
  template <typename Screen, typename Response, typename Delegate>
  static std::shared_ptr<Screen> startQrMakeSurePageAmount(const std::string& amount, const Response& response,
                                                           const std::shared_ptr<NavigationController>& nav,
                                                           std::weak_ptr<Delegate>, bool animated) {
    auto screen = std::make_shared<Screen>();
    screen->setWeChatResponse(response);
    screen->setAmount(amount);
    push(screen, nav, animated);
    return screen;
  }
  template <typename Screen, typename Delegate>
  static std::shared_ptr<Screen> startQrCodeReaderPayAmount(const std::string& amount,
                                                            const std::shared_ptr<NavigationController>& nav,
                                                            std::weak_ptr<Delegate>, bool animated) {
    auto screen = std::make_shared<Screen>();
    screen->setAmount(amount);
    push(screen, nav, animated);
    return screen;
  }
  // Always animated.
  template <typename Screen>
  static std::shared_ptr<Screen> startConfirmPayWittAmount(const std::string& amount, const std::string& orderId,
                                                           const std::string& referenceNo,
                                                           const std::shared_ptr<NavigationController>& nav, bool) {
    auto screen = std::make_shared<Screen>();
    screen->setAmount(amount);
    screen->setOrderId(orderId);
    screen->setWeChatCodeId(referenceNo);
    push(screen, nav, true);
    return screen;
  }
  template <typename Screen, typename Item>
  static std::shared_ptr<Screen> startTradeWeChatDetailWithItem(const Item& item,
                                                                const std::shared_ptr<NavigationController>& nav,
                                                                bool animated) {
    return pushTyped<Screen>("QVTradeWeChatDetailViewController", nav, animated,
                             [&](Screen& s) { s.prepareWithItem(item); });
  }
  template <typename Screen, typename Item>
  static std::shared_ptr<Screen> startTradeDetailWithItem(const Item& item,
                                                          const std::shared_ptr<NavigationController>& nav,
                                                          bool animated) {
    return pushTyped<Screen>("QVTradeDetailViewController", nav, animated, [&](Screen& s) { s.prepareWithItem(item); });
  }
  // The guide's last page returns instead of starting the login.
  template <typename Screen>
  static std::shared_ptr<Screen> startUserGuideWithNavigationController(
      const std::shared_ptr<NavigationController>& nav, bool animated) {
    return pushTyped<Screen>("QVUserGuideViewController", nav, animated, [](Screen& s) { s.setDoneToBack(true); });
  }
  template <typename Screen, typename MerchantInfo>
  static std::shared_ptr<Screen> startRegisterAgainWithMerchantInfo(const MerchantInfo& info,
                                                                    const std::shared_ptr<NavigationController>& nav,
                                                                    bool animated) {
    return pushTyped<Screen>("QVRegisterViewController", nav, animated,
                             [&](Screen& s) { s.prepareWithResubmit(info); });
  }

  // ---- Presented screens ----
  // Always animated, in a navigation controller.
  static void startUserAgreementWithPresentingViewController(const std::shared_ptr<ViewController>& presenting,
                                                             bool animated);
  static void startChangeServerWithPresentingViewController(const std::shared_ptr<ViewController>& presenting,
                                                            bool animated);

  // ---- Side views (from the right, each in a navigation controller) ----
  static void showAboutViewController();
  static void showHelpViewController();
  static void showInfoViewController();

  // ---- Pickers ----
  // A QVBlockImagePickerViewController of the camera (still images, camera
  // controls, the front or rear camera) or of the photo library, presented
  // animated. With autoDismiss the presenting screen dismisses the picker
  // first and the completion runs after the dismissal; without it the
  // completion runs at once and the caller dismisses the picker. False, and
  // nothing shown, without a completion or when the device has no such source.
  using PickerCompletion = std::function<void(bool cancelled, const platform::Dictionary& info)>;
  static bool startPhotoPickerWithPresentingViewController(const std::shared_ptr<ViewController>& presenting,
                                                           bool autoDismiss, bool defaultToFrontCamera,
                                                           bool allowsEditing, bool animated,
                                                           PickerCompletion completion);
  static bool startAlbumPickerWithPresentingViewController(const std::shared_ptr<ViewController>& presenting,
                                                           bool autoDismiss, bool allowsEditing, bool animated,
                                                           PickerCompletion completion);
  // The multi-photo album picker: the initial screen of the storyboard
  // "QVAlbum"; when it is a Picker it gets the delegate and its preparation
  // (the photos picked before by asset URL, the most it may pick, whether to
  // open on the saved photos' grid, whether full-size images may be picked).
  // Presented over the given screen as it is (no new navigation controller),
  // always animated. Closing it is the delegate's task. The picker presented,
  // or nullptr when the storyboard gives none.
  template <typename Picker, typename Delegate>
  static std::shared_ptr<ViewController> startAlbumPickerWithPresentingViewController(
      const std::shared_ptr<ViewController>& presenting, const platform::Array& originImageList,
      uint64_t maxPickedCount, bool pushToCameraAlbum, bool canPickFullSizeImage, std::weak_ptr<Delegate> delegate,
      bool /*animated*/) {
    auto initial = instantiateFromStoryboard("QVAlbum", std::nullopt);
    if (!initial) return nullptr;
    if (auto picker = std::dynamic_pointer_cast<Picker>(initial)) {
      picker->setAlbumDelegate(std::move(delegate));
      picker->prepareWithOriginImageList(originImageList, maxPickedCount, pushToCameraAlbum, canPickFullSizeImage);
    }
    presentViewController(initial, presenting, false, true);
    return initial;
  }

 private:
  template <typename Screen, typename Prepare>
  static std::shared_ptr<Screen> pushTyped(const std::string& nibName, const std::shared_ptr<NavigationController>& nav,
                                           bool animated, Prepare&& prepare) {
    auto screen = QVNibUtil::loadMainObject<Screen>(nibName);
    if (!screen) return nullptr;
    prepare(*screen);
    push(screen, nav, animated);
    return screen;
  }
  static void showSideScreen(const std::string& nibName);
  static std::shared_ptr<ViewController> instantiateFromStoryboard(const std::string& name,
                                                                   const std::optional<std::string>& identifier);
};
