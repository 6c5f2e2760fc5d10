/*
 * Simulates the reader's audio side. Phone samples arriving through onOutput are cut into
 * half-waves, then bits and bytes, and each checked frame either wakes the reader with a launch
 * reply or feeds the stop-and-wait link in handleLink, whose joined messages reach the core
 * outside the lock. The core's answers come back through sendFromCore and are split into
 * fragments. Each fragment is sent alone with a resend timer, as samples queued on mic_ that
 * onInput drains. One sequence bit serves both directions, and resendGeneration_ voids stale
 * timers by being bumped on each accepted ack, reset or re-arm.
 */
#include "sim/mereader/me_audio_reader.h"

#include <array>
#include <cstdio>

namespace sim {

namespace {

// Start and end bytes of every frame, heard or sent; kLink and kLaunch go in the kind byte at
// index 3.
constexpr uint8_t kStart = 0xA5;
constexpr uint8_t kEnd = 0x5A;
constexpr uint8_t kLink = 0x11;
constexpr uint8_t kLaunch = 0x3A;
// Flag bits live in the high nibble of byte 1; its low nibble holds the top four bits of the
// 12-bit length.
constexpr uint8_t kMore = 0x80;
constexpr uint8_t kFirst = 0x40;
constexpr uint8_t kAck = 0x20;
constexpr uint8_t kSeq = 0x10;

// 32 half-waves of 10 samples, that is 16 zero-bit periods of carrier before each frame the reader
// sends.
constexpr int kPreambleHalves = 32;
// The phone needs five trailing bits after the last byte; noise in the quiet
// that follows can stretch the very last period past what the phone reads, so
// one more goes out to spare.
constexpr int kTrailingBits = 6;
// Counted in samples at 48000 a second, the rate armResendLocked also uses to turn the mic backlog
// into time.
constexpr size_t kQuietAfter = 4800;  // 100 ms: one capture per frame on the phone
// Zero-bit half-waves that must come before a one-bit half can start a frame the reader hears.
constexpr int kCarrierBeforeFrame = 16;

// CRC-8/MAXIM, bit by bit (the phone's side uses a table).
uint8_t crc8(const Bytes& data, size_t first, size_t end) {
  // Reflected polynomial 0x8C, starting from 0, over bytes [first, end); frameOf covers flags
  // through the last payload byte, leaving out the start byte.
  uint8_t crc = 0;
  for (size_t i = first; i < end; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint8_t>((crc >> 1) ^ 0x8C) : static_cast<uint8_t>(crc >> 1);
  }
  return crc;
}

// A5 | flags | len | kind | payload | CRC | 5A, len = payload + 1.
Bytes frameOf(uint8_t kind, uint8_t flags, const Bytes& payload) {
  // The length counts the kind byte as well as the payload, so the frame is length + 5 bytes; an
  // empty acknowledgement is A5 20 01 11 CRC 5A, six bytes. A length above 0xFFF loses its upper
  // bits.
  const size_t length = payload.size() + 1;
  Bytes f{kStart, static_cast<uint8_t>((flags & 0xF0) | ((length >> 8) & 0x0F)), static_cast<uint8_t>(length & 0xFF), kind};
  f.insert(f.end(), payload.begin(), payload.end());
  f.push_back(crc8(f, 1, f.size()));
  f.push_back(kEnd);
  return f;
}

std::string hex2(uint8_t b) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", b);
  return text;
}

}  // namespace

std::shared_ptr<MeAudioReader> MeAudioReader::create(Config config) {
  std::shared_ptr<MeAudioReader> reader(new MeAudioReader(config));
  // The callbacks hold only weak pointers, so the core keeps no reader alive and a callback after
  // the reader is gone does nothing.
  std::weak_ptr<MeAudioReader> weak = reader;
  reader->core_->setOutput([weak](const Bytes& bytes) {
    if (auto self = weak.lock()) self->sendFromCore(bytes);
  });
  reader->core_->setFrameObserver([weak](bool fromReader, const MeFrame& frame) {
    auto self = weak.lock();
    if (!self || fromReader) return;
    bool pull;
    {
      // The code is read under the lock, and the lock is released before unplug is scheduled,
      // since unplug takes the same lock.
      platform::MutexLock lock(self->mutex_);
      pull = self->unplugOn_ && *self->unplugOn_ == frame.code;
    }
    // Pulled out from the reader's own queue, never from inside a block of the jack.
    if (pull) self->queue_->async([weak] {
        if (auto again = weak.lock()) again->unplug();
      });
  });
  return reader;
}

