// bench-app [--kuvaro PATH]... [--sandbox PATH] [--runs N] [--idle S]
//           [--sales N] [--scenario NAME]...: what the app itself costs,
// measured from outside as a person runs it.
//
// Each build given with --kuvaro (default: the kuvaro beside this program) runs
// these, in a new home each time, builds interleaved run by run so that a busy
// machine weighs on them alike:
//   launch-guide   the first launch, until the guide is on the screen and still
//   launch-login   the first launch, through the guide to the login screen
//   sale-me        one ME sale session: the first launch, the login, a card
//                  sale on the simulated ME reader, signed, back on the home grid
//   idle-me        the settled first screen for S seconds (default 10), the
//                  simulated ME reader on beside the app
//   idle-none      the same without a reader
//   day-me         a day at the till: the first launch, the login, then N
//                  (--sales, default 30) ME sales one after another
// (all of them, or those named with --scenario) and prints, per scenario and
// build, the median over N runs (default 7) of the app's CPU time (user +
// system), of its context switches (voluntary and involuntary), of its peak
// resident memory and of the connections it opened to the local server, with
// the ratio of each to the first build's.
//
// The app is the kuvaro process alone: the local payment server runs beside
// it, started here (--sandbox, default the kuvaro-sandbox beside the first
// build), and each kuvaro gets it with --server, so that none of the server's
// work counts. The launches and the sale run a script to the end and take the
// process's own figures as it is reaped (every thread, those that ended too).
// The idle runs drive kuvaro at its prompt and take the difference between
// two looks at its threads, after the launch settled and S seconds later.
// The connections are the server's count of those it accepted, read on its
// admin path "/sandbox/stats" before and after each run (the run's whole
// life, the second look's own connection left out); the server is shared by
// every build, and kuvaro is only run, so an older build of it is measured
// alike. A server without that path (an older one) gives "-".
// While it runs it says on stderr what it starts (each scenario's run, with
// the time since it began), so the figures alone go to stdout. Exits 1 when a
// run fails, printing what kuvaro said.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kDemoPassword = "246810";

struct Cost {
  double cpuMs = 0;
  double switches = 0;
  double peakMb = 0;  // the most memory resident at once, over the whole run
  double connections = -1;  // opened to the local server; -1: not known
};

struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input, when driven
  int out = -1;  // its standard output and error
};

[[noreturn]] void fail(const std::string& why) {
  std::cerr << "bench-app: " << why << std::endl;
  std::exit(1);
}

