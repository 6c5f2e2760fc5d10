/*
 * Turns byte messages into 16-bit audio samples for the three links and turns received samples
 * back into checked reply frames. The synthesizer writes silence, a preamble and then each byte as
 * a start bit, eight data bits (least significant first) and a stop bit, carrying the fractional
 * samples per bit from bit to bit. Each receiver is fed blocks through store() and then process(),
 * and keeps the last samples of the previous block as history. It finds a burst from moving
 * averages of absolute amplitude and sets a threshold. The F2F receivers time zero crossings, and
 * the FSK receiver multiplies the signal by itself four samples back and smooths the product. Run
 * lengths become bits, assembleBytes turns the bits into bytes, and a reply frame is searched for.
 * The 4k receiver queues frames for take(), while the 1k and FSK receivers hold one frame behind a
 * status value.
 */
#include "readers/ostrel/ostrel_audio_modem.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "readers/ostrel/ostrel_audio_frame.h"

namespace {

constexpr uint8_t kReplyMark = OstrelAudioFrame::kReplyMark;

// Bytes from bits: a 0 starts a byte, the 8 bits after it are the data
// (least significant first), and the next byte is looked for 10 bits after
// the start bit. A byte cut short by the end of the bits keeps what it has.
// With `preambleRule`, a run of 20 or more ones before a start bit discards
// the bytes assembled so far. False when more than `maxBytes` bytes result.
bool assembleBytes(const uint8_t* bits, size_t bitCount, uint8_t* bytes, size_t maxBytes, size_t* byteCount,
                   bool preambleRule) {
  size_t count = 0;
  int ones = 0;
  size_t i = 0;
  while (i < bitCount) {
    if (bits[i] == 1) {
      ++ones;
      ++i;
      continue;
    }
    // ones still holds the trailing ones of the previous byte's data and stop bit, so an idle
    // stretch of 20 or more ones makes this start bit begin a fresh message and throws away
    // whatever came before, such as noise bytes.
    if (preambleRule && ones >= 20) count = 0;
    uint8_t value = 0;
    ones = 0;
    for (size_t k = 0; k < 9 && i + 1 + k < bitCount; ++k) {
      const uint8_t b = bits[i + 1 + k];
      if (k < 8) value |= static_cast<uint8_t>(b << k);
      ones = b ? ones + 1 : 0;
    }
    // The test comes before the write, so a byte beyond maxBytes fails the whole call and
    // *byteCount is left unset.
    if (count == maxBytes) return false;
    bytes[count++] = value;
    // Skips the start bit, eight data bits and the stop bit; the stop bit's value is not checked
    // and only feeds the count of ones.
    i += 10;
  }
  *byteCount = count;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Synthesizer

namespace {

// One link's signal: sample rate, bit rate, the tones for 1 and 0 bits, square or sine output,
// leading zero samples, preamble and the message limit.
struct LinkShape {
  int rate;
  double baud;
  double tone1, tone0;  // angular frequencies, rad/s
  bool square;
  int silence;
  int pairs;        // 0-then-1 bit pairs before the run of ones
  int preambleOnes;
  size_t maxBytes;
};

// The F2F links use 6.2831853 for 2 pi; the FSK tones are given in rad/s.
constexpr double kTwoPi = 6.2831853;
// One bits after the last byte, so its stop bit is followed by tone and not cut off.
constexpr int kTrailerOnes = 3;

// F2F 4k gives 32000 / 4000 = 8 samples per bit and F2F 1k gives 16000 / 1000 = 16, both whole
// numbers. FSK gives 16000 / 1200 = 13.33, so bit() alternates between whole counts. Only F2F has
// leading silence; only FSK has 0-then-1 pairs.
LinkShape shapeOf(OstrelAudioLink link) {
  switch (link) {
    case OstrelAudioLink::F2F4k:
      return {32000, 4000, kTwoPi * 4000, kTwoPi * 8000, true, 64, 0, 100, 788};
    case OstrelAudioLink::F2F1k:
      return {16000, 1000, kTwoPi * 1000, kTwoPi * 2000, true, 64, 0, 100, 389};
    case OstrelAudioLink::Fsk:
      break;
  }
  return {16000, 1200, 7539.816, 13822.996, false, 0, 160, 80, 439};
}

}  // namespace

// For F2F each bit is a whole number of samples, so a starting carry of 0.01 stays 0.01 and
// offsets every sample by that fraction. For FSK it starts at 0 and moves from bit to bit.
OstrelAudioSynthesizer::OstrelAudioSynthesizer(OstrelAudioLink link)
    : link_(link),
      rate_(shapeOf(link).rate),
      baud_(shapeOf(link).baud),
      maxBytes_(shapeOf(link).maxBytes),
      carry_(link == OstrelAudioLink::Fsk ? 0.0 : 0.01),
      buffer_(kBufferSamples) {}

// Writes floor(carry + rate/baud) samples and keeps the fraction for the next bit. The phase
// advances by (1 - before) for the first sample, by one sample for each of the others, and by
// carry_ at the end, so each bit adds exactly omega / baud. That keeps the phase continuous across
// tone changes. On F2F 4k a 1 bit is 2 pi, one full cycle, and a 0 bit is two cycles.
void OstrelAudioSynthesizer::bit(int value) {
  const LinkShape shape = shapeOf(link_);
  const double before = carry_;
  const double e = carry_ + rate_ / baud_;
  const int n = static_cast<int>(e);
  carry_ = e - n;
  const double omega = value ? shape.tone1 : shape.tone0;
  for (int i = 0; i < n; ++i) {
    phase_ += i == 0 ? omega * (1 - before) / rate_ : omega / rate_;
    // Amplitude 32760; square links keep only the sign, so a zero sine value becomes -32767.
    const int s = static_cast<int>(32760 * std::sin(phase_));
    // The limits in maxMessageBytes() keep every message inside the buffer;
    // this guard only keeps a wrong limit from writing past it.
    if (count_ < buffer_.size()) buffer_[count_++] = static_cast<int16_t>(shape.square ? (s > 0 ? 32767 : -32767) : s);
  }
  phase_ += omega * carry_ / rate_;
}

// The same 10-bit layout that assembleBytes reads back.
void OstrelAudioSynthesizer::byte(uint8_t value) {
  bit(0);
  for (int k = 0; k < 8; ++k) bit(value >> k & 1);
  bit(1);
}

// A message over the link's limit gives an empty span. The span points into buffer_ and is
// overwritten by the next call. phase_ is not reset, so each message starts where the last one
// left its phase.
std::span<const int16_t> OstrelAudioSynthesizer::synthesize(std::span<const uint8_t> message) {
  if (message.size() > maxBytes_) return {};
  const LinkShape shape = shapeOf(link_);
  count_ = 0;
  for (int i = 0; i < shape.silence; ++i) buffer_[count_++] = 0;
  for (int i = 0; i < shape.pairs; ++i) {
    bit(0);
    bit(1);
  }
  for (int i = 0; i < shape.preambleOnes; ++i) bit(1);
  for (uint8_t b : message) byte(b);
  for (int i = 0; i < kTrailerOnes; ++i) bit(1);
  return {buffer_.data(), count_};
}

// ---------------------------------------------------------------------------
// F2F window

OstrelF2FWindow::OstrelF2FWindow(size_t maxBlock)
    : maxBlock_(maxBlock), x_(kHistory + maxBlock), abs_(kHistory + maxBlock) {}

// A block over maxBlock_ is refused and the window is unchanged. On success *shifted is the
// previous block's length: every position held from the old window moves down by that much, and
// the receivers rebase their indexes with it.
bool OstrelF2FWindow::storeBlock(std::span<const int16_t> block, size_t* shifted) {
  if (block.size() > maxBlock_) return false;
  *shifted = length_;
  // The last 80 samples seen become the history of the new block.
  std::copy(x_.begin() + static_cast<long>(length_), x_.begin() + static_cast<long>(length_) + kHistory, x_.begin());
  std::copy(abs_.begin() + static_cast<long>(length_), abs_.begin() + static_cast<long>(length_) + kHistory,
            abs_.begin());
  for (size_t i = 0; i < block.size(); ++i) {
    x_[kHistory + i] = block[i];
    abs_[kHistory + i] = std::abs(static_cast<int32_t>(block[i]));
  }
  length_ = block.size();
  stored_ = true;
  return true;
}

// Sums of |x| over the last 3, 10 and 21 history samples. Each advanceSums(n) then adds sample n
// and drops the one that left each window, so after it the sums end at n.
void OstrelF2FWindow::startSums() {
  s3_ = s10_ = s21_ = 0;
  for (int i = kHistory - 21; i < kHistory; ++i) {
    s21_ += abs_[i];
    if (i >= kHistory - 10) s10_ += abs_[i];
    if (i >= kHistory - 3) s3_ += abs_[i];
  }
}

void OstrelF2FWindow::advanceSums(int n) {
  const long a = abs_[n];
  s3_ += a - abs_[n - 3];
  s10_ += a - abs_[n - 10];
  s21_ += a - abs_[n - 21];
}

// before / step is integer division, so the position is n unless |x[n-1]| reaches the step. For
// example, 300 then -100 gives 300 / 400 = 0, so the position is n.
double OstrelF2FWindow::crossingPosition(int n) const {
  const int before = std::abs(x_[n - 1]);
  const int step = std::abs(x_[n - 1] - x_[n]);
  return n + (step == 0 ? 0 : before / step);
}

// ---------------------------------------------------------------------------
// F2F 4k receiver

namespace {
// The 4k threshold never goes below this, and it is reset to it after every burst and whenever the
// queue is found empty.
constexpr double k4kFloor = 500;
}

OstrelF2F4kReceiver::OstrelF2F4kReceiver()
    : OstrelF2FWindow(kMaxBlock),
      intervals_(kMaxIntervals + 1),
      bits_(kMaxBits),
      bytes_(kMaxBytes),
      queue_(kQueueBytes),
      taken_(kQueueBytes) {}

// Only indexes that lie inside the shifted-out part's range are rebased; smaller ones are kept as
// they are.
bool OstrelF2F4kReceiver::store(std::span<const int16_t> block) {
  size_t shifted = 0;
  if (!storeBlock(block, &shifted)) return false;
  if (m_ >= static_cast<long>(shifted)) m_ -= static_cast<long>(shifted);
  if (lastCrossing_ >= static_cast<double>(shifted)) lastCrossing_ -= static_cast<double>(shifted);
  return true;
}

// One bit per 8 samples, rounded: 20 samples give 2.5 + 0.5 = 3 bits and 12 give 2. A full bit
// list marks the burst to be dropped.
void OstrelF2F4kReceiver::emit(int value, int samples) {
  const int n = static_cast<int>(samples * 4000 / 32000.0 + 0.5);
  for (int i = 0; i < n; ++i) {
    if (bitCount_ == kMaxBits) {
      overflow_ = true;
      return;
    }
    bits_[bitCount_++] = static_cast<uint8_t>(value);
  }
}

// a0_ and a1_ count the samples of the current 0 and 1 runs; a run is converted to bits when the
// other kind starts. Intervals under 3 samples belong to 0 runs and over 3 to 1 runs. A gap of 50
// or more flushes the pending run, then adds itself to a1_.
void OstrelF2F4kReceiver::classify(size_t k) {
  const int cur = intervals_[k], prev = intervals_[k - 1], next = intervals_[k + 1];
  if (cur >= 50) {
    if (prev < 3) {
      emit(0, a0_);
      a0_ = 0;
    } else {
      emit(1, a1_);
      a1_ = 0;
    }
  }
  if (cur == 3) {
    // An interval between the two half periods: which run it belongs to is
    // read from its neighbours.
    if (prev < 3 && next >= 3) {
      // A 3 between a 0 run and a 1 run is split, 1 sample to the zeros and 2 to the ones. For
      // example, a0_ = 13 emits 14 samples, which is 2 bits.
      a1_ = 2;
      emit(0, a0_ + 1);
      a0_ = 0;
    } else if (prev < 3) {
      a0_ += 3;
    } else if (next >= 3) {
      a1_ += 3;
    } else {
      a0_ = 1;
      emit(1, a1_ + 2);
      a1_ = 0;
    }
  } else if (cur > 3) {
    if (prev < 3) {
      emit(0, a0_);
      a0_ = 0;
    }
    a1_ += cur;
  } else {
    if (prev > 3) {
      emit(1, a1_);
      a1_ = 0;
    }
    a0_ += cur;
  }
}

// Classification runs one interval behind because it needs the next one. The third interval seeds
// a1_ with the first two, which are taken as the preamble's ones.
void OstrelF2F4kReceiver::addInterval(int interval) {
  if (intervalCount_ == kMaxIntervals) {
    overflow_ = true;
    return;
  }
  intervals_[intervalCount_++] = static_cast<int16_t>(interval);
  if (intervalCount_ == 3) a1_ = intervals_[0] + intervals_[1];
  if (intervalCount_ >= 4) classify(intervalCount_ - 2);
}

void OstrelF2F4kReceiver::resetBurst() {
  intervalCount_ = bitCount_ = byteCount_ = 0;
  a0_ = a1_ = 0;
  overflow_ = false;
  sub_ = Sub::None;
}

void OstrelF2F4kReceiver::endBurst() {
  // Only bursts that start with the reply mark and give at least 10 bytes are kept. A failed check
  // is queued as kBadFrame with no bytes, and other bursts leave nothing.
  if (intervalCount_ <= 3 || overflow_) {
    // Too short to be a reply, or longer than the receiver holds: dropped.
    resetBurst();
    threshold_ = k4kFloor;
    return;
  }
  // The appended 51 gives the last real interval a neighbour, so it gets classified before the
  // final 1 run is flushed.
  if (intervals_[intervalCount_ - 1] <= 50) {
    intervals_[intervalCount_++] = 51;  // room for it is kept in the list
    classify(intervalCount_ - 2);
  }
  emit(1, a1_);
  const bool fits = !overflow_ && assembleBytes(bits_.data(), bitCount_, bytes_.data(), kMaxBytes, &byteCount_, true);
  const size_t count = fits ? byteCount_ : 0;
  intervalCount_ = bitCount_ = 0;
  a0_ = a1_ = 0;
  sub_ = Sub::None;
  overflow_ = false;
  if (count >= 10 && bytes_[0] == kReplyMark) {
    if (OstrelAudioFrame::checkReply({bytes_.data(), count}))
      queue(kGoodFrame, {bytes_.data(), count});
    else
      queue(kBadFrame, {});
  }
  byteCount_ = 0;
}

// Record layout: two length bytes, a status byte, then the bytes, with the length counting the
// status. For example, 20 bytes need 23 and store 21. The oldest records are dropped until the new
// one fits.
void OstrelF2F4kReceiver::queue(int status, std::span<const uint8_t> bytes) {
  const size_t need = 3 + bytes.size();
  if (need > kQueueBytes) return;  // a burst the queue cannot hold is dropped
  while (queueUsed_ + need > kQueueBytes) {
    const size_t oldest = 2 + (size_t{queue_[0]} << 8 | queue_[1]);
    std::copy(queue_.begin() + static_cast<long>(oldest), queue_.begin() + static_cast<long>(queueUsed_),
              queue_.begin());
    queueUsed_ -= oldest;
  }
  const size_t length = bytes.size() + 1;
  queue_[queueUsed_++] = static_cast<uint8_t>(length >> 8);
  queue_[queueUsed_++] = static_cast<uint8_t>(length);
  queue_[queueUsed_++] = static_cast<uint8_t>(status);
  std::copy(bytes.begin(), bytes.end(), queue_.begin() + static_cast<long>(queueUsed_));
  queueUsed_ += bytes.size();
}

// The span points into taken_ and is valid until the next take. With a stored length of 21, bytes
// 3 to 22 are copied and 20 are returned.
std::optional<OstrelF2F4kReceiver::Entry> OstrelF2F4kReceiver::take() {
  if (queueUsed_ == 0) {
    threshold_ = k4kFloor;
    return std::nullopt;
  }
  const size_t length = size_t{queue_[0]} << 8 | queue_[1];
  const int status = queue_[2];
  std::copy(queue_.begin() + 3, queue_.begin() + 2 + static_cast<long>(length), taken_.begin());
  std::copy(queue_.begin() + 2 + static_cast<long>(length), queue_.begin() + static_cast<long>(queueUsed_),
            queue_.begin());
  queueUsed_ -= 2 + length;
  return Entry{status, {taken_.data(), length - 1}};
}

void OstrelF2F4kReceiver::process() {
  if (!stored_) return;
  stored_ = false;
  startSums();
  const int end = kHistory + static_cast<int>(length_);
  for (int n = kHistory; n < end; ++n) {
    advanceSums(n);
    const bool quiet3 = s3_ / 3 < threshold_;
    const bool quiet21 = s21_ / 21 < threshold_;
    const bool quiet10 = s10_ / 10 < threshold_;
    const bool cross = crossing(x_[n - 1], x_[n]);
    switch (state_) {
      case State::Idle:
        // c_ counts loud samples, and r_ counts samples since the last crossing. At 30 or more
        // without a crossing, c_ restarts. So Sync needs about 100 loud samples that keep crossing
        // zero.
        if (quiet3 || quiet21) break;
        if (c_ > 99) {
          state_ = State::Sync;
          m_ = n;
        } else {
          if (!cross) {
            if (r_ >= 29) c_ = 0;
            ++r_;
          } else {
            r_ = 0;
          }
          ++c_;
        }
        break;
      case State::Sync:
        if (n >= m_ + 10) {
          if (quiet10) {
            state_ = State::Idle;
            c_ = r_ = 0;
          } else {
            state_ = State::Measure;
            m_ = n;
          }
        }
        break;
      case State::Measure:
        if (n == m_ + 10) {
          int high = 0, low = 0;
          for (long i = m_ + 2; i <= m_ + 8; ++i) {
            high = std::max(high, x_[i]);
            low = std::min(low, x_[i]);
          }
          // 2% of the peak-to-peak over samples m_+2 to m_+8, never under the floor. Full-scale
          // square samples give 0.02 * 65534 = 1310.68.
          threshold_ = std::max(0.02 * (high - low), k4kFloor);
        } else if (n > m_ + 10) {
          if (quiet10) {
            state_ = State::Idle;
            c_ = r_ = 0;
          } else {
            state_ = State::Decode;
            sub_ = Sub::Decoding;
            m_ = n;
            lastCrossing_ = n;
          }
        }
        break;
      case State::Decode:
        // The burst ends after 60 samples without a crossing or when both the 3- and 21-sample
        // means fall below the threshold. Crossings are only timed while the 3-sample mean is
        // loud.
        if (n - lastCrossing_ > 60 || (quiet3 && quiet21)) {
          state_ = State::Idle;
          c_ = r_ = 0;
          sub_ = Sub::End;
          threshold_ = k4kFloor;
          endBurst();
        } else if (!quiet3 && cross) {
          const double at = crossingPosition(n);
          const int interval = static_cast<int>(at - lastCrossing_ + 0.5);
          lastCrossing_ = at;
          if (sub_ == Sub::Decoding && interval != 0) addInterval(interval);
        }
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// F2F 1k receiver

namespace {
// The 1k threshold floor, restored when a burst is dropped as too short.
constexpr double k1kFloor = 1000;
}

OstrelF2F1kReceiver::OstrelF2F1kReceiver()
    : OstrelF2FWindow(kMaxBlock),
      intervals_(kMaxIntervals),
      bits_(kMaxBits),
      bytes_(kMaxBytes),
      frame_(kMaxBytes) {}

bool OstrelF2F1kReceiver::store(std::span<const int16_t> block) {
  size_t shifted = 0;
  if (!storeBlock(block, &shifted)) return false;
  if (m_ >= static_cast<long>(shifted)) m_ -= static_cast<long>(shifted);
  if (lastCrossing_ >= static_cast<double>(shifted)) lastCrossing_ -= static_cast<double>(shifted);
  return true;
}

// Also one bit per 8 samples, rounded: 12 samples give 2 bits.
void OstrelF2F1kReceiver::emit(int value, int samples) {
  const int n = static_cast<int>(samples * 0.125 + 0.5);
  for (int i = 0; i < n; ++i) {
    if (bitCount_ == kMaxBits) {
      overflow_ = true;
      return;
    }
    bits_[bitCount_++] = static_cast<uint8_t>(value);
  }
}

// Runs once over the whole interval list, which endBurst guarantees has at least 4 entries. It
// stops at the first interval of 10 or more, or at the last one. There it emits the pending run of
// the previous interval's kind, adding the last interval when it is short.
void OstrelF2F1kReceiver::toBits() {
  int a1 = intervals_[0] + intervals_[1], a0 = 0;
  const size_t last = intervalCount_ - 1;
  for (size_t k = 2; k <= last; ++k) {
    const int cur = intervals_[k], prev = intervals_[k - 1];
    if (cur >= 10 || k == last) {
      const int extra = cur >= 10 ? 0 : cur;
      if (prev >= 3)
        emit(1, a1 + extra);
      else
        emit(0, a0 + extra);
      return;
    }
    const int next = intervals_[k + 1];
    if (cur == 3) {
      if (prev >= 3 && next < 3) {
        emit(1, a1 + 2);
        a1 = 0;
        a0 = 1;
      } else if (prev >= 3) {
        a1 += 3;
      } else if (next <= 2) {
        a0 += 3;
      } else {
        emit(0, a0 + 1);
        a0 = 0;
        a1 = 2;
      }
    } else if (cur >= 4) {
      if (prev <= 2) {
        emit(0, a0);
        a0 = 0;
      }
      a1 += cur;
    } else {
      if (prev >= 4) {
        emit(1, a1);
        a1 = 0;
      }
      a0 += cur;
    }
  }
}

// True makes process() stop reading the block and return the status; that is the case for a
// dropped short burst and for a found or bad frame. False, for too few bytes, lets the loop go on.
bool OstrelF2F1kReceiver::endBurst() {
  state_ = State::Idle;
  decoding_ = false;
  if (intervalCount_ < 4 || overflow_) {
    intervalCount_ = bitCount_ = 0;
    overflow_ = false;
    threshold_ = k1kFloor;
    status_ = kOstrelIdle;
    return true;
  }
  toBits();
  const bool fits = !overflow_ && assembleBytes(bits_.data(), bitCount_, bytes_.data(), kMaxBytes, &byteCount_, false);
  intervalCount_ = bitCount_ = 0;
  overflow_ = false;
  if (!fits || byteCount_ <= 3) {
    byteCount_ = 0;
    status_ = kOstrelIdle;
    return false;
  }
  const auto found = OstrelReplySearch::find({bytes_.data(), byteCount_});
  if (found) {
    std::copy_n(bytes_.begin() + static_cast<long>(found->first), found->second, frame_.begin());
    frameLength_ = found->second;
    status_ = kOstrelFrameReady;
  } else {
    status_ = kOstrelBadFrame;
  }
  byteCount_ = 0;
  return true;
}

int OstrelF2F1kReceiver::process() {
  if (!stored_) return status_;
  stored_ = false;
  startSums();
  const int end = kHistory + static_cast<int>(length_);
  for (int n = kHistory; n < end; ++n) {
    advanceSums(n);
    // A ready or bad status is reported once: the next sample processed clears it to idle.
    if (status_ == kOstrelFrameReady || status_ == kOstrelBadFrame) {
      status_ = kOstrelIdle;
      continue;
    }
    const bool quiet21 = s21_ / 21 < threshold_;
    if (s3_ / 3 < threshold_) {
      if (state_ == State::Decode && quiet21 && endBurst()) break;
      continue;
    }
    const bool quiet10 = s10_ / 10 < threshold_;
    switch (state_) {
      case State::Idle:
        if (n >= 20 && !quiet21) {
          state_ = State::Sync;
          m_ = n;
        }
        continue;
      case State::Sync:
        if (n >= m_ + 10) {
          if (quiet10) {
            state_ = State::Idle;
          } else {
            state_ = State::Measure;
            m_ = n;
          }
        }
        continue;
      case State::Measure:
        if (n == m_ + 9) {
          int steepest = 0;
          for (long i = m_; i < m_ + 9; ++i) steepest = std::max(steepest, std::abs(x_[i + 1] - x_[i]));
          // 5% of the steepest step between neighbouring samples from m_ to m_+9, at least the
          // floor; a steepest step of 40000 gives 2000.
          threshold_ = std::max(0.05 * steepest, k1kFloor);
        }
        if (n < m_ + 10) continue;
        if (quiet10) {
          state_ = State::Idle;
          continue;
        }
        state_ = State::Decode;
        decoding_ = true;
        m_ = n;
        lastCrossing_ = n;
        // No continue here, so the sample that starts decoding also has its crossing tested.
        break;  // this sample is tested for a crossing too
      case State::Decode:
        break;
    }
    status_ = kOstrelReceiving;
    if (crossing(x_[n - 1], x_[n])) {
      const double at = crossingPosition(n);
      const int interval = static_cast<int>(at - lastCrossing_ + 0.5);
      lastCrossing_ = at;
      if (interval != 0) {
        if (intervalCount_ == kMaxIntervals)
          overflow_ = true;
        else
          intervals_[intervalCount_++] = static_cast<int16_t>(std::min(interval, 32767));
      }
    }
  }
  return status_;
}

// ---------------------------------------------------------------------------
// FSK receiver

namespace {
// Compared with |z| of one sample and with the means of |z| over 21 and 71 samples.
constexpr int64_t kFskQuiet = 200000;
}

OstrelFskReceiver::OstrelFskReceiver()
    : x_(kHistory + kMaxBlock),
      y_(kHistory + kMaxBlock),
      z_(kHistory + kMaxBlock),
      absZ_(kHistory + kMaxBlock),
      sampleBits_(kMaxSampleBits),
      bits_(kMaxSampleBits / 6 + 1),
      bytes_(kMaxBytes),
      frame_(kMaxBytes) {}

bool OstrelFskReceiver::store(std::span<const int16_t> block) {
  if (block.size() > kMaxBlock) return false;
  const auto carry = [this](auto& series) {
    std::copy(series.begin() + static_cast<long>(length_), series.begin() + static_cast<long>(length_) + kHistory,
              series.begin());
  };
  carry(x_);
  carry(y_);
  carry(z_);
  carry(absZ_);
  // p_ is rebased unconditionally and may go negative; the S4 window clamps it at 0.
  p_ -= static_cast<long>(length_);
  for (size_t i = 0; i < block.size(); ++i) x_[kHistory + i] = block[i];
  length_ = block.size();
  stored_ = true;
  return true;
}

std::span<const uint8_t> OstrelFskReceiver::takeFrame() {
  if (status_ != kOstrelFrameReady) return {};
  status_ = kOstrelIdle;
  return {frame_.data(), frameLength_};
}

void OstrelFskReceiver::endBurst() {
  const size_t sampleBits = sampleBitCount_ + (sampleBitCount_ < kMaxSampleBits ? 1 : 0);
  if (sampleBitCount_ < kMaxSampleBits) sampleBits_[sampleBitCount_] = 0;
  // Runs of equal per-sample bits to data bits; a run too short for a bit is
  // counted into the next one.
  const size_t maxBits = sampleBits / 6;
  size_t bitCount = 0;
  size_t carried = 0;
  for (size_t i = 0; i < sampleBits && !overflow_;) {
    const uint8_t value = sampleBits_[i];
    size_t runLength = 0;
    while (i < sampleBits && sampleBits_[i] == value) {
      ++runLength;
      ++i;
    }
    runLength += carried;
    // Rounds run length * 1200 / 8000 samples to bits. For example, 13 samples give (15600 + 4000)
    // / 8000 = 2 bits. Runs of 1 to 3 samples give 0 bits and are added to the next run, whatever
    // its value.
    const size_t n = (runLength * 1200 + 4000) / 8000;
    if (n == 0) {
      carried = runLength;
      continue;
    }
    carried = 0;
    for (size_t k = 0; k < n && bitCount < maxBits; ++k) bits_[bitCount++] = value;
  }
  const bool fits = !overflow_ && assembleBytes(bits_.data(), bitCount, bytes_.data(), kMaxBytes, &byteCount_, false);
  state_ = State::S0;
  p_ = 0;
  level_ = 0;
  sampleBitCount_ = 0;
  overflow_ = false;
  // More than 10 bytes are needed before a reply frame is searched for.
  if (!fits || byteCount_ <= 10) {
    status_ = kOstrelIdle;
    byteCount_ = 0;
    return;
  }
  const auto found = OstrelReplySearch::find({bytes_.data(), byteCount_});
  if (found) {
    std::copy_n(bytes_.begin() + static_cast<long>(found->first), found->second, frame_.begin());
    frameLength_ = found->second;
    status_ = kOstrelFrameReady;
  } else {
    status_ = kOstrelBadFrame;
  }
  byteCount_ = 0;
}

int OstrelFskReceiver::process() {
  if (!stored_) return status_;
  stored_ = false;
  // While a frame waits for takeFrame(), newly stored blocks are not demodulated. A bad frame
  // status is reported once and then cleared here.
  if (status_ == kOstrelFrameReady) return status_;  // the found frame waits to be taken
  if (status_ == kOstrelBadFrame) status_ = kOstrelIdle;
  int64_t sum21 = 0, sum71 = 0;
  for (int i = kHistory - 71; i < kHistory; ++i) {
    sum71 += absZ_[i];
    if (i >= kHistory - 21) sum21 += absZ_[i];
  }
  const int end = kHistory + static_cast<int>(length_);
  for (int n = kHistory; n < end; ++n) {
    // The product of each sample with the one four back, smoothed by a symmetric 5-tap filter. The
    // sign and level of z tell the two tones apart.
    y_[n] = int64_t{x_[n]} * x_[n - 4];
    z_[n] = static_cast<int64_t>(0.0255299887121979 * static_cast<double>(y_[n - 4]) +
                                 0.172189820939763 * static_cast<double>(y_[n - 3]) +
                                 0.2999999999 * static_cast<double>(y_[n - 2]) +
                                 0.172189820939763 * static_cast<double>(y_[n - 1]) +
                                 0.0255299889121979 * static_cast<double>(y_[n]));
    absZ_[n] = z_[n] < 0 ? -z_[n] : z_[n];
    sum21 += absZ_[n] - absZ_[n - 21];
    sum71 += absZ_[n] - absZ_[n - 71];
    const bool quiet = absZ_[n] < kFskQuiet;
    const bool quiet21 = sum21 / 21 < kFskQuiet;
    const bool quiet71 = sum71 / 71 < kFskQuiet;
    switch (state_) {
      case State::S0:
        // The signal must stay loud over the 71-sample mean for two stretches of 70 samples (S1,
        // then S3) before S4 measures the level.
        if (!quiet && n >= 20 && !quiet21) {
          state_ = State::S1;
          p_ = n;
        }
        break;
      case State::S1:
      case State::S3:
        if (n >= p_ + 70) {
          if (quiet71) {
            state_ = State::S0;
          } else {
            state_ = state_ == State::S1 ? State::S3 : State::S4;
            p_ = n;
          }
        }
        break;
      case State::S4:
        if (n >= p_ + 53) {
          // The level between the two tones, from a window that must hold
          // both. The window never reaches before the history kept.
          int above = 0, below = 0;
          int64_t sum = 0;
          for (long i = std::max<long>(p_, 0); i <= n; ++i) {
            (z_[i] > level_ ? above : below) += 1;
            sum += z_[i];
          }
          // The level is taken only when the window holds at least 5 values on each side of the
          // previous level. Until then the window keeps growing sample by sample.
          if (above >= 5 && below >= 5) {
            level_ = sum / 53;
            state_ = State::S2;
            status_ = kOstrelReceiving;
          }
        }
        break;
      case State::S2: {
        // Quiet samples read as 1, like the idle line; otherwise a z at or below the level is a 1.
        const uint8_t bit = quiet ? 1 : (z_[n] <= level_ ? 1 : 0);
        if (sampleBitCount_ < kMaxSampleBits)
          sampleBits_[sampleBitCount_++] = bit;
        else
          overflow_ = true;
        if (quiet && quiet21) {
          endBurst();
          if (status_ == kOstrelFrameReady) return status_;
        }
        break;
      }
    }
  }
  return status_;
}

// ---------------------------------------------------------------------------

std::optional<std::pair<size_t, size_t>> OstrelReplySearch::find(std::span<const uint8_t> bytes) {
  // Only the first reply mark is tried. If its frame is too short or fails the check, the result
  // is nullopt even when a later mark would check. For L = 6 at p = 2 the result is (2, 10).
  for (size_t p = 0; p < bytes.size(); ++p) {
    if (bytes[p] != kReplyMark) continue;
    const size_t remaining = bytes.size() - p;
    if (remaining < 4) return std::nullopt;
    const size_t length = size_t{bytes[p + 1]} << 8 | bytes[p + 2];
    if (length + 4 > remaining || !OstrelAudioFrame::checkReply(bytes.subspan(p))) return std::nullopt;
    return std::make_pair(p, length + 4);
  }
  return std::nullopt;
}
