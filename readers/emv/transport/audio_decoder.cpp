#include "readers/emv/transport/audio_decoder.h"

#include <algorithm>
#include <cstring>

#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"
#include "readers/emv/transport/transport_toolbox.h"

using platform::Bytes;

namespace {

constexpr double kSampleRate = 44100.0;

// Eighth-order Butterworth low-pass at 44,100 Hz: cut-off 8000 Hz below
// 6000 bit/s, 12000 Hz from there on.
struct Coefficients {
  double b[9];
  double a[9];  // a[0] unused
};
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

constexpr double kHighestSample = 32767;
constexpr double kLowestSample = -32768;

inline bool in(double v, double lo, double hi) { return v >= lo && v <= hi; }

void logError(int number) {
  platform::log::error(kGALogTag, "ERROR - AE index out of range " + std::to_string(number));
}

}  // namespace

// ---- real-time decoder ----

AE1_ManchesterRealTimeDecoder::AE1_ManchesterRealTimeDecoder() { reset(); }

void AE1_ManchesterRealTimeDecoder::setDataRate(int32_t rate) {
  dataRate = rate;
  x = rate > 0 ? kSampleRate / rate : kSampleRate / 4000.0;
}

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
  rawHistory.fill(0);
  filteredHistory.fill(0);
  sliced.fill(0);
  n = 0;
  counter = 0;
  lastTransition = 0;
  lastDirection = 0;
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
    if (old == 2 && endDetection == 0 && !resultReady) {
      finishedLength = writeIndex;
      writeBuffer ^= 1;
      resultReady = true;
    }
    writeIndex = 0;
    mask = 0x80;
  }
}

int32_t AE1_ManchesterRealTimeDecoder::takePacket(uint8_t* into, int32_t limit) {
  const int32_t length = std::min(finishedLength, limit);
  const auto& finished = buffers[static_cast<size_t>(writeBuffer ^ 1)];
  if (length > 0) std::memcpy(into, finished.data(), static_cast<size_t>(length));
  resultReady = false;
  return std::max(length, 0);
}

bool AE1_ManchesterRealTimeDecoder::decodeSample(double v) {
  raw[static_cast<size_t>(n)] = v;
  // The filter reads its history from mirrored copies of the rings, so its
  // taps are contiguous (history[n + kRing - k]).
  const auto at0 = static_cast<size_t>(n);
  rawHistory[at0] = rawHistory[at0 + kRing] = v;
  double y = v;
  if (state != 0 || holdCount != 0 || batchFlag != 0) {
    const Coefficients& c = dataRate < 6000 ? kSetA : kSetB;
    const double* r = &rawHistory[at0 + kRing];
    const double* f = &filteredHistory[at0 + kRing];
    // Four partial sums, so that the taps do not wait on each other.
    const double s0 = c.b[0] * v + c.b[1] * r[-1] - c.a[1] * f[-1] + c.b[5] * r[-5] - c.a[5] * f[-5];
    const double s1 = c.b[2] * r[-2] - c.a[2] * f[-2] + c.b[6] * r[-6] - c.a[6] * f[-6];
    const double s2 = c.b[3] * r[-3] - c.a[3] * f[-3] + c.b[7] * r[-7] - c.a[7] * f[-7];
    const double s3 = c.b[4] * r[-4] - c.a[4] * f[-4] + c.b[8] * r[-8] - c.a[8] * f[-8];
    y = (s0 + s1) + (s2 + s3);
    if (holdCount > 0) --holdCount;
  }
  filtered[at0] = y;
  filteredHistory[at0] = filteredHistory[at0 + kRing] = y;

  double& s = sliced[static_cast<size_t>(n)];
  if (y >= highThreshold)
    s = kHighestSample;
  else if (y <= lowThreshold)
    s = kLowestSample;
  else
    s = sliced[static_cast<size_t>(at(1))];

  if (dataRate < 6000) {
    double& s1 = sliced[static_cast<size_t>(at(1))];
    const double s2 = sliced[static_cast<size_t>(at(2))];
    if (s2 < 0 && s1 > 0 && s < 0) s1 = kLowestSample;
    if (s2 > 0 && s1 < 0 && s > 0) s1 = kHighestSample;
    if (dataRate < 5000) {
      double& p2 = sliced[static_cast<size_t>(at(2))];
      const double s3 = sliced[static_cast<size_t>(at(3))];
      if (s3 < 0 && p2 > 0 && s1 > 0 && s < 0) p2 = s1 = kLowestSample;
      if (s3 > 0 && p2 < 0 && s1 < 0 && s > 0) p2 = s1 = kHighestSample;
    }
  }

  const double e = sliced[static_cast<size_t>(at(10))];
  const double before = sliced[static_cast<size_t>(at(11))];
  const int32_t direction = e > before ? 1 : e < before ? 2 : 0;
  if (direction != 0) {
    if (lastDirection == 0) {
      lastTransition = counter;
      lastDirection = direction;
      previousInterval = 99999;
      setState(0);
      resetThresholdsAndTables();
    } else if (direction != lastDirection) {
      const int64_t u = counter - lastTransition;
      sinceTransition = 0;
      interval = u;
      edgeDirection = direction;
      onTransition(u);
      lastTransition = counter;
      lastDirection = direction;
      previousInterval = u;
    }
  }

  if (static_cast<double>(++sinceTransition) > 6 * x) {
    sinceTransition = 0;
    setState(0);
    resetThresholdsAndTables();
  }
  n = (n + 1) & (kRing - 1);
  ++counter;
  return resultReady;
}