MeAudioReader::MeAudioReader(Config config)
    : config_(config),
      core_(MeReaderCore::create("sim.mereader.audio")),
      queue_(platform::DispatchQueue::serial("sim.mereader.audio.link")) {}

MeAudioReader::~MeAudioReader() {
  // Leaves the core holding no callback into a reader being destroyed.
  core_->setOutput(nullptr);
  core_->setFrameObserver(nullptr);
}

void MeAudioReader::plug() { platform::audio::SimulatedJack::shared().plug(shared_from_this()); }

void MeAudioReader::unplug() {
  auto& jack = platform::audio::SimulatedJack::shared();
  // The jack is left alone when another device has been plugged since; link state and the mic
  // backlog are reset under the lock, the core after it is released.
  if (jack.device().get() == this) jack.unplug();
  {
    platform::MutexLock lock(mutex_);
    resetLinkLocked();
    mic_.clear();
  }
  core_->reset();
}

void MeAudioReader::resetLinkLocked() {
  seq_ = false;
  incoming_.clear();
  outgoing_.clear();
  inFlight_.reset();
  // Any resend timer already queued then finds a different generation and does nothing.
  ++resendGeneration_;
  inFrame_ = false;
  carrier_ = 0;
  pendingHalf_ = 0;
}

void MeAudioReader::setSilent(bool silent) {
  platform::MutexLock lock(mutex_);
  silent_ = silent;
}
void MeAudioReader::corruptNextFrames(int count) {
  platform::MutexLock lock(mutex_);
  corrupt_ = count;
}
void MeAudioReader::setRepeatFrames(bool on) {
  platform::MutexLock lock(mutex_);
  repeat_ = on;
}
void MeAudioReader::loseAcks(int count) {
  platform::MutexLock lock(mutex_);
  loseAcks_ = count;
}
void MeAudioReader::unplugOnRequest(std::optional<uint16_t> code) {
  platform::MutexLock lock(mutex_);
  unplugOn_ = code;
}
void MeAudioReader::setLogger(Logger logger) {
  platform::MutexLock lock(mutex_);
  logger_ = std::move(logger);
}

std::vector<MeAudioReader::Heard> MeAudioReader::heard() const {
  platform::MutexLock lock(mutex_);
  return heard_;
}
size_t MeAudioReader::launches() const {
  platform::MutexLock lock(mutex_);
  return launches_;
}
size_t MeAudioReader::badFrames() const {
  platform::MutexLock lock(mutex_);
  return badFrames_;
}
size_t MeAudioReader::resends() const {
  platform::MutexLock lock(mutex_);
  return resends_;
}
size_t MeAudioReader::acknowledged() const {
  platform::MutexLock lock(mutex_);
  return acknowledged_;
}

void MeAudioReader::log(const std::string& line) {
  if (logger_) logger_(line);
}

// --- Listening ---------------------------------------------------------------------

void MeAudioReader::onOutput(const float* left, const float*, size_t frames, double) {
  // Frames completed by these samples are gathered here and go to the core only after the lock is
  // released, because the core's output reaches sendFromCore, which takes mutex_. Only the left
  // channel is read.
  std::vector<Bytes> messages;
  {
    platform::MutexLock lock(mutex_);
    for (size_t i = 0; i < frames; ++i) listen(left[i], messages);
  }
  // Outside the lock: the core's observer comes back to the reader.
  for (const auto& message : messages) core_->receive(message);
}

void MeAudioReader::listen(float sample, std::vector<Bytes>& messages) {
  // Samples within ±0.25 count as silence; otherwise run_ counts samples of one sign, and a change
  // between two nonzero signs closes a half-wave of run_ samples. The half-wave that runs into
  // silence is never measured.
  const int sign = sample > 0.25f ? 1 : sample < -0.25f ? -1 : 0;
  if (sign == lastSign_) {
    ++run_;
    return;
  }
  if (lastSign_ != 0 && sign != 0) onHalfWave(run_, messages);
  if (sign == 0) {
    // Silence between waveforms: whatever was being heard is over.
    inFrame_ = false;
    carrier_ = 0;
    pendingHalf_ = 0;
  }
  lastSign_ = sign;
  run_ = 1;
}

