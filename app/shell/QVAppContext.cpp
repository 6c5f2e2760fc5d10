#include "app/shell/QVAppContext.h"

#include <mutex>

#include "platform/foundation/test_resets.h"

namespace {

std::mutex& instanceMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<QVAppContext>& instance() {
  static std::shared_ptr<QVAppContext> i;
  return i;
}

}  // namespace

std::shared_ptr<QVAppContext> QVAppContext::sharedInstance() {
  std::lock_guard lock(instanceMutex());
  if (!instance()) {
    instance() = std::make_shared<QVAppContext>(platform::UserDefaults::standard());
    platform::TestResets::add("QVAppContext", &QVAppContext::resetForTesting);
  }
  return instance();
}

void QVAppContext::resetForTesting() {
  std::lock_guard lock(instanceMutex());
  instance().reset();
}

QVAppContext::QVAppContext(std::shared_ptr<platform::UserDefaults> defaults) : defaults_(std::move(defaults)) {
  if (defaults_) setLoginUserName(defaults_->stringForKey(kUserDefaultLoginUserName));
}

void QVAppContext::setLoginUserName(std::optional<std::string> name) {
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
