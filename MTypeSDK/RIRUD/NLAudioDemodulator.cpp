/*
 * Decodes FSK frames from 16-bit capture samples by cutting the signal into half-waves and sorting
 * them by width. fskCaptureBuffer starts storing buffers once fskFindSyncStart sees a run of alike
 * loud half-waves. It ends the run when fskTailHasSignal finds the buffer's tail quiet or the
 * store fills. fskDecodeSamples picks a decoder by the width class left in the process-wide sync
 * record: classes 0 and 2 read half-wave widths after a preamble, classes 1 and 3 read full-period
 * widths. Both hand their bits to fskAssembleBytes, which checks parity and a checksum before
 * appending the frame to FskFrames.
 */
#include "MTypeSDK/RIRUD/NLAudioDemodulator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "MTypeSDK/RIRUD/NLAudioFrames.h"

namespace {

struct HalfWave {
  int32_t end;  // the sample that ended it (the next one's first), or the end searched
  int32_t width;
  // The largest sample of the half-wave's sign.
  int32_t peak;
  // False when the search end came before the sign changed.
  bool complete;
};

// Strictly beyond ±kFskAmplitude; a sample equal to it is quiet.
inline bool loud(int32_t sample) { return sample > kFskAmplitude || sample < -kFskAmplitude; }

// Strict cut: ends at the first sample not strictly of its sign. A half-wave
// begun on a zero sample takes its sign (and a width) from the first non-zero
// sample after it.
inline HalfWave strictHalf(const int16_t* x, int32_t j, int32_t end) {
  int32_t v = x[j];
  int32_t width = 1;
  int32_t peak = v;
  for (int32_t k = j + 1; k < end; ++k) {
    const int32_t y = x[k];
    if (v == 0) {
      if (y != 0) {
        ++width;
        v = y;
        peak = y;
      }
      continue;
    }
    // Example: 5, 7, 0, -3 from j ends at the 0, with width 2 and peak 7.
    if (v > 0 ? y <= 0 : y >= 0) return {k, width, peak, true};
    ++width;
    if (v > 0 ? y > peak : y < peak) peak = y;
  }
  return {end, width, peak, false};
}

// Loose cut: ends only at the first sample strictly of the opposite sign;
// zeros belong to the half-wave in progress.
inline HalfWave looseHalf(const int16_t* x, int32_t j, int32_t end) {
  // Example: 5, 0, 0, 7, -3 gives width 4 and ends at the -3.
  int32_t sign = x[j] > 0 ? 1 : x[j] < 0 ? -1 : 0;
  int32_t width = 1;
  int32_t peak = x[j];
  for (int32_t k = j + 1; k < end; ++k) {
    const int32_t y = x[k];
    if (sign == 0) {
      if (y != 0) {
        sign = y > 0 ? 1 : -1;
        peak = y;
      }
    } else if (sign > 0 ? y < 0 : y > 0) {
      return {k, width, peak, true};
    }
    ++width;
    // An all-zero half-wave keeps x[j] as its peak.
    if (sign > 0 ? y > peak : sign < 0 && y < peak) peak = y;
  }
  return {end, width, peak, false};
}

// Examples: 8 gives 0, 9 and 13 give 1, 14 and 21 give 2, 22 gives 3.
inline int32_t widthClass(int32_t w) { return w < 9 ? 0 : w < 14 ? 1 : w < 22 ? 2 : 3; }

// The width range of each class; the largest bound matches the 28 cap used by the sync search.
constexpr int32_t kClassMin[4] = {3, 9, 14, 22};
constexpr int32_t kClassMax[4] = {8, 13, 21, 28};

}  // namespace

FskSyncRecord& fskSyncRecord() {
  // One record for the process, shared by every search and decoder.
  static FskSyncRecord record;
  return record;
}

