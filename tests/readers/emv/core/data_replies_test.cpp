// The reply rows beyond the sale over the fake transport: what each reader frame
// raises (0.12 s later), the log records gathered frame by frame, the card
// number, the phone number, the master-key chain, the payment application's
// batch driven by its replies, and what the delegate's own operations receive.
#include "core_test_support.h"

#include "readers/emv/core/VevErariz_SaleItems.h"

namespace emvcoretest {
namespace {

// Writes one tag-length-value item. A value longer than 127 bytes gets 0x81 before a one-byte
// length; for example, a 200-byte value is written as 81 C8.
Bytes item(std::string_view tagHex, const Bytes& value) {
  Bytes out = H(tagHex);
  if (value.size() > 127) out.push_back(0x81);
  out.push_back(static_cast<uint8_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// The values are given as hex text and concatenated in list order.
Bytes items(std::initializer_list<std::pair<std::string_view, std::string_view>> list) {
  Bytes out;
  for (const auto& [t, v] : list) {
    const Bytes one = item(t, H(v));
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

// Gives the bytes as one unspaced hex string, so whole command data can be compared as text.
std::string text(const Bytes& b) {
  std::string s = hexText(b);
  std::erase(s, ' ');
  return s;
}

// Records what the core's own delegate operations receive.
class OwnOperations : public RecordingDelegate {
 public:
  std::vector<std::string> calls;  // main thread
  // For the power-on case, DF42 "0100" reaches this as atrLength 256, and the ksn and atr strings
  // come from DF06 and DF13.
  void onVevErarizReturnPowerOnIccResult(const Dictionary& d) override {
    calls.push_back("iccOn ksn=" + d.get("ksn").asString() + " atr=" + d.get("atr").asString() +
                    " atrLength=" + std::to_string(d.get("atrLength").asInt()));
  }
  void onVevErarizReturnInjectMasterKeyResult(bool ok, const std::string& message) override {
    calls.push_back(std::string("masterKey ") + (ok ? "YES " : "NO ") + message);
  }
  void onVevErarizReturnEmvTransactionLog(const platform::Array& log) override {
    std::string line = "log";
    for (const auto& r : log) line += " " + r.asString();
    calls.push_back(line);
  }
  void onVevErarizReturnZozovBatchExchangeApduResult(const Dictionary& result) override {
    std::string line = "batch";
    for (const auto& [id, response] : result) line += " " + id + "=" + response.asString();
    calls.push_back(line);
  }
  // Only entries whose object is a CAPK add "location/rid/index"; any other value is skipped.
  void onVevErarizReturnCAPKList(const platform::Array& list) override {
    std::string line = "capk";
    for (const auto& v : list)
      if (auto capk = std::dynamic_pointer_cast<CAPK>(v.object())) line += " " + capk->location + "/" + capk->rid + "/" + capk->index;
    calls.push_back(line);
  }
};

class DataReplies : public CoreTest {
 public:
  // own replaces the base delegate, so both its recorded events and its own operations come from
  // the same object. The sale reply decoder is installed after the core is up.
  void SetUp() override {
    CoreTest::SetUp();
    own = std::make_shared<OwnOperations>();
    delegate = own;
    core->setDelegate(own);
    VevErarizController::installSaleReplyDecoder();
  }
  // Feeds one reader frame and lets its events run; answers what reached the
  // generic callback since the last call, as "name value text text2" lines.
  std::vector<std::string> feed(uint16_t code, const Bytes& data) {
    // The events are cleared first, so the result holds only what this frame raised.
    own->events.clear();
    receive(channelFrame(apiFrame(code, 0, data)));
    // The fake clock is advanced past the reply delay before settle runs the queued main-queue
    // blocks; without this, feed would answer nothing.
    advance(0.12);
    settle();
    std::vector<std::string> out;
    for (const auto& e : own->events) {
      std::string line = e.get(kKey_Wrapper_CallbackName).asString();
      if (e.contains(kKey_Wrapper_EnumValue1)) line += " " + std::to_string(e.get(kKey_Wrapper_EnumValue1).asInt());
      if (e.contains(kKey_Wrapper_BoolStatus1)) line += e.get(kKey_Wrapper_BoolStatus1).asBool() ? " YES" : " NO";
      if (e.contains(kKey_Wrapper_IntValue1)) line += " #" + std::to_string(e.get(kKey_Wrapper_IntValue1).asInt());
      if (e.contains(kKey_Wrapper_StringData1)) line += " " + e.get(kKey_Wrapper_StringData1).asString();
      if (e.contains(kKey_Wrapper_StringData2)) line += " " + e.get(kKey_Wrapper_StringData2).asString();
      if (const auto* d = e.get(kKey_Wrapper_DictData).dictionary())
        for (const auto& [k, v] : *d) line += " " + k + "=" + (v.isBool() ? (v.asBool() ? "YES" : "NO") : v.asString());
      out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> sentCodes() {
    std::vector<std::string> out;
    for (const auto& s : transport->commands()) out.push_back(s.code());
    return out;
  }
  std::shared_ptr<OwnOperations> own;
};

TEST_F(DataReplies, EachFrameRaisesItsEvent) {
  struct Case {
    const char* what;
    uint16_t code;
    Bytes data;
    std::vector<std::string> events;
  };
  // The CAPK container FF8242 has length 0x12 = 18 bytes (5 + 9 + 4). The list wrapper FF8241 then
  // has length 0x16 = 22, which is the 3-byte tag, 1 length byte and 18 data bytes.
  const std::string capkItem = "FF8242" "12" "DF824A0101" "DF824B05A000000333" "9F220102";
  const Case cases[] = {
      {"key serial numbers", 0x0239, items({{"DF05", "01"}, {"DF07", "02"}, {"D8", "03"}}),
       {"PS_onReturnKsn: pinKsn=01 trackKsn=02 uid=03"}},
      {"card data", 0x0230, items({{"DF46", "5A0112"}}), {"PS_onReturnEmvCardDataResult: 5A0112"}},
      {"balance", 0x0276, items({{"DF7E", "000000001000"}}), {"PS_onReturnEmvCardBalance: 000000001000"}},
      {"phone number", 0x023C, items({{"DF2D", "3133"}, {"DF56", "00"}}), {"PS_onReturnPhoneNumber: 191 13"}},
      {"phone number with an unknown status", 0x023C, items({{"DF56", "07"}}), {"PS_onReturnPhoneNumber: 194"}},
      {"chip power on", 0x0251, items({{"DE", "00"}, {"DF42", "0100"}, {"DF06", "AA"}, {"DF13", "3B02"}}),
       {"PS_onReturnPowerOnIccResult: YES #256 AA 3B02"}},
      {"chip power off refused", 0x0253, items({{"DE", "01"}}), {"PS_onReturnPowerOffIccResult: NO"}},
      {"chip APDU", 0x0255, items({{"DE", "00"}, {"DF15", "9000"}, {"DF43", "0002"}}),
       {"PS_onReturnApduResult: YES #2 9000"}},
      {"contactless power on", 0x0261, items({{"DE", "00"}, {"DF42", "02"}, {"DF16", "3B00"}, {"DF06", "BB"}}),
       {"PS_onReturnPowerOnNfcResult: YES #2 3B00 BB"}},
      {"contactless APDU", 0x0265, items({{"DF18", "6A82"}, {"DF43", "02"}}), {"PS_onReturnNfcDataResult: #2 6A82"}},
      {"PIN block", 0x0237, items({{"CE", "1122"}, {"DF05", "33"}, {"DF822D", "09"}}),
       {"PS_onReturnEncryptPinResult: 1122 33 epb=1122 ksn=33 errorMessage=09 - Encrypted Key Wrong KCV"}},
      {"data enciphered", 0x0112, items({{"DE", "00"}, {"DF1F", "AB"}, {"DF06", "CD"}, {"DF0B", "EF"}}),
       {"PS_onReturnEncryptDataResult: YES AB CD isSuccess=YES encData=AB ksn=CD mac=EF"}},
      {"data refused", 0x0112, items({{"DE", "01"}, {"DF822D", "03"}}),
       {"PS_onReturnEncryptDataResult: NO isSuccess=NO errorMessage=03 - No Raw Data"}},
      {"session key", 0x0307, items({{"DE", "00"}}), {"PS_onReturnInjectSessionKeyResult: YES"}},
      {"setting read", 0x0271, items({{"DF54", "00"}, {"E0", "9F1A020156"}}),
       {"PS_onReturnReadTerminalSettingResult: 186 9F1A020156"}},
      {"setting read with an unknown status", 0x0271, items({{"DF54", "04"}}),
       {"PS_onError: 52 ErrorType_UnknownCommandStatus DF54(04)",
        "PS_onReturnReadTerminalSettingResult: 188 "}},  // no E0: an empty text
      {"setting updated", 0x0273, items({{"DF55", "03"}}), {"PS_onReturnUpdateTerminalSettingResult: 187"}},
      {"setting update with an unknown status", 0x0273, items({{"DF55", "05"}}),
       {"PS_onError: 52 ErrorType_UnknownCommandStatus DF55(05)", "PS_onReturnUpdateTerminalSettingResult: 188"}},
      {"single payment-application reply", 0x0235, items({{"DF2C", "9000"}}),
       {"PS_onReturnZozovExchangeApduResult: 9000"}},
      {"CAPK location", 0x0285, items({{"DF824A", "05"}}), {"PS_onReturnCAPKLocation: 05"}},
      {"CAPK updated", 0x0287, {}, {"PS_onReturnUpdateCAPKResult: YES"}},
      {"CAPK list", 0x0281, H("FF8241" "16" + capkItem), {"PS_onReturnCAPKList:"}},
      {"EMV report list", 0x0289, H("FF82400A" "DF240101" "9F0603A00000"), {"PS_onReturnEmvReportList: 01=A00000"}},
      {"EMV report, the data whole", 0x028B, H("DF240101" "9F0603A00000"),
       {"PS_onReturnEmvReport: DF2401019F0603A00000"}},
      {"acknowledged card-data request", 0x022F, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(feed(c.code, c.data), c.events);
  }
  // Only two cases reach an operation OwnOperations overrides: chip power on and the CAPK list.
  // Every other case shows only in the generic events.
  EXPECT_EQ(own->calls, (std::vector<std::string>{"iccOn ksn=AA atr=3B02 atrLength=256", "capk 01/A000000333/02"}));
}

TEST_F(DataReplies, CardNumberLosesItsFillerDigit) {
  // With this flag set, a 0x0230 reply is reported as a card number rather than as card data.
  core->cmdTempData()->with([](auto& f) { f.allCommandDataDict.set(kKey_AllCommandData_IsGetEmvCardNumber, true); });
  // The 20 digits end in F; the expected number keeps the first 19.
  const Bytes inner = items({{"C4", "6217001234567890122F"}});
  EXPECT_EQ(feed(0x0230, item("DF46", inner)),
            std::vector<std::string>{"PS_onReturnEmvCardNumber: 6217001234567890122"});
  // A 16-digit number has no F and comes through whole. The flag still makes this second frame a
  // card-number event.
  EXPECT_EQ(feed(0x0230, item("DF46", items({{"C4", "6226090012345670"}}))),
            std::vector<std::string>{"PS_onReturnEmvCardNumber: 6226090012345670"});
}

TEST_F(DataReplies, LogRecordsAreGatheredFrameByFrameUntilTheClosingFrame) {
  for (const char* record : {"01AA", "02BB", "03CC"}) {
    // A record frame raises no event yet; it only adds to the list.
    EXPECT_TRUE(feed(0x027A, items({{"DF7F", record}})).empty());
    // Each record keeps the wait alive for 5 s: well inside it nothing times out.
    advance(4.5);
    settle();
    EXPECT_TRUE(own->errors().empty());
  }
  EXPECT_EQ(feed(0x027A, {}), std::vector<std::string>{"PS_onReturnEmvTransactionLog:"});
  EXPECT_EQ(own->calls, std::vector<std::string>{"log 01AA 02BB 03CC"});
  // Each of the four 0x027A frames, the closing one included, is answered with 827B.
  EXPECT_EQ(sentCodes(), (std::vector<std::string>{"827B", "827B", "827B", "827B"}));

  // A new request starts from an empty list: a closing frame alone gives none.
  own->calls.clear();
  // Issuing the request again empties the gathered list, so the closing frame that follows reports
  // an empty log.
  core->getEmvTransactionLog({});
  settle();
  EXPECT_EQ(feed(0x027A, {}), std::vector<std::string>{"PS_onReturnEmvTransactionLog:"});
  EXPECT_EQ(own->calls, std::vector<std::string>{"log"});
}

TEST_F(DataReplies, ALogRecordNotFollowedWithinFiveSecondsTimesOut) {
  // This uses code 0x027E, not 0x027A; one record alone then passes its 5 s wait.
  feed(0x027E, items({{"DF7F", "01AA"}}));
  advance(5.1);
  settle();
  ASSERT_EQ(own->errors().size(), 1u);
  // Only the error code is checked: the text must begin with "55 ".
  EXPECT_EQ(own->errors()[0].substr(0, 3), "55 ");
}

TEST_F(DataReplies, MasterKeyChainStopsAtTheFirstFailedStep) {
  struct Case {
    uint16_t code;
    const char* status;
    std::vector<std::string> calls;
    std::vector<std::string> errors;
  };
  // Each failing step reports its own message and the chain stops there. A final step at 0x0C3F
  // with "00" reports success.
  const Case cases[] = {
      {0x0C33, "01", {"masterKey NO Failed to set TSK."}, {}},
      {0x0C37, "FF", {"masterKey NO Failed to set TKEK."}, {}},
      {0x0C3B, "02", {"masterKey NO Failed to set TCMACK."}, {}},
      {0x0C3F, "01", {"masterKey NO Failed to inject key bundle."}, {}},
      {0x0C3F, "00", {"masterKey YES Success"}, {}},
      // A step that succeeds goes on to the next, which has no data to send.
      {0x0C33, "00", {}, {"56 ErrorType_CommandNotAvailable: Command not available."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.status);
    own->calls.clear();
    feed(c.code, H(c.status));
    EXPECT_EQ(own->calls, c.calls);
    EXPECT_EQ(own->errors(), c.errors);
    // None of the steps sends a command: failures end the chain, and the next step after a success
    // has no data to send.
    EXPECT_TRUE(sentCodes().empty());
  }
}

TEST_F(DataReplies, ABatchSendsOneApduPerReplyAndAnswersOnce) {
  // "second" is sent first, so the batch goes in the dictionary's insertion order. Its id "2"
  // becomes DF2E 01 02, and its empty date becomes DF4F 00.
  core->zozovBatchExchangeApdu(Dictionary{{"second", platform::Array{"2", "", "00B2"}},
                                          {"first", platform::Array{"01", "20261213", "00B0"}}});
  settle();
  ASSERT_EQ(sentCodes(), std::vector<std::string>{"8234"});
  EXPECT_EQ(text(*transport->commands()[0].command.get(kApiCommandData).bytes()), "DF2E0102DF4F00DF2B0200B2");

  // A single APDU reply raises nothing; it only triggers the next APDU of the batch.
  EXPECT_TRUE(feed(0x0235, items({{"DF2C", "6A82"}})).empty());
  ASSERT_EQ(sentCodes(), (std::vector<std::string>{"8234", "8234"}));
  // For "first", the id "01" and the date 20261213 are carried as DF2E0101 and DF4F0420261213.
  EXPECT_EQ(text(*transport->commands()[1].command.get(kApiCommandData).bytes()),
            "DF2E0101DF4F0420261213DF2B0200B0");

  // The last reply ends the batch with one event that holds every id's response.
  EXPECT_EQ(feed(0x0235, items({{"DF2C", "9000"}})),
            std::vector<std::string>{"PS_onReturnZozovBatchExchangeApduResult: 9000 second=6A82 first=9000"});
  EXPECT_EQ(own->calls, std::vector<std::string>{"batch second=6A82 first=9000"});
  // There are no more entries, so no third command is sent.
  EXPECT_EQ(sentCodes().size(), 2u);
}

}  // namespace
}  // namespace emvcoretest
