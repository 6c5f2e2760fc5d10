#pragma once
// Field serializers: each turns the value of one command property into the
// bytes of one body field, and the bytes of one reply field back into a value.
//
// Values travel in the reflection's Value form: numbers as int64/bool/double,
// text as UTF-8 strings, bytes, dates, and records (NLColor, NLImage) as object
// handles. "Nothing" is std::nullopt from pack and a null Value from unpack;
// no serializer reads outside the data it is given, whatever offset and length.
// Serializers hold no state besides their configuration and are shared by all
// fields and threads.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/foundation/text.h"
#include "platform/foundation/value.h"

class NLSerializer {
 public:
  virtual ~NLSerializer() = default;
  virtual std::optional<platform::Bytes> pack(const platform::Value& value) const = 0;
  virtual platform::Value unpack(const platform::Bytes& data, size_t offset, size_t len) const = 0;
};

// A serializer "class" as the field declarations name it: the accessor of its
// one shared instance.
using NLSerializerClass = std::shared_ptr<const NLSerializer> (*)();

template <typename S>
std::shared_ptr<const NLSerializer> NLSerializerOf() {
  static const std::shared_ptr<const NLSerializer> instance = std::make_shared<const S>();
  return instance;
}

// True when [offset, offset + len) lies inside data.
inline bool nlRangeInside(const platform::Bytes& data, size_t offset, size_t len) {
  return offset <= data.size() && len <= data.size() - offset;
}

// Big-endian integers of `len` bytes (1 here; 2, 4 and 8 in the subclasses).
class NLIntegerSerializer : public NLSerializer {
 public:
  NLIntegerSerializer() = default;
  int32_t len() const { return len_; }
  std::optional<platform::Bytes> pack(const platform::Value& value) const override;
  platform::Value unpack(const platform::Bytes& data, size_t offset, size_t len) const override;

 protected:
  explicit NLIntegerSerializer(int32_t len) : len_(len) {}

 private:
  int32_t len_ = 1;
};

class NLInteger2Serializer : public NLIntegerSerializer {
 public:
  NLInteger2Serializer() : NLIntegerSerializer(2) {}
};
class NLInteger4Serializer : public NLIntegerSerializer {
 public:
  NLInteger4Serializer() : NLIntegerSerializer(4) {}
};
// Never encodes; decodes an 8-byte range to -1.
class NLInteger8Serializer : public NLIntegerSerializer {
 public:
  NLInteger8Serializer() : NLIntegerSerializer(8) {}
};

// A number as one byte (its low 8 bits), or bytes unchanged; decodes one byte
// (as a number 0..255, which the payload serializer sets as 8 bits).
class NLByteSerializer : public NLSerializer {
 public:
  std::optional<platform::Bytes> pack(const platform::Value& value) const override;
  platform::Value unpack(const platform::Bytes& data, size_t offset, size_t len) const override;
};

// Bytes unchanged both ways.
class NLByteArrSerializer : public NLSerializer {
 public:
  std::optional<platform::Bytes> pack(const platform::Value& value) const override;
  platform::Value unpack(const platform::Bytes& data, size_t offset, size_t len) const override;
};

// 01 / 00; decodes 01 as true and any other byte as false.
class NLBooleanSerializer : public NLSerializer {
 public:
  std::optional<platform::Bytes> pack(const platform::Value& value) const override;
  platform::Value unpack(const platform::Bytes& data, size_t offset, size_t len) const override;
};

// Text in GB18030 (the base class), ASCII or UTF-8 (subclasses).
class NLStringSerializer : public NLSerializer {
 public:
  std::optional<platform::Bytes> pack(const platform::Value& value) const override;
  platform::Value unpack(const platform::Bytes& data, size_t offset, size_t len) const override;
  std::optional<platform::Bytes> pack(const platform::Value& value, platform::text::Encoding encoding) const;
  platform::Value unpack(const platform::Bytes& data, size_t offset, size_t len,
                         platform::text::Encoding encoding) const;

