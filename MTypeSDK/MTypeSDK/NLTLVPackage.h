#pragma once
// BER-TLV elements and ordered element lists: what the reader's EMV commands,
// its parameter replies and the field-55 data carry.
//
// A tag is a 32-bit integer holding the tag's bytes big-endian in its low
// bytes (0x9F26 for 9F 26, 0x5A for 5A). Every tag an element stores has been
// normalised (NLTLVPackageUtils::transferBERTLVTag): filler bytes 00 and FF are
// dropped from its three low bytes.
//
// Reading is bounded by the input: it stops at the first malformed element
// (its error pushed once on the shared error stack) and keeps what was read
// before it; nothing past the bytes is ever read. A list and its elements
// belong to one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "platform/foundation/object.h"

// One element.
class TLVMsg {
 public:
  virtual ~TLVMsg() = default;
  virtual int32_t tag() const = 0;
  // Absent and empty both pack with the length 00.
  virtual const std::optional<platform::Bytes>& value() const = 0;
  virtual platform::Bytes pack() const = 0;
  virtual platform::Bytes length() const = 0;
  // The value as upper-case hexadecimal.
  virtual std::string hexString() const = 0;
};

class NLSimpleTLVMsg : public TLVMsg {
 public:
  NLSimpleTLVMsg() = default;
  NLSimpleTLVMsg(int32_t tag, std::optional<platform::Bytes> value);
  static std::shared_ptr<NLSimpleTLVMsg> initWithTag(int32_t tag, std::optional<platform::Bytes> value);

  int32_t tag() const override { return tag_; }
  void setTag(int32_t tag);
  const std::optional<platform::Bytes>& value() const override { return value_; }
  void setValue(std::optional<platform::Bytes> value) { value_ = std::move(value); }
  platform::Bytes pack() const override;
  platform::Bytes length() const override;
  std::string hexString() const override;

 private:
  int32_t tag_ = 0;
  std::optional<platform::Bytes> value_;
};

// An ordered list of elements; several elements may share a tag, and look-ups
// find the first one. A list is an object so that it can stand where a
// record would (the packer answers an empty list for a content it cannot fill).
class TLVPackage : public platform::Object {
 public:
  using Elements = std::vector<std::shared_ptr<TLVMsg>>;

  // In list order; the list must not change while they are walked.
  virtual const Elements& elements() const = 0;
  virtual void appendWithMsg(std::shared_ptr<TLVMsg> msg) = 0;
  virtual void appendWithTag(int32_t tag, std::optional<platform::Bytes> value) = 0;
  // The value is the hexadecimal text's bytes.
  virtual void appendWithTagStringValue(int32_t tag, const std::string& hexValue) = 0;
  // Outside the list: nothing happens.
  virtual void deleteByIndex(int32_t index) = 0;
  // The first element whose stored tag equals the argument (not normalised).
  virtual void deleteByTag(int32_t tag) = 0;
  virtual std::shared_ptr<TLVMsg> findForTag(int32_t tag) = 0;
  virtual int32_t findIndexForTag(int32_t tag) = 0;
  // The next element with the tag of the last find.
  virtual std::shared_ptr<TLVMsg> findNextTLV() = 0;
  // Outside the list: nullptr.
  virtual std::shared_ptr<TLVMsg> tlvAtIndex(int32_t index) const = 0;
  virtual std::optional<std::string> stringValueForTag(int32_t tag) = 0;
  virtual std::optional<platform::Bytes> valueForTag(int32_t tag) = 0;
  virtual bool hasTag(int32_t tag) = 0;
  // A range outside the bytes reads nothing.
  virtual void unpackWithBuff(const platform::Bytes& buff, int32_t offset, int32_t len) = 0;
  virtual void unpackWithBuff(const platform::Bytes& buff) = 0;
  virtual platform::Bytes pack() const = 0;
};

class NLSimpleTLVPackage : public TLVPackage {
 public:
  const Elements& elements() const override { return tags_; }
  void appendWithMsg(std::shared_ptr<TLVMsg> msg) override;
  void appendWithTag(int32_t tag, std::optional<platform::Bytes> value) override;
  void appendWithTagStringValue(int32_t tag, const std::string& hexValue) override;
  void deleteByIndex(int32_t index) override;
  void deleteByTag(int32_t tag) override;
  std::shared_ptr<TLVMsg> findForTag(int32_t tag) override;
  int32_t findIndexForTag(int32_t tag) override;
  std::shared_ptr<TLVMsg> findNextTLV() override;
  std::shared_ptr<TLVMsg> tlvAtIndex(int32_t index) const override;
  std::optional<std::string> stringValueForTag(int32_t tag) override;
  std::optional<platform::Bytes> valueForTag(int32_t tag) override;
  bool hasTag(int32_t tag) override;
  void unpackWithBuff(const platform::Bytes& buff, int32_t offset, int32_t len) override;
  void unpackWithBuff(const platform::Bytes& buff) override;
  platform::Bytes pack() const override;

  int32_t tagToFind() const { return tagToFind_; }
  int32_t indexLastOccurrence() const { return indexLastOccurrence_; }

  // Reading steps over a cursor. tlvInBuffer answers nullptr both for the end
  // of the data and for a malformed element; *malformed tells them apart.
  static bool hasNextWithBuffer(const NLByteBuffer& buffer) { return buffer.hasRemaining(); }
  static std::shared_ptr<TLVMsg> tlvInBuffer(NLByteBuffer& buffer, bool* malformed = nullptr);
  static int32_t tagInBuffer(NLByteBuffer& buffer);
  // nullopt when the length bytes run past the data.
  static std::optional<uint32_t> valueLengthInBuffer(NLByteBuffer& buffer);
  static std::shared_ptr<TLVMsg> newTlvWithTag(int32_t tag, std::optional<platform::Bytes> value);

 private:
  int32_t scan(int32_t from) const;

  int32_t tagToFind_ = 0;
  int32_t indexLastOccurrence_ = -1;
  Elements tags_;
};

class NLTLVPackageUtils {
 public:
  static std::shared_ptr<TLVMsg> tlvMsg();
  static std::shared_ptr<TLVPackage> tlvPackage();
  // Drops 00 and FF bytes from the tag's three low bytes; a negative tag is
  // refused ("illegal input:%d" pushed) and gives -1.
  static int32_t transferBERTLVTag(int32_t tag);
  // The tag's significant bytes, big-endian (9F 26, 5A, 9F 81 01).
  static platform::Bytes tagToBytes(int32_t tag);
};