int32_t fskFindSyncStart(const int16_t* x, int32_t first, int32_t end) {
  FskSyncRecord& record = fskSyncRecord();
  // Cleared first, so a failed search leaves class -1 for fskDecodeSamples.
  record.set(-1, -1);
  int32_t i = std::max(first, 0);
  while (i < end) {
    if (!loud(x[i])) {
      ++i;
      continue;
    }
    int32_t j = i;
    int32_t prevWidth = -1;
    int32_t prevClass = -1;
    int32_t run = 0;
    int32_t halfPos = 0;
    int32_t halfNeg = 0;
    int32_t next;
    for (;;) {
      const HalfWave hw = strictHalf(x, j, end);
      if (!hw.complete) {
        next = end;
        break;
      }
      const int32_t w = hw.width;
      // Each half-wave must pass half the previous peak of the same sign; halfPos and halfNeg
      // start at 0.
      const bool beyond = hw.peak > 0 ? hw.peak > halfPos : hw.peak < halfNeg;
      if (w < 3 || w > 28 || !loud(hw.peak) || !beyond) {
        // The scan resumes one sample past the rejected half-wave.
        next = hw.end + 1;
        break;
      }
      const int32_t c = widthClass(w);
      // Example: widths 10, 11, 12 raise run to 3; a width of 14 changes class and run restarts at
      // 1.
      run = (prevWidth >= 0 && prevClass == c && std::abs(w - prevWidth) < 3) ? run + 1 : 1;
      if (hw.peak > 0)
        halfPos = hw.peak / 2;
      else
        halfNeg = hw.peak / 2;
      prevWidth = w;
      prevClass = c;
      if (run >= 9) {
        // Records where this scan began, not where the ninth alike half-wave ended.
        record.set(i, c);
        return i;
      }
      j = hw.end;
    }
    i = next;
  }
  return -1;
}

int32_t fskTailHasSignal(const int16_t* x, int32_t first, int32_t end) {
  if (end <= 0) return -1;
  if (end <= first) return end;
  // Scans backward over at most the last 500 samples; end 8000 covers 7999 down to 7500.
  const int32_t limit = std::max(first, end - 500);
  int32_t k = end - 1;
  int32_t counter = 0;
  while (k >= limit) {
    int32_t v = x[k];
    int32_t width = 1;
    int32_t peak = v;
    int32_t t = k - 1;
    bool complete = false;
    for (; t >= limit; --t) {
      const int32_t y = x[t];
      if (v == 0) {
        if (y != 0) {
          ++width;
          v = y;
          peak = y;
        }
        continue;
      }
      if (v > 0 ? y <= 0 : y >= 0) {
        complete = true;
        break;
      }
      ++width;
      if (v > 0 ? y > peak : y < peak) peak = y;
    }
    // A half-wave still uncut at the limit means the tail is quiet.
    if (!complete) return end;
    const bool valid = width >= 3 && width <= 28 && loud(peak);
    counter = valid ? counter + 1 : 0;
    // Four valid half-waves in a row mean the signal is still present.
    if (counter > 3) return -1;
    k = t;
  }
  return end;
}

// count must be non-zero; callers pass more than 7. Example: sum 40, count 8 gives avgHalf 5,
// avgPeriod 10, halfMin 3, halfMax 7, periodMax 13.
void fskMeasurePreamble(int32_t start, int32_t sum, int32_t count, FskPreamble* m) {
  m->start = start;
  m->avgHalf = sum / count;
  m->avgPeriod = (2 * sum) / count;
  const double mean = static_cast<double>(sum) / static_cast<double>(count);
  m->halfMin = static_cast<int32_t>(std::trunc(0.7 * mean));
  m->halfMax = static_cast<int32_t>(std::trunc(1.5 * mean));
  m->periodMax = static_cast<int32_t>(std::trunc(1.3 * 2.0 * mean));
}

