#pragma once
// The simulated Ostrel reader's own modem for the headset jack, written from
// the line formats and sharing nothing with the stack:
// - F2F (1000 or 4000 baud): a bit 1 is one period of the baud frequency, a
//   0 two periods of twice it, as a square wave;
// - FSK (1200 baud): a phase-continuous sine, 1200 Hz for a 1 and 2200 Hz
//   for a 0.
// A byte is a start bit 0, eight data bits least significant first and a
// stop bit 1. The reader speaks at 8000 samples/s (F2F 1k, FSK) or 32000
// (F2F 4k) and hears the phone at whatever rate the jack gives it.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/foundation/value.h"

namespace sim {

enum class OstrelJackLink { F2F1k, F2F4k, Fsk };

const char* ostrelJackLinkName(OstrelJackLink link);
// The rate the reader speaks at on `link`.
double ostrelJackReplyRate(OstrelJackLink link);

// A reply frame as the reader plays it: a little quiet, the preamble (100
// ones on F2F; 160 pairs of 0 then 1 and 80 ones on FSK), the bytes, three
// ones, then quiet. Samples in [-amplitude, amplitude] at `rate`.
std::vector<float> ostrelJackEncode(OstrelJackLink link, const platform::Bytes& frame, float amplitude, double rate);
inline std::vector<float> ostrelJackEncode(OstrelJackLink link, const platform::Bytes& frame, float amplitude) {
  return ostrelJackEncode(link, frame, amplitude, ostrelJackReplyRate(link));
}

// What the reader hears of the phone on one link: a message runs from the
// first sound to a stretch of quiet; each bit-long window is given the tone
// whose energy in it is larger (the sound correlated with both tones), and
// bytes are read by the bit clock, set again at every start bit. Only bytes
// after a run of at least 20 ones count.
class OstrelJackListener {
 public:
  explicit OstrelJackListener(OstrelJackLink link) : link_(link) {}
  void setLink(OstrelJackLink link);
  // Answers each message completed within these samples.
  void feed(const float* samples, size_t count, double rate, std::vector<platform::Bytes>& messages);

 private:
  void finish(double rate, std::vector<platform::Bytes>& messages);

  OstrelJackLink link_;
  std::vector<float> heard_;  // the message so far, from its first sound
  size_t quiet_ = 0;
};

}  // namespace sim
