/*
 * Turns 16-bit microphone samples into reply packets and queues them for another thread. Each
 * sample is low-pass filtered, sliced to +1 or -1 with hysteresis, and checked for an edge ten
 * samples later. onTransition times the gaps between opposite edges and moves the decoder from
 * idle (0) through preamble (1) to receiving (2), where classify turns groups of intervals into
 * bits and emit packs them, most significant bit first, into one of two buffers. A packet ends by
 * silence or by the length its header gives; the write buffer then flips and takePacket copies out
 * the finished one. The controller runs the decoder on the audio thread and parks finished packets
 * in three slots, which getSignalResult hands out oldest first without locking.
 */
#include "readers/emv/transport/audio_decoder.h"

#include <algorithm>
#include <cstring>

#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"
#include "readers/emv/transport/transport_toolbox.h"

using platform::Bytes;

namespace {

// All interval windows are counted in samples at this rate: at 4000 bit/s a bit lasts 44100 / 4000
// = 11.025 samples.
constexpr double kSampleRate = 44100.0;

// Eighth-order Butterworth low-pass at 44,100 Hz: cut-off 8000 Hz below
// 6000 bit/s, 12000 Hz from there on.
struct Coefficients {
  double b[9];
  double a[9];  // a[0] unused
};
// run uses kSetA below 6000 bit/s (repair 1 and 2) and kSetB from 6000 up (repair 0).
constexpr Coefficients kSetA{
    {0.00122130219055, 0.009770417524403, 0.034196461335411, 0.068392922670821, 0.085491153338527,
     0.068392922670821, 0.034196461335411, 0.009770417524403, 0.00122130219055},
    {1, -2.18280371723522, 2.990304913083172, -2.530910169286827, 1.500195796490402, -0.60090342497911,
     0.160374894400523, -0.02545031672786, 0.001845385035817}};
constexpr Coefficients kSetB{
    {0.015790482894183, 0.126323863153463, 0.442133521037121, 0.884267042074242, 1.105333802592802,
     0.884267042074242, 0.442133521037121, 0.126323863153463, 0.015790482894183},
    {1, 0.703089537654633, 1.260523059873258, 0.553059169732008, 0.392799319753115, 0.09882634346948,
     0.030423827492119, 0.003366207326548, 0.000276155609659}};

// Both ends are inclusive.
inline bool in(double v, double lo, double hi) { return v >= lo && v <= hi; }

// v % size for v in [0, 2 size), without a division.
inline int32_t wrap(int32_t v, int32_t size) { return v >= size ? v - size : v; }

// `when ? a : b` by masks, for choices that a branch would often mispredict.
inline int8_t pick(bool when, int8_t a, int8_t b) {
  // m is all ones (-1) when `when` holds and zero otherwise, so (a ^ b) & m is a ^ b or 0, and b ^
  // that gives a or b. For example, with when true, a = 1 and b = -1: m = -1, a ^ b = -2, and b ^
  // -2 = 1.
  const auto m = static_cast<int8_t>(-static_cast<int8_t>(when));
  return static_cast<int8_t>(b ^ ((a ^ b) & m));
}

void logError(int number) {
  // The number shows which check in store or getSignalResult logged; the text is the same for
  // each.
  platform::log::error(kGALogTag, "ERROR - AE index out of range " + std::to_string(number));
}

}  // namespace

// ---- real-time decoder ----

AE1_ManchesterRealTimeDecoder::AE1_ManchesterRealTimeDecoder() {
  // Fills w_ for the default 4000 bit/s. Without this call, w_ would stay all zero, and a silence
  // limit of 0 would make every sample count as silent.
  setDataRate(dataRate);
  reset();
}

