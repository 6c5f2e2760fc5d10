#pragma once
// Inside the stand-in: the endpoints (queues and units) the jack serves.

#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/audio/queues.h"
#include "platform/audio/simulated_jack.h"
#include "platform/foundation/mutex.h"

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

  mutable Mutex mutex;
  bool isRunning GUARDED_BY(mutex) = false;
  bool disposed GUARDED_BY(mutex) = false;
  bool primed GUARDED_BY(mutex) = false;
  float volume GUARDED_BY(mutex) = 1.0f;
  std::deque<BufferRef> buffers GUARDED_BY(mutex);
  size_t headOffset GUARDED_BY(mutex) = 0;
  double carry GUARDED_BY(mutex) = 0;  // fraction of a frame owed to the next block
  // Unit.
  bool initialized GUARDED_BY(mutex) = false;
  size_t framesPerCycle = 0;  // set at creation, read only after
  std::vector<float> inRing GUARDED_BY(mutex);
  std::vector<float> outLeft GUARDED_BY(mutex), outRight GUARDED_BY(mutex);
  const float* cycleMic GUARDED_BY(mutex) = nullptr;  // set while the render callback runs
  std::thread::id callbackThread GUARDED_BY(mutex);

  // Set by the owner at creation; called without `mutex`.
  std::function<void(const BufferRef&)> bufferCallback;
  std::function<void(size_t, uint8_t*)> renderCallback;
};

// Waits for a tick in progress and holds the next one off for its scope, so
// whatever the scope changes takes effect with no callback running. On the
// audio thread, inside a block's callback (a queue stopping or disposing
// itself), the block's tick is this thread's already and it waits for nothing.
class TickGuard {
 public:
  TickGuard();
  ~TickGuard();
  TickGuard(const TickGuard&) = delete;
  TickGuard& operator=(const TickGuard&) = delete;

 private:
  bool held_ = false;
};

}  // namespace platform::audio::detail
