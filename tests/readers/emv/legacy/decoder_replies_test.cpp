// The reply decoder's rules for the replies of a card transaction and for the
// reader's own replies (device information, keys, chip card, printing), with
// the fake transport on the manual clock.
#include "decoder_test_support.h"
#include "readers/emv/transport/check_values.h"

namespace legacytest {
namespace {

using Replies = DecoderTest;

// One table entry: the reply id, its data as hex text (empty for none), and the exact event lines
// expected; an empty list means the reply must raise nothing.
struct Row {
  uint8_t id;
  std::string data;
  Lines events;
};

// Each row on a fresh driver; delayed deliveries are given a second.
void runRows(DecoderTest& t, const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    t.fresh();
    t.reply(row.id, row.data);
    t.advance(1.0);
    // The whole list is compared, so an extra or reordered event fails the row as surely as a
    // missing one; the message names the row by its id byte and data.
    EXPECT_EQ(t.lines(), row.events) << hexText({row.id}) << " " << row.data;
  }
}

TEST_F(Replies, SingleTransactionReplies) {
  const std::string len = "55 GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch ";
  // A reply shorter than its rule needs ends in the length error with the reply id appended, so an
  // empty 0x21 gives len + "21". The rows with no expected events, such as 0x21 with 08, 01 or 1C,
  // and 0x19, check that those replies are decoded silently.
  runRows(*this, {
      {0x21, "08", {}},
      {0x21, "01", {}},
      {0x21, "1C", {}},
      {0x21, "1B", {"display 125"}},
      {0x21, "1F", {"display 124"}},
      {0x21, "02", {"display 99"}},
      {0x21, "", {len + "21"}},
      {0x11, "08", {"transaction result 73"}},
      {0x11, "14", {"transaction result 88"}},
      {0x11, "09", {"57 GlobalEmvEnum_ErrorType_Unknown - Unknown transaction result (09)"}},
      {0x11, "", {len + "11"}},
      {0x57, "01 56 00 00 00 00 12 34", {"amount 12.34 cashback 0.00 currency 156"}},
      {0x57, "01 56 00 00 00 00 12 34 00 00 00 00 00 50", {"amount 12.34 cashback 0.50 currency 156"}},
      {0x57, "03 92 00 00 00 00 12 34", {"amount 000000001234. cashback 0 currency 392"}},
      {0x57, "09 99 00 00 00 00 12 34",
       {"46 GlobalEmvEnum_ErrorType_InvalidInput: Do not support currency code: '999'."}},
      {0x57, "01 56 00 00 00 00 12", {len + "57"}},
      {0x30, "00", {"amount confirmed YES"}},
      {0x30, "", {len + "30"}},
      {0x33, "FC", {"pin result 180 '' ''"}},
      {0x33, "12", {"57 GlobalEmvEnum_ErrorType_Unknown - Unknown command status 33-12", "pin result 174 '' ''"}},
      {0x33, "", {len + "33"}},
      {0x71, "00 11 22 33 44 55 66 77 88 FF FF 98 76 54 32 10 E0 00 01",
       {"pin result 173 '1122334455667788' 'FFFF9876543210E00001'"}},
      {0x71, "00 11 22 33 44 55 66 77 88 FF", {"pin result 173 '' ''"}},
      {0x71, "E4", {"pin result 178 '' ''"}},
      {0x71, "", {len + "71"}},
      {0x35, "", {"waiting for card 200"}},
      {0x0B, "", {"request pin"}},
      {0x87, "", {"57 GlobalEmvEnum_ErrorType_DeviceError 87"}},
      {0x45, "9F 01", {"verify id 9F01"}},
      {0x7B, "01 01 0A", {"cancel check card YES"}},
      {0x7B, "01 01 09", {"57 GlobalEmvEnum_ErrorType_Unknown - Unknown command status 2"}},
      {0x7B, "01 01 05", {"check card 41"}},
      {0x2D, "", {"emv card data ''"}},
      {0x19, "", {}},
  });
}

TEST_F(Replies, TheAmountRequest) {
  // Asked twice while the application has not answered: one request.
  reply(0x05, "00");
  // The second identical request comes before the application answered, so it raises no second
  // line, and with no preset amount nothing is sent.
  reply(0x05, "00");
  EXPECT_EQ(lines(), Lines{"request amount"});
  EXPECT_TRUE(commands().empty());

  // With an amount set beforehand: sent at once, confirmation 0.3 s later.
  fresh();
  // With both presets set, the one with currency characters is what goes out: a command with id
  // 0x04 and data 10 02, not 10 01.
  scratch([](auto& t) {
    t.presetAmountCmdData = H("10 01");
    t.presetAmountCmdDataWithCurrencyCharacters = H("10 02");
    return 0;
  });
  reply(0x05, "01");
  ASSERT_EQ(commands().size(), 1u);
  EXPECT_EQ(commands()[0].id, 0x04);
  EXPECT_EQ(hexText(commands()[0].data), "10 02");
  // The confirmation is due exactly 0.3 s after the send: nothing at 0.29 s, then the line after
  // 0.01 s more.
  advance(0.29);
  EXPECT_TRUE(lines().empty());
  advance(0.01);
  EXPECT_EQ(lines(), Lines{"confirm amount"});
}

TEST_F(Replies, AnApplicationListComesOneEntryAtATime) {
  // Nothing is raised until the third of three entries arrives. The list then holds the ASCII
  // names of entries two and three, and the 00 41 after VISA CREDIT does not become part of its
  // name.
  reply(0x07, "01 01 03 01");
  reply(0x07, "01 01 03 02 " + ascii("VISA CREDIT") + " 00 41");
  EXPECT_TRUE(lines().empty());
  reply(0x07, "01 01 03 03 " + ascii("MASTERCARD"));
  EXPECT_EQ(lines(), Lines{"select application [VISA CREDIT] [MASTERCARD]"});

  fresh();
  // An entry too short for its fields ends the list with the length error naming 07 instead of a
  // selection.
  reply(0x07, "01 01 01 01");
  reply(0x07, "01 01 03");
  EXPECT_EQ(lines(), Lines{"55 GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 07"});
}

TEST_F(Replies, DeviceInformation) {
  reply(0x09, "00 7B 01 02 03 04 05 06 01 00 40 00");
  // The info is delivered 0.5 s after the reply. Bytes 01 02 become hardwareVersion 1.02, and
  // bytes 05 06 become both firmwareVersion and mainProcessorVersion 5.06.
  advance(0.49);
  EXPECT_TRUE(lines().empty());
  advance(0.01);
  ASSERT_EQ(lines(), Lines{"device info"});
  const Dictionary& info = events->deviceInfo;
  for (const char* key : {"isSupportedTrack1", "isSupportedTrack2", "isSupportedTrack3", "isUsbConnected"})
    EXPECT_TRUE(info.get(key).asBool()) << key;
  for (const char* key : {"productID", "coprocessorVersion", "pinKsn", "emvKsn", "trackKsn", "vendorID"})
    EXPECT_EQ(info.get(key).asString("x"), "") << key;
  EXPECT_EQ(info.get("firmwareVersion").asString(), "5.06");
  EXPECT_EQ(info.get("mainProcessorVersion").asString(), "5.06");
  EXPECT_EQ(info.get("hardwareVersion").asString(), "1.02");
  EXPECT_EQ(info.get("batteryLevel").asString(), "3.876");

  // Product, coprocessor and key serial numbers, one of them cut short.
  fresh();
  // Here 12 34 becomes productID and 0A 0B 0C is appended to the firmware version. Each key serial
  // number is length-prefixed: 02 AA BB gives AABB and 01 CC gives CC, while 05 DD claims five
  // bytes with one left, so trackKsn stays empty.
  reply(0x09, "00 17 01 02 03 04 05 06 00 01 40 00 12 34 0A 0B 0C 02 AA BB 01 CC 05 DD");
  advance(0.5);
  const Dictionary& more = events->deviceInfo;
  EXPECT_EQ(more.get("productID").asString(), "1234");
  EXPECT_EQ(more.get("firmwareVersion").asString(), "5.06.0A0B0C");
  EXPECT_EQ(more.get("pinKsn").asString(), "AABB");
  EXPECT_EQ(more.get("emvKsn").asString(), "CC");
  EXPECT_EQ(more.get("trackKsn").asString(), "");
  EXPECT_EQ(more.get("batteryPercentage").asString("x"), "") << "charging";
  EXPECT_FALSE(more.get("isSupportedTrack1").asBool(true));

  fresh();
  // One byte short of the first reply, so the length error carries the tag 09-1.
  reply(0x09, "00 7B 01 02 03 04 05 06 01 00 40");
  EXPECT_EQ(lines(), Lines{"55 GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 09-1"});
}

Bytes withCheckByte(Bytes b) {
  // Appends GA_Crc16PairCheckByte of the bytes so far; the decoder accepts these frames, and
  // flipping one bit of this byte, as broken does, makes it report the length error 7.
  b.push_back(GA_Crc16PairCheckByte(b));
  return b;
}

TEST_F(Replies, ChipCardAndKeyReplies) {
  const std::string len = "55 GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch ";
  const std::string pkcs = hexText(withCheckByte(H("80 10 90 00")));
  const std::string plain = hexText(withCheckByte(H("00 02 90 00")));
  Bytes broken = H(plain);
  broken.back() ^= 1;
  runRows(*this, {
      {0x79, "01 01 " + pkcs, {"apdu pkcs7 YES '9000'"}},
      {0x79, "01 01 " + plain, {"apdu YES '9000' 2"}},
      {0x79, "01 01 " + hexText(broken), {len + "7"}},
      {0x79, "01 01 90 00", {len + "79"}},
      {0x79, "", {"apdu NO '' 0"}},
      {0x27, "FF FF 98 76 54 32 10 E0 00 01 00 02 3B 00", {"power on YES 'FFFF9876543210E00001' '3B00' 2"}},
      {0x27, "FF FF", {len + "4"}},
      {0x29, "00", {"power off YES"}},
      {0x29, "", {len + "29"}},
      {0x73, "00 " + ascii("123"), {"phone number 191 '123'"}},
      {0x73, "E2", {"phone number 193 ''"}},
      {0x73, "", {len + "73-1"}},
      {0x49, "03 9F 1A", {"read setting 190 '9F1A'"}},
      {0x49, "FF", {"read setting 187 ''"}},
      {0x47, "04", {"update setting 190"}},
      {0x47, "", {len + "47"}},
      {0x59, "02 01", {"print data 2 YES"}},
      {0x59, "02", {len + "59"}},
      {0x59, "02 07", {"57 GlobalEmvEnum_ErrorType_Unknown - Unknown command status 59-07"}},
      {0x5B, "", {"print end"}},
  });
  // An APDU event marks the piece counter when it runs.
  EXPECT_EQ(scratch([](auto& t) { return t.currCmdPieceNum; }), 0);
  reply(0x79, "01 01 " + plain);
  // fresh() had left the counter at 0, and running the APDU event sets it to -10000.
  EXPECT_EQ(scratch([](auto& t) { return t.currCmdPieceNum; }), -10000);

  struct Key {
    const char* data;
    const char* event;
  };
  // Six bytes ending in 00 give YES, ending in 01 give NO, and five bytes give NO rather than a
  // length error.
  for (const Key& k : {Key{"A8 00 00 00 00 00", "session key YES"}, Key{"A8 00 00 00 00 01", "session key NO"},
                       Key{"A8 00 00 00 00", "session key NO"}}) {
    fresh();
    inFlight("kCmdSet_InjectSessionKey_0x90");
    reply(0x91, k.data);
    EXPECT_EQ(lines(), Lines{k.event}) << k.data;
  }
  fresh();
  // The same reply id 0x91 is read as an OTA result when kCmdSet_OTA_0x90 is in flight, with its
  // data passed on unchanged.
  inFlight("kCmdSet_OTA_0x90");
  reply(0x91, "01 02");
  EXPECT_EQ(lines(), Lines{"ota 01 02"});
}

TEST_F(Replies, EncryptedDataInThreeBlocks) {
  // 962 characters go out in three blocks, each sent after the previous one is answered. The first
  // 0x43 reply carries the ten-byte key serial number before its data, and the result arrives 0.5
  // s after the last block.
  driver->encryptData(std::string(960, '1') + "22");
  settle();
  reply(0x43, "03 01 FF FF 98 76 54 32 10 E0 00 01 AA");
  reply(0x43, "03 02 BB");
  reply(0x43, "03 03 CC");
  advance(0.49);
  EXPECT_TRUE(lines().empty());
  advance(0.01);
  EXPECT_EQ(lines(), Lines{"encrypted AABBCC ksn FFFF9876543210E00001"});
  // The three blocks went out, one per answer.
  std::vector<int> blocks;
  // Byte 2 of each command's data is its block number; -1 marks a command too short to have one.
  for (const auto& c : commands()) blocks.push_back(c.data.size() >= 3 ? c.data[2] : -1);
  EXPECT_EQ(blocks, (std::vector<int>{1, 2, 3}));
}

TEST_F(Replies, PrintBlocks) {
  struct PrintRow {
    std::vector<std::string> replies;
    Lines events;
  };
  const PrintRow rows[] = {
      {{"02 01 00", "02 02 00"}, {"print result 181"}},
      {{"02 01 00", "02 02 01"}, {"print result 182"}},
      {{"01 01 01"}, {"print result 182"}},
      {{"02 01 02"}, {"print result 183"}},
      {{"02 01 09"}, {"57 GlobalEmvEnum_ErrorType_Unknown - Unknown command status 51-09"}},
      {{"02 01"}, {"55 GlobalEmvEnum_ErrorType_CommError - DataLengthNotMatch 5F"}},
  };
  for (const auto& row : rows) {
    fresh();
    // Each row sends 300 bytes of print data before the 0x5F replies. The status byte of the last
    // reply picks the result; 09 is reported as unknown, tagged 51-09, and a two-byte reply gives
    // the length error naming 5F.
    driver->sendPrintData(Bytes(300, 0x41));
    settle();
    for (const auto& r : row.replies) reply(0x5F, r);
    EXPECT_EQ(lines(), row.events) << row.replies.back();
  }
}

}  // namespace
}  // namespace legacytest