void AE1_ManchesterRealTimeDecoder::setDataRate(int32_t rate) {
  dataRate = rate;
  // A rate of zero or less falls back to the 4000 bit/s period, but dataRate keeps the value
  // given.
  x = rate > 0 ? kSampleRate / rate : kSampleRate / 4000.0;
  const auto xi = static_cast<int64_t>(x);
  // Worked example at 4000 bit/s (x = 11.025): w075 = 8.27, w125 = 13.78, silence = 66, halfLo =
  // min(3, 9) = 3, halfHi = max(7, 13) = 13, span = 11. The kRing - 10 cap keeps the extreme
  // window, which looks back from 10 samples behind, inside the mirrored ring.
  w_ = Windows{.w02 = 0.2 * x, .w025 = 0.25 * x, .w04 = 0.4 * x, .w06 = 0.6 * x, .w07 = 0.7 * x, .w075 = 0.75 * x,
               .w08 = 0.8 * x, .w125 = 1.25 * x, .w13 = 1.3 * x, .w175 = 1.75 * x, .w2 = 2 * x, .w225 = 2.25 * x,
               // A whole count exceeds 6x exactly when it exceeds the whole part of 6x.
               .silence = static_cast<int64_t>(6 * x),
               .halfLo = std::min(static_cast<int64_t>(0.35 * x), xi - 2),
               .halfHi = std::max(static_cast<int64_t>(0.65 * x), xi + 2),
               .span = std::min(std::max(1, static_cast<int>(x)), kRing - 10)};
}

// A positive count arms batchFlag 1. The first start found in onTransition raises it to 2, and
// each later start uses up one count. While batchFlag is nonzero, run filters even when idle.
void AE1_ManchesterRealTimeDecoder::setBatchMode(int32_t count) {
  batchCount = count > 0 ? count : 0;
  batchFlag = count > 0 ? 1 : 0;
}

void AE1_ManchesterRealTimeDecoder::reset() {
  state = 0;
  resultReady = false;
  writeBuffer = 0;
  writeIndex = 0;
  mask = 0x80;
  finishedLength = 0;
  raw.fill(0);
  filtered.fill(0);
  sliced.fill(0);
  n = 0;
  counter = 0;
  lastTransition = 0;
  lastDirection = 0;
  // This value is far outside every window, so the first interval after a reset can never complete
  // a preamble pair.
  interval = previousInterval = 99999;
  sinceTransition = 0;
  resetThresholdsAndTables();
  holdCount = 0;
}

void AE1_ManchesterRealTimeDecoder::resetThresholdsAndTables() {
  highThreshold = 300;
  lowThreshold = -300;
  peakIndex = 0;
  troughIndex = 0;
}

void AE1_ManchesterRealTimeDecoder::setState(int32_t s) {
  if (s == state) return;
  const int32_t old = state;
  state = s;
  if (s == 1) {
    resultReady = false;
    packetType = 0;
    payloadLength = 0;
    overhead = 0;
    writeIndex = 0;
    mask = 0x80;
  } else if (s == 0) {
    // Only under silence detection does a fall to idle from receiving finish a packet, and only
    // when the previous packet has been taken. writeIndex counts whole bytes, so a partly filled
    // byte is left out.
    if (old == 2 && endDetection == 0 && !resultReady) {
      finishedLength = writeIndex;
      // After the flip, takePacket reads the buffer just filled (writeBuffer ^ 1), and new bits go
      // into the other one.
      writeBuffer ^= 1;
      resultReady = true;
    }
    writeIndex = 0;
    mask = 0x80;
  }
}

// Copies from the buffer not being written. The length is cut to `limit`, and 0 comes back when
// nothing is finished.
int32_t AE1_ManchesterRealTimeDecoder::takePacket(uint8_t* into, int32_t limit) {
  const int32_t length = std::min(finishedLength, limit);
  const auto& finished = buffers[static_cast<size_t>(writeBuffer ^ 1)];
  if (length > 0) std::memcpy(into, finished.data(), static_cast<size_t>(length));
  resultReady = false;
  return std::max(length, 0);
}

uint32_t AE1_ManchesterRealTimeDecoder::decode(const int16_t* samples, uint32_t count) { return runAtRate(samples, count); }

bool AE1_ManchesterRealTimeDecoder::decodeSample(double v) {
  runAtRate(&v, 1);
  return resultReady;
}

