#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "readers/ostrel/ostrel_audio_modem.h"
#include "tests/readers/ostrel/ostrel_test_bytes.h"

namespace {

using Samples = std::vector<int16_t>;

// A reply frame: 'm', length, payload, XOR check.
platform::Bytes reply(const platform::Bytes& payload) {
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

const platform::Bytes kKsnReply = reply(H("00 02 00 00 00 0A 11 22 33 44 55 66 77 88 99 AA"));

// An F2F square wave made here: 8 samples a bit, a 1 as one period of 4 + 4
// samples, a 0 as two periods of 2 + 2.
struct SquareWave {
  Samples samples;
  int sign = 1;
  void bit(int v) {
    for (int half = 0; half < (v ? 2 : 4); ++half) {
      for (int i = 0; i < (v ? 4 : 2); ++i) samples.push_back(static_cast<int16_t>(sign * 30000));
      sign = -sign;
    }
  }
  void ones(int n) {
    for (int i = 0; i < n; ++i) bit(1);
  }
  void byte(uint8_t b) {
    bit(0);
    for (int k = 0; k < 8; ++k) bit(b >> k & 1);
    bit(1);
  }
  void silence(size_t n) { samples.insert(samples.end(), n, 0); }
};

Samples halfRate(std::span<const int16_t> in) {
  Samples out;
  for (size_t i = 0; i < in.size(); i += 2) out.push_back(in[i]);
  return out;
}

// Feeds `samples` block by block; answers every frame a receiver delivered.
template <typename Receiver>
std::vector<platform::Bytes> receive(Receiver& rx, const Samples& samples, size_t block) {
  std::vector<platform::Bytes> frames;
  for (size_t at = 0; at < samples.size(); at += block) {
    const size_t n = std::min(block, samples.size() - at);
    EXPECT_TRUE(rx.store({samples.data() + at, n}));
    if constexpr (std::is_same_v<Receiver, OstrelF2F4kReceiver>) {
      rx.process();
      while (auto e = rx.take())
        if (e->status == OstrelF2F4kReceiver::kGoodFrame) frames.emplace_back(e->bytes.begin(), e->bytes.end());
    } else if constexpr (std::is_same_v<Receiver, OstrelF2F1kReceiver>) {
      if (rx.process() == kOstrelFrameReady) frames.emplace_back(rx.frame().begin(), rx.frame().end());
    } else {
      rx.process();
      auto f = rx.takeFrame();
      if (!f.empty()) frames.emplace_back(f.begin(), f.end());
    }
  }
  return frames;
}

struct Link {
  const char* name;
  OstrelAudioLink link;
  size_t block;     // recorded buffer, 0.2 s
  bool halveRate;   // played at twice the recording rate
};
const Link kLinks[] = {
    {"F2F 4k", OstrelAudioLink::F2F4k, 6400, false},
    {"F2F 1k", OstrelAudioLink::F2F1k, 1600, true},
    {"FSK", OstrelAudioLink::Fsk, 1600, true},
};

// The sound of `frame` on `link` at the receiving rate, after `lead` samples
// of silence and followed by a quiet tail.
Samples sound(OstrelAudioSynthesizer& synth, const Link& link, const platform::Bytes& frame, size_t lead) {
  const auto played = synth.synthesize(frame);
  EXPECT_FALSE(played.empty());
  Samples s(lead, 0);
  const Samples body = link.halveRate ? halfRate(played) : Samples(played.begin(), played.end());
  s.insert(s.end(), body.begin(), body.end());
  s.insert(s.end(), 2 * link.block, 0);
  return s;
}

template <typename F>
void forReceiver(const Link& link, F&& f) {
  switch (link.link) {
    case OstrelAudioLink::F2F4k:
      f(*std::make_unique<OstrelF2F4kReceiver>());
      break;
    case OstrelAudioLink::F2F1k:
      f(*std::make_unique<OstrelF2F1kReceiver>());
      break;
    case OstrelAudioLink::Fsk:
      f(*std::make_unique<OstrelFskReceiver>());
      break;
  }
}

TEST(OstrelAudioModem, F2FBitsHaveWholeSampleCounts) {
  struct Case {
    OstrelAudioLink link;
    size_t samples;
  };
  // 64 samples of silence, then (100 + 10 + 3) bits of 8 or 16 samples.
  for (const auto& c : {Case{OstrelAudioLink::F2F4k, 968}, Case{OstrelAudioLink::F2F1k, 1872}}) {
    OstrelAudioSynthesizer synth(c.link);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(synth.synthesize(H("6D")).size(), c.samples);
  }
}

TEST(OstrelAudioModem, FskCarriesPhaseAndFractionAcrossMessages) {
  OstrelAudioSynthesizer synth(OstrelAudioLink::Fsk);
  // 320 + 80 + 10 + 3 = 413 bits of 13, 13, 14, ... samples; the next message
  // goes on with the pattern where this one left it.
  EXPECT_EQ(synth.synthesize(H("00")).size(), 5506u);
  EXPECT_EQ(synth.synthesize(H("00")).size(), 5507u);
  const auto third = synth.synthesize(H("00"));
  ASSERT_EQ(third.size(), 5507u);

  // Every bit turns the phase by exactly omega / baud, so after the three
  // messages the phase is fixed by the counts of ones and zeros; the fourth
  // message starts from it (its first bit is a 0).
  const double zero = 13822.996, one = 7539.816;
  const int zeros = 3 * (160 + 9), ones = 3 * (160 + 80 + 1 + 3);
  const double phase = (zeros * zero + ones * one) / 1200;
  const double carry = 3 * 413 * 16000.0 / 1200 - std::floor(3 * 413 * 16000.0 / 1200);
  const double expected = 32760 * std::sin(phase + zero * (1 - carry) / 16000);
  const auto fourth = synth.synthesize(H("00"));
  EXPECT_NEAR(fourth[0], expected, 40);
  EXPECT_NEAR(fourth[1], 32760 * std::sin(phase + zero * (2 - carry) / 16000), 40);
}

TEST(OstrelAudioModem, RefusesMessagesLongerThanItsBuffer) {
  for (const auto& c : {std::pair{OstrelAudioLink::F2F4k, 788}, {OstrelAudioLink::F2F1k, 389},
                        {OstrelAudioLink::Fsk, 439}}) {
    OstrelAudioSynthesizer synth(c.first);
    const auto fits = synth.synthesize(platform::Bytes(static_cast<size_t>(c.second), 0x55));
    EXPECT_FALSE(fits.empty());
    EXPECT_LE(fits.size(), OstrelAudioSynthesizer::kBufferSamples);
    EXPECT_TRUE(synth.synthesize(platform::Bytes(static_cast<size_t>(c.second) + 1, 0x55)).empty());
  }
}

TEST(OstrelAudioModem, EachLinkReceivesWhatItSynthesized) {
  const platform::Bytes frames[] = {kKsnReply, reply(run(300, 0x20)), reply(H("00 0B 01 00 00 01 23"))};
  for (const auto& link : kLinks) {
    OstrelAudioSynthesizer synth(link.link);
    forReceiver(link, [&](auto& rx) {
      // Several replies in a row, each starting somewhere inside a block.
      Samples all;
      size_t lead = 333;
      for (const auto& f : frames) {
        const auto s = sound(synth, link, f, lead);
        all.insert(all.end(), s.begin(), s.end());
        lead += 1021;
      }
      const auto got = receive(rx, all, link.block);
      ASSERT_EQ(got.size(), std::size(frames)) << link.name;
      for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], frames[i]) << link.name << " reply " << i;
    });
  }
}

