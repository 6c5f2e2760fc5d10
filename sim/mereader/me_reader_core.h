#pragma once
// The simulated ME-series reader, apart from any transport: bytes in (split
// any way), frames out through an output callback. The Bluetooth front
// (me_ble_reader.h) and an audio front hand it what the stack wrote and carry
// what it sends back.
//
// Each request is answered by script: a table from command code to handler
// gives the reader's normal behaviour, and actions queued for a code (or set
// for it until changed) override the table for the requests that follow. An
// action is a list of frames to send back (none: silence) and, optionally, a
// fault of the link once they are out.
//
// Built in:
//   1D08 cancel and reset      "00"
//   1D04 set clock             "00", the reader keeps the 14 digits sent
//   1D05 read clock            "00" + the 14 digits it keeps
//   1D0A echo                  "00" + the request body as it came
//   1D0C battery               "00" + level (2 ASCII digits), charging, USB
//   anything else              refused with "99"
//
// Timing: every frame goes out on the reader's own serial queue, in order; a
// frame's delay, and the pauses between the chunks of a frame that trickles
// in, run on the platform clock, so a ManualClock drives them. The output
// callback and the fault handler run on that queue, one call at a time.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/mutex.h"
#include "sim/mereader/me_frame.h"

namespace sim {

// One frame the reader sends: the result digits, then the payload.
struct MeResponse {
  std::string result = "00";  // two ASCII digits: "00", "08" progress, "07" own time-out, others refuse
  Bytes payload;
  uint8_t type = MeFrame::kRequestType;  // kOwnType: a frame of the reader's own
  platform::Duration delay{};            // before its first byte: a late frame
  Bytes noise;                           // bytes sent ahead of its STX
  bool badLrc = false;
  size_t chunkSize = 0;                // 0: all at once; else chunks this long...
  platform::Duration chunkInterval{};  // ...each this long after the one before

  // Built up in a chain: MeResponse::with("00", data).late(2s).inChunks(10, 100ms).
  static MeResponse with(std::string result, Bytes payload = {});
  MeResponse& late(platform::Duration d) {
    delay = d;
    return *this;
  }
  MeResponse& withNoise(Bytes bytes) {
    noise = std::move(bytes);
    return *this;
  }
  MeResponse& withBadLrc() {
    badLrc = true;
    return *this;
  }
  MeResponse& inChunks(size_t size, platform::Duration interval) {
    chunkSize = size;
    chunkInterval = interval;
    return *this;
  }
  MeResponse& ownFrame(uint8_t frameType = MeFrame::kOwnType) {
    type = frameType;
    return *this;
  }
};

enum class MeLinkFault {
  None,
  LinkLoss,           // the reader leaves (peripheral disconnected)
  ConnectionTimeout,  // the link fades (supervision time-out)
  RadioOff,           // the phone's radio goes off
};

// What the reader does with one request.
struct MeAction {
  std::vector<MeResponse> responses;  // empty: silence
  MeLinkFault fault = MeLinkFault::None;
  platform::Duration faultDelay{};  // after the last response (or the request)

  static MeAction reply(std::string result = "00", Bytes payload = {});
  static MeAction silence() { return {}; }
  static MeAction linkFault(MeLinkFault fault, platform::Duration after = {});
  // Appends one more frame: progress first, the final answer then.
  MeAction& then(MeResponse response);
};

class MeReaderCore : public std::enable_shared_from_this<MeReaderCore> {
 public:
  using Output = std::function<void(const Bytes& bytes)>;
  using FaultHandler = std::function<void(MeLinkFault fault)>;
  using Handler = std::function<MeAction(const MeFrame& request)>;
  // Sees every frame: fromReader false for each one found in what came in
  // (before it is answered), true for each one going out (as its first byte
  // goes). Runs on the receiving thread or the reader's queue.
  using FrameObserver = std::function<void(bool fromReader, const MeFrame& frame)>;

  static constexpr uint16_t kCancelAndReset = 0x1D08;
  static constexpr uint16_t kSetClock = 0x1D04;
  static constexpr uint16_t kReadClock = 0x1D05;
  static constexpr uint16_t kEcho = 0x1D0A;
  static constexpr uint16_t kBattery = 0x1D0C;
  static constexpr const char* kUnknownCommand = "99";

