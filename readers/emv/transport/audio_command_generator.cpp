/*
 * Builds headset waveforms from command bytes and renders them, together with tones and silence,
 * into the audio unit's output buffers. Builders run under ownerMutex_: GenerateTone_Command
 * writes each byte's bits with the line code that the mode and cmdOutputFrequency select. publish
 * then swaps the result into published_ with a new serial and frees retired waveforms that no
 * cycle is reading. On the audio thread, playerCallbackHandler marks the published waveform in
 * inUse_ and picks a handler by callback code. Each handler resumes from totalPlayedPackage_, and
 * cycleStart moves it back to frame 0 for a new serial or a reset request.
 */
#include "readers/emv/transport/audio_command_generator.h"

#include <cmath>
#include <numbers>

using platform::Bytes;

namespace {

// kSquare is the amplitude that bySign writes; kHigh and kLow are the full-scale levels WriteBit
// uses.
constexpr int16_t kHigh = 32767;
constexpr int16_t kLow = -32768;
constexpr int16_t kSquare = 32760;

// One stereo frame per entry; the value goes to both channels.
constexpr int16_t node01_11025[4] = {0, -32768, 0, 32767};
constexpr int16_t node10_11025[4] = {0, 32767, 0, -32768};
constexpr int16_t node00_11025[4] = {0, -23170, -32768, -23170};
constexpr int16_t node11_11025[4] = {0, 23170, 32767, 23170};
constexpr int16_t node01_11025_s[4] = {-32768, -32768, 32767, 32767};
constexpr int16_t node10_11025_s[4] = {32767, 32767, -32768, -32768};
constexpr int16_t node00_11025_s[4] = {-32768, -32768, -32768, -32768};
constexpr int16_t node11_11025_s[4] = {32767, 32767, 32767, 32767};

// Each FSK table is one symbol, and its length in frames sets how long it plays: in mode 2 a zero
// takes 4 frames and a one takes 6.
constexpr int16_t fsk_11025_symbol[4] = {0, -32768, 0, 32767};
constexpr int16_t fsk_7350_symbol[6] = {0, -28416, -28416, 0, 28160, 28160};
constexpr int16_t fsk_5512_symbol[8] = {0, -23296, -32768, -23296, 0, 23040, 32767, 23048};
// Built at compile time: frame 0 and frame 12 are zero, frames 1 to 11 are low and frames 13 to 23
// are high.
constexpr auto fsk_1837_symbol = [] {
  std::array<int16_t, 24> s{};
  for (int i = 1; i < 12; ++i) s[static_cast<size_t>(i)] = -32768;
  for (int i = 13; i < 24; ++i) s[static_cast<size_t>(i)] = 32767;
  return s;
}();
// Frame 0 is zero, frames 1 to 17 are low and frames 18 to 35 are high.
constexpr auto fsk_1225_symbol = [] {
  std::array<int16_t, 36> s{};
  for (int i = 1; i < 18; ++i) s[static_cast<size_t>(i)] = -32768;
  for (int i = 18; i < 36; ++i) s[static_cast<size_t>(i)] = 32767;
  return s;
}();

// Writes `frames` table entries to both channels from sample position `at`.
int32_t writeFrames(std::vector<int16_t>& wav, int32_t at, const int16_t* table, int32_t frames) {
  // `at` is a sample index, two per frame: at=8 with frames=4 writes samples 8 to 15 and returns
  // 16. Writes stop at the buffer's end, but the returned position still advances by 2 * frames.
  for (int32_t i = 0; i < frames; ++i) {
    const size_t k = static_cast<size_t>(at) + 2 * static_cast<size_t>(i);
    if (k >= wav.size()) break;
    wav[k] = table[i];
    if (k + 1 < wav.size()) wav[k + 1] = table[i];
  }
  return at + 2 * frames;
}

// Frame j occupies bytes 4j to 4j+3. The cast to uint16_t keeps the two's-complement bits, so
// -32768 is written as 0x80 then 0x00.
inline void putFrame(uint8_t* out, uint32_t j, int16_t left, int16_t right) {
  uint8_t* f = out + 4 * static_cast<size_t>(j);
  const auto l = static_cast<uint16_t>(left);
  const auto r = static_cast<uint16_t>(right);
  f[0] = static_cast<uint8_t>(l >> 8);
  f[1] = static_cast<uint8_t>(l & 0xFF);
  f[2] = static_cast<uint8_t>(r >> 8);
  f[3] = static_cast<uint8_t>(r & 0xFF);
}

// Leaves the right channel's two bytes as they are, so a handler can write a whole frame first and
// then replace only its left half.
inline void putLeft(uint8_t* out, uint32_t j, int16_t left) {
  uint8_t* f = out + 4 * static_cast<size_t>(j);
  const auto l = static_cast<uint16_t>(left);
  f[0] = static_cast<uint8_t>(l >> 8);
  f[1] = static_cast<uint8_t>(l & 0xFF);
}

// Zero and negative values map to -kSquare; only values of 1 or more give +kSquare.
inline int16_t bySign(int32_t v) { return v >= 1 ? kSquare : static_cast<int16_t>(-kSquare); }

// t is a frame index at 44100 frames per second. At 5000 Hz and t=1 the phase is about 0.712 rad,
// giving about 21418.
inline int32_t toneSample(double hz, int64_t t) {
  return static_cast<int32_t>(std::sin(hz * 2.0 * std::numbers::pi * static_cast<double>(t) / 44100.0) * 32760.0);
}

// True while frame t of a part lasting `seconds` still plays.
inline bool within(int64_t t, double seconds) {
  // Compares doubled values, meaning frame t plays while t + 0.5 < seconds * 44100. For 0.001 s
  // the limit is 44.1, so frames 0 to 43 play.
  return static_cast<double>(2 * t + 1) < seconds * 44100.0 * 2.0;
}

}  // namespace

