/*
 * Runs the app's reader managers and key store in one process against simulated readers and a
 * local payment server, and prints each outcome. Each entry point builds a Run, which makes a
 * temporary home, installs a manual clock as current and starts the app headless. Reader work
 * moves that clock on in kStep steps, while server work waits in real time with the clock held
 * still. runKeys downloads and loads RIDs, AIDs, the master key and the work keys in that order,
 * stopping at the first failure. runRead checks its arguments and hands off to readMe or
 * readZiriZav, which script a card, run one swipe and print it through printResult.
 */
#include "tools/bridges/bridge_demo.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "app/model/QVKeyResponses.h"
#include "app/model/QVUser.h"
#include "app/payment/QVKeyManager.h"
#include "app/payment/QVMKDeviceManager.h"
#include "app/payment/QVMKDeviceManagerSeam.h"
#include "app/payment/QVMKDeviceManagerSetup.h"
#include "app/payment/QVWPADeviceManager.h"
#include "app/payment/QVWPADeviceManagerSeam.h"
#include "app/server/QVServerSettings.h"
#include "app/shell/QVAppContext.h"
#include "app/ui/QVApplication.h"
#include "app/util/QVCardNumber.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/decimal.h"
#include "platform/foundation/files.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/run_loop.h"
#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/core/VevErarizGenericAudioTransport.h"
#include "readers/emv/core/ZiriZavController.h"
#include "readers/emv/legacy/ZiriZav0Controller.h"
#include "readers/emv/transport/bt_discovery.h"
#include "readers/emv/transport/bt_link_controller.h"
#include "readers/emv/transport/generic_audio_controller.h"
#include "sim/cards/cards.h"
#include "sim/emvreader/api_reader.h"
#include "sim/emvreader/emv_ble_reader.h"
#include "sim/emvreader/sale_script.h"
#include "sim/emvreader/zirizav0_reader.h"
#include "sim/emvreader/zirizav0_reader_sale.h"
#include "sim/mereader/me_ble_reader.h"
#include "sim/mereader/me_command_scripts.h"
#include "sim/mereader/me_emv_kernel.h"
#include "sim/mereader/me_server_keys.h"
#include "sim/paymentserver/payment_server.h"
#include "tools/demo/demo_drive.h"
#include "tools/demo/demo_printer.h"

namespace bridgedemo {

namespace {

using namespace std::chrono_literals;

// The clock step Drive takes for every runClock and runFor wait in a Run.
constexpr platform::Duration kStep = 10ms;

// The tags of a field-55 text in order (a plain BER-TLV walk; values unread).
std::string tagsOf(const std::string& hex) {
  std::vector<uint8_t> bytes;
  // Two hex characters make one byte; an odd trailing character is ignored.
  for (size_t k = 0; k + 1 < hex.size(); k += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(k, 2), nullptr, 16)));
  static const char* digits = "0123456789ABCDEF";
  std::string tags;
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t start = i;
    // A first byte whose low five bits are all set starts a multi-byte tag: later bytes with the
    // top bit set continue it, and the first one without it ends it. For example 9F 26 gives
    // "9F26", while 82 alone gives "82".
    if ((bytes[i++] & 0x1F) == 0x1F) {
      while (i < bytes.size() && (bytes[i] & 0x80)) ++i;
      ++i;
    }
    // Stops when no length byte follows the tag, so a truncated tag is not listed.
    if (i >= bytes.size()) break;
    std::string tag;
    for (size_t k = start; k < i; ++k) tag += std::string{digits[bytes[k] >> 4], digits[bytes[k] & 15]};
    // Short form: a byte below 0x80 is the length itself. Long form: the low seven bits count the
    // big-endian length bytes that follow, so 81 B4 gives 180.
    size_t length = bytes[i++];
    if (length & 0x80) {
      const size_t count = length & 0x7F;
      length = 0;
      for (size_t k = 0; k < count && i < bytes.size(); ++k) length = length << 8 | bytes[i++];
    }
    tags += (tags.empty() ? "" : " ") + tag;
    // Skips the value unread; a length that runs past the end leaves i beyond the size and ends
    // the loop.
    i += length;
  }
  return tags;
}

