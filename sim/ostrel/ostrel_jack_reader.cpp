// The one-block DES call of OpenSSL is marked deprecated in 3.x; the reader's
// MAC check needs exactly that primitive.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "sim/ostrel/ostrel_jack_reader.h"

#include <openssl/des.h>

#include <algorithm>
#include <cstring>

#include "platform/foundation/text.h"
#include "sim/cards/cards.h"
#include "sim/ostrel/ostrel_sim_bytes.h"

namespace sim {

namespace {

using ostrel_bytes::amountBcd;
using ostrel_bytes::appendString;
using ostrel_bytes::chipBlock;
using ostrel_bytes::asciiOf;
using ostrel_bytes::packDigits;
using ostrel_bytes::xorOf;

using platform::Bytes;

using ostrel_bytes::kCipher;
// Fixed identity bytes that the scripts reply with. kKsn goes into the 02/00 and 02/80 family of
// replies, into every detector read (whose header also carries its size) and into format B card
// reads. kPsam goes into the 02/80 reply and ends every format A card read.
const Bytes kKsn{0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0};
const Bytes kSerial{0x53, 0x4E, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x31};
const Bytes kPsam{0x50, 0x53, 0x41, 0x4D, 0x00, 0x00, 0x00, 0x01};
const std::string kVersion = "V5.1.02";  // 7 characters

// Takes `a` by value, appends `b` to that copy and returns it. The scripts nest calls such as
// join(join(kKsn, {0x01, 0x02}), ...) to build a reply from left to right.
Bytes join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The reader's MAC: XOR of the 8-byte blocks (zero-filled), single DES, first 4 bytes.
Bytes macOf(const Bytes& data, const std::array<uint8_t, 8>& key) {
  // block starts zeroed, so a payload that is not a multiple of 8 is in effect zero-filled. For
  // example, with a 10-byte payload, bytes 8 and 9 fold into block[0] and block[1]. An empty
  // payload gives the MAC of eight zero bytes.
  DES_cblock block{}, out, k;
  for (size_t i = 0; i < data.size(); ++i) block[i % 8] ^= data[i];
  std::memcpy(k, key.data(), 8);
  DES_key_schedule schedule;
  // DES_set_key_unchecked skips OpenSSL's parity and weak-key checks, so whatever 8 bytes the test
  // gives as macKey are used as they stand.
  DES_set_key_unchecked(&k, &schedule);
  DES_ecb_encrypt(&block, &out, &schedule, DES_ENCRYPT);
  return Bytes(out, out + 4);
}

// chip is null for a stripe-only profile. stripe points into the chip card when there is one, and
// otherwise to a stripe profile.
struct CardData {
  const cards::ChipCard* chip;
  const cards::StripeCard* stripe;
};

// Looks for a chip profile first, then a stripe profile. A name that matches neither falls back to
// cards::defaultStripe(), so the returned stripe is never null and the reply builders dereference
// it without a check.
CardData cardNamed(const std::string& name) {
  const cards::ChipCard* chip = cards::findChip(name);
  const cards::StripeCard* stripe = chip ? &chip->stripe : cards::findStripe(name);
  if (!stripe) stripe = &cards::defaultStripe();
  return {chip, stripe};
}

// Packs the track 2 digits, pads with 0xFF up to a whole number of 8-byte blocks, then XORs every
// byte with kCipher. For example, a packed track of 19 bytes pads to 24. The detector and card
// reads report that padded size, not the digit count.
Bytes trackBlock(const cards::StripeCard& stripe) {
  Bytes track = packDigits(stripe.track2);
  track.resize((track.size() + 7) / 8 * 8, 0xFF);
  for (auto& b : track) b ^= kCipher;
  return track;
}

// 0000 and the 12 digits of the card number before its check digit.
Bytes panBlock(const std::string& pan) { return packDigits("0000" + pan.substr(pan.size() - 13, 12)); }

}  // namespace

// The constructor is private, and plug() uses shared_from_this and onInput uses weak_from_this.
// Both need a shared_ptr owning the reader from the start, and create is how one is made.
std::shared_ptr<OstrelJackReader> OstrelJackReader::create(Options options) {
  return std::shared_ptr<OstrelJackReader>(new OstrelJackReader(std::move(options)));
}

OstrelJackReader::OstrelJackReader(Options options)
    : options_(std::move(options)),
      listener_(OstrelJackLink::F2F1k),
      queue_(platform::DispatchQueue::serial("kuvaro.sim.ostrel.jack")) {
  // listener_ is built on F2F1k and switched at once to the link this mode hears. Until onInput
  // reports the jack's rate, micRate_ is the rate the reader speaks at on its own link.
  listener_.setLink(hearsLocked());
  micRate_ = ostrelJackReplyRate(speaksLocked());
}

// Hands the simulated jack a shared pointer to this reader.
void OstrelJackReader::plug() { platform::audio::SimulatedJack::shared().plug(shared_from_this()); }

void OstrelJackReader::unplug() {
  auto& jack = platform::audio::SimulatedJack::shared();
  // Pulls the jack only when this reader is the device plugged in, so an unplug from a reader that
  // was replaced leaves the newer device in place.
  if (jack.device().get() == this) jack.unplug();
}

// Mode 0 and 3 hear FSK, and 1 and 2 hear F2F 4k. kNoMode and any other value fall to F2F 1k.
// speaksLocked differs only in mode 0, where FSK from the phone is answered in F2F 1k.
OstrelJackLink OstrelJackReader::hearsLocked() const {
  switch (options_.mode) {
    case 0:
    case 3: return OstrelJackLink::Fsk;
    case 1:
    case 2: return OstrelJackLink::F2F4k;
    default: return OstrelJackLink::F2F1k;
  }
}

OstrelJackLink OstrelJackReader::speaksLocked() const {
  switch (options_.mode) {
    case 3: return OstrelJackLink::Fsk;
    case 1:
    case 2: return OstrelJackLink::F2F4k;
    default: return OstrelJackLink::F2F1k;
  }
}

// setLink drops whatever the listener has heard so far, so a mode change in the middle of a frame
// loses that frame. micRate_ goes back to the new link's own rate until the next onInput overrides
// it.
void OstrelJackReader::setMode(int mode) {
  platform::MutexLock lock(mutex_);
  options_.mode = mode;
  listener_.setLink(hearsLocked());
  micRate_ = ostrelJackReplyRate(speaksLocked());
}

void OstrelJackReader::setFault(Fault fault) {
  platform::MutexLock lock(mutex_);
  options_.fault = fault;
}

void OstrelJackReader::setCard(std::string name) {
  platform::MutexLock lock(mutex_);
  options_.card = std::move(name);
}

std::vector<Bytes> OstrelJackReader::commands() const {
  platform::MutexLock lock(mutex_);
  return commands_;
}

size_t OstrelJackReader::rejected() const {
  platform::MutexLock lock(mutex_);
  return rejected_;
}

std::vector<std::string> OstrelJackReader::printedLines() const {
  platform::MutexLock lock(mutex_);
  return printed_;
}

// Only the left channel is listened to. Each message the listener completes in this block is
// handled under the same lock before returning, so replies are appended to mic_ in the order the
// commands ended.
void OstrelJackReader::onOutput(const float* left, const float*, size_t frames, double sampleRate) {
  platform::MutexLock lock(mutex_);
  std::vector<Bytes> messages;
  listener_.feed(left, frames, sampleRate, messages);
  for (const auto& m : messages) onFrameLocked(m);
}

// Replies already queued in mic_ keep the rate they were encoded at. Setting micRate_ here only
// affects replies built after this block.
void OstrelJackReader::onInput(float* samples, size_t frames, double sampleRate) {
  bool pull = false;
  {
    platform::MutexLock lock(mutex_);
    micRate_ = sampleRate;
    const size_t n = std::min(frames, mic_.size());
    for (size_t i = 0; i < n; ++i) {
      samples[i] = mic_.front();
      mic_.pop_front();
    }
    // The countdown only moves by samples actually handed out. For example, with 1000 left and 600
    // played, 400 remain. When it reaches 0 the unplug is scheduled once, because unplugAt_ then
    // stays 0 until another reply arms it.
    if (unplugAt_ > 0) {
      unplugAt_ = unplugAt_ > n ? unplugAt_ - n : 0;
      pull = unplugAt_ == 0;
    }
  }
  if (pull) {
    // Not from inside the jack's own block.
    std::weak_ptr<OstrelJackReader> self = weak_from_this();
    // The weak pointer lets the reader be destroyed before the queued unplug runs, in which case
    // the block does nothing.
    queue_->async([self] {
      if (auto me = self.lock()) me->unplug();
    });
  }
}

// Frames shorter than 4 bytes or not starting with 'M' are dropped without counting as rejected.
// The length field counts the packet plus any MAC, and total adds 'M', two length bytes and the
// check byte. For example, length 0x0010 gives total 20, with the XOR of bytes 0 to 18 at index
// 19. Bytes beyond total are ignored.
void OstrelJackReader::onFrameLocked(const Bytes& frame) {
  if (frame.size() < 4 || frame[0] != 'M') return;
  const size_t total = (size_t{frame[1]} << 8 | frame[2]) + 4;
  if (frame.size() < total || xorOf(frame, total - 1) != frame[total - 1]) {
    ++rejected_;
    return;
  }
  // Only frames heard on the FSK link carry a MAC, in the 4 bytes before the check byte, and a
  // total under 8 leaves no room for it. The MAC is compared only when options_.macKey is set.
  // Without a key, those 4 bytes are simply cut off.
  const bool withMac = hearsLocked() == OstrelJackLink::Fsk;
  size_t end = total - 1;
  if (withMac) {
    if (total < 8) {
      ++rejected_;
      return;
    }
    end -= 4;
    const Bytes payload(frame.begin() + 3, frame.begin() + static_cast<long>(end));
    if (options_.macKey && macOf(payload, *options_.macKey) != Bytes(frame.begin() + static_cast<long>(end),
                                                                   frame.begin() + static_cast<long>(end) + 4)) {
      ++rejected_;
      return;
    }
  }
  Bytes packet(frame.begin() + 3, frame.begin() + static_cast<long>(end));
  // The four zero bytes the phone adds to payloads of 248 to 251 bytes.
  if (hearsLocked() != OstrelJackLink::F2F4k && packet.size() >= 252 && packet.size() <= 255 &&
      std::all_of(packet.end() - 4, packet.end(), [](uint8_t b) { return b == 0; }))
    packet.resize(packet.size() - 4);
  // Every packet that passes the checks is recorded, even one too short to answer. answerLocked
  // reads class and code from bytes 1 and 2 and data from byte 6 on, so it needs at least 6 bytes.
  commands_.push_back(packet);
  if (packet.size() < 6) return;
  answerLocked(packet);
}

// The switch key puts class in the high byte and code in the low, so class 0x02 with code 0xA0
// gives 0x02A0. Each replyLocked call appends its lead of silence and then its sound to mic_. A
// script of several calls therefore plays them back to back, each gap counted from the end of the
// previous reply.
void OstrelJackReader::answerLocked(const Bytes& packet) {
  const uint8_t cls = packet[1], code = packet[2];
  const Bytes data(packet.begin() + 6, packet.end());
  switch (cls << 8 | code) {
    // The key-serial reply depends on what the reader hears. FSK gets kKsn and kSerial. Otherwise
    // it gets kKsn, two bytes and the 7-character kVersion.
    case 0x0200:
      if (hearsLocked() == OstrelJackLink::Fsk)
        replyLocked(cls, code, 0x00, join(kKsn, kSerial), 0.05);
      else
        replyLocked(cls, code, 0x00, join(join(kKsn, {0x01, 0x02}), asciiOf(kVersion)), 0.05);
      break;
    case 0x0280: replyLocked(cls, code, 0x00, join(kPsam, kSerial), 0.05); break;
    case 0x0203:
      replyLocked(cls, code, 0x80, {}, 0.1);
      replyLocked(cls, code, 0x00, detectorReadLocked(packet), 1.0);
      break;
    case 0x02A0:
      replyLocked(cls, code, 0x80, {}, 0.1);  // insert or swipe
      replyLocked(cls, code, 0x84, {}, 0.9);  // the card is being read, PIN entered
      replyLocked(cls, code, 0x00, cardReadLocked(packet), 1.0);
      break;
    case 0x0B01: printLocked(packet); break;
    case 0x091B: replyLocked(cls, code, 0x00, {0x05}, 0.05); break;
    // Answers with the page after the one asked for: a data[1] of 3 gives 4. Data of one byte or
    // none gives 1, and 255 wraps to 0 in the uint8_t cast.
    case 0x0922: replyLocked(cls, code, 0x00, {static_cast<uint8_t>(data.size() > 1 ? data[1] + 1 : 1)}, 0.2); break;
    case 0x0923: replyLocked(cls, code, 0x00, {0x00, 0x00, 0x8A, 0x02, 0x30, 0x30}, 0.2); break;
    default: replyLocked(cls, code, 0x00, {}, 0.05); break;
  }
}

// Frame layout is 'm', a 2-byte length (data size plus 6 for 00, class, code, status and the
// 2-byte data length), those six bytes, the data, then the XOR of everything before. Before the
// tones it queues afterSeconds of zero samples at micRate_, for example 0.05 s at 8000/s is 400
// samples.
void OstrelJackReader::replyLocked(uint8_t cls, uint8_t code, uint8_t status, const Bytes& data,
                                   double afterSeconds) {
  // Under Silence nothing is queued at all, not even the lead of quiet, so later replies are not
  // delayed by it.
  if (options_.fault == Fault::Silence) return;
  const size_t length = data.size() + 6;
  Bytes frame{'m', static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0x00, cls, code, status,
              static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
  frame.insert(frame.end(), data.begin(), data.end());
  frame.push_back(xorOf(frame, frame.size()));
  if (options_.fault == Fault::BadCheck) frame.back() ^= 0xFF;
  mic_.insert(mic_.end(), static_cast<size_t>(afterSeconds * micRate_), 0.0f);
  auto sound = ostrelJackEncode(speaksLocked(), frame, options_.amplitude, micRate_);
  if (options_.fault == Fault::Noise) {
    std::uniform_real_distribution<float> spread(-options_.noise, options_.noise);
    for (auto& s : sound) s += spread(noise_);
  }
  // The unplug point is half the encoded sound past the current end of mic_, so the reader pulls
  // out partway through this reply. It is set only when no countdown is pending.
  if (options_.fault == Fault::UnplugMidReply && unplugAt_ == 0) unplugAt_ = mic_.size() + sound.size() / 2;
  mic_.insert(mic_.end(), sound.begin(), sound.end());
}

// The header gives the sizes of the track block, the random bytes, kKsn and the card number, in
// the order those fields follow. The optional 3 bytes from flag 0x08 sit between the header and
// the track block.
Bytes OstrelJackReader::detectorReadLocked(const Bytes& packet) const {
  // The request's first data byte holds the flags: bit 3 asks for the track
  // lengths a second time, bit 1 for a MAC.
  const uint8_t flags = packet.size() > 6 ? packet[6] : 0;
  const auto card = cardNamed(options_.card);
  const Bytes track = trackBlock(*card.stripe);
  const Bytes random{0x11, 0x22, 0x33, 0x44};
  const Bytes pan = asciiOf(card.stripe->pan);
  Bytes out{0x00, static_cast<uint8_t>(track.size()), 0x00, static_cast<uint8_t>(random.size()),
            static_cast<uint8_t>(kKsn.size()), static_cast<uint8_t>(pan.size())};
  if (flags & 0x08) out.insert(out.end(), {0x00, static_cast<uint8_t>(card.stripe->track2.size()), 0x00});
  out.insert(out.end(), track.begin(), track.end());
  out.insert(out.end(), random.begin(), random.end());
  out.insert(out.end(), kKsn.begin(), kKsn.end());
  out.insert(out.end(), pan.begin(), pan.end());
  const Bytes expiry = asciiOf(card.stripe->expiry);
  out.insert(out.end(), expiry.begin(), expiry.end());
  if (flags & 0x02) out.insert(out.end(), {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8});
  return out;
}

// Request offsets: byte 6 is the mode, 7 to 10 control, 11 to 17 date and time, and 18 to 20 key
// indexes, so p = 21 is the random's length byte. The amount follows as a length byte and that
// many characters. It is taken only if it fits in the packet, and otherwise stays empty.
Bytes OstrelJackReader::cardReadLocked(const Bytes& packet) const {
  const auto card = cardNamed(options_.card);
  const auto& stripe = *card.stripe;
  // The request: mode, control (4), date and time (7), key indexes (3), random, amount.
  const uint8_t mode = packet.size() > 6 ? packet[6] : 0;
  Bytes date{0x26, 0x01, 0x01};
  // date takes bytes 12 to 14, three bytes from the date and time field. A packet of 14 bytes or
  // fewer keeps the fixed default.
  if (packet.size() > 14) date = Bytes(packet.begin() + 12, packet.begin() + 15);
  std::string amount;
  size_t p = 21;
  size_t randomLength = 0;
  if (p < packet.size()) {
    randomLength = packet[p];
    p += 1 + packet[p];
  }
  if (p < packet.size() && p + 1 + packet[p] <= packet.size())
    amount.assign(packet.begin() + static_cast<long>(p) + 1, packet.begin() + static_cast<long>(p) + 1 + packet[p]);
  const Bytes track = trackBlock(stripe);
  const Bytes pans = panBlock(stripe.pan);
  const Bytes expiry = asciiOf(stripe.expiry);
  const bool isChip = card.chip != nullptr;

  // Chosen by the phone's communication mode in options_, not by the mode byte of the request,
  // which only affects format A.
  if (options_.mode == 2) {
    // Format B: F1 (track lengths follow the track block; the block ends in
    // 8 random bytes), 3 bytes, card type, then the block.
    (void)randomLength;
    Bytes out{0x80, 0x00, 0x00, 0x00, static_cast<uint8_t>(isChip ? 0x01 : 0x00)};
    const Bytes block = join(track, {0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78});
    appendString(out, block);
    out.insert(out.end(), {0x00, static_cast<uint8_t>(stripe.track2.size()), 0x00});
    out.insert(out.end(), expiry.begin(), expiry.end());
    appendString(out, asciiOf(stripe.pan));
    out.insert(out.end(), pans.begin(), pans.end());
    if (isChip) {
      const Bytes chip = chipBlock(*card.chip, amountBcd(amount), date);
      out.insert(out.end(), chip.begin(), chip.end());
    }
    appendString(out, kKsn);
    return out;
  }

  // Format A: F1, F2 (plain card number, PSAM number), F3 (expiry), 00, card type.
  Bytes pinBlock = pans;
  // The PIN field is fixed. Each of its 8 bytes is XORed into the PAN block together with kCipher,
  // so the block comes out enciphered the same way as the track.
  const Bytes pinField = packDigits("061234FFFFFFFFFF");
  for (size_t i = 0; i < 8; ++i) pinBlock[i] ^= pinField[i] ^ kCipher;
  Bytes out{0x00, 0x18, 0x04, 0x00, static_cast<uint8_t>(isChip ? 0x01 : 0x00)};
  // Request modes 2 and 3 put the plain card number in twice. Mode 1 adds the enciphered PIN block
  // after the expiry.
  if (mode == 2 || mode == 3) appendString(out, asciiOf(stripe.pan));
  appendString(out, asciiOf(stripe.pan));
  out.push_back(static_cast<uint8_t>(track.size() + 8 + 4));
  out.insert(out.end(), track.begin(), track.end());
  out.insert(out.end(), pans.begin(), pans.end());
  out.insert(out.end(), expiry.begin(), expiry.end());
  if (mode == 1) appendString(out, pinBlock);
  if (isChip) {
    out.push_back(0x00);
    out.push_back(0x00);
    const Bytes chip = chipBlock(*card.chip, amountBcd(amount), date);
    out.insert(out.end(), chip.begin(), chip.end());
  }
  appendString(out, kPsam);
  return out;
}

// packet[6] holds this package's number in the high nibble and the package count in the low, so
// 0x23 is package 2 of 3. packet[7] is the copies and packet[8] the line count. Each line is an
// attribute byte, a length byte, then GB18030 text. A packet under 9 bytes gets status 02.
void OstrelJackReader::printLocked(const Bytes& packet) {
  if (packet.size() < 9) {
    replyLocked(0x0B, 0x01, 0x02, {}, 0.05);
    return;
  }
  const int n = packet[6] >> 4, total = packet[6] & 0x0F, copies = packet[7];
  // A package numbered 0 or 1 starts a new job, dropping any lines left from a job that never got
  // its last package.
  if (n <= 1) job_.clear();
  size_t p = 9;
  // Stops after packet[8] lines, or earlier when a line's header or text would run past the end of
  // the packet. Text that fails to decode is kept as "?".
  for (int i = 0; i < packet[8] && p + 2 <= packet.size(); ++i) {
    const uint8_t attribute = packet[p];
    const size_t length = packet[p + 1];
    if (p + 2 + length > packet.size()) break;
    auto text = platform::text::decode(packet.data() + p + 2, length, platform::text::Encoding::GB18030);
    std::string line{static_cast<char>('0' + (attribute >> 4)), static_cast<char>('0' + (attribute & 0x0F))};
    job_.push_back(line + text.value_or("?"));
    p += 2 + length;
  }
  // A copies byte of 0 still prints the slip once.
  if (n >= total) {
    // The slip comes out once the last package is in, as many times as asked.
    for (int copy = 0; copy < std::max(copies, 1); ++copy) printed_.insert(printed_.end(), job_.begin(), job_.end());
    job_.clear();
  }
  // Ask for the next package, or say the job is done.
  const uint8_t next = n < total ? static_cast<uint8_t>((n + 1) << 4 | total) : 0x00;
  // After package 1 of 3, this asks for 0x23. After the last package it sends 00.
  replyLocked(0x0B, 0x01, 0x00, {next}, 0.3);
}

}  // namespace sim