Child spawn(const std::vector<std::string>& args, bool driven) {
  int input[2] = {-1, -1}, output[2];
  if ((driven && pipe2(input, O_CLOEXEC) != 0) || pipe2(output, O_CLOEXEC) != 0) fail("no pipe");
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = fork();
  if (pid < 0) fail("fork failed");
  if (pid == 0) {
    if (dup2(driven ? input[0] : devnull, STDIN_FILENO) < 0 || dup2(output[1], STDOUT_FILENO) < 0 ||
        dup2(output[1], STDERR_FILENO) < 0)
      _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(devnull);
  close(output[1]);
  Child child{pid, -1, output[0]};
  if (driven) {
    close(input[0]);
    child.in = input[1];
  }
  return child;
}

// Reads what the child writes until `until` holds for all of it so far, or
// it closes its output; false when `bound` passed first.
bool readUntil(const Child& child, std::string& text, const std::function<bool(const std::string&)>& until,
               std::chrono::seconds bound) {
  const auto limit = std::chrono::steady_clock::now() + bound;
  while (!until(text)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{child.out, POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    char chunk[4096];
    const ssize_t got = read(child.out, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return until(text);
    text.append(chunk, static_cast<size_t>(got));
  }
  return true;
}

// Reaps the child; its own figures, every thread of it included.
std::optional<Cost> reap(Child& child, std::string& text, std::chrono::seconds bound) {
  const auto limit = std::chrono::steady_clock::now() + bound;
  readUntil(child, text, [](const std::string&) { return false; }, bound);  // to its end of output
  close(child.out);
  if (child.in >= 0) close(child.in);
  int status = 0;
  rusage usage{};
  pid_t ended = 0;
  while ((ended = wait4(child.pid, &status, WNOHANG, &usage)) == 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (ended == 0) {
    kill(child.pid, SIGKILL);
    wait4(child.pid, &status, 0, &usage);
    text += "\n(killed: still running after " + std::to_string(bound.count()) + " s)";
    return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return Cost{ms(usage.ru_utime) + ms(usage.ru_stime), static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw),
              usage.ru_maxrss / 1024.0};
}

// The threads of a running process as they are now: CPU time and context
// switches summed over those alive.
Cost look(pid_t pid) {
  Cost cost;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream sched(task.path() / "schedstat");
    double ns = 0;
    if (sched >> ns) cost.cpuMs += ns / 1e6;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        cost.switches += std::strtod(line.c_str() + line.find(':') + 1, nullptr);
    }
  }
  return cost;
}

struct Server {
  Child child;
  std::string url, mobile;
};

Server startServer(const fs::path& program, const fs::path& data) {
  Server server;
  server.child = spawn({program.string(), "--port", "0", "--data", data.string(), "--demo-password-stdin",
                        "--ready-line"},
                       true);
  const std::string password = std::string(kDemoPassword) + "\n";
  if (write(server.child.in, password.data(), password.size()) != static_cast<ssize_t>(password.size()))
    fail("cannot hand the server its password");
  close(server.child.in);
  server.child.in = -1;
  std::string text;
  if (!readUntil(server.child, text, [](const std::string& t) { return t.find('\n') != std::string::npos; },
                 std::chrono::seconds(30)))
    fail(program.string() + " did not start: " + text);
  const std::string line = text.substr(0, text.find('\n'));
  auto field = [&](const std::string& key) {
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return std::string();
    const size_t start = at + key.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
  };
  if (line.rfind("ready ", 0) != 0) fail(program.string() + " did not start: " + text);
  server.url = field("url");
  server.mobile = field("mobile");
  return server;
}

// The connections the local server at `url` ("http://127.0.0.1:PORT") has
// accepted so far, its own answer to the admin path "/sandbox/stats" (this
// look's connection counted); nullopt when it does not answer so.
std::optional<double> connectionsAccepted(const std::string& url) {
  const size_t host = url.find("://");
  const size_t colon = url.rfind(':');
  if (host == std::string::npos || colon <= host + 3) return std::nullopt;
  uint16_t port = 0;
  const char* portEnd = url.data() + url.size();
  if (std::from_chars(url.data() + colon + 1, portEnd, port).ptr != portEnd || port == 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, url.substr(host + 3, colon - host - 3).c_str(), &address.sin_addr) != 1) return std::nullopt;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  const timeval bound{10, 0};  // each send and read waits that long at most
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  std::string reply;
  const std::string request = "GET /sandbox/stats HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char chunk[4096];
    for (ssize_t got; reply.size() < 65536 && (got = recv(fd, chunk, sizeof chunk, 0)) != 0;) {
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      reply.append(chunk, static_cast<size_t>(got));
    }
  }
  close(fd);
  const size_t body = reply.find("\r\n\r\n");
  const std::string key = "connectionsAccepted ";
  const size_t at = body == std::string::npos ? std::string::npos : reply.find(key, body);
  if (reply.rfind("HTTP/1.1 200", 0) != 0 || at == std::string::npos) return std::nullopt;
  uint64_t count = 0;
  const char* digits = reply.data() + at + key.size();
  if (std::from_chars(digits, reply.data() + reply.size(), count).ptr == digits) return std::nullopt;
  return static_cast<double>(count);
}

struct Scenario {
  std::string name;
  std::string reader;
  std::vector<std::string> script;  // run to the end; empty with idle
  bool idle = false;
};

std::vector<std::string> throughTheGuide() {
  return {"swipe left", "swipe left", "swipe left", "swipe left", "swipe left", "tap 启动Kuvaro"};
}

// The first launch through the guide and the login, then `sales` card sales
// on the ME reader, each signed and ending back on the home grid.
std::vector<std::string> salesAfterLogin(const std::string& mobile, int sales) {
  auto script = throughTheGuide();
  for (const std::string& line : {"type userNameTextField " + mobile, std::string("type passwordTextField ") + kDemoPassword,
                                 std::string("tap didLogin:"), std::string("expect QVHomeViewController")})
    script.push_back(line);
  for (int sale = 0; sale < sales; ++sale)
    for (const char* line :
         {"tap 收款", "tap 1", "tap 2", "tap 3", "tap 4", "tap 刷卡", "tap swipeButton", "card swipe stripe",
          "pin 123456", "expect 622609*****5670", "tap 付款", "expect 交易成功，请签名", "tap signatureButton", "sign",
          "tap 确定", "tap 完成", "expect 签名上传成功，交易完成", "expect QVHomeViewController"})
      script.push_back(line);
  return script;
}