int32_t fskFindPreamble(const int16_t* x, int32_t first, int32_t end, FskPreamble* m) {
  int32_t i = std::max(first, 0);
  while (i < end) {
    if (!loud(x[i])) {
      ++i;
      continue;
    }
    int32_t j = i;
    int32_t n = 0;
    int32_t sum = 0;
    int32_t next;
    for (;;) {
      const HalfWave hw = looseHalf(x, j, end);
      if (!hw.complete) {
        next = end;
        break;
      }
      const bool amp = loud(hw.peak);
      // A loud half-wave of width 3 to 7 belongs to the preamble; more than 300 of them fails the
      // whole search.
      if (amp && hw.width >= 3 && hw.width <= 7) {
        if (n > 299) return -1;
        ++n;
        sum += hw.width;
        j = hw.end;
        continue;
      }
      if (amp && hw.width > 7 && n > 7) {
        // The first wider loud half-wave after more than 7 short ones ends the preamble, and data
        // starts at its middle.
        const int32_t start = hw.end - hw.width / 2;
        fskMeasurePreamble(start, sum, n, m);
        return start;
      }
      next = hw.end + 1;
      break;
    }
    i = next;
  }
  return -1;
}

int32_t fskDecodeHalfWaves(const int16_t* x, int32_t count, FskFrames* frames) {
  frames->clear();
  uint8_t bits[kFskMaxBits];
  int32_t first = 0;
  for (;;) {
    FskPreamble m;
    const int32_t found = fskFindPreamble(x, first, count, &m);
    // A result of 0 also stops the loop.
    if (found <= 0 || m.start < 0) break;
    int32_t stopped = m.start;
    if (m.start < count) {
      bool shortMode = true;
      int32_t n = 0;
      int32_t j = m.start;
      for (;;) {
        if (j >= count) {
          stopped = count;
          break;
        }
        const HalfWave hw = looseHalf(x, j, count);
        stopped = hw.end;
        if (!hw.complete) break;
        const int32_t w = hw.width;
        const bool amp = hw.peak >= kFskAmplitude || hw.peak <= -kFskAmplitude;
        if (w < m.halfMin || w > m.periodMax || !amp) break;
        const uint8_t symbol = hw.peak > 0 ? 1 : 0;
        // In short mode the half-wave must be no wider than halfMax + 1 and gives a bit. Out of
        // it, a width nearer avgHalf only restores short mode, while one nearer avgPeriod gives a
        // bit. Each bit is the peak's polarity.
        if (shortMode) {
          if (w > m.halfMax + 1) break;
          bits[n++] = symbol;
          shortMode = false;
        } else if (std::abs(w - m.avgHalf) < std::abs(w - m.avgPeriod)) {
          shortMode = true;
        } else {
          bits[n++] = symbol;
        }
        if (n >= static_cast<int32_t>(kFskMaxBits)) break;
        j = hw.end;
      }
      // More than 24 bits are needed before assembly is tried.
      if (n > 24) fskAssembleBytes(bits, n, frames);
    }
    if (frames->count >= kFskMaxFrames) break;
    // The next search starts 100 samples past the stop and ends within 500 samples of the buffer
    // end.
    first = stopped + 100;
    if (first < 1 || first >= count - 500) break;
  }
  return frames->count;
}

void fskMeasurePreambleByClass(int32_t start, int32_t sum, int32_t count, int32_t cls, FskPreamble* m) {
  m->start = start;
  // Rounded: sum 66 over 8 gives 16.5, stored as 17.
  m->avgPeriod = static_cast<int32_t>(std::lround(2.0 * sum / count));
  m->cls = cls;
}

int32_t fskFindPreambleByClass(const int16_t* x, int32_t first, int32_t end, int32_t cls, FskPreamble* m) {
  if (cls == -1) {
    if (fskFindSyncStart(x, first, end) < 0) return -1;
    // The class comes from the sync record just written.
    cls = fskSyncRecord().cls.load();
  }
  if (cls < 0 || cls > 3) return -1;
  const int32_t lo = kClassMin[cls];
  const int32_t hi = kClassMax[cls];
  int32_t i = std::max(first, 0);
  while (i < end) {
    if (!loud(x[i])) {
      ++i;
      continue;
    }
    int32_t j = i;
    int32_t n = 0;
    int32_t sum = 0;
    int32_t halfPos = 0;
    int32_t halfNeg = 0;
    int32_t next;
    for (;;) {
      const HalfWave hw = strictHalf(x, j, end);
      if (!hw.complete) {
        next = end;
        break;
      }
      const int32_t w = hw.width;
      const bool amp = loud(hw.peak);
      const bool beyond = hw.peak > 0 ? hw.peak > halfPos : hw.peak < halfNeg;
      // At most 300 preamble half-waves are accepted; later ones fall through.
      if (w >= lo && w <= hi && amp && beyond && n < 300) {
        ++n;
        sum += w;
        if (hw.peak > 0)
          halfPos = hw.peak / 2;
        else
          halfNeg = hw.peak / 2;
        j = hw.end;
        continue;
      }
      if (w < lo && amp && n > 7) {
        // The data starts at the first sample of the first half-wave narrower than the class
        // minimum.
        const int32_t start = hw.end - w;
        fskMeasurePreambleByClass(start, sum, n, cls, m);
        return start;
      }
      next = hw.end + 1;
      break;
    }
    i = next;
  }
  return -1;
}

