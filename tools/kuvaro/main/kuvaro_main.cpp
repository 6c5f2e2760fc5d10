// kuvaro: the merchant app on the headless screen, driven from a terminal.
//
//   kuvaro [--server URL] [--home DIR] [--script FILE]
//
// --server points both services at one payment server (trade = URL,
// management = URL + "/boss"). Without it the local payment server starts on
// a free loopback port with its data under <home>/sandbox, and its demo
// merchant is printed. The demo password is new at every start (so it can
// always be printed; the server keeps only its hash), or the value of
// $KUVARO_DEMO_PASSWORD when set (for scripts). --home keeps everything the app stores in DIR.
// --script runs command lines from FILE (see front.h) and exits non-zero at
// the first one that cannot be applied; without it, commands come from the
// terminal.

#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "app/launch/QVAppDelegate.h"
#include "app/server/QVServerSettings.h"
#include "platform/foundation/files.h"
#include "sim/paymentserver/payment_server.h"
#include "tools/kuvaro/front.h"

namespace {

struct Options {
  std::string server;
  std::string home;
  std::string script;
};

int usage() {
  std::cerr << "usage: kuvaro [--server URL] [--home DIR] [--script FILE]\n";
  return 2;
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    std::string value = argv[++i];
    if (arg == "--server") {
      o.server = value;
    } else if (arg == "--home") {
      o.home = value;
    } else if (arg == "--script") {
      o.script = value;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

// The local server lives until the process ends, also when the app ends it
// with exit() (the splash screen's "退出程序").
std::unique_ptr<sim::PaymentServer>& localServer() {
  static std::unique_ptr<sim::PaymentServer> server;
  return server;
}

void stopLocalServer() {
  if (auto& s = localServer()) {
    s->stop();
    s.reset();
  }
}

std::string demoPassword() {
  if (const char* fixed = std::getenv("KUVARO_DEMO_PASSWORD"); fixed && *fixed) return fixed;
  std::random_device random;
  std::uniform_int_distribution<int> digit(0, 9);
  std::string password;
  for (int i = 0; i < 6; ++i) password += static_cast<char>('0' + digit(random));
  return password;
}

std::optional<std::string> startLocalServer() {
  sim::PaymentServerOptions options;
  options.dataDir = platform::AppHome::root() / "sandbox";
  options.demoPassword = demoPassword();
  auto server = std::make_unique<sim::PaymentServer>(options);
  platform::Error error;
  if (!server->start(&error)) {
    std::cerr << "kuvaro: the local payment server did not start: " << error.localizedDescription() << "\n";
    return std::nullopt;
  }
  const auto demo = server->demoMerchant();
  std::cout << "local payment server: " << server->baseURL() << " (data in " << options.dataDir.string() << ")\n";
  std::cout << "demo merchant: mobile " << demo.mobile << ", password " << demo.password << std::endl;
  std::string url = server->baseURL();
  localServer() = std::move(server);
  std::atexit(stopLocalServer);
  return url;
}

void pointAppAt(const std::string& url) {
  std::string base = url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  auto settings = QVServerSettings::sharedSettings();
  settings->setServerURL(base);
  // A service's own setting wins over the shared one: set both so that an
  // earlier setting in this home cannot send one service elsewhere.
  settings->setTradeServiceURL(base);
  settings->setManagementServiceURL(base + std::string(QVServerSettings::kManagementPath));
}

// A line from the terminal with echo off.
std::optional<std::string> readHidden(const std::string& prompt) {
  std::cout << prompt << std::flush;
  termios old{};
  const bool terminal = tcgetattr(STDIN_FILENO, &old) == 0;
  if (terminal) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  char c;
  bool any = false;
  while (::read(STDIN_FILENO, &c, 1) == 1) {
    any = true;
    if (c == '\n') break;
    line += c;
  }
  if (terminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
  std::cout << std::endl;
  if (!any) return std::nullopt;
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) return usage();
  if (!options->home.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options->home, ec);
    setenv("KUVARO_HOME", std::filesystem::absolute(options->home).c_str(), 1);
  }

  std::string server = options->server;
  if (server.empty()) {
    auto url = startLocalServer();
    if (!url) return 1;
    server = *url;
  }
  pointAppAt(server);

  QVStartApplication();

  kuvaro::Front front(std::cout, std::cerr, kuvaro::Front::mainRunLoopPump());
  int rc = 0;
  if (!options->script.empty()) {
    std::ifstream script(options->script);
    if (!script) {
      std::cerr << "kuvaro: cannot read " << options->script << "\n";
      return 2;
    }
    rc = front.runScript(script, options->script);
  } else {
    kuvaro::Front::SecretReader secret;
    if (isatty(STDIN_FILENO)) secret = readHidden;
    rc = front.runTerminal(STDIN_FILENO, secret);
  }
  stopLocalServer();
  return rc;
}
