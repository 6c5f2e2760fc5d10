// The sale-road reply decoder over the fake transport: what each reader frame
// raises (0.12 s later), which response acknowledgement it gets, the block size
// of the Init result and the duplicate rule.
#include "core_test_support.h"

namespace emvcoretest {
namespace decoder_test {

// One BER-TLV item (short lengths only: the frames here are small).
Bytes item(std::string_view tagHex, std::string_view valueHex) {
  // Only one length byte is written, so values must stay below 128 bytes.
  Bytes out = H(tagHex);
  const Bytes value = H(valueHex);
  out.push_back(static_cast<uint8_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes items(std::initializer_list<std::pair<std::string_view, std::string_view>> list) {
  Bytes out;
  for (const auto& [t, v] : list) {
    const Bytes one = item(t, v);
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

class Decoder : public CoreTest {
 public:
  void SetUp() override {
    CoreTest::SetUp();
    VevErarizController::installSaleReplyDecoder();
  }
  // Feeds one reader frame and lets its events run; answers what reached the
  // generic callback, as "name value text" lines.
  std::vector<std::string> feed(uint16_t code, const Bytes& data, bool resend = false) {
    // The resend flag is set on the channel frame, next to the frame data itself.
    delegate->events.clear();
    Dictionary frame = channelFrame(apiFrame(code, 0, data));
    frame.set("isResend", resend);
    receive(frame);
    advance(0.12);
    settle();
    std::vector<std::string> out;
    for (const auto& e : delegate->events) {
      std::string line = e.get(kKey_Wrapper_CallbackName).asString();
      if (e.contains(kKey_Wrapper_EnumValue1)) line += " " + std::to_string(e.get(kKey_Wrapper_EnumValue1).asInt());
      if (e.contains(kKey_Wrapper_StringData1)) line += " " + e.get(kKey_Wrapper_StringData1).asString();
      if (e.contains(kKey_Wrapper_StringData2)) line += " " + e.get(kKey_Wrapper_StringData2).asString();
      out.push_back(line);
    }
    return out;
  }
  // After clearSent, every sent command is an acknowledgement, so the list of codes is the list of
  // acks.
  std::vector<std::string> responseAcks() {
    std::vector<std::string> out;
    for (const auto& s : transport->commands()) out.push_back(s.code());
    return out;
  }
};

TEST_F(Decoder, SaleFramesRaiseTheirEventsAndAcknowledgements) {
  struct Case {
    const char* what;
    uint16_t code;
    Bytes data;
    std::vector<std::string> events;
    std::vector<std::string> acks;
  };
  // Amounts are traced from the digits and the exponent: 000000012345 with exponent 2 gives
  // 123.45, and 0012 with exponent 5 gives 0.00012. With no 5F2A the currency text is empty. The
  // PIN-cancel replies get no acknowledgement, and display row 28 is acknowledged without raising
  // an event.
  const Case cases[] = {
      {"PIN time-out on a swipe", 0x0102, items({{"DF51", "02"}, {"DF50", "02"}}),
       {"PS_onReturnPinEntryResult: 175"}, {"8103"}},
      {"PIN entered on a swipe", 0x0102, items({{"DF51", "00"}, {"DF50", "02"}}),
       {"PS_onReturnPinEntryResult: 173", "PS_onReturnCheckCardResult: 39"}, {"8103"}},
      {"unknown card-check status", 0x0102, items({{"DF50", "FD"}}),
       {"PS_onError: 52 ErrorType_UnknownCommandStatus 0102-02-FD"}, {"8103"}},
      {"chip card", 0x0102, items({{"DF50", "01"}}), {"PS_onReturnCheckCardResult: 36"}, {"8103"}},
      {"result not in the table", 0x0226, items({{"DF2A", "0E"}}),
       {"PS_onError: 52 ErrorType_UnknownCommandStatus DF2A(0E)", "PS_onReturnTransactionResult: 73"}, {"8227"}},
      {"card removed", 0x0226, items({{"DF2A", "14"}}), {"PS_onReturnTransactionResult: 88"}, {"8227"}},
      {"approved", 0x0226, items({{"DF2A", "00"}}), {"PS_onReturnTransactionResult: 72"}, {"8227"}},
      {"display row 28", 0x0008, items({{"DF0D", "1C"}}), {}, {"8009"}},
      {"display row 36", 0x0008, items({{"DF0D", "24"}}), {"PS_onRequestDisplayText: 113"}, {"8009"}},
      {"amount keyed on the reader", 0x0204, items({{"9F02", "000000012345"}, {"5F2A", "0156"}, {"5F36", "02"}}),
       {"PS_onReturnAmount: 123.45 156"}, {"8205"}},
      {"exponent past the digits", 0x0204, items({{"9F02", "0012"}, {"5F36", "05"}}),
       {"PS_onReturnAmount: 0.00012 "}, {"8205"}},
      {"PIN cancel refused", 0x0011, items({{"DE", "01"}, {"DF59", "8104"}}), {}, {}},
      {"PIN cancelled", 0x0011, items({{"DE", "00"}, {"DF59", "8104"}}), {"PS_onReturnPinEntryResult: 174"}, {}},
      {"online request before batch data", 0x0248, items({{"DF3B", "C00101"}, {"DF3C", "0102"}}),
       {"PS_onOnlineProcessDataDetected:", "PS_onRequestOnlineProcess: C00101"}, {"8249"}},
      {"PIN result", 0x0106, items({{"CE", "0102030405060708"}, {"DF05", "FFFF0001"}, {"DF51", "00"}}),
       {"PS_onReturnPinEntryResult: 173 0102030405060708 FFFF0001"}, {"8107"}},
      {"card-check acknowledgement", 0x0101, {}, {"PS_onWaitingForCard: 197"}, {}},
      {"reader asks for the amount", 0x0240, {}, {"PS_onRequestSetAmount:"}, {"8241"}},
      {"final confirmation", 0x0228, {}, {"PS_onRequestFinalConfirm:"}, {"8229"}},
      {"clear display", 0x0006, {}, {"PS_onRequestClearDisplayText:"}, {}},
      {"a code no table knows", 0x0999, {},
       {"PS_onError: 55 VevErarizErrorType_CommError: Command not available, please update API."}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the sent commands first keeps each case's acknowledgements apart.
    transport->clearSent();
    EXPECT_EQ(feed(c.code, c.data), c.events);
    EXPECT_EQ(responseAcks(), c.acks);
  }
}

TEST_F(Decoder, ApplicationNamesAreCutAtZeroBytes) {
  // The zero bytes split the value into names. The test expects exactly two names and a stored
  // count of 2.
  feed(0x020A, items({{"DF27", "56495341004D415354455200"}}));
  const auto events = delegate->named("PS_onRequestSelectApplication:");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].get(kKey_Wrapper_ArrayData1), Value(platform::Array{"VISA", "MASTER"}));
  EXPECT_EQ(core->cmdTempData()->snapshot().numOfApplicationList, 2);
}

TEST_F(Decoder, ARepeatedOnlineRequestIsAcknowledgedTwiceAndRaisedOnce) {
  const Bytes data = items({{"DF3B", "C00101C20102"}});
  EXPECT_EQ(feed(0x0248, data),
            (std::vector<std::string>{"PS_onOnlineProcessDataDetected:", "PS_onRequestOnlineProcess: C00101C20102"}));
  // A resent frame is acknowledged again but raises nothing.
  EXPECT_TRUE(feed(0x0248, data, /*resend=*/true).empty());
  EXPECT_EQ(responseAcks(), (std::vector<std::string>{"8249", "8249"}));
  // The same data sent anew (no resend bit) is a new request.
  EXPECT_EQ(feed(0x0248, data), (std::vector<std::string>{"PS_onRequestOnlineProcess: C00101C20102"}));
}

TEST_F(Decoder, InitResultSetsTheBlockSizeByLink) {
  struct Case {
    const char* what;
    int mode;
    bool btv4;
    Bytes data;
    int blockSize;
  };
  // Over Bluetooth LE the block size is 100 whether or not DF3A is present. Over audio it is 256,
  // or 512 when DF3A carries 0200.
  const Case cases[] = {
      {"Bluetooth LE", 3, true, items({{"D3", "0300"}}), 100},
      {"Bluetooth LE ignores DF3A", 3, true, items({{"DF3A", "0200"}, {"D3", "0300"}}), 100},
      {"audio", 1, false, items({{"D3", "0300"}}), 256},
      {"audio with DF3A", 1, false, items({{"DF3A", "0200"}, {"D3", "0300"}}), 512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Forgetting the product first lets each Init result set the product anew.
    forgetProduct();
    transport->btv4Connected = c.btv4;
    core->setCommMode(c.mode);
    feed(0x5001, c.data);
    const auto product = core->cmdTempData()->snapshot().deviceProductDict;
    EXPECT_EQ(product.get(kKey_deviceProductDict_FirmwareMaxReceiveBlockSize).asInt(), c.blockSize);
    EXPECT_EQ(product.get(kKey_deviceProductDict_deviceProductID).asString(), "0300");
  }
}

TEST_F(Decoder, InitAfterTheStartUpExchangeRaisesTheConnection) {
  forgetProduct();
  core->cmdTempData()->with(
      [](auto& f) { f.allCommandDataDict.set(kKey_AfterRec0x66AndSent0x50_Waiting0x51or0x5001, true); });
  EXPECT_EQ(feed(0x5001, items({{"D3", "0D00"}})), (std::vector<std::string>{"PS_onBTv4Connected:"}));
  EXPECT_EQ(core->getVevErarizControllerState(), VevErarizController::kIdle);
}

TEST_F(Decoder, DeviceInformationForTheUpdateControllerGoesOnlyThere) {
  struct Ota : VevErarizOtaController {
    std::vector<Dictionary> responses;
    void receiveOTAResponse(const Dictionary& r) override { responses.push_back(r); }
  };
  auto ota = std::make_shared<Ota>();
  core->setOTAController(ota);
  // The update controller's own request goes out as 8000.
  core->sendOTACommand(Dictionary{{"function", "getDeviceInfo"}});
  settle();
  ASSERT_EQ(responseAcks(), (std::vector<std::string>{"8000"}));
  // The reply goes only to the update controller; the generic callback sees nothing.
  EXPECT_TRUE(feed(0x0001, items({{"D3", "0300"}})).empty());
  ASSERT_EQ(ota->responses.size(), 1u);
  EXPECT_TRUE(ota->responses[0].get("isTlvCommandFormat").asBool());
  EXPECT_EQ(ota->responses[0].get("deviceInfoDict")["productID"].asString(), "0300");
  // The next request of the app's own is the app's again.
  core->getDeviceInfo();
  settle();
  EXPECT_EQ(feed(0x0001, items({{"D3", "0300"}})), (std::vector<std::string>{"PS_onReturnDeviceInfo:"}));
}

TEST_F(Decoder, FramesBeforeTheProductIsKnownAreDropped) {
  forgetProduct();
  // While the product is unknown, a frame is neither raised nor acknowledged.
  EXPECT_TRUE(feed(0x0226, items({{"DF2A", "00"}})).empty());
  EXPECT_TRUE(responseAcks().empty());
}

TEST_F(Decoder, SwipedCardDataKeepsItsTagsForTheAppOnly) {
  feed(0x0102, items({{"DF50", "02"},
                      {"C4", "3632323230322A2A2A2A2A2A31323334"},
                      {"5F30", "0201"},
                      {"5F24", "3012"},
                      {"DF07", "FFFF9876543210E00001"},
                      {"DF8279", "00"},
                      {"CD", "0010"}}));
  const auto events = delegate->named("PS_onReturnCheckCardResult:");
  ASSERT_EQ(events.size(), 1u);
  // The check-card event's dictionary holds the swiped fields; each is checked by its key.
  const Dictionary card = VevErarizController::getDictData_DictData(events[0]);
  EXPECT_EQ(card.get("maskedPAN").asString(), "622202******1234");
  EXPECT_EQ(card.get("serviceCode").asString(), "020");
  EXPECT_EQ(card.get("expiryDate").asString(), "3012");
  EXPECT_EQ(card.get("ksn").asString(), "FFFF9876543210E00001");
  EXPECT_EQ(card.get("track1Length").asString(), "0");
  EXPECT_EQ(card.get("trackEncoding").asString(), "BCD");
}

}  // namespace decoder_test
}  // namespace emvcoretest