// The reader's masked number as shown; the chip's comes as hex of its text.
std::string masked(const std::string& number) {
  std::string text = number;
  // Only an even-length, all-hex string longer than 24 characters is taken as hex text. A plain
  // 16-digit number is also even and all hex, but at 16 characters it stays as typed.
  const bool hex = !number.empty() && number.size() % 2 == 0 &&
                   number.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos && number.size() > 24;
  if (hex) {
    text.clear();
    // Each pair of hex characters becomes one character of the decoded text.
    for (size_t k = 0; k + 1 < number.size(); k += 2)
      text += static_cast<char>(std::stoi(number.substr(k, 2), nullptr, 16));
  }
  // Masked by the reader ("*" or, from old firmware, "X"): shown as masked.
  if (text.find_first_of("*X") != std::string::npos) {
    // Old firmware's 'X' becomes '*', so both firmwares print the same form.
    for (char& c : text)
      if (c == 'X') c = '*';
    return text;
  }
  // Numbers with no mask character are masked here by QVCardNumber::masked.
  return QVCardNumber::masked(text);
}

// One run: its own home, the manual clock, the app shown headless.
class Run {
 public:
  // printer_ and drive_ are built from clock_, so clock_ is declared first among the members.
  explicit Run(std::ostream& out)
      : clock_(std::make_shared<platform::ManualClock>()), printer_(out, clock_) {
    // The steady-clock count in the name keeps separate runs from sharing a directory.
    home_ = std::filesystem::temp_directory_path() /
            ("bridge-demo-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(home_);
    // The manual clock becomes current before the app starts, so the app reads its time from it.
    platform::Clock::setCurrent(clock_);
    platform::AppHome::setRootForTesting(home_ / "home");
    QVApplication::sharedApplication()->startWithLaunchOptions({});
  }
  // Pumps the main loop once more so queued work ends before the platform reset. The clock is then
  // cleared and the temporary tree removed; the error_code keeps a failed removal from throwing.
  ~Run() {
    demo::pumpMain(*clock_);
    platform::resetAllForTesting();
    platform::Clock::setCurrent(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  demo::Printer& printer() { return printer_; }

  // Reader work: the clock moves on in steps, each step's work ended before
  // the next, until done() (false after `limit`, saying what it waited for).
  bool runClock(std::string_view what, const std::function<bool()>& done, platform::Duration limit) {
    return drive_.until(what, done, limit);
  }
  void runFor(platform::Duration d) { drive_.runFor(d); }
  // Server work: waits in real time, the clock still, up to 10 s.
  bool waitServer(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit) {
      demo::pumpMain(*clock_);
      if (done()) return true;
      platform::RunLoop::main()->waitForWork(std::chrono::milliseconds(20));
    }
    // One last check after the deadline, so work that ended in the final wait still counts.
    return done();
  }

  // The local payment server with its demo merchant signed in.
  bool startServer() {
    sim::PaymentServerOptions options;
    options.dataDir = home_ / "server";
    server_ = std::make_unique<sim::PaymentServer>(options);
    platform::Error error;
    if (!server_->start(&error)) {
      printer_.line("FAILED: the local payment server: " + error.localizedDescription());
      return false;
    }
    // Points the app's server URL at the local server. The current user becomes the server's demo
    // merchant, by mobile and merchant number.
    QVServerSettings::sharedSettings()->overrideForTesting(QVServerSettings::kUserDefaultServerURL,
                                                           server_->baseURL());
    auto user = std::make_shared<QVUser>();
    user->mobile = server_->demoMerchant().mobile;
    user->merchantNo = server_->demoMerchant().merchantNo;
    QVAppContext::sharedInstance()->setCurrentUser(user);
    printer_.plain("local payment server on " + server_->baseURL() + ", merchant " + user->merchantNo);
    return true;
  }
  void stopServer() {
    if (server_) server_->stop();
    server_.reset();
  }

  // The ME reader "C-ME30-0001" found and connected through the manager.
  bool connectMe() {
    me_.reader = sim::MeBleReader::create({});
    // Command scripts, EMV kernel and server keys are all installed on the reader's core. The
    // kernel and keys share the scripts' state, which readMe later uses to present the card and
    // PIN.
    me_.scripts = sim::MeCommandScripts::install(me_.reader->core());
    me_.kernel = sim::MeEmvKernel::install(me_.reader->core(), me_.scripts->state());
    me_.keys = sim::MeServerKeys::install(me_.reader->core(), me_.scripts->state());
    manager_ = std::make_shared<QVMKDeviceManager>(QVMEStack::real());
    // The manager becomes the default before start().
    QVMKDeviceManager::setDefaultManager(manager_);
    manager_->start();
    // Discovery gets up to 5 s of clock time.
    if (!runClock("the reader found", [&] { return manager_->isDeviceFound(); }, 5s)) return fail("no reader found");
    bool done = false, ok = false;
    std::string text;
    manager_->connectWithCompletion([&](bool result, std::optional<platform::Error> e, std::string, std::string) {
      done = true;
      ok = result;
      if (e) text = e->localizedDescription();
    });
    // Fails on a timeout or a false result; text stays empty when no error was given.
    if (!runClock("the connection", [&] { return done; }, 30s) || !ok) return fail("not connected: " + text);
    printer_.line("connected C-ME30-0001 through QVMKDeviceManager; serial (CSN) " + manager_->connectedKsn());
    return true;
  }
  void dropMe() {
    // Releases the manager and clears the default, then lets 500 ms of clock run before the
    // simulated reader parts are dropped.
    manager_.reset();
    QVMKDeviceManager::setDefaultManager(nullptr);
    runFor(500ms);
    me_ = {};
  }

  bool fail(const std::string& why) {
    printer_.line("FAILED: " + why);
    return false;
  }

  // One key or parameter row: the download, then the load on the reader queue.
  bool keyRow(const std::string& title, const std::function<void(QVKeyManager::Completion)>& download,
              const std::function<void(QVMKDeviceManager::LoadCompletion)>& loadInto,
              const std::function<std::string()>& after) {
    bool done = false, downloaded = false;
    download([&](bool ok, std::optional<platform::Error>) {
      done = true;
      downloaded = ok;
    });
    // The download is server work, so it waits in real time; the load below is reader work, so it
    // runs the clock.
    if (!waitServer([&] { return done; }) || !downloaded) return fail(title + ": download failed");
    done = false;
    bool loaded = false;
    loadInto([&](bool ok) {
      done = true;
      loaded = ok;
    });
    // Only a timeout fails here. A load that ends false is still printed, with "NO", and keyRow
    // returns false.
    if (!runClock("the load's end", [&] { return done; }, 60s)) return fail(title + ": the load did not end");
    printer_.line(title + ": downloaded, loaded " + (loaded ? "yes" : "NO") + after());
    return loaded;
  }

  bool loadEmvParameters() {
    auto store = QVKeyManager::defaultManager();
    // The generic lambda passes each row's lambdas on to keyRow's std::function parameters.
    auto row = [&](const std::string& title, auto download, auto loadInto, auto after) {
      return keyRow(title, download, loadInto, after);
    };
    // The && means AIDs are tried only when the RIDs row succeeds. Each row's text sets the
    // store's count beside the count the simulated kernel now holds.
    return row(
               "RIDs (CA public keys)", [&](auto done) { store->loadRidsWithCompletion(done); },
               [&](auto done) { manager_->updateRids(store->rids(), done); },
               [&] {
                 return "; " + std::to_string(store->rids().size()) + " downloaded, the reader holds " +
                        std::to_string(me_.kernel->caKeys().size()) + " CA key(s)";
               }) &&
           row(
               "AIDs (application parameters)", [&](auto done) { store->loadAidsWithCompletion(done); },
               [&](auto done) { manager_->updateAids(store->aids(), done); },
               [&] {
                 return "; " + std::to_string(store->aids().size()) + " downloaded, the reader holds " +
                        std::to_string(me_.kernel->aids().size()) + " AID(s)";
               });
  }

  // The simulated ME reader and the parts installed on its core; dropMe resets them all.
  struct Me {
    std::shared_ptr<sim::MeBleReader> reader;
    std::shared_ptr<sim::MeCommandScripts> scripts;
    std::shared_ptr<sim::MeEmvKernel> kernel;
    std::shared_ptr<sim::MeServerKeys> keys;
  };
  Me& me() { return me_; }
  std::shared_ptr<QVMKDeviceManager>& manager() { return manager_; }

 private:
  std::shared_ptr<platform::ManualClock> clock_;
  demo::Drive drive_{clock_, kStep};
  demo::Printer printer_;
  std::filesystem::path home_;
  std::unique_ptr<sim::PaymentServer> server_;
  Me me_;
  std::shared_ptr<QVMKDeviceManager> manager_;
};

void printResult(demo::Printer& printer, bool ok, const std::shared_ptr<QVSwipeResult>& r, bool zirizav) {
  if (!r) {
    printer.line("no result");
    return;
  }
  // A failure with no error object prints code -1 and an empty description.
  if (!ok || r->error) {
    printer.line("result " + std::to_string(r->error ? r->error->code : -1) + " \"" +
                 (r->error ? r->error->localizedDescription() : std::string()) + "\"");
    return;
  }
  printer.line("result 0, card type " + std::to_string(r->cardType) + ", card " +
               masked(zirizav ? (r->maskedPAN.empty() ? r->PAN : r->maskedPAN) : r->cardNo));
  if (!r->f23.empty()) printer.line("f23 " + r->f23);
  if (!r->f55.empty()) {
    // Byte counts are hex lengths halved; ZiriZav f55 is shown only by length, while ME f55 is
    // listed by its tags.
    if (zirizav) printer.line("f55 " + std::to_string(r->f55.size() / 2) + " bytes (enciphered by the reader)");
    else printer.line("f55 tags: " + tagsOf(r->f55));
  }
  if (zirizav) printer.line("divNo " + r->divNo);
  else printer.line("ksn " + r->ksn);
  // For ZiriZav card type 1, cardPwd carries the online message. Otherwise the PIN block is epb
  // (ZiriZav) or cardPwd (ME).
  if (zirizav && r->cardType == 1) {
    printer.line("online message " + std::to_string(r->cardPwd.size() / 2) + " bytes (enciphered by the reader)");
  } else {
    const std::string& pinBlock = zirizav ? r->epb : r->cardPwd;
    printer.line("PIN block " + std::to_string(pinBlock.size() / 2) + " bytes");
  }
}

// reader is one of "me", "zirizav" or "zirizav-legacy"; an empty card means the "chip" profile.
struct ReadOptions {
  std::string reader;
  std::string card;
  std::string amount = "12.34";
  bool decline = false;
};

int readMe(const ReadOptions& options, std::ostream& out) {
  Run run(out);
  auto& printer = run.printer();
  // The stripe table is searched only when no chip profile matches. runRead has already checked
  // that the card is in one of the tables.
  const auto* chip = sim::cards::findChip(options.card.empty() ? "chip" : options.card);
  const auto* stripe = chip ? nullptr : sim::cards::findStripe(options.card);
  printer.plain("bridge-demo read me: card " + std::string(chip ? chip->stripe.name : stripe->name) + " (" +
                (chip ? "chip" : "stripe") + "), amount " + options.amount + (options.decline ? ", the card declines" : ""));
  if (!run.startServer() || !run.connectMe()) return 1;
  // RIDs and AIDs are loaded only for a chip card.
  if (chip && !run.loadEmvParameters()) return 1;
  auto& me = run.me();
  sim::MeCardScript presented = chip ? sim::MeCardScript::chip(*chip) : sim::MeCardScript::stripe(*stripe);
  // The card is presented 3 s and the PIN 4 s into the script's clock time.
  presented.after = 3s;
  me.scripts->state()->presentCard(presented);
  sim::MePinScript pin;
  pin.after = 4s;
  me.scripts->state()->setPin(pin);
  // With --decline, the kernel is scripted to give 2 as the second issuance result.
  if (options.decline) me.kernel->scriptSecondIssuanceResult(2);
  printer.line("swipeCardWithAmount " + options.amount);
  std::shared_ptr<QVSwipeResult> result;
  run.manager()->swipeCardWithAmount(options.amount, [&](std::shared_ptr<QVSwipeResult> r) { result = r; });
  // The whole read gets up to 90 s of clock time.
  if (!run.runClock("the read result", [&] { return result != nullptr; }, 90s)) {
    run.fail("no read result");
    return 1;
  }
  printResult(printer, !result->error, result, false);
  run.dropMe();
  run.stopServer();
  printer.flush();
  return 0;
}

int readZiriZav(const ReadOptions& options, std::ostream& out) {
  Run run(out);
  auto& printer = run.printer();
  // Legacy mode builds a ZiriZav0 reader with its own sale script; otherwise a BLE reader is
  // driven through the API reader.
  const bool legacy = options.reader == "zirizav-legacy";
  const auto* chip = sim::cards::findChip(options.card.empty() ? "chip" : options.card);
  printer.plain("bridge-demo read " + options.reader + ": card " +
                (options.card.empty() ? std::string("chip") : options.card) + " (" + (chip ? "chip" : "stripe") +
                "), amount " + options.amount + (options.decline ? ", the reader declines" : "") +
                (legacy ? "; the reader has old firmware" : ""));
  const std::string name = "M368-0001";
  std::string identifier;
  std::shared_ptr<sim::EmvBleReader> reader;
  std::shared_ptr<sim::EmvApiReader> api;
  std::shared_ptr<sim::ZiriZav0BleReader> oldReader;
  std::shared_ptr<sim::EmvSaleScript> sale;  // the API reader holds its script weakly
  if (legacy) {
    // The legacy driver serves it after the core's hand-off.
    sim::ZiriZav0BleReader::Config config;
    config.name = name;
    oldReader = sim::ZiriZav0BleReader::create(config);
    sim::ZiriZav0SaleScript::Config script;
    script.card = chip ? sim::ZiriZav0SaleScript::Card::Chip : sim::ZiriZav0SaleScript::Card::Stripe;
    script.profile = options.card;
    // The reader chooses the card's application itself, as the current firmware does.
    script.offerApplications = false;
    // With --decline, the legacy script's transaction result is set to 0x01; the current script
    // sets df2a to 0x01 instead.
    if (options.decline) script.transactionResult = 0x01;
    sim::ZiriZav0SaleScript::installOn(oldReader, script);
    identifier = oldReader->peripheral()->identifier();
  } else {
    sim::EmvBleReader::Config config;
    config.name = name;
    reader = sim::EmvBleReader::create(config);
    api = std::make_shared<sim::EmvApiReader>(sim::EmvApiReader::Config{});
    sim::EmvSaleScript::Config script;
    script.card = chip ? sim::EmvSaleScript::Card::Chip : sim::EmvSaleScript::Card::Stripe;
    script.profile = options.card;
    if (options.decline) script.df2a = 0x01;
    sale = sim::EmvSaleScript::installOn(*api, script);
    api->installOn(*reader);
    identifier = reader->identifier();
  }

  // The transport, sale decoder and reader managers are set up before the manager is created.
  VevErarizGenericAudioTransport::install()->attachLinkEvents();
  VevErarizController::installSaleReplyDecoder();
  QVSetUpReaderManagers();
  auto manager = QVWPADeviceManager::create(QVZiriZavFront::real(),
                                            std::make_shared<QVMKDeviceManager>(QVMEStack::real()));
  QVWPADeviceManager::setDefaultManager(manager);
  std::string serial;
  // The serial arrives in the "getDeviceKSN" notification. The observer writes a local, so it is
  // removed before this function returns.
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      "getDeviceKSN", nullptr, [&](const platform::Notification& n) { serial = n.userInfo.get("ksn").asString(); });
  int status = 1;
  // The immediately invoked lambda lets each early failure return yet still reach the teardown
  // below. status becomes 0 only once a result is printed.
  [&] {
    if (!run.runClock("Bluetooth on", [&] { return GA_GenericAudioController::sharedController()->isBluetoothEnabled(); }, 2s))
      return (void)run.fail("no Bluetooth");
    manager->scanBTv4();
    printer.line("scanBTv4: the nine name words, 120 s");
    run.runFor(2s);
    bool ok = false;
    manager->connectWithCompletion(name, identifier,
                                   [&](bool result, std::optional<platform::Error>) { ok = result; });
    // Connection needs both a true completion and a serial from device information; the failure
    // text tells the two cases apart.
    if (!run.runClock("the connection and its serial", [&] { return ok && !serial.empty(); }, 20s))
      return (void)run.fail(std::string("not connected") + (ok ? ", no device information" : ""));
    printer.line("connected " + name + " through QVWPADeviceManager; device information gave the serial");
    printer.line("swipeCardWithAmount " + options.amount + ", sale");
    bool done = false, success = false;
    std::shared_ptr<QVSwipeResult> result;
    manager->swipeCardWithAmount(options.amount, 0, [&](bool s, std::shared_ptr<QVSwipeResult> r) {
      done = true;
      success = s;
      result = r;
    });
    if (!run.runClock("the read's end", [&] { return done; }, 60s)) return (void)run.fail("no read result");
    printResult(printer, success, result, true);
    status = 0;
  }();
  platform::NotificationCenter::defaultCenter().removeObserver(token);
  // Runs 200 ms of clock before the shared controllers and the default manager are reset and
  // released.
  run.runFor(200ms);
  ZiriZavController::sharedController()->setDelegate({});
  ZiriZavController::resetForTesting();
  VevErarizController::resetForTesting();
  ZiriZav0Controller::resetForTesting();
  GA_GenericAudioController::resetForTesting();
  GA_GenericBTv4Controller::releaseSharedController();
  GA_BTv4Discovery::resetForTesting();
  manager.reset();
  QVWPADeviceManager::setDefaultManager(nullptr);
  printer.flush();
  return status;
}

}  // namespace

