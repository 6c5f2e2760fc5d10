// kuvaro: the merchant app on the headless screen, driven from a terminal.
//
//   kuvaro [--server URL] [--home DIR] [--script FILE] [--snap-dir DIR]
//          [--reader me|zirizav|zirizav-legacy|ostrel|none]
//
// Each option's value may also follow it after "=" (--reader=ostrel).
// --server points both services at one payment server (trade = URL,
// management = URL + "/boss"). Without it kuvaro starts the local payment
// server, kuvaro-sandbox from its own folder, as a child process on a free
// loopback port with its data under <home>/sandbox, prints its demo merchant,
// and stops it when it ends; should the server end first, kuvaro says so once
// ("local payment server ended (exit status 1)"). The demo password is new at every start (so it
// can always be printed; the server keeps only its hash), or the value of
// $KUVARO_DEMO_PASSWORD when set (for scripts). --home keeps everything the
// app stores in DIR. --script runs command lines from FILE (see front.h) and
// exits non-zero at the first one that cannot be applied; without it,
// commands come from the terminal. --snap-dir writes a picture of the screen
// into DIR each time the screen is printed. --reader powers a simulated card
// reader of that family on beside the app (default me, the ME-series reader
// "C-ME30-0001"); "reader NAME" changes it at run time. Without --server the
// map service (the reverse geocoder of a sale's place) is the local server's.
// A second kuvaro on a home in use is refused and leaves it as it is.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "app/launch/QVAppDelegate.h"
#include "app/payment/QVMKDeviceManager.h"
#include "app/payment/QVSwipeCardReaders.h"
#include "app/server/QVServerSettings.h"
#include "platform/foundation/files.h"
#include "platform/foundation/lifecycle.h"
#include "platform/ui/view.h"
#include "platform/net/http_client.h"
#include "platform/net/url_encoding.h"
#include "tools/kuvaro/front.h"
#include "sim/paymentserver/payment_server.h"
#include "tools/kuvaro/main/process.h"
#include "tools/kuvaro/main/reader_rack.h"

namespace {

struct Options {
  std::string server;
  std::string home;
  std::string script;
  std::string snapDir;
  std::string reader = "me";
  bool help = false;
};

constexpr const char* kUsage =
    "usage: kuvaro [--server URL] [--home DIR] [--script FILE] [--snap-dir DIR]\n"
    "              [--reader me|zirizav|zirizav-legacy|ostrel|none]\n";

// `why` (when given) says what was wrong with the command line.
int usage(const std::string& why = {}) {
  if (!why.empty()) std::cerr << "kuvaro: " << why << "\n";
  std::cerr << kUsage << "       kuvaro --help\n";
  return 2;
}

int help() {
  std::cout << kUsage
            << "\n"
               "The merchant app on a headless screen, driven by command lines. Without\n"
               "--server it starts kuvaro-sandbox (the local payment server) beside it and\n"
               "prints the demo merchant (and says so, once, should that server end first);\n"
               "$KUVARO_DEMO_PASSWORD fixes the demo password.\n"
               "  --server URL     use that payment server (management service at URL/boss)\n"
               "  --home DIR       keep what the app stores in DIR\n"
               "  --script FILE    run the command lines of FILE, stop at the first failing one\n"
               "  --snap-dir DIR   write a picture of each screen printed into DIR\n"
               "  --reader FAMILY  the simulated card reader on beside the app (default me):\n"
               "                   me (C-ME30-0001), zirizav (M368-0001), zirizav-legacy\n"
               "                   (M368-0001, old firmware), ostrel (AC000001-01), none\n"
               "A value may also follow its option after \"=\" (--reader=ostrel).\n"
               "\n";
  kuvaro::Front::printCommands(std::cout);
  return 0;
}

// The options, or nullopt with why the command line was refused.
std::optional<Options> parse(int argc, char** argv, std::string& why) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    // "--opt=value" is "--opt value", as getopt takes it.
    std::string_view arg = argv[i];
    std::optional<std::string> attached;
    if (const size_t equals = arg.find('='); arg.starts_with("--") && equals != std::string_view::npos) {
      attached = std::string(arg.substr(equals + 1));
      arg = arg.substr(0, equals);
    }
    if (arg == "--help" || arg == "-h") {
      if (attached) {
        why = std::string(arg) + " takes no value";
        return std::nullopt;
      }
      o.help = true;
      continue;
    }
    if (arg != "--server" && arg != "--home" && arg != "--script" && arg != "--snap-dir" && arg != "--reader") {
      why = "unknown option \"" + std::string(arg) + "\"";
      return std::nullopt;
    }
    if (!attached && i + 1 >= argc) {
      why = std::string(arg) + " needs a value";
      return std::nullopt;
    }
    std::string value = attached ? *attached : argv[++i];
    if (arg == "--server") {
      o.server = value;
    } else if (arg == "--home") {
      o.home = value;
    } else if (arg == "--script") {
      o.script = value;
    } else if (arg == "--snap-dir") {
      o.snapDir = value;
    } else if (arg == "--reader") {
      if (value != "me" && value != "zirizav" && value != "zirizav-legacy" && value != "ostrel" && value != "none") {
        why = "no reader family \"" + value + "\" (me, zirizav, zirizav-legacy, ostrel, none)";
        return std::nullopt;
      }
      o.reader = value;
    }
  }
  return o;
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
  const auto dataDir = platform::AppHome::root() / "sandbox";
  std::string why;
  auto sandbox = kuvaro::startSandbox(kuvaro::sandboxBesideSelf(), dataDir, demoPassword(), why);
  if (!sandbox) {
    std::cerr << "kuvaro: the local payment server did not start: " << why << "\n";
    return std::nullopt;
  }
  std::cout << "local payment server: " << sandbox->url << " (data in " << dataDir.string() << ")\n";
  std::cout << "demo merchant: mobile " << sandbox->mobile << ", password " << sandbox->password << std::endl;
  return sandbox->url;
}

