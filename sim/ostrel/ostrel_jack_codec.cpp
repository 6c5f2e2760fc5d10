#include "sim/ostrel/ostrel_jack_codec.h"

#include <cmath>
#include <numbers>

namespace sim {

namespace {

struct LinkFacts {
  double baud;
  double lowTone, highTone;  // Hz: the tones of a 1 and of a 0
  bool square;
};

LinkFacts factsOf(OstrelJackLink link) {
  switch (link) {
    case OstrelJackLink::F2F1k: return {1000, 1000, 2000, true};
    case OstrelJackLink::F2F4k: return {4000, 4000, 8000, true};
    case OstrelJackLink::Fsk: break;
  }
  return {1200, 1200, 2200, false};
}

constexpr int kPreambleOnes = 100;
constexpr int kFskPairs = 160;
constexpr int kFskOnes = 80;
constexpr int kTrailer = 3;
constexpr double kQuietBefore = 0.004;  // seconds
constexpr double kQuietAfter = 0.02;

class Writer {
 public:
  Writer(const LinkFacts& facts, float amplitude, double rate)
      : facts_(facts), amplitude_(amplitude), rate_(rate), perBit_(rate / facts.baud) {}
  void quiet(double seconds) { out.insert(out.end(), static_cast<size_t>(seconds * rate_), 0.0f); }
  void bit(int value) {
    // Whole samples per bit with the fraction carried, the tone's phase (in
    // cycles) running on across bits.
    due_ += perBit_;
    const double step = (value ? facts_.lowTone : facts_.highTone) / rate_;
    while (static_cast<double>(written_) < due_ - 1e-9) {
      const double frac = cycles_ - std::floor(cycles_);
      const float v = facts_.square ? (frac < 0.5 ? amplitude_ : -amplitude_)
                                    : static_cast<float>(amplitude_ * std::sin(2 * std::numbers::pi * cycles_));
      out.push_back(v);
      cycles_ += step;
      ++written_;
    }
  }
  void byte(uint8_t b) {
    bit(0);
    for (int k = 0; k < 8; ++k) bit(b >> k & 1);
    bit(1);
  }
  std::vector<float> out;

 private:
  LinkFacts facts_;
  float amplitude_;
  double rate_, perBit_;
  double due_ = 0, cycles_ = 0;
  size_t written_ = 0;
};

}  // namespace

const char* ostrelJackLinkName(OstrelJackLink link) {
  switch (link) {
    case OstrelJackLink::F2F1k: return "F2F 1k";
    case OstrelJackLink::F2F4k: return "F2F 4k";
    case OstrelJackLink::Fsk: break;
  }
  return "FSK";
}

double ostrelJackReplyRate(OstrelJackLink link) { return link == OstrelJackLink::F2F4k ? 32000 : 8000; }

std::vector<float> ostrelJackEncode(OstrelJackLink link, const platform::Bytes& frame, float amplitude, double rate) {
  const LinkFacts facts = factsOf(link);
  Writer w(facts, amplitude, rate);
  w.quiet(kQuietBefore);
  // The writer counts samples from the start of the tones.
  const size_t lead = w.out.size();
  Writer tones(facts, amplitude, rate);
  if (!facts.square) {
    for (int i = 0; i < kFskPairs; ++i) {
      tones.bit(0);
      tones.bit(1);
    }
    for (int i = 0; i < kFskOnes; ++i) tones.bit(1);
  } else {
    for (int i = 0; i < kPreambleOnes; ++i) tones.bit(1);
  }
  for (uint8_t b : frame) tones.byte(b);
  for (int i = 0; i < kTrailer; ++i) tones.bit(1);
  w.out.insert(w.out.end(), tones.out.begin(), tones.out.end());
  w.out.resize(lead + tones.out.size() + static_cast<size_t>(kQuietAfter * rate), 0.0f);
  return std::move(w.out);
}

// ---------------------------------------------------------------------------

namespace {
constexpr float kDeadZone = 0.02f;
constexpr double kQuietBits = 4;  // this much quiet ends a message
constexpr double kPreambleBits = 20;
}  // namespace

void OstrelJackListener::setLink(OstrelJackLink link) {
  link_ = link;
  heard_.clear();
  quiet_ = 0;
}

void OstrelJackListener::feed(const float* samples, size_t count, double rate, std::vector<platform::Bytes>& messages) {
  const double perBit = rate / factsOf(link_).baud;
  for (size_t i = 0; i < count; ++i) {
    const float x = samples[i];
    if (std::fabs(x) > kDeadZone) {
      quiet_ = 0;
      heard_.push_back(x);
      continue;
    }
    if (heard_.empty()) continue;
    heard_.push_back(x);
    if (++quiet_ > static_cast<size_t>(kQuietBits * perBit)) {
      heard_.resize(heard_.size() - quiet_);
      finish(rate, messages);
      heard_.clear();
      quiet_ = 0;
    }
  }
}

void OstrelJackListener::finish(double rate, std::vector<platform::Bytes>& messages) {
  const LinkFacts f = factsOf(link_);
  const double perBit = rate / f.baud;
  const size_t n = heard_.size();
  const auto window = static_cast<size_t>(std::lround(perBit));
  if (n < window * 30) return;
  // Running sums of the samples against both tones, so that the energy of
  // each tone over any one-bit window is a difference of two sums.
  struct Sums {
    std::vector<double> c, s;
  };
  auto sumsFor = [&](double hz) {
    Sums out{std::vector<double>(n + 1), std::vector<double>(n + 1)};
    const double w = 2 * std::numbers::pi * hz / rate;
    for (size_t k = 0; k < n; ++k) {
      out.c[k + 1] = out.c[k] + heard_[k] * std::cos(w * static_cast<double>(k));
      out.s[k + 1] = out.s[k] + heard_[k] * std::sin(w * static_cast<double>(k));
    }
    return out;
  };
  const Sums low = sumsFor(f.lowTone), high = sumsFor(f.highTone);
  // The tone of the bit-long window from `at`: 1 the low tone, 0 the high.
  auto toneAt = [&](double at) {
    const auto from = static_cast<size_t>(std::max(0.0, at));
    const size_t to = std::min(n, from + window);
    auto energy = [&](const Sums& e) {
      const double c = e.c[to] - e.c[from], s = e.s[to] - e.s[from];
      return c * c + s * s;
    };
    return energy(low) >= energy(high) ? 1 : 0;
  };
  // The first start bit after at least 20 bits of ones. A window turns to
  // the high tone once more than half of it is past the edge.
  const double last = static_cast<double>(n - window);
  double edge = -1;
  double run = 0;
  for (double at = 0; at <= last; at += 1) {
    if (toneAt(at)) {
      run += 1;
    } else if (run >= kPreambleBits * perBit) {
      edge = at + perBit / 2;
      break;
    } else {
      run = 0;
    }
  }
  platform::Bytes bytes;
  while (edge >= 0 && edge + 10 * perBit <= static_cast<double>(n) + perBit) {
    uint8_t value = 0;
    for (int k = 0; k < 8; ++k) value |= static_cast<uint8_t>(toneAt(edge + (k + 1) * perBit) << k);
    if (!toneAt(edge + 9 * perBit)) break;  // framing error
    bytes.push_back(value);
    // The next start bit follows at once, or the message is over.
    double next = edge + 9.5 * perBit;
    while (next <= last && toneAt(next)) next += 1;
    if (next > last || next - (edge + 9.5 * perBit) > 2 * perBit) break;
    edge = next + perBit / 2;
  }
  if (!bytes.empty()) messages.push_back(std::move(bytes));
}

}  // namespace sim
