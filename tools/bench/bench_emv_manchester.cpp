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
//
// Then the two decoders as the transport runs them for the readers that answer
// at either rate: N seconds of answers at 7350 and 4000 bit/s in turn, each
// cycle handed to the 7350 bit/s decoder and then to the 4000 bit/s one; each
// decoder on its own and the two together, every one checked to read its own
// rate's answers and nothing else.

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

// Answers one after the other, each followed by its quiet, at the rates in
// turn; answers vary in length and never start with a byte that reads as a
// preamble.
struct Line {
  std::vector<int16_t> samples;
  std::vector<platform::Bytes> sent;
  std::vector<double> rates;  // of each answer sent
};

Line makeLine(const std::vector<double>& bitRates, double seconds, uint64_t seed) {
  Line line;
  const auto total = static_cast<size_t>(seconds * kRate);
  line.samples.reserve(total + 40000);
  uint64_t rng = seed;
  const float noise = platform::audio::JackFaults::kDefaultNoise;
  while (line.samples.size() < total) {
    const double bitRate = bitRates[line.sent.size() % bitRates.size()];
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
    line.rates.push_back(bitRate);
  }
  line.samples.resize((line.samples.size() + kCycle - 1) / kCycle * kCycle, 0);
  return line;
}

double audioSeconds(const Line& line) { return static_cast<double>(line.samples.size()) / kRate; }

struct Decoder {
  double bitRate;
  AE1_DecoderController controller;
  std::vector<platform::Bytes> got;
};

// Hands the line to the decoders cycle by cycle, each cycle to every decoder
// in turn as the player does, collecting each decoder's packets as they end;
// prints the times and answers the CPU seconds.
double decode(const Line& line, const std::vector<Decoder*>& decoders, const std::string& what) {
  for (Decoder* d : decoders) {
    d->controller.SetDataRate(d->bitRate);
    d->controller.setDecodeMethod_EndDetectBySlience();
    d->got.reserve(line.sent.size());
  }
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = threadSeconds();
  for (size_t at = 0; at < line.samples.size(); at += kCycle) {
    for (Decoder* d : decoders) d->controller.decodeSignal(line.samples.data() + at, kCycle);
    for (Decoder* d : decoders)
      for (platform::Bytes packet = d->controller.getSignalResult(); !packet.empty(); packet = d->controller.getSignalResult())
        d->got.push_back(std::move(packet));
  }
  const double cpu = threadSeconds() - cpuStart;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: audio %.1f s, wall %.3f s, CPU %.3f s\n", what.c_str(), audioSeconds(line), wall, cpu);
  return cpu;
}

// Whether the decoder read every answer sent at its rate, in order, and
// nothing else.
bool check(const Line& line, const Decoder& d, const std::string& what) {
  size_t sent = 0, matched = 0;
  for (size_t i = 0, j = 0; i < line.sent.size(); ++i) {
    if (line.rates[i] != d.bitRate) continue;
    ++sent;
    if (j < d.got.size() && line.sent[i] == d.got[j]) {
      ++matched;
      ++j;
    }
  }
  const size_t wrong = d.got.size() - matched;
  std::printf("%s: %zu answers sent, %zu decoded, %zu lost, %zu wrong\n", what.c_str(), sent, matched, sent - matched, wrong);
  return matched == sent && wrong == 0;
}

void ratio(const std::string& what, double audio, double cpu) {
  std::printf("%s: %.0fx real time\n", what.c_str(), cpu > 0 ? audio / cpu : 0.0);
}

std::string rateName(double bitRate) { return std::to_string(static_cast<int>(bitRate)) + " bit/s"; }

bool bench(double bitRate, double seconds) {
  const Line line = makeLine({bitRate}, seconds, bitRate > 5000 ? 0x9E3779B97F4A7C15ULL : 0xD1B54A32D192ED03ULL);
  Decoder d{bitRate, {}, {}};
  const std::string name = rateName(bitRate);
  const double cpu = decode(line, {&d}, name);
  const bool ok = check(line, d, name);
  ratio(name + " decoding", audioSeconds(line), cpu);
  return ok;
}

// The transport's pair: the first decoder at 7350 bit/s, the second at the
// reader's other rate, 4000 bit/s, both on every cycle.
bool sideBySide(double seconds) {
  const Line line = makeLine({7350, 4000}, seconds, 0x94D049BB133111EBULL);
  bool ok = true;
  for (double bitRate : {7350.0, 4000.0}) {
    Decoder d{bitRate, {}, {}};
    const std::string name = rateName(bitRate) + " decoder alone on both rates";
    const double cpu = decode(line, {&d}, name);
    ok = check(line, d, name) && ok;
    ratio(name, audioSeconds(line), cpu);
  }
  Decoder first{7350, {}, {}}, second{4000, {}, {}};
  const double cpu = decode(line, {&first, &second}, "both decoders");
  ok = check(line, first, "both decoders, " + rateName(first.bitRate)) && ok;
  ok = check(line, second, "both decoders, " + rateName(second.bitRate)) && ok;
  ratio("7350 and 4000 bit/s decoders together", audioSeconds(line), cpu);
  return ok;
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
  const bool both = sideBySide(seconds);
  return fast && slow && both ? 0 : 1;
}
