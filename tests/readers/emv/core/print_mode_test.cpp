// Print mode over the fake transport: the start and data commands by their
// frames, the gate while printing, the reader's pull of the pieces by index,
// the end of printing, and engines of old firmware that cannot print.
#include "core_test_support.h"

#include <algorithm>

#include "platform/graphics/image.h"
#include "readers/emv/transport/transport_toolbox.h"

namespace emvcoretest {
namespace print_mode_test {

Bytes item(std::string_view tagHex, const Bytes& value) {
  Bytes out = H(tagHex);
  out.push_back(static_cast<uint8_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes items(std::initializer_list<std::pair<std::string_view, std::string_view>> list) {
  Bytes out;
  for (const auto& [t, v] : list) {
    const Bytes one = item(t, H(v));
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

// A receipt whose byte i is i mod 251, so that each piece is recognisable.
Bytes receipt(size_t n) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i % 251);
  return out;
}

class PrintMode : public CoreTest {
 public:
  void SetUp() override {
    CoreTest::SetUp();
    VevErarizController::installSaleReplyDecoder();
    setProduct("0D000001", 2000);  // each piece in one frame: the frames show its items
  }
  // Host commands handed out (response acknowledgements included), by code,
  // sorted: a response acknowledgement and the command the same frame starts
  // leave on the send thread in either order.
  std::vector<std::string> codes() {
    std::vector<std::string> out;
    for (const auto& s : transport->commands()) out.push_back(s.code());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The tags of the last command handed out with the given code.
  Dictionary lastItems(const std::string& code) {
    Dictionary tags;
    for (const auto& s : transport->commands())
      if (s.code() == code) {
        const Bytes* data = s.command.get(kApiCommandData).bytes();
        tags = GA_TransportToolbox::convertTlvToDict(Dictionary{{"tlvData", data ? *data : Bytes{}}});
      }
    return tags;
  }
  void feed(uint16_t code, const Bytes& data) {
    receive(channelFrame(apiFrame(code, 0, data)));
    advance(0.12);
    settle();
  }
  // What reached the generic callback since the last call, as "name value" lines.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : delegate->events) {
      std::string line = e.get(kKey_Wrapper_CallbackName).asString();
      if (e.contains(kKey_Wrapper_EnumValue1)) line += " " + std::to_string(e.get(kKey_Wrapper_EnumValue1).asInt());
      if (e.contains(kKey_Wrapper_StringData1)) line += " " + e.get(kKey_Wrapper_StringData1).asString();
      out.push_back(line);
    }
    delegate->events.clear();
    return out;
  }
  // Start print mode and let the reader acknowledge it.
  void startAndAcknowledge(int receipts = 1) {
    core->startPrinting(receipts, 30);
    settle();
    feed(0x0109, {});
    events();
  }
};

TEST_F(PrintMode, StartSendsTheReceiptsAndTheWaitAndEntersPrinting) {
  core->startPrinting(2, 30);
  settle();
  EXPECT_EQ(codes(), std::vector<std::string>{"8108"});
  const Dictionary tags = lastItems("8108");
  EXPECT_EQ(tags.get("DF19").asString(), "02");
  EXPECT_EQ(tags.get("DF62").asString(), "0030");
  EXPECT_EQ(core->getVevErarizState(), VevErarizController::kPrinting);
  EXPECT_TRUE(core->isPrintingMode());

  // The reader's acknowledgement: the printer state, then the wait for the next receipt.
  feed(0x0109, items({{"DF52", "00"}}));
  EXPECT_EQ(events(), (std::vector<std::string>{"PS_onReturnPrintResult: 181", "PS_onWaitingReprintOrPrintNext: 181"}));
  feed(0x0109, items({{"DF35", "00"}}));
  EXPECT_EQ(events(), std::vector<std::string>{"PS_onPrintDataCancelled:"});
}

TEST_F(PrintMode, AReceiptIsCutIntoPiecesThatTheReaderPullsByIndex) {
  startAndAcknowledge();
  feed(0x010A, items({{"DF1B", "00"}, {"DF8222", "00"}}));
  const auto requests = delegate->named("PS_onRequestPrintData:");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].get(kKey_Wrapper_IntValue1).asInt(), 0);
  EXPECT_FALSE(requests[0].get(kKey_Wrapper_BoolStatus1).asBool());
  events();

