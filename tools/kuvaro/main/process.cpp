#include "tools/kuvaro/main/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/foundation/run_loop.h"

namespace kuvaro {

namespace {

// Read by the signal handler: plain values only.
volatile sig_atomic_t gChild = 0;
volatile sig_atomic_t gChildFd = -1;  // pidfd of the child, -1 without one
int gChildOutput = -1;                // the read end of its standard output
// Set before kuvaro stops the child itself: its end is then no news.
std::atomic<bool> gStopping{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");
volatile sig_atomic_t gHaveTerminal = 0;
int gTerminalFd = -1;
termios gTerminal{};

constexpr int kStopGraceMs = 5000;
constexpr std::chrono::seconds kStartLimit{10};

// Async-signal-safe: SIGTERM, then wait for the child to end (SIGKILL once the
// grace time is over) and reap it.
void stopChild() {
  const pid_t pid = gChild;
  if (pid <= 0) return;
  gStopping = true;
  gChild = 0;
  const int fd = gChildFd;
  gChildFd = -1;
  kill(pid, SIGTERM);
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    int n;
    do {
      n = poll(&p, 1, kStopGraceMs);
    } while (n < 0 && errno == EINTR);
    if (n == 0) kill(pid, SIGKILL);
    close(fd);
  }
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void onSignal(int signal) {
  const int saved = errno;
  stopChild();
  if (gHaveTerminal) tcsetattr(gTerminalFd, TCSANOW, &gTerminal);
  // Ends the process as the signal would have, once this handler returns.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  errno = saved;
}

void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      struct sigaction old {};
      sigaction(s, nullptr, &old);
      if (old.sa_handler == SIG_IGN) continue;  // e.g. SIGHUP under nohup
      sigaction(s, &action, nullptr);
    }
  });
}

bool writeAll(int fd, const std::string& text) {
  // A child that ended before reading must not end kuvaro through SIGPIPE.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &old);
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  sigaction(SIGPIPE, &old, nullptr);
  return done == text.size();
}

// The value of `key=` in the ready line; `last` runs to the end of the line.
std::string field(const std::string& line, const std::string& key, bool last = false) {
  const std::string marker = " " + key + "=";
  const size_t at = line.find(marker);
  if (at == std::string::npos) return {};
  const size_t start = at + marker.size();
  const size_t end = last ? std::string::npos : line.find(' ', start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// How a child ended, as waitid() tells it.
std::string howItEnded(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return "exit status " + std::to_string(info.si_status);
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
    return "killed by signal " + std::to_string(info.si_status);
  return "ended";
}

}  // namespace

std::filesystem::path sandboxBesideSelf() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (ec ? std::filesystem::path() : self.parent_path()) / "kuvaro-sandbox";
}

void keepTerminalSettings(int fd) {
  if (tcgetattr(fd, &gTerminal) != 0) return;
  gTerminalFd = fd;
  gHaveTerminal = 1;
  installHandlers();
}

std::optional<Sandbox> startSandbox(const std::filesystem::path& program, const std::filesystem::path& dataDir,
                                    const std::string& password, std::string& why) {
  if (gChild > 0) {
    why = "a local payment server runs already";
    return std::nullopt;
  }
  if (access(program.c_str(), X_OK) != 0) {
    why = program.string() + " is missing (build the kuvaro-sandbox target, or pass --server URL)";
    return std::nullopt;
  }
  int input[2], output[2];
  if (pipe2(input, O_CLOEXEC) != 0) {
    why = "no pipe";
    return std::nullopt;
  }
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    why = "no pipe";
    return std::nullopt;
  }
  // Everything the child needs is made before fork: after it, only
  // async-signal-safe calls until exec.
  const std::string path = program.string(), data = dataDir.string();
  std::vector<const char*> argv = {path.c_str(),           "--port",       "0", "--data", data.c_str(),
                                   "--demo-password-stdin", "--ready-line", nullptr};
  installHandlers();
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {input[0], input[1], output[0], output[1]}) close(fd);
    why = "fork failed";
    return std::nullopt;
  }
  if (pid == 0) {
    // The kernel ends the child when kuvaro dies in a way no handler sees.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    if (dup2(input[0], STDIN_FILENO) < 0 || dup2(output[1], STDOUT_FILENO) < 0) _exit(127);
    execv(path.c_str(), const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(input[0]);
  close(output[1]);
  gStopping = false;
  gChildFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  gChild = pid;
  gChildOutput = output[0];
  static const bool stopsAtExit = std::atexit(stopSandbox) == 0;
  (void)stopsAtExit;

  const bool handedOver = writeAll(input[1], password + "\n");
  close(input[1]);

  std::string line;
  const auto limit = std::chrono::steady_clock::now() + kStartLimit;
  bool ended = !handedOver;
  while (!ended && line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{gChildOutput, POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char chunk[512];
    const ssize_t got = read(gChildOutput, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) ended = true;
    else line.append(chunk, static_cast<size_t>(got));
  }
  line = line.substr(0, line.find('\n'));
  if (line.rfind("ready ", 0) != 0) {
    if (ended) {
      siginfo_t info{};
      const pid_t child = gChild;
      gChild = 0;
      if (gChildFd >= 0) close(gChildFd);
      gChildFd = -1;
      while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED) < 0 && errno == EINTR) {
      }
      why = path + " did not start (" + howItEnded(info) + ")";
    } else {
      stopSandbox();
      why = path + " did not start serving within " + std::to_string(kStartLimit.count()) + " s";
    }
    if (gChildOutput >= 0) close(gChildOutput);
    gChildOutput = -1;
    return std::nullopt;
  }
  Sandbox sandbox;
  sandbox.url = field(line, "url");
  sandbox.mobile = field(line, "mobile");
  sandbox.password = field(line, "password", true);
  return sandbox;
}

