#include "app/shell/QVAppContext.h"

#include "platform/foundation/lifecycle.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/thread_checker.h"

namespace {

struct Instance {
  platform::Mutex mutex;
  std::shared_ptr<QVAppContext> context GUARDED_BY(mutex);
};

Instance& shared() {
  static Instance s;
  return s;
}

}  // namespace

std::shared_ptr<QVAppContext> QVAppContext::sharedInstance() {
  platform::assertOnMain();
  auto& s = shared();
  platform::MutexLock lock(s.mutex);
  if (!s.context) {
    s.context = std::make_shared<QVAppContext>(platform::UserDefaults::standard());
    platform::Lifecycle::add("QVAppContext", &QVAppContext::resetForTesting);
  }
  return s.context;
}

void QVAppContext::resetForTesting() {
  auto& s = shared();
  platform::MutexLock lock(s.mutex);
  s.context.reset();
}

QVAppContext::QVAppContext(std::shared_ptr<platform::UserDefaults> defaults) : defaults_(std::move(defaults)) {
  if (defaults_) setLoginUserName(defaults_->stringForKey(kUserDefaultLoginUserName));
}

void QVAppContext::setLoginUserName(std::optional<std::string> name) {
  platform::assertOnMain();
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
