#pragma once
// Output and input queues at the caller's format, and a full-duplex render
// unit, over the simulated headset jack.
//
// The jack moves sound in 10 ms blocks on the platform clock (simulated_jack.h).
// An output queue plays its enqueued buffers in order; when a buffer has been
// played whole the queue hands it back through its callback, which refills and
// enqueues it again. With nothing enqueued it plays silence. An input queue
// fills its enqueued buffers with the microphone's samples and hands each back
// when it is full. The render unit is pumped: every cycle of framesPerCycle
// frames its render callback fills the output, and may pull that cycle's
// microphone frames inside the callback. Its output lags its input by a
// cycle less a frame from the first block on, so no block finds it short.
//
// Callbacks run on the jack's audio thread. stop() and dispose() from another
// thread return once no callback of the queue is running, and none starts
// after them; from inside a callback they take effect when it returns.
// Every call answers a Status; failures can be injected per call
// (SimulatedJack::injectFailure).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/format.h"

namespace platform::audio {

struct AudioBuffer {
  std::vector<uint8_t> data;  // capacity: data.size()
  size_t byteSize = 0;        // bytes holding sound
  size_t capacity() const { return data.size(); }
};
using BufferRef = std::shared_ptr<AudioBuffer>;

namespace detail {
class Endpoint;
}

class OutputQueue {
 public:
  using Callback = std::function<void(OutputQueue& queue, const BufferRef& buffer)>;

  static Status create(const StreamFormat& format, Callback callback, std::shared_ptr<OutputQueue>* queue);
  ~OutputQueue();

  Status allocateBuffer(size_t capacity, BufferRef* buffer);
  // Plays buffer->byteSize bytes (whole frames) after what is enqueued.
  Status enqueue(const BufferRef& buffer);
  // The volume parameter, kept to 0..1.
  Status setVolume(float volume);
  float volume() const;
  Status prime();
  Status start();
  // Stops playing; what is enqueued is dropped without callbacks.
  Status stop(bool immediate = true);
  Status dispose(bool immediate = true);
  bool isRunning() const;
  const StreamFormat& format() const;

 private:
  OutputQueue() = default;
  friend class detail::Endpoint;
  std::shared_ptr<detail::Endpoint> endpoint_;
};

class InputQueue {
 public:
  using Callback = std::function<void(InputQueue& queue, const BufferRef& buffer)>;

  static Status create(const StreamFormat& format, Callback callback, std::shared_ptr<InputQueue>* queue);
  ~InputQueue();

  Status allocateBuffer(size_t capacity, BufferRef* buffer);
  // Filled next, after the buffers already enqueued.
  Status enqueue(const BufferRef& buffer);
  Status start();
  // Stops capturing; a partly filled buffer and the enqueued ones are dropped.
  Status stop(bool immediate = true);
  Status dispose(bool immediate = true);
  bool isRunning() const;
  const StreamFormat& format() const;

 private:
  InputQueue() = default;
  friend class detail::Endpoint;
  std::shared_ptr<detail::Endpoint> endpoint_;
};

// Full duplex at one format for output and input.
class RenderUnit {
 public:
  // Fills `frames` frames of output into `out` (format bytes, already sized
  // and zeroed).
  using RenderCallback = std::function<void(RenderUnit& unit, size_t frames, uint8_t* out)>;

  static Status create(const StreamFormat& format, size_t framesPerCycle, RenderCallback callback,
                       std::shared_ptr<RenderUnit>* unit);
  ~RenderUnit();

  Status initialize();
  Status start();
  Status stop();
  Status dispose();
  bool isRunning() const;
  // Inside the render callback: this cycle's microphone frames in the
  // unit's format (frames * bytesPerFrame bytes). Answers the frames given;
  // kUnitUninitialized outside a callback.
  Status pullInput(size_t frames, uint8_t* into);
  size_t framesPerCycle() const;
  const StreamFormat& format() const;

 private:
  RenderUnit() = default;
  friend class detail::Endpoint;
  std::shared_ptr<detail::Endpoint> endpoint_;
};

}  // namespace platform::audio
