// bench-me-demod [--seconds N]: how fast the phone's capture path decodes what
// an ME reader sends on the headset jack.
//
// Synthesises N seconds (default 600) of reader replies through the reader's
// own encoder (the simulated reader's), with the everyday noise of a headset
// line, at 48000 samples a second; runs them through the capture path in
// 8000-byte buffers, as the engine hands them over; checks every frame that
// comes out against what was sent; prints the audio seconds, the wall time
// and the ratio.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MTypeSDK/RIRUD/NLAudioDemodulator.h"
#include "platform/audio/simulated_jack.h"
#include "sim/mereader/me_audio_reader.h"

namespace {

constexpr double kRate = 48000;
constexpr size_t kBufferSamples = 4000;  // 8000 bytes of 16-bit mono

uint64_t next(uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 600;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: bench-me-demod [--seconds N]\n");
      return 2;
    }
  }
  if (!(seconds > 0)) {
    std::fprintf(stderr, "bench-me-demod: --seconds wants a positive number\n");
    return 2;
  }

  // The line: reader frames of 6 to 70 payload bytes one after the other,
  // each followed by its quiet, with noise all along.
  const size_t total = static_cast<size_t>(seconds * kRate);
  std::vector<int16_t> line;
  line.reserve(total + 20000);
  std::vector<platform::Bytes> sent;
  uint64_t rng = 0x9E3779B97F4A7C15ULL;
  const float noise = platform::audio::JackFaults::kDefaultNoise;
  while (line.size() < total) {
    platform::Bytes payload(6 + next(rng) % 65);
    for (auto& b : payload) b = static_cast<uint8_t>(next(rng));
    const uint8_t flags = static_cast<uint8_t>((next(rng) & 1) ? 0x10 : 0x00);
    const platform::Bytes frame = sim::meAudioLinkFrame(0x11, flags, payload);
    for (float s : sim::meAudioEncodeFrame(frame, 0.6f)) {
      const float n = noise * (static_cast<float>(next(rng) >> 11) / static_cast<float>(1ULL << 53) * 2.0f - 1.0f);
      line.push_back(static_cast<int16_t>(std::lround(std::clamp(s + n, -1.0f, 1.0f) * 32767.0f)));
    }
    sent.push_back(frame);
  }
  line.resize((line.size() + kBufferSamples - 1) / kBufferSamples * kBufferSamples, 0);
  const double audioSeconds = static_cast<double>(line.size()) / kRate;

  auto store = std::make_unique<FskCaptureStore>();
  std::vector<platform::Bytes> got;
  got.reserve(sent.size());
  const auto start = std::chrono::steady_clock::now();
  for (size_t at = 0; at < line.size(); at += kBufferSamples) {
    uint32_t count = 0;
    if (fskCaptureBuffer(*store, line.data() + at, kBufferSamples, &count)) {
      fskDispatchFrames(store->samples, static_cast<int32_t>(count), [&](const platform::Bytes& f) { got.push_back(f); });
      fskCaptureReset(*store);
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  size_t matched = 0;
  for (size_t i = 0, j = 0; i < sent.size() && j < got.size(); ++i) {
    if (sent[i] == got[j]) {
      ++matched;
      ++j;
    }
  }
  const size_t wrong = got.size() - matched;
  std::printf("frames: %zu sent, %zu decoded, %zu lost, %zu wrong\n", sent.size(), matched, sent.size() - matched,
              wrong);
  std::printf("audio: %.1f s, wall: %.3f s\n", audioSeconds, wall);
  std::printf("demodulation: %.0fx real time\n", wall > 0 ? audioSeconds / wall : 0.0);
  return (matched == sent.size() && wrong == 0) ? 0 : 1;
}
