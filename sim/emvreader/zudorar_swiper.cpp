/*
 * Simulates an audio-jack card swiper. The phone's output audio arrives in onOutput, where
 * gatherer_ cuts it into waveforms, and listen decodes each waveform into a Manchester command
 * frame or a run of tones and records what it heard. answer then chooses the reply, and queue
 * turns it into Manchester samples appended to reply_, which onInput plays back to the phone block
 * by block. Card data, PIN blocks and encryption answers are enciphered with two-key triple DES
 * under config_.fixedKey. mutex_ guards the config, the recordings and the reply buffer; listen
 * takes it only after decoding, and the answering methods expect it to be held.
 */
#include "sim/emvreader/zudorar_swiper.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>

#include "platform/foundation/dispatch.h"
#include "sim/cards/cards.h"
#include "sim/emvreader/emv_audio_reader.h"
#include "sim/emvreader/sim_parts.h"

namespace sim {

using namespace emvparts;

using platform::Bytes;

namespace {

constexpr double kCommandRate = 4000;  // bit/s of the phone's frames
constexpr double kSwipeDelay = 0.3;    // seconds between the acknowledgement and the card
constexpr double kKeyDelay = 0.05;     // seconds between PIN-pad events

// Shared by both name conversions below.
constexpr FaultName<ZUdorarFault> kSwiperFaultNames[] = {{ZUdorarFault::None, "none"},
                                     {ZUdorarFault::Silent, "silent"},
                                     {ZUdorarFault::BadCheckValue, "bad-check"},
                                     {ZUdorarFault::Unplug, "unplug"}};

// Decimal digits packed two a byte, any other character as F; an odd count is
// padded with F.
Bytes packedWithF(std::string digits) {
  // Example: 4761 gives 47 61, 123 gives 12 3F, and a non-digit such as = becomes F.
  if (digits.size() % 2) digits.push_back('F');
  Bytes out;
  auto nibble = [](char c) { return static_cast<uint8_t>(c >= '0' && c <= '9' ? c - '0' : 0xF); };
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(nibble(digits[i]) << 4 | nibble(digits[i + 1])));
  return out;
}

// Two-key triple DES in CBC mode with a zero IV, whole blocks, no fill.
Bytes tdesCbc(const Bytes& key, const Bytes& data, bool encrypt) {
  // An empty result for a key that is not 16 bytes, for empty data or partial blocks, and for any
  // OpenSSL failure; callers get no other error signal.
  if (key.size() != 16 || data.empty() || data.size() % 8) return {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return {};
  unsigned char iv[8] = {};
  // Room for one extra block the update may write; with padding off, the final call adds nothing
  // and the result is cut back to the data's size.
  Bytes out(data.size() + 8);
  int n = 0, tail = 0;
  const bool ok = EVP_CipherInit_ex(ctx, EVP_des_ede_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return {};
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

// The check byte of the generic reply's data: two CRC-16 summed and folded.
uint8_t pairCheck(const Bytes& data) {
  // The sum is taken in 32 bits, but only the low 16 are folded, so the result equals that of a
  // wrapping 16-bit sum.
  const uint32_t s = uint32_t{crc16(data, 0x1234)} + crc16(data, 0x5678);
  return static_cast<uint8_t>((s & 0xFF) ^ ((s >> 8) & 0xFF));
}

double snapTone(double hz) {
  // The nearest of the four tones; on a tie the strict comparison keeps the lower frequency.
  double best = 1000;
  for (double f : {1000.0, 2000.0, 5000.0, 7000.0})
    if (std::fabs(f - hz) < std::fabs(best - hz)) best = f;
  return best;
}

// The Manchester frame of a run of sound: synchronised on the first whole-bit
// low run (the 0 -> 1 of the start byte 01 after the zero bytes), then one
// bit every period, read in the middle of its first half (low: 1).
std::optional<Bytes> manchesterBytes(const std::vector<float>& w, size_t from, size_t to, double sampleRate) {
  // At 44.1 kHz a bit lasts about 11.03 samples, so a low run must reach about 8.3 samples to mark
  // synchronisation.
  const double period = sampleRate / kCommandRate;
  size_t at = from;
  double boundary = -1;
  while (at < to) {
    size_t end = at;
    const bool low = w[at] < 0;
    while (end < to && (w[end] < 0) == low) ++end;
    // Shorter low runs and all high runs are passed over; the boundary is the middle of the first
    // long low run.
    if (low && static_cast<double>(end - at) >= 0.75 * period) {
      boundary = (static_cast<double>(at) + static_cast<double>(end)) / 2.0;
      break;
    }
    at = end;
  }
  if (boundary < 0) return std::nullopt;
  Bytes out;
  uint8_t byte = 0;
  int bits = 0;
  for (int k = 1;; ++k) {
    // Bit k is read a quarter period past the k-th period after the boundary; reading stops at the
    // range's end, and a final partial byte is dropped.
    const auto i = static_cast<size_t>(boundary + k * period + period / 4);
    if (i >= to) break;
    // Bits enter most significant first.
    byte = static_cast<uint8_t>(byte << 1 | (w[i] < 0 ? 1 : 0));
    if (++bits == 8) {
      out.push_back(byte);
      byte = 0;
      bits = 0;
    }
  }
  return out;
}

// The command frame inside the bytes after the start byte.
std::optional<Bytes> commandFrame(const Bytes& b) {
  if (b.size() < 3) return std::nullopt;
  // Generic frames start 22 FF and carry a big-endian data length in bytes 4 and 5; the frame runs
  // 6 plus that length, then a CRC-8. For example, a length of 0x0010 puts the CRC at byte 22,
  // giving a 23-byte frame.
  if (b[0] == 0x22 && b[1] == 0xFF) {
    if (b.size() < 8) return std::nullopt;
    const size_t total = 6 + (size_t{b[4]} << 8 | b[5]);
    // The check byte must lie inside the decoded bytes.
    if (total >= b.size()) return std::nullopt;
    const Bytes section(b.begin(), b.begin() + static_cast<long>(total));
    if (ZUdorarSwiper::crc8(section) != b[total]) return std::nullopt;
    return Bytes(b.begin(), b.begin() + static_cast<long>(total + 1));
  }
  if (b[1] == 0xFF) {
    // The APDU commands carry no length: the check value is followed by 00.
    for (size_t e = 2; e + 1 < b.size(); ++e) {
      // The frame ends at the first e whose CRC-8 over the bytes before it matches b[e] and is
      // followed only by zero bytes.
      if (ZUdorarSwiper::crc8(Bytes(b.begin(), b.begin() + static_cast<long>(e))) != b[e]) continue;
      if (std::all_of(b.begin() + static_cast<long>(e + 1), b.end(), [](uint8_t x) { return x == 0; }))
        return Bytes(b.begin(), b.begin() + static_cast<long>(e + 1));
    }
    return std::nullopt;
  }
  // Other frames: byte 1 is the data length, so 07 02 aa bb gives total 4, with the CRC at byte 4.
  const size_t total = 2 + size_t{b[1]};
  if (total >= b.size()) return std::nullopt;
  if (ZUdorarSwiper::crc8(Bytes(b.begin(), b.begin() + static_cast<long>(total))) != b[total]) return std::nullopt;
  return Bytes(b.begin(), b.begin() + static_cast<long>(total + 1));
}

}  // namespace

std::string_view zudorarFaultName(ZUdorarFault fault) { return nameOf(kSwiperFaultNames, fault); }

std::optional<ZUdorarFault> zudorarFaultNamed(std::string_view name) {
  return faultNamed(kSwiperFaultNames, name);
}

std::shared_ptr<ZUdorarSwiper> ZUdorarSwiper::create(Config config) {
  // plug calls shared_from_this, which needs the swiper owned by a shared_ptr; create provides
  // that.
  return std::shared_ptr<ZUdorarSwiper>(new ZUdorarSwiper(std::move(config)));
}

void ZUdorarSwiper::plug() { platform::audio::SimulatedJack::shared().plug(shared_from_this()); }

void ZUdorarSwiper::setFault(ZUdorarFault fault) {
  platform::MutexLock lock(mutex_);
  // Takes effect at the next answer; a reply already in reply_ still plays as it was queued.
  config_.fault = fault;
}

std::vector<ZUdorarSwiper::Heard> ZUdorarSwiper::heard() const {
  platform::MutexLock lock(mutex_);
  // Returns copies, so callers read them without holding mutex_.
  return heard_;
}

std::vector<Bytes> ZUdorarSwiper::answers() const {
  platform::MutexLock lock(mutex_);
  return answers_;
}

uint8_t ZUdorarSwiper::crc8(const Bytes& bytes) {
  // CRC-8 with polynomial 0x07 and initial value 0, most significant bit first, no final XOR.
  uint8_t crc = 0;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

Bytes ZUdorarSwiper::reply(uint8_t id, const Bytes& data) {
  // Layout: id, one-byte data length, the data, then a CRC-8 over everything before it.
  Bytes out{id, static_cast<uint8_t>(data.size())};
  append(out, data);
  out.push_back(crc8(out));
  return out;
}

// ---- card data ----

Bytes ZUdorarSwiper::cardRecord(uint8_t format, bool pinToFollow) const {
  // answer calls cardRecordLocked directly, since it already holds mutex_.
  platform::MutexLock lock(mutex_);
  return cardRecordLocked(format, pinToFollow);
}

Bytes ZUdorarSwiper::cardRecordLocked(uint8_t format, bool pinToFollow) const {
  // An unknown card name falls back to the default stripe card.
  const cards::StripeCard* card = cards::findStripe(config_.card);
  if (!card) card = &cards::defaultStripe();
  // Formats 0x60 and 0x65 have their own layouts; every other format uses the one below.
  if (format == 0x60) return trackPacket60();
  if (format == 0x65) return trackPacket65();
  const std::string& pan = card->pan;
  // The 26 characters after the first caret of track 1, the name padded
  // with one space before its caret as the swiper reads it.
  std::string field = card->holder + " ^" + card->expiry + card->serviceCode;
  // A longer field is cut to 26 characters.
  field.resize(26, ' ');
  Bytes tracks = ascii(card->track1);
  append(tracks, ascii(card->track2));
  while (tracks.size() % 8) tracks.push_back(0);
  const Bytes enciphered = tdesCbc(config_.fixedKey, tracks, true);
  Bytes r{format, static_cast<uint8_t>(pan.size())};
  // Format 0x51 shows four leading digits, uses a 64-byte track field and ends with the
  // PIN-follows flag; other formats show six digits and use 128 bytes.
  if (format == 0x51) {
    append(r, packedWithF(pan.substr(0, 4)));
  } else {
    append(r, packedWithF(pan.substr(0, 6)));
  }
  append(r, packedWithF(pan.substr(pan.size() - 4)));
  append(r, packedWithF(card->expiry));
  append(r, ascii(field));
  append(r, kTrackKsn);
  r.push_back(static_cast<uint8_t>(card->track1.size()));
  r.push_back(static_cast<uint8_t>(card->track2.size()));
  Bytes encTrack = enciphered;
  // The cipher text is cut or zero-filled to the field, so a failed encryption leaves the field
  // all zeros.
  encTrack.resize(format == 0x51 ? 64 : 128, 0x00);
  append(r, encTrack);
  if (format == 0x51) r.push_back(pinToFollow ? 0x01 : 0x00);
  // The CRC-8 covers the whole record, id included.
  r.push_back(crc8(r));
  return r;
}

// Format 0x60: product type 0, the flags, the enciphered block (its last
// byte the CRC-8 of the rest) and the packet's CRC-8.
Bytes ZUdorarSwiper::trackPacket60() const {
  // Reached through cardRecordLocked, so config_ is read with mutex_ held.
  const cards::StripeCard* card = cards::findStripe(config_.card);
  if (!card) card = &cards::defaultStripe();
  const uint8_t f1 = 0x80 | 0x40 | 0x20 | 0x04 | 0x01;  // header, card number, expiry, KSN, track 2
  Bytes d{0x00, 0x00};
  d.push_back(static_cast<uint8_t>(card->pan.size()));
  append(d, packedWithF(card->pan.substr(0, 6)));
  append(d, packedWithF(card->pan.substr(card->pan.size() - 4)));
  append(d, packedWithF(card->expiry));
  // 20 is the KSN's length in digits.
  d.push_back(20);  // KSN digits
  append(d, kTrackKsn);
  d.push_back(static_cast<uint8_t>(card->track2.size()));
  Bytes track2 = ascii(card->track2);
  while (track2.size() % 8) track2.push_back(0);
  Bytes enc2 = tdesCbc(config_.fixedKey, track2, true);
  // Track 2's cipher text is fixed at 40 bytes, cut or zero-filled.
  enc2.resize(40, 0x00);
  append(d, enc2);
  while ((d.size() + 1) % 8) d.push_back(0x00);
  d.push_back(crc8(d));
  const Bytes block = tdesCbc(config_.fixedKey, d, true);
  // Header: id, two zero bytes, the block's big-endian length, the flags, then a zero byte.
  Bytes p{0x60, 0x00, 0x00, static_cast<uint8_t>(block.size() >> 8), static_cast<uint8_t>(block.size()), f1, 0x00};
  append(p, block);
  p.push_back(crc8(p));
  return p;
}

// Format 0x65 with one-byte tags: masked number, expiry, KSN, track 2.
Bytes ZUdorarSwiper::trackPacket65() const {
  const cards::StripeCard* card = cards::findStripe(config_.card);
  if (!card) card = &cards::defaultStripe();
  Bytes d;
  // Each item: a one-byte tag, a one-byte length, then the value.
  auto item = [&](uint8_t tag, const Bytes& value) {
    d.push_back(tag);
    d.push_back(static_cast<uint8_t>(value.size()));
    append(d, value);
  };
  // The masked number: its digit count, then its first six and last four digits packed.
  Bytes masked{static_cast<uint8_t>(card->pan.size())};
  append(masked, packedWithF(card->pan.substr(0, 6) + card->pan.substr(card->pan.size() - 4)));
  item(0x01, masked);
  item(0x05, packedWithF(card->expiry));
  item(0x08, kTrackKsn);
  Bytes track2 = ascii(card->track2);
  while (track2.size() % 8) track2.push_back(0);
  // Track 2 is enciphered once here and again with the whole block.
  item(0x0A, tdesCbc(config_.fixedKey, track2, true));
  while ((d.size() + 1) % 8) d.push_back(0x00);
  d.push_back(crc8(d));
  const Bytes block = tdesCbc(config_.fixedKey, d, true);
  // Header: id, four zero bytes, then the block's big-endian length.
  Bytes p{0x65, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(block.size() >> 8), static_cast<uint8_t>(block.size())};
  append(p, block);
  p.push_back(crc8(p));
  return p;
}

// The PIN block of 18 bytes: the KSN and the enciphered block.
Bytes ZUdorarSwiper::pinBlock() const {
  Bytes data = kTrackKsn;
  append(data, tdesCbc(config_.fixedKey, Bytes{0x04, 0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true));
  // Cut or zero-filled to 18 bytes, whatever the KSN's length.
  data.resize(18, 0x00);
  return reply(0x99, data);
}

// ---- hearing ----

void ZUdorarSwiper::onOutput(const float* left, const float* right, size_t frames, double sampleRate) {
  // Finished waveforms are taken under the lock but decoded outside it, since listen locks mutex_
  // itself.
  std::vector<std::vector<float>> done;
  {
    platform::MutexLock lock(mutex_);
    done = gatherer_.add(left, right, frames);
  }
  for (auto& waveform : done) listen(waveform, sampleRate);
}

void ZUdorarSwiper::listen(const std::vector<float>& waveform, double sampleRate) {
  // The phone's audio buffers reach the jack with short stretches of silence
  // between them (the samples are late, not lost): they are closed up. The
  // one silent frame between a tone and what follows it stays.
  std::vector<float> w;
  w.reserve(waveform.size());
  // A silent run of one sample stays; a longer one is dropped unless it reaches the waveform's
  // end, so 5 sounding, 40 silent and 5 sounding samples become 10 samples in a row.
  for (size_t i = 0; i < waveform.size();) {
    size_t j = i;
    while (j < waveform.size() && std::fabs(waveform[j]) < kHeard) ++j;
    if (j == i) {
      w.push_back(waveform[i++]);
      continue;
    }
    if (j - i == 1 || j == waveform.size()) w.insert(w.end(), waveform.begin() + static_cast<long>(i), waveform.begin() + static_cast<long>(j));
    i = j;
  }
  Heard heard;
  size_t at = 0;
  while (at < w.size()) {
    while (at < w.size() && std::fabs(w[at]) < kHeard) ++at;
    if (at >= w.size()) break;
    size_t end = at;
    while (end < w.size() && std::fabs(w[end]) >= kHeard) ++end;
    std::optional<Bytes> frame;
    if (auto bytes = manchesterBytes(w, at, end, sampleRate)) frame = commandFrame(*bytes);
    if (frame) {
      // A later frame in the same waveform replaces an earlier one.
      heard.frame = frame;
    } else if (end - at >= static_cast<size_t>(sampleRate * 0.1)) {
      size_t changes = 0;
      for (size_t i = at + 1; i < end; ++i)
        if ((w[i] < 0) != (w[i - 1] < 0)) ++changes;
      // Frequency from sign changes: 800 changes over 0.2 s give 2000 Hz, which is then snapped to
      // the nearest known tone.
      heard.tones.push_back(snapTone(static_cast<double>(changes) / 2.0 / (static_cast<double>(end - at) / sampleRate)));
    }
    at = end;
  }
  // When nothing is recognised, nothing is recorded or answered.
  if (!heard.frame && heard.tones.empty()) return;
  platform::MutexLock lock(mutex_);
  // Only generic frames of format 2 with bytes after byte 7 are deciphered; the sealed part lies
  // between byte 8 and the frame's CRC-8.
  if (heard.frame && (*heard.frame)[0] == 0x22 && heard.frame->size() > 8 && (*heard.frame)[7] == 0x02) {
    // The format-2 payload: data, FF, the fill count, zeros, CRC-8, enciphered.
    const Bytes& f = *heard.frame;
    const Bytes sealed(f.begin() + 8, f.end() - 1);
    Bytes plain = tdesCbc(config_.fixedKey, sealed, false);
    // A sealed part that is not whole blocks deciphers to nothing, and a CRC mismatch also leaves
    // deciphered empty.
    if (!plain.empty() && crc8(Bytes(plain.begin(), plain.end() - 1)) == plain.back()) {
      plain.pop_back();
      while (!plain.empty() && plain.back() == 0x00) plain.pop_back();
      if (plain.size() >= 2) plain.resize(plain.size() - 2);  // the fill count and FF
      heard.deciphered = plain;
    }
  }
  heard_.push_back(heard);
  // answer runs with mutex_ held, as the answering methods require.
  answer(heard);
}

// ---- answering (under mutex_) ----

void ZUdorarSwiper::queue(Bytes bytes, double delaySeconds) {
  // The fault flips the low bit of the final byte, the check value; answers_ records the reply as
  // it is sent.
  if (config_.fault == ZUdorarFault::BadCheckValue && !bytes.empty()) bytes.back() ^= 0x01;
  answers_.push_back(bytes);
  // Once the previous reply has fully played, the buffer starts over instead of growing.
  if (replyAt_ >= reply_.size()) {
    reply_.clear();
    replyAt_ = 0;
  }
  // The delay becomes zero samples at 44100 per second, so 0.3 s adds 13230; while a reply is
  // still playing, the delay counts from its end.
  reply_.insert(reply_.end(), static_cast<size_t>(delaySeconds * 44100), 0.0f);
  const auto samples = EmvAudioReader::manchesterSamples(bytes, config_.replyRate, config_.preamblePairs,
                                                         config_.amplitude);
  reply_.insert(reply_.end(), samples.begin(), samples.end());
}

void ZUdorarSwiper::answer(const Heard& heard) {
  // Silent hears but never replies; Unplug sends nothing and leaves the unplugging to onInput.
  if (config_.fault == ZUdorarFault::Silent) return;
  if (config_.fault == ZUdorarFault::Unplug) {
    unplug_ = true;
    return;
  }
  // The common acknowledgement: F1 with data 01 00.
  const Bytes ack = reply(0xF1, {0x01, 0x00});
  auto pinPad = [&]() REQUIRES(mutex_) {
    // One key event per PIN digit, with values 0, 1, 2 and so on wrapping after 9, each 50 ms
    // after the previous reply, then the PIN block.
    for (int i = 0; i < config_.pinDigits; ++i) queue(reply(0x98, {static_cast<uint8_t>(i % 10)}), kKeyDelay);
    queue(pinBlock(), kKeyDelay);
  };
  auto card = [&](double delay) REQUIRES(mutex_) {
    // A configured swipe error replaces the card record with that error byte followed by 00.
    if (config_.swipeError) return queue(Bytes{*config_.swipeError, 0x00}, delay);
    queue(cardRecordLocked(config_.cardFormat, false), delay);
  };
  if (!heard.frame) {
    // At least two tones are needed; the second one picks the answer.
    if (heard.tones.size() < 2) return;
    switch (static_cast<int>(heard.tones[1])) {
      case 2000: return queue(reply(0x02, kTrackKsn), kAnswerDelay);
      case 5000:
        // 5000 sends a format-0x51 record saying a PIN follows; 7000 then runs the PIN pad.
        pinPending_ = true;
        return queue(cardRecordLocked(0x51, true), kSwipeDelay);
      case 7000:
        pinPending_ = false;
        return pinPad();
      default: return;
    }
  }
  const Bytes& f = *heard.frame;
  switch (f[0]) {
    case 0x00: return queue(reply(0x00, config_.firmware), kAnswerDelay);
    case 0x02: return queue(reply(0x02, kTrackKsn), kAnswerDelay);
    case 0x09: return queue(reply(0x09, {0x0F, 0xA0}), kAnswerDelay);
    case 0x07:
    case 0x1C:
    case 0x1D:
    case 0x1E:
      // Swipe requests get the acknowledgement, then the card 0.3 s after it.
      queue(ack, kAnswerDelay);
      return card(kSwipeDelay);
    case 0x10:
      queue(ack, kAnswerDelay);
      return pinPad();
    case 0x1A: {
      // The reply is four fixed bytes and then the frame's bytes from index 4 up to its CRC-8,
      // zero-filled to blocks, enciphered, and cut or zero-filled to 16 bytes.
      Bytes data{0x12, 0x34, 0x56, 0x78};
      Bytes plain(f.begin() + 4, f.end() - 1);
      while (plain.size() % 8) plain.push_back(0);
      Bytes enc = tdesCbc(config_.fixedKey, plain, true);
      enc.resize(16, 0x00);
      append(data, enc);
      return queue(reply(0x1A, data), kAnswerDelay);
    }
    case 0x1B:
    case 0x21: return queue(reply(f[0], {0x90, 0x00}), kAnswerDelay);
    case 0x1F:
    case 0x20:
    case 0x23: return queue(ack, kAnswerDelay);
    case 0x22: {
      // Generic frames of any other format get only the acknowledgement.
      if (f[7] != 0x02) return queue(ack, kAnswerDelay);
      // The generic reply of an encryption: item 06 with the data enciphered.
      Bytes plain = heard.deciphered;
      while (plain.empty() || plain.size() % 8) plain.push_back(0);
      const Bytes enc = tdesCbc(config_.fixedKey, plain, true);
      Bytes items{0x06, static_cast<uint8_t>(enc.size())};
      append(items, enc);
      Bytes g{0x22, 0xFF, 0x00, 0x00};
      // The length counts the items plus three bytes: 8 enciphered bytes make 10 bytes of items
      // and a length of 0x000D.
      const size_t length = items.size() + 3;
      g.push_back(static_cast<uint8_t>(length >> 8));
      g.push_back(static_cast<uint8_t>(length));
      g.push_back(0x00);
      g.push_back(0x02);
      append(g, items);
      // The pair check covers only the items; the CRC-8 after it covers everything before it.
      g.push_back(pairCheck(items));
      g.push_back(crc8(g));
      return queue(g, kAnswerDelay);
    }
    default: return;
  }
}

void ZUdorarSwiper::onInput(float* samples, size_t frames, double) {
  // The unplug request is taken under the lock and acted on after the lock is released.
  bool unplug = false;
  {
    platform::MutexLock lock(mutex_);
    if (unplug_) {
      unplug_ = false;
      unplug = true;
    }
    // Reply samples overwrite the block from its start; past the reply's end, the block keeps what
    // it already held.
    for (size_t i = 0; i < frames && replyAt_ < reply_.size(); ++i) samples[i] = reply_[replyAt_++];
    // A finished reply is dropped, so the next queue call starts a fresh buffer.
    if (replyAt_ >= reply_.size()) {
      reply_.clear();
      replyAt_ = 0;
    }
  }
  // The jack is busy with this block: the swiper leaves it from the main loop.
  if (unplug) platform::DispatchQueue::main()->async([] { platform::audio::SimulatedJack::shared().unplug(); });
}

}  // namespace sim