  const Bytes data = receipt(1300);
  core->sendPrintData(data);
  settle();
  Dictionary tags = lastItems("8116");
  EXPECT_EQ(tags.get("DF8222").asString(), "00");
  EXPECT_EQ(tags.get("DF8223").asString(), "02");
  EXPECT_EQ(tags.get("DF1C").asString(), GA_TransportToolbox::nsDataToHexString(Bytes(data.begin(), data.begin() + 512)));

  feed(0x0117, {});
  struct Pull {
    const char* index;
    size_t from, size;
  };
  for (const Pull& p : {Pull{"01", 512, 512}, Pull{"02", 1024, 276}}) {
    SCOPED_TRACE(p.index);
    transport->clearSent();
    feed(0x010A, items({{"DF1B", "00"}, {"DF8222", p.index}}));
    EXPECT_EQ(codes(), (std::vector<std::string>{"810B", "8116"}));
    tags = lastItems("8116");
    EXPECT_EQ(tags.get("DF8222").asString(), p.index);
    EXPECT_EQ(tags.get("DF8223").asString(), "02");
    const auto from = data.begin() + static_cast<long>(p.from);
    EXPECT_EQ(tags.get("DF1C").asString(), GA_TransportToolbox::nsDataToHexString(Bytes(from, from + static_cast<long>(p.size))));
    feed(0x0117, {});
    EXPECT_TRUE(events().empty());  // the app is not asked again
  }

  // A piece that was never held: error 55 at once, nothing sent.
  transport->clearSent();
  feed(0x010A, items({{"DF8222", "03"}}));
  EXPECT_EQ(events(), std::vector<std::string>{"PS_onError: 55 GlobalEmvEnum_ErrorType_CommError: 010A index error"});
  EXPECT_EQ(codes(), std::vector<std::string>{"810B"});

  feed(0x010C, items({{"DF52", "01"}}));
  EXPECT_EQ(events(), std::vector<std::string>{"PS_onReturnPrintResult: 182"});
  feed(0x0118, items({{"DF8216", "00"}}));
  EXPECT_EQ(events(), std::vector<std::string>{"PS_onPrintDataEnd:"});
  EXPECT_FALSE(core->isPrintingMode());
}

TEST_F(PrintMode, OnlyThePrintCommandsPassWhilePrinting) {
  startAndAcknowledge();
  transport->clearSent();
  core->checkCard({});
  settle();
  EXPECT_EQ(delegate->errors(),
            std::vector<std::string>{"59 GlobalEmvEnum_ErrorType_DeviceBusy: Printing operation has not yet completed."});
  EXPECT_TRUE(transport->sent().empty());
  core->sendPrintData({});  // empty data sends nothing
  settle();
  EXPECT_TRUE(transport->sent().empty());

  // The end message (cancelled here) leaves print mode: the card check goes out.
  feed(0x0118, items({{"DF8216", "01"}}));
  EXPECT_EQ(delegate->named("PS_onPrintDataCancelled:").size(), 1u);
  delegate->events.clear();
  transport->clearSent();
  core->checkCard({});
  settle();
  EXPECT_TRUE(delegate->errors().empty());
  EXPECT_EQ(codes(), std::vector<std::string>{"8100"});
}

TEST_F(PrintMode, AReprintRequestDropsTheHeldPieces) {
  startAndAcknowledge();
  core->sendPrintData(receipt(700));
  settle();
  feed(0x0117, {});
  feed(0x010A, items({{"DF1A", "01"}, {"DF1B", "01"}, {"DF8222", "00"}}));
  const auto requests = delegate->named("PS_onRequestPrintData:");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].get(kKey_Wrapper_IntValue1).asInt(), 1);
  EXPECT_TRUE(requests[0].get(kKey_Wrapper_BoolStatus1).asBool());
  events();
  feed(0x010A, items({{"DF8222", "01"}}));
  EXPECT_EQ(events(), std::vector<std::string>{"PS_onError: 55 GlobalEmvEnum_ErrorType_CommError: 010A index error"});
}

