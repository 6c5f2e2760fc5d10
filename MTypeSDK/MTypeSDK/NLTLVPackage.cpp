/*
 * Builds, packs and parses BER-TLV elements. NLSimpleTLVMsg holds a normalised tag and an optional
 * value and packs them as tag bytes, BER length and value. NLSimpleTLVPackage keeps elements in an
 * ordered vector and packs them by concatenating each element. It parses by walking an
 * NLByteBuffer cursor through tagInBuffer, valueLengthInBuffer and tlvInBuffer. Look-ups share
 * tagToFind_ and indexLastOccurrence_, so findNextTLV continues from the last findForTag,
 * findIndexForTag or hasTag call. Faults found while normalising or reading are pushed with
 * pushReason.
 */
#include "MTypeSDK/MTypeSDK/NLTLVPackage.h"

#include "MTypeSDK/MTypeSDK/NLExceptionError.h"

using platform::Bytes;

namespace {

// Serialization error code written at the front of each BAD TLV FORMAT message.
constexpr int64_t kBadFormat = kNLErrorCodeSerialization;

// Written as len <= size - offset rather than offset + len <= size, so a huge len cannot wrap
// around and pass the check.
bool nlRangeInsideBytes(const Bytes& data, size_t offset, size_t len) {
  return offset <= data.size() && len <= data.size() - offset;
}

// Error messages name only the tag's lowest byte, so 0x9F26 is shown as 26.
std::string lowestByteHex(int32_t tag) { return NLISOUtils::hexStringWithByte(static_cast<uint8_t>(tag & 0xFF)); }

}  // namespace

// --- NLTLVPackageUtils -------------------------------------------------------------

std::shared_ptr<TLVMsg> NLTLVPackageUtils::tlvMsg() { return std::make_shared<NLSimpleTLVMsg>(); }

std::shared_ptr<TLVPackage> NLTLVPackageUtils::tlvPackage() { return std::make_shared<NLSimpleTLVPackage>(); }

int32_t NLTLVPackageUtils::transferBERTLVTag(int32_t tag) {
  // setTag stores this -1 for a negative tag.
  if (tag < 0) {
    pushReason("illegal input:" + std::to_string(tag));
    return -1;
  }
  uint32_t out = 0;
  int shift = 0;
  // Kept bytes close up toward the low end in their original order: 0x9F0026 reads 26, skips 00,
  // then puts 9F above it, giving 0x9F26. The fourth byte is never read.
  for (int i = 0; i < 3; ++i) {
    const uint32_t b = (static_cast<uint32_t>(tag) >> (8 * i)) & 0xFF;
    if (b == 0x00 || b == 0xFF) continue;
    out |= b << shift;
    shift += 8;
  }
  return static_cast<int32_t>(out);
}

// integerToHexString drops leading zeros and hexStr2Data reads an odd digit count with a 0 in
// front, so 0x5A gives 5A and 0x9F26 gives 9F 26.
Bytes NLTLVPackageUtils::tagToBytes(int32_t tag) {
  return NLISOUtils::hexStr2Data(NLISOUtils::integerToHexString(tag));
}

// --- NLSimpleTLVMsg ---------------------------------------------------------------

NLSimpleTLVMsg::NLSimpleTLVMsg(int32_t tag, std::optional<Bytes> value) : value_(std::move(value)) { setTag(tag); }

std::shared_ptr<NLSimpleTLVMsg> NLSimpleTLVMsg::initWithTag(int32_t tag, std::optional<Bytes> value) {
  return std::make_shared<NLSimpleTLVMsg>(tag, std::move(value));
}

void NLSimpleTLVMsg::setTag(int32_t tag) { tag_ = NLTLVPackageUtils::transferBERTLVTag(tag); }

// BER length: under 128 it is one byte; otherwise it is 0x80 plus the count of length bytes,
// followed by the length big-endian. So 200 gives 81 C8 and 300 gives 82 01 2C.
Bytes NLSimpleTLVMsg::length() const {
  const size_t len = value_ ? value_->size() : 0;
  if (len == 0) return {0x00};
  if (len < 0x80) return {static_cast<uint8_t>(len)};
  Bytes digits;  // significant bytes of the length, big-endian
  for (size_t l = len; l != 0; l >>= 8) digits.insert(digits.begin(), static_cast<uint8_t>(l & 0xFF));
  Bytes out{static_cast<uint8_t>(0x80 + digits.size())};
  out.insert(out.end(), digits.begin(), digits.end());
  return out;
}