void AE1_ManchesterRealTimeDecoder::onTransition(int64_t u) {
  const auto P = static_cast<double>(previousInterval);
  const auto U = static_cast<double>(u);
  switch (state) {
    case 0:
      if (in(P + U, 0.75 * x, 1.25 * x) && in(P, 0.25 * x, 0.75 * x) && in(U, 0.25 * x, 0.75 * x)) {
        setState(1);
        pairCount = 0;
        resetThresholdsAndTables();
        peaks.fill(0);
        troughs.fill(0);
        halves.fill(0);
        halfIndex = 0;
        halfSum = 0;
        halfAverage = 0;
        holdCount = 150;
      } else {
        setState(0);
        resetThresholdsAndTables();
      }
      return;
    case 1: {
      const bool startPattern = in(P + U, 1.25 * x, 1.75 * x) && in(U, 0.75 * x, 1.25 * x) && in(P, 0.25 * x, 0.75 * x);
      const bool enough = (pairCount >= 48 && in(halfAverage, 0.4 * x, 0.6 * x)) || (batchFlag == 2 && batchCount >= 1);
      if (startPattern && enough) {
        bitLevel = 1;
        setState(2);
        recomputeThresholds();
        intervals.fill(0);
        intervalWrite = intervalRead = 0;
        if (batchFlag == 1) batchFlag = 2;
        if (batchCount < 1)
          batchFlag = 0;
        else
          --batchCount;
      } else if (in(P + U, 0.75 * x, 1.25 * x)) {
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
      if ((intervalWrite - intervalRead + 20) % 20 > 4) classify();
      intervalWrite = (intervalWrite + 1) % 20;
      recordExtreme(edgeDirection);
      return;
    default:
      return;
  }
}

void AE1_ManchesterRealTimeDecoder::classify() {
  auto i = [&](int k) { return static_cast<double>(intervals[static_cast<size_t>((intervalRead + k) % 20)]); };
  const double i0 = i(0), i1 = i(1), i2 = i(2), i3 = i(3);
  auto half = [&](double v) { return in(v, 0.2 * x, 0.8 * x); };
  auto one = [&](double v) { return in(v, 0.7 * x, 1.3 * x); };
  auto two = [&](double v) { return in(v, 1.75 * x, 2.25 * x); };
  auto advance = [&](int k) { intervalRead = (intervalRead + k) % 20; };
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
  } else if (in(i0 + i1, 0.75 * x, 1.25 * x)) {
    emit(bitLevel);
    advance(2);
  } else if (in(i0, 0.75 * x, 2 * x)) {
    flip();
    advance(1);
  } else if (in(i1 + i2, 0.75 * x, 1.25 * x)) {
    flip();
    emit(bitLevel);
    advance(3);
  } else if (in(i1, 0.75 * x, 2 * x)) {
    flip();
    flip();
    advance(2);
  } else {
    setState(0);
    resetThresholdsAndTables();
  }
}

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
  if (writeIndex < kPacketBytes - 1) ++writeIndex;
  if (endDetection == 1) lengthCheck();
}