int32_t fskDecodePeriodBits(const int16_t* x, int32_t count, const FskPreamble& m, uint8_t* bits,
                            int32_t* stoppedAt) {
  int32_t j = m.start;
  int32_t n = 0;
  if (j < 0 || j >= count) {
    *stoppedAt = std::max(j, 0);
    return 0;
  }
  const int32_t p = m.avgPeriod;
  // Width accumulates over two half-waves and is reset only after a period is classified.
  int32_t v = x[j];
  int32_t peak = v;
  int32_t width = 1;
  int32_t ends = 0;
  int32_t k = j + 1;
  for (; k < count; ++k) {
    const int32_t y = x[k];
    if (v == 0) {
      if (y != 0) {
        ++width;
        v = y;
        peak = y;
      }
      continue;
    }
    if (v > 0 ? y <= 0 : y >= 0) {
      // A quiet half-wave ends decoding.
      if (!loud(peak)) break;
      ++ends;
      v = y;
      peak = y;
      if (ends % 2 == 1) continue;  // the second half's first sample is not counted
      uint8_t bit;
      // Example with class 1 and p 17: periods 14 to 20 give 0, 9 to 13 give 1, and anything else
      // stops.
      if (m.cls == 1 && width >= p - 3 && width <= p + 3)
        bit = 0;
      else if (m.cls == 1 && width >= p - 8 && width <= p - 4)
        bit = 1;
      else if (m.cls == 3 && width >= p - 7 && width <= p + 7)
        bit = 0;
      else if (m.cls == 3 && width >= p - 20 && width <= p - 8)
        bit = 1;
      else
        break;
      bits[n++] = bit;
      width = 1;
      if (n >= static_cast<int32_t>(kFskMaxBits)) break;
      continue;
    }
    ++width;
    if (v > 0 ? y > peak : y < peak) peak = y;
  }
  *stoppedAt = k;
  return n;
}

int32_t fskDecodePeriods(const int16_t* x, int32_t first, int32_t count, FskFrames* frames) {
  frames->clear();
  uint8_t bits[kFskMaxBits];
  int32_t j = first;
  while (j < count) {
    FskPreamble m;
    const int32_t found = fskFindPreambleByClass(x, j, count, -1, &m);
    // With no sync or no preamble the whole decode returns -1.
    if (found < 0) return -1;
    // A search that does not move forward ends the loop.
    if (found <= j) break;
    j = found;
    int32_t stopped = j;
    const int32_t n = fskDecodePeriodBits(x, count, m, bits, &stopped);
    // Returns after the first frame that assembles.
    if (n > 24 && fskAssembleBytes(bits, n, frames) > 0) return frames->count;
    // Resumes where decoding stopped, at least one sample further on.
    j = std::max(stopped, j + 1);
  }
  return frames->count;
}

int32_t fskDecodeSamples(const int16_t* x, int32_t count, FskFrames* frames) {
  const int32_t cls = fskSyncRecord().cls.load();
  // An unknown class, such as -1 after a failed sync, returns -1.
  if (cls == 0 || cls == 2) return fskDecodeHalfWaves(x, count, frames);
  if (cls == 1 || cls == 3) return fskDecodePeriods(x, 0, count, frames);
  return -1;
}