AE1_CommandGenerator::AE1_CommandGenerator() = default;

// Frees the published waveform and every retired one without consulting inUse_.
AE1_CommandGenerator::~AE1_CommandGenerator() {
  delete published_.exchange(nullptr);
  for (Wave* w : retired_) delete w;
}

// ---- owner side ----

void AE1_CommandGenerator::publish(std::unique_ptr<Wave> wave) {
  // Serials come from lastSerial_ under ownerMutex_, so each published waveform gets a larger
  // serial than the one before. A null wave keeps no serial and leaves the audio thread with
  // nothing to read.
  platform::MutexLock lock(ownerMutex_);
  if (wave) wave->serial = ++lastSerial_;
  Wave* old = published_.exchange(wave.release());
  // The old waveform is not deleted here, because a cycle may have loaded it before the exchange;
  // reclaim makes that decision.
  if (old) retired_.push_back(old);
  reclaim();
}

void AE1_CommandGenerator::reclaim() {
  // Only the waveform the audio thread has marked is kept. It survives until a later publish finds
  // it unmarked, or until the destructor runs.
  const Wave* reading = inUse_.load();
  std::vector<Wave*> kept;
  for (Wave* w : retired_) {
    if (w == reading)
      kept.push_back(w);
    else
      delete w;
  }
  retired_.swap(kept);
}

// The copy is taken under the owner lock, so reclaim cannot free the waveform while it is being
// copied.
std::vector<int16_t> AE1_CommandGenerator::currentWaveform() const {
  platform::MutexLock lock(ownerMutex_);
  const Wave* w = published_.load();
  return w ? w->samples : std::vector<int16_t>{};
}

void AE1_CommandGenerator::Clear() {
  publish(nullptr);
  // A pending restart request is dropped along with the waveform.
  isNeedToResetPacket_ = false;
}

// Turns every tone flag and parameter off before clearing, so the handlers render silence and the
// power tone stops.
void AE1_CommandGenerator::GenerateTone_PlayZero() {
  isPlayZero_ = true;
  isPlayFrequencyAndNonCmd_ = false;
  isPlayNonStopPowerFreq_ = false;
  isPlayPrefixFreq_ = false;
  freqRate_Prefix_ = 0;
  freqPlayTimeInSecond_Prefix_ = 0;
  freqRate2_ = 0;
  freqPlayTimeInSecond2_ = 0;
  Clear();
}

// Only handlerC01 reads the power flag: it squares a 5000 Hz sine onto the right channel while the
// left channel carries the waveform.
void AE1_CommandGenerator::GenerateTone_PlayNonStopPowerFreq() {
  isPlayZero_ = false;
  isPlayFrequencyAndNonCmd_ = false;
  isPlayNonStopPowerFreq_ = true;
}

