// bench-sandbox [--clients N] [--seconds S] [--slow K]: the local payment
// server under load on loopback.
//
// Starts the server in this process on 127.0.0.1 (its data in a new temporary
// folder, removed at the end). N clients (default 8), each on a kept-alive
// connection of its own, send a cashier's requests in turn for S seconds
// (default 5): login, a card sale on a reader of its own, the day's trade list
// and the version check. K more connections (default 0) meanwhile send a
// request a byte a second, as a client on a bad line would; each one the
// server drops comes back at once. More of them than the server's connection
// cap (256) fill its table: the cashiers then get in in the place of one. Prints the requests a second, the latency
// of each kind (median, 99th percentile, longest) and the errors; exits 1 when
// a request failed. Traffic goes to 127.0.0.1 only and ends after S seconds.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/files.h"
#include "sim/paymentserver/crypto.h"
#include "sim/paymentserver/payment_server.h"
#include "sim/paymentserver/wire.h"

namespace {

using Clock = std::chrono::steady_clock;

enum Kind { kLogin, kSale, kList, kVersion, kKinds };
const char* const kKindNames[kKinds] = {"login", "sale", "list", "version"};

struct Tally {
  std::vector<double> millis[kKinds];
  size_t errors = 0;
  std::string firstError;
};

struct Setup {
  int port = 0;
  std::string mobile, merchantNo, password, publicKey, today;
  double seconds = 5;
};

std::string common(const char* tradeId, const std::string& seq) {
  return std::string("mbsc_phoneOS=1&mbsc_clientVersion=1.0.0&tradeId=") + tradeId + "&mbsSeqNo=" + seq;
}

// One cashier on one kept-alive connection.
void cashier(const Setup& setup, int index, Tally& tally) {
  httplib::Client client("127.0.0.1", setup.port);
  client.set_keep_alive(true);
  client.set_read_timeout(30);
  const std::string login = "/boss/mobile/merLoginMbs?" + common("LOGIN", "260101000000") +
                            "&loginMobile=" + setup.mobile + "&loginPwd=" + sim::crypto::encryptHex(setup.publicKey, setup.password) +
                            "&merchantCatagory=COM_MPOS";
  const std::string list = "/boss/mobile/posOrderList?" + common("TRADE_LIST", "260101000000") +
                           "&loginMobile=" + setup.mobile + "&payStatus=0&currPage=1&startDate=" + setup.today +
                           "&endDate=" + setup.today;
  const std::string version = "/boss/mobile/merPubData?" + common("UPDATE", "260101000000") + "&appName=com.Orlenta";
  char reader[16];
  std::snprintf(reader, sizeof reader, "BENCH%04d", index);
  const std::string track = "A1B2C3D4", pin = "0F0E0D0C", time = "0101120000", amount = "1.00";

  const auto end = Clock::now() + std::chrono::duration<double>(setup.seconds);
  for (uint64_t n = 0; Clock::now() < end; ++n) {
    const Kind kind = static_cast<Kind>(n % kKinds);
    std::string target;
    if (kind == kLogin) target = login;
    if (kind == kList) target = list;
    if (kind == kVersion) target = version;
    if (kind == kSale) {
      // A sequence number of its own per sale ("99" is no month: a plain number).
      char seq[16];
      std::snprintf(seq, sizeof seq, "99%03d%07llu", index % 1000, static_cast<unsigned long long>(n % 10000000));
      target = "/mer/merGather.do?mbsc_phoneOS=1&mbsc_clientVersion=1.0.0&tradeId=GATHER&loginMobile=" +
               setup.mobile + "&merchantNo=" + setup.merchantNo + "&divNo=" + reader + "&cardPwd=" + pin +
               "&mbsSeqNo=" + seq + "&requestTime=" + time +
               "&md5Msg=" + sim::wire::md5UpperHex(reader + track + pin + amount + time + seq) +
               "&newTransMacFlag=yes&amount=" + amount + "&mac=11223344&macFlag=yes&diviDevice=ruvererbox&trackMsg=" +
               track;
    }
    const auto started = Clock::now();
    const auto res = client.Get(target.c_str());
    tally.millis[kind].push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    const bool ok = res && res->status == 200 && res->body.find("<succeed>true</succeed>") != std::string::npos;
    if (!ok) {
      if (tally.errors++ == 0) {
        tally.firstError = std::string(kKindNames[kind]) + ": " +
                           (res ? "HTTP " + std::to_string(res->status) + " " + res->body.substr(0, 200)
                                : "no reply (" + httplib::to_string(res.error()) + ")");
      }
    }
  }
}

// A client on a bad line: a byte a second of a request it never finishes,
// connecting again whenever the server drops it.
void slowClient(int port, const std::atomic<bool>& stop, std::atomic<int>& drops) {
  const std::string request = "GET /boss/mobile/merPubData?" + common("UPDATE", "260101000000") +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  while (!stop) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool open = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    for (size_t at = 0; open && !stop; ++at) {
      if (::send(fd, &request[at % request.size()], 1, MSG_NOSIGNAL) != 1) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1000) > 0) {
        char buffer[512];
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) {
          drops++;
          open = false;
        }
      }
    }
    if (fd >= 0) ::close(fd);
  }
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