void MeAudioReader::onHalfWave(int width, std::vector<Bytes>& messages) {
  // Nominal widths are 10 samples for a 0 half and 7 for a 1 half; anything outside 5–12 breaks
  // off both the frame and the carrier count.
  const bool zeroHalf = width >= 9 && width <= 12;
  const bool oneHalf = width >= 5 && width <= 8;
  if (!zeroHalf && !oneHalf) {
    inFrame_ = false;
    carrier_ = 0;
    return;
  }
  if (!inFrame_) {
    // A one half after at least 16 zero halves starts the frame and is kept as the first half of
    // bit 0; a one half after less carrier starts the count over.
    if (zeroHalf) {
      ++carrier_;
    } else if (carrier_ >= kCarrierBeforeFrame) {
      // The first bit of A5 (least significant first) is a 1: the frame begins.
      inFrame_ = true;
      frame_.clear();
      bitIndex_ = 0;
      byte_ = 0;
      pendingHalf_ = width;
    } else {
      carrier_ = 0;
    }
    return;
  }
  // Each bit is two half-waves; the first is held until the second arrives.
  if (pendingHalf_ == 0) {
    pendingHalf_ = width;
    return;
  }
  const int period = pendingHalf_ + width;
  pendingHalf_ = 0;
  // A period of 17 or less is a 1: 7+7=14 is a 1, 10+10=20 a 0, and a mixed 7+10=17 also a 1. Bits
  // fill the byte least significant first, with no parity bit.
  if (period <= 17) byte_ |= static_cast<uint8_t>(1u << bitIndex_);
  if (++bitIndex_ < 8) return;
  frame_.push_back(byte_);
  byte_ = 0;
  bitIndex_ = 0;
  if (frame_.front() != kStart) {
    inFrame_ = false;
    carrier_ = 0;
    return;
  }
  if (frame_.size() < 3) return;
  // Once bytes 1 and 2 are in, the length plus 5 framing bytes gives the size; a start command of
  // length 2 makes 7 bytes. A length of 0 makes 5, which onFrame counts as bad.
  const size_t total = ((static_cast<size_t>(frame_[1] & 0x0F) << 8) | frame_[2]) + 5;
  if (frame_.size() < total) return;
  inFrame_ = false;
  carrier_ = 0;
  onFrame(frame_, messages);
}

void MeAudioReader::onFrame(const Bytes& frame, std::vector<Bytes>& messages) {
  const size_t n = frame.size();
  // The check byte sits just before 5A and covers bytes 1 through n-3; a short frame, wrong end
  // byte or mismatch is only counted.
  if (n < 6 || frame[n - 1] != kEnd || crc8(frame, 1, n - 2) != frame[n - 2]) {
    ++badFrames_;
    return;
  }
  // The start command is A5 flags 02 F2 00 CRC 5A, recorded with payload 2 whatever its flags.
  // Kinds other than 0x11 are dropped without being counted.
  if (n == 7 && frame[3] == 0xF2 && frame[4] == 0x00) {
    heard_.push_back({0, 0, 2, true});
    launchLocked();
    return;
  }
  if (frame[3] == kLink) handleLink(frame, messages);
}

