// kuvaro-sandbox as a program: started on a free port, asked by curl, stopped.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/foundation/files.h"

extern char** environ;

namespace {

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The server started as a child, stopped (SIGTERM) and reaped on every way out
// of a test, a failed assertion's among them: one left running keeps the test
// program's output open, and ctest would wait for it until its time-out.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (pid_ > 0) stop();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Its status as waitpid() tells it.
  int stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return status;
  }

 private:
  pid_t pid_;
};

// What the child writes to `fd` until it has written `text`, or stays silent
// 10 s, or closes it.
std::string readUntil(int fd, std::string_view text) {
  std::string out;
  while (out.find(text) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    char buffer[512];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

TEST(SandboxBinary, AnswersAVersionCheckFromCurl) {
  const auto dir = *platform::files::createUniqueDirectory(std::filesystem::temp_directory_path(), "sandbox-bin-");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const std::string data = (dir / "data").string();
  const char* argv[] = {KUVARO_SANDBOX_BINARY, "--port", "0", "--data", data.c_str(),
                        "--demo-mobile", "13700000000", "--demo-password", "demo1234", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, KUVARO_SANDBOX_BINARY, &actions, nullptr, const_cast<char**>(argv), environ), 0);
  Child server(pid);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);

  // The first lines name the address and the demo merchant (bounded wait).
  const std::string marker = "listening on http://127.0.0.1:";
  const std::string out = readUntil(fds[0], "demo merchant");
  const size_t at = out.find(marker);
  ASSERT_NE(at, std::string::npos) << out;
  const std::string port = out.substr(at + marker.size(), out.find('\n', at) - at - marker.size());
  EXPECT_NE(out.find("mobile 13700000000"), std::string::npos) << out;
  EXPECT_NE(out.find("password demo1234"), std::string::npos) << out;

  const std::string reply =
      run("curl -s --max-time 5 'http://127.0.0.1:" + port +
          "/boss/mobile/merPubData?mbsc_phoneOS=1&appName=com.Orlenta&mbsc_clientVersion=1.0&tradeId=UPDATE"
          "&mbsSeqNo=260101120000'");
  EXPECT_NE(reply.find("<succeed>true</succeed>"), std::string::npos) << reply;
  EXPECT_NE(reply.find("<loginPubkey>MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQ"), std::string::npos) << reply;

  const int status = server.stop();
  close(fds[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::filesystem::remove_all(dir);
}

// The processor time a process has used, in clock ticks.
long cpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stol(field);
    if (i == 15) system = std::stol(field);
  }
  return user + system;
}

// Out of descriptors, each accept fails at once: the server waits before the
// next one instead of trying again at full speed until a connection ends.
TEST(SandboxBinary, OutOfDescriptorsItWaitsInsteadOfSpinning) {
#if defined(__SANITIZE_ADDRESS__)
  // The address build checks undefined behaviour too, and its check of an
  // object's dynamic type needs a descriptor of its own to test the memory:
  // a process out of descriptors has every such check fail and halts. The
  // ThreadSanitizer pass, whose server has no such check, runs this one.
  GTEST_SKIP() << "needs a server whose sanitizer does not use descriptors";
#endif
  const auto dir = *platform::files::createUniqueDirectory(std::filesystem::temp_directory_path(), "sandbox-bin-");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string data = (dir / "data").string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    const rlimit few{32, 32};
    setrlimit(RLIMIT_NOFILE, &few);
    execl(KUVARO_SANDBOX_BINARY, KUVARO_SANDBOX_BINARY, "--port", "0", "--data", data.c_str(), "--demo-password",
          "demo1234", "--ready-line", static_cast<char*>(nullptr));
    _exit(127);
  }
  Child server(pid);
  close(fds[1]);
  const std::string out = readUntil(fds[0], "\n");
  const size_t at = out.find("url=http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << out;
  const int port = std::stoi(out.substr(at + 21));

  // More connections than it has descriptors for; they wait in its backlog.
  std::vector<int> clients;
  for (int i = 0; i < 48; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    clients.push_back(fd);
  }
  // A measurement over one second of real time, well within the 5 s its
  // accepted connections may idle.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long before = cpuTicks(pid);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long used = cpuTicks(pid) - before;
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 5) << "ticks of processor time in a second";

  for (int fd : clients) close(fd);
  const int status = server.stop();
  close(fds[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
