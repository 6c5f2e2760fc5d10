/*
 * Runs one scripted pass of the stack against simulated readers on a manual clock. The pass
 * creates readers whose every frame is printed, scans, connects to the first reader through the
 * executor, queries the battery and sends an echo. It then makes the reader drop the link on a
 * clock read and waits for the close event. Each blocking stack call runs in a Call on its own
 * thread while drive_ moves the clock in kStep steps. steps() stops at the first failure with
 * status 1, and finish() always tears down observers, executor and readers afterwards.
 */
#include "tools/medemo/link_demo.h"

#include "tools/medemo/demo_support.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "MTypeSDK/RIRUD/NLBluetoothConnection.h"
#include "MTypeSDK/RIRUD/NLBluetoothHelper.h"
#include "MTypeSDK/RIRUD/NLCentralManager.h"
#include "MTypeSDK/RIRUD/NLDeviceControlCommands.h"
#include "MTypeSDK/RIRUD/NLDeviceExecutor.h"
#include "MTypeSDK/RIRUD/NLEventDispatcher.h"
#include "MTypeSDK/RIRUD/NLPeripheral.h"
#include "platform/bluetooth/simulated_radio.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "platform/ui/application.h"
#include "sim/mereader/me_ble_reader.h"
#include "tools/demo/demo_drive.h"

namespace medemo {

namespace {

using namespace std::chrono_literals;
using platform::Bytes;

class LinkDemo {
 public:
  LinkDemo(const LinkOptions& options, std::ostream& out)
      : options_(options), clock_(std::make_shared<platform::ManualClock>()), printer_(out, clock_) {}

  int run() {
    // Installed before any stack code runs, so every timeout the stack measures counts manual
    // clock time, not wall time.
    platform::Clock::setCurrent(clock_);
    platform::ui::Device::setSystemVersion(options_.systemVersion);
    printer_.plain("me-demo link: system version " + options_.systemVersion + ", " + std::to_string(options_.readers) +
                   " simulated reader(s); the clock moves only as the demo "
                   "advances it");
    const int status = steps();
    // Runs on failure too, so observers holding this are removed before the object goes away.
    finish();
    return status;
  }

 private:
  int fail(const std::string& why) {
    printer_.line("FAILED: " + why);
    return 1;
  }

  // The clock on a step at a time, each step's work ended before the next,
  // until done() holds or `limit` of clock time passed (saying why then).
  bool runUntil(std::string_view what, const std::function<bool()>& done, platform::Duration limit) {
    return drive_.until(what, done, limit);
  }
  void runFor(platform::Duration d) { drive_.runFor(d); }

  template <typename T>
  bool finishCall(Call<T>& call, platform::Duration limit) {
    // False when `limit` of clock time passes before the call returns; the call is then abandoned,
    // not joined.
    return runUntil("the call to return", [&] { return call.done(); }, limit);
  }

  std::shared_ptr<NLDeviceResponse> invoke(std::shared_ptr<NLDeviceCommand> command) {
    Call<std::shared_ptr<NLDeviceResponse>> call(
        [executor = executor_, command] { return executor->invoke(command, 5); });
    // No return within 10 s of clock time gives nullptr, which errorText reports as "no answer".
    if (!finishCall(call, 10s)) return nullptr;
    return call.get();
  }

  static std::string errorText(const std::shared_ptr<NLDeviceResponse>& response) {
    if (!response) return "no answer";
    if (auto error = response->exceptionError()) return error->description();
    return "no error";
  }

  void addReaders() {
    for (int i = 1; i <= options_.readers; ++i) {
      char name[16];
      // Odd numbers give "C-ME30-0001", even ones "TY-0002", so the first reader, the one
      // connected to, is always a C-ME30 name.
      std::snprintf(name, sizeof name, i % 2 == 1 ? "C-ME30-%04d" : "TY-%04d", i);
      sim::MeBleReader::Config config;
      config.name = name;
      auto reader = sim::MeBleReader::create(config);
      reader->core()->setFrameObserver(
          [this](bool fromReader, const sim::MeFrame& frame) { printer_.line(describeFrame(fromReader, frame)); });
      readers_.push_back(reader);
    }
  }

  void observeNotifications() {
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const char* name : {kNLDeviceConnectedNotification, kNLDeviceDisconnectedNotification}) {
      // Tokens are kept so finish() can remove these observers, which capture this.
      tokens_.push_back(center.addObserver(name, nullptr, [this](const platform::Notification& n) {
        printer_.line("notification " + n.name + " " + n.userInfo.get(kNLDeviceUUIDKey).asString());
      }));
    }
  }