// No waveform is published. isNeedToResetPacket_ makes the next cycle restart at frame 0, so the
// tone is heard from its start.
void AE1_CommandGenerator::GenerateTone_Frequency(double hz, double seconds) {
  isPlayPrefixFreq_ = false;
  isPlayFrequencyAndNonCmd_ = true;
  freqRate_Prefix_ = 0;
  freqPlayTimeInSecond_Prefix_ = 0;
  freqRate2_ = hz;
  freqPlayTimeInSecond2_ = seconds;
  isNeedToResetPacket_ = true;
  isPlayZero_ = false;
}

// The first tone plays before the second. Handlers C04 and C06 clear isPlayPrefixFreq_ when it
// runs out and restart the count for the second tone.
void AE1_CommandGenerator::GenerateTone_Frequency(double hz1, double seconds1, double hz2, double seconds2) {
  isPlayFrequencyAndNonCmd_ = true;
  freqRate_Prefix_ = hz1;
  freqPlayTimeInSecond_Prefix_ = seconds1;
  freqRate2_ = hz2;
  freqPlayTimeInSecond2_ = seconds2;
  isPlayPrefixFreq_ = true;
  isNeedToResetPacket_ = true;
  isPlayZero_ = false;
}

// The prefix flags are set before GenerateTone_Command publishes, so a cycle that sees the new
// serial also sees the prefix flag; cycleStart then does not reset p for that serial.
void AE1_CommandGenerator::GenerateTone_FreqAndCommand(double hz, double seconds, const Bytes& wholeCmdData,
                                                       int32_t wavLength, int32_t mode) {
  isPlayFrequencyAndNonCmd_ = false;
  freqRate_Prefix_ = hz;
  freqPlayTimeInSecond_Prefix_ = seconds;
  freqRate2_ = 0;
  freqPlayTimeInSecond2_ = 0;
  isPlayPrefixFreq_ = true;
  isNeedToResetPacket_ = true;
  isPlayZero_ = false;
  GenerateTone_Command(wholeCmdData, wavLength, mode);
}

void AE1_CommandGenerator::GenerateTone_Command(const Bytes& data, int32_t wavLength, int32_t mode) {
  isPlayFrequencyAndNonCmd_ = false;
  // Empty data or a zero length only turns on silence; the published waveform stays in place.
  if (data.empty() || wavLength == 0) {
    isPlayZero_ = true;
    return;
  }
  const auto count = static_cast<int32_t>(data.size());
  int32_t length = wavLength;
  // The FSK modes size the waveform from the byte count. In mode 2, for example, 3 bytes give 288
  // samples.
  if (mode == 2) length = 96 * count;
  if (mode == 3) length = 128 * count;
  if (mode == 4) length = 576 * count;
  if (length <= 0) {
    isPlayZero_ = true;
    return;
  }
  auto wave = std::make_unique<Wave>();
  {
    // Ten spare samples take writes just past length before the resize trims them. prevState_
    // restarts at {0, 0}, so the first bit is coded against bit 0 and symbol type 0.
    std::vector<int16_t> work(static_cast<size_t>(length) + 10, 0);
    platform::MutexLock lock(ownerMutex_);
    prevState_ = {0, 0};
    int32_t at = 0;
    for (uint8_t byte : data) at = WriteByte(work, at, byte, mode);
    work.resize(static_cast<size_t>(length));
    wave->samples = std::move(work);
  }
  // The new waveform is complete before the audio thread can see it, and it
  // plays from its first frame because it is new (cycleStart), not because of
  // a flag set after it: a cycle that took the previous waveform just before
  // this publish would see such a flag and play that waveform from its start,
  // then this one from a cycle's length in, its opening lost.
  publish(std::move(wave));
  isPlayZero_ = false;
}

// Produces the most significant digit first: 6 gives "110". Zero and negative numbers give an
// empty string.
std::string AE1_CommandGenerator::decimalToBinary(int32_t n) {
  std::string digits;
  for (; n > 0; n /= 2) digits.insert(digits.begin(), static_cast<char>('0' + n % 2));
  return digits;
}

// ---- writers ----

int32_t AE1_CommandGenerator::WriteByte(std::vector<int16_t>& wav, int32_t current, uint8_t data, int32_t mode) {
  // Bits go most significant first. Mode 2 and above use FSK; otherwise a frequency within 1 of
  // 11025 selects the four-frame symbol code, and any other frequency the square wave.
  const double f = cmdOutputFrequency_;
  for (int bit = 7; bit >= 0; --bit) {
    const bool one = ((data >> bit) & 1) != 0;
    if (mode >= 2)
      current = WriteBit_FSK(wav, current, one, mode);
    else if (f > 11024 && f < 11026)
      current = WriteBit_11025(wav, current, one, mode);
    else
      current = WriteBit(wav, current, one);
  }
  return current;
}

