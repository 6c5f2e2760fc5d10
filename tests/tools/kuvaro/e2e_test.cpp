// The kuvaro program end to end: scripted sessions against the local payment
// server it starts, in a home of the test's own. The first launch passes the
// user guide; the next launch with the same home goes straight to the login,
// logs in with the demo merchant and opens the account centre.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

namespace fs = std::filesystem;

// The local server's demo merchant gets this password at every start.
constexpr const char* kPassword = "246810";

struct Session {
  int status = -1;
  std::string output;  // stdout and stderr together
};

// Runs the program on a script; each run is cut off after 60 s of real time.
Session runKuvaro(const fs::path& home, const fs::path& script, const std::string& lines) {
  std::ofstream(script) << lines;
  const std::string command = std::string("KUVARO_DEMO_PASSWORD=") + kPassword + " timeout 60 '" + KUVARO_APP_BINARY + "' --home '" + home.string() +
                              "' --script '" + script.string() + "' 2>&1";
  Session s;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return s;
  std::array<char, 4096> chunk{};
  size_t n;
  while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) s.output.append(chunk.data(), n);
  const int raw = pclose(pipe);
  s.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return s;
}

class KuvaroSession : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("kuvaro-e2e-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "home");
  }
  void TearDown() override {
    if (!root.empty()) fs::remove_all(root);
  }
  fs::path root;
};

TEST_F(KuvaroSession, FirstLaunchPassesTheGuideThenTheNextOneLogsInAndOpensTheAccountCentre) {
  const Session first = runKuvaro(root / "home", root / "first.txt",
                                  "expect QVUserGuideViewController\n"
                                  "swipe left\nswipe left\nswipe left\nswipe left\nswipe left\n"
                                  "tap 启动Kuvaro\n"
                                  "expect QVLoginViewController\n"
                                  "quit\n");
  ASSERT_EQ(first.status, 0) << first.output;

  std::smatch demo;
  ASSERT_TRUE(std::regex_search(first.output, demo, std::regex("demo merchant: mobile (1[0-9]{10}), password ([0-9]+)")))
      << first.output;
  const std::string mobile = demo[1], password = kPassword;
  EXPECT_EQ(demo[2], password);

  const Session second = runKuvaro(root / "home", root / "second.txt",
                                   "expect QVLoginViewController\n"
                                   "type userNameTextField " + mobile + "\n"
                                   "type passwordTextField " + password + "\n"
                                   "tap didLogin:\n"
                                   "expect QVHomeViewController\n"
                                   "tap 账户中心\n"
                                   "expect QVAccountCenterViewController\n"
                                   "expect 商户号：\n"
                                   "quit\n");
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(second.output.find("QVUserGuideViewController"), std::string::npos) << "the guide is shown once";
  EXPECT_NE(second.output.find("> type passwordTextField ●●●●●●\n"), std::string::npos) << second.output;
  EXPECT_EQ(second.output.find("passwordTextField " + password), std::string::npos);
}

}  // namespace
