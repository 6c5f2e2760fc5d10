#pragma once
// What every me-demo subcommand shares: timed lines, calls into the blocking
// stack on threads of their own while the demo moves its manual clock, frame
// and event lines that never show a body.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "MTypeSDK/RIRUD/NLEventDispatcher.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/mutex.h"
#include "sim/mereader/me_frame.h"
#include "tools/demo/demo_printer.h"

namespace medemo {

// The clock moves in steps this long while a demo waits for the stack.
inline constexpr platform::Duration kStep = std::chrono::milliseconds(10);

std::string hex4(uint16_t code);

using demo::Printer;

// A frame as the trace shows it: code, type, serial and sizes. The body never
// goes out; of a reply only its two result digits do.
std::string describeFrame(bool fromReader, const sim::MeFrame& frame);

using demo::Call;

// Prints each event it hears (name, what `detail` adds, the error) and counts
// them. Events come to the main thread, which the demo pumps.
class EventPrinter : public NLDeviceEventListener {
 public:
  using Detail = std::function<std::string(const std::shared_ptr<NLDeviceEvent>&)>;
  explicit EventPrinter(Printer& printer, Detail detail = {}) : printer_(printer), detail_(std::move(detail)) {}
  void onEvent(std::shared_ptr<NLDeviceEvent> event) override;
  int count() const;

 private:
  Printer& printer_;
  Detail detail_;
  mutable platform::Mutex mutex_;
  int count_ GUARDED_BY(mutex_) = 0;
};

}  // namespace medemo
