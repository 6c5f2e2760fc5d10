/*
 * Simulates a reader on the headset jack. onOutput gathers the phone's output into finished
 * waveforms. heard reads each waveform in every line code that demodulateAll knows until deframe
 * finds a channel or command frame, then builds the whole reply as samples in reply_. onInput then
 * plays reply_ into the microphone line, block by block. mutex_ guards all state the two audio
 * callbacks and the setters share; the responder is called without it. Most faults are read from
 * config_ when a frame is heard, but Noise is checked in onInput for each sample played.
 */
#include "sim/emvreader/emv_audio_reader.h"

#include <cmath>

#include "platform/foundation/dispatch.h"
#include "sim/emvreader/sim_parts.h"

namespace sim {

using namespace emvparts;

using platform::Bytes;

namespace {

// Peak of the noise added to each reply sample under the Noise fault: the added value lies in
// [-0.3, 0.3].
constexpr float kNoisePeak = 0.3f;

// One table serves both directions of the fault name lookup, so a name added here is both printed
// and parsed.
constexpr FaultName<EmvAudioFault> kAudioFaultNames[] = {
    {EmvAudioFault::None, "none"},           {EmvAudioFault::UnplugMidReply, "unplug"},
    {EmvAudioFault::Noise, "noise"},         {EmvAudioFault::WrongRate, "wrong-rate"},
    {EmvAudioFault::ShortPreamble, "short-preamble"}, {EmvAudioFault::Silence, "silence"},
    {EmvAudioFault::Clipped, "clipped"},
};

}  // namespace

std::string_view emvAudioFaultName(EmvAudioFault fault) { return nameOf(kAudioFaultNames, fault); }

std::optional<EmvAudioFault> emvAudioFaultNamed(std::string_view name) {
  return faultNamed(kAudioFaultNames, name);
}

// The constructor is private so that every reader is owned by a shared_ptr, which plug needs for
// shared_from_this.
std::shared_ptr<EmvAudioReader> EmvAudioReader::create(Config config) {
  return std::shared_ptr<EmvAudioReader>(new EmvAudioReader(std::move(config)));
}

void EmvAudioReader::plug() { platform::audio::SimulatedJack::shared().plug(shared_from_this()); }

void EmvAudioReader::setFault(EmvAudioFault fault) {
  platform::MutexLock lock(mutex_);
  config_.fault = fault;
}

void EmvAudioReader::setReplyRate(double rate) {
  platform::MutexLock lock(mutex_);
  config_.replyRate = rate;
}

void EmvAudioReader::setAnswer(emv::ChannelFrame frame) {
  platform::MutexLock lock(mutex_);
  config_.answer = std::move(frame);
}

void EmvAudioReader::setResponder(Responder responder) {
  platform::MutexLock lock(mutex_);
  responder_ = std::move(responder);
}

std::vector<Bytes> EmvAudioReader::receivedFrames() const {
  platform::MutexLock lock(mutex_);
  return received_;
}

std::vector<Bytes> EmvAudioReader::answers() const {
  platform::MutexLock lock(mutex_);
  return answers_;
}

std::vector<float> EmvAudioReader::manchesterSamples(const Bytes& bytes, double rate, int pairs, float amplitude,
                                                     double sampleRate) {
  // Half-bit levels: the preamble alternates and ends low, so that the start
  // bit (low then high) makes the one full-bit interval; then the bytes, most
  // significant bit first (0 high then low, 1 low then high), and six
  // trailing bits that carry the last data bits through the receiver.
  std::vector<bool> halves;
  // Example with pairs 120: 122 half-bits, the first high because 122 is even, alternating and
  // ending low because (122 - 121) is odd; the start bit's first half is also low, giving the one
  // full-bit low interval.
  const int preamble = std::max(pairs, 0) + 2;
  for (int i = 0; i < preamble; ++i) halves.push_back((preamble - i) % 2 == 0);
  auto bit = [&](int b) {
    halves.push_back(b == 0);
    halves.push_back(b != 0);
  };
  bit(1);
  for (uint8_t b : bytes)
    for (int k = 7; k >= 0; --k) bit((b >> k) & 1);
  for (int b : {0, 1, 0, 1, 0, 1}) bit(b);
  // Samples per half-bit: 44100 / 7350 / 2 = 3 exactly; at 4000 bit/s it is 5.5125.
  const double half = sampleRate / rate / 2;
  std::vector<float> out;
  out.reserve(static_cast<size_t>(half * static_cast<double>(halves.size())) + 2);
  for (size_t i = 0; i < halves.size(); ++i) {
    // Each half-bit's bounds are floored from its exact position rather than rounding its length,
    // so fractional lengths give 5 or 6 samples without the timing drifting over the frame.
    const auto from = static_cast<size_t>(std::floor(static_cast<double>(i) * half));
    const auto to = static_cast<size_t>(std::floor(static_cast<double>(i + 1) * half));
    out.insert(out.end(), to - from, halves[i] ? amplitude : -amplitude);
  }
  return out;
}

namespace {

// Index of the first sample at least kHeard loud, or frames.size() when the whole waveform is
// quiet.
size_t firstSound(const std::vector<float>& frames) {
  size_t at = 0;
  while (at < frames.size() && std::fabs(frames[at]) < kHeard) ++at;
  return at;
}

// Collects bits most significant first; a trailing partial byte is never pushed.
class BitSink {
 public:
  void put(int bit) {
    byte_ = static_cast<uint8_t>((byte_ << 1) | bit);
    if (++count_ == 8) {
      bytes.push_back(byte_);
      byte_ = 0;
      count_ = 0;
    }
  }
  Bytes bytes;