TEST(OstrelAudioModem, OversizedBlocksChangeNothing) {
  for (const auto& link : kLinks) {
    OstrelAudioSynthesizer synth(link.link);
    forReceiver(link, [&](auto& rx) {
      const auto s = sound(synth, link, kKsnReply, 100);
      const size_t half = 100 + (s.size() - 100 - 2 * link.block) / 2;  // inside the burst
      const Samples first(s.begin(), s.begin() + static_cast<long>(half));
      const Samples rest(s.begin() + static_cast<long>(half), s.end());
      EXPECT_TRUE(receive(rx, first, link.block).empty());
      const Samples tooLong(link.link == OstrelAudioLink::F2F4k ? 8193 : 2049, 20000);
      EXPECT_FALSE(rx.store(tooLong)) << link.name;
      // The refused block was never stored, so process() sees nothing new.
      if constexpr (std::is_same_v<std::decay_t<decltype(rx)>, OstrelF2F4kReceiver>)
        rx.process();
      else
        EXPECT_NE(rx.process(), kOstrelFrameReady);
      const auto got = receive(rx, rest, link.block);
      ASSERT_EQ(got.size(), 1u) << link.name;
      EXPECT_EQ(got[0], kKsnReply) << link.name;
    });
  }
}

TEST(OstrelAudioModem, DropsRepliesWhoseLengthOrCheckIsWrong) {
  auto longer = kKsnReply;
  longer[2] = static_cast<uint8_t>(longer[2] + 1);  // one byte more than follow
  longer.back() ^= 0x01;                             // check byte right for the new length field
  auto badCheck = kKsnReply;
  badCheck.back() ^= 0xFF;
  for (const auto& link : kLinks) {
    for (const auto* f : {&longer, &badCheck}) {
      OstrelAudioSynthesizer synth(link.link);
      forReceiver(link, [&](auto& rx) {
        const auto s = sound(synth, link, *f, 200);
        EXPECT_TRUE(receive(rx, s, link.block).empty()) << link.name;
        // The receiver is ready for the next reply.
        const auto good = receive(rx, sound(synth, link, kKsnReply, 200), link.block);
        ASSERT_EQ(good.size(), 1u) << link.name;
        EXPECT_EQ(good[0], kKsnReply);
      });
    }
  }
}

