// The kuvaro program end to end: scripted sessions against the local payment
// server it starts as a child, in a home of the test's own. The first launch
// passes the user guide; the next launch with the same home goes straight to
// the login, logs in with the demo merchant and opens the account centre. The
// side bar is reached as a person reaches it, and the child server never
// outlives kuvaro, however kuvaro ends.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics/codec.h"
#include "support/run_program.h"
#include "support/source_root.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The local server's demo merchant gets this password at every start.
constexpr const char* kPassword = "246810";

using Session = kuvaro::testing::ProgramRun;

// Runs the program on a script with the given options, from `folder` (the
// test's own folder when empty); each run is cut off after 60 s of real time.
Session runKuvaroWith(const fs::path& home, const fs::path& script, const std::string& lines,
                      const std::vector<std::string>& options, const fs::path& folder = {}) {
  std::ofstream(script) << lines;
  std::string command = folder.empty() ? "" : "cd '" + folder.string() + "' && ";
  command += std::string("KUVARO_DEMO_PASSWORD=") + kPassword + " timeout 60 '" + KUVARO_APP_BINARY + "' --home '" +
             home.string() + "'";
  for (const auto& option : options) command += " '" + option + "'";
  command += " --script '" + script.string() + "' 2>&1";
  return kuvaro::testing::runProgram(command);
}

Session runKuvaro(const fs::path& home, const fs::path& script, const std::string& lines,
                  const std::string& reader = "me") {
  return runKuvaroWith(home, script, lines, {"--reader", reader});
}

// The server's address and data folder, as kuvaro printed them.
struct Server {
  std::string port;
  std::string dataDir;
};
std::optional<Server> serverOf(const std::string& output) {
  std::smatch m;
  if (!std::regex_search(output, m, std::regex(R"(local payment server: http://127\.0\.0\.1:([0-9]+) \(data in (.*)\)\n)")))
    return std::nullopt;
  return Server{m[1], m[2]};
}

// Processes running kuvaro-sandbox on that data folder (an ended, unreaped one
// has no command line and does not count).
std::vector<int> serversOn(const std::string& dataDir) {
  const std::string args = std::string("--data") + '\0' + dataDir + '\0';
  std::vector<int> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end while its command line is read (the read then fails
    // with ESRCH, which the stream reports by throwing): it no longer counts.
    std::string cmdline;
    try {
      std::ifstream in(entry.path() / "cmdline", std::ios::binary);
      cmdline.assign(std::istreambuf_iterator<char>(in), {});
    } catch (const std::exception&) {
      continue;
    }
    if (cmdline.find("kuvaro-sandbox") != std::string::npos && cmdline.find(args) != std::string::npos)
      pids.push_back(std::stoi(name));
  }
  return pids;
}