template <typename Sample>
uint32_t AE1_ManchesterRealTimeDecoder::runAtRate(const Sample* samples, uint32_t count) {
  // The repair level is fixed for the whole call, so a rate change set in between takes effect
  // only on the next call.
  if (dataRate >= 6000) return run<Sample, 0>(samples, count);
  if (dataRate >= 5000) return run<Sample, 1>(samples, count);
  return run<Sample, 2>(samples, count);
}

// The per-sample path keeps what it touches on every sample in locals and
// leaves edges and silence, a few in every bit at most, to
// afterEdgeOrSilence, saving the locals before and taking them back after.
// The data rate (its filter and repair) is fixed while it runs.
template <typename Sample, int Repair>
uint32_t AE1_ManchesterRealTimeDecoder::run(const Sample* samples, uint32_t count) {
  // If the state differs from this value after an edge, the loop stops, so the caller sees the
  // change on the sample that caused it.
  const int32_t entryState = state;
  const Coefficients& c = Repair == 0 ? kSetB : kSetA;
  constexpr bool repairSingle = Repair >= 1, repairPair = Repair == 2;
  auto at = static_cast<uint32_t>(n);
  int64_t since = sinceTransition;
  int32_t hold = holdCount;
  int32_t last = lastDirection;
  // When idle and not batching, the filter is skipped and y is the raw sample. hold keeps
  // filtering on for the rest of its count, even after a fall back to idle.
  bool filtering = state != 0 || batchFlag != 0;
  double high = highThreshold, low = lowThreshold;
  // Through the mirror, at + kRing - 1 is the previous sample even when at is 0.
  double y1 = filtered[at + kRing - 1];  // the filtered sample before this one
  // at - 1 wraps as unsigned when at is 0, and & (kRing - 1) turns it into 63.
  int8_t s1 = sliced[(at - 1) & (kRing - 1)], s2 = sliced[(at - 2) & (kRing - 1)];
  const int64_t startCounter = counter;
  uint32_t i = 0;
  // Hands the locals back, the sample counter at `sample`.
  auto save = [&](int64_t sample) {
    n = static_cast<int32_t>(at);
    counter = sample;
    sinceTransition = since;
    holdCount = hold;
  };
  while (i < count) {
    const auto v = static_cast<double>(samples[i++]);
    // Writing both copies keeps r[-1] to r[-8] contiguous at every position in the ring.
    raw[at] = raw[at + kRing] = v;
    double y = v;
    if (filtering || hold != 0) {
      const double* r = &raw[at + kRing];
      const double* f = &filtered[at + kRing];
      // Four partial sums, so that the taps do not wait on each other.
      const double p0 = c.b[0] * v + c.b[1] * r[-1] - c.a[1] * y1 + c.b[5] * r[-5] - c.a[5] * f[-5];
      const double p1 = c.b[2] * r[-2] - c.a[2] * f[-2] + c.b[6] * r[-6] - c.a[6] * f[-6];
      const double p2 = c.b[3] * r[-3] - c.a[3] * f[-3] + c.b[7] * r[-7] - c.a[7] * f[-7];
      const double p3 = c.b[4] * r[-4] - c.a[4] * f[-4] + c.b[8] * r[-8] - c.a[8] * f[-8];
      y = (p0 + p1) + (p2 + p3);
      if (hold > 0) --hold;
    }
    // Unfiltered samples go into this ring too, so when filtering resumes, its feedback taps hold
    // the raw signal.
    filtered[at] = filtered[at + kRing] = y;
    y1 = y;

    // Hysteresis: between the thresholds the level holds. The level changes
    // at every edge, which a branch would often mispredict.
    const bool above = y >= high, crossed = above | (y <= low);
    // Example with thresholds of ±300: if s1 = -1 and y = 120, nothing is crossed and s stays -1;
    // if y = 400, s becomes 1.
    const int8_t s = pick(crossed, above ? int8_t{1} : int8_t{-1}, s1);
    sliced[at] = s;
    // A lone sample between two opposite ones takes their level; below 5000
    // bit/s a lone pair does too. Either needs the level to have just changed.
    if constexpr (repairSingle) {
      // Example: s2 = -1, s1 = 1, s = -1, so the lone 1 becomes -1. For a pair: s3 = -1, s2 = s1 =
      // 1, s = -1, so both become -1. Only the two previous samples are rewritten.
      if (s != s1) {
        int8_t r1 = s1;
        if (s2 < 0 && r1 > 0 && s < 0) r1 = -1;
        if (s2 > 0 && r1 < 0 && s > 0) r1 = 1;
        if constexpr (repairPair) {
          const int8_t s3 = sliced[(at - 3) & (kRing - 1)];
          if (s3 < 0 && s2 > 0 && r1 > 0 && s < 0) s2 = r1 = -1;
          if (s3 > 0 && s2 < 0 && r1 < 0 && s > 0) s2 = r1 = 1;
          sliced[(at - 2) & (kRing - 1)] = s2;
        }
        s1 = r1;
        sliced[(at - 1) & (kRing - 1)] = s1;
      }
    }
    // This shifts in the repaired value of s1, so the next sample's repair sees the corrected
    // history.
    s2 = s1;
    s1 = s;

    // Edges are read 10 samples behind, where the repair is done with them.
    const int8_t e = sliced[(at - 10) & (kRing - 1)], before = sliced[(at - 11) & (kRing - 1)];
    // 1 is a rise (including 0 to 1 before the first crossing), 2 is a fall, and 0 is no change.
    const int32_t direction = e > before ? 1 : e < before ? 2 : 0;
    // An edge in the same direction as the last one is ignored. The silence test fires on the
    // sample where afterEdgeOrSilence's own increment of sinceTransition will pass the limit.
    if ((direction != 0 && direction != last) || since + 1 > w_.silence) {
      // i has already moved past this sample, so i - 1 gives its sample number.
      save(startCounter + i - 1);
      afterEdgeOrSilence(direction);
      since = sinceTransition;
      hold = holdCount;
      last = lastDirection;
      filtering = state != 0 || batchFlag != 0;
      high = highThreshold;
      low = lowThreshold;
      // Stops after this sample, which is already counted in i. at still has to advance because
      // the break skips the step at the end of the loop.
      if (resultReady || state != entryState) {
        at = (at + 1) & (kRing - 1);
        break;
      }
    } else {
      ++since;
    }
    at = (at + 1) & (kRing - 1);
  }
  save(startCounter + i);
  return i;
}