void stopSandbox() {
  stopChild();
  if (gChildOutput >= 0) {
    close(gChildOutput);
    gChildOutput = -1;
  }
}

// What the watch hands to main: dropped when the watch goes, on main, so a
// report queued before that finds no one to tell.
struct SandboxWatch::Receiver {
  std::function<void(const std::string&)> ended;
};

SandboxWatch::SandboxWatch(std::function<void(const std::string& how)> ended)
    : receiver_(std::make_shared<Receiver>(Receiver{std::move(ended)})) {
  const pid_t pid = gChild;
  // A descriptor of its own: stopSandbox() closes the one it keeps.
  const int child = gChildFd >= 0 ? fcntl(gChildFd, F_DUPFD_CLOEXEC, 0) : -1;
  if (pid <= 0 || child < 0 || pipe2(cancel_, O_CLOEXEC) != 0) {
    if (child >= 0) close(child);
    return;
  }
  std::weak_ptr<Receiver> receiver = receiver_;
  thread_ = std::thread([pid, child, cancel = cancel_[0], receiver] {
    pollfd fds[2] = {{child, POLLIN, 0}, {cancel, POLLIN, 0}};
    int n;
    do {
      n = poll(fds, 2, -1);
    } while (n < 0 && errno == EINTR);
    siginfo_t info{};
    // Looked at, not reaped: stopSandbox() reaps it, and until then its
    // process id cannot go to another process.
    const bool endedAlone = n > 0 && (fds[0].revents & POLLIN) && !(fds[1].revents & POLLIN) && !gStopping &&
                            waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0 &&
                            info.si_pid == pid;
    close(child);
    if (!endedAlone) return;
    platform::RunLoop::main()->performQuietly([receiver, how = howItEnded(info)] {
      if (auto r = receiver.lock()) r->ended(how);
    });
  });
}

SandboxWatch::~SandboxWatch() {
  receiver_.reset();
  if (thread_.joinable()) {
    const char wake = 0;
    [[maybe_unused]] auto n = write(cancel_[1], &wake, 1);
    thread_.join();
  }
  for (int fd : cancel_)
    if (fd >= 0) close(fd);
}

bool lockHome(const std::filesystem::path& home, std::string& why) {
  std::error_code ec;
  std::filesystem::create_directories(home, ec);
  const auto path = home / "kuvaro.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    why = "cannot open " + path.string();
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    char holder[32] = {};
    const ssize_t n = ::pread(fd, holder, sizeof holder - 1, 0);
    ::close(fd);
    std::string pid(holder, n > 0 ? static_cast<size_t>(n) : 0);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    why = "the home " + home.string() + " is in use by another kuvaro" + (pid.empty() ? "" : " (process " + pid + ")") +
          "; use another --home";
    return false;
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // The lock holds all the same; only the message of a second kuvaro lacks the number.
  }
  return true;  // the descriptor stays open, and so the lock held, until the process ends
}

}  // namespace kuvaro
