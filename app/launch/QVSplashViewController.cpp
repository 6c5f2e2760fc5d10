/*
 * Launch screen: it shows the launch image that fits the device, and on its first appearance asks
 * the server for an update check behind a loading toast. The reply decides the next step: a
 * network failure offers retry or exit, a forced update offers the store or exit, and a refusal
 * shows its message and exits. On success it stores the login public key and starts either the
 * one-time user guide or the login flow. Exiting goes through a replaceable handler, with
 * std::exit as the fallback.
 */
#include "app/launch/QVSplashViewController.h"

#include <cstdlib>
#include <mutex>

#include "app/model/QVCheckUpdate.h"
#include "app/server/QVServerSettings.h"
#include "app/shell/QVAppContext.h"
#include "app/ui/QVBlockAlertView.h"
#include "app/ui/QVDevice.h"
#include "app/ui/QVFlowUtil.h"
#include "app/ui/QVToast.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/nib.h"

KUVARO_DEFINE_CLASS(QVSplashViewController, QVViewController)

namespace {

platform::Mutex gExitMutex;
QVSplashViewController::ExitHandler gExit GUARDED_BY(gExitMutex);

// Registers the nib outlet during static initialization, before any splash nib is loaded.
const bool kSplashViewControllerRegistered = [] {
  platform::ui::registerOutlet("imageView", &QVSplashViewController::setImageView);
  return true;
}();

}  // namespace

void QVSplashViewController::setExitHandler(ExitHandler handler) {
  platform::MutexLock lock(gExitMutex);
  gExit = std::move(handler);
}

// The handler is copied under the lock and called after the lock is released, so a handler may
// itself call setExitHandler.
void QVSplashViewController::exitApplication(int status) {
  ExitHandler handler;
  {
    platform::MutexLock lock(gExitMutex);
    handler = gExit;
  }
  if (handler) handler(status);
  else std::exit(status);
}

std::string QVSplashViewController::appStoreURL() {
  return QVServerSettings::sharedSettings()->appStoreURL();
}

void QVSplashViewController::configureView() {
  QVViewController::configureView();
  setNavigationBarHidden(true);
  auto view = imageView();
  if (!view) return;
  // The plain launch image on an iPhone 4, the other one on every other device.
  const std::string name = QVDevice::isIphone4() ? "LaunchImage" : "LaunchImage-568h";
  view->setImage(platform::ui::imageNamed(name));
  view->setImageName(name);
}

void QVSplashViewController::viewDidFirstAppear(bool animated) {
  QVViewController::viewDidFirstAppear(animated);
  checkUpdate();
}

void QVSplashViewController::checkUpdate() {
  QVToast::showLoadingToast();
  // Held weakly: if the screen is gone when the reply arrives, only the toast is hidden.
  std::weak_ptr<QVSplashViewController> weak = selfAs<QVSplashViewController>();
  QVRequestManager::defaultManager()->checkUpdateWithCompletion(
      [weak](const QVRequestManager::Response& response, std::shared_ptr<QVHeader> header, platform::Value body,
             QVRequestManager::Error) {
        QVToast::hideLoadingToast();
        if (auto self = weak.lock()) self->didCheckUpdate(response, header, body);
      });
}

std::shared_ptr<QVBlockAlertView> QVSplashViewController::makeAlert(const std::string& message,
                                                                     const std::string& cancel,
                                                                     const std::optional<std::string>& other) {
  auto alert = std::make_shared<QVBlockAlertView>(std::string(), message);
  alert->setCancelButtonIndex(alert->addButtonWithTitle(cancel));
  if (other) alert->addButtonWithTitle(*other);
  return alert;
}

void QVSplashViewController::didCheckUpdate(const QVRequestManager::Response& response,
                                            const std::shared_ptr<QVHeader>& header, const platform::Value& body) {
  // No response or a status other than 200: retry runs checkUpdate again, loading toast included,
  // on this same screen.
  if (!response || response->status != 200) {
    auto alert = makeAlert(kNetworkErrorText, "退出程序", std::string("重试"));
    alert->setBlockForCancel([] { exitApplication(0); });
    std::weak_ptr<QVSplashViewController> weak = selfAs<QVSplashViewController>();
    alert->setBlockForOk([weak] {
      if (auto self = weak.lock()) self->checkUpdate();
    });
    alert->show();
    return;
  }
  if (header && header->succeed) {
    auto check = std::dynamic_pointer_cast<QVCheckUpdate>(body.object());
    // Stored before the update decision, and also when the reply has none.
    QVAppContext::sharedInstance()->setLoginPublicKey(check ? check->loginPubkey : std::string());
    // A nonzero downFlag blocks entry: one button opens the store URL and leaves the alert's app
    // running, the other exits.
    if (check && check->downFlag != 0) {
      auto alert = makeAlert("有新的版本啦，请下载更新", "退出", std::string("去更新"));
      alert->setBlockForCancel([] { exitApplication(0); });
      alert->setBlockForOk([] { platform::ui::Application::shared()->openURL(appStoreURL()); });
      alert->show();
      return;
    }
    auto defaults = platform::UserDefaults::standard();
    if (defaults->boolForKey(kUserDefaultsUserGuideShown)) {
      QVFlowUtil::startLoginFlow();
    } else {
      QVFlowUtil::startUserGuide();
      // Marked after the guide starts, so later launches go straight to the login flow.
      defaults->setBool(kUserDefaultsUserGuideShown, true);
      defaults->synchronize();
    }
    return;
  }
  // A failed header's refusal message, or the network text when it has none or when no header
  // came.
  const std::string message =
      header ? header->refusalMessage().value_or(kNetworkErrorText) : std::string(kNetworkErrorText);
  auto alert = makeAlert(message, "退出程序", std::nullopt);
  alert->setBlockForCancel([] { exitApplication(0); });
  alert->show();
}
