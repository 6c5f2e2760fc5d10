#pragma once
// kuvaro as a process: the local payment server as its child (kuvaro-sandbox
// from kuvaro's own folder, on a loopback port the child picks itself, stopped
// when kuvaro ends, however it ends), and the terminal put back in order when
// a signal ends kuvaro.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace kuvaro {

struct Sandbox {
  std::string url;     // "http://127.0.0.1:<port>"
  std::string mobile;  // the demo merchant
  std::string password;
};

// Starts `program` on a free port with its data in `dataDir` and the demo
// password (handed over on its standard input, never on its command line), and
// waits until it serves (10 s at most). nullopt with `why` when it could not.
// The child is stopped at exit(), at SIGINT, SIGTERM, SIGHUP and SIGQUIT, and
// by the kernel when kuvaro dies any other way.
std::optional<Sandbox> startSandbox(const std::filesystem::path& program, const std::filesystem::path& dataDir,
                                    const std::string& password, std::string& why);

// SIGTERM, then waits for the child to end (SIGKILL after 5 s). Nothing when
// no child runs. Safe to call more than once.
void stopSandbox();

// Watches the child startSandbox() started, on a thread of its own: when the
// child ends other than through stopSandbox() (it failed, or was killed),
// `ended` runs once on the main run loop with how it ended ("exit status 1",
// "killed by signal 9"). Made and destroyed on main; once destroyed, `ended`
// never runs. Watches nothing when no child runs.
class SandboxWatch {
 public:
  explicit SandboxWatch(std::function<void(const std::string& how)> ended);
  ~SandboxWatch();
  SandboxWatch(const SandboxWatch&) = delete;
  SandboxWatch& operator=(const SandboxWatch&) = delete;

 private:
  struct Receiver;
  std::shared_ptr<Receiver> receiver_;
  int cancel_[2] = {-1, -1};
  std::thread thread_;
};

// Locks the home for this process until it ends (a kernel lock on
// <home>/kuvaro.lock, which also names the holder's process id). False, with
// `why` naming the home, when another kuvaro holds it; the home is then left
// as it was.
bool lockHome(const std::filesystem::path& home, std::string& why);

// kuvaro-sandbox beside the running program.
std::filesystem::path sandboxBesideSelf();

// The terminal's settings as they were when kuvaro started, put back when a
// signal ends it (a hidden prompt may have turned echo off).
void keepTerminalSettings(int fd);

}  // namespace kuvaro