std::vector<Scenario> scenarios(const std::string& mobile, int daySales) {
  std::vector<Scenario> list;
  list.push_back({"launch-guide", "me", {}, false});
  auto login = throughTheGuide();
  login.push_back("expect QVLoginViewController");
  list.push_back({"launch-login", "me", login, false});
  list.push_back({"sale-me", "me", salesAfterLogin(mobile, 1), false});
  list.push_back({"idle-me", "me", {}, true});
  list.push_back({"idle-none", "none", {}, true});
  list.push_back({"day-me", "me", salesAfterLogin(mobile, daySales), false});
  return list;
}

std::optional<Cost> runOnce(const fs::path& kuvaro, const Scenario& scenario, const Server& server,
                            const fs::path& scratch, double idleSeconds, std::string& said) {
  const fs::path home = scratch / "home";
  fs::remove_all(home);
  std::vector<std::string> args = {kuvaro.string(), "--home", home.string(), "--server", server.url,
                                   "--reader", scenario.reader};
  const auto bound = std::chrono::seconds(300 + 30 * static_cast<long>(scenario.script.size() / 18));
  if (!scenario.idle) {
    const fs::path script = scratch / "script.txt";
    std::ofstream(script) << [&] {
      std::string text;
      for (const auto& line : scenario.script) text += line + "\n";
      return text;
    }();
    args.push_back("--script");
    args.push_back(script.string());
    Child child = spawn(args, false);
    return reap(child, said, bound);
  }
  Child child = spawn(args, true);
  const auto prompted = [](const std::string& t) { return t.find("kuvaro> ") != std::string::npos; };
  if (!readUntil(child, said, prompted, bound)) {
    reap(child, said, std::chrono::seconds(0));
    return std::nullopt;
  }
  const Cost before = look(child.pid);
  std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
  const Cost after = look(child.pid);
  const std::string quit = "quit\n";
  if (write(child.in, quit.data(), quit.size()) != static_cast<ssize_t>(quit.size())) return std::nullopt;
  const auto ended = reap(child, said, bound);
  if (!ended) return std::nullopt;
  return Cost{after.cpuMs - before.cpuMs, after.switches - before.switches, ended->peakMb};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int usage() {
  std::cerr << "usage: bench-app [--kuvaro PATH]... [--sandbox PATH] [--runs N] [--idle SECONDS] [--sales N]\n"
               "                 [--scenario NAME]...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> builds;
  fs::path sandbox;
  int runs = 7;
  double idleSeconds = 10;
  int daySales = 30;
  std::vector<std::string> chosen;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--kuvaro") builds.push_back(fs::absolute(value));
    else if (arg == "--sandbox") sandbox = fs::absolute(value);
    else if (arg == "--runs") runs = std::atoi(value.c_str());
    else if (arg == "--idle") idleSeconds = std::atof(value.c_str());
    else if (arg == "--sales") daySales = std::atoi(value.c_str());
    else if (arg == "--scenario") chosen.push_back(value);
    else return usage();
  }
  if (runs < 1 || !(idleSeconds >= 0) || daySales < 1) return usage();
  if (builds.empty()) {
    std::error_code ec;
    const auto self = fs::read_symlink("/proc/self/exe", ec);
    builds.push_back((ec ? fs::path() : self.parent_path()) / "kuvaro");
  }
  if (sandbox.empty()) sandbox = builds.front().parent_path() / "kuvaro-sandbox";
  for (const auto& b : builds)
    if (access(b.c_str(), X_OK) != 0) fail(b.string() + " is missing");

  char pattern[] = "/tmp/bench-app-XXXXXX";
  if (!mkdtemp(pattern)) fail("no scratch folder");
  const fs::path scratch = pattern;
  Server server = startServer(sandbox, scratch / "server");

  auto list = scenarios(server.mobile, daySales);
  if (!chosen.empty()) {
    std::erase_if(list, [&](const Scenario& s) { return std::find(chosen.begin(), chosen.end(), s.name) == chosen.end(); });
    if (list.size() != chosen.size()) fail("no such scenario among those chosen");
  }
  // cost[scenario][build] = one figure a run
  std::vector<std::vector<std::vector<Cost>>> costs(list.size(), std::vector<std::vector<Cost>>(builds.size()));
  const auto began = std::chrono::steady_clock::now();
  auto sinceBegan = [&] {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began)
                              .count()) +
           " s";
  };
  std::cerr << "bench-app: " << list.size() << " scenario" << (list.size() == 1 ? "" : "s") << " x " << runs
            << " run" << (runs == 1 ? "" : "s") << " x " << builds.size() << " build"
            << (builds.size() == 1 ? "" : "s") << ", the local server at " << server.url << std::endl;
  int status = 0;
  for (int run = 0; run < runs && status == 0; ++run) {
    for (size_t s = 0; s < list.size() && status == 0; ++s) {
      for (size_t b = 0; b < builds.size(); ++b) {
        std::cerr << "bench-app: [" << sinceBegan() << "] run " << run + 1 << " of " << runs << ": " << list[s].name;
        if (builds.size() > 1) std::cerr << ", build " << b + 1 << " of " << builds.size();
        std::cerr << std::endl;
        std::string said;
        const auto acceptedBefore = connectionsAccepted(server.url);
        auto cost = runOnce(builds[b], list[s], server, scratch, idleSeconds, said);
        if (!cost) {
          std::cerr << "bench-app: " << list[s].name << " failed with " << builds[b].string() << ":\n" << said << "\n";
          status = 1;
          break;
        }
        const auto acceptedAfter = connectionsAccepted(server.url);
        // Less the second look's own connection (the first's is in both).
        if (acceptedBefore && acceptedAfter) cost->connections = *acceptedAfter - *acceptedBefore - 1;
        costs[s][b].push_back(*cost);
      }
    }
  }
  kill(server.child.pid, SIGTERM);
  std::string rest;
  reap(server.child, rest, std::chrono::seconds(10));
  std::error_code ec;
  fs::remove_all(scratch, ec);
  if (status != 0) return status;
  std::cerr << "bench-app: done in " << sinceBegan() << std::endl;

  std::printf("medians of %d runs, interleaved; idle %.0f s; a day of %d sales; ratio to the first build\n", runs,
              idleSeconds, daySales);
  for (size_t b = 0; b < builds.size(); ++b) std::printf("  build %zu: %s\n", b + 1, builds[b].c_str());
  std::printf("%-14s %5s %12s %7s %12s %7s %12s %7s %12s %7s\n", "scenario", "build", "CPU ms", "ratio", "switches",
              "ratio", "peak MB", "ratio", "connections", "ratio");
  for (size_t s = 0; s < list.size(); ++s) {
    Cost first;
    for (size_t b = 0; b < builds.size(); ++b) {
      std::vector<double> cpu, sw, peak, connections;
      bool connectionsKnown = true;
      for (const auto& c : costs[s][b]) {
        cpu.push_back(c.cpuMs);
        sw.push_back(c.switches);
        peak.push_back(c.peakMb);
        connections.push_back(c.connections);
        connectionsKnown = connectionsKnown && c.connections >= 0;
      }
      const Cost mid{median(cpu), median(sw), median(peak), connectionsKnown ? median(connections) : -1};
      if (b == 0) first = mid;
      auto ratio = [](double v, double v0) { return v0 > 0 ? v / v0 : 0.0; };
      std::printf("%-14s %5zu %12.1f %7.2f %12.0f %7.2f %12.1f %7.2f", b == 0 ? list[s].name.c_str() : "", b + 1,
                  mid.cpuMs, ratio(mid.cpuMs, first.cpuMs), mid.switches, ratio(mid.switches, first.switches),
                  mid.peakMb, ratio(mid.peakMb, first.peakMb));
      if (mid.connections >= 0) {
        std::printf(" %12.1f %7.2f\n", mid.connections, ratio(mid.connections, first.connections));
      } else {
        std::printf(" %12s %7s\n", "-", "-");
      }
    }
  }
  return 0;
}