// The reader waits "printNextDataTimeout" (30 s here) for its data; the core
// gives it 3 s more for its next message, counted again from each message.
TEST_F(PrintMode, AReaderSilentInPrintModeEndsItWithNoResponse) {
  struct Case {
    std::string what;
    std::function<void(PrintMode&)> lastMessage;  // at 20 s, after the start was acknowledged
    double endsAt;                               // seconds from the start
  };
  const auto requestData = [](PrintMode& t) { t.feed(0x010A, items({{"DF1B", "00"}, {"DF8222", "00"}})); };
  const std::vector<Case> cases = {
      {"no message after the start", [](PrintMode&) {}, 33},
      {"the reader asks for a receipt", requestData, 53},
      {"the reader takes a piece",
       [&](PrintMode& t) {
         requestData(t);
         t.core->sendPrintData(receipt(100));
         t.settle();
         t.feed(0x0117, {});
       },
       53},
      {"the reader reports a printed receipt", [](PrintMode& t) { t.feed(0x010C, items({{"DF52", "00"}})); }, 53},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    startAndAcknowledge();
    delegate->events.clear();
    advance(20);
    c.lastMessage(*this);
    events();
    advance(c.endsAt - 20 - 0.5);
    settle();
    EXPECT_TRUE(core->isPrintingMode());
    EXPECT_TRUE(delegate->errors().empty());
    advance(1.0);
    settle();
    EXPECT_EQ(delegate->errors(), std::vector<std::string>{"55 VevErarizErrorType_CommError - DeviceNoRespond"});
    EXPECT_FALSE(core->isPrintingMode());
    EXPECT_EQ(core->getVevErarizState(), VevErarizController::kIdle);
    delegate->events.clear();
    setProduct("0D000001", 2000);  // the time-out forgets the reader, as after any silence
    transport->clearSent();
  }
}

TEST_F(PrintMode, TheEndOfPrintingStopsTheWaitForTheReader) {
  startAndAcknowledge();
  feed(0x0118, items({{"DF8216", "00"}}));
  events();
  advance(60);
  settle();
  EXPECT_TRUE(delegate->errors().empty());
  EXPECT_FALSE(core->isPrintingMode());
}

TEST_F(PrintMode, EnginesOfOldFirmwareCannotPrintAndStayOutOfPrintMode) {
  struct Case {
    const char* product;
    std::string error;
  };
  const Case cases[] = {
      {kProductID_OldFW_ZiriZav, "56 ErrorType_CommandNotAvailable: ZiriZav do not support this command."},
      {kProductID_OldFW_RezOvodu, "56 ErrorType_CommandNotAvailable: RezOvodu do not support printer function."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    setProduct(c.product, 100);
    delegate->events.clear();
    core->startPrinting(1, 30);
    core->sendPrintData(receipt(600));
    settle();
    EXPECT_EQ(delegate->errors(), (std::vector<std::string>{c.error, c.error}));
    EXPECT_FALSE(core->isPrintingMode());
    EXPECT_TRUE(transport->sent().empty());
  }
}

TEST_F(PrintMode, RefusedBuilderTextsBecomeErrorEvents) {
  EXPECT_EQ(core->getBarcodeCommand(Dictionary{{"barcodeDataString", "AB"}, {"barcodeType", "93"}}), "");
  EXPECT_EQ(core->getBarcodeCommand(Dictionary{{"barcodeDataString", "AB"}, {"barcodeType", "39"}}).substr(0, 12),
            "1D6B2128A800");
  // The core's picture command is the uncompressed bit image at threshold 150.
  const platform::graphics::Image grey(1, 1, 1, platform::graphics::Color::fromBytes(149, 149, 149));
  EXPECT_EQ(core->getImageCommand(grey), "1B2A000100800A");
  EXPECT_EQ(core->getImageCommand(platform::graphics::Image(385, 1), 150), "");
  settle();
  EXPECT_EQ(delegate->errors(),
            (std::vector<std::string>{"46 ErrorType_InvalidInput - Support barcode code type 39 and 128 only.",
                                      "46 ErrorType_InvalidInput - Maximum image width is 384 pixel."}));
}

}  // namespace print_mode_test
}  // namespace emvcoretest