Bytes NLSimpleTLVMsg::pack() const {
  Bytes out = NLTLVPackageUtils::tagToBytes(tag_);
  const Bytes len = length();
  out.insert(out.end(), len.begin(), len.end());
  // An absent value packs as the tag bytes and 00 only.
  if (value_) out.insert(out.end(), value_->begin(), value_->end());
  return out;
}

std::string NLSimpleTLVMsg::hexString() const {
  return value_ ? NLISOUtils::hexStringWithData(*value_) : std::string();
}

// --- NLSimpleTLVPackage -------------------------------------------------------------

void NLSimpleTLVPackage::appendWithMsg(std::shared_ptr<TLVMsg> msg) {
  // Null messages are ignored, so the look-ups can dereference every stored element.
  if (msg) tags_.push_back(std::move(msg));
}

void NLSimpleTLVPackage::appendWithTag(int32_t tag, std::optional<Bytes> value) {
  // The tag is normalised by the NLSimpleTLVMsg constructor.
  tags_.push_back(newTlvWithTag(tag, std::move(value)));
}

void NLSimpleTLVPackage::appendWithTagStringValue(int32_t tag, const std::string& hexValue) {
  // Follows hexStr2Data's rules, so an odd digit count gets a leading 0.
  appendWithTag(tag, NLISOUtils::hexStr2Data(hexValue));
}

void NLSimpleTLVPackage::deleteByIndex(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= tags_.size()) return;
  tags_.erase(tags_.begin() + index);
}

void NLSimpleTLVPackage::deleteByTag(int32_t tag) {
  // Erases only the first match; later elements with the same tag stay.
  for (auto it = tags_.begin(); it != tags_.end(); ++it) {
    if ((*it)->tag() == tag) {
      tags_.erase(it);
      return;
    }
  }
}

