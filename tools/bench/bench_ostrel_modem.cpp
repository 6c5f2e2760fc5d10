// bench-ostrel-modem [--seconds N]: how fast the Ostrel stack's receivers
// demodulate what a reader sends on the headset jack.
//
// For each link, synthesises N seconds (default 600) of reader replies with
// the reader's own encoder (the simulated reader's), with the everyday noise
// of a headset line, at the link's recording rate; runs them through the
// link's receiver in its recorded-buffer size (F2F 1k at 8000 samples/s in
// 1600-sample blocks, F2F 4k at 32000 in 6400, FSK at 8000 in 1600); checks
// every frame that comes out against what was sent; prints the audio
// seconds, the wall time and the ratio per link.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/simulated_jack.h"
#include "readers/ostrel/ostrel_audio_modem.h"
#include "sim/ostrel/ostrel_jack_codec.h"

namespace {

uint64_t next(uint64_t& state) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

platform::Bytes replyFrame(const platform::Bytes& payload) {
  // Sized first, then filled: GCC 12 misreads an insert after a three-byte
  // list initialisation as an overflow (-Warray-bounds) in optimised builds.
  platform::Bytes f(3 + payload.size());
  f[0] = 0x6D;
  f[1] = static_cast<uint8_t>(payload.size() >> 8);
  f[2] = static_cast<uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), f.begin() + 3);
  uint8_t x = 0;
  for (uint8_t b : f) x ^= b;
  f.push_back(x);
  return f;
}

struct Link {
  const char* name;
  sim::OstrelJackLink link;
  size_t block;
};

struct Result {
  size_t sent = 0, matched = 0, wrong = 0;
  double audio = 0, wall = 0;
};

// Each reply starts on a block of its own: the F2F 1k and FSK receivers end
// a block at the frame they find, as the transport takes one reply per
// command.
Result run(const Link& link, double seconds) {
  const double rate = sim::ostrelJackReplyRate(link.link);
  const size_t total = static_cast<size_t>(seconds * rate);
  std::vector<int16_t> line;
  line.reserve(total + 64000);
  std::vector<platform::Bytes> sent;
  uint64_t rng = 0x9E3779B97F4A7C15ULL;
  const float noise = platform::audio::JackFaults::kDefaultNoise;
  while (line.size() < total) {
    platform::Bytes payload(6 + next(rng) % 65);
    for (auto& b : payload) b = static_cast<uint8_t>(next(rng));
    payload[0] = 0x00;
    const platform::Bytes frame = replyFrame(payload);
    for (float s : sim::ostrelJackEncode(link.link, frame, 0.6f)) {
      const float n = noise * (static_cast<float>(next(rng) >> 11) / static_cast<float>(1ULL << 53) * 2.0f - 1.0f);
      line.push_back(static_cast<int16_t>(std::lround(std::clamp(s + n, -1.0f, 1.0f) * 32767.0f)));
    }
    line.resize((line.size() + link.block - 1) / link.block * link.block, 0);
    sent.push_back(frame);
  }
  Result r;
  r.sent = sent.size();
  r.audio = static_cast<double>(line.size()) / rate;

  std::vector<platform::Bytes> got;
  got.reserve(sent.size());
  auto f2f4k = std::make_unique<OstrelF2F4kReceiver>();
  auto f2f1k = std::make_unique<OstrelF2F1kReceiver>();
  auto fsk = std::make_unique<OstrelFskReceiver>();
  const auto start = std::chrono::steady_clock::now();
  for (size_t at = 0; at < line.size(); at += link.block) {
    const std::span<const int16_t> block(line.data() + at, link.block);
    switch (link.link) {
      case sim::OstrelJackLink::F2F4k:
        f2f4k->store(block);
        f2f4k->process();
        while (auto e = f2f4k->take())
          if (e->status == OstrelF2F4kReceiver::kGoodFrame) {
            // The entry holds every byte of the burst; the frame is its first L + 4.
            const size_t length = std::min(e->bytes.size(), (size_t{e->bytes[1]} << 8 | e->bytes[2]) + 4);
            got.emplace_back(e->bytes.begin(), e->bytes.begin() + static_cast<long>(length));
          }
        break;
      case sim::OstrelJackLink::F2F1k:
        f2f1k->store(block);
        if (f2f1k->process() == kOstrelFrameReady) got.emplace_back(f2f1k->frame().begin(), f2f1k->frame().end());
        break;
      case sim::OstrelJackLink::Fsk: {
        fsk->store(block);
        fsk->process();
        const auto f = fsk->takeFrame();
        if (!f.empty()) got.emplace_back(f.begin(), f.end());
        break;
      }
    }
  }
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (size_t i = 0, j = 0; i < sent.size() && j < got.size(); ++i) {
    if (sent[i] == got[j]) {
      ++r.matched;
      ++j;
    }
  }
  r.wrong = got.size() - r.matched;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 600;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: bench-ostrel-modem [--seconds N]\n");
      return 2;
    }
  }
  if (!(seconds > 0)) {
    std::fprintf(stderr, "bench-ostrel-modem: --seconds wants a positive number\n");
    return 2;
  }
  const Link links[] = {
      {"F2F 1k", sim::OstrelJackLink::F2F1k, 1600},
      {"F2F 4k", sim::OstrelJackLink::F2F4k, 6400},
      {"FSK", sim::OstrelJackLink::Fsk, 1600},
  };
  bool allGood = true;
  for (const auto& link : links) {
    const Result r = run(link, seconds);
    std::printf("%s: frames: %zu sent, %zu decoded, %zu lost, %zu wrong\n", link.name, r.sent, r.matched,
                r.sent - r.matched, r.wrong);
    std::printf("%s: audio: %.1f s, wall: %.3f s\n", link.name, r.audio, r.wall);
    std::printf("%s: demodulation: %.0fx real time\n", link.name, r.wall > 0 ? r.audio / r.wall : 0.0);
    allGood = allGood && r.matched == r.sent && r.wrong == 0;
  }
  return allGood ? 0 : 1;
}
