/*
 * Keeps the process-wide session context, created lazily on the main thread and seeded with the
 * login name remembered in the user defaults.
 */
#include "app/shell/QVAppContext.h"

#include "platform/foundation/lifecycle.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/single_instance.h"
#include "platform/foundation/thread_checker.h"

namespace {

platform::SingleInstance<QVAppContext>& shared() {
  static platform::SingleInstance<QVAppContext> s("QVAppContext", &QVAppContext::resetForTesting);
  return s;
}

}  // namespace

std::shared_ptr<QVAppContext> QVAppContext::sharedInstance() {
  platform::assertOnMain();
  return shared().instance([] { return std::make_shared<QVAppContext>(platform::UserDefaults::standard()); });
}

void QVAppContext::resetForTesting() { shared().reset(); }

QVAppContext::QVAppContext(std::shared_ptr<platform::UserDefaults> defaults) : defaults_(std::move(defaults)) {
  // Goes through the setter, so at start the remembered name is written back, or the key is
  // removed when absent, and then synchronized.
  if (defaults_) setLoginUserName(defaults_->stringForKey(kUserDefaultLoginUserName));
}

void QVAppContext::setLoginUserName(std::optional<std::string> name) {
  platform::assertOnMain();
  // Returns early only when a name is held and equal. Clearing an already empty name still removes
  // the key and synchronizes.
  if (loginUserName_ && name == loginUserName_) return;
  loginUserName_ = std::move(name);
  if (!defaults_) return;
  if (loginUserName_) {
    defaults_->setString(kUserDefaultLoginUserName, *loginUserName_);
  } else {
    defaults_->removeObject(kUserDefaultLoginUserName);
  }
  defaults_->synchronize();
}
