#pragma once
// Inside the stand-in: the endpoints (queues and units) the jack serves.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/queues.h"
#include "platform/audio/simulated_jack.h"

namespace platform::audio::detail {

class Endpoint : public std::enable_shared_from_this<Endpoint> {
 public:
  enum class Kind { Output, Input, Unit };

  Endpoint(Kind kind, StreamFormat format) : kind(kind), format(format) {}

  const Kind kind;
  const StreamFormat format;

  bool outputs() const { return kind != Kind::Input; }
  bool inputs() const { return kind != Kind::Output; }

  // Frames of the next 10 ms block at this endpoint's rate (the fraction
  // carried to the next block).
  size_t nextBlockFrames();

  // Output: `frames` frames of both channels (silence where nothing is enqueued).
  void pullOutput(size_t frames, float* left, float* right);
  // Input: the block's microphone samples.
  void pushInput(const float* mic, size_t frames);
  // Unit: one block through the pump; answers the output block.
  void pumpUnit(const float* mic, size_t frames, float* left, float* right);

  // Owners' calls.
  Status allocate(size_t capacity, BufferRef* buffer);
  Status enqueue(const BufferRef& buffer);
  Status start();
  Status stop(AudioCall call);
  Status dispose(AudioCall call);
  bool running() const;
  Status pullInput(size_t frames, uint8_t* into);

  std::mutex mutex;  // guards what follows
  bool isRunning = false;
  bool disposed = false;
  bool primed = false;
  float volume = 1.0f;
  std::deque<BufferRef> buffers;
  size_t headOffset = 0;
  double carry = 0;  // fraction of a frame owed to the next block
  // Unit.
  bool initialized = false;
  size_t framesPerCycle = 0;
  std::vector<float> inRing;
  std::vector<float> outLeft, outRight;
  const float* cycleMic = nullptr;  // set while the render callback runs
  std::thread::id callbackThread;

  // Set by the owner at creation; called without `mutex`.
  std::function<void(const BufferRef&)> bufferCallback;
  std::function<void(size_t, uint8_t*)> renderCallback;
};

// Waits for a tick in progress (when called off the audio thread).
class TickGuard {
 public:
  TickGuard();
  ~TickGuard();
};

}  // namespace platform::audio::detail
