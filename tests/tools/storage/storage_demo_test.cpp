/*
 * Runs storage-demo as separate processes, each pointed at a home folder inside a fresh temporary
 * directory. One test checks that text stored by one process is read back by the next. The other
 * stores a PNG file and then asks for its info, expecting a file URL under Library/Caches/QVCache
 * with a UUID-shaped name, plus creation and modification dates in UTC.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "platform/foundation/files.h"
#include "platform/graphics/codec.h"
#include "platform/graphics/image.h"
#include "support/run_program.h"

namespace fs = std::filesystem;

namespace {

using DemoRun = kuvaro::testing::ProgramRun;

// One process of the tool, cut off after 60 s of real time.
DemoRun storageDemo(const fs::path& home, const std::string& arguments) {
  const std::string command =
      std::string("timeout 60 '") + STORAGE_DEMO_BINARY + "' --home '" + home.string() + "' " + arguments + " 2>&1";
  return kuvaro::testing::runProgram(command);
}

class StorageDemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own unique directory; a failed ASSERT here stops the test before it runs.
    auto made = platform::files::createUniqueDirectory(fs::temp_directory_path(), "storage-demo-test-");
    ASSERT_TRUE(made);
    dir = *made;
  }
  void TearDown() override {
    std::error_code ec;
    // This uses the error_code overload so a cleanup failure is ignored rather than thrown.
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

TEST_F(StorageDemoTest, TextStoredInOneProcessIsReadInTheNext) {
  const DemoRun put = storageDemo(dir / "home", "put greeting 你好");
  ASSERT_EQ(put.status, 0) << put.output;
  const DemoRun get = storageDemo(dir / "home", "get greeting");
  EXPECT_EQ(get.status, 0) << get.output;
  EXPECT_EQ(get.output, "你好\n");
}

TEST_F(StorageDemoTest, AFileIsKeptUnderTheCachesFolderWithItsDates) {
  platform::graphics::Image image(4, 3, 1, platform::graphics::Color::white());
  ASSERT_TRUE(platform::files::writeFileAtomically(dir / "some.png", platform::graphics::encodePNG(image)));
  const DemoRun put = storageDemo(dir / "home", "put-file photo '" + (dir / "some.png").string() + "'");
  ASSERT_EQ(put.status, 0) << put.output;
  const DemoRun info = storageDemo(dir / "home", "info photo");
  EXPECT_EQ(info.status, 0) << info.output;
  const std::string folder = "file://" + (dir / "home" / "Library" / "Caches" / "QVCache").string() + "/";
  // Regex metacharacters in the temporary path are escaped so that its dots and slashes match
  // literally; after the folder must come a UUID-shaped name and then a newline.
  EXPECT_TRUE(std::regex_search(info.output, std::regex("url: " + std::regex_replace(folder, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                                                        "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\n")))
      << info.output;
  // Only the shape of each date is checked, not its value.
  EXPECT_TRUE(std::regex_search(info.output, std::regex("created: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} UTC\n"))) << info.output;
  EXPECT_TRUE(std::regex_search(info.output, std::regex("modified: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} UTC\n"))) << info.output;
}

}  // namespace