int32_t AE1_CommandGenerator::WriteBit(std::vector<int16_t>& wav, int32_t current, bool bOne) {
  const double f = cmdOutputFrequency_;
  if (f <= 0) return current;
  // Each bit ends at a frame computed from its index, so rounding never drifts.
  const auto k = static_cast<int64_t>(std::ceil(static_cast<double>(current) * f / 44100.0)) + 1;
  const auto end = static_cast<int32_t>(static_cast<double>(static_cast<float>(k) * 44100.0f) / f);
  const int32_t middle = current + (end - current) / 2;
  const size_t frames = wav.size() / 2;
  for (int32_t a = current; a < end; ++a) {
    if (a < 0 || static_cast<size_t>(a) >= frames) break;
    const bool firstHalf = a < middle;
    wav[2 * static_cast<size_t>(a)] = firstHalf ? kHigh : kLow;
    // The right channel equals the left for a zero and is its inverse for a one, so a one reads
    // low then high.
    wav[2 * static_cast<size_t>(a) + 1] = (firstHalf != bOne) ? kHigh : kLow;
  }
  return end;
}

int32_t AE1_CommandGenerator::WriteBit_11025(std::vector<int16_t>& wav, int32_t current, bool bOne, int32_t mode) {
  // Type 0 or 1 means the bit repeats and type 2 or 3 means it changes; the even type follows a
  // previous type of 0 or 3. From {0, 0}, a 1 gives type 2, and another 1 then gives type 1.
  const bool same = (prevState_[0] != 0) == bOne;
  const bool endedHigh = prevState_[1] == 0 || prevState_[1] == 3;
  const int32_t type = same ? (endedHigh ? 0 : 1) : (endedHigh ? 2 : 3);
  WriteSymbol_11025(wav, current, type, mode);
  prevState_ = {static_cast<uint8_t>(bOne ? 1 : 0), static_cast<uint8_t>(type)};
  // Always advances 8 samples, the symbol's four frames, whatever writeFrames returned.
  return current + 8;
}

int32_t AE1_CommandGenerator::WriteSymbol_11025(std::vector<int16_t>& wav, int32_t current, int32_t symbolType,
                                                int32_t mode) {
  static constexpr const int16_t* plain[4] = {node01_11025, node10_11025, node00_11025, node11_11025};
  static constexpr const int16_t* square[4] = {node01_11025_s, node10_11025_s, node00_11025_s, node11_11025_s};
  if (symbolType < 0 || symbolType > 3) return current;
  // Mode 1 picks the square tables. A type outside 0 to 3 writes nothing and keeps the position.
  return writeFrames(wav, current, (mode == 1 ? square : plain)[symbolType], 4);
}

int32_t AE1_CommandGenerator::WriteBit_FSK(std::vector<int16_t>& wav, int32_t current, bool bOne, int32_t mode) {
  return WriteSymbol_FSK(wav, current, bOne ? 1 : 0, mode);
}

int32_t AE1_CommandGenerator::WriteSymbol_FSK(std::vector<int16_t>& wav, int32_t current, int32_t symbolType,
                                              int32_t mode) {
  const bool one = symbolType != 0;
  // Modes 2 and 3 share the zero symbol; any other mode, 4 included, uses the 36-frame one and the
  // 24-frame zero.
  if (mode == 2) return one ? writeFrames(wav, current, fsk_7350_symbol, 6) : writeFrames(wav, current, fsk_11025_symbol, 4);
  if (mode == 3) return one ? writeFrames(wav, current, fsk_5512_symbol, 8) : writeFrames(wav, current, fsk_11025_symbol, 4);
  return one ? writeFrames(wav, current, fsk_1225_symbol.data(), 36)
             : writeFrames(wav, current, fsk_1837_symbol.data(), 24);
}

// ---- audio thread ----

const AE1_CommandGenerator::Wave* AE1_CommandGenerator::acquireWave() {
  // Marks w and then re-reads published_. If a publish replaced w between the load and the mark,
  // that publish's reclaim may have missed the mark, so the loop marks the newer waveform. Once
  // both loads agree, any later publish retires w while it is marked, and reclaim keeps it.
  Wave* w;
  do {
    w = published_.load();
    inUse_.store(w);
  } while (published_.load() != w);
  return w;
}

