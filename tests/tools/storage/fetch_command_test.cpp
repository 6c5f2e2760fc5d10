// storage-demo's fetch command against a loopback server, on the real clock
// (the reply comes at once; the time-out only bounds a fault).
#include "tools/storage/fetch_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/server/server_test_support.h"
#include "support/loopback_port.h"

namespace {

// Platform state and the main run loop are reset before and after every test so nothing carries
// over between tests. The server answers every request with the 10-byte body "0123456789", which
// is why the tests expect "bytes 10".
class FetchCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::resetAllForTesting();
    platform::RunLoop::resetMainForTesting();
    server.answer([](const httplib::Request&, httplib::Response& res) { res.set_content("0123456789", "text/xml"); });
  }
  void TearDown() override {
    platform::resetAllForTesting();
    platform::RunLoop::resetMainForTesting();
  }

  // Both streams are emptied before each call, so the checks see only what that one call wrote.
  int fetch(std::vector<std::string> args) {
    out.str({});
    err.str({});
    return runFetchCommand(args, out, err);
  }

  servertest::CaptureServer server;
  std::ostringstream out;
  std::ostringstream err;
};

// Reads the number that follows "used time " (10 characters). Returns -1 when that text is absent,
// so the check for a value above zero fails.
double usedSeconds(const std::string& text) {
  const size_t at = text.find("used time ");
  return at == std::string::npos ? -1 : std::stod(text.substr(at + 10));
}

}  // namespace

TEST_F(FetchCommandTest, PrintsStatusBytesProgressAndTheTimeUsed) {
  // The repeated "--param n" values are both kept, in the order they were given, as the target on
  // the next lines shows.
  EXPECT_EQ(fetch({server.baseURL() + "/boss/mobile/merPubData", "--param", "tradeId=UPDATE", "--param", "n=1",
                   "--param", "n=2", "--timeout", "5"}),
            0)
      << err.str();
  EXPECT_EQ(server.hits().back().method, "GET");
  EXPECT_EQ(server.hits().back().target, "/boss/mobile/merPubData?tradeId=UPDATE&n=1&n=2");
  EXPECT_TRUE(out.str().starts_with("status 200\nbytes 10\nreceived 10 of 10 bytes\nused time ")) << out.str();
  EXPECT_GT(usedSeconds(out.str()), 0);

  // The process id in the file name keeps test processes running at the same time apart; the file
  // holds the 12 bytes that the "sent 12 of 12" line counts.
  const auto file = std::filesystem::temp_directory_path() / ("kuvaro-fetch-" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary) << "twelve bytes";
  EXPECT_EQ(fetch({server.baseURL() + "/up", "--post-file", file.string(), "--timeout", "5"}), 0) << err.str();
  std::filesystem::remove(file);
  EXPECT_EQ(server.hits().back().body, "twelve bytes");
  EXPECT_EQ(server.hits().back().contentType, "application/octet-stream");
  EXPECT_NE(out.str().find("\nsent 12 of 12 bytes\n"), std::string::npos) << out.str();
}

TEST_F(FetchCommandTest, FailuresAndUnusableArgumentsSayWhatWentWrong) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  const std::string refused = "http://127.0.0.1:" + std::to_string(kuvaro::testing::unusedLoopbackPort()) + "/x?secret=1";
  const std::vector<Case> cases = {
      {{}, 2, "no URL"},
      {{"http://127.0.0.1/x", "--param", "novalue"}, 2, "--param takes key=value"},
      {{"http://127.0.0.1/x", "--timeout", "soon"}, 2, "--timeout takes a number"},
      {{"http://127.0.0.1/x", "--timeout"}, 2, "cannot use \"--timeout\""},
      {{"http://127.0.0.1/x", "http://127.0.0.1/y"}, 2, "cannot use"},
      {{refused, "--timeout", "5"}, 1, "fetch failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(fetch(c.args), c.code);
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    EXPECT_EQ(err.str().find("secret"), std::string::npos);
    // No failure writes anything to the output stream; only the error stream has a message.
    EXPECT_TRUE(out.str().empty());
  }
}
