#pragma once
// Shared test support for the app's screens: a private app home, the main
// bundle pointed at the app's resources (directly, or at a copy the fixture
// fills), a ManualClock with a hand-pumped main loop, every single instance
// fresh before and after each test, and helpers to look at what is on screen.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/shell/QVAppContext.h"
#include "app/shell/QVLogger.h"
#include "app/ui/QVApplication.h"
#include "app/ui/QVDevice.h"
#include "app/ui/QVToast.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/files.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/application.h"
#include "platform/ui/input.h"
#include "platform/ui/nib.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"
#include "support/manual_clock.h"
#include "support/source_root.h"

namespace kuvaro::testing {

class AppScreenTest : public FreshProcessTest {
 protected:
  using FreshProcessTest::FreshProcessTest;

  // The repository's resources folder.
  static std::filesystem::path sourceResources() {
    return sourceRoot() / "resources";
  }

  // The process is fresh, as a new process would have it, before the test
  // points it at its own home and resources.
  void afterReset() override {
    makeHome();
    if (HasFatalFailure()) return;
    setUpBundle();
  }

  // The reset then ends the instances last made first, so the home and bundle
  // overrides (set before any of them) go last; nothing runs on main after
  // that: the main loop is dropped with whatever the resets left on it.
  void beforeTearDown() override { pump(); }

  void afterTearDown() override {
    if (!home.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(home, ec);
    }
  }

  // Points the main bundle at the app's resources; a fixture that needs its
  // own files copies them with copyResources() instead.
  virtual void setUpBundle() { platform::Bundle::setMainForTesting(sourceResources()); }

  // Copies the named folders of the app's resources into `resources` (under
  // the test's home); the caller adds its own files and sets the bundle.
  void copyResources(std::initializer_list<const char*> folders) {
    resources = home / "resources";
    std::filesystem::create_directories(resources);
    for (const char* folder : folders)
      std::filesystem::copy(sourceResources() / folder, resources / folder, std::filesystem::copy_options::recursive);
  }

  // A new process over the same home and resources: every single instance
  // starts again, and the process is pointed back at the test's files.
  void startAfresh() {
    platform::resetAllForTesting();
    platform::AppHome::setRootForTesting(home / "home");
    platform::Bundle::setMainForTesting(resources.empty() ? sourceResources() : resources);
  }

  // The class name of the screen on top, or "" when there is none.
  static std::string topName() {
    auto top = platform::ui::topViewController();
    return top ? top->screenClassName() : "";
  }
  // Pumps until that screen is on top with no alert over it, then lets the
  // transition's animations end.
  bool waitForScreen(const std::string& name) {
    const bool shown = pumpUntil("screen " + name + " on top with no alert over it", [&] {
      return topName() == name && !platform::ui::Application::shared()->topAlert();
    });
    advance(1);
    return shown;
  }
  std::shared_ptr<platform::ui::AlertLike> waitForAlert() {
    pumpUntil("an alert", [] { return platform::ui::Application::shared()->topAlert() != nullptr; });
    return platform::ui::Application::shared()->topAlert();
  }
  static bool screenShows(const std::string& text) {
    return platform::ui::describeScreen().find(text) != std::string::npos;
  }
  // The first view of the class in the subtree one of whose texts is `text`
  // (any view of the class, for "").
  template <typename T>
  static std::shared_ptr<T> find(const std::shared_ptr<platform::ui::View>& root, const std::string& text = "") {
    if (!root) return nullptr;
    if (auto typed = std::dynamic_pointer_cast<T>(root)) {
      std::vector<std::string> texts;
      root->collectTexts(texts);
      bool match = text.empty();
      for (const auto& t : texts) match = match || t == text;
      if (match) return typed;
    }
    for (const auto& sub : root->subviews())
      if (auto hit = find<T>(sub, text)) return hit;
    return nullptr;
  }
  static std::shared_ptr<platform::ui::View> keyWindowView() {
    return std::static_pointer_cast<platform::ui::View>(platform::ui::Application::shared()->keyWindow());
  }

  std::filesystem::path home;       // removed after the test
  std::filesystem::path resources;  // set by copyResources()

 private:
  // A unique folder under $KUVARO_HOME_FOR_TESTS_ROOT (or the temp folder);
  // the app home lives in its "home".
  void makeHome() {
    const char* env = std::getenv("KUVARO_HOME_FOR_TESTS_ROOT");
    const std::filesystem::path parent = env && *env ? std::filesystem::path(env) : std::filesystem::temp_directory_path();
    ASSERT_TRUE(platform::files::createDirectory(parent));
    auto made = platform::files::createUniqueDirectory(parent, "kuvaro-app-test-");
    ASSERT_TRUE(made);
    home = *made;
    platform::AppHome::setRootForTesting(home / "home");
  }
};

}  // namespace kuvaro::testing