void MeAudioReader::launchLocked() {
  // The launch is counted even when silent_ or answersLaunch is off, which only suppress the
  // reply. Resetting the link and emptying mic_ drops anything half sent before the power-on.
  ++launches_;
  log("reader: power-on with start command F2 00");
  if (silent_ || !config_.answersLaunch) return;
  resetLinkLocked();
  mic_.clear();
  // The reader's identity, padded or cut to the configured length.
  static const std::string kIdentity = "ME30-AUDIO-0001-V1.0.0";
  // Six configured bytes are framing; a setting below 6 is raised to 6, leaving an empty payload.
  // The default 18 leaves 12 bytes, the identity's first 12 characters; longer settings pad with
  // zeros.
  const size_t length = std::max<size_t>(config_.launchReplyLength, 6) - 6;
  Bytes payload(length, 0x00);
  for (size_t i = 0; i < length && i < kIdentity.size(); ++i) payload[i] = static_cast<uint8_t>(kIdentity[i]);
  Bytes reply = frameOf(kLaunch, 0x00, payload);
  if (config_.launchDelay > platform::Duration::zero()) {
    std::weak_ptr<MeAudioReader> weak = weak_from_this();
    // The delayed reply holds a weak pointer and takes the lock itself when it fires on queue_.
    // Sent with data false, so the repeat script does not double it and no resend is armed.
    queue_->after(config_.launchDelay, [weak, reply] {
      if (auto self = weak.lock()) {
        platform::MutexLock lock(self->mutex_);
        self->transmitLocked(reply, false);
      }
    });
    return;
  }
  transmitLocked(reply, false);
}

void MeAudioReader::handleLink(const Bytes& frame, std::vector<Bytes>& messages) {
  const uint8_t flags = frame[1] & 0xF0;
  const bool s = (flags & kSeq) != 0;
  // Everything between the kind byte and the check byte.
  const Bytes payload(frame.begin() + 4, frame.end() - 2);
  const bool first = (flags & kFirst) != 0;
  // 0x20 together with 0x40 marks a command's first data frame, not an acknowledgement.
  const bool ack = (flags & kAck) != 0 && !first;
  // Every link frame is recorded, even when silent_ then keeps the reader from acting on it.
  heard_.push_back({kLink, flags, payload.size(), false});
  if (silent_) return;
  if (ack) {
    // The ack must carry the in-flight frame's bit, which is seq_ until the ack flips it; any
    // other ack is ignored. Accepting it cancels the resend timer and releases the next fragment.
    if (inFlight_ && s == seq_) {
      ++acknowledged_;
      inFlight_.reset();
      ++resendGeneration_;
      seq_ = !seq_;
      sendNextLocked();
    }
    return;
  }
  log("reader: fragment " + hex2(flags) + " (" + std::to_string(payload.size()) + " bytes)");
  if (first) {
    // A new command: the sequence starts again, whatever was half done is gone.
    seq_ = false;
    incoming_.clear();
    outgoing_.clear();
    inFlight_.reset();
    ++resendGeneration_;
  }
  // loseAcks_ swallows only the acknowledgement; the frame is still taken below, so a resend of it
  // is then treated as a repeat.
  auto acknowledge = [&](bool bit) REQUIRES(mutex_) {
    if (loseAcks_ > 0) {
      --loseAcks_;
      return;
    }
    transmitLocked(frameOf(kLink, static_cast<uint8_t>(kAck | (bit ? kSeq : 0)), {}), false);
  };
  if (s != seq_) {
    acknowledge(s);  // a repeat: acknowledged again, not taken
    return;
  }
  // Example: a lone frame with flags 0x60 resets seq_ to 0, matches, is acknowledged with flags
  // 0x20, flips seq_ to 1 and, lacking 0x80, goes to the core whole.
  acknowledge(s);
  seq_ = !seq_;
  incoming_.insert(incoming_.end(), payload.begin(), payload.end());
  if (flags & kMore) return;
  messages.push_back(std::move(incoming_));
  incoming_.clear();
}

// --- Speaking ------------------------------------------------------------------------

void MeAudioReader::sendFromCore(const Bytes& bytes) {
  platform::MutexLock lock(mutex_);
  // A fragment size of 0 counts as 1. With the default 200, a 450-byte message goes out as 200 and
  // 200 with 0x80, then 50 without; an empty message queues nothing.
  const size_t size = std::max<size_t>(config_.fragmentSize, 1);
  for (size_t at = 0; at < bytes.size(); at += size) {
    const size_t end = std::min(bytes.size(), at + size);
    outgoing_.push_back({Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(end)),
                         end < bytes.size()});
  }
  sendNextLocked();
}