  struct Request {
    uint16_t code = 0;
    uint8_t serial = 0;
    size_t bodySize = 0;
  };
  struct Battery {
    std::string percent = "85";  // two ASCII digits
    uint8_t charging = 0;
    uint8_t usb = 1;
  };

  static std::shared_ptr<MeReaderCore> create(std::string queueLabel = "sim.mereader");
  ~MeReaderCore();

  void setOutput(Output output);
  void setFaultHandler(FaultHandler handler);
  void setFrameObserver(FrameObserver observer);

  // Bytes the stack wrote, as they came.
  void receive(const Bytes& bytes);
  // The link went away: a partial request and every frame not yet sent are
  // dropped.
  void reset();

  // The table: the reader's behaviour for a code until changed.
  void setHandler(uint16_t code, Handler handler);
  void setAction(uint16_t code, MeAction action);
  // Requests of codes the table does not hold.
  void setUnknownHandler(Handler handler);
  // For the next request of the code only; queued actions are used in order
  // before the table is asked.
  void queueAction(uint16_t code, MeAction action);

  // A frame of the reader's own (type 3F unless the response names another),
  // sent after whatever is already on its way.
  void sendOwn(uint16_t code, MeResponse response);
  // The answer to a request that its handler left waiting (the reader waits
  // for a card or for keys): the request's code, its serial plus one, sent
  // after whatever is already on its way.
  void sendReply(const MeFrame& request, MeResponse response);

  void setBattery(Battery battery);
  std::string clockDigits() const;

  // What it received: requests answered (in order), frames dropped for their
  // check byte, bytes skipped looking for a frame.
  std::vector<Request> requests() const;
  size_t badLrcFrames() const;
  size_t skippedBytes() const;

 private:
  struct Step {
    platform::Duration wait{};
    Bytes bytes;                            // sent when not empty
    std::optional<MeFrame> frame;           // on the first chunk of a frame
    MeLinkFault fault = MeLinkFault::None;  // raised when not None
  };

  explicit MeReaderCore(std::string queueLabel);
  void installDefaults();
  MeAction actionFor(const MeFrame& request);
  void appendLocked(const MeFrame& request, const MeAction& action) REQUIRES(mutex_);
  void appendResponseLocked(uint16_t code, uint8_t serial, const MeResponse& response) REQUIRES(mutex_);
  void startLocked() REQUIRES(mutex_);
  void drain(uint64_t generation);

  const std::shared_ptr<platform::DispatchQueue> queue_;
  // Held through a whole receive(), handlers included, so that requests are
  // answered in the order they came; handlers run without mutex_.
  platform::Mutex receiveMutex_;
  mutable platform::Mutex mutex_;
  Output output_ GUARDED_BY(mutex_);
  FaultHandler faultHandler_ GUARDED_BY(mutex_);
  FrameObserver frameObserver_ GUARDED_BY(mutex_);
  MeFrameScanner scanner_ GUARDED_BY(mutex_);
  std::map<uint16_t, Handler> handlers_ GUARDED_BY(mutex_);
  Handler unknownHandler_ GUARDED_BY(mutex_);
  std::map<uint16_t, std::deque<MeAction>> queued_ GUARDED_BY(mutex_);
  Battery battery_ GUARDED_BY(mutex_);
  std::string clockDigits_ GUARDED_BY(mutex_) = "20260101000000";
  std::vector<Request> requests_ GUARDED_BY(mutex_);
  size_t badLrc_ GUARDED_BY(mutex_) = 0;
  size_t skipped_ GUARDED_BY(mutex_) = 0;

  // Output pipeline: one drain at a time on the queue; reset() starts a new
  // generation so that a drain waiting on the clock for an older one ends.
  std::deque<Step> steps_ GUARDED_BY(mutex_);
  bool draining_ GUARDED_BY(mutex_) = false;
  bool headWaited_ GUARDED_BY(mutex_) = false;
  uint64_t generation_ GUARDED_BY(mutex_) = 0;
};

}  // namespace sim