int usage() {
  std::fprintf(stderr, "usage: bench-sandbox [--clients 1-200] [--seconds 1-600] [--slow 0-400]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long clients = 8, seconds = 5, slow = 0;
  for (int i = 1; i < argc; ++i) {
    long* target = nullptr;
    long most = 0;
    if (std::strcmp(argv[i], "--clients") == 0) target = &clients, most = 200;
    if (std::strcmp(argv[i], "--seconds") == 0) target = &seconds, most = 600;
    if (std::strcmp(argv[i], "--slow") == 0) target = &slow, most = 400;
    if (!target || i + 1 >= argc) return usage();
    char* end = nullptr;
    *target = std::strtol(argv[++i], &end, 10);
    if (*end != '\0' || *target < (target == &slow ? 0 : 1) || *target > most) return usage();
  }

  const auto dir = platform::files::createUniqueDirectory(std::filesystem::temp_directory_path(), "bench-sandbox-");
  if (!dir) return 1;
  sim::PaymentServerOptions options;
  options.dataDir = *dir / "data";
  options.demoPassword = "bench1234";
  auto server = std::make_unique<sim::PaymentServer>(options);
  platform::Error error;
  if (!server->start(&error)) {
    std::fprintf(stderr, "bench-sandbox: %s\n", error.localizedDescription().c_str());
    return 1;
  }
  Setup setup;
  setup.port = server->port();
  setup.mobile = server->demoMerchant().mobile;
  setup.merchantNo = server->demoMerchant().merchantNo;
  setup.password = options.demoPassword;
  setup.publicKey = server->publicKeyText();
  setup.seconds = static_cast<double>(seconds);
  {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    setup.today = day;
  }

  std::atomic<bool> stop{false};
  std::atomic<int> drops{0};
  std::vector<std::thread> slowThreads;
  for (long i = 0; i < slow; ++i) slowThreads.emplace_back([&] { slowClient(setup.port, stop, drops); });
  // The slow ones connect first, so every cashier meets them.
  if (slow > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));

  std::vector<Tally> tallies(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  const auto started = Clock::now();
  for (long i = 0; i < clients; ++i) threads.emplace_back([&, i] { cashier(setup, static_cast<int>(i), tallies[i]); });
  for (auto& t : threads) t.join();
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();
  stop = true;
  for (auto& t : slowThreads) t.join();
  server.reset();
  std::filesystem::remove_all(*dir);

  Tally all;
  std::vector<double> every;
  for (const auto& tally : tallies) {
    for (int k = 0; k < kKinds; ++k) {
      all.millis[k].insert(all.millis[k].end(), tally.millis[k].begin(), tally.millis[k].end());
      every.insert(every.end(), tally.millis[k].begin(), tally.millis[k].end());
    }
    if (tally.errors > 0 && all.errors == 0) all.firstError = tally.firstError;
    all.errors += tally.errors;
  }
  std::printf("bench-sandbox: %ld clients for %ld s, %ld slow connections, on 127.0.0.1\n", clients, seconds, slow);
  std::printf("%zu requests in %.2f s: %.1f requests/s, %zu errors\n", every.size(), wall,
              static_cast<double>(every.size()) / wall, all.errors);
  if (slow > 0) std::printf("slow connections dropped (at their deadline or for a newcomer): %d\n", drops.load());
  std::printf("%-8s %8s %9s %9s %9s\n", "latency", "count", "p50 ms", "p99 ms", "max ms");
  auto row = [](const char* name, const std::vector<double>& values) {
    std::printf("%-8s %8zu %9.2f %9.2f %9.2f\n", name, values.size(), percentile(values, 0.5),
                percentile(values, 0.99), values.empty() ? 0 : *std::max_element(values.begin(), values.end()));
  };
  for (int k = 0; k < kKinds; ++k) row(kKindNames[k], all.millis[k]);
  row("all", every);
  if (all.errors > 0) {
    std::printf("first error: %s\n", all.firstError.c_str());
    return 1;
  }
  return 0;
}
