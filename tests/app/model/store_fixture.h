#pragma once
// A private app home and the app's resources for tests of the store stack and
// the keyed cache, with a ManualClock and a hand-pumped main loop (the cache's
// store works on main), every single instance fresh before and after.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/lifecycle.h"
#include "support/manual_clock.h"
#include "support/source_root.h"

namespace kuvaro::testing {

class StoreFixture : public FreshProcessTest {
 protected:
  static std::filesystem::path sourceResources() {
    return kuvaro::testing::sourceRoot() / "resources";
  }

  void afterReset() override {
    auto made = platform::files::createUniqueDirectory(std::filesystem::temp_directory_path(), "kuvaro-store-");
    ASSERT_TRUE(made);
    home = *made;
    platform::AppHome::setRootForTesting(home);
    platform::Bundle::setMainForTesting(sourceResources());
  }

  void beforeTearDown() override { pump(); }
  void afterTearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  // Runs `start`, handing it a `done` to call from the completion, and pumps
  // main until it has been called.
  void await(const char* what, const std::function<void(std::function<void()> done)>& start) {
    bool finished = false;
    start([&finished] { finished = true; });
    pumpUntil(what, [&] { return finished; });
  }

  std::filesystem::path home;
};

}  // namespace kuvaro::testing
