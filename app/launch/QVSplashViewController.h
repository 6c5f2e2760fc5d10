#pragma once
// The first screen of every launch and the screen shown again after a
// logout: the launch picture while the version check runs. The check's
// login public key goes into the session context; then a forced-update
// alert, a retry-or-exit alert, the user guide on the very first run, or the
// login on every later one. Nothing gets past this screen without a
// successful check. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/server/QVRequestManager.h"
#include "app/ui/QVViewController.h"

class QVSplashViewController : public QVViewController {
 public:
  static constexpr const char* kUserDefaultsUserGuideShown = "kUserDefaultsUserGuideShown";
  static constexpr const char* kNetworkErrorText = "网络异常，请稍候再试";

  // Ends the process (std::exit by default); tests put a recorder in.
  using ExitHandler = std::function<void(int status)>;
  static void setExitHandler(ExitHandler handler);
  static void exitApplication(int status);
  // Where "去更新" leads (a server setting).
  static std::string appStoreURL();

  void configureView() override;
  void viewDidFirstAppear(bool animated) override;
  void checkUpdate();

  std::shared_ptr<platform::ui::ImageView> imageView() const { return imageView_.lock(); }
  void setImageView(std::weak_ptr<platform::ui::ImageView> v) { imageView_ = std::move(v); }

  KUVARO_CLASS(QVSplashViewController)

 private:
  void didCheckUpdate(const QVRequestManager::Response& response, const std::shared_ptr<QVHeader>& header,
                      const platform::Value& body);
  // Title: empty from system 8 on, none before (the same text here).
  std::shared_ptr<class QVBlockAlertView> makeAlert(const std::string& message, const std::string& cancel,
                                                    const std::optional<std::string>& other);

  std::weak_ptr<platform::ui::ImageView> imageView_;
};
