// The simulators' BER-TLV codec: the length forms both ways, tags of one or
// more bytes, padding between elements, and data cut short.
#include "sim/tlv/ber_tlv.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using platform::Bytes;
namespace tlv = sim::tlv;

TEST(BerTlv, LengthFormsPaddingAndMalformedInput) {
  for (size_t n : {2u, 200u, 300u, 0u}) {
    const Bytes coded = tlv::encode(0x9F26, Bytes(n, 0xAA));
    const Bytes head(coded.begin(), coded.end() - static_cast<std::ptrdiff_t>(n));
    // A length up to 127 takes one byte (2, or 0). 200 takes 0x81 and then 0xC8; 300 takes 0x82
    // and then the two bytes 0x01 0x2C.
    const Bytes expected = n == 200   ? Bytes{0x9F, 0x26, 0x81, 0xC8}
                           : n == 300 ? Bytes{0x9F, 0x26, 0x82, 0x01, 0x2C}
                                      : Bytes{0x9F, 0x26, static_cast<uint8_t>(n)};
    EXPECT_EQ(head, expected);
    auto back = tlv::parse(coded);
    ASSERT_TRUE(back && back->size() == 1);
    EXPECT_EQ((*back)[0].value.size(), n);
  }
  // The leading 0x00 bytes and the trailing 0xFF are skipped as padding, leaving one item.
  auto padded = tlv::parse({0x00, 0x00, 0x9F, 0x26, 0x01, 0xAA, 0xFF});
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->size(), 1u);
  EXPECT_FALSE(tlv::parse({0x9F, 0x26, 0x05, 0xAA})) << "value cut short";
  EXPECT_FALSE(tlv::parse({0x9F})) << "tag cut short";
  // A first tag byte with its low five bits all set (0x9F, 0xDF) continues the tag, and a later
  // byte with its high bit set (0x81) continues it again.
  EXPECT_EQ(tlv::parseTags({0x5A, 0x9F, 0x26, 0xDF, 0x75, 0x9F, 0x81, 0x01}),
            (std::vector<uint32_t>{0x5A, 0x9F26, 0xDF75, 0x9F8101}));
}

TEST(BerTlv, ItemsWithTheirTagsAsWrittenRoundTrip) {
  const std::vector<tlv::Item> items{{{0x9F, 0x02}, Bytes(6, 0x01)}, {{0x5A}, Bytes(200, 0x02)},
                                     {{0xFF, 0x82, 0x42}, {0x01}}};
  // Items keep their tag bytes as written, so writing them and reading them back gives equal
  // lists.
  EXPECT_EQ(tlv::readItems(tlv::write(items)), items);
  EXPECT_EQ(tlv::find(tlv::write(items), {0xFF, 0x82, 0x42}), Bytes{0x01}) << "FF starts a tag here";
  EXPECT_FALSE(tlv::readItems({0x9F, 0x02, 0x06, 0x01}));

  // A reader that takes one-byte lengths only refuses the long forms.
  const Bytes longForm{0xDF, 0x24, 0x81, 0x01, 0x07};
  size_t at = 0;
  // readItem moves at past the item it reads, so at is set back to 0 before the second read.
  EXPECT_TRUE(tlv::readItem(longForm, at));
  at = 0;
  EXPECT_FALSE(tlv::readItem(longForm, at, false));
}

}  // namespace