// err is unused; every message goes to out.
int runKeys(std::ostream& out, std::ostream&) {
  Run run(out);
  auto& printer = run.printer();
  printer.plain("bridge-demo keys: the settings screen's four rows, downloaded and loaded into the ME reader");
  if (!run.startServer() || !run.connectMe()) return 1;
  auto store = QVKeyManager::defaultManager();
  auto manager = run.manager();
  // The KSN is read once after connecting and used for both the master key and the work key
  // downloads.
  const std::string ksn = manager->connectedKsn();
  bool ok = run.loadEmvParameters();
  // Each row runs only if every earlier row succeeded.
  ok = ok && run.keyRow(
                 "master key", [&](auto done) { store->loadMasterKeyWithKsn(ksn, done); },
                 [&](auto done) { manager->updateMainKey(store->masterKey(), done); }, [] { return std::string(); });
  ok = ok && run.keyRow(
                 "work keys (MAC, PIN, track)", [&](auto done) { store->loadWorkKeyWithKsn(ksn, done); },
                 [&](auto done) { manager->updateWorkKey(store->workKey(), done); },
                 [] { return std::string("; check values match"); });
  // The reader and server are released whether or not the rows succeeded.
  run.dropMe();
  run.stopServer();
  printer.flush();
  return ok ? 0 : 1;
}