// The first edge after none only starts timing. A later opposite edge yields the interval u since
// the last edge. On silence alone, direction may equal lastDirection, and then neither branch
// runs.
void AE1_ManchesterRealTimeDecoder::afterEdgeOrSilence(int32_t direction) {
  if (direction != 0) {
    if (lastDirection == 0) {
      lastTransition = counter;
      lastDirection = direction;
      previousInterval = 99999;
      setState(0);
      resetThresholdsAndTables();
    } else if (direction != lastDirection) {
      const int64_t u = counter - lastTransition;
      // Starts at 0 so that the increment below leaves 1 sample since this edge.
      sinceTransition = 0;
      interval = u;
      edgeDirection = direction;
      onTransition(u);
      lastTransition = counter;
      lastDirection = direction;
      previousInterval = u;
    }
  }
  // Past the limit the decoder returns to idle (under silence detection this finishes a packet in
  // setState). Because the count restarts at 0, this repeats every silence + 1 samples while the
  // line stays quiet.
  if (++sinceTransition > w_.silence) {
    sinceTransition = 0;
    setState(0);
    resetThresholdsAndTables();
  }
}

void AE1_ManchesterRealTimeDecoder::onTransition(int64_t u) {
  const auto P = static_cast<double>(previousInterval);
  const auto U = static_cast<double>(u);
  switch (state) {
    case 0:
      // A preamble pair is two half-bit gaps that together make one bit. At 4000 bit/s, P = 5 and
      // U = 6 give a sum of 11, inside [8.27, 13.78], and each gap lies inside [2.76, 8.27].
      if (in(P + U, w_.w075, w_.w125) && in(P, w_.w025, w_.w075) && in(U, w_.w025, w_.w075)) {
        setState(1);
        pairCount = 0;
        resetThresholdsAndTables();
        peaks.fill(0);
        troughs.fill(0);
        halves.fill(0);
        halfIndex = 0;
        halfSum = 0;
        halfAverage = 0;
        // Keeps the filter running for 150 samples even if the preamble is lost and the state
        // falls back to idle.
        holdCount = 150;
      } else {
        setState(0);
        resetThresholdsAndTables();
      }
      return;
    case 1: {
      // The start pattern is a half-bit gap followed by a whole-bit gap, together 1.25 to 1.75
      // bits.
      const bool startPattern = in(P + U, w_.w125, w_.w175) && in(U, w_.w075, w_.w125) && in(P, w_.w025, w_.w075);
      // A single out-of-range gap is stored as 9999 and holds the start back for 48 pairs. For
      // example, 47 halves of 5.5 plus one 9999 average (258.5 + 9999) / 48 ≈ 213.7, far above
      // w06. In batch mode after the first packet, a start is accepted without the preamble check
      // while counts remain.
      const bool enough = (pairCount >= 48 && in(halfAverage, w_.w04, w_.w06)) || (batchFlag == 2 && batchCount >= 1);
      if (startPattern && enough) {
        bitLevel = 1;
        setState(2);
        recomputeThresholds();
        intervals.fill(0);
        intervalWrite = intervalRead = 0;
        // Example with setBatchMode(2): the first start sets flag 2 and count 1, the second sets
        // count 0, and the third clears the flag, so the fourth start needs a full preamble again.
        if (batchFlag == 1) batchFlag = 2;
        if (batchCount < 1)
          batchFlag = 0;
        else
          --batchCount;
      } else if (in(P + U, w_.w075, w_.w125)) {
        ++pairCount;
        recordExtreme(edgeDirection);
        recordHalf(u);
      } else {
        setState(0);
        resetThresholdsAndTables();
      }
      return;
    }
    case 2:
      intervals[static_cast<size_t>(intervalWrite)] = u;
      // Counts the waiting intervals, not including the one just stored. Needing five keeps
      // classify's four-interval look-ahead off the slot being written.
      if (wrap(intervalWrite - intervalRead + 20, 20) > 4) classify();
      intervalWrite = wrap(intervalWrite + 1, 20);
      recordExtreme(edgeDirection);
      return;
    default:
      return;
  }
}

