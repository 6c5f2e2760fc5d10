#include "sim/emvreader/rezovodu0_reader.h"

#include <cmath>

#include "platform/foundation/dispatch.h"
#include "sim/cards/cards.h"
#include "sim/emvreader/emv_audio_reader.h"
#include "sim/emvreader/emv_sim_codec.h"
#include "sim/emvreader/sim_parts.h"
#include "sim/emvreader/zirizav0_reader_chip.h"
#include "sim/tlv/ber_tlv.h"

namespace sim {

using namespace emvparts;

using platform::Bytes;

namespace {

constexpr double kBetweenFrames = 0.3; // seconds between the frames of one answer

// "0123" -> 01 23 (digits two by two; an odd count gets a trailing `pad`, 0 or F).
Bytes packedDigits(std::string digits, char pad = '0') {
  if (digits.size() % 2) digits.push_back(pad);
  auto nibble = [](char c) { return static_cast<uint8_t>(c == 'F' ? 0xF : c - '0'); };
  Bytes out;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(nibble(digits[i]) << 4 | nibble(digits[i + 1])));
  return out;
}

// Stand-in cipher text of `n` bytes: the reader never puts a clear track on the line.
Bytes enciphered(size_t n, uint8_t seed) {
  Bytes out(n);
  uint32_t x = 0x2545F491u ^ seed;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return out;
}

// The value of the first element with `tag` at the top of `data`, from `at`:
// the reader takes lengths of one byte only.
std::optional<Bytes> find(const Bytes& data, uint32_t tag, size_t at = 0) {
  while (at < data.size()) {
    auto item = tlv::readItem(data, at, false);
    if (!item) return std::nullopt;
    if (item->first == tlv::tagBytes(tag)) return std::move(item->second);
  }
  return std::nullopt;
}

// The reader's certification-authority keys: location, RID, index.
struct Key {
  uint8_t location;
  Bytes rid;
  uint8_t index;
};
const Key kKeys[] = {{0x01, {0xA0, 0x00, 0x00, 0x03, 0x33}, 0x01}, {0x02, {0xA0, 0x00, 0x00, 0x03, 0x33}, 0x02}};

Bytes keyRecord(const Key& k, bool whole) {
  Bytes items = tlv::encode(0xDF824A, {k.location});
  tlv::append(items, 0xDF824B, k.rid);
  tlv::append(items, 0x9F22, {k.index});
  if (whole) {
    tlv::append(items, 0xDF824D, {0x03});
    tlv::append(items, 0xDF8250, {0x10});
    tlv::append(items, 0xDF824E, enciphered(16, k.location));
    tlv::append(items, 0xDF824F, enciphered(20, static_cast<uint8_t>(k.location + 8)));
  }
  return tlv::encode(0xFF8242, items);
}


}  // namespace

std::shared_ptr<RezOvodu0Reader> RezOvodu0Reader::create(Config config) {
  return std::shared_ptr<RezOvodu0Reader>(new RezOvodu0Reader(std::move(config)));
}

void RezOvodu0Reader::plug() { platform::audio::SimulatedJack::shared().plug(shared_from_this()); }

void RezOvodu0Reader::setFault(RezOvodu0Fault fault) {
  platform::MutexLock lock(mutex_);
  config_.fault = fault;
}

std::vector<RezOvodu0Reader::Heard> RezOvodu0Reader::heardCommands() const {
  platform::MutexLock lock(mutex_);
  return heard_;
}

std::vector<Bytes> RezOvodu0Reader::saidFrames() const {
  platform::MutexLock lock(mutex_);
  return said_;
}

