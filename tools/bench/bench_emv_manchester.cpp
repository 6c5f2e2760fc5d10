// bench-emv-manchester [--seconds N]: how fast the EMV transport's Manchester
// decoder reads what an EMV reader answers on the headset jack.
//
// Synthesises N seconds (default 60) of reader answers at each of 7350 and
// 4000 bit/s through the simulated reader's own encoder, with the everyday
// noise of a headset line, at 44,100 samples a second; runs them through one
// decoder in 512-frame cycles, as the audio unit hands them over, collecting
// every packet as it ends; checks what came out against what was sent; prints
// the audio seconds, the wall and CPU time and, for each rate, the ratio of
// audio time to the decoding thread's CPU time (one core, however loaded the
// machine is).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/audio/simulated_jack.h"
#include "platform/foundation/value.h"
#include "readers/emv/transport/audio_decoder.h"
#include "sim/emvreader/emv_audio_reader.h"
#include "sim/emvreader/emv_sim_codec.h"

namespace {

constexpr double kRate = 44100;
constexpr uint32_t kCycle = 512;

// CPU time of this thread: the ratio on one core, whatever else the machine runs.
double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

uint64_t next(uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

// Answers one after the other, each followed by its quiet; answers vary in
// length and never start with a byte that reads as a preamble.
struct Line {
  std::vector<int16_t> samples;
  std::vector<platform::Bytes> sent;
};

Line makeLine(double bitRate, double seconds, uint64_t seed) {
  Line line;
  const auto total = static_cast<size_t>(seconds * kRate);
  line.samples.reserve(total + 40000);
  uint64_t rng = seed;
  const float noise = platform::audio::JackFaults::kDefaultNoise;
  while (line.samples.size() < total) {
    platform::Bytes payload(2 + next(rng) % 40);
    for (auto& b : payload) b = static_cast<uint8_t>(next(rng));
    const platform::Bytes frame = sim::emv::channelFrame({0x01, 0x00, payload});
    auto push = [&](float s) {
      const float n = noise * (static_cast<float>(next(rng) >> 11) / static_cast<float>(1ULL << 53) * 2.0f - 1.0f);
      line.samples.push_back(static_cast<int16_t>(std::lround(std::clamp(s + n, -1.0f, 1.0f) * 32767.0f)));
    };
    for (float s : sim::EmvAudioReader::manchesterSamples(frame, bitRate, 120, 0.6f)) push(s);
    for (int i = 0; i < 600; ++i) push(0.0f);
    line.sent.push_back(frame);
  }
  line.samples.resize((line.samples.size() + kCycle - 1) / kCycle * kCycle, 0);
  return line;
}

bool bench(double bitRate, double seconds) {
  const Line line = makeLine(bitRate, seconds, bitRate > 5000 ? 0x9E3779B97F4A7C15ULL : 0xD1B54A32D192ED03ULL);
  AE1_DecoderController decoder;
  decoder.SetDataRate(bitRate);
  decoder.setDecodeMethod_EndDetectBySlience();
  std::vector<platform::Bytes> got;
  got.reserve(line.sent.size());
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = threadSeconds();
  for (size_t at = 0; at < line.samples.size(); at += kCycle) {
    decoder.decodeSignal(line.samples.data() + at, kCycle);
    for (platform::Bytes packet = decoder.getSignalResult(); !packet.empty(); packet = decoder.getSignalResult())
      got.push_back(std::move(packet));
  }
  const double cpu = threadSeconds() - cpuStart;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double audioSeconds = static_cast<double>(line.samples.size()) / kRate;

  size_t matched = 0;
  for (size_t i = 0, j = 0; i < line.sent.size() && j < got.size(); ++i) {
    if (line.sent[i] == got[j]) {
      ++matched;
      ++j;
    }
  }
  const size_t wrong = got.size() - matched;
  std::printf("%.0f bit/s: %zu answers sent, %zu decoded, %zu lost, %zu wrong\n", bitRate, line.sent.size(), matched,
              line.sent.size() - matched, wrong);
  std::printf("%.0f bit/s: audio %.1f s, wall %.3f s, CPU %.3f s\n", bitRate, audioSeconds, wall, cpu);
  std::printf("%.0f bit/s decoding: %.0fx real time\n", bitRate, cpu > 0 ? audioSeconds / cpu : 0.0);
  return matched == line.sent.size() && wrong == 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 60;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: bench-emv-manchester [--seconds N]\n");
      return 2;
    }
  }
  if (!(seconds > 0)) {
    std::fprintf(stderr, "bench-emv-manchester: --seconds wants a positive number\n");
    return 2;
  }
  const bool fast = bench(7350, seconds);
  const bool slow = bench(4000, seconds);
  return fast && slow ? 0 : 1;
}