bool answers(const std::string& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// kuvaro at its prompt, as a person at a terminal drives it, on a home of
// the test's (its output and errors come through one pipe); killed if the
// test leaves it running.
class AtPrompt {
 public:
  explicit AtPrompt(const fs::path& home) {
    int in[2], out[2];
    if (pipe(in) != 0) return;
    if (pipe(out) != 0) {
      for (int fd : in) close(fd);
      return;
    }
    const std::string homeArg = home.string();
    const std::string fixedPassword = std::string("KUVARO_DEMO_PASSWORD=") + kPassword;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("KUVARO_DEMO_PASSWORD=", 0) != 0) env.push_back(*e);
    env.push_back(const_cast<char*>(fixedPassword.c_str()));
    env.push_back(nullptr);
    const char* argv[] = {KUVARO_APP_BINARY, "--home", homeArg.c_str(), nullptr};
    pid = fork();
    if (pid == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(out[1], STDERR_FILENO);
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      execve(KUVARO_APP_BINARY, const_cast<char* const*>(argv), env.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (pid > 0) ended_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  }
  ~AtPrompt() {
    if (pid > 0 && !reaped_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    for (int fd : {input_, output_, ended_})
      if (fd >= 0) close(fd);
  }
  AtPrompt(const AtPrompt&) = delete;
  AtPrompt& operator=(const AtPrompt&) = delete;

  bool started() const { return pid > 0 && ended_ >= 0; }
  // Reads until `text` has been printed `times` times in all (30 s of real
  // time at most).
  bool readUntil(const std::string& text, size_t times = 1) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (count(text) < times && std::chrono::steady_clock::now() < limit) {
      pollfd p{output_, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(output_, chunk, sizeof chunk);
      if (n <= 0) break;
      output.append(chunk, static_cast<size_t>(n));
    }
    return count(text) >= times;
  }
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + text.size())) ++n;
    return n;
  }
  bool send(const std::string& lines) {
    return write(input_, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
  }
  // Its wait status once it ended (30 s of real time at most), else nullopt.
  std::optional<int> wait() {
    pollfd p{ended_, POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) return std::nullopt;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return std::nullopt;
    reaped_ = true;
    return status;
  }

  pid_t pid = -1;
  std::string output;

 private:
  int input_ = -1, output_ = -1, ended_ = -1;
  bool reaped_ = false;
};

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
  // The session ended and took its server with it.
  void expectServerGone(const Session& s) {
    const auto server = serverOf(s.output);
    ASSERT_TRUE(server) << s.output;
    EXPECT_TRUE(serversOn(server->dataDir).empty()) << server->dataDir;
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
  expectServerGone(first);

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
  expectServerGone(second);
}

// No "expect" between the steps: each command returns once the app is still,
// the login's reply and the change of screen included.
TEST_F(KuvaroSession, TheSideBarOpensTheAboutPageAndBackClosesIt) {
  const Session s = runKuvaro(root / "home", root / "sidebar.txt",
                              "swipe left\nswipe left\nswipe left\nswipe left\nswipe left\n"
                              "tap 启动Kuvaro\n"
                              "tap 还没有账户？注册商户\n"
                              "expect QVRegisterViewController\n"
                              "back                       # the form returns to the login\n"
                              "expect QVLoginViewController\n"
                              "type userNameTextField 13800138000\n"
                              "type passwordTextField " + std::string(kPassword) + "\n"
                              "tap didLogin:\n"
                              "tap 更多\n"
                              "tap 关于Orlenta\n"
                              "expect QVAboutViewController\n"
                              "back\n"
                              "back\n"
                              "tap 账户中心\n"
                              "expect QVAccountCenterViewController\n");
  EXPECT_EQ(s.status, 0) << s.output;
  // The side bar was open: its rows were listed before the about page came.
  const auto rows = s.output.find("row 0.0: \"关于Orlenta\"");
  EXPECT_NE(rows, std::string::npos) << s.output;
  EXPECT_NE(s.output.find("QVAboutViewController", rows), std::string::npos) << s.output;
}

// kuvaro ended by a failing script line, then in a terminal session by
// SIGTERM while it waits for a line: the server ends with it both times.
TEST_F(KuvaroSession, AFailureOrASignalEndsKuvaroAndItsServerAndASecondOneOnItsHomeIsRefused) {
  const Session failed = runKuvaro(root / "home", root / "failing.txt", "tap 不存在\n");
  EXPECT_EQ(failed.status, 1) << failed.output;
  expectServerGone(failed);

  AtPrompt kuvaro(root / "home");
  ASSERT_TRUE(kuvaro.started());
  const pid_t pid = kuvaro.pid;
  kuvaro.readUntil("kuvaro> ");
  const std::string& output = kuvaro.output;
  const auto server = serverOf(output);
  ASSERT_TRUE(server) << output;
  EXPECT_EQ(serversOn(server->dataDir).size(), 1u) << "started as kuvaro's child";
  EXPECT_TRUE(answers(server->port));

  // A second kuvaro on that home is refused, naming it, and leaves the home
  // and the first one's server as they are.
  const Session second = runKuvaro(root / "home", root / "second.txt", "screen\n");
  EXPECT_EQ(second.status, 1) << second.output;
  EXPECT_NE(second.output.find("the home " + fs::absolute(root / "home").string() + " is in use by another kuvaro (process " +
                               std::to_string(pid) + ")"),
            std::string::npos)
      << second.output;
  EXPECT_EQ(second.output.find("local payment server:"), std::string::npos) << second.output;
  EXPECT_EQ(serversOn(server->dataDir).size(), 1u);
  EXPECT_TRUE(answers(server->port));

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  const auto status = kuvaro.wait();
  ASSERT_TRUE(status) << "kuvaro did not end";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
  EXPECT_TRUE(serversOn(server->dataDir).empty());
}

// Should the local server end under kuvaro, the terminal says so once, with
// how it ended, and kuvaro goes on.
TEST_F(KuvaroSession, TheLocalServerEndingUnderKuvaroIsSaidOnceWithHowItEnded) {
  const struct {
    int signal;
    std::string said;
  } ends[] = {
      {SIGKILL, "local payment server ended (killed by signal 9)\n"},
      {SIGTERM, "local payment server ended (exit status 0)\n"},  // it ends cleanly on SIGTERM
  };
  for (const auto& end : ends) {
    SCOPED_TRACE(end.said);
    AtPrompt kuvaro(root / "home");
    ASSERT_TRUE(kuvaro.started());
    ASSERT_TRUE(kuvaro.readUntil("kuvaro> ")) << kuvaro.output;
    const auto server = serverOf(kuvaro.output);
    ASSERT_TRUE(server) << kuvaro.output;
    const auto servers = serversOn(server->dataDir);
    ASSERT_EQ(servers.size(), 1u);
    ASSERT_EQ(kill(servers.front(), end.signal), 0);
    EXPECT_TRUE(kuvaro.readUntil(end.said)) << kuvaro.output;
    // It goes on at its prompt, and says it no more.
    const size_t prompts = kuvaro.count("kuvaro> ");
    ASSERT_TRUE(kuvaro.send("screen\n"));
    EXPECT_TRUE(kuvaro.readUntil("kuvaro> ", prompts + 1)) << kuvaro.output;
    ASSERT_TRUE(kuvaro.send("quit\n"));
    const auto status = kuvaro.wait();
    ASSERT_TRUE(status) << "kuvaro did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << kuvaro.output;
    EXPECT_EQ(kuvaro.count("local payment server ended"), 1u) << kuvaro.output;
  }
}

// The launch points the app at its server in one write of the settings
// file, and in none when the home points there already: each write waits
// for the disk. Counted as the file's replacements (each write is one).
TEST_F(KuvaroSession, TheLaunchWritesTheServerSettingsOnceAndOnlyWhenTheyChange) {
  const fs::path home = root / "home";
  ASSERT_EQ(runKuvaroWith(home, root / "q.txt", "quit\n", {"--reader", "none", "--server", "http://127.0.0.1:9"}).status, 0);
  const fs::path preferences = home / "Library" / "Preferences";
  auto writesOfALaunch = [&](const std::string& server) {
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Both halves of each rename, so that the kernel merges no two alike.
    EXPECT_GE(inotify_add_watch(watch, preferences.c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);
    const Session s = runKuvaroWith(home, root / "q.txt", "quit\n", {"--reader", "none", "--server", server});
    EXPECT_EQ(s.status, 0) << s.output;
    int writes = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;)
      for (char* at = events; at < events + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if ((event->mask & IN_MOVED_TO) && event->len > 0 && std::string(event->name) == "defaults.plist") ++writes;
        at += sizeof(inotify_event) + event->len;
      }
    close(watch);
    return writes;
  };
  EXPECT_EQ(writesOfALaunch("http://127.0.0.1:10"), 1) << "three settings changed";  // 3 before
  EXPECT_EQ(writesOfALaunch("http://127.0.0.1:10"), 0) << "none changed";
}

// A command line kuvaro cannot take is refused before anything starts,
// naming what was wrong.
TEST_F(KuvaroSession, AnOptionItCannotTakeIsNamed) {
  struct Case {
    std::vector<std::string> options;
    std::string why;
  };
  const Case cases[] = {
      {{"--reader", "bogus"}, "kuvaro: no reader family \"bogus\" (me, zirizav, zirizav-legacy, ostrel, none)\n"},
      {{"--reader=bogus"}, "kuvaro: no reader family \"bogus\" (me, zirizav, zirizav-legacy, ostrel, none)\n"},
      {{"--colour", "red"}, "kuvaro: unknown option \"--colour\"\n"},
      {{"--colour=red"}, "kuvaro: unknown option \"--colour\"\n"},
      {{"--help=me"}, "kuvaro: --help takes no value\n"},
  };
  for (const Case& c : cases) {
    const Session s = runKuvaroWith(root / "home", root / "session.txt", "screen\n", c.options);
    EXPECT_EQ(s.status, 2) << s.output;
    EXPECT_NE(s.output.find(c.why), std::string::npos) << s.output;
    EXPECT_NE(s.output.find("usage: kuvaro"), std::string::npos) << s.output;
    EXPECT_EQ(s.output.find("local payment server:"), std::string::npos) << s.output;
  }
}

// An option's value may follow it after "=", as getopt takes it; "reader on"
// brings back the family that was on before "reader off".
TEST_F(KuvaroSession, AValueAfterEqualsAndTheReaderBackOnAfterOff) {
  const Session s = runKuvaroWith(root / "home", root / "session.txt", "reader off\nreader on\nreader\nquit\n",
                                  {"--reader=zirizav"});
  ASSERT_EQ(s.status, 0) << s.output;
  const auto on = s.output.find("> reader on\n");
  ASSERT_NE(on, std::string::npos) << s.output;
  EXPECT_NE(s.output.find("reader: zirizav M368-0001 on\n", on), std::string::npos) << s.output;
  EXPECT_NE(s.output.find("reader: zirizav M368-0001\n", on), std::string::npos) << s.output;
}

// A WeChat order shown as a QR code (written alone as a picture that zbarimg
// reads back) and checked until paid, then a payment code read with the
// camera over the password-free limit and confirmed on the next screen.
TEST_F(KuvaroSession, WeChatOrderQRCodeThenAPaymentCodeOverTheLimit) {
  ASSERT_EQ(std::system("command -v zbarimg >/dev/null"), 0) << "zbarimg (zbar-tools) is needed: scripts/bootstrap";
  const fs::path qr = root / "qr.png";
  const Session s = runKuvaro(root / "home", root / "wechat.txt",
                              "swipe left\nswipe left\nswipe left\nswipe left\nswipe left\n"
                              "tap 启动Kuvaro\n"
                              "type userNameTextField 13800138000\n"
                              "type passwordTextField " + std::string(kPassword) + "\n"
                              "tap didLogin:\n"
                              "tap 扫码支付\n"
                              "tap 1\ntap 0\ntap 0\n"
                              "expect 1.00\n"
                              "tap 下一步\n"
                              "tap 二维码收款\n"
                              "expect 消费金额:￥1.00\n"
                              "snap orderQRImageView " + qr.string() + "\n"
                              "tap 查询支付结果\n"
                              "tap 查询支付结果\n"
                              "expect QVHomeViewController\n"
                              "tap 扫码支付\n"
                              "tap 9\ntap 4\n"
                              "tap 下一步\n"
                              "tap 扫码收款\n"
                              "expect camera preview (scanning)\n"
                              "scan 134567890123456789\n"
                              "alert 1\n"
                              "expect QVComfirmViewController\n"
                              "tap 查询支付结果\n"
                              "tap 查询支付结果\n"
                              "expect QVHomeViewController\n"
                              // Quitting while the camera still reads ends cleanly.
                              "tap 扫码支付\ntap 1\ntap 下一步\ntap 扫码收款\n"
                              "expect QVWeChatCodePayViewController\n"
                              "quit\n");
  ASSERT_EQ(s.status, 0) << s.output;

  // The picture holds the order's payment link, whose reference the screen showed.
  std::string read;
  if (FILE* pipe = popen(("zbarimg -q '" + qr.string() + "' 2>/dev/null").c_str(), "r")) {
    std::array<char, 512> chunk{};
    for (size_t n; (n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) read.append(chunk.data(), n);
    pclose(pipe);
  }
  std::smatch link;
  ASSERT_TRUE(std::regex_search(read, link, std::regex(R"(^QR-Code:weixin://wxpay/bizpayurl\?pr=([0-9]{20})\n$)")))
      << read;
  EXPECT_NE(s.output.find("label \"" + link[1].str() + "\""), std::string::npos) << s.output;

  // Each result shows in turn, as a toast printed with the screen after its tap.
  const auto orderPaid = s.output.find("toast \"交易成功\"", s.output.find("QVWeChatConfieViewController"));
  ASSERT_NE(orderPaid, std::string::npos) << s.output;
  const auto alert = s.output.find("alert \"支付确定\" \"微信刷卡金额：￥0.94\"", orderPaid);
  const auto overLimit = s.output.find("toast \"超过额度，请用户输入密码后完成交易\"", alert);
  const auto paid = s.output.find("toast \"支付成功\"", overLimit);
  EXPECT_NE(alert, std::string::npos) << s.output;
  EXPECT_NE(overLimit, std::string::npos) << s.output;
  EXPECT_NE(paid, std::string::npos) << s.output;
  expectServerGone(s);
}

// A new merchant registers from the login screen: the form filled as a person
// fills it, five photos taken or chosen through the picker, the SMS code read
// from the local server's outbox; then the merchant logs in.
TEST_F(KuvaroSession, ANewMerchantRegistersWithFivePhotosAndLogsIn) {
  const fs::path png = root / "card.png", jpeg = root / "id.jpg";
  platform::graphics::Image picture(64, 40, 1, platform::graphics::Color::fromHex(0x285AA0));
  const auto pngBytes = platform::graphics::encodePNG(picture), jpegBytes = platform::graphics::encodeJPEG(picture, 0.8);
  std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(pngBytes.data()), pngBytes.size());
  std::ofstream(jpeg, std::ios::binary).write(reinterpret_cast<const char*>(jpegBytes.data()), jpegBytes.size());
  const std::string mobile = "13912345678", password = "pw123456";
  std::string photos;
  const char* buttons[] = {"身份证正面", "身份证背面", "手持身份证", "银行卡正面", "银行卡背面"};
  for (int i = 0; i < 5; ++i) {
    photos += std::string("tap ") + buttons[i] + "\n" + (i % 2 ? "sheet 1   # 从手机相册选择\n" : "sheet 0   # 拍照\n") +
              "photo " + (i % 2 ? png : jpeg).string() + "\n";
  }
  const Session s = runKuvaro(root / "home", root / "register.txt",
                              "swipe left\nswipe left\nswipe left\nswipe left\nswipe left\n"
                              "tap 启动Kuvaro\n"
                              "tap 还没有账户？注册商户\n"
                              "expect QVRegisterViewController\n"
                              "type corpNameTextField 新开小店\n"
                              "type personNameTextField 王五\n"
                              "type personCertTextField 110101199001011234\n"
                              "tap 换行   # the form ends the editing there: the city comes into sight\n"
                              "pick cityPicker 广东省\n"
                              "pick cityPicker:1 深圳市\n"
                              "type corpAddressTextField 深圳市福田区一号\n"
                              "type mobileTextField " + mobile + "\n"
                              "tap smsVerifyButton\n"
                              "sms " + mobile + " smsVerifyCodeTextField\n"
                              "type passwordTextField " + password + "\n"
                              "type passwordConfirmTextField " + password + "\n"
                              "type bankAccountTextField 王五\n"
                              "type bankCardTextField 6222021234567890123\n"
                              "type bankTextField 工商银行\n"
                              "type posNumberTextField SN20260001\n"
                              "swipe scrollView up\n" + photos +
                              "swipe scrollView up\n"
                              "tap userAgreementCheckButton\n"
                              "tap 注册\n"
                              "expect 注册成功\n"
                              "expect QVLoginViewController\n"
                              "type userNameTextField " + mobile + "\n"
                              "type passwordTextField " + password + "\n"
                              "tap didLogin:\n"
                              "expect QVHomeViewController\n"
                              "quit\n");
  ASSERT_EQ(s.status, 0) << s.output;
  EXPECT_EQ(s.output.find(password), std::string::npos) << "the password is never shown";
  EXPECT_NE(s.output.find("> sms " + mobile + " smsVerifyCodeTextField\n"), std::string::npos);
  EXPECT_NE(s.output.find("picker \"广东省\" \"深圳市\""), std::string::npos) << s.output;
  const auto server = serverOf(s.output);
  ASSERT_TRUE(server) << s.output;
  size_t pictures = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(server->dataDir) / "uploads"))
    pictures += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(pictures, 5u) << "the server keeps the five photos of the new merchant";
  expectServerGone(s);
}