// Tries the patterns from longest to shortest. Each one emits one or two bits and consumes the
// intervals it matched; flip emits the inverted level. Example at 11 samples per bit: 5, 6, 11
// followed by 6 fails the four-interval test (28 > 24.8) but matches two halves then one whole (22
// in [19.3, 24.8]), so the current level is emitted, then the flipped one.
void AE1_ManchesterRealTimeDecoder::classify() {
  auto i = [&](int k) { return static_cast<double>(intervals[static_cast<size_t>(wrap(intervalRead + k, 20))]); };
  const double i0 = i(0), i1 = i(1), i2 = i(2), i3 = i(3);
  auto half = [&](double v) { return in(v, w_.w02, w_.w08); };
  auto one = [&](double v) { return in(v, w_.w07, w_.w13); };
  auto two = [&](double v) { return in(v, w_.w175, w_.w225); };
  auto advance = [&](int k) { intervalRead = wrap(intervalRead + k, 20); };
  auto flip = [&] {
    bitLevel ^= 1;
    emit(bitLevel);
  };
  if (two(i0 + i1 + i2 + i3)) {
    emit(bitLevel);
    emit(bitLevel);
    advance(4);
  } else if (two(i0 + i1 + i2) && half(i0) && half(i1) && one(i2)) {
    emit(bitLevel);
    flip();
    advance(3);
  } else if (two(i0 + i1 + i2) && one(i0) && half(i1) && half(i2)) {
    flip();
    emit(bitLevel);
    advance(3);
  } else if (two(i0 + i1) && one(i0) && one(i1)) {
    flip();
    flip();
    advance(2);
  } else if (in(i0 + i1, w_.w075, w_.w125)) {
    emit(bitLevel);
    advance(2);
  } else if (in(i0, w_.w075, w_.w2)) {
    flip();
    advance(1);
  } else if (in(i1 + i2, w_.w075, w_.w125)) {
    flip();
    emit(bitLevel);
    advance(3);
  } else if (in(i1, w_.w075, w_.w2)) {
    flip();
    flip();
    advance(2);
  } else {
    // No pattern fits. Under silence detection, this fall from receiving finishes the packet in
    // setState.
    setState(0);
    resetThresholdsAndTables();
  }
}

