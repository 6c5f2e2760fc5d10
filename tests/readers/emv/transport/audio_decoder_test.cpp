// The Manchester decoder: preamble and start detection, the end of a packet by
// silence or by its length, and the three result slots.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"
#include "readers/emv/transport/audio_decoder.h"

namespace {

using platform::Bytes;

// A square wave (0 = high then low, 1 = low then high) of the bits at `rate`,
// with half bits at whole samples without drift, between stretches of silence.
std::vector<int16_t> manchester(const std::vector<int>& bits, double rate) {
  const double half = 44100.0 / rate / 2;
  std::vector<int16_t> out(200, 0);
  for (size_t i = 0; i < 2 * bits.size(); ++i) {
    const auto from = static_cast<size_t>(std::floor(static_cast<double>(i) * half));
    const auto to = static_cast<size_t>(std::floor(static_cast<double>(i + 1) * half));
    const bool high = (bits[i / 2] == 0) == (i % 2 == 0);
    for (size_t k = from; k < to; ++k) (void)k, out.push_back(high ? 20000 : -20000);
  }
  out.insert(out.end(), 400, 0);
  return out;
}

std::vector<int> bitsOf(const Bytes& bytes) {
  std::vector<int> bits;
  for (uint8_t b : bytes)
    for (int k = 7; k >= 0; --k) bits.push_back((b >> k) & 1);
  return bits;
}

// `zeros` preamble bits, the start bit, the bytes and six trailing bits that
// let the last data bits be classified.
std::vector<int16_t> reply(const Bytes& bytes, double rate, int zeros = 60) {
  std::vector<int> bits(static_cast<size_t>(zeros), 0);
  bits.push_back(1);
  for (int b : bitsOf(bytes)) bits.push_back(b);
  for (int b : {0, 1, 0, 1, 0, 1}) bits.push_back(b);
  return manchester(bits, rate);
}

Bytes counting(uint8_t first, Bytes header, size_t total) {
  // Sized first, then filled: GCC 12 misreads an insert after a one-byte
  // list initialisation as an overflow (-Warray-bounds) in optimised builds.
  Bytes b(1 + header.size());
  b[0] = first;
  std::copy(header.begin(), header.end(), b.begin() + 1);
  while (b.size() < total) b.push_back(static_cast<uint8_t>(b.size() * 7));
  return b;
}

class Notifications {
 public:
  Notifications() {
    auto& c = platform::NotificationCenter::defaultCenter();
    tokens_[0] = c.addObserver(AE1_DecoderController::kNotifSignalStart, nullptr, [this](const auto&) { ++starts; });
    tokens_[1] = c.addObserver(AE1_DecoderController::kNotifSignalEnd, nullptr, [this](const auto&) { ++ends; });
  }
  ~Notifications() {
    for (auto t : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(t);
  }
  std::atomic<int> starts{0}, ends{0};

 private:
  platform::NotificationCenter::Token tokens_[2];
};

TEST(ManchesterDecoder, FortyEightPreamblePairsBeforeAFullBitStartReception) {
  // Half-bit intervals of 3 samples at 7350 bit/s, then a full bit. Where the
  // low-pass filter switches on, the first intervals bend and the count
  // restarts, so the preamble length is swept and the count that met the full
  // bit is read back: reception starts exactly from 48 pairs, with bit level 1.
  bool saw47 = false, saw48 = false;
  for (int halves = 44; halves <= 64; ++halves) {
    SCOPED_TRACE(halves);
    AE1_ManchesterRealTimeDecoder d;
    d.setDataRate(7350);
    d.setEndDetection(0);
    std::vector<int> lengths(static_cast<size_t>(halves), 3);
    lengths.push_back(6);
    lengths.push_back(3);
    for (int i = 0; i < 100; ++i) d.decodeSample(0);
    int level = 20000;
    int pairs = -1;
    bool started = false;
    auto feed = [&](double v) {
      const int before = d.receiveState();
      const int count = d.pairCount;
      d.decodeSample(v);
      if (before == 1 && d.receiveState() != 1) {
        pairs = count;
        started = d.receiveState() == 2;
      }
    };
    for (int len : lengths) {
      for (int k = 0; k < len; ++k) feed(level);
      level = -level;
    }
    for (int k = 0; k < 11; ++k) feed(level);  // edges are seen 10 samples late
    if (pairs < 40) continue;  // the full bit met a restarted preamble
    EXPECT_EQ(started, pairs >= 48) << pairs;
    if (started) {
      EXPECT_EQ(d.bitLevel, 1);
    }
    saw47 = saw47 || pairs == 47;
    saw48 = saw48 || pairs == 48;
  }
  EXPECT_TRUE(saw47 && saw48);
}

TEST(ManchesterDecoder, SilenceEndsAPacketWithItsWholeBytes) {
  for (double rate : {7350.0, 4000.0}) {
    SCOPED_TRACE(rate);
    Notifications seen;
    AE1_DecoderController c;
    c.SetDataRate(rate);
    c.setDecodeMethod_EndDetectBySlience();
    const Bytes sent{0x30, 0x01, 0xA5, 0x5A, 0xFF, 0x00};
    const auto samples = reply(sent, rate);
    c.decodeSignal(samples.data(), static_cast<uint32_t>(samples.size()));
    EXPECT_EQ(seen.starts, 1);
    EXPECT_EQ(seen.ends, 1);
    EXPECT_EQ(c.getSignalResult(), sent);
    EXPECT_TRUE(c.getSignalResult().empty());
  }
}

TEST(ManchesterDecoder, ByLengthThePacketHeaderSaysWhereItEnds) {
  struct Case {
    const char* name;
    Bytes sent;
    size_t published;  // 0: nothing
  } cases[] = {
      {"0x55, payload 10", counting(0x55, {0x00, 10, 0}, 20), 16},
      {"unknown type 0x30", counting(0x30, {0x00, 10, 0}, 20), 0},
      {"0x15, payload 0x0300 is held to 400", counting(0x15, {0x00, 0x03}, 410), 404},
      {"0xF1, payload 2", counting(0xF1, {2}, 8), 5},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Notifications seen;
    AE1_DecoderController c;
    c.SetDataRate(7350);
    c.setDecodeMethod_EndDetectByLength();
    const auto samples = reply(k.sent, 7350);
    c.decodeSignal(samples.data(), static_cast<uint32_t>(samples.size()));
    EXPECT_EQ(seen.ends, k.published ? 1 : 0);
    EXPECT_EQ(c.getSignalResult(), Bytes(k.sent.begin(), k.sent.begin() + static_cast<long>(k.published)));
  }
}

TEST(ManchesterDecoder, FourUncollectedPacketsLeaveTheThreeNewestInOrder) {
  std::mutex mutex;
  std::vector<std::string> logged;
  platform::log::setSink([&](platform::log::Level, std::string_view, std::string_view m) {
    std::lock_guard lock(mutex);
    logged.emplace_back(m);
  });
  AE1_DecoderController c;
  c.SetDataRate(7350);
  c.setDecodeMethod_EndDetectBySlience();
  for (uint8_t n = 1; n <= 4; ++n) {
    const auto samples = reply({0x40, n}, 7350);
    c.decodeSignal(samples.data(), static_cast<uint32_t>(samples.size()));
  }
  EXPECT_TRUE(c.getSignalResult().empty());
  EXPECT_EQ(c.getSignalResult(), (Bytes{0x40, 2}));
  EXPECT_EQ(c.getSignalResult(), (Bytes{0x40, 3}));
  EXPECT_EQ(c.getSignalResult(), (Bytes{0x40, 4}));
  EXPECT_TRUE(c.getSignalResult().empty());
  platform::log::setSink(nullptr);
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "ERROR - AE index out of range 6"), 1);
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "ERROR - AE index out of range 1"), 1);
}

