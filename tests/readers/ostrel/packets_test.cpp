/*
 * Tests the command packets that the one HandleData instance builds, along with the hex rules of
 * OstrelHex and the accessors that copy fields out of reader replies. Each builder returns an
 * optional lower-case hex text. The tests turn that text back into bytes and compare it with the
 * expected wire bytes, so a refused packet shows up as a failed has_value check. In the expected
 * packets, the header's fourth byte is the timeout argument and bytes five and six give the data
 * length, big-endian.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "readers/ostrel/handle_data.h"
#include "readers/ostrel/ostrel_hex.h"
#include "readers/ostrel/ostrel_reply_access.h"
#include "tests/readers/ostrel/ostrel_test_bytes.h"

namespace {

// Every case builds through the same instance that getInstance returns.
const HandleData& builder() { return *HandleData::getInstance(); }

// Packet texts are lower-case hex; the expectations are the bytes on the wire.
platform::Bytes wire(const std::optional<std::string>& text) {
  // A refused packet fails here and then compares as empty bytes, so the case's own comparison
  // also fails and names the case.
  EXPECT_TRUE(text.has_value());
  return text ? H(*text) : platform::Bytes{};
}

TEST(OstrelHex, ConvertsByTheStackRules) {
  EXPECT_EQ(OstrelHex::bytesToHex(H("00 AB")), "00ab");
  // A range that runs past the data is clipped, and a start beyond the data gives empty text.
  EXPECT_EQ(OstrelHex::bytesToHex(H("01 02 03"), 1, 9), "0203");
  EXPECT_EQ(OstrelHex::bytesToHex(H("01 02 03"), 5, 1), "");

  struct Case {
    const char* text;
    platform::Bytes bytes;
  };
  // Letter case doesn't matter on input, and each pair of characters makes one byte.
  const Case cases[] = {
      {"aBcD", H("AB CD")},
      {"1F2G", H("1F 2F")},  // a bad digit takes the digit of the previous pair
      {"0G", H("00")},       // ... or 0 in the first pair
      {"G1", H("01")},
      {"01020", H("01 02")},  // an odd last character is ignored
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(OstrelHex::hexToBytes(c.text), c.bytes) << c.text;
}

TEST(OstrelPackets, BuildsTheReaderCommands) {
  const auto key = run(16, 0xA0);
  const auto rnd = H("11 22 33 44");
  struct Case {
    const char* name;
    std::optional<std::string> text;
    platform::Bytes bytes;
  };
  // Empty key arguments are left out and only the keys present are counted: "all keys" gives count
  // 3, then index, length and value for each key, 12 bytes of data (0x0C), while "MAC key only"
  // gives count 1 and one 16-byte entry, 20 bytes (0x14). A PAN that is not 8 bytes is sent as 8
  // zero bytes. Folding XORs 8-byte blocks, so for 9 bytes 01^09 gives 08. For check MAC, 20 bytes
  // drop the last 8 and fold 01..0C into 08 08 08 08 05 06 07 08, while 11 bytes fold whole.
  const Case cases[] = {
      {"GetKsn", builder().Request_GetKsn(), H("00 02 00 04 00 00")},
      {"GetExtKsn", builder().Request_GetExtKsn(), H("00 02 80 04 00 00")},
      {"GetRandom", builder().Request_GetRandom(8), H("00 02 02 04 00 01 08")},
      {"GetCardNo", builder().Request_GetCardNo(5), H("00 03 00 05 00 00")},
      {"terminal type", builder().getTerminalType(), H("00 09 1B 03 00 00")},
      {"MAC key only", builder().Request_ReNewKey(0x07, {}, key, {}),
       cat({H("00 02 10 04 00 14 07 01 02 10"), key})},
      {"all keys", builder().Request_ReNewKey(0x00, H("AA"), H("BB BB"), H("CC")),
       H("00 02 10 04 00 0C 00 03 01 01 AA 02 02 BB BB 03 01 CC")},
      {"PIN, PAN not 8 bytes", builder().Request_GetPin(1, 2, ascii("1.00"), rnd, run(7, 1), 60),
       cat({H("00 02 05 3C 00 14 01 02 04"), ascii("1.00"), H("04 11 22 33 44 00 00 00 00 00 00 00 00")})},
      {"PIN with PAN", builder().Request_GetPin(1, 2, {}, {}, run(8, 1), 60),
       H("00 02 05 3C 00 0C 01 02 00 00 01 02 03 04 05 06 07 08")},
      // 9 bytes fold as two blocks, the second zero-padded.
      {"MAC of 9 bytes", builder().Request_GetMac(1, 3, rnd, run(9, 1)),
       H("00 02 06 04 00 10 01 00 03 04 11 22 33 44 08 02 03 04 05 06 07 08")},
      {"MAC of nothing", builder().Request_GetMac(1, 3, rnd, {}), H("00 02 06 04 00 08 01 00 03 04 11 22 33 44")},
      // From 12 bytes on, the last 8 are the MAC under check: not folded, not sent.
      {"check MAC", builder().Request_CheckMac(1, 3, {}, cat({run(12, 1), run(8, 0xE0)})),
       H("00 02 06 04 00 0C 01 00 03 00 08 08 08 08 05 06 07 08")},
      {"check short data", builder().Request_CheckMac(1, 3, {}, run(11, 1)),
       H("00 02 06 04 00 0C 01 00 03 00 08 08 08 04 05 06 07 08")},
      {"check MAC 2", builder().Request_CheckMac2(1, 3, {}, run(8, 1), run(10, 0xE0)),
       cat({H("00 02 06 04 00 14 01 01 03 00"), run(8, 1), run(8, 0xE0)})},
      {"check MAC ex", builder().Request_CheckMacEx(1, 3, {}, run(16, 1), H("E1 E2 E3 E4")),
       H("00 02 06 04 00 10 01 01 03 00 08 08 08 08 08 08 08 18 E1 E2 E3 E4")},
      {"user input", builder().Get_Userinput(1, 30, 4, 6, 2, {}, ascii("PIN")),
       H("00 02 87 1E 00 09 01 04 06 02 00 03 50 49 4E")},
      {"control operation", builder().Request_ExtCtrlConOper(1, 4, 5, 6, 0x10, {}, ascii("2"), {}, 60),
       H("00 02 93 3C 00 09 01 10 04 05 06 00 01 32 00")},
      {"data encryption", builder().Request_DataEnc(7, 20, 2, H("AA"), H("01 02 03")),
       H("00 02 04 14 00 07 02 07 01 AA 01 02 03")},
      {"second issuance", builder().secondIssuance({0x91, 0x0A}, run(5, 1), 30),
       H("00 09 23 1E 00 07 91 0A 01 02 03 04 05")},
      {"parameter page", builder().UpdateTerminalParameters(0, 1, H("31 9F 06"), 10),
       H("00 09 22 0A 00 05 00 01 31 9F 06")},
      {"print package", builder().Request_PrtData(2, 3, 1, ascii("ab")), H("00 0B 01 19 00 04 23 01 61 62")},
      {"display", builder().display("OK", 9), H("00 0D 00 09 00 02 4F 4B")},
      {"display GB18030", builder().display("中", 9), H("00 0D 00 09 00 02 D6 D0")},
  };
  // The case name is printed on a mismatch so that a failure points at one command.
  for (const auto& c : cases) EXPECT_EQ(wire(c.text), c.bytes) << c.name;
}

TEST(OstrelPackets, RefusesPacketsThatDoNotFit) {
  const platform::Bytes big(600, 0x55);
  // 600 bytes of data is over the 502-byte data limit, so the packet is refused.
  EXPECT_FALSE(builder().Request_DataEnc(1, 20, 1, {}, big));
  EXPECT_FALSE(builder().Request_ReNewVT(platform::Bytes(256, 0x31), {}));
  EXPECT_FALSE(builder().Request_CheckMac2(1, 3, {}, run(8, 1), run(7, 1)));  // MAC too short
  EXPECT_FALSE(builder().display(std::string(503, 'x'), 9));
  // 508 bytes in all is the most a packet carries: header 6, data 502.
  EXPECT_TRUE(builder().Request_ThroughOrders(1, 2, platform::Bytes(500, 0), 5));
  EXPECT_FALSE(builder().Request_ThroughOrders(1, 2, platform::Bytes(501, 0), 5));
  // 255 plus 245 bytes is also exactly 500, which is accepted, while a first part of 256 bytes was
  // refused above.
  EXPECT_TRUE(builder().Request_ReNewVT(platform::Bytes(255, 0x31), platform::Bytes(245, 0x32)));
}

// Each accessor returns the number of bytes copied, 0 when the frame holds no data, and -1 when
// the room or the frame is too short. On -1 the output buffer is left untouched.
TEST(OstrelReplyAccess, CopiesOnlyWhatFitsFrameAndRoom) {
  const auto pinReply = replyFrame(0x02, 0x05, 0x00, run(8, 0x40));
  uint8_t pin[8] = {};
  uint8_t small[7] = {};
  EXPECT_EQ(HandleData::GetEnPinData(pinReply, pin), 8);
  EXPECT_EQ(platform::Bytes(pin, pin + 8), run(8, 0x40));
  // Seven bytes of room can't hold the 8-byte PIN block, so nothing is copied.
  EXPECT_EQ(HandleData::GetEnPinData(pinReply, small), -1);
  EXPECT_EQ(platform::Bytes(small, small + 7), platform::Bytes(7, 0));
  // The frame ends before any data, so the result is 0 and not a failure.
  EXPECT_EQ(HandleData::GetEnPinData(H("6D 00 06 00 02 05 00 00"), pin), 0);
  EXPECT_EQ(HandleData::GetEnPinData(H("6D 00 06 00 02 05 00 00 09 01 02"), pin), -1);  // states 9, carries 2

  uint8_t cd[16] = {}, pan[8] = {}, rnd[8] = {};
  int cdLen = -1, rndLen = -1;
  const auto full = replyFrame(0x02, 0x07, 0x00, cat({run(4, 1), run(8, 0x20), H("03"), run(3, 0x30)}));
  // The frame's data length covers everything; the card data is the first 4 bytes only.
  auto frame = full;
  // The byte at index 8 is read as the card-data length. With 4, the next 8 bytes are the PAN,
  // then a one-byte random length of 3 and the 3 random bytes.
  frame[8] = 4;
  EXPECT_EQ(OstrelReplyAccess::getEn23CiDao(frame, cd, cdLen, pan, rnd, rndLen), 0);
  EXPECT_EQ(cdLen, 4);
  EXPECT_EQ(platform::Bytes(pan, pan + 8), run(8, 0x20));
  EXPECT_EQ(rndLen, 3);
  EXPECT_EQ(platform::Bytes(rnd, rnd + 3), run(3, 0x30));
  // 9 header bytes plus 20 would run past the 26-byte frame, so the call returns -1 and cdLen
  // keeps its -1.
  frame[8] = 20;  // past the frame
  cdLen = -1;
  EXPECT_EQ(OstrelReplyAccess::getEn23CiDao(frame, cd, cdLen, pan, rnd, rndLen), -1);
  EXPECT_EQ(cdLen, -1);

  // A default-constructed reply record has received nothing: it returns -1 without writing its
  // outputs, an empty KSN and an empty reset result.
  OstrelRetData never;
  uint8_t psam[8] = {1}, hard[10] = {1};
  EXPECT_EQ(never.GetExtKsnRetData(psam, hard), -1);
  EXPECT_EQ(psam[0], 1);
  EXPECT_EQ(never.GetKsnRetData(), "");
  EXPECT_TRUE(never.SetNullToRetData().empty());
}

}  // namespace