void AE1_ManchesterRealTimeDecoder::lengthCheck() {
  const auto& b = buffers[static_cast<size_t>(writeBuffer)];
  const int32_t k = writeIndex;
  if (k == 1) {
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
    if (packetType == 0x55)
      payloadLength = b[2] | (b[3] << 8);
    else if (packetType == 0xF1)
      payloadLength = b[1];
    else
      payloadLength = std::min(b[1] | (b[2] << 8), 400);
    if (packetType == 0x55) payloadLength = std::min(payloadLength, 400);
  }
  if (k >= 5 && k >= payloadLength + overhead) {
    const int32_t length = payloadLength + overhead;
    const bool waiting = resultReady;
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

void AE1_ManchesterRealTimeDecoder::recordExtreme(int32_t direction) {
  if (endDetection == 1) {
    if (peakIndex == 21) recomputeThresholds();
    return;
  }
  const int span = std::max(1, static_cast<int>(x));
  if (direction == 2) {
    double best = -32768;
    for (int k = 0; k < span && k < kRing - 10; ++k) best = std::max(best, filtered[static_cast<size_t>(at(10 + k))]);
    peaks[static_cast<size_t>(peakIndex)] = best;
    peakIndex = (peakIndex + 1) % 24;
  } else {
    double best = 32767;
    for (int k = 0; k < span && k < kRing - 10; ++k) best = std::min(best, filtered[static_cast<size_t>(at(10 + k))]);
    troughs[static_cast<size_t>(troughIndex)] = best;
    troughIndex = (troughIndex + 1) % 24;
  }
  if (peakIndex == 21) recomputeThresholds();
}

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
  const auto xi = static_cast<int64_t>(x);
  const int64_t lo = std::min(static_cast<int64_t>(0.35 * x), xi - 2);
  const int64_t hi = std::max(static_cast<int64_t>(0.65 * x), xi + 2);
  const auto stored = static_cast<int32_t>(u < lo || u > hi ? 9999 : u);
  halfSum += stored - halves[static_cast<size_t>(halfIndex)];
  halves[static_cast<size_t>(halfIndex)] = stored;
  halfAverage = static_cast<double>(halfSum) / 48.0;
  halfIndex = (halfIndex + 1) % 48;
}

// ---- controller ----

AE1_DecoderController::AE1_DecoderController() { decoder_.setEndDetection(1); }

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
  if (!settingsChanged_.exchange(false)) return;
  const double rate = inputDataRate_;
  if (static_cast<int32_t>(rate) != decoder_.dataRate && rate > 0) decoder_.setDataRate(static_cast<int32_t>(rate));
  decoder_.setEndDetection(endDetection_);
  const int32_t batch = batchMode_.exchange(-1);
  if (batch >= 0) decoder_.setBatchMode(batch);
}

void AE1_DecoderController::decodeSignal(const int16_t* samples, uint32_t frames) {
  applySettings();
  auto& center = platform::NotificationCenter::defaultCenter();
  for (uint32_t i = 0; i < frames; ++i) {
    if (decoder_.decodeSample(static_cast<double>(samples[i]))) {
      const int32_t length = decoder_.takePacket(realtimeDecoderResult_.data(), kResultBytes);
      store(realtimeDecoderResult_.data(), length);
      center.post(kNotifSignalEnd);
    }
    const int32_t now = decoder_.receiveState();
    if (realTimeDecoderState_Prev_ == 1 && now == 2) center.post(kNotifSignalStart);
    realTimeDecoderState_Prev_ = now;
  }
}

void AE1_DecoderController::store(const uint8_t* packet, int32_t length) {
  // Only this (the audio) thread moves the current slot; the reader only takes
  // from the unused count. So the slot is chosen, written, and only then
  // counted as unused: a reader never claims a packet still being written.
  int32_t word = counters_.load();
  const int32_t current = word & 0xF;
  if (current > 3) {
    logError(2);
    logError(3);
    return;
  }
  const int32_t slot = current == 3 || current == 0 ? 1 : current + 1;
  Slot& s = slots_[static_cast<size_t>(slot - 1)];
  // Odd while written: a reader still reading an older packet in this slot
  // (all three were full) notices and retries (each byte is released, so a
  // reader that sees one also sees the odd count).
  s.sequence.fetch_add(1);
  s.length.store(length, std::memory_order_release);
  for (int32_t k = 0; k < length; ++k) s.data[static_cast<size_t>(k)].store(packet[k], std::memory_order_release);
  s.sequence.fetch_add(1, std::memory_order_release);
  while (!counters_.compare_exchange_weak(word, (((word >> 4) + 1) << 4) | slot)) {
  }
  if ((word >> 4) > 2) logError(1);
}

Bytes AE1_DecoderController::getSignalResult() {
  int32_t word = counters_.load();
  int32_t slot = 0;
  for (;;) {
    const int32_t unused = word >> 4;
    const int32_t current = word & 0xF;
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
      slot = kBefore[current][unused - 1];
    }
    if (counters_.compare_exchange_weak(word, ((unused - 1) << 4) | current)) break;
  }
  if (slot == 0) return {};
  Slot& s = slots_[static_cast<size_t>(slot - 1)];
  for (int attempt = 0; attempt < 8; ++attempt) {
    const uint32_t before = s.sequence.load(std::memory_order_acquire);
    if (before & 1) continue;
    const int32_t length = std::clamp(s.length.load(std::memory_order_acquire), 0, kResultBytes);
    Bytes out(static_cast<size_t>(length));
    // Acquire loads keep the second look at the count after the copy.
    for (int32_t k = 0; k < length; ++k) out[static_cast<size_t>(k)] = s.data[static_cast<size_t>(k)].load(std::memory_order_acquire);
    if (s.sequence.load(std::memory_order_relaxed) == before) return out;
  }
  // Overwritten while it was read: the packet is gone.
  logError(7);
  return {};
}
