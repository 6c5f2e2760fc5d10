#pragma once
// What a simulated reader on the headset jack hears, gathered into waveforms:
// a sample at or above kHeard starts one, kEndOfWaveform silent frames in a row
// end it (the silence is kept, so the reader's own decoder sees the tail). The
// right channel is read, the left where the right is silent. Not thread-safe:
// the reader calls it under its own lock.

#include <cmath>
#include <cstddef>
#include <vector>

namespace sim {

class WaveformGatherer {
 public:
  static constexpr float kHeard = 0.05f;        // what counts as sound on the output
  static constexpr size_t kEndOfWaveform = 16;  // silent frames that end a waveform

  // leadingSilence: each waveform starts with one silent sample before the
  // first sound (what the readers' line decoders expect of a waveform).
  explicit WaveformGatherer(bool leadingSilence = true) : leadingSilence_(leadingSilence) {}

  // The waveforms these frames ended, in order.
  std::vector<std::vector<float>> add(const float* left, const float* right, size_t frames) {
    std::vector<std::vector<float>> done;
    for (size_t i = 0; i < frames; ++i) {
      const float v = right[i] != 0.0f ? right[i] : left[i];
      if (std::fabs(v) >= kHeard) {
        if (leadingSilence_ && listening_.empty()) listening_.push_back(0.0f);
        listening_.push_back(v);
        silentRun_ = 0;
      } else if (!listening_.empty()) {
        listening_.push_back(0.0f);
        if (++silentRun_ >= kEndOfWaveform) {
          done.push_back(std::move(listening_));
          listening_.clear();
          silentRun_ = 0;
        }
      }
    }
    return done;
  }
  // Drops a waveform half heard (a reader unplugged or reset).
  void clear() {
    listening_.clear();
    silentRun_ = 0;
  }

 private:
  bool leadingSilence_;
  std::vector<float> listening_;
  size_t silentRun_ = 0;
};

}  // namespace sim