TEST(OstrelAudioModem, F2F4kBadBurstIsQueuedAsBadEntry) {
  OstrelAudioSynthesizer synth(OstrelAudioLink::F2F4k);
  OstrelF2F4kReceiver rx;
  auto bad = kKsnReply;
  bad.back() ^= 0xFF;
  const auto s = sound(synth, kLinks[0], bad, 10);
  ASSERT_TRUE(rx.store({s.data(), std::min<size_t>(s.size(), 8192)}));
  rx.process();
  const auto entry = rx.take();
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->status, OstrelF2F4kReceiver::kBadFrame);
  EXPECT_TRUE(entry->bytes.empty());
  EXPECT_FALSE(rx.take().has_value());
}

TEST(OstrelAudioModem, F2F4kPreambleDiscardsEarlierBytes) {
  struct Case {
    int onesBetween;
    bool delivered;
  };
  // A stray byte before the frame: 20 ones or more before the frame's start
  // bit mark a new preamble and the stray byte is forgotten; fewer keep it in
  // front of the 'm', and the burst is no reply.
  for (const auto& c : {Case{25, true}, Case{20, true}, Case{12, false}}) {
    SquareWave w;
    w.silence(200);
    w.ones(100);
    w.byte(0x42);
    w.ones(c.onesBetween - 1);  // the stray byte's stop bit is a one too
    for (uint8_t b : kKsnReply) w.byte(b);
    w.ones(3);
    w.silence(400);
    OstrelF2F4kReceiver rx;
    const auto got = receive(rx, w.samples, 6400);
    EXPECT_EQ(got.size(), c.delivered ? 1u : 0u) << c.onesBetween;
    if (!got.empty()) {
      EXPECT_EQ(got[0], kKsnReply);
    }
  }
}

}  // namespace
