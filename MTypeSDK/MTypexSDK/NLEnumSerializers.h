#pragma once
// Enumeration serializers: an integer property whose values run 0, 1, 2 ... in
// table order, sent as a fixed one- or two-byte code per value.
//
// A code with no entry in the table decodes to kUnknownValue (-1), which is no
// value of any table, so a caller can never mistake an unknown reader answer
// for the first value of the table (often "00", success). Two tables name a
// fallback of their own for such codes (device type 8, print result 13).

#include <string>
#include <vector>

#include "MTypeSDK/MTypexSDK/NLSerializer.h"

class NLAbstractEnumSerializer : public NLSerializer {
 public:
  static constexpr int64_t kUnknownValue = -1;

  // Lists of different lengths are a programming error: throws
  // platform::Exception with "enum numbers not match!".
  NLAbstractEnumSerializer(std::vector<int64_t> enums, std::vector<std::string> hexCmds);

  const std::vector<int64_t>& enums() const { return enums_; }
  const std::vector<std::string>& hexCmds() const { return hexCmds_; }

  std::optional<platform::Bytes> pack(const platform::Value& value) const override;
  platform::Value unpack(const platform::Bytes& data, size_t offset, size_t len) const override;

 protected:
  // The value of a code that is not in the table.
  virtual platform::Value unknownCode() const { return platform::Value(kUnknownValue); }

 private:
  std::vector<int64_t> enums_;
  std::vector<std::string> hexCmds_;
  std::vector<platform::Bytes> codes_;
};

namespace nl_detail {
std::vector<int64_t> valuesFor(size_t count);
}

// One enumeration class per table: values 0..n-1 map to the codes in order.
#define NL_ENUM_SERIALIZER(Name, ...)                                              \
  class Name : public NLAbstractEnumSerializer {                                   \
   public:                                                                         \
    static std::vector<std::string> hexCmds() { return {__VA_ARGS__}; }            \
    static std::vector<int64_t> enums() { return nl_detail::valuesFor(hexCmds().size()); } \
    Name() : NLAbstractEnumSerializer(enums(), hexCmds()) {}                       \
  };

NL_ENUM_SERIALIZER(NLAccountInputTypeSerializer, "00", "01", "02", "05")
NL_ENUM_SERIALIZER(NLCardResultTypeSerializer, "01", "11", "14", "24", "44")
NL_ENUM_SERIALIZER(NLCardRuleSerializer, "00", "01")
NL_ENUM_SERIALIZER(NLCmdSetWordStockSerializer, "31", "32")
NL_ENUM_SERIALIZER(NLDecryptTypeSerializer, "03", "04", "13", "14")
NL_ENUM_SERIALIZER(NLDeviceStateSerializer, "00", "01", "10", "11")
NL_ENUM_SERIALIZER(NLDispTypeSerializer, "00", "01")
NL_ENUM_SERIALIZER(NLEncryptTypeSerializer, "01", "02", "11", "12")
NL_ENUM_SERIALIZER(NLFilledTypeSerializer, "01", "00")
NL_ENUM_SERIALIZER(NLFlushTypeSerializer, "00", "01")
NL_ENUM_SERIALIZER(NLFontSettingScopeSerializer, "57", "48")
NL_ENUM_SERIALIZER(NLFontTypeSerializer, "4E", "44")
NL_ENUM_SERIALIZER(NLICCardClassSerializer, "00", "06", "07", "08", "09", "0A", "0B")
NL_ENUM_SERIALIZER(NLICCardSlotSerializer, "00", "01", "02", "03", "04", "05")
NL_ENUM_SERIALIZER(NLKSNKeyTypeSerializer, "01", "02", "03", "04")
NL_ENUM_SERIALIZER(NLKSNLoadResultCodeSerializer, "3030", "3032", "3431", "3432", "3433", "3435", "3436")
NL_ENUM_SERIALIZER(NLLiteralTypeSerializer, "43", "41")
NL_ENUM_SERIALIZER(NLLoadMenuResultSerializer, "00", "FF", "FE", "FD")
NL_ENUM_SERIALIZER(NLLoadPKLenTypeSerializer, "1024", "2048")
NL_ENUM_SERIALIZER(NLLoadPKResultCodeSerializer, "3030", "3032", "3431", "3432", "3433", "3434", "3435")
NL_ENUM_SERIALIZER(NLLoadPKTypeSerializer, "02", "04", "FF")
NL_ENUM_SERIALIZER(NLMacAlgorithmSerializer, "00", "01", "02", "03", "10", "11", "12", "13", "14")
NL_ENUM_SERIALIZER(NLMainKeyTypeSerializer, "01", "02", "03", "04")
NL_ENUM_SERIALIZER(NLPinManageTypeSerializer, "00", "01", "02")
NL_ENUM_SERIALIZER(NLPrinterStatusSerializer, "00", "04", "08", "40", "80")
NL_ENUM_SERIALIZER(NLQPCardClassSerializer, "0A", "0B", "0C", "00", "30", "50", "60", "70")
NL_ENUM_SERIALIZER(NLQPKeyModeSerializer, "60", "00", "61", "01")
NL_ENUM_SERIALIZER(NLSwipeRespCodeSerializer, "00", "FF")
NL_ENUM_SERIALIZER(NLSwipeResultTypeSerializer, "00", "61", "62", "63", "64", "65", "92", "93")
NL_ENUM_SERIALIZER(NLThrowTypeSerializer, "4C", "53")
NL_ENUM_SERIALIZER(NLTradeShowMsgSerializer, "01", "02")
NL_ENUM_SERIALIZER(NLTransactionInfoTypeSerializer, "01", "02")
NL_ENUM_SERIALIZER(NLWorkingKeyTypeSerializer, "01", "02", "03", "04")

// Product identifier; a code outside the table decodes to 8.
class NLDeviceTypeSerializer : public NLAbstractEnumSerializer {
 public:
  static constexpr int64_t kUnknownDeviceType = 8;
  static std::vector<std::string> hexCmds() {
    return {"0030", "0031", "0011", "0081", "0130", "0230", "0131", "0015"};
  }
  static std::vector<int64_t> enums() { return nl_detail::valuesFor(hexCmds().size()); }
  NLDeviceTypeSerializer() : NLAbstractEnumSerializer(enums(), hexCmds()) {}

 protected:
  platform::Value unknownCode() const override { return platform::Value(kUnknownDeviceType); }
};

// Print result; no data decodes to nothing, a code outside the table to 13.
class NLPrintResultSerializer : public NLAbstractEnumSerializer {
 public:
  static constexpr int64_t kUnknownPrintResult = 13;
  static std::vector<std::string> hexCmds() {
    return {"3030", "3031", "3032", "3034", "3038", "3430", "3830", "3431", "3432", "3433", "3435"};
  }
  static std::vector<int64_t> enums() { return nl_detail::valuesFor(hexCmds().size()); }
  NLPrintResultSerializer() : NLAbstractEnumSerializer(enums(), hexCmds()) {}
  platform::Value unpack(const platform::Bytes& data, size_t offset, size_t len) const override;

 protected:
  platform::Value unknownCode() const override { return platform::Value(kUnknownPrintResult); }
};

// The display type has no code table: it encodes and decodes nothing.
class NLScreenTypeSerializer : public NLAbstractEnumSerializer {
 public:
  NLScreenTypeSerializer() : NLAbstractEnumSerializer({}, {}) {}
  std::optional<platform::Bytes> pack(const platform::Value&) const override { return std::nullopt; }
  platform::Value unpack(const platform::Bytes&, size_t, size_t) const override { return {}; }
};