int runRead(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  ReadOptions options;
  // The first argument chooses the reader; any other value is a usage error.
  bool bad = args.empty() || (args[0] != "me" && args[0] != "zirizav" && args[0] != "zirizav-legacy");
  if (!bad) options.reader = args[0];
  // The loop stops at the first bad argument; --card or --amount with no value is bad.
  for (size_t i = 1; !bad && i < args.size(); ++i) {
    if (args[i] == "--card" && i + 1 < args.size()) options.card = args[++i];
    else if (args[i] == "--amount" && i + 1 < args.size()) options.amount = args[++i];
    else if (args[i] == "--decline") options.decline = true;
    else bad = true;
  }
  // A card name found in neither the chip nor the stripe table is refused.
  if (!bad && !options.card.empty() && !sim::cards::findChip(options.card) && !sim::cards::findStripe(options.card))
    bad = true;
  // The amount must parse as a platform Decimal.
  if (!bad && !platform::Decimal::parse(options.amount)) bad = true;
  if (bad) {
    err << "usage: bridge-demo read me|zirizav|zirizav-legacy [--card PROFILE] [--amount A] [--decline]\n";
    return 2;
  }
  // Only a chip card's read reaches the transaction result a decline changes;
  // a swipe ends with its tracks and PIN.
  if (options.decline && !options.card.empty() && !sim::cards::findChip(options.card)) {
    err << "bridge-demo read: --decline: a stripe card's read ends before any transaction result; it goes with a chip "
           "card\n";
    return 2;
  }
  // An empty --card counts as the chip default, so --decline with no card passes the check above.
  return options.reader == "me" ? readMe(options, out) : readZiriZav(options, out);
}

}  // namespace bridgedemo