  int steps() {
    addReaders();
    observeNotifications();

    // Scan.
    printer_.line("scan: NLBluetoothHelper startScan");
    NLBluetoothHelper::startScan();
    runFor(500ms);
    const platform::Dictionary devices = NLBluetoothHelper::devices();
    std::map<std::string, std::string> byName;
    // A sorted map gives a stable listing order; readers sharing a name would collapse into one
    // entry.
    for (const auto& [name, uuid] : devices) byName[name] = uuid.asString();
    printer_.line("devices: " + std::to_string(byName.size()) + " reader(s) by name");
    size_t width = 0;
    for (const auto& entry : byName) width = std::max(width, entry.first.size());
    for (const auto& [name, uuid] : byName)
      printer_.plain("    " + name + std::string(width - name.size() + 2, ' ') + uuid);
    const std::string target = readers_.front()->name();
    if (!byName.count(target)) return fail(target + " was not discovered");
    const std::string uuid = byName[target];
    auto reader = readers_.front();

    // Connect.
    printer_.line("connect " + target + " through NLDefaultDeviceExecutor with NLBlueToothV100ConnParams");
    // This listener is handed to the executor as its close listener; its count is what the wait
    // for the close event polls.
    auto closed = std::make_shared<EventPrinter>(printer_);
    auto params = NLBlueToothV100ConnParams::initWithUuid(uuid);
    auto connector = std::make_shared<NLBlueToothConnector>();
    Call<std::shared_ptr<NLDefaultDeviceExecutor>> opening(
        [=] { return NLDefaultDeviceExecutor::initWithConnector(connector, *params, closed); });
    // executor_ is set inside the test, so a call that finished but returned null still fails
    // here.
    if (!finishCall(opening, 10s) || !(executor_ = opening.get())) return fail("no connection to " + target);
    printer_.line("connected: connection " + std::to_string(executor_->connId()) + ", its close event " +
                  executor_->closeEventName());

    // Battery.
    printer_.line("battery query: NLCmdGetBatteryInfo");
    auto battery =
        std::dynamic_pointer_cast<NLCmdGetBatteryInfoResponse>(invoke(std::make_shared<NLCmdGetBatteryInfo>()));
    if (!battery) return fail("no battery answer");
    printer_.line("battery: level " + battery->percent + " %, charging " + std::to_string(battery->chargeState) +
                  ", USB power " + std::to_string(battery->usbState));

    // Echo in a 200-byte frame: 9 bytes of frame, 2 of length, 189 of data.
    Bytes data(189);
    // A cyclic A to Z pattern, so the comparison below catches reordered chunks as well as lost
    // bytes.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>('A' + i % 26);
    // Clearing first leaves only the echo frame's chunks in the log printed below.
    reader->peripheral()->clearWriteLog();
    printer_.line("echo: NLCmdDeviceEcho with " + std::to_string(data.size()) + " bytes");
    auto echo = std::dynamic_pointer_cast<NLCmdDeviceEchoResponse>(invoke(std::make_shared<NLCmdDeviceEcho>(data)));
    if (!echo) return fail("no echo answer");
    printer_.line(std::string("echo: ") + std::to_string(echo->data.size()) + " bytes back, " +
                  (echo->data == data ? "the same as sent" : "NOT the same as sent"));
    printWriteLog(*reader);

    // The reader leaves in the middle of a request.
    reader->core()->queueAction(sim::MeReaderCore::kReadClock, sim::MeAction::linkFault(sim::MeLinkFault::LinkLoss));
    printer_.line("read clock: NLCmdDeviceGetTime; the reader drops the link on receipt");
    auto lost = invoke(std::make_shared<NLCmdDeviceGetTime>());
    printer_.line("read clock: " + errorText(lost));
    // The error from invoke does not end the step; the close event must also arrive within 2 s of
    // clock time.
    if (!runUntil("the close event", [&] { return closed->count() > 0; }, 2s)) return fail("no close event");
    printer_.line(std::string("executor alive: ") + (executor_->isAlive() ? "yes" : "no"));
    return 0;
  }

  void printWriteLog(const sim::MeBleReader& reader) {
    std::string sizes;
    std::map<platform::ble::WriteType, int> types;
    for (const auto& write : reader.peripheral()->writeLog()) {
      sizes += (sizes.empty() ? "" : "/") + std::to_string(write.size);
      ++types[write.type];
    }
    // A single write type in the log is named; otherwise the chunks are reported as "mixed".
    std::string how = types.size() != 1                                                ? "mixed"
                      : types.begin()->first == platform::ble::WriteType::WithResponse ? "each with response"
                                                                                       : "each without response";
    printer_.line("write log of the echo frame: " + sizes + " (" + how + ")");
  }

  void finish() {
    // Observers go first so no notification reaches the printer during teardown.
    for (auto token : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    tokens_.clear();
    executor_.reset();
    readers_.clear();
    // Advancing the clock 100 ms lets work scheduled by the teardown run before run() returns.
    runFor(100ms);
  }

  LinkOptions options_;
  std::shared_ptr<platform::ManualClock> clock_;
  // Built from clock_, so clock_ must stay declared above drive_ and printer_.
  demo::Drive drive_{clock_, kStep};
  Printer printer_;
  std::vector<std::shared_ptr<sim::MeBleReader>> readers_;
  std::vector<platform::NotificationCenter::Token> tokens_;
  std::shared_ptr<NLDefaultDeviceExecutor> executor_;
};

}  // namespace

int runLink(const LinkOptions& options, std::ostream& out) { return LinkDemo(options, out).run(); }

}  // namespace medemo
