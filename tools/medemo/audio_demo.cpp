// me-demo audio: the ME-series stack talking to a simulated reader on the
// headset jack, through the FSK modem both ways, on a manual clock the demo
// advances itself.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

#include "MTypeSDK/RIRUD/NLAudioPort.h"
#include "MTypeSDK/RIRUD/NLAudioPortConnection.h"
#include "MTypeSDK/RIRUD/NLDeviceControlCommands.h"
#include "MTypeSDK/RIRUD/NLDeviceExecutor.h"
#include "MTypeSDK/RIRUD/NLEventDispatcher.h"
#include "platform/audio/simulated_jack.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/files.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "sim/mereader/me_audio_reader.h"
#include "tools/medemo/demo_support.h"
#include "tools/medemo/subcommands.h"

namespace medemo {

namespace {

using namespace std::chrono_literals;
using platform::Bytes;

// The launch event's data, by its length only.
std::string launchData(const std::shared_ptr<NLDeviceEvent>& event) {
  // Only a launch event with bytes under the launch-data key gives a suffix; any other event (a
  // close event too, as closed_ shares this formatter) gives an empty string, and the printed line
  // just ends without it.
  if (auto launch = std::dynamic_pointer_cast<NLDeviceLaunchEvent>(event)) {
    if (const Bytes* data = launch->userInfo.get(NLAudioPortV100Connection::kLaunchDataKey).bytes())
      return ", launch data " + std::to_string(data->size()) + " bytes";
  }
  return "";
}

// Runs one session against the simulated reader: run() installs the manual clock and a private app
// home, steps() drives plug, connect, battery, echo and unplug in order, and finish() tears
// everything down whatever steps() returned.
class AudioDemo {
 public:
  explicit AudioDemo(std::ostream& out)
      : clock_(std::make_shared<platform::ManualClock>()), printer_(out, clock_) {}

  int run() {
    // Set before anything else is created, so every timer the stack and the simulated reader start
    // later runs on this clock and moves only when runUntil or advanceFor moves it.
    platform::Clock::setCurrent(clock_);
    // The media volume the engine saves and restores lives in a home of the demo's own.
    home_ = std::filesystem::temp_directory_path() / ("me-demo-audio-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    platform::AppHome::setRootForTesting(home_);
    printer_.plain("me-demo audio: a simulated ME reader on the headset jack; the clock moves only as the demo "
                   "advances it");
    const int status = steps();
    // Runs even after a failed step, so the executor, port, reader and temporary home are released
    // on every path.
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
    platform::ClockDrive how;
    how.step = kStep;
    return platform::advanceUntil(*clock_, what, done, limit, how);
  }
  std::shared_ptr<NLDeviceResponse> invoke(std::shared_ptr<NLDeviceCommand> command) {
    // The executor is given 15 s and the clock 20 s, so the executor's own timeout can answer
    // before runUntil gives up; on that give-up the result is nullptr.
    Call<std::shared_ptr<NLDeviceResponse>> call([executor = executor_, command] { return executor->invoke(command, 15); });
    if (!runUntil("the answer", [&] { return call.done(); }, 20s)) return nullptr;
    return call.get();
  }

  int steps() {
    reader_ = sim::MeAudioReader::create();
    reader_->setLogger([this](const std::string& line) { printer_.line(line); });
    reader_->plug();
    printer_.line("reader plugged in: route \"" + platform::audio::SimulatedJack::shared().routeName() + "\"");

    auto connector = std::make_shared<NLAudioPortConnector>();
    auto closed = closed_;
    auto launched = launched_;
    printer_.line("open: NLAudioPortConnector, connection type 0");
    // The event printers are captured by value as shared pointers, so the opening call holds them
    // without holding the demo object.
    Call<std::shared_ptr<NLDefaultDeviceExecutor>> opening([connector, closed, launched] {
      return NLDefaultDeviceExecutor::initWithConnector(connector, NLAudioPortV100ConnParams{}, closed, launched);
    });
    // executor_ is set inside the condition, so a call that finishes with a null executor fails
    // the same way as one that never finishes.
    if (!runUntil("the connection", [&] { return opening.done(); }, 10s) || !(executor_ = opening.get())) return fail("no connection");
    // The launch event may arrive after the connection is returned, so it gets its own wait of up
    // to 1 s of clock time.
    if (!runUntil("the launch event", [&] { return launched_->count() > 0; }, 1s)) return fail("no launch event");
    printer_.line("connected: connection " + std::to_string(executor_->connId()));

    printer_.line("battery query: NLCmdGetBatteryInfo");
    auto battery =
        std::dynamic_pointer_cast<NLCmdGetBatteryInfoResponse>(invoke(std::make_shared<NLCmdGetBatteryInfo>()));
    if (!battery) return fail("no battery answer");
    printer_.line("battery: level " + battery->percent + " %, charging " + std::to_string(battery->chargeState) +
                  ", USB power " + std::to_string(battery->usbState));

    // A 251-byte link frame (9 of frame, 2 of length, 240 of data): one audio
    // frame of 250 bytes and one of 1.
    Bytes data(240);
    // A repeating A to Z pattern (byte 26 is 'A' again), so a dropped or shifted byte in the echo
    // shows up as a mismatch.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>('A' + i % 26);
    printer_.line("echo: NLCmdDeviceEcho with " + std::to_string(data.size()) + " bytes (a 251-byte frame)");
    auto echo = std::dynamic_pointer_cast<NLCmdDeviceEchoResponse>(invoke(std::make_shared<NLCmdDeviceEcho>(data)));
    if (!echo) return fail("no echo answer");
    printer_.line("echo: " + std::to_string(echo->data.size()) + " bytes back, " +
                  (echo->data == data ? "the same as sent" : "NOT the same as sent"));

    printer_.line("the reader is pulled out of the jack");
    reader_->unplug();
    // Pulling the plug must reach the stack as a close event counted by closed_; 2 s of clock time
    // is allowed for it.
    if (!runUntil("the close event", [&] { return closed_->count() > 0; }, 2s)) return fail("no close event");
    printer_.line(std::string("executor alive: ") + (executor_->isAlive() ? "yes" : "no"));
    return 0;
  }

  void finish() {
    // Teardown order: the executor first, then the audio port and the reader's logger, then 100 ms
    // of clock so work queued by the teardown runs before the home it may write to is reset and
    // removed.
    if (executor_) executor_->destroy();
    executor_.reset();
    NLAudioPort::resetForTesting();
    if (reader_) reader_->setLogger(nullptr);
    reader_.reset();
    platform::advanceFor(*clock_, 100ms);
    platform::AppHome::resetForTesting();
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing at the end of the run.
    std::filesystem::remove_all(home_, ignored);
  }

  std::shared_ptr<platform::ManualClock> clock_;
  Printer printer_;
  std::filesystem::path home_;
  std::shared_ptr<sim::MeAudioReader> reader_;
  // These initializers use printer_, which is declared above them and so already constructed when
  // they run.
  std::shared_ptr<EventPrinter> closed_ = std::make_shared<EventPrinter>(printer_, launchData);
  std::shared_ptr<EventPrinter> launched_ = std::make_shared<EventPrinter>(printer_, launchData);
  std::shared_ptr<NLDefaultDeviceExecutor> executor_;
};

}  // namespace

int runAudio(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Arguments are a usage error with status 2, apart from status 1 for a failed step.
  if (!args.empty()) {
    err << "usage: me-demo audio\n";
    return 2;
  }
  return AudioDemo(out).run();
}

}  // namespace medemo
