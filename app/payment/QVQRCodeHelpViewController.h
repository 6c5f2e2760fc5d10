#pragma once
// The QR payment help: the page "help.html" of the app's resources in a web
// view, with its folder as base address so that pictures beside it load. A
// missing page leaves the web view empty. Main thread only.

#include <memory>

#include "app/ui/QVViewController.h"
#include "platform/ui/scroll_view.h"

class QVQRCodeHelpViewController : public QVViewController {
 public:
  void viewDidLoad() override;
  // Back to the screen before (animated).
  void didBack();

  std::shared_ptr<platform::ui::WebView> helpView() const { return helpView_.lock(); }
  void setHelpView(std::weak_ptr<platform::ui::WebView> v) { helpView_ = std::move(v); }

  KUVARO_CLASS(QVQRCodeHelpViewController)

 private:
  std::weak_ptr<platform::ui::WebView> helpView_;
};
