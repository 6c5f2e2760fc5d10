/*
 * Checks that QVAppContext keeps the login name in the standard UserDefaults, where it survives a
 * relaunch, while the current user lives only in memory. Each test runs in its own unique home
 * folder with all platform state reset. relaunched() resets that state again so that
 * sharedInstance builds a fresh context over the same disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/shell/QVAppContext.h"
#include "platform/foundation/files.h"
#include "platform/foundation/lifecycle.h"

namespace fs = std::filesystem;
using platform::UserDefaults;

namespace {

class AppContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* env = ::getenv("KUVARO_HOME_FOR_TESTS_ROOT");
    // KUVARO_HOME_FOR_TESTS_ROOT, when set and not empty, picks where the per-test home is made;
    // otherwise it is /tmp.
    fs::path parent = env && *env ? fs::path(env) : fs::path("/tmp");
    ASSERT_TRUE(platform::files::createDirectory(parent));
    auto made = platform::files::createUniqueDirectory(parent, "app-context-test-");
    ASSERT_TRUE(made);
    home_ = *made;
    platform::resetAllForTesting();
    platform::AppHome::setRootForTesting(home_);
  }
  void TearDown() override {
    platform::resetAllForTesting();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during teardown.
    fs::remove_all(home_, ec);
  }
  // What a new process would find.
  std::shared_ptr<QVAppContext> relaunched() {
    platform::resetAllForTesting();
    platform::AppHome::setRootForTesting(home_);
    return QVAppContext::sharedInstance();
  }

  fs::path home_;
};

TEST_F(AppContextTest, LoginNameSurvivesARestartAndLogoutRemovesIt) {
  auto context = QVAppContext::sharedInstance();
  EXPECT_EQ(context, QVAppContext::sharedInstance());
  EXPECT_FALSE(context->loginUserName());
  context->setLoginUserName("13800138000");
  context->setCurrentUser(std::make_shared<QVUser>());

  auto after = relaunched();
  EXPECT_EQ(after->loginUserName(), "13800138000");
  EXPECT_FALSE(after->currentUser());  // memory only

  // Logout: the name goes, the merchant stays until the next login.
  auto user = std::make_shared<QVUser>();
  after->setCurrentUser(user);
  after->setLoginUserName(std::nullopt);
  EXPECT_FALSE(UserDefaults::standard()->hasKey(QVAppContext::kUserDefaultLoginUserName));
  EXPECT_EQ(after->currentUser(), user);
  EXPECT_FALSE(relaunched()->loginUserName());
}

TEST_F(AppContextTest, SameNameWritesOnceAndNilAlwaysRemoves) {
  auto defaults = UserDefaults::standard();
  QVAppContext context(defaults);
  context.setLoginUserName("139");
  defaults->removeObject(QVAppContext::kUserDefaultLoginUserName);
  // The context compares the name with its own copy, not with the defaults, so the key removed
  // from outside stays absent.
  context.setLoginUserName("139");  // unchanged: nothing written
  EXPECT_FALSE(defaults->hasKey(QVAppContext::kUserDefaultLoginUserName));

  QVAppContext empty(defaults);
  defaults->setString(QVAppContext::kUserDefaultLoginUserName, "stale");
  // A nil name removes the key even when the context holds no name itself, which clears a value
  // left by another writer.
  empty.setLoginUserName(std::nullopt);  // already nil: still removed
  EXPECT_FALSE(defaults->hasKey(QVAppContext::kUserDefaultLoginUserName));
}

}  // namespace