// Bits are ignored outside receiving, for example after lengthCheck has ended a packet in the
// middle of a byte.
void AE1_ManchesterRealTimeDecoder::emit(int32_t bit) {
  if (state != 2) return;
  uint8_t& byte = buffers[static_cast<size_t>(writeBuffer)][static_cast<size_t>(writeIndex)];
  if (bit)
    byte = static_cast<uint8_t>(byte | mask);
  else
    byte = static_cast<uint8_t>(byte & ~mask);
  mask = static_cast<uint8_t>(mask >> 1);
  if (mask != 0) return;
  mask = 0x80;
  // After 2048 bytes, writeIndex stays on the last byte and later bits overwrite it.
  if (writeIndex < kPacketBytes - 1) ++writeIndex;
  if (endDetection == 1) lengthCheck();
}

// Runs after each whole byte when end detection is by length.
void AE1_ManchesterRealTimeDecoder::lengthCheck() {
  const auto& b = buffers[static_cast<size_t>(writeBuffer)];
  const int32_t k = writeIndex;
  if (k == 1) {
    // The first byte picks the header overhead; any type not listed returns the decoder to idle.
    packetType = b[0];
    if ((packetType >= 0x15 && packetType <= 0x19) || packetType == 0x20)
      overhead = 4;
    else if (packetType == 0x55)
      overhead = 6;
    else if (packetType == 0xF1)
      overhead = 3;
    else
      setState(0);  // an unknown packet type is dropped
    return;
  }
  if (k == 4) {
    // Little-endian length. Example: a 0x55 packet with b[2] = 0x10 and b[3] = 0 has payload 16
    // and overhead 6, so it ends after 22 bytes.
    if (packetType == 0x55)
      payloadLength = b[2] | (b[3] << 8);
    else if (packetType == 0xF1)
      payloadLength = b[1];
    else
      payloadLength = std::min(b[1] | (b[2] << 8), 400);
    if (packetType == 0x55) payloadLength = std::min(payloadLength, 400);
  }
  // Before byte 4, payloadLength is still 0 from setState(1), and k >= 5 keeps short sums from
  // ending early. For example, an 0xF1 packet with b[1] = 0 ends at byte 5 with a finished length
  // of 3.
  if (k >= 5 && k >= payloadLength + overhead) {
    const int32_t length = payloadLength + overhead;
    const bool waiting = resultReady;
    // The state is set directly rather than through setState, so the silence-path finishing is
    // skipped. If the previous packet is still waiting, this one is dropped.
    state = 0;
    if (!waiting) {
      finishedLength = length;
      writeBuffer ^= 1;
      resultReady = true;
    }
    writeIndex = 0;
    mask = 0x80;
  }
}

// With length detection, no extremes are sampled and the thresholds stay at ±300.
void AE1_ManchesterRealTimeDecoder::recordExtreme(int32_t direction) {
  if (endDetection == 1) {
    if (peakIndex == 21) recomputeThresholds();
    return;
  }
  // The window ends at the edge, 10 samples behind the current one.
  const double* edge = &filtered[static_cast<size_t>(n + kRing - 10)];
  if (direction == 2) {
    double best = -32768;
    for (int k = 0; k < w_.span; ++k) best = std::max(best, edge[-k]);
    peaks[static_cast<size_t>(peakIndex)] = best;
    peakIndex = wrap(peakIndex + 1, 24);
  } else {
    double best = 32767;
    for (int k = 0; k < w_.span; ++k) best = std::min(best, edge[-k]);
    troughs[static_cast<size_t>(troughIndex)] = best;
    troughIndex = wrap(troughIndex + 1, 24);
  }
  // peakIndex wraps at 24, so the thresholds are recomputed each time it reaches 21.
  if (peakIndex == 21) recomputeThresholds();
}

