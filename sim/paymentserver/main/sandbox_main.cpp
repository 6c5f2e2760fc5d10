// kuvaro-sandbox: the local payment server as a program.
//
//   kuvaro-sandbox --port N --data DIR [--demo-mobile M]
//                  [--demo-password P | --demo-password-stdin] [--ready-line]
//
// Prints the address it listens on (port 0 picks a free one) and the demo
// merchant, then serves until SIGINT or SIGTERM.
//
// --demo-password-stdin takes the demo password from the first line of the
// standard input instead of the command line, where every user of the machine
// could read it. --ready-line is for a program that starts the server: instead
// of the lines for a person it prints, once serving, one line
//   ready url=<base URL> mobile=<M> merchant=<number> password=<P>
// (password= only when set at this start; it runs to the end of the line).

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "sim/paymentserver/payment_server.h"

namespace {

int usage() {
  std::cerr << "usage: kuvaro-sandbox --port N --data DIR [--demo-mobile M]\n"
               "                      [--demo-password P | --demo-password-stdin] [--ready-line]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  sim::PaymentServerOptions options;
  bool havePort = false;
  bool passwordFromInput = false;
  bool readyLine = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--demo-password-stdin") {
      passwordFromInput = true;
      continue;
    }
    if (arg == "--ready-line") {
      readyLine = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      const long port = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || port < 0 || port > 65535) return usage();
      options.port = static_cast<int>(port);
      havePort = true;
    } else if (arg == "--data") {
      options.dataDir = value;
    } else if (arg == "--demo-mobile") {
      options.demoMobile = value;
    } else if (arg == "--demo-password") {
      options.demoPassword = value;
    } else {
      return usage();
    }
  }
  if (!havePort || options.dataDir.empty()) return usage();
  if (passwordFromInput) {
    if (!options.demoPassword.empty()) return usage();
    std::getline(std::cin, options.demoPassword);
    if (!options.demoPassword.empty() && options.demoPassword.back() == '\r') options.demoPassword.pop_back();
    if (options.demoPassword.empty()) {
      std::cerr << "kuvaro-sandbox: no demo password on the standard input\n";
      return 2;
    }
  }

  // Signals are taken by sigwait below, not by whichever thread they hit.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  sim::PaymentServer server(options);
  platform::Error error;
  if (!server.start(&error)) {
    std::cerr << "kuvaro-sandbox: " << error.localizedDescription() << "\n";
    return 1;
  }
  const auto demo = server.demoMerchant();
  if (readyLine) {
    std::cout << "ready url=" << server.baseURL() << " mobile=" << demo.mobile << " merchant=" << demo.merchantNo;
    if (!demo.password.empty()) std::cout << " password=" << demo.password;
    std::cout << "\n";
  } else {
    std::cout << "kuvaro-sandbox listening on " << server.baseURL() << "\n"
              << "trade service: " << server.baseURL() << "  management service: " << server.baseURL()
              << "/boss\n";
    if (!demo.merchantNo.empty()) {
      std::cout << "demo merchant: mobile " << demo.mobile << ", merchant number " << demo.merchantNo;
      if (!demo.password.empty()) std::cout << ", password " << demo.password;
      std::cout << "\n";
    }
  }
  std::cout.flush();

  int received = 0;
  sigwait(&signals, &received);
  server.stop();
  return 0;
}
