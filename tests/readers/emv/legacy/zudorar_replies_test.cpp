// The swiper driver's reply dispatcher and card-data decoding, over the fake
// transport: replies are handed over as the transport delivers them.
#include "zudorar_test_support.h"

namespace zudorartest {
namespace {

using ZUdorarReplies = DriverTest;

// Each case starts one command, feeds one reply id with its data, and expects the delegate's last
// text and an idle driver.
TEST_F(ZUdorarReplies, ReadOutsAndUnknownReplies) {
  struct Case {
    const char* what;
    std::function<void(ZUdorarController&)> start;
    uint8_t id;
    const char* data;
    std::string report;
  };
  // Worked values: the battery reply 0F A0 is 0x0FA0 = 4000, reported as 4.000. Firmware answers
  // of 4, 5 and 9 bytes each get their own text form, while 3 firmware bytes or a 1-byte battery
  // reply give decode error 2. A 0xFE reply is decode error 1 while a swipe runs, but decode error
  // 2 after a KSN request.
  const std::vector<Case> cases = {
      {"unknown id", [](auto& d) { d.getFirmwareVersion(); }, 0x77, "01", "-1 ERROR: NRC"},
      {"firmware 4", [](auto& d) { d.getFirmwareVersion(); }, 0x00, "01 02 03 04", "firmware 1.2.3"},
      {"firmware 5", [](auto& d) { d.getFirmwareVersion(); }, 0x00, "01 02 03 04 05", "firmware 0102030405"},
      {"firmware 9", [](auto& d) { d.getFirmwareVersion(); }, 0x00, "01 02 03 04 05 A1 B2 C3 D4",
       "firmware 1.2.3.A1B2C3D4"},
      {"firmware 3", [](auto& d) { d.getFirmwareVersion(); }, 0x00, "01 02 03", "decode error 2"},
      {"battery", [](auto& d) { d.getBatteryVoltage(); }, 0x09, "0F A0", "battery 4.000"},
      {"battery short", [](auto& d) { d.getBatteryVoltage(); }, 0x09, "0F", "decode error 2"},
      {"ksn", [](auto& d) { d.getZUdorarKsn(); }, 0x02, "FF FF AB CD", "ksn ffffabcd"},
      {"apdu", [](auto& d) { d.exchangeAPDU("00A4"); }, 0x1B, "90 00", "apdu 9000"},
      {"swipe error CRC", [](auto& d) { d.startZUdorar(); }, 0xFE, "", "decode error 1"},
      {"swipe error timeout", [](auto& d) { d.startZUdorar(); }, 0xF0, "", "timeout"},
      {"swipe error off a swipe", [](auto& d) { d.getZUdorarKsn(); }, 0xFE, "", "decode error 2"},
      {"ack 02 05 after encryption", [](auto& d) { d.encryptData(std::string("0102")); }, 0xF1, "02 05",
       "-15 ERROR_FAIL_TO_ENCRYPT_DATA - 0205"},
      {"ack 00 after set key", [](auto& d) { d.setKey(1); }, 0xF1, "00 00", "master key NO"},
      {"ack 01 after master key", [](auto& d) { d.setMasterKey("01", 24); }, 0xF1, "01 00", "master key YES"},
      {"ack 00 after keys", [](auto& d) { d.startZUdorar(); }, 0xF1, "00 00", "-6 ERROR_INVALID_WORKING_KEYS"},
      {"ack 00 after PIN", [](auto& d) { d.startPINEntry(); }, 0xF1, "00 00", "-9 ERROR_FAIL_TO_START_PIN_ENTRY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Stopping first makes each case begin from idle, whatever the previous case left running.
    driver->stopZUdorar();
    // pump runs the work the stop hands to main before the events are cleared, so none of it lands
    // in this case's events.
    pump();
    delegate->events.clear();
    c.start(*driver);
    // reply builds the frame {id, length, data} for the transport and pumps, so the report is in
    // events when the check runs.
    reply(c.id, H(c.data));
    EXPECT_EQ(delegate->texts().back(), c.report);
    EXPECT_EQ(driver->getZUdorarState(), ZUdorarController::kIdle);
  }
  EXPECT_TRUE(logged("ZUdorarLog_ERCD_ELS"));
}

// Encrypt replies (0x1A) come in short forms told apart by the data length, and in a long form
// read from the frame.
TEST_F(ZUdorarReplies, EncryptionForms) {
  struct Case {
    const char* what;
    Bytes data;
    std::optional<Bytes> frame;
    std::optional<Dictionary> result;  // nullopt: decode error 2
  };
  // d20 holds 0 to 19; d32 holds A0 to AF twice, so in the 32-byte case ksn and encWorkingKey, its
  // first and second 16 bytes, print the same.
  Bytes d20(20), d32(32), d21(21);
  for (size_t i = 0; i < 32; ++i) {
    if (i < 20) d20[i] = static_cast<uint8_t>(i);
    d32[i] = static_cast<uint8_t>(0xA0 + i % 16);
  }
  // The 20-byte form splits 4 bytes of random number from 16 of data, and 21 bytes fits no form.
  // In the long form 80 03 is followed by three bytes, giving encData 112233. In the last case 80
  // 09 claims nine bytes where only one remains, giving decode error 2.
  const std::vector<Case> cases = {
      {"20 bytes", d20, std::nullopt,
       Dictionary{{"randomNumber", "00010203"}, {"encData", "0405060708090A0B0C0D0E0F10111213"}}},
      {"32 bytes", d32, std::nullopt,
       Dictionary{{"ksn", "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF"},
                  {"encWorkingKey", "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF"},
                  {"encData", ""}}},
      {"21 bytes", d21, std::nullopt, std::nullopt},
      {"long form", H("00 80 03 11 22 33"), H("1A FF 06 80 03 11 22 33"), Dictionary{{"encData", "112233"}}},
      {"long form past the frame", H("00 80 09 11"), H("1A FF 04 80 09 11"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No pump follows the stop here, unlike the other loops, so only the next reply's own work is
    // run.
    driver->stopZUdorar();
    delegate->cards.clear();
    delegate->events.clear();
    driver->encryptData(std::string("0102"));
    // The explicit frame matters only for the long-form cases; the others let reply build {0x1A,
    // length, data}.
    reply(0x1A, c.data, {}, c.frame);
    if (c.result) {
      EXPECT_EQ(delegate->texts().back(), "encrypted");
      ASSERT_EQ(delegate->cards.size(), 1u);
      EXPECT_EQ(delegate->cards[0], *c.result);
    } else {
      EXPECT_EQ(delegate->texts().back(), "decode error 2");
    }
  }
}

// A generic reply (0x22) is a list of items. The length bytes 2C 01, read low byte first, give
// 300, the count of 0x5A bytes that follow, so encData is 600 hex characters.
TEST_F(ZUdorarReplies, GenericReplyItems) {
  Bytes data = H("06 82 2C 01");
  data.insert(data.end(), 300, 0x5A);
  const Bytes tail = H("07 02 01 02 02 81");  // the last header is cut: the list ends there
  data.insert(data.end(), tail.begin(), tail.end());
  driver->encryptDataWithSettings({{"encryptionMethod", 0}, {"encryptionKeySource", 1},
                                   {"encryptionPaddingMethod", 0}, {"data", "01"}});
  // The command set ID travels in the dictionary beside the data, not in the bytes.
  reply(0x22, data, {{"cmdSetID", "0002"}});
  ASSERT_EQ(delegate->cards.size(), 1u);
  EXPECT_EQ(delegate->cards[0].get("encData").asString().size(), 600u);
  // The second item, 07 02 01 02, gives the two-byte mac 0102.
  EXPECT_EQ(delegate->cards[0].get("mac").asString(), "0102");
  // No item in this reply fills randomNumber, so the key is absent rather than empty.
  EXPECT_FALSE(delegate->cards[0].contains("randomNumber"));

  // An unknown command set changes nothing; "0001" ends the command quietly.
  driver->encryptDataWithSettings({{"encryptionMethod", 0}, {"encryptionKeySource", 1},
                                   {"encryptionPaddingMethod", 0}, {"data", "01"}});
  reply(0x22, {}, {{"cmdSetID", "0003"}});
  // Still waiting for the device: the reply with command set 0003 was ignored and the command
  // stays open.
  EXPECT_EQ(driver->getZUdorarState(), ZUdorarController::kWaitingForDevice);
  reply(0x22, {}, {{"cmdSetID", "0001"}});
  EXPECT_EQ(driver->getZUdorarState(), ZUdorarController::kIdle);
  // Neither the ignored reply nor the 0001 reply added a result.
  EXPECT_EQ(delegate->cards.size(), 1u);
}

TEST_F(ZUdorarReplies, AcknowledgedSwipeWithAmountWaitsLonger) {
  driver->startZUdorar("5", 0, 0, nullptr, nullptr);
  reply(0xF1, {0x01, 0x00});
  EXPECT_EQ(delegate->texts().back(), "waiting for swipe");
  EXPECT_EQ(driver->getZUdorarState(), ZUdorarController::kRecording);
  advance(30.49);
  EXPECT_EQ(delegate->texts().back(), "waiting for swipe");
  advance(0.01);
  EXPECT_EQ(delegate->texts().back(), "timeout");
}

// Each case reaches PIN entry in one of two ways, then checks only the events its reply adds,
// counted from before.
TEST_F(ZUdorarReplies, PinKeysAndPinBlocks) {
  struct Case {
    const char* what;
    bool toneStarted;  // the PIN entry that follows a swipe (else the 0x10 command)
    uint8_t id;
    Bytes frame;  // id, length byte, data
    std::vector<std::string> tail;
  };
  const Bytes ksn = H("FF FF 98 76 54 32 10 E0 00 01");
  const Bytes epb = H("AB CD EF 01 23 45 67 89");
  // Builds id 0x99, a length byte and the parts. With 0xFF a third byte is reserved and later set
  // to the data size, so the flagged-cut frame's 2 + 10 bytes give 12.
  auto frameOf = [](std::initializer_list<Bytes> parts, uint8_t lengthByte) {
    Bytes f{0x99, lengthByte};
    if (lengthByte == 0xFF) f.push_back(0);  // the long form's own length byte
    for (const auto& p : parts) f.insert(f.end(), p.begin(), p.end());
    if (lengthByte == 0xFF) f[2] = static_cast<uint8_t>(f.size() - 3);
    return f;
  };
  Bytes flaggedCut = frameOf({H("90 0A"), Bytes(ksn.begin(), ksn.end())}, 0xFF);  // no PIN-length byte left
  const std::vector<Case> cases = {
      {"key 3", false, 0x98, H("98 01 03"), {"PIN key 0"}},
      {"key 16 after tones", true, 0x98, H("98 01 10"), {"PIN key 5", "decoded"}},
      {"key 16 after the command", false, 0x98, H("98 01 10"), {"PIN key 5"}},
      {"key 18", false, 0x98, H("98 01 12"), {"decode error 2"}},
      {"block 18", false, 0x99, frameOf({ksn, epb}, 18), {"EPB", "decoded"}},
      {"flagged, cut", false, 0x99, flaggedCut, {"-1 ERROR - Invalid Data 99"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    driver->stopZUdorar();
    pump();
    delegate->events.clear();
    delegate->cards.clear();
    if (c.toneStarted) {
      driver->startZUdorarWithPinEntry();
      // Sets the command name by hand, so the next 0x98 reply is taken as the PIN entry that
      // follows a swipe's tones.
      driver->cmdTempData().currCmdName = "kCmdSet_CPin_PinEntryMode_Freq";
      pump();
    } else {
      driver->startPINEntry();
      // The 0xF1 reply 01 00 acknowledges the PIN command, as in the other tests, before the key
      // or block reply.
      reply(0xF1, {0x01, 0x00});
    }
    const size_t before = delegate->events.size();
    // Long-form 0x99 frames have a three-byte header (id, 0xFF, length) and the others two, so
    // data starts after the header; for block 18 that leaves the 18 bytes of KSN and block.
    const size_t headerLength = (c.id == 0x99 && c.frame[1] == 0xFF) ? 3 : 2;
    const Bytes data(c.frame.begin() + static_cast<long>(headerLength), c.frame.end());
    reply(c.id, data, {}, c.frame);
    std::vector<std::string> got;
    for (size_t i = before; i < delegate->events.size(); ++i) got.push_back(delegate->events[i].text);
    EXPECT_EQ(got, c.tail);
  }
}

// The long-form frame declares 0x17 = 23 data bytes: four leading bytes ending in the two-byte
// KSN, the eight-byte block, two bytes, the eight-byte random number, and the PIN length 4, as the
// expected dictionary lists.
TEST_F(ZUdorarReplies, PinBlockFields) {
  driver->startPINEntry();
  reply(0xF1, {0x01, 0x00});
  const Bytes frame = H("99 FF 17 F0 02 AB CD 11 22 33 44 55 66 77 88 00 08 01 02 03 04 05 06 07 08 04");
  // Data begins after the three header bytes 99 FF 17.
  const Bytes data(frame.begin() + 3, frame.end());
  reply(0x99, data, {}, frame);
  ASSERT_EQ(delegate->cards.size(), 1u);
  EXPECT_EQ(delegate->cards[0], (Dictionary{{"ksnForEPB", "abcd"},
                                             {"epb", "1122334455667788"},
                                             {"randomNumber", "0102030405060708"},
                                             {"pinLength", 4}}));
}

// ---- card data ----

// A 0x31 record: LengthOfPan 16, first six 62 22 02, last four 04 19, expiry
// 25 12, the 26-character field, KSN, track lengths, encrypted tracks, CRC-8.
Bytes record31(const std::string& nameField = "SMITH/JOHN ^2512101000000") {
  // 9 header bytes + 26 field bytes + 10 KSN bytes + 2 track lengths + 128 track bytes + 1 check
  // value = 176, the total the 0x31 layout sums to.
  Bytes r{0x31, 16, 0x62, 0x22, 0x02, 0x04, 0x19, 0x25, 0x12};
  std::string field = nameField;
  // Pads or cuts the field to exactly 26 characters, so a shorter name keeps every later offset in
  // place.
  field.resize(26, ' ');
  r.insert(r.end(), field.begin(), field.end());
  const Bytes ksn = H("FF FF 98 76 54 32 10 E0 00 01");
  r.insert(r.end(), ksn.begin(), ksn.end());
  r.push_back(30);  // track 1
  r.push_back(20);  // track 2
  for (int i = 0; i < 128; ++i) r.push_back(static_cast<uint8_t>(i));
  // The check value covers every byte before it.
  r.push_back(crc8(r, r.size()));
  return r;
}

// A 0x51 record (swipe with PIN entry to follow), PinEntryFlag as given.
Bytes record51(uint8_t flag, uint8_t last4a = 0x04) {
  // Only two leading PAN bytes here, hence the masked PAN 6222XXXXXXXX0419; 8 + 26 + 10 + 2 + 64 +
  // flag + check value = 112, the 0x51 layout's total.
  Bytes r{0x51, 16, 0x62, 0x22, last4a, 0x19, 0x25, 0x12};
  const std::string partial = "DOE/JANE^2512101000000000";
  std::string field = partial;
  field.resize(26, ' ');
  r.insert(r.end(), field.begin(), field.end());
  for (int i = 0; i < 10; ++i) r.push_back(0x10 + i);
  r.push_back(30);
  r.push_back(20);
  for (int i = 0; i < 64; ++i) r.push_back(static_cast<uint8_t>(0x80 + i));
  // With 1 the driver plays the PIN tones and holds the card back; with 0 it reports the card at
  // once.
  r.push_back(flag);
  r.push_back(crc8(r, r.size()));
  return r;
}

using CardData = DriverTest;

// Checks the fields cut from a well-formed 0x31 record, the order of the events, and that neither
// PAN digits nor the name reach any log line.
TEST_F(CardData, ALayoutRecordIsCutCheckedAndReported) {
  driver->startZUdorar();
  reply(0xF1, {0x01, 0x00});
  const Bytes r = record31();
  ASSERT_EQ(r.size(), 176u);
  reply(0x31, r);
  ASSERT_EQ(delegate->cards.size(), 1u);
  const Dictionary& card = delegate->cards[0];
  EXPECT_EQ(card.get("formatID").asString(), "31");
  // The first six and last four digits come from the record; the six digits between them are
  // masked.
  EXPECT_EQ(card.get("maskedPAN").asString(), "622202XXXXXX0419");
  // The record's expiry bytes 25 12 are reported as 1225.
  EXPECT_EQ(card.get("expiryDate").asString(), "1225");
  EXPECT_EQ(card.get("cardHolderName").asString(), "SMITH/JOHN");
  EXPECT_EQ(card.get("ksn").asString(), "FFFF9876543210E00001");
  EXPECT_EQ(card.get("track1Length").asInt(), 30);
  EXPECT_EQ(card.get("encTracks").asString().size(), 256u);
  EXPECT_FALSE(card.contains("epb"));
  EXPECT_EQ(delegate->texts(), (std::vector<std::string>{"waiting for device", "waiting for swipe", "swipe detected",
                                                         "decoding", "decoded"}));
  EXPECT_EQ(driver->getZUdorarState(), ZUdorarController::kIdle);
  // Nothing of the card reached the log.
  for (const auto& line : logLines()) {
    EXPECT_EQ(line.find("622202"), std::string::npos) << line;
    EXPECT_EQ(line.find("SMITH"), std::string::npos) << line;
  }
}

// A record one byte short fails on its length (2), a changed check value fails the check (1), and
// an all-zero record reports 0.
TEST_F(CardData, BadRecords) {
  Bytes shortRecord = record31();
  shortRecord.pop_back();
  Bytes wrongCheck = record31();
  // Flipping the lowest bit of the check value keeps the length right, so only the check fails.
  wrongCheck.back() ^= 0x01;
  Bytes zeros(176, 0x00);
  zeros[0] = 0x31;
  struct Case {
    const char* what;
    Bytes record;
    std::string report;
  };
  const std::vector<Case> cases = {
      {"one byte short", shortRecord, "decode error 2"},
      {"wrong check value", wrongCheck, "decode error 1"},
      {"all zeros", zeros, "decode error 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    driver->stopZUdorar();
    driver->startZUdorar();
    reply(0xF1, {0x01, 0x00});
    reply(0x31, c.record);
    EXPECT_EQ(delegate->texts().back(), c.report);
    EXPECT_EQ(driver->getZUdorarState(), ZUdorarController::kIdle);
  }
  EXPECT_TRUE(logged("ZUdorarLog_COM_6"));
}

// The name is the field up to the first caret, trimmed. A caret at the start, or no caret at all,
// reports the whole 26-character padded field.
TEST_F(CardData, CardholderNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SMITH/JOHN ^2512101000000", "SMITH/JOHN"},
      {"^SMITH/JOHN^2512101000000", "^SMITH/JOHN^2512101000000 "},  // a leading caret: the whole field
      {"SMITH/JOHN MR 25121010000", "SMITH/JOHN MR 25121010000 "},  // no caret: the whole field
  };
  for (const auto& [field, name] : cases) {
    SCOPED_TRACE(field);
    driver->stopZUdorar();
    delegate->cards.clear();
    driver->startZUdorar();
    reply(0xF1, {0x01, 0x00});
    reply(0x31, record31(field));
    ASSERT_EQ(delegate->cards.size(), 1u);
    EXPECT_EQ(delegate->cards[0].get("cardHolderName").asString(), name);
  }
}

// A 0x51 record with the flag set holds the card and plays the 1000/7000 Hz tone pair. The card is
// reported only after the PIN key reply 0x98 carrying 0x10.
TEST_F(CardData, ASwipeThatAsksForAPinStartsThePinPadAndReportsWithThePinBlock) {
  driver->startZUdorarWithPinEntry();
  reply(0x51, record51(0x01));
  EXPECT_FALSE(delegate->has("decoded"));
  EXPECT_EQ(last().way, "tones");
  EXPECT_EQ(last().hz1, 1000);
  EXPECT_EQ(last().hz2, 7000);
  EXPECT_EQ(driver->getZUdorarState(), ZUdorarController::kRecording);
  reply(0x98, {0x10});
  ASSERT_EQ(delegate->cards.size(), 1u);
  EXPECT_EQ(delegate->cards[0].get("maskedPAN").asString(), "6222XXXXXXXX0419");
  EXPECT_EQ(delegate->cards[0].get("cardHolderName").asString(), "DOE/JANE");

  // Without the flag the card is reported at once.
  driver->startZUdorarWithPinEntry();
  reply(0x51, record51(0x00));
  EXPECT_EQ(delegate->cards.size(), 2u);
  // Without PIN entry the card still carries an epb key, left empty.
  EXPECT_EQ(delegate->cards[1].get("epb").asString(), "");
}

// A cancelled PIN entry (0x0C) drops the held card, so a later standalone PIN block is reported
// with only its KSN and block.
TEST_F(CardData, APinResultCarriesNoCardOfAnAbandonedSwipe) {
  driver->startZUdorarWithPinEntry();
  reply(0x51, record51(0x01));
  reply(0x98, {0x0C});  // cancelled on the pad: nothing reported
  ASSERT_TRUE(delegate->cards.empty());
  driver->startPINEntry();
  reply(0xF1, {0x01, 0x00});
  const Bytes frame = H("99 12 FF FF 98 76 54 32 10 E0 00 01 AB CD EF 01 23 45 67 89");
  reply(0x99, Bytes(frame.begin() + 2, frame.end()), {}, frame);
  ASSERT_EQ(delegate->cards.size(), 1u);
  EXPECT_EQ(delegate->cards[0], (Dictionary{{"ksnForEPB", "ffff9876543210e00001"}, {"epb", "abcdef0123456789"}}));
}

TEST_F(CardData, TheLayoutsOfTheCommandSet) {
  ZUdorar_FormatProtocol p;
  EXPECT_EQ(p.GetCmdSetDict().size(), 59u);
  // These format IDs have no layout.
  for (int id : {0x30, 0x45, 0x60, 0x65}) EXPECT_TRUE(p.GetArrFormatIdComponentDescAndLength(id).empty()) << id;
  const std::vector<std::pair<int, int>> totals = {{0x31, 176}, {0x32, 168}, {0x33, 127}, {0x34, 174}, {0x35, 61},
                                                   {0x39, 188}, {0x40, 179}, {0x41, 193}, {0x42, 173}, {0x43, 109},
                                                   {0x44, 99},  {0x46, 183}, {0x47, 169}, {0x50, 201}, {0x51, 112},
                                                   {0x52, 170}, {0x53, 75},  {0x55, 193}, {0x56, 176}, {0x59, 184},
                                                   {0x61, 116}, {0x64, 116}};
  for (const auto& [id, total] : totals) {
    const auto layout = p.GetArrFormatIdComponentDescAndLength(id);
    int sum = 0;
    // A layout is a flat list of description and length pairs, so the odd indices hold the
    // lengths; the 22 entries of 0x31 are eleven components.
    for (size_t i = 1; i < layout.size(); i += 2) sum += static_cast<int>(layout[i].asInt());
    EXPECT_EQ(sum, total) << std::hex << id;
  }
  EXPECT_EQ(p.GetArrFormatIdComponentDescAndLength(0x31).size(), 22u);
  EXPECT_EQ(p.GetKsnExactLengthWithFormatID(0x41, 16), 8);
  EXPECT_EQ(p.GetKsnExactLengthWithFormatID(0x41, 10), 10);
  EXPECT_EQ(p.GetKsnExactLengthWithFormatID(0x50, 16), 16);
  // The first one-byte match in declaration order names a reply.
  EXPECT_EQ(driver->getCmdNameByCmdID(0x22), "kCmdSet_Generic_0x22");
  EXPECT_EQ(driver->getCmdNameByCmdID(0x1A), "kCmdSet_ZUdorar_EncryptExternalData_MKSK_0x1A");
  // An id that matches no command gives an empty name.
  EXPECT_EQ(driver->getCmdNameByCmdID(0x77), "");
}

}  // namespace
}  // namespace zudorartest