// Dividing the 24-entry sums by 48 gives half the mean peak and half the mean trough. For example,
// peaks all at 2000 give a high threshold of 1000. Both tables are zeroed at the preamble, so
// entries not yet filled pull the thresholds down.
void AE1_ManchesterRealTimeDecoder::recomputeThresholds() {
  if (endDetection == 1) {
    highThreshold = 300;
    lowThreshold = -300;
    return;
  }
  int64_t high = 0, low = 0;
  for (double p : peaks) high += static_cast<int64_t>(p);
  for (double t : troughs) low += static_cast<int64_t>(t);
  highThreshold = static_cast<int32_t>(high / 48);
  lowThreshold = static_cast<int32_t>(low / 48);
}

void AE1_ManchesterRealTimeDecoder::recordHalf(int64_t u) {
  // At 4000 bit/s, gaps outside [3, 13] are stored as 9999 so that halfAverage leaves its start
  // window.
  const auto stored = static_cast<int32_t>(u < w_.halfLo || u > w_.halfHi ? 9999 : u);
  halfSum += stored - halves[static_cast<size_t>(halfIndex)];
  halves[static_cast<size_t>(halfIndex)] = stored;
  halfAverage = static_cast<double>(halfSum) / 48.0;
  halfIndex = wrap(halfIndex + 1, 48);
}

// ---- controller ----

AE1_DecoderController::AE1_DecoderController() { decoder_.setEndDetection(1); }

// Each setter only stores its value and raises settingsChanged_; the audio thread takes the new
// values over in applySettings.
void AE1_DecoderController::SetDataRate(double rate) {
  inputDataRate_ = rate;
  settingsChanged_ = true;
}

void AE1_DecoderController::setDecodeMethod_EndDetectBySlience() {
  endDetection_ = 0;
  settingsChanged_ = true;
}

void AE1_DecoderController::setDecodeMethod_EndDetectByLength() {
  endDetection_ = 1;
  settingsChanged_ = true;
}

void AE1_DecoderController::setBatchMode(int32_t count) {
  batchMode_ = count;
  settingsChanged_ = true;
}

void AE1_DecoderController::applySettings() {
  // Clearing the flag before reading means a setting changed during this call raises it again and
  // is applied on the next call.
  if (!settingsChanged_.exchange(false)) return;
  const double rate = inputDataRate_;
  // Non-positive rates are ignored, and the comparison uses the truncated rate.
  if (static_cast<int32_t>(rate) != decoder_.dataRate && rate > 0) decoder_.setDataRate(static_cast<int32_t>(rate));
  decoder_.setEndDetection(endDetection_);
  // Swapping in -1 applies a batch request only once. For example, after setBatchMode(3) the
  // decoder gets 3, and later calls skip this step until the next request.
  const int32_t batch = batchMode_.exchange(-1);
  if (batch >= 0) decoder_.setBatchMode(batch);
}

void AE1_DecoderController::decodeSignal(const int16_t* samples, uint32_t frames) {
  applySettings();
  auto& center = platform::NotificationCenter::defaultCenter();
  // The decoder stops after each sample that finishes a packet or changes the
  // receive state, so both are seen at the sample they happen on.
  for (uint32_t i = 0; i < frames;) {
    i += decoder_.decode(samples + i, frames - i);
    if (decoder_.resultReady) {
      const int32_t length = decoder_.takePacket(realtimeDecoderResult_.data(), kResultBytes);
      store(realtimeDecoderResult_.data(), length);
      center.post(kNotifSignalEnd);
    }
    const int32_t now = decoder_.receiveState();
    // Posted only on the change from preamble to receiving.
    if (realTimeDecoderState_Prev_ == 1 && now == 2) center.post(kNotifSignalStart);
    realTimeDecoderState_Prev_ = now;
  }
}