// Clearing the mark lets the next publish's reclaim free what this cycle read.
void AE1_CommandGenerator::releaseWave() { inUse_.store(nullptr); }

int32_t AE1_CommandGenerator::cycleStart(const Wave* w, int32_t p) {
  // The exchange consumes the request, so only one cycle restarts for it.
  if (isNeedToResetPacket_.exchange(false)) p = 0;
  // startedSerial_ is touched only here on the audio thread; a null waveform leaves it unchanged.
  if (w && w->serial != startedSerial_) {
    startedSerial_ = w->serial;
    // A prefix tone under way plays on; its end starts the waveform.
    if (!isPlayPrefixFreq_) p = 0;
  }
  return p;
}

bool AE1_CommandGenerator::rightSample(const Wave* w, int64_t frame, int16_t* value) {
  if (!w) return false;
  // Frame f's right sample is at index 2f+1: in a 10-sample waveform frame 4 reads index 9, and
  // frame 5 is past the end.
  const auto index = static_cast<size_t>(2 * frame + 1);
  if (frame < 0 || index >= w->samples.size()) return false;
  *value = w->samples[index];
  return true;
}

void AE1_CommandGenerator::playerCallbackHandler(uint32_t frames, uint8_t* out) {
  // Code 2, codes outside 1 to 6 and a null buffer return before anything is marked.
  const int32_t code = audioCallbackCode_;
  if (code < 1 || code > 6 || code == 2 || !out) return;
  const Wave* w = acquireWave();
  // The hook runs between marking and rendering, the window in which an owner's publish can
  // overlap this cycle.
  onCycleWaveTaken();
  switch (code) {
    case 1:
      handlerC01(frames, out, w);
      break;
    case 3:
      handlerC03(frames, out, w);
      break;
    case 4:
      handlerC04(frames, out, w);
      break;
    case 5:
      handlerC05(frames, out, w);
      break;
    case 6:
      handlerC06(frames, out, w);
      break;
    default:
      break;
  }
  releaseWave();
}

namespace {

// Silence on entry: every frame zero; the count restarts past 10000.
inline void silence(uint32_t frames, uint8_t* out, int32_t& p) {
  // The bound keeps the count small through long silence. C01, C03, C05 and C06 then add the
  // cycle's frames, while C04 keeps it where it is.
  for (uint32_t j = 0; j < 4 * frames; ++j) out[j] = 0;
  if (p > 10000) p = 0;
}

}  // namespace

void AE1_CommandGenerator::handlerC01(uint32_t frames, uint8_t* out, const Wave* w) {
  // isPlayZero_ is read again for each frame, so a stop in mid-cycle silences the remaining
  // frames. Without the power tone, only the left half of each frame is written.
  int32_t p = totalPlayedPackage_;
  if (isPlayZero_) {
    silence(frames, out, p);
    totalPlayedPackage_ = p + static_cast<int32_t>(frames);
    return;
  }
  p = cycleStart(w, p);
  const bool power = isPlayNonStopPowerFreq_;
  for (uint32_t j = 0; j < frames; ++j) {
    if (isPlayZero_) {
      putFrame(out, j, 0, 0);
      continue;
    }
    if (power) putFrame(out, j, 0, bySign(toneSample(5000.0, j)));
    int16_t v;
    putLeft(out, j, rightSample(w, static_cast<int64_t>(p) + j, &v) ? bySign(v) : int16_t{0});
  }
  totalPlayedPackage_ = p + static_cast<int32_t>(frames);
}

// Copies the waveform's right sample unchanged into both channels; frames past its end are zero.
void AE1_CommandGenerator::handlerC03(uint32_t frames, uint8_t* out, const Wave* w) {
  int32_t p = totalPlayedPackage_;
  if (isPlayZero_) {
    silence(frames, out, p);
    totalPlayedPackage_ = p + static_cast<int32_t>(frames);
    return;
  }
  p = cycleStart(w, p);
  for (uint32_t j = 0; j < frames; ++j) {
    int16_t v = 0;
    if (!rightSample(w, static_cast<int64_t>(p) + j, &v)) v = 0;
    putFrame(out, j, v, v);
  }
  totalPlayedPackage_ = p + static_cast<int32_t>(frames);
}