 protected:
  virtual platform::text::Encoding encoding() const { return platform::text::Encoding::GB18030; }
};

class NLGBKStringSerializer : public NLStringSerializer {};
class NLASCIIStringSerializer : public NLStringSerializer {
 protected:
  platform::text::Encoding encoding() const override { return platform::text::Encoding::ASCII; }
};
class NLUTF8StringSerializer : public NLStringSerializer {
 protected:
  platform::text::Encoding encoding() const override { return platform::text::Encoding::UTF8; }
};

// Encodes text as ASCII bytes; decodes packed digits as upper-case hex text.
class NLBCDStringSerializer : public NLSerializer {
 public:
  std::optional<platform::Bytes> pack(const platform::Value& value) const override;
  platform::Value unpack(const platform::Bytes& data, size_t offset, size_t len) const override;
};

// Hexadecimal text <-> bytes.
class NLHexStringSerializer : public NLSerializer {
 public:
  std::optional<platform::Bytes> pack(const platform::Value& value) const override;
  platform::Value unpack(const platform::Bytes& data, size_t offset, size_t len) const override;
};

// A decimal amount (Decimal text or integer) as its value x 100 in plain
// decimal text; decodes back to the amount as Decimal text. Floating-point
// values are refused: money is never binary floating point.
class NLAmountSerializer : public NLSerializer {
 public:
  std::optional<platform::Bytes> pack(const platform::Value& value) const override;
  platform::Value unpack(const platform::Bytes& data, size_t offset, size_t len) const override;
};

// A date as local "yyyyMMddHHmmss".
class NLDateSerializer : public NLSerializer {
 public:
  std::optional<platform::Bytes> pack(const platform::Value& value) const override;
  platform::Value unpack(const platform::Bytes& data, size_t offset, size_t len) const override;
};

// An NLColor as its stored bytes; two reply bytes as a new NLColor.
class NLColorSerializer : public NLSerializer {
 public:
  std::optional<platform::Bytes> pack(const platform::Value& value) const override;
  platform::Value unpack(const platform::Bytes& data, size_t offset, size_t len) const override;
};

// Decodes a masked account number: hex text, "E" -> "*", cut at the first "F".
class NLAccountSerializer : public NLSerializer {
 public:
  std::optional<platform::Bytes> pack(const platform::Value& value) const override;
  platform::Value unpack(const platform::Bytes& data, size_t offset, size_t len) const override;
};

// Any NLImage encodes as the reader's fixed 144-byte picture; a reply decodes
// into an NLImage when the data is an image file.
class NLBitmapSerializer : public NLSerializer {
 public:
  std::optional<platform::Bytes> pack(const platform::Value& value) const override;
  platform::Value unpack(const platform::Bytes& data, size_t offset, size_t len) const override;
  static const platform::Bytes& fixedPicture();
};

// Encodes and decodes nothing.
class NLDefaultSerializer : public NLSerializer {
 public:
  std::optional<platform::Bytes> pack(const platform::Value&) const override { return std::nullopt; }
  platform::Value unpack(const platform::Bytes&, size_t, size_t) const override { return {}; }
};

// The serializers the command tables name most, for their files to take with
// using-declarations (`using nlserializers::kInteger;`).
namespace nlserializers {
inline constexpr NLSerializerClass kByte = NLSerializerOf<NLByteSerializer>;
inline constexpr NLSerializerClass kByteArr = NLSerializerOf<NLByteArrSerializer>;
inline constexpr NLSerializerClass kInteger = NLSerializerOf<NLIntegerSerializer>;
inline constexpr NLSerializerClass kInteger2 = NLSerializerOf<NLInteger2Serializer>;
inline constexpr NLSerializerClass kInteger4 = NLSerializerOf<NLInteger4Serializer>;
inline constexpr NLSerializerClass kString = NLSerializerOf<NLStringSerializer>;
}  // namespace nlserializers