void AE1_DecoderController::store(const uint8_t* packet, int32_t length) {
  // Only this (the audio) thread moves the current slot; the reader only takes
  // from the unused count. So the slot is chosen, written, and only then
  // counted as unused: a reader never claims a packet still being written.
  int32_t word = counters_.load();
  // The low 4 bits hold the slot written last (0 before any), the bits above hold the uncollected
  // count.
  const int32_t current = word & 0xF;
  if (current > 3) {
    logError(2);
    logError(3);
    return;
  }
  // Slots rotate 1, 2, 3, 1. Example: word 0x21 (2 uncollected, last slot 1) writes slot 2 and
  // becomes 0x32.
  const int32_t slot = current == 3 || current == 0 ? 1 : current + 1;
  Slot& s = slots_[static_cast<size_t>(slot - 1)];
  // Odd while written: a reader still reading an older packet in this slot
  // (all three were full) notices and retries (each byte is released, so a
  // reader that sees one also sees the odd count).
  s.sequence.fetch_add(1);
  s.length.store(length, std::memory_order_release);
  for (int32_t k = 0; k < length; ++k) s.data[static_cast<size_t>(k)].store(packet[k], std::memory_order_release);
  s.sequence.fetch_add(1, std::memory_order_release);
  // The reader may lower the count between the load and this swap; a failed swap reloads word and
  // rebuilds the new value from it.
  while (!counters_.compare_exchange_weak(word, (((word >> 4) + 1) << 4) | slot)) {
  }
  // More than two uncollected before this store means all three slots were full, so the oldest
  // packet was just overwritten.
  if ((word >> 4) > 2) logError(1);
}

// First claims a packet by lowering the count in one swap, then copies the slot under its sequence
// count. The writer alone moves the current slot, so the claimed slot stays the one that was
// oldest.
Bytes AE1_DecoderController::getSignalResult() {
  int32_t word = counters_.load();
  int32_t slot = 0;
  for (;;) {
    const int32_t unused = word >> 4;
    const int32_t current = word & 0xF;
    // With nothing uncollected, nothing is claimed.
    if (unused == 0) return {};
    if (unused > 3) {
      logError(6);
      slot = 0;
    } else if (current < 1 || current > 3) {
      if (unused == 2) logError(4);
      if (unused == 3) logError(5);
      slot = 0;
    } else {
      // The oldest first: the slot written last, or one or two before it.
      static constexpr int32_t kBefore[4][3] = {{0, 0, 0}, {1, 3, 2}, {2, 1, 3}, {3, 2, 1}};
      // Example: last slot 1 with 2 uncollected gives kBefore[1][1] = 3, the slot written before
      // 1.
      slot = kBefore[current][unused - 1];
    }
    // Invalid counter states still use up one count and then return empty below.
    if (counters_.compare_exchange_weak(word, ((unused - 1) << 4) | current)) break;
  }
  if (slot == 0) return {};
  Slot& s = slots_[static_cast<size_t>(slot - 1)];
  for (int attempt = 0; attempt < 8; ++attempt) {
    const uint32_t before = s.sequence.load(std::memory_order_acquire);
    // An odd count means a write is in progress; each such look uses up one of the eight attempts.
    if (before & 1) continue;
    // The length is cut to the slot size, so a torn length cannot overrun the copy.
    const int32_t length = std::clamp(s.length.load(std::memory_order_acquire), 0, kResultBytes);
    Bytes out(static_cast<size_t>(length));
    // Acquire loads keep the second look at the count after the copy.
    for (int32_t k = 0; k < length; ++k) out[static_cast<size_t>(k)] = s.data[static_cast<size_t>(k)].load(std::memory_order_acquire);
    // An unchanged even count means no store overlapped the copy.
    if (s.sequence.load(std::memory_order_relaxed) == before) return out;
  }
  // Overwritten while it was read: the packet is gone.
  logError(7);
  return {};
}