// Checks, in order, the stop flag, the prefix tone, the second tone and then the waveform. Here
// silence does not advance the count, and a stop in mid-cycle returns with the remaining frames
// unwritten.
void AE1_CommandGenerator::handlerC04(uint32_t frames, uint8_t* out, const Wave* w) {
  int32_t p = totalPlayedPackage_;
  if (isPlayZero_) {
    silence(frames, out, p);
    totalPlayedPackage_ = p;
    return;
  }
  p = cycleStart(w, p);
  const bool tones = isPlayFrequencyAndNonCmd_;
  for (uint32_t j = 0; j < frames; ++j) {
    if (isPlayZero_) {
      totalPlayedPackage_ = p;
      return;
    }
    const int64_t t = static_cast<int64_t>(p) + j;
    if (isPlayPrefixFreq_) {
      if (within(t, freqPlayTimeInSecond_Prefix_)) {
        const int16_t s = bySign(toneSample(freqRate_Prefix_, t));
        putFrame(out, j, s, s);
      } else {
        // The next part starts one frame after this silent one.
        isPlayPrefixFreq_ = false;
        p = 0;
        putFrame(out, j, 0, 0);
      }
      continue;
    }
    if (tones) {
      // Frames past the tone's duration are silent; the waveform does not play while tones are on.
      const int16_t s = within(t, freqPlayTimeInSecond2_) ? bySign(toneSample(freqRate2_, t)) : int16_t{0};
      putFrame(out, j, s, s);
      continue;
    }
    int16_t v = 0;
    if (!rightSample(w, t, &v)) v = 0;
    putFrame(out, j, v, v);
  }
  totalPlayedPackage_ = p + static_cast<int32_t>(frames);
}

// Like C04 without a prefix: both channels carry the squared second tone or the sign-squared
// waveform.
void AE1_CommandGenerator::handlerC05(uint32_t frames, uint8_t* out, const Wave* w) {
  int32_t p = totalPlayedPackage_;
  if (isPlayZero_) {
    silence(frames, out, p);
    totalPlayedPackage_ = p + static_cast<int32_t>(frames);
    return;
  }
  p = cycleStart(w, p);
  const bool tones = isPlayFrequencyAndNonCmd_;
  for (uint32_t j = 0; j < frames; ++j) {
    if (isPlayZero_) {
      totalPlayedPackage_ = p;
      return;
    }
    const int64_t t = static_cast<int64_t>(p) + j;
    int16_t s = 0;
    if (tones) {
      if (within(t, freqPlayTimeInSecond2_)) s = bySign(toneSample(freqRate2_, t));
    } else {
      int16_t v;
      if (rightSample(w, t, &v)) s = bySign(v);
    }
    putFrame(out, j, s, s);
  }
  totalPlayedPackage_ = p + static_cast<int32_t>(frames);
}

// Tones go to the right channel as unsquared sines with the left channel zero; the waveform goes
// to the left, squared by sign, with the right zero. A stop in mid-cycle zeroes the remaining
// frames, as in C01.
void AE1_CommandGenerator::handlerC06(uint32_t frames, uint8_t* out, const Wave* w) {
  int32_t p = totalPlayedPackage_;
  if (isPlayZero_) {
    silence(frames, out, p);
    totalPlayedPackage_ = p + static_cast<int32_t>(frames);
    return;
  }
  p = cycleStart(w, p);
  const bool tones = isPlayFrequencyAndNonCmd_;
  for (uint32_t j = 0; j < frames; ++j) {
    if (isPlayZero_) {
      putFrame(out, j, 0, 0);
      continue;
    }
    const int64_t t = static_cast<int64_t>(p) + j;
    if (isPlayPrefixFreq_) {
      if (within(t, freqPlayTimeInSecond_Prefix_)) {
        putFrame(out, j, 0, static_cast<int16_t>(toneSample(freqRate_Prefix_, t)));
      } else {
        isPlayPrefixFreq_ = false;
        p = 0;
        putFrame(out, j, 0, 0);
      }
      continue;
    }
    if (tones) {
      const int16_t s = within(t, freqPlayTimeInSecond2_) ? static_cast<int16_t>(toneSample(freqRate2_, t)) : int16_t{0};
      putFrame(out, j, 0, s);
      continue;
    }
    int16_t v;
    putFrame(out, j, rightSample(w, t, &v) ? bySign(v) : int16_t{0}, 0);
  }
  totalPlayedPackage_ = p + static_cast<int32_t>(frames);
}