void MeAudioReader::sendNextLocked() {
  // Only one fragment is in flight; the rest wait until its ack arrives or the resends give up.
  if (inFlight_ || outgoing_.empty()) return;
  Fragment next = std::move(outgoing_.front());
  outgoing_.pop_front();
  // The frame takes the current seq_, which its acknowledgement must echo.
  const Bytes frame = frameOf(kLink, static_cast<uint8_t>((next.more ? kMore : 0) | (seq_ ? kSeq : 0)), next.payload);
  inFlight_ = frame;
  resendsOfInFlight_ = 0;
  transmitLocked(frame, true);
  armResendLocked();
}

void MeAudioReader::armResendLocked() {
  // The timer compares this generation, so a later ack, reset or re-arm voids it. mic_ already
  // holds this frame here, because transmitLocked runs first.
  const uint64_t generation = ++resendGeneration_;
  // Counted from when the frame will have gone out.
  const auto queued = platform::fromSeconds(static_cast<double>(mic_.size()) / 48000.0);
  std::weak_ptr<MeAudioReader> weak = weak_from_this();
  queue_->after(queued + config_.resendAfter, [weak, generation] {
    auto self = weak.lock();
    if (!self) return;
    platform::MutexLock lock(self->mutex_);
    if (generation != self->resendGeneration_ || !self->inFlight_) return;
    // With maxResends 3 a frame goes out at most four times; then it and every fragment still
    // queued are dropped.
    if (self->resendsOfInFlight_ >= self->config_.maxResends) {
      // Given up: the phone's request times out above the link.
      self->inFlight_.reset();
      self->outgoing_.clear();
      return;
    }
    ++self->resendsOfInFlight_;
    ++self->resends_;
    self->transmitLocked(*self->inFlight_, true);
    self->armResendLocked();
  });
}

void MeAudioReader::transmitLocked(Bytes frame, bool data) {
  if (silent_) return;
  // The corrupt script flips the check byte of whatever frame goes out next, acknowledgements and
  // launch replies included. Only data frames are doubled.
  if (corrupt_ > 0) {
    --corrupt_;
    frame[frame.size() - 2] ^= 0xFF;
  }
  const auto samples = meAudioEncodeFrame(frame, config_.amplitude);
  const int copies = (repeat_ && data) ? 2 : 1;
  for (int copy = 0; copy < copies; ++copy) mic_.insert(mic_.end(), samples.begin(), samples.end());
}

std::vector<float> meAudioEncodeFrame(const Bytes& frame, float amplitude) {
  std::vector<float> out;
  out.reserve(kPreambleHalves * 10 + frame.size() * 9 * 20 + kQuietAfter + 200);
  // The level changes sign every half-wave, starting at +amplitude, so each period is one positive
  // and one negative half.
  float level = amplitude;
  auto half = [&](int width) {
    out.insert(out.end(), static_cast<size_t>(width), level);
    level = -level;
  };
  for (int i = 0; i < kPreambleHalves; ++i) half(10);
  auto bit = [&](int b) {
    // A bit is two equal halves: 7 samples each for a 1, 10 for a 0.
    half(b ? 7 : 10);
    half(b ? 7 : 10);
  };
  for (uint8_t byte : frame) {
    int ones = 0;
    for (int i = 7; i >= 0; --i) {
      const int b = (byte >> i) & 1;
      ones += b;
      bit(b);
    }
    // Parity makes the ones among the nine bits even; A5 has four ones, so its parity bit is 0.
    // Bits go most significant first here, the reverse of what listen decodes.
    bit(ones & 1);
  }
  for (int i = 0; i < kTrailingBits; ++i) bit(0);
  out.insert(out.end(), kQuietAfter, 0.0f);
  return out;
}

// Exposes frameOf so callers can build frames identical to the reader's.
Bytes meAudioLinkFrame(uint8_t kind, uint8_t flags, const Bytes& payload) { return frameOf(kind, flags, payload); }

void MeAudioReader::onInput(float* samples, size_t frames, double) {
  platform::MutexLock lock(mutex_);
  // Hands out at most what is queued; entries of samples past the backlog are not written.
  const size_t n = std::min(frames, mic_.size());
  for (size_t i = 0; i < n; ++i) {
    samples[i] = mic_.front();
    mic_.pop_front();
  }
}

}  // namespace sim