Bytes RezOvodu0Reader::replyFrame(uint8_t id, const Bytes& data, uint8_t flag) {
  Bytes f{id, flag, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
  append(f, data);
  f.push_back(emv::crc8(f));
  return f;
}

Bytes RezOvodu0Reader::ackFrame(uint8_t id, uint8_t status) {
  Bytes f{0xF1, id, status};
  f.push_back(emv::crc8(f));
  return f;
}

Bytes RezOvodu0Reader::ff61Record(const Bytes& value) {
  Bytes covered{0x61, static_cast<uint8_t>(value.size() >> 8), static_cast<uint8_t>(value.size())};
  append(covered, value);
  Bytes out{0xFF};
  append(out, covered);
  out.push_back(emv::crc8(covered));
  return out;
}

uint8_t RezOvodu0Reader::pairCheckByte(const Bytes& data) {
  const uint32_t s = static_cast<uint32_t>(crc16(data, 0x1234)) + crc16(data, 0x5678);
  return static_cast<uint8_t>((s ^ (s >> 8)) & 0xFF);
}

std::optional<RezOvodu0Reader::Heard> RezOvodu0Reader::deframe(const Bytes& bytes) {
  size_t at = 0;
  while (at < bytes.size() && bytes[at] == 0x00) ++at;
  if (at >= bytes.size() || bytes[at] != 0x01) return std::nullopt;
  const size_t start = ++at;
  if (at >= bytes.size()) return std::nullopt;
  if (bytes[at] == 0xF1) {  // the host's acknowledgement: F1, id, status, check value
    if (bytes.size() < start + 4 || emv::crc8(bytes, start, start + 3) != bytes[start + 3]) return std::nullopt;
    return Heard{0xF1, 0, Bytes(bytes.begin() + static_cast<long>(start) + 1, bytes.begin() + static_cast<long>(start) + 3)};
  }
  if (bytes.size() < start + 5) return std::nullopt;
  const size_t length = static_cast<size_t>(bytes[start + 2]) << 8 | bytes[start + 3];
  const size_t end = start + 4 + length;  // the check value's position
  if (end >= bytes.size() || emv::crc8(bytes, start, end) != bytes[end]) return std::nullopt;
  return Heard{bytes[start], bytes[start + 1],
               Bytes(bytes.begin() + static_cast<long>(start) + 4, bytes.begin() + static_cast<long>(end))};
}

void RezOvodu0Reader::onOutput(const float* left, const float* right, size_t frames, double) {
  std::vector<std::vector<float>> done;
  {
    platform::MutexLock lock(mutex_);
    done = gatherer_.add(left, right, frames);
  }
  for (auto& waveform : done) heard(waveform);
}

void RezOvodu0Reader::heard(const std::vector<float>& waveform) {
  std::optional<Heard> got;
  for (const Bytes& reading : EmvAudioReader::demodulateAll(waveform))
    if ((got = deframe(reading))) break;
  if (!got) return;
  platform::MutexLock lock(mutex_);
  heard_.push_back(*got);
  if (config_.fault == RezOvodu0Fault::Silence) return;
  say(answer(*got));
}

std::vector<Bytes> RezOvodu0Reader::pieces(uint8_t id, const Bytes& record) const {
  const size_t per = std::max<size_t>(1, config_.pieceBytes);
  const size_t total = std::max<size_t>(1, (record.size() + per - 1) / per);
  std::vector<Bytes> out;
  for (size_t k = 0; k < total; ++k) {
    Bytes data{static_cast<uint8_t>(total), static_cast<uint8_t>(k + 1)};
    const size_t from = k * per;
    const size_t to = std::min(record.size(), from + per);
    if (from < to) data.insert(data.end(), record.begin() + static_cast<long>(from), record.begin() + static_cast<long>(to));
    out.push_back(replyFrame(id, data));
  }
  return out;
}

Bytes RezOvodu0Reader::swipePacket() const {
  const cards::StripeCard& card =
      config_.stripeProfile.empty() ? cards::defaultStripe()
                                    : (cards::findStripe(config_.stripeProfile) ? *cards::findStripe(config_.stripeProfile)
                                                                                : cards::defaultStripe());
  // Format 0x54: PAN (length, first six and last four digits), expiry, name,
  // KSN, service code, enciphered tracks 1 and 2.
  Bytes p{0x54, 0x00, 0xFE};
  p.push_back(static_cast<uint8_t>(card.pan.size()));
  append(p, packedDigits(card.pan.substr(0, 6)));
  append(p, packedDigits(card.pan.substr(card.pan.size() - 4)));
  append(p, packedDigits(card.expiry));
  std::string name = card.holder;
  name.resize(26, ' ');
  append(p, Bytes(name.begin(), name.end()));
  append(p, Bytes{0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0x00, 0x01});
  append(p, packedDigits("0" + card.serviceCode));
  append(p, enciphered(64, 1));
  append(p, enciphered(24, 2));
  return p;
}

std::vector<Bytes> RezOvodu0Reader::answer(const Heard& c) {
  const uint8_t id = c.command;
  switch (id) {
    case 0xF1:  // the host took a reply
      return {};
    case 0x08: {
      Bytes info{0x5A, 0x7B, 1, 0, 3, 4, 8, 4, 0, 0, 0x44, 0x00, 'A', 0x10};
      return {ackFrame(0x08, 0x00), replyFrame(0x09, info)};
    }
    case 0x7A: {
      if (config_.card == Card::Chip) return {ackFrame(0x7A, 0x00), replyFrame(0x7B, Bytes{0x01})};
      Bytes data{0x04};
      append(data, swipePacket());
      return {ackFrame(0x7A, 0x00), replyFrame(0x7B, data)};
    }
    case 0x7E:
      return {ackFrame(0x7E, 0x00)};
    case 0x87:  // old firmware: the start with data is not known
      return {ackFrame(0x87, 0xF1)};
    case 0x86:
      return {ackFrame(0x86, 0x00), replyFrame(0x05, {})};
    case 0x04: {  // the amount: the card's data goes online
      const cards::ChipCard& chip =
          config_.chipProfile.empty() || !cards::findChip(config_.chipProfile) ? cards::defaultChip()
                                                                              : *cards::findChip(config_.chipProfile);
      Bytes request;
      for (const auto& t : chip.tags)
        if (t.tag != 0x57 && t.tag != 0x5A) tlv::append(request, t.tag, t.value);  // the clear number stays on the card
      tlv::append(request, 0xC4,
                  packedDigits(chip.stripe.pan.substr(0, 6) + std::string(chip.stripe.pan.size() - 10, '0') +
                          chip.stripe.pan.substr(chip.stripe.pan.size() - 4),
                      'F'));
      tlv::append(request, 0xC0, enciphered(8, 3));
      std::vector<Bytes> out{ackFrame(0x04, 0x00)};
      for (auto& piece : pieces(0x0F, ff61Record(request))) out.push_back(piece);
      return out;
    }
    case 0x12: {  // the host's online answer: the result and the batch data
      Bytes batch;
      tlv::append(batch, 0x8A, Bytes{0x30, 0x30});
      tlv::append(batch, 0x9F26, enciphered(8, 4));
      // The batch data first: the result ends the transaction.
      std::vector<Bytes> out{ackFrame(0x12, 0x00)};
      for (auto& piece : pieces(0x15, ff61Record(batch))) out.push_back(piece);
      out.push_back(replyFrame(0x11, Bytes{config_.transactionResult}));
      return out;
    }
    case 0x78: {  // an APDU: the card's answer with its length word and check byte
      std::vector<Bytes> out{ackFrame(0x78, 0x00)};
      if (const auto record = OldFirmwareCard::apduRecord(c.data))
        for (auto& piece : pieces(0x79, *record)) out.push_back(piece);
      return out;
    }
    case 0x26:
      return {ackFrame(0x26, 0x00), replyFrame(0x27, card_.powerOn())};
    case 0x28:
      return {ackFrame(0x28, 0x00), replyFrame(0x29, {0x00})};
    case 0x40:
      return {ackFrame(0x40, 0x00), replyFrame(0x41, OldFirmwareCard::encryptedPin(c.data))};
    case 0x42: {  // one block of data: the next block follows this answer
      std::vector<Bytes> out{ackFrame(0x42, 0x00)};
      if (const auto block = OldFirmwareCard::encryptedBlock(c.data)) out.push_back(replyFrame(0x43, *block));
      return out;
    }
    case 0x48:
      return {ackFrame(0x48, 0x00), replyFrame(0x49, card_.readSettings(c.data))};
    case 0x46:
      return {ackFrame(0x46, 0x00), replyFrame(0x47, card_.updateSettings(c.data))};
    case 0x36: {  // contactless power on: the card's answer to the polling data
      const Bytes atqa{0x04, 0x00, 0x08, 0x20};
      Bytes data{0x00, static_cast<uint8_t>(atqa.size())};
      append(data, atqa);
      return {ackFrame(0x36, 0x00), replyFrame(0x37, data)};
    }
    case 0x38:
      return {ackFrame(0x38, 0x00), replyFrame(0x39, {0x00})};
    case 0x3E: {  // contactless data [10, length 2, data]: the card's CLA INS, then 90 00
      Bytes response;
      if (c.data.size() >= 5) response = {c.data[3], c.data[4]};
      append(response, {0x90, 0x00});
      Bytes data{0x00, static_cast<uint8_t>(response.size())};
      append(data, response);
      return {ackFrame(0x3E, 0x00), replyFrame(0x3B, data)};
    }
    case 0x60: {  // the keys it holds: an FF8241 list of short records
      Bytes list;
      for (const auto& k : kKeys) append(list, keyRecord(k, false));
      std::vector<Bytes> out{ackFrame(0x60, 0x00)};
      for (auto& piece : pieces(0x61, tlv::encode(0xFF8241, list))) out.push_back(piece);
      return out;
    }
    case 0x64: {  // one key by its location (DF824A): the whole record
      std::vector<Bytes> out{ackFrame(0x64, 0x00)};
      const auto location = find(c.data, 0xDF824A, 1);
      Bytes record;
      for (const auto& k : kKeys)
        if (location && *location == Bytes{k.location}) record = keyRecord(k, true);
      for (auto& piece : pieces(0x65, record)) out.push_back(piece);
      return out;
    }
    case 0x66: {  // the location of a key by RID (DF824B) and index (9F22); FF when none
      uint8_t location = 0xFF;
      const auto rid = find(c.data, 0xDF824B, 1);
      const auto index = find(c.data, 0x9F22, 1);
      for (const auto& k : kKeys)
        if (rid && index && *rid == k.rid && *index == Bytes{k.index}) location = k.location;
      return {ackFrame(0x66, 0x00), replyFrame(0x67, tlv::encode(0xDF824A, {location}))};
    }
    case 0x68: {  // a key to load, block by block: each block taken, then the result
      std::vector<Bytes> out{ackFrame(0x68, 0x00)};
      if (c.data.size() >= 3 && c.data[1] == c.data[2]) out.push_back(replyFrame(0x69, {0x00}));
      return out;
    }
    case 0x6A: {  // its EMV reports: one application
      Bytes report = tlv::encode(0xDF24, {0x01});
      tlv::append(report, 0x9F06, kAid);
      std::vector<Bytes> out{ackFrame(0x6A, 0x00)};
      for (auto& piece : pieces(0x6B, tlv::encode(0xFF8240, report))) out.push_back(piece);
      return out;
    }
    case 0x6C: {  // the report of one application (DF24)
      Bytes report = tlv::encode(0xDF24, find(c.data, 0xDF24, 1).value_or(Bytes{0x01}));
      tlv::append(report, 0x9F06, kAid);
      tlv::append(report, 0x9F27, {0x80});
      tlv::append(report, 0x95, {0x00, 0x00, 0x00, 0x00, 0x00});
      std::vector<Bytes> out{ackFrame(0x6C, 0x00)};
      for (auto& piece : pieces(0x6D, report)) out.push_back(piece);
      return out;
    }
    default:  // any other command is taken
      return {ackFrame(id, 0x00)};
  }
}

void RezOvodu0Reader::say(const std::vector<Bytes>& frames) {
  if (frames.empty()) return;
  // Whatever is still to be said goes first.
  std::vector<float> queued(reply_.begin() + static_cast<long>(replyAt_), reply_.end());
  const size_t fresh = queued.size();
  queued.resize(queued.size() + static_cast<size_t>(kAnswerDelay * 44100), 0.0f);
  for (size_t i = 0; i < frames.size(); ++i) {
    Bytes frame = frames[i];
    if (config_.fault == RezOvodu0Fault::BadCheckValue) frame.back() ^= 0x5A;
    said_.push_back(frame);
    const auto samples = EmvAudioReader::manchesterSamples(frame, config_.replyRate, config_.preamblePairs,
                                                           config_.amplitude);
    if (i > 0) queued.resize(queued.size() + static_cast<size_t>(kBetweenFrames * 44100), 0.0f);
    queued.insert(queued.end(), samples.begin(), samples.end());
  }
  reply_ = std::move(queued);
  replyAt_ = 0;
  unplugAt_ = config_.fault == RezOvodu0Fault::Unplug ? fresh + (reply_.size() - fresh) / 2 : SIZE_MAX;
}

void RezOvodu0Reader::onInput(float* samples, size_t frames, double) {
  bool unplug = false;
  {
    platform::MutexLock lock(mutex_);
    for (size_t i = 0; i < frames && replyAt_ < reply_.size(); ++i) {
      if (replyAt_ >= unplugAt_) {
        unplug = true;
        reply_.clear();
        replyAt_ = 0;
        unplugAt_ = SIZE_MAX;
        break;
      }
      samples[i] = reply_[replyAt_++];
    }
    if (replyAt_ >= reply_.size()) {
      reply_.clear();
      replyAt_ = 0;
    }
  }
  // The jack is busy with this block: the reader leaves it from the main loop.
  if (unplug) platform::DispatchQueue::main()->async([] { platform::audio::SimulatedJack::shared().unplug(); });
}

}  // namespace sim
