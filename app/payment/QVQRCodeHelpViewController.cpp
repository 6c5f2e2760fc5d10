/*
 * Loads help.html from the main bundle into the helpView outlet once the view has loaded, and pops
 * this screen off the navigation stack on didBack.
 */
#include "app/payment/QVQRCodeHelpViewController.h"

#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/thread_checker.h"
#include "platform/ui/nib.h"

KUVARO_DEFINE_CLASS(QVQRCodeHelpViewController, QVViewController)

namespace {

const bool kQRCodeHelpViewControllerRegistered = [] {
  platform::ui::registerOutlet("helpView", &QVQRCodeHelpViewController::setHelpView);
  // This registration names the class and wraps didBack in a lambda that ignores the sender and
  // any target of another class.
  platform::ui::registerAction("QVQRCodeHelpViewController", "didBack",
                               [](platform::Object& t, const std::shared_ptr<platform::Object>&) {
                                 if (auto* s = dynamic_cast<QVQRCodeHelpViewController*>(&t)) s->didBack();
                               });
  return true;
}();

}  // namespace

void QVQRCodeHelpViewController::viewDidLoad() {
  platform::assertOnMain();
  QVViewController::viewDidLoad();
  auto web = helpView();
  // Each missing piece (outlet, file, readable text) returns early and leaves the web view blank.
  if (!web) return;
  const auto path = platform::Bundle::main()->pathForResource("help", "html");
  if (!path) return;
  const auto page = platform::files::readTextFile(*path);
  if (!page) return;
  web->loadHTMLString(*page, path->string());
}

void QVQRCodeHelpViewController::didBack() {
  if (auto nav = navigationController()) nav->popViewController(true);
}
