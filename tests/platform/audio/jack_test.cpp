/*
 * Drives the simulated headphone jack end to end. A LoopbackDevice plugged into SimulatedJack
 * records every float frame the app plays, and it can feed back either its own left channel or a
 * constant level as microphone input. Input queues built by startCapture re-enqueue each filled
 * buffer, so Capture gathers a continuous little-endian 16-bit stream, while output queues and
 * render units push converted frames to the device. Each test moves the manual clock with advance
 * and then reads what the device heard or what the queue captured. The checks cover format
 * conversion, route notices, injected faults, clock drift, stop and dispose, session status codes
 * and the volume overlay.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/audio/queues.h"
#include "platform/audio/session.h"
#include "platform/audio/simulated_jack.h"
#include "platform/audio/volumes.h"
#include "platform/foundation/lifecycle.h"
#include "support/manual_clock.h"

namespace {

using namespace platform::audio;

// Hears the app's left channel and plays it back on the microphone line.
class LoopbackDevice : public JackDevice {
 public:
  // With the defaults the device reports a microphone and, after setConstant(true), answers every
  // input request with 1.0; the tests pass 0.25 or 0.5 so the expected 16-bit values come out as
  // 8192 or 16384.
  explicit LoopbackDevice(bool microphone = true, float level = 1.0f) : microphone_(microphone), level_(level) {}
  bool hasMicrophone() const override { return microphone_; }
  // Both channels are appended for inspection, and the left one is also queued so onInput returns
  // it in the order it was played.
  void onOutput(const float* left, const float* right, size_t frames, double rate) override {
    std::lock_guard lock(mutex_);
    heardRate = rate;
    for (size_t i = 0; i < frames; ++i) {
      heardLeft.push_back(left[i]);
      heardRight.push_back(right[i]);
      echo_.push_back(left[i]);
    }
  }
  // The echo is taken first in, first out, so input lags output by whatever is still queued; with
  // constant mode off and the queue empty, the remaining samples keep whatever the caller left in
  // the buffer.
  void onInput(float* samples, size_t frames, double rate) override {
    std::lock_guard lock(mutex_);
    // Counts the frames requested, not the frames filled, which is what the rate-offset test
    // compares against the nominal rate.
    asked += frames;
    for (size_t i = 0; i < frames; ++i) {
      if (constant_) {
        samples[i] = level_;
      } else if (!echo_.empty()) {
        samples[i] = echo_.front();
        echo_.pop_front();
      }
    }
  }
  void setConstant(bool on) {
    std::lock_guard lock(mutex_);
    constant_ = on;
  }
  // Returns a copy under the lock because onOutput may run on the jack's thread while the test
  // reads.
  std::vector<float> left() {
    std::lock_guard lock(mutex_);
    return heardLeft;
  }
  std::vector<float> right() {
    std::lock_guard lock(mutex_);
    return heardRight;
  }
  size_t askedFrames() {
    std::lock_guard lock(mutex_);
    return asked;
  }

 private:
  std::mutex mutex_;
  const bool microphone_;
  const float level_;
  bool constant_ = false;
  std::deque<float> echo_;
  std::vector<float> heardLeft, heardRight;
  double heardRate = 0;
  size_t asked = 0;
};

// What an input queue captured, in order.
struct Capture {
  std::mutex mutex;
  std::vector<int16_t> samples;
  int buffers = 0;
  void add(const BufferRef& buffer) {
    std::lock_guard lock(mutex);
    ++buffers;
    // Pairs bytes as little-endian signed 16-bit samples and ignores a trailing odd byte; a
    // 960-byte buffer adds 480 samples.
    for (size_t i = 0; i + 1 < buffer->byteSize; i += 2)
      samples.push_back(static_cast<int16_t>(buffer->data[i] | (buffer->data[i + 1] << 8)));
  }
  std::vector<int16_t> all() {
    std::lock_guard lock(mutex);
    return samples;
  }
};

// Per the first test's comments, these are 48 kHz stereo unsigned 8-bit for output and 48 kHz mono
// 16-bit for input.
const StreamFormat kPhoneOut{48000, 2, 8, false, true};
const StreamFormat kPhoneIn{48000, 1, 16, true, false};

class JackTest : public kuvaro::testing::FreshProcessTest {
 protected:
  // An input queue with three buffers of `bytes` that re-enqueues each.
  std::shared_ptr<InputQueue> startCapture(Capture& capture, size_t bytes) {
    std::shared_ptr<InputQueue> queue;
    // The callback records each buffer and hands it straight back, so the three buffers keep
    // cycling and the capture never stalls for lack of space.
    EXPECT_EQ(kNoErr, InputQueue::create(
                          kPhoneIn,
                          [&capture](InputQueue& q, const BufferRef& b) {
                            capture.add(b);
                            q.enqueue(b);
                          },
                          &queue));
    for (int i = 0; i < 3; ++i) {
      BufferRef b;
      EXPECT_EQ(kNoErr, queue->allocateBuffer(bytes, &b));
      EXPECT_EQ(kNoErr, queue->enqueue(b));
    }
    EXPECT_EQ(kNoErr, queue->start());
    return queue;
  }
};

TEST_F(JackTest, OutputReachesTheDeviceAndItsEchoTheInputInTheCallersFormats) {
  auto device = std::make_shared<LoopbackDevice>();
  SimulatedJack::shared().plug(device);
  Capture capture;
  // 960 bytes at 2 bytes a frame is 480 frames, which is 10 ms at 48 kHz.
  auto input = startCapture(capture, 960);  // 10 ms of mono 16-bit

  // 15 ms of a ramp in unsigned 8-bit stereo, right channel inverted.
  std::shared_ptr<OutputQueue> output;
  int handedBack = 0;
  ASSERT_EQ(kNoErr, OutputQueue::create(kPhoneOut, [&](OutputQueue&, const BufferRef&) { ++handedBack; }, &output));
  BufferRef buffer;
  // 1440 bytes of two-channel 8-bit frames is 720 frames, which is 15 ms at 48 kHz.
  ASSERT_EQ(kNoErr, output->allocateBuffer(1440, &buffer));
  for (size_t i = 0; i < 720; ++i) {
    // At i = 0 the left byte is 0, which decodes to -1.0, and the right byte is 255, which decodes
    // to 127/128.
    buffer->data[2 * i] = static_cast<uint8_t>(i % 256);
    buffer->data[2 * i + 1] = static_cast<uint8_t>(255 - i % 256);
  }
  buffer->byteSize = 1440;
  ASSERT_EQ(kNoErr, output->enqueue(buffer));
  ASSERT_EQ(kNoErr, output->start());

  // 30 ms is 1440 frames. The buffer fills only the first 720, so the device must pad the rest.
  advance(0.03);
  const auto left = device->left();
  const auto right = device->right();
  ASSERT_EQ(left.size(), 1440u);  // three blocks of 480 frames
  for (size_t i : {0u, 100u, 719u}) {
    // Unsigned 8-bit centres on 128, so byte 100 gives (100 - 128) / 128 = -0.21875.
    EXPECT_FLOAT_EQ(left[i], (static_cast<int>(i % 256) - 128) / 128.0f) << i;
    EXPECT_FLOAT_EQ(right[i], (127 - static_cast<int>(i % 256)) / 128.0f) << i;
  }
  EXPECT_EQ(left[720], 0.0f);  // silence once the buffer has played
  // The single buffer is handed back once, after it has fully played.
  EXPECT_EQ(handedBack, 1);

  // The echo comes back in the same blocks, as signed 16-bit.
  const auto heard = capture.all();
  ASSERT_GE(heard.size(), 720u);
  // The echoed left byte 0 is -1.0, which scales to -32768; byte 200 is 72/128, and 72/128 × 32768
  // = 18432.
  EXPECT_EQ(heard[0], -32768);
  EXPECT_EQ(heard[200], static_cast<int16_t>((200 - 128) * 256));
  EXPECT_EQ(SimulatedJack::shared().blockCount(), 3u);
}

TEST_F(JackTest, RouteFollowsWhatIsPlugged) {
  int routeChanges = 0;
  // Counts every route change across all three cases for the total checked at the end.
  Session::shared().addRouteChangeListener([&] { ++routeChanges; });
  struct Case {
    std::shared_ptr<JackDevice> device;
    const char* route;
    bool input;
  } cases[] = {{std::make_shared<LoopbackDevice>(true), "HeadsetInOut", true},
               {std::make_shared<LoopbackDevice>(false), "Headphone", false},
               {nullptr, "", false}};
  // The cases run in order: the second one plugs while the first device is still in, so it counts
  // as a replacement.
  for (const auto& c : cases) {
    if (c.device)
      SimulatedJack::shared().plug(c.device);
    else
      SimulatedJack::shared().unplug();
    // Starts as "?" so the unplugged case must overwrite it with the empty string.
    std::string route = "?";
    EXPECT_EQ(kNoErr, Session::shared().currentRoute(&route));
    EXPECT_EQ(route, c.route);
    EXPECT_EQ(Session::shared().inputAvailable(), c.input);
  }
  // Plug; replace (pull and plug); pull.
  EXPECT_EQ(routeChanges, 4);
}

TEST_F(JackTest, FaultsShapeWhatTheAppHears) {
  auto device = std::make_shared<LoopbackDevice>(true, 0.25f);
  device->setConstant(true);
  SimulatedJack::shared().plug(device);
  // The expected values show that the second fault value scales the line (0.25 × 2 = 0.5), the
  // fifth adds an offset (0.25 + 0.125 = 0.375) and the sixth inverts it (-0.25).
  struct Case {
    const char* name;
    JackFaults faults;
    float expected;  // of every sample, before noise
  } cases[] = {
      {"plain", {}, 0.25f},
      {"gain", {1.0f, 2.0f}, 0.5f},
      {"inverted", {1.0f, 1.0f, 0.0f, 1, 0.0f, true}, -0.25f},
      {"dc", {1.0f, 1.0f, 0.0f, 1, 0.125f}, 0.375f},
  };
  for (const auto& c : cases) {
    SimulatedJack::shared().setFaults(c.faults);
    Capture capture;
    // Each case uses a fresh queue so its capture begins under the new faults; disposing it stops
    // capture before the next case.
    auto input = startCapture(capture, 960);
    advance(0.02);
    input->dispose();
    const auto heard = capture.all();
    ASSERT_FALSE(heard.empty()) << c.name;
    // A tolerance of 1e-4 covers 16-bit rounding, since one step is 1/32768, about 3e-5.
    EXPECT_NEAR(heard.front() / 32768.0f, c.expected, 1e-4) << c.name;
    EXPECT_NEAR(heard.back() / 32768.0f, c.expected, 1e-4) << c.name;
  }

  // Seeded noise: the same seed hears the same line, within its peak.
  auto noisy = [&](uint64_t seed) {
    // Setting another seed first means a and b match only if the second call restarts the noise
    // from its seed.
    SimulatedJack::shared().setFaults({1.0f, 1.0f, 0.05f, seed + 1});
    SimulatedJack::shared().setFaults({1.0f, 1.0f, 0.05f, seed});
    Capture capture;
    auto input = startCapture(capture, 960);
    advance(0.02);
    input->dispose();
    return capture.all();
  };
  const auto a = noisy(7);
  const auto b = noisy(7);
  EXPECT_EQ(a, b);
  // A different seed must change at least one sample.
  EXPECT_NE(a, noisy(8));
  // The noise peak of 0.05 around 0.25, plus a little slack for 16-bit rounding, gives the 0.051
  // bound.
  for (int16_t s : a) EXPECT_NEAR(s / 32768.0f, 0.25f, 0.051f);

  // A dropout silences the line for its length, then it comes back.
  SimulatedJack::shared().setFaults({});
  Capture capture;
  auto input = startCapture(capture, 960);
  // 20 ms is exactly two 480-sample buffers of silence.
  SimulatedJack::shared().dropout(std::chrono::milliseconds(20));
  advance(0.04);
  const auto heard = capture.all();
  // 40 ms at 48 kHz is 1920 samples, which is four buffers.
  ASSERT_EQ(heard.size(), 4 * 480u);
  EXPECT_EQ(heard[0], 0);
  EXPECT_EQ(heard[959], 0);
  // After the dropout the line returns to 0.25 × 32768 = 8192.
  EXPECT_EQ(heard[960], 8192);
}

TEST_F(JackTest, RateOffsetMakesTheDeviceRunFastAndTheLineStaysSmooth) {
  auto device = std::make_shared<LoopbackDevice>(true, 0.5f);
  device->setConstant(true);
  SimulatedJack::shared().plug(device);
  // The seventh value, 1000.0, makes the device ask for about 0.1% more frames: 48000 × 1.001 =
  // 48048 in a second. The app still gets exactly 48000 samples (100 buffers), each at 0.5 × 32768
  // = 16384.
  SimulatedJack::shared().setFaults({1.0f, 1.0f, 0.0f, 1, 0.0f, false, 1000.0});
  Capture capture;
  auto input = startCapture(capture, 960);
  advance(1.0);
  EXPECT_NEAR(static_cast<double>(device->askedFrames()), 48048.0, 4.0);
  const auto heard = capture.all();
  EXPECT_EQ(heard.size(), 48000u);
  for (int16_t s : heard) ASSERT_EQ(s, 16384);
}

TEST_F(JackTest, RenderUnitPumpsWholeCyclesWithTheirInput) {
  auto device = std::make_shared<LoopbackDevice>(true, 0.5f);
  device->setConstant(true);
  SimulatedJack::shared().plug(device);
  // 44.1 kHz mono 16-bit, so each frame is 2 bytes and input needs frames × 2.
  const StreamFormat format{44100, 1, 16, true, false};
  std::mutex mutex;
  std::vector<size_t> cycles;
  std::vector<int16_t> pulled;
  std::shared_ptr<RenderUnit> unit;
  ASSERT_EQ(kNoErr, RenderUnit::create(
                        format, 512,
                        [&](RenderUnit& u, size_t frames, uint8_t* out) {
                          std::vector<uint8_t> in(frames * 2);
                          EXPECT_EQ(kNoErr, u.pullInput(frames, in.data()));
                          std::lock_guard lock(mutex);
                          cycles.push_back(frames);
                          pulled.push_back(static_cast<int16_t>(in[0] | (in[1] << 8)));
                          for (size_t i = 0; i < frames; ++i) writeSample(format, out + 2 * i, 0, -0.25f);
                        },
                        &unit));
  // start is refused until initialize has run.
  EXPECT_EQ(kUnitUninitialized, unit->start());
  ASSERT_EQ(kNoErr, unit->initialize());
  ASSERT_EQ(kNoErr, unit->start());
  // 4410 / 512 = 8.6, so eight cycles complete and the remainder waits.
  advance(0.1);  // 4410 frames: eight whole cycles
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(cycles, std::vector<size_t>(8, 512));
    // The device's constant 0.5 arrives as 16384.
    EXPECT_EQ(pulled.front(), 16384);
  }
  const auto left = device->left();
  ASSERT_EQ(left.size(), 4410u);
  EXPECT_EQ(left[0], 0.0f);  // nothing rendered yet in the first block
  EXPECT_FLOAT_EQ(left.back(), -0.25f);
  std::vector<uint8_t> outside(1024);
  // pullInput called outside the render callback is refused, even while the unit is running.
  EXPECT_EQ(kUnitUninitialized, unit->pullInput(512, outside.data()));
}

// Cycles of 512 frames against blocks of 441: in the first seconds a block
// could find fewer frames ready than it plays, and played a few silent ones
// in the middle of the sound.
TEST_F(JackTest, ARenderUnitsOutputNeverBreaksOffOnceItHasBegun) {
  auto device = std::make_shared<LoopbackDevice>();
  SimulatedJack::shared().plug(device);
  const StreamFormat format{44100, 1, 16, true, false};
  std::shared_ptr<RenderUnit> unit;
  ASSERT_EQ(kNoErr, RenderUnit::create(
                        format, 512,
                        [&](RenderUnit&, size_t frames, uint8_t* out) {
                          for (size_t i = 0; i < frames; ++i) writeSample(format, out + 2 * i, 0, -0.25f);
                        },
                        &unit));
  ASSERT_EQ(kNoErr, unit->initialize());
  ASSERT_EQ(kNoErr, unit->start());
  // Five seconds is 220500 frames, or 500 blocks of 441 to scan for a gap.
  advance(5.0);
  const auto left = device->left();
  // Output begins at the first -0.25; any 0.0 after it is a break in the sound.
  const auto first = std::find(left.begin(), left.end(), -0.25f);
  ASSERT_NE(first, left.end());
  const auto gap = std::find(first, left.end(), 0.0f);
  EXPECT_EQ(gap, left.end()) << "silence at frame " << (gap - left.begin()) << " of " << left.size();
}

TEST_F(JackTest, StopEndsCallbacksAndFailuresAreInjectedPerCall) {
  SimulatedJack::shared().plug(std::make_shared<LoopbackDevice>());
  Capture capture;
  // The failure applies to one QueueStart call: the first start returns -1 and leaves the queue
  // stopped, and the next start succeeds.
  SimulatedJack::shared().injectFailure(AudioCall::QueueStart, -1);
  std::shared_ptr<InputQueue> queue;
  ASSERT_EQ(kNoErr, InputQueue::create(kPhoneIn, [&](InputQueue& q, const BufferRef& b) { capture.add(b); q.enqueue(b); }, &queue));
  BufferRef b;
  ASSERT_EQ(kNoErr, queue->allocateBuffer(960, &b));
  ASSERT_EQ(kNoErr, queue->enqueue(b));
  EXPECT_EQ(-1, queue->start());
  EXPECT_FALSE(queue->isRunning());
  EXPECT_EQ(kNoErr, queue->start());
  advance(0.02);
  // One 10 ms buffer, re-enqueued each time, is filled twice in 20 ms.
  EXPECT_EQ(capture.buffers, 2);
  EXPECT_EQ(kNoErr, queue->stop());
  advance(0.05);
  // After stop, 50 more ms bring no further callbacks.
  EXPECT_EQ(capture.buffers, 2);
  EXPECT_EQ(kNoErr, queue->dispose());
  EXPECT_EQ(kQueueDisposed, queue->enqueue(b));
}

TEST_F(JackTest, SessionAnswersAsTheCCallsDo) {
  Session& session = Session::shared();
  // setActive fails until initialize has run.
  EXPECT_EQ(kSessionNotInitialized, session.setActive(true));
  EXPECT_EQ(kNoErr, session.initialize(nullptr));
  EXPECT_EQ(kSessionAlreadyInitialized, session.initialize(nullptr));
  // The injected failure hits the next setActive only, so the call after it succeeds.
  SimulatedJack::shared().injectFailure(AudioCall::SessionSetActive, kSessionCannotActivate);
  EXPECT_EQ(kSessionCannotActivate, session.setActive(true));
  EXPECT_FALSE(session.isActive());
  EXPECT_EQ(kNoErr, session.setActive(true));
  EXPECT_EQ("!act", statusText(kSessionCannotActivate));

  // The request asks once; the answer then stands.
  session.setRecordPermissionAnswer(false);
  // Setting the answer alone leaves the permission undetermined; only a request settles it.
  EXPECT_EQ(RecordPermission::Undetermined, session.recordPermission());
  bool granted = true;
  session.requestRecordPermission([&](bool g) { granted = g; });
  EXPECT_FALSE(granted);
  session.setRecordPermissionAnswer(true);
  // The second request does not ask again: the callback gets the stored false, and the state reads
  // Denied.
  session.requestRecordPermission([&](bool g) { granted = g; });
  EXPECT_FALSE(granted);
  EXPECT_EQ(RecordPermission::Denied, session.recordPermission());
}

TEST_F(JackTest, InterruptionsDeactivateAndVolumesShowTheOverlayUnlessHidden) {
  Session& session = Session::shared();
  std::vector<bool> heard;
  ASSERT_EQ(kNoErr, session.initialize([&](bool began) { heard.push_back(began); }));
  ASSERT_EQ(kNoErr, session.setActive(true));
  // Beginning an interruption deactivates the session and tells the listener true; ending it tells
  // false.
  session.beginInterruption();
  EXPECT_FALSE(session.isActive());
  session.endInterruption();
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));

  Volumes& volumes = Volumes::shared();
  // While the overlay is shown this change counts one show; after hiding, 0.5 is applied without a
  // show.
  volumes.setApplicationVolume(0.85f);
  volumes.setOverlayHidden(true);
  volumes.setApplicationVolume(0.5f);
  EXPECT_EQ(volumes.overlayShows(), 1);
  EXPECT_FLOAT_EQ(volumes.applicationVolume(), 0.5f);
}

}  // namespace
