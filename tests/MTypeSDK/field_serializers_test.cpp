/*
 * Checks field serializers that turn platform Values into bytes and back, along with the enum
 * tables and display records. pack returns no bytes, shown as nil, when a value has the wrong type
 * or cannot be written. unpack returns a null Value when the requested range lies outside the data
 * or the bytes do not parse. Some refusals also push a reason onto the shared error stack. Enum
 * serializers map small integers to fixed byte codes through two parallel tables. The date test
 * sets the process time zone and restores it afterwards, because that serializer works in local
 * time.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "MTypeSDK/MTypeSDK/NLDisplayRecords.h"
#include "MTypeSDK/MTypeSDK/NLExceptionError.h"
#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "MTypeSDK/MTypexSDK/NLEnumSerializers.h"
#include "MTypeSDK/MTypexSDK/NLSerializer.h"
#include "platform/foundation/lifecycle.h"

using platform::Bytes;
using platform::Value;

namespace {

// Renders a missing result as nil so that refusals can sit in the same table as byte strings.
std::string packHex(const NLSerializer& s, const Value& v) {
  auto b = s.pack(v);
  return b ? NLISOUtils::hexStringWithData(*b) : "nil";
}

// Reads the whole buffer, starting at offset 0.
Value unpackAll(const NLSerializer& s, const Bytes& data) { return s.unpack(data, 0, data.size()); }

TEST(NLFieldSerializerTest, EncodesGoldenBytes) {
  // Worked: 300 in two bytes is 01 2C, and 65536 wraps to 00 00. -1 in one byte is FF.
  // NLByteSerializer keeps only the low byte of 258, which is 02. Booleans pack 01 for any
  // non-zero number or any string, and 00 for 0 or an empty Value.
  struct Case {
    std::shared_ptr<const NLSerializer> serializer;
    Value value;
    std::string want;
  } cases[] = {
      {NLSerializerOf<NLInteger2Serializer>(), Value(300), "012C"},
      {NLSerializerOf<NLInteger2Serializer>(), Value(65536), "0000"},
      {NLSerializerOf<NLInteger2Serializer>(), Value(65535), "FFFF"},
      {NLSerializerOf<NLIntegerSerializer>(), Value(-1), "FF"},
      {NLSerializerOf<NLIntegerSerializer>(), Value("1"), "nil"},
      {NLSerializerOf<NLInteger8Serializer>(), Value(1), "nil"},
      {NLSerializerOf<NLByteSerializer>(), Value(258), "02"},
      {NLSerializerOf<NLByteSerializer>(), Value(Bytes{1, 2, 3}), "010203"},
      {NLSerializerOf<NLByteArrSerializer>(), Value("text"), "nil"},
      {NLSerializerOf<NLBooleanSerializer>(), Value(5), "01"},
      {NLSerializerOf<NLBooleanSerializer>(), Value(0), "00"},
      {NLSerializerOf<NLBooleanSerializer>(), Value("x"), "01"},
      {NLSerializerOf<NLBooleanSerializer>(), Value(), "00"},
      {NLSerializerOf<NLStringSerializer>(), Value("中A"), "D6D041"},
      {NLSerializerOf<NLASCIIStringSerializer>(), Value("中A"), "nil"},
      {NLSerializerOf<NLUTF8StringSerializer>(), Value("中"), "E4B8AD"},
      {NLSerializerOf<NLStringSerializer>(), Value(12), "nil"},
      {NLSerializerOf<NLHexStringSerializer>(), Value("ABC"), "0ABC"},
      {NLSerializerOf<NLBCDStringSerializer>(), Value("12"), "3132"},
      {NLSerializerOf<NLAmountSerializer>(), Value("12.34"), "31323334"},   // "1234"
      {NLSerializerOf<NLAmountSerializer>(), Value("0.005"), "302E35"},     // "0.5"
      {NLSerializerOf<NLAccountSerializer>(), Value("1234"), "nil"},
      {NLSerializerOf<NLDefaultSerializer>(), Value(1), "nil"},
      {NLSerializerOf<NLColorSerializer>(), Value(std::shared_ptr<platform::Object>(NLColor::colorWithValue(0xF800))),
       "F800"},
      {NLSerializerOf<NLColorSerializer>(), Value(Bytes{0xF8, 0}), "nil"},
  };
  // NLStringSerializer writes two bytes, D6 D0, for the Chinese character, where the UTF-8
  // serializer writes three and the ASCII one refuses. Odd-length hex text gains a leading 0, so
  // ABC becomes 0ABC. Amounts are sent as ASCII digits with the point removed.
  for (const auto& c : cases) EXPECT_EQ(packHex(*c.serializer, c.value), c.want) << c.value.debugDescription();
}

TEST(NLFieldSerializerTest, DecodesAndBoundsEveryRead) {
  EXPECT_EQ(unpackAll(NLInteger2Serializer(), Bytes{0x01, 0x2C}), Value(300));
  // A two-byte read from a single byte is null, whether the length asked for is 1 or 2.
  EXPECT_TRUE(NLInteger2Serializer().unpack(Bytes{0x01}, 0, 1).isNull());
  EXPECT_TRUE(NLInteger2Serializer().unpack(Bytes{0x01}, 0, 2).isNull());  // length asked exceeds the data
  // The one-byte reader is unsigned, so 80 gives 128, while the four-byte reader gives FF FF FF FF
  // as -1.
  EXPECT_EQ(unpackAll(NLIntegerSerializer(), Bytes{0x80}), Value(128));
  EXPECT_EQ(unpackAll(NLInteger4Serializer(), Bytes{0xFF, 0xFF, 0xFF, 0xFF}), Value(-1));
  EXPECT_EQ(unpackAll(NLInteger8Serializer(), Bytes(8, 0x01)), Value(-1));
  EXPECT_EQ(unpackAll(NLByteSerializer(), Bytes{0xAB}), Value(0xAB));
  EXPECT_TRUE(unpackAll(NLByteSerializer(), Bytes{}).isNull());
  // Only 01 reads as true, and 02 reads as false.
  EXPECT_EQ(unpackAll(NLBooleanSerializer(), Bytes{0x02}), Value(false));
  EXPECT_EQ(unpackAll(NLBooleanSerializer(), Bytes{0x01}), Value(true));
  // Decoding yields UTF-8 text, so D6 D0 becomes the three-byte character. The trailing zero byte
  // is kept, for five bytes in all.
  EXPECT_EQ(unpackAll(NLStringSerializer(), Bytes{0xD6, 0xD0, 0x41, 0x00}), Value(std::string("中A\0", 5)));
  EXPECT_TRUE(NLStringSerializer().unpack(Bytes{0x41}, 0, 2).isNull());
  EXPECT_EQ(unpackAll(NLBCDStringSerializer(), Bytes{0x12, 0x34, 0x56}), Value("123456"));
  EXPECT_EQ(unpackAll(NLHexStringSerializer(), Bytes{0x0A, 0xBC}), Value("0ABC"));
  EXPECT_EQ(unpackAll(NLAmountSerializer(), Bytes{'1', '2', '3', '4'}), Value("12.34"));
  // Packed digits are printed, E nibbles become stars and an F nibble ends the number, so 12 34 5E
  // EE 67 8F gives 12345***678.
  EXPECT_EQ(unpackAll(NLAccountSerializer(), Bytes{0x12, 0x34, 0x5E, 0xEE, 0x67, 0x8F}), Value("12345***678"));
  EXPECT_EQ(unpackAll(NLAccountSerializer(), Bytes{0x31, 0x41, 0x59}), Value("314159"));
  EXPECT_EQ(unpackAll(NLAccountSerializer(), Bytes{0xFF}), Value(""));
  // Offset 1 plus length 4 runs past a one-byte buffer, so the result is null.
  EXPECT_TRUE(NLAccountSerializer().unpack(Bytes{0x12}, 1, 4).isNull());

  auto color = std::dynamic_pointer_cast<NLColor>(unpackAll(NLColorSerializer(), Bytes{0x12, 0x34}).object());
  ASSERT_NE(color, nullptr);
  EXPECT_EQ(color->colorValue(), (Bytes{0x12, 0x34}));
  // A colour needs two bytes here, so a single byte gives null.
  EXPECT_TRUE(unpackAll(NLColorSerializer(), Bytes{0x12}).isNull());
}

TEST(NLFieldSerializerTest, AmountRefusesFloatingPointAndSaysSo) {
  platform::resetAllForTesting();
  // Doubles are refused outright, and the reason names the type.
  EXPECT_EQ(packHex(NLAmountSerializer(), Value(12.34)), "nil");
  auto error = NLExceptionErrorStack::sharedInstance().lastError();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->reason(), "IllegalArgumentException:NLAmountSerializer not support type:double");
}

TEST(NLFieldSerializerTest, DatesUseLocalTime) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  // The expected seconds hold only for this zone, so TZ is set and tzset called. The old value is
  // restored at the end, or unset if there was none.
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  const Bytes text{'2', '0', '2', '4', '0', '2', '2', '9', '2', '3', '5', '9', '5', '9'};
  Value v = unpackAll(NLDateSerializer(), text);
  ASSERT_TRUE(v.date());
  EXPECT_EQ(v.date()->secondsSince1970, 1709222399.0);  // 2024-02-29T15:59:59Z
  // Packing gives back the same 14 characters.
  EXPECT_EQ(NLDateSerializer().pack(v), text);
  // Fewer than 14 bytes, a day that does not exist and a non-digit character all give null.
  EXPECT_TRUE(NLDateSerializer().unpack(text, 0, 12).isNull());
  const Bytes feb30{'2', '0', '2', '3', '0', '2', '3', '0', '0', '0', '0', '0', '0', '0'};
  EXPECT_TRUE(unpackAll(NLDateSerializer(), feb30).isNull());
  const Bytes letters{'2', '0', '2', '4', 'x', '2', '2', '9', '2', '3', '5', '9', '5', '9'};
  EXPECT_TRUE(unpackAll(NLDateSerializer(), letters).isNull());
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(NLFieldSerializerTest, BitmapSendsTheFixedPicture) {
  // The image bytes only need to decode. The packed form checked here is 144 bytes, beginning 10
  // 11 F2 40 and ending 03 04 0E 00.
  auto image = std::make_shared<NLImage>(Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0});
  auto packed = NLBitmapSerializer().pack(Value(std::shared_ptr<platform::Object>(image)));
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->size(), 144u);
  EXPECT_EQ(NLISOUtils::hexStringWithBytes(*packed, 0, 4), "1011F240");
  EXPECT_EQ(NLISOUtils::hexStringWithBytes(*packed, 140, 4), "03040E00");
  // Unpacking takes the image's own encoded bytes, while three arbitrary bytes do not decode.
  EXPECT_NE(unpackAll(NLBitmapSerializer(), image->encoded).object(), nullptr);
  EXPECT_TRUE(unpackAll(NLBitmapSerializer(), Bytes{1, 2, 3}).isNull());
}

TEST(NLEnumSerializerTest, MapsValuesToCodesAndUnknownCodesToUnknown) {
  // Packing maps a value to its code, so 4 becomes 10. The value 9 and a string value are refused.
  EXPECT_EQ(packHex(NLMacAlgorithmSerializer(), Value(4)), "10");
  EXPECT_EQ(packHex(NLMacAlgorithmSerializer(), Value(9)), "nil");
  EXPECT_EQ(packHex(NLMacAlgorithmSerializer(), Value("1")), "nil");
  // Here the codes run opposite to the values: 0 gives 01 and 1 gives 00.
  EXPECT_EQ(packHex(NLFilledTypeSerializer(), Value(0)), "01");
  EXPECT_EQ(packHex(NLFilledTypeSerializer(), Value(1)), "00");
  // A code can span more than one byte; this one is the two bytes 20 48.
  EXPECT_EQ(packHex(NLLoadPKLenTypeSerializer(), Value(1)), "2048");

  struct Case {
    std::shared_ptr<const NLSerializer> serializer;
    Bytes code;
    Value want;
  } cases[] = {
      {NLSerializerOf<NLMacAlgorithmSerializer>(), {0x14}, Value(8)},
      {NLSerializerOf<NLMacAlgorithmSerializer>(), {0x04}, Value(NLAbstractEnumSerializer::kUnknownValue)},
      // "00" is success for the key-loading answer; an unknown answer must not read as it.
      {NLSerializerOf<NLKSNLoadResultCodeSerializer>(), {'0', '0'}, Value(0)},
      {NLSerializerOf<NLKSNLoadResultCodeSerializer>(), {'9', '9'}, Value(NLAbstractEnumSerializer::kUnknownValue)},
      {NLSerializerOf<NLDeviceTypeSerializer>(), {0x00, 0x81}, Value(3)},
      {NLSerializerOf<NLDeviceTypeSerializer>(), {0x00, 0x99}, Value(8)},
      {NLSerializerOf<NLPrintResultSerializer>(), {'4', '0'}, Value(5)},
      {NLSerializerOf<NLPrintResultSerializer>(), {'9', '9'}, Value(13)},
      {NLSerializerOf<NLPrintResultSerializer>(), {}, Value()},
      {NLSerializerOf<NLScreenTypeSerializer>(), {0x01}, Value()},
  };
  // Some tables turn an unknown code into kUnknownValue, while the print and device tables map one
  // to an ordinary value such as 13 or 8. An empty buffer, or a screen code with no match, gives a
  // null Value.
  for (const auto& c : cases) EXPECT_EQ(unpackAll(*c.serializer, c.code), c.want) << NLISOUtils::hexStringWithData(c.code);
  EXPECT_TRUE(NLMacAlgorithmSerializer().unpack(Bytes{0x14}, 0, 2).isNull());  // too little data
}

TEST(NLEnumSerializerTest, TablesAreWellFormed) {
  // An enum list and a code list of different lengths are refused at construction with an
  // exception.
  EXPECT_THROW(NLAbstractEnumSerializer({0, 1}, {"00"}), platform::Exception);
  const NLAbstractEnumSerializer* tables[] = {
      static_cast<const NLAbstractEnumSerializer*>(NLSerializerOf<NLQPCardClassSerializer>().get()),
      static_cast<const NLAbstractEnumSerializer*>(NLSerializerOf<NLPrintResultSerializer>().get()),
      static_cast<const NLAbstractEnumSerializer*>(NLSerializerOf<NLSwipeResultTypeSerializer>().get()),
  };
  for (const auto* t : tables) {
    ASSERT_NE(t, nullptr);
    // For each table: values count 0, 1, 2 by position, every code has the length of the first,
    // and no code repeats, so reading by code can find only one value.
    for (size_t i = 0; i < t->hexCmds().size(); ++i) {
      EXPECT_EQ(t->enums()[i], static_cast<int64_t>(i));
      EXPECT_EQ(t->hexCmds()[i].size(), t->hexCmds()[0].size());
      for (size_t j = i + 1; j < t->hexCmds().size(); ++j) EXPECT_NE(t->hexCmds()[i], t->hexCmds()[j]);
    }
  }
}

TEST(NLDisplayRecordsTest, ColoursExistOnlyWithOneOrTwoBytes) {
  // Reset so that lastError below comes from this test.
  platform::resetAllForTesting();
  struct Case {
    int32_t value;
    std::string want;
  } cases[] = {{0xF800, "F800"}, {0x001F, "001F"}, {0, "0000"}, {65535, "FFFF"}, {65536, "nil"}, {-1, "nil"}};
  // Values from 0 to 65535 give two big-endian bytes, while 65536 and -1 give null.
  for (const auto& c : cases) {
    auto color = NLColor::colorWithValue(c.value);
    EXPECT_EQ(color ? NLISOUtils::hexStringWithData(color->colorValue()) : "nil", c.want) << c.value;
  }
  // lastError holds the most recent refusal, the one for -1.
  EXPECT_EQ(NLExceptionErrorStack::sharedInstance().lastError()->reason(), "not supported color value input!");
  // One or two bytes are kept as given, so 07 stays a single byte. Any other size is refused.
  EXPECT_EQ(NLColor::initWithData(Bytes{0x07})->colorValue(), Bytes{0x07});
  EXPECT_EQ(NLColor::initWithData(Bytes{0x12, 0x34})->colorValue(), (Bytes{0x12, 0x34}));
  EXPECT_EQ(NLColor::initWithData(Bytes{1, 2, 3}), nullptr);
  EXPECT_EQ(NLColor::initWithData(Bytes{}), nullptr);
  // The property table cannot give a colour another size.
  auto color = NLColor::colorWithValue(1);
  color->setValueForKey("colorValue", Value(Bytes{1, 2, 3}));
  // The write is ignored, and the earlier value 00 01 remains.
  EXPECT_EQ(color->colorValue(), (Bytes{0x00, 0x01}));
}

TEST(NLDisplayRecordsTest, Descriptions) {
  // Each unset part of a default point or font size prints as -1.
  EXPECT_EQ(NLPoint().description(), "point(-1,-1)");
  EXPECT_EQ(NLFontSize().description(), "fontsize(-1,-1,-1,-1)");
  EXPECT_EQ(NLLCDClass(240, 320, 0).description(), "LCDClass(240,320,0)");
  auto start = std::make_shared<NLPoint>(1, 2);
  // A bitmap with no image prints only its point and its two numbers.
  EXPECT_EQ(NLPicBitmap(start, 3, 4, nullptr).description(), "picBitmap(point(1,2),3,4)");
  EXPECT_EQ(NLPicRectangle(start, 3, 4, NLColor::colorWithValue(0xF800), 1).description(),
            "picRectangle(point(1,2),3,4,color(F800),1)");
}

}  // namespace