int32_t fskAssembleBytes(const uint8_t* bits, int32_t m, FskFrames* frames) {
  // Groups are 8 data bits, most significant first, then a parity bit. Example: 59 bits give k 54
  // and 6 bytes.
  const int32_t k = m - 5;
  if (k < 9) return -1;
  const int32_t length = k / 9;
  uint8_t bytes[kFskMaxBits / 9 + 1];
  bool inverted = false;
  int32_t mismatches = 0;
  int32_t got = 0;
  for (int32_t b = 0; b < length && b * 9 + 9 <= m; ++b) {
    const uint8_t* group = bits + b * 9;
    int32_t value = 0;
    int32_t ones = 0;
    for (int t = 0; t < 8; ++t) {
      value = (value << 1) | group[t];
      ones += group[t];
    }
    int32_t expected = ones & 1;
    // The first group's parity decides whether every byte is complemented and every parity
    // expectation flipped.
    if (b == 0 && group[8] != expected) inverted = true;
    if (inverted) {
      value = ~value & 0xFF;
      expected ^= 1;
    }
    if (group[8] != expected) ++mismatches;
    bytes[got++] = static_cast<uint8_t>(value);
  }
  // k below 54 (fewer than 6 bytes) or any parity mismatch rejects the frame.
  if (k < 54 || mismatches > 0 || got < length) return -1;
  // The checksum of the bytes must equal the second-to-last byte.
  if (fskFrameChecksum(bytes, static_cast<size_t>(length)) != bytes[length - 2]) return -1;
  // The frames of a run share one bounded area: one that does not fit is dropped.
  if (frames->count >= kFskMaxFrames || frames->used + static_cast<size_t>(length) > kFskFrameArea) return -1;
  std::memcpy(frames->area + frames->used, bytes, static_cast<size_t>(length));
  frames->offset[frames->count] = frames->used;
  frames->length[frames->count] = static_cast<size_t>(length);
  frames->used += static_cast<size_t>(length);
  ++frames->count;
  return length;
}

void fskDispatchFrames(const int16_t* x, int32_t count, const std::function<void(const platform::Bytes&)>& deliver) {
  FskFrames frames;
  const int32_t result = fskDecodeSamples(x, count, &frames);
  if (result < 1 || frames.count == 0) return;
  for (int32_t i = 0; i < frames.count; ++i) {
    // Delivery ends at the first frame shorter than 6 bytes.
    if (frames.length[i] < 6) break;
    if (deliver) deliver(frames.frame(i));
  }
}

bool fskCaptureBuffer(FskCaptureStore& store, const int16_t* x, uint32_t n, uint32_t* finishedCount) {
  // Clamped to the store's capacity.
  const uint32_t take = std::min<uint32_t>(n, static_cast<uint32_t>(kFskCaptureSamples));
  if (store.state == 0) {
    if (fskFindSyncStart(x, 0, static_cast<int32_t>(take)) < 0) {
      // Kept as the lead-in of a sync found in the next buffer.
      std::memcpy(store.samples, x, take * sizeof(int16_t));
      // Only the most recent buffer without sync is kept.
      store.index = take;
      return false;
    }
    // From state 1 on, each buffer is appended after the lead-in.
    store.state = 1;
  }
  bool overflow = false;
  // A buffer that would reach capacity is not copied; the run finishes with index unchanged.
  if (store.index + take >= kFskCaptureSamples) {
    overflow = true;
  } else {
    std::memcpy(store.samples + store.index, x, take * sizeof(int16_t));
    store.index += take;
  }
  // The run finishes when this buffer's own tail is quiet, the store is full, or a buffer
  // overflowed.
  if (fskTailHasSignal(x, 0, static_cast<int32_t>(take)) != -1 || store.index >= kFskCaptureSamples || overflow) {
    if (finishedCount) *finishedCount = store.index;
    return true;
  }
  return false;
}

void fskCaptureReset(FskCaptureStore& store) {
  store.state = 0;
  // Zeroes only the samples in use.
  std::memset(store.samples, 0, std::min<size_t>(store.index, kFskCaptureSamples) * sizeof(int16_t));
  store.index = 0;
}