TEST(ManchesterDecoder, HowCyclesCutTheSamplesChangesNothing) {
  // A cycle is decoded up to each sample that starts or ends a packet and
  // then on from the next one: one-sample cycles, short ones, the audio
  // unit's 512 and the whole line at once give the same notifications in
  // the same order and the same packets.
  const std::vector<Bytes> sent{{0x30, 0x01, 0xA5}, {0x41, 0x5A, 0xFF, 0x00, 0x12}, {0x52, 0x66}};
  for (double rate : {7350.0, 4000.0}) {
    std::vector<int16_t> line;
    for (const Bytes& b : sent)
      for (int16_t v : reply(b, rate)) line.push_back(v);
    for (size_t cycle : {line.size(), size_t{1}, size_t{7}, size_t{512}}) {
      SCOPED_TRACE(std::to_string(rate) + " bit/s, cycles of " + std::to_string(cycle));
      auto& center = platform::NotificationCenter::defaultCenter();
      std::string order;
      const auto start = center.addObserver(AE1_DecoderController::kNotifSignalStart, nullptr, [&](const auto&) { order += 'S'; });
      const auto end = center.addObserver(AE1_DecoderController::kNotifSignalEnd, nullptr, [&](const auto&) { order += 'E'; });
      AE1_DecoderController c;
      c.SetDataRate(rate);
      c.setDecodeMethod_EndDetectBySlience();
      for (size_t at = 0; at < line.size(); at += cycle)
        c.decodeSignal(line.data() + at, static_cast<uint32_t>(std::min(cycle, line.size() - at)));
      center.removeObserver(start);
      center.removeObserver(end);
      EXPECT_EQ(order, "SESESE");
      for (const Bytes& b : sent) EXPECT_EQ(c.getSignalResult(), b);
    }
  }
}

}  // namespace