int32_t NLSimpleTLVPackage::scan(int32_t from) const {
  // from is cast to size_t; callers pass 0 or indexLastOccurrence_ + 1, which is at least 0.
  for (size_t i = static_cast<size_t>(from); i < tags_.size(); ++i) {
    if (tags_[i]->tag() == tagToFind_) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t NLSimpleTLVPackage::findIndexForTag(int32_t tag) {
  // Stores the normalised tag and the hit index, or -1, for findNextTLV. After a miss, findNextTLV
  // starts again at index 0.
  tagToFind_ = NLTLVPackageUtils::transferBERTLVTag(tag);
  indexLastOccurrence_ = scan(0);
  return indexLastOccurrence_;
}

std::shared_ptr<TLVMsg> NLSimpleTLVPackage::findForTag(int32_t tag) {
  const int32_t i = findIndexForTag(tag);
  return i < 0 ? nullptr : tags_[static_cast<size_t>(i)];
}

std::shared_ptr<TLVMsg> NLSimpleTLVPackage::findNextTLV() {
  // Resumes just past the last hit; on a miss indexLastOccurrence_ is kept, so the next call scans
  // the same tail again.
  const int32_t i = scan(indexLastOccurrence_ + 1);
  if (i < 0) return nullptr;
  indexLastOccurrence_ = i;
  return tags_[static_cast<size_t>(i)];
}

std::shared_ptr<TLVMsg> NLSimpleTLVPackage::tlvAtIndex(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= tags_.size()) return nullptr;
  return tags_[static_cast<size_t>(index)];
}

std::optional<Bytes> NLSimpleTLVPackage::valueForTag(int32_t tag) {
  auto msg = findForTag(tag);
  return msg ? msg->value() : std::nullopt;
}

std::optional<std::string> NLSimpleTLVPackage::stringValueForTag(int32_t tag) {
  auto msg = findForTag(tag);
  return msg ? std::optional<std::string>(msg->hexString()) : std::nullopt;
}

// Like every find, this also resets the state findNextTLV resumes from.
bool NLSimpleTLVPackage::hasTag(int32_t tag) { return findIndexForTag(tag) >= 0; }

Bytes NLSimpleTLVPackage::pack() const {
  Bytes out;
  for (const auto& msg : tags_) {
    const Bytes b = msg->pack();
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

void NLSimpleTLVPackage::unpackWithBuff(const Bytes& buff, int32_t offset, int32_t len) {
  // A negative or out-of-range offset or length reads nothing and pushes no reason.
  if (offset < 0 || len < 0 || !nlRangeInsideBytes(buff, static_cast<size_t>(offset), static_cast<size_t>(len))) return;
  // The slice is parsed on its own, so no element can read bytes outside it.
  unpackWithBuff(Bytes(buff.begin() + offset, buff.begin() + offset + len));
}

void NLSimpleTLVPackage::unpackWithBuff(const Bytes& buff) {
  // Parsed elements are appended after any already in the list; the list is not cleared.
  auto cursor = NLByteBuffer::wrapWithData(buff);
  while (hasNextWithBuffer(*cursor)) {
    bool malformed = false;
    auto msg = tlvInBuffer(*cursor, &malformed);
    // A malformed element leaves the cursor at an unknown place in the data;
    // what follows it cannot be trusted, so reading ends there.
    if (malformed) return;
    if (msg) tags_.push_back(std::move(msg));
  }
}

std::shared_ptr<TLVMsg> NLSimpleTLVPackage::newTlvWithTag(int32_t tag, std::optional<Bytes> value) {
  return std::make_shared<NLSimpleTLVMsg>(tag, std::move(value));
}

int32_t NLSimpleTLVPackage::tagInBuffer(NLByteBuffer& buffer) {
  auto b = buffer.get();
  if (!b) return 0;
  // 00 and FF bytes before a tag are skipped as padding. Data that ends in padding gives 0, which
  // tlvInBuffer treats as the end of the data.
  while ((*b == 0x00 || *b == 0xFF)) {
    if (!buffer.hasRemaining()) return 0;
    b = buffer.get();
  }
  uint32_t tag = *b;
  // When the low five bits are all set, more tag bytes follow, each with bit 8 set except the
  // last: 9F 26 gives 0x9F26 and 9F 81 01 gives 0x9F8101.
  if ((*b & 0x1F) == 0x1F) {
    while (auto next = buffer.get()) {
      tag = (tag << 8) | *next;
      if ((*next & 0x80) == 0) break;
    }
  }
  return static_cast<int32_t>(tag);
}

std::optional<uint32_t> NLSimpleTLVPackage::valueLengthInBuffer(NLByteBuffer& buffer) {
  auto b = buffer.get();
  if (!b) return std::nullopt;
  // Short form: 0x45 means 69 bytes. Long form 0x80+n is followed by n length bytes big-endian: 82
  // 01 2C gives 300, and 80 alone gives 0.
  if (*b < 0x80) return *b;
  uint32_t len = 0;
  for (int n = *b - 0x80; n > 0; --n) {
    auto next = buffer.get();
    if (!next) return std::nullopt;
    len = (len << 8) | *next;
  }
  return len;
}

std::shared_ptr<TLVMsg> NLSimpleTLVPackage::tlvInBuffer(NLByteBuffer& buffer, bool* malformed) {
  if (malformed) *malformed = false;
  const int32_t tag = tagInBuffer(buffer);
  if (tag == 0) return nullptr;
  // A tag with nothing after it counts as malformed, not as the end, so the reading loop stops.
  if (!buffer.hasRemaining()) {
    pushReason(std::to_string(kBadFormat) + " BAD TLV FORMAT - tag (" + lowestByteHex(tag) +
               ")without length or value");
    if (malformed) *malformed = true;
    return nullptr;
  }
  const auto len = valueLengthInBuffer(buffer);
  // Checking the length against what remains before reading keeps the value read inside the data.
  if (!len || *len > buffer.remaining()) {
    const int64_t shown = len ? static_cast<int32_t>(*len) : 0;
    pushReason(std::to_string(kBadFormat) + " BAD TLV FORMAT - tag (" + lowestByteHex(tag) + ") length (" +
               std::to_string(shown) + ") exceeds available data.");
    if (malformed) *malformed = true;
    return nullptr;
  }
  auto value = buffer.get(*len);
  // get cannot fail here because len is at most remaining(). The constructor normalises the parsed
  // tag.
  return newTlvWithTag(tag, value ? std::move(*value) : Bytes());
}