// The local day `daysBack` days before today, as "yyyy-MM-dd".
std::string localDate(int daysBack) {
  const std::time_t t = std::time(nullptr) - static_cast<std::time_t>(daysBack) * 24 * 3600;
  std::tm local{};
  localtime_r(&t, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

TEST_F(KuvaroSession, TradeListRefundWithdrawalSettlementAndTheHoursNotice) {
  const std::string start = localDate(3), today = localDate(0);
  const Session s = runKuvaro(root / "home", root / "records.txt",
                              "swipe left\nswipe left\nswipe left\nswipe left\nswipe left\n"
                              "tap 启动Kuvaro\n"
                              "type userNameTextField 13800138000\n"
                              "type passwordTextField " + std::string(kPassword) + "\n"
                              "tap didLogin:\n"
                              "sandbox seed?mobile=13800138000&cardTrades=25&weChatTrades=8\n"
                              "tap 交易管理\n"
                              "expect ¥ 100.00\n"            // the newest card trade heads page 1
                              "swipe tableView up\nswipe tableView up\n"  // to the load-more row
                              "swipe tableView up\nswipe tableView up\nswipe tableView up\n"
                              "expect ¥ 334.46\n"            // the last trade of page 2
                              "tap 筛选\n"
                              "tap didClickStartDate:\n"
                              "pick datePicker " + start + "\n"
                              "tap didConfirmDatePicker:\n"
                              "tap didClickInnerSearch:\n"
                              "expect " + start + " ～ " + today + "\n"
                              "tap 微信交易\n"
                              "expect \"¥ 5.00\"\n"
                              "tap \"¥ 5.00\"\n"              // the newest WeChat trade, paid
                              "expect 申请退款\n"
                              "tap 申请退款\n"
                              "expect 退款成功\n"
                              "expect QVHomeViewController\n"
                              "tap 即时提取\n"
                              "tap 提取现金\n"
                              "expect 立即提现\n"
                              "type moneyToPutOut 100\n"
                              "tap 立即提现\n"
                              "expect 提现成功\n"
                              "tap 结算记录\n"
                              "expect 待结算\n"
                              "expect T + 0\n"
                              "back\n"
                              "sandbox hours?begin=22:00&end=6:00\n"
                              "tap 提取现金\n"
                              "expect 每日提现时间22:00AM - 6:00PM\n"
                              "quit\n");
  ASSERT_EQ(s.status, 0) << s.output;
  // Page 2 came through the load-more row, after page 1 alone.
  const auto pageTwo = s.output.find("¥ 334.46");
  EXPECT_GT(pageTwo, s.output.find("> swipe tableView up")) << s.output;
  EXPECT_NE(s.output.find("toast \"退款成功\""), std::string::npos) << s.output;
  EXPECT_NE(s.output.find("toast \"提现成功\""), std::string::npos) << s.output;
  // The withdrawal of today shows among the settlement records: 100.00 paid as 99.50.
  const auto records = s.output.find("> tap 结算记录");
  EXPECT_NE(s.output.find("\"99.50\"", records), std::string::npos) << s.output;
  expectServerGone(s);
}

// Two quick taps of 立即提现 while the amount's keyboard lies over it and the
// local server holds the first withdrawal for 3 s: the first tap puts the
// keyboard away (its 隐藏) before it reaches the button, so the loading toast
// it brings up lies over the whole screen and the second tap meets it. One
// withdrawal is made, as on a phone. At the prompt, so that the second tap,
// which finds the screen gone once the toast goes, does not end the session.
TEST_F(KuvaroSession, TwoQuickTapsOfWithdrawUnderTheKeyboardMakeOneWithdrawal) {
  AtPrompt kuvaro(root / "home");
  ASSERT_TRUE(kuvaro.started());
  ASSERT_TRUE(kuvaro.send("swipe left\nswipe left\nswipe left\nswipe left\nswipe left\n"
                          "tap 启动Kuvaro\n"
                          "type userNameTextField 13800138000\n"
                          "type passwordTextField " + std::string(kPassword) + "\n"
                          "tap didLogin:\n"
                          "sandbox seed?mobile=13800138000&cardTrades=25\n"
                          "tap 即时提取\n"
                          "tap 提取现金\n"
                          "type moneyToPutOut 50\n"
                          "sandbox fault?kind=slow&seconds=3&count=1\n"
                          "tap --nowait 立即提现\n"
                          "tap --nowait 立即提现\n"
                          "expect QVWithdrawViewController\n"  // and every withdrawal answered
                          "tap 结算记录\n"
                          "quit\n"));
  const std::string records = "---- screen\nQVAccountRecordViewController\n";
  EXPECT_TRUE(kuvaro.readUntil("(keyboard put away: 隐藏)") && kuvaro.readUntil(records)) << kuvaro.output;
  kuvaro.readUntil("\nnever printed\n");  // to the end
  const auto status = kuvaro.wait();
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << kuvaro.output;
  const std::string& output = kuvaro.output;
  EXPECT_EQ(kuvaro.count("(keyboard put away: 隐藏)"), 1u) << output;
  const auto shown = output.rfind(records);
  ASSERT_NE(shown, std::string::npos) << output;
  const std::string list = output.substr(shown, output.find("\n----\n", shown) - shown);
  size_t withdrawals = 0;  // the list's rows, each a withdrawal
  for (auto at = list.find("\"交易金额\""); at != std::string::npos; at = list.find("\"交易金额\"", at + 1))
    ++withdrawals;
  EXPECT_EQ(withdrawals, 1u) << list;
  EXPECT_NE(list.find("\"交易金额\" \"50.00\""), std::string::npos) << list;
}

// A day at the till on one reader family, the script of
// tests/tools/kuvaro/scripts after the guide of a first launch (the scripts
// scripts/soak runs over and over): a sale from a card profile with the PIN
// keyed on the reader, its slip signed and uploaded, its signature in its
// detail, its void signed, a balance inquiry, and the trade list with the
// sale voided and the void. Then: no PIN digit and no whole card number was
// printed, and the server keeps a signed slip for the sale and for the void.
class KuvaroSaleDay : public KuvaroSession {
 protected:
  void runDay(const std::string& reader, const std::string& scriptName, const std::string& pan) {
    std::string day;
    for (const std::string name : {"first_launch.txt", scriptName.c_str()}) {
      std::ifstream in(kuvaro::testing::sourceRoot() / "tests/tools/kuvaro/scripts" / name);
      ASSERT_TRUE(in) << name;
      day.append(std::istreambuf_iterator<char>(in), {});
    }
    const Session s = runKuvaro(root / "home", root / "day.txt", day, reader);
    ASSERT_EQ(s.status, 0) << s.output;
    EXPECT_NE(s.output.find("> pin ●●●●●●\n"), std::string::npos) << s.output;
    EXPECT_EQ(s.output.find("pin 1"), std::string::npos) << "a PIN was echoed";
    EXPECT_EQ(s.output.find(pan), std::string::npos) << "the whole card number was printed";
    if (reader == "ostrel") {
      // The cardholder signs on paper: the sale's two copies and the void's,
      // printed on the reader; the sale is signed again on the phone from its
      // detail, and that slip is uploaded.
      size_t copies = 0;
      for (auto at = s.output.find("reader prints:             POS签购单"); at != std::string::npos;
           at = s.output.find("reader prints:             POS签购单", at + 1))
        ++copies;
      EXPECT_EQ(copies, 4u) << s.output;
      EXPECT_NE(s.output.find("reader prints: 消费撤销（VOID）"), std::string::npos) << s.output;
      EXPECT_NE(s.output.find("toast \"签名上传成功，交易完成\""), std::string::npos) << s.output;
      const auto server = serverOf(s.output);
      ASSERT_TRUE(server) << s.output;
      size_t uploads = 0;
      for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fs::path(server->dataDir) / "signs")) ++uploads;
      EXPECT_EQ(uploads, 1u) << "the sale's slip signed again on the phone";
      expectServerGone(s);
      return;
    }

    // The slips' order numbers, as the slip screens showed them.
    std::vector<std::string> orders;
    const std::regex slipOrder("label \"订单号码：\"\nlabel \"([0-9]+)\"");
    for (std::sregex_iterator it(s.output.begin(), s.output.end(), slipOrder), end; it != end; ++it)
      if (std::find(orders.begin(), orders.end(), (*it)[1].str()) == orders.end()) orders.push_back((*it)[1]);
    ASSERT_EQ(orders.size(), 2u) << "the sale's slip and the void's: " << s.output;
    const auto server = serverOf(s.output);
    ASSERT_TRUE(server) << s.output;
    for (const auto& order : orders) {
      std::optional<fs::path> slip;
      for (const auto& entry : fs::directory_iterator(fs::path(server->dataDir) / "signs"))
        if (entry.path().filename().string().rfind(order + "-", 0) == 0) slip = entry.path();
      ASSERT_TRUE(slip) << "no signed slip stored for " << order;
      std::ifstream file(*slip, std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
      std::string why;
      const auto picture = platform::graphics::decodeImage(bytes, 1, &why);
      ASSERT_TRUE(picture) << slip->string() << ": " << why;
      EXPECT_GT(picture->height(), picture->width()) << "a slip is taller than wide";
    }
    expectServerGone(s);
  }
};

TEST_F(KuvaroSaleDay, MeSeriesReaderOverBluetoothLeWithTheServersKeysLoadedFirst) {
  runDay("me", "sale_me.txt", "6226090012345670");
}

TEST_F(KuvaroSaleDay, ZiriZavReader) { runDay("zirizav", "sale_zirizav.txt", "6226090012345670"); }

TEST_F(KuvaroSaleDay, OstrelReaderWithTheSlipsPrintedOnIt) {
  runDay("ostrel", "sale_ostrel.txt", "6226090012345670");
}

// The old-firmware reader, served by the legacy driver, with a chip card.
TEST_F(KuvaroSaleDay, ZiriZavReaderWithOldFirmware) {
  runDay("zirizav-legacy", "sale_zirizav_legacy.txt", "6217001234567890122");
}

// The sample sessions of docs/sessions.md (and of the README, should one be
// written there), each run as printed: every fenced block whose info string
// is "kuvaro" (the options of its kuvaro may follow the word) is a whole
// session for a new home, run with the demo password the page fixes, from a
// folder of its own that shows the checkout's resources/ (where its sample
// pictures are) and takes the pictures it snaps.
struct SampleSessionBlock {
  std::string file;  // under the checkout
  int line = 0;      // of its first command
  std::vector<std::string> options;
  std::string commands;
  bool closed = false;
};

constexpr const char* kSessionFiles[] = {"docs/sessions.md", "README.md"};

void PrintTo(const SampleSessionBlock& block, std::ostream* out) { *out << block.file << " line " << block.line; }

std::vector<SampleSessionBlock> sampleSessions() {
  constexpr std::string_view kMark = "```kuvaro";
  std::vector<SampleSessionBlock> blocks;
  for (const char* file : kSessionFiles) {
    std::ifstream in(kuvaro::testing::sourceRoot() / file);
    bool open = false;
    std::string text;
    for (int n = 1; std::getline(in, text); ++n) {
      if (!open) {
        if (text.rfind(kMark, 0) != 0 || (text.size() > kMark.size() && text[kMark.size()] != ' ')) continue;
        open = true;
        blocks.push_back({file, n + 1, {}, {}, false});
        std::istringstream words(text.substr(kMark.size()));
        for (std::string word; words >> word;) blocks.back().options.push_back(word);
      } else if (text == "```") {
        open = false;
        blocks.back().closed = true;
      } else {
        blocks.back().commands += text + "\n";
      }
    }
  }
  return blocks;
}

TEST(SampleSessions, TheSessionsPageMarksItsSessionsAndClosesEach) {
  const auto blocks = sampleSessions();
  EXPECT_GE(std::count_if(blocks.begin(), blocks.end(), [](const auto& b) { return b.file == kSessionFiles[0]; }), 1)
      << "no ```kuvaro block in " << kSessionFiles[0];
  for (const auto& block : blocks)
    EXPECT_TRUE(block.closed) << "the block at " << block.file << " line " << block.line << " is not closed";
}

class SampleSession : public KuvaroSession, public ::testing::WithParamInterface<SampleSessionBlock> {};

TEST_P(SampleSession, RunsAsPrinted) {
  const SampleSessionBlock& block = GetParam();
  const fs::path folder = root / "folder";
  fs::create_directories(folder);
  fs::create_directory_symlink(kuvaro::testing::sourceRoot() / "resources", folder / "resources");
  const Session s = runKuvaroWith(root / "home", root / "session.txt", block.commands, block.options, folder);
  EXPECT_EQ(s.status, 0) << "the session at " << block.file << " line " << block.line << ":\n" << s.output;
  expectServerGone(s);
}

INSTANTIATE_TEST_SUITE_P(SampleSessions, SampleSession, ::testing::ValuesIn(sampleSessions()),
                         [](const ::testing::TestParamInfo<SampleSessionBlock>& info) {
                           // "docs/sessions.md" line 23: sessions_Line23.
                           std::string stem = fs::path(info.param.file).stem().string();
                           return stem + "_Line" + std::to_string(info.param.line);
                         });
}  // namespace
