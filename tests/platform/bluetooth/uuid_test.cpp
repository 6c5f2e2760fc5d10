/*
 * Checks how platform::ble::Uuid reads text and prints it. Input of 4, 8 or 32 hex digits is
 * accepted in either case, and 32 digits may come with hyphens. The result is 2, 4 or 16 bytes and
 * is printed in upper case, with the 16-byte form hyphenated. Equality goes by the bytes alone.
 * The tests also check that new random identifiers read back as 16-byte UUIDs.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/bluetooth/central.h"

using platform::Bytes;
using platform::ble::Uuid;

TEST(UuidTest, ReadsEveryFormAndPrintsItsOwn) {
  struct Case {
    std::string text;
    std::optional<std::string> printed;  // nullopt: not a UUID
    size_t bytes = 0;
  };
  // The byte count is half the digit count. Any stray character, a wrong length or a hyphen in the
  // wrong place makes fromString answer nullopt.
  const Case cases[] = {
      {"180A", "180A", 2},
      {"ffa0", "FFA0", 2},
      {"0000180a", "0000180A", 4},
      {"49535343-1e4d-4bd9-ba61-23c647249616", "49535343-1E4D-4BD9-BA61-23C647249616", 16},
      {"495353431E4D4BD9BA6123C647249616", "49535343-1E4D-4BD9-BA61-23C647249616", 16},
      {"", std::nullopt},
      {"18A", std::nullopt},
      {"180G", std::nullopt},
      {"180A0", std::nullopt},
      {" 180A", std::nullopt},
      {"4953534-31E4D-4BD9-BA61-23C647249616", std::nullopt},   // hyphen out of place
      {"49535343-1E4D-4BD9-BA61_23C647249616", std::nullopt},
      {"49535343-1E4D-4BD9-BA61-23C64724961G", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto uuid = Uuid::fromString(c.text);
    ASSERT_EQ(uuid.has_value(), c.printed.has_value());
    if (!uuid) continue;
    EXPECT_EQ(uuid->string(), *c.printed);
    EXPECT_EQ(uuid->data().size(), c.bytes);
    // The printed form parses back to an equal Uuid.
    EXPECT_EQ(Uuid::fromString(uuid->string()), uuid);  // its own text reads back
  }
}

TEST(UuidTest, ComparesByItsBytes) {
  EXPECT_EQ(Uuid::from16(0x180A), *Uuid::fromString("180a"));
  EXPECT_EQ(Uuid::from16(0x180A).data(), (Bytes{0x18, 0x0A}));
  // A 16-bit number is not its 128-bit expansion.
  EXPECT_NE(Uuid::from16(0x180A), *Uuid::fromString("0000180A-0000-1000-8000-00805F9B34FB"));
  // Three bytes is a length no text form produces, so the Uuid built from them is empty; a default
  // Uuid prints as empty text.
  EXPECT_TRUE(Uuid(Bytes{1, 2, 3}).empty());
  EXPECT_EQ(Uuid().string(), "");
}

TEST(UuidTest, NewIdentifiersAreRandomUpperCaseUuids) {
  const std::string a = platform::ble::makeIdentifierString();
  const std::string b = platform::ble::makeIdentifierString();
  // Two calls in a row give different identifiers, and each one is already in its printed
  // upper-case form.
  EXPECT_NE(a, b);
  for (const auto& id : {a, b}) {
    const auto uuid = Uuid::fromString(id);
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->data().size(), 16u);
    EXPECT_EQ(uuid->string(), id);
  }
}