// The settings that point the app at the server at `url`. The local server
// answers the map service's reverse geocoding itself.
std::vector<QVServerSettings::Setting> serverSettings(const std::string& url, bool local) {
  std::string base = url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // A service's own setting wins over the shared one: set both so that an
  // earlier setting in this home cannot send one service elsewhere.
  std::vector<QVServerSettings::Setting> settings = {
      {QVServerSettings::kUserDefaultServerURL, base},
      {QVServerSettings::kUserDefaultTradeServiceURL, base},
      {QVServerSettings::kUserDefaultManagementServiceURL, base + std::string(QVServerSettings::kManagementPath)}};
  if (local) {
    settings.emplace_back(QVServerSettings::kUserDefaultMapServiceURL, url);
    settings.emplace_back(QVServerSettings::kUserDefaultMapServiceKey, std::string(sim::PaymentServer::kMapServiceKey));
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  std::string refused;
  auto options = parse(argc, argv, refused);
  if (!options) return usage(refused);
  if (options->help) return help();
  if (!options->home.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options->home, ec);
    setenv("KUVARO_HOME", std::filesystem::absolute(options->home).c_str(), 1);
  }
  // One kuvaro at a time on a home: two would share its store and start two
  // local servers on its data. Held until the process ends.
  std::string why;
  if (!kuvaro::lockHome(platform::AppHome::root(), why)) {
    std::cerr << "kuvaro: " << why << "\n";
    return 1;
  }
  kuvaro::FrontOptions frontOptions;
  if (!options->snapDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options->snapDir, ec);
    if (ec) {
      std::cerr << "kuvaro: cannot make " << options->snapDir << ": " << ec.message() << "\n";
      return 2;
    }
    frontOptions.snapDir = options->snapDir;
  }
  std::ifstream script;
  if (!options->script.empty()) {
    script.open(options->script);
    if (!script) {
      std::cerr << "kuvaro: cannot read " << options->script << "\n";
      return 2;
    }
  }
  if (isatty(STDIN_FILENO)) kuvaro::keepTerminalSettings(STDIN_FILENO);

  std::string server = options->server;
  if (server.empty()) {
    auto url = startLocalServer();
    if (!url) return 1;
    server = *url;
    // The local server's outbox stands in for the merchant's phone.
    frontOptions.smsOutbox = [base = *url](const std::string& mobile) -> std::optional<std::string> {
      auto result = platform::net::HttpClient::shared()->sendSynchronously(platform::net::HttpRequest::get(
          base + "/sandbox/sms?mobile=" + platform::net::percentEncode(mobile), platform::fromSeconds(10)));
      if (!result.response || result.response->status != 200 || result.response->body.empty()) return std::nullopt;
      return result.response->bodyText();
    };
    frontOptions.sandboxURL = server;  // "sandbox" talks to the server started here only
  }
  // In one write, and none when this home points there already: each write
  // of the settings waits for the disk.
  QVServerSettings::sharedSettings()->setAll(serverSettings(server, options->server.empty()));

  // No one watches this screen move, and an animation's end state is on it at
  // once: animations and transitions end at the next pass instead of after
  // their duration, so each command returns as soon as the app's work is done.
  platform::ui::View::setAnimationsEnabled(false);

  // The reader is on before the app starts, as the merchant's reader lies
  // switched on beside the phone: the launch's scans hear it within one
  // advertising interval.
  auto rack = std::make_shared<kuvaro::ReaderRack>();
  if (options->reader != "none") {
    std::string why;
    // A reader that cannot be attached leaves the app without a reader, not
    // without the app.
    if (rack->attach(options->reader, why)) std::cout << "reader: " << rack->attached() << " on" << std::endl;
    else std::cerr << why << std::endl;
  }
  frontOptions.readers = rack;
  // A command waits for the ME-series and Ostrel reader work it started.
  frontOptions.readerQueues = {QVMKDeviceManager::readerQueue(), QVStackCardReaders::ostrelQueue()};
  QVStartApplication();

  kuvaro::Front front(std::cout, std::cerr, kuvaro::Front::mainRunLoopPump(), frontOptions);
  // The server that kuvaro started may end under it (a fault, a kill): the
  // app then shows only failed requests, so the terminal says why, once.
  std::optional<kuvaro::SandboxWatch> watch;
  if (options->server.empty())
    watch.emplace([&front](const std::string& how) { front.note("local payment server ended (" + how + ")"); });
  const int status =
      options->script.empty() ? front.runTerminal(STDIN_FILENO) : front.runScript(script, options->script);
  watch.reset();
  // Nothing of the app runs on once main returns: every process-wide instance
  // that runs threads, timers or queues is stopped here, last started first,
  // and its threads joined, before the statics they use are destroyed. The
  // server stops at exit, after the app's own objects (its connections to the
  // server among them) are gone: see startSandbox().
  platform::stopAllForExit();
  return status;
}