 private:
  uint8_t byte_ = 0;
  int count_ = 0;
};

// The 4-frame symbol code from frame `start`.
Bytes symbolCode(const std::vector<float>& frames, size_t start) {
  BitSink sink;
  int previous = 0;
  // Each symbol is 4 frames; only frames 1 and 3 are read, and the first quiet frame 1 ends the
  // code. previous starts at 0, so a first symbol with both frames positive gives bit 1.
  for (size_t k = start; k + 3 < frames.size(); k += 4) {
    const float f1 = frames[k + 1];
    const float f3 = frames[k + 3];
    if (std::fabs(f1) < kHeard) break;
    const int bit = ((f1 > 0) == (f3 > 0)) ? previous ^ 1 : previous;
    previous = bit;
    sink.put(bit);
  }
  return sink.bytes;
}

// Frequency-shift codes: every symbol starts at a silent frame; the length of
// its first negative run tells the tone.
Bytes frequencyShift(const std::vector<float>& frames, int mode) {
  BitSink sink;
  size_t at = firstSound(frames);
  if (at == 0 || at >= frames.size()) return {};
  // Steps back onto the silent frame that begins the first symbol; a waveform loud from frame 0
  // has none and gives no bytes.
  --at;
  while (at + 2 < frames.size() && std::fabs(frames[at + 1]) >= kHeard) {
    size_t run = 0;
    while (at + 1 + run < frames.size() && frames[at + 1 + run] <= -kHeard) ++run;
    int bit = 0;
    size_t length = 4;
    // Mode 2: a negative run of 2 or more frames is a 1 and takes 6 frames, otherwise a 0 of 4.
    // Mode 3 uses 8 and 4. Any other mode uses a 14-frame run threshold and 24 or 36 frames.
    if (mode == 2) {
      bit = run >= 2 ? 1 : 0;
      length = bit ? 6 : 4;
    } else if (mode == 3) {
      bit = run >= 2 ? 1 : 0;
      length = bit ? 8 : 4;
    } else {
      bit = run >= 14 ? 1 : 0;
      length = bit ? 36 : 24;
    }
    sink.put(bit);
    at += length;
  }
  return sink.bytes;
}

// The square-wave Manchester code at `rate`: a 1 starts low.
Bytes squareWave(const std::vector<float>& frames, double rate) {
  BitSink sink;
  const size_t start = firstSound(frames);
  // Assumes 44100 frames per second: at 3000 bit/s a bit is 14.7 frames, and each bit is sampled
  // one frame after its floored start, in the first half where a 1 is negative.
  const double period = 44100.0 / rate;
  for (int n = 0;; ++n) {
    const size_t at = start + static_cast<size_t>(std::floor(n * period)) + 1;
    if (at >= frames.size() || std::fabs(frames[at]) < kHeard) break;
    sink.put(frames[at] < 0 ? 1 : 0);
  }
  return sink.bytes;
}

}  // namespace

Bytes EmvAudioReader::demodulateSymbolCode(const std::vector<float>& frames) {
  const size_t start = firstSound(frames);
  // A waveform loud from its first frame has no silent frame before the first symbol, so nothing
  // is read.
  if (start == 0 || start >= frames.size()) return {};
  return symbolCode(frames, start - 1);  // every symbol begins with a silent frame
}

std::vector<Bytes> EmvAudioReader::demodulateAll(const std::vector<float>& frames) {
  const size_t start = firstSound(frames);
  if (start >= frames.size()) return {};
  std::vector<Bytes> readings;
  // Readings are ordered; heard takes the first one that deframes, so the symbol code starting one
  // frame early is tried before every other code.
  if (start > 0) readings.push_back(symbolCode(frames, start - 1));
  readings.push_back(symbolCode(frames, start));  // the square symbols of mode 1
  for (int mode : {2, 3, 4}) readings.push_back(frequencyShift(frames, mode));
  readings.push_back(squareWave(frames, 3000));
  return readings;
}

void EmvAudioReader::onOutput(const float* left, const float* right, size_t frames, double) {
  std::vector<std::vector<float>> done;
  {
    platform::MutexLock lock(mutex_);
    // Only the gathering happens under the lock; heard takes mutex_ itself and calls the responder
    // unlocked, so it runs after this scope closes.
    done = gatherer_.add(left, right, frames);
  }
  for (auto& waveform : done) heard(waveform);
}

std::optional<EmvAudioReader::Heard> EmvAudioReader::deframe(const Bytes& bytes) {
  size_t at = 0;
  while (at < bytes.size() && bytes[at] == 0x00) ++at;
  if (at >= bytes.size() || bytes[at] != 0x01) return std::nullopt;
  ++at;
  // Audio channel commands carry a volume byte before the frame, inside its
  // check value.
  const bool volume = at < bytes.size() && bytes[at] == 0x10;
  // The volume byte is skipped for the frame but stays inside the check: crc8 runs from `at` up to
  // the byte before the check value.
  const size_t from = at + (volume ? 1 : 0);
  const Bytes rest(bytes.begin() + static_cast<long>(std::min(from, bytes.size())), bytes.end());
  const size_t length = emv::channelFrameLength(rest);
  if (length > 0 && length <= rest.size()) {
    const Bytes frameBytes(rest.begin(), rest.begin() + static_cast<long>(length));
    if (emv::crc8(bytes, at, from + length - 1) == frameBytes.back())
      return Heard{frameBytes, !Bytes(frameBytes.begin() + 4, frameBytes.end() - 1).empty()};
  }
  // A command frame (command, flag, length, data, check value).
  const Bytes command(bytes.begin() + static_cast<long>(at), bytes.end());
  if (command.size() >= 5) {
    // Total length is 4 header bytes, the big-endian data length from bytes 2 and 3, then one
    // check byte; data length 3 gives 8 bytes. Trailing bytes beyond it are ignored.
    const size_t total = 4 + (static_cast<size_t>(command[2]) << 8 | command[3]) + 1;
    if (total <= command.size()) {
      const Bytes frameBytes(command.begin(), command.begin() + static_cast<long>(total));
      if (emv::parseCommandFrame(frameBytes)) return Heard{frameBytes, true};
    }
  }
  return std::nullopt;
}

void EmvAudioReader::heard(const std::vector<float>& waveform) {
  std::optional<Heard> got;
  for (const Bytes& reading : demodulateAll(waveform))
    if ((got = deframe(reading))) break;
  if (!got) return;
  const Bytes& frameBytes = got->frame;

  Responder responder;
  {
    platform::MutexLock lock(mutex_);
    // The responder is copied under the lock and run without it, so it can call the reader's
    // locking methods.
    responder = responder_;
  }
  std::optional<std::vector<Bytes>> scripted;
  if (responder) scripted = responder(frameBytes);

  platform::MutexLock lock(mutex_);
  // The frame is recorded even under Silence, so tests can see what was heard when nothing is
  // answered.
  received_.push_back(frameBytes);
  if (config_.fault == EmvAudioFault::Silence) return;
  const std::vector<Bytes> answers =
      scripted ? *scripted
               : std::vector<Bytes>{got->hasPayload ? emv::channelFrame(config_.answer) : emv::channelAck()};
  if (answers.empty()) return;
  const double rate = config_.fault == EmvAudioFault::WrongRate ? 5000 : config_.replyRate;
  const int pairs = config_.fault == EmvAudioFault::ShortPreamble ? 47 : config_.preamblePairs;
  // A newly heard frame replaces any reply still being played.
  reply_.clear();
  size_t lastSamples = 0;
  for (const Bytes& answer : answers) {
    // answers_ keeps the full answer, even when Clipped sends only half of it.
    answers_.push_back(answer);
    // Clipped: the answer breaks off after half its bytes.
    const Bytes sent = config_.fault == EmvAudioFault::Clipped
                           ? Bytes(answer.begin(), answer.begin() + static_cast<long>(answer.size() / 2))
                           : answer;
    std::vector<float> samples = manchesterSamples(sent, rate, pairs, config_.amplitude);
    // Each answer after the same pause, so that the phone hears them apart.
    reply_.insert(reply_.end(), static_cast<size_t>(kAnswerDelay * 44100), 0.0f);
    reply_.insert(reply_.end(), samples.begin(), samples.end());
    lastSamples = samples.size();
  }
  replyAt_ = 0;
  // The unplug point lies halfway through the last answer's samples; SIZE_MAX means the reply is
  // never cut off.
  unplugAt_ = config_.fault == EmvAudioFault::UnplugMidReply ? reply_.size() - lastSamples / 2 : SIZE_MAX;
}

void EmvAudioReader::onInput(float* samples, size_t frames, double) {
  bool unplug = false;
  {
    platform::MutexLock lock(mutex_);
    for (size_t i = 0; i < frames && replyAt_ < reply_.size(); ++i) {
      // Once the unplug point is reached, the rest of the reply is dropped and the remaining
      // samples of this block are not written.
      if (replyAt_ >= unplugAt_) {
        unplug = true;
        reply_.clear();
        replyAt_ = 0;
        unplugAt_ = SIZE_MAX;
        break;
      }
      float v = reply_[replyAt_++];
      if (config_.fault == EmvAudioFault::Noise) {
        // Pseudo-random steps held in noise_; 24 of the high bits give u in [0, 1], scaled to
        // ±kNoisePeak.
        noise_ = noise_ * 6364136223846793005ull + 1442695040888963407ull;
        const float u = static_cast<float>((noise_ >> 40) & 0xFFFFFF) / static_cast<float>(0xFFFFFF);
        v += kNoisePeak * (2.0f * u - 1.0f);
      }
      samples[i] = v;
    }
    // A fully played reply is cleared, so replyAt_ is 0 again before the next frame is heard.
    if (replyAt_ >= reply_.size()) {
      reply_.clear();
      replyAt_ = 0;
    }
  }
  // The jack is busy with this block: the reader leaves it from the main loop.
  if (unplug) platform::DispatchQueue::main()->async([] { platform::audio::SimulatedJack::shared().unplug(); });
}

}  // namespace sim
