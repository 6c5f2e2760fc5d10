// The commands beyond the sale by the frames they hand to the transport: chip
// and contactless APDUs, the payment application's APDUs, PIN and data
// encryption, session keys, terminal settings, CAPK and EMV reports; their
// refused inputs; and the calls that have nothing to send, which answer 56.
#include "core_test_support.h"

namespace emvcoretest {
namespace {

// Helpers judge the most recent non-acknowledgement hand-out.
class DataCommands : public CoreTest {
 public:
  // Returns an empty string when nothing was sent or the last command has no apiCommandData;
  // otherwise the bytes as spaced hex such as "DF 44 01 00".
  std::string lastData() {
    const auto sent = transport->commands();
    if (sent.empty()) return "";
    const Bytes* data = sent.back().command.get(kApiCommandData).bytes();
    return data ? hexText(*data) : "";
  }
  std::string lastCode() {
    const auto sent = transport->commands();
    return sent.empty() ? "" : sent.back().code();
  }
  // Returns "AB" once per byte; modulusHex(3) gives "ABABAB".
  std::string modulusHex(size_t bytes) {
    std::string out;
    for (size_t i = 0; i < bytes; ++i) out += "AB";
    return out;
  }
};

// repeated("AB", 120) yields 240 hex digits, which is 120 bytes.
std::string repeated(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

TEST_F(DataCommands, EachCommandSendsItsCodeAndItems) {
  struct Row {
    const char* what;
    std::function<void(DataCommands&)> act;
    std::string code;
    std::string data;
  };
  // 496 hex digits make a 248-byte modulus, 0xF8, matching size. Because 248 exceeds 127, the
  // expected modulus length below is written in the two-byte form 81 F8.
  auto capk = std::make_shared<CAPK>();
  capk->location = "01";
  capk->rid = "A000000333";
  capk->index = "02";
  capk->exponent = "03";
  capk->size = "F8";
  capk->checksum = "0102";
  capk->modulus = std::string(496, 'A');
  // Expected data is a run of tag, length, value items. In the first row DF 44 01 00 carries one
  // byte, DF 43 02 00 05 the APDU length 5, and DF 14 05 the five APDU bytes. With EnumValue1 6
  // instead of 5, DF 44 carries 01 and DF 43 is left out.
  const Row rows[] = {
      {"APDU with its length, through the generic function",
       [](DataCommands& t) {
         // Dispatches on the function name to the same APDU command, so its frame must match a
         // direct call with the same inputs.
         t.core->genericVevErarizFunction(Dictionary{{kKey_Wrapper_FunctionName, "sendApdu"},
                                                     {kKey_Wrapper_StringData1, "00A4040000"},
                                                     {kKey_Wrapper_EnumValue1, 5},
                                                     {kKey_Wrapper_IntValue1, 5}});
       },
       "8254", "DF 44 01 00 DF 43 02 00 05 DF 14 05 00 A4 04 00 00"},
      {"APDU padded by the reader",
       [](DataCommands& t) {
         t.core->sendApdu(Dictionary{{kKey_Wrapper_StringData1, "00A4040000"}, {kKey_Wrapper_EnumValue1, 6}});
       },
       "8254", "DF 44 01 01 DF 14 05 00 A4 04 00 00"},
      {"chip power on", [](DataCommands& t) { t.core->powerOnIcc(); }, "8250", ""},
      {"contactless power on without polling data", [](DataCommands& t) { t.core->powerOnNfc(""); }, "8260",
       "DF 33 00 DF 39 02 03 E8"},
      {"contactless exchange", [](DataCommands& t) { t.core->nfcDataExchange("0084000008", 5); }, "8264",
       "DF 44 01 00 DF 43 02 00 05 DF 17 05 00 84 00 00 08"},
      {"single payment-application APDU", [](DataCommands& t) { t.core->zozovExchangeApdu("805C000204"); }, "8234",
       "DF 2B 05 80 5C 00 02 04"},
      {"batch entry with a one-digit key index",
       [](DataCommands& t) {
         // The one-digit key index "7" becomes the single byte 07 under DF 2E, and the eight-digit
         // date 20261213 packs into four bytes under DF 4F.
         t.core->zozovBatchExchangeApdu(Dictionary{{"a", platform::Array{"7", "20261213", "805C000204"}}});
       },
       "8234", "DF 2E 01 07 DF 4F 04 20 26 12 13 DF 2B 05 80 5C 00 02 04"},
      {"PIN with a blank and a card number in groups",
       [](DataCommands& t) { t.core->encryptPin("12 34", "6226 0900 1234 5670"); }, "8236",
       "DF 28 04 01 02 03 04 DF 03 10 36 32 32 36 30 39 30 30 31 32 33 34 35 36 37 30"},
      {"PIN with random number and keys",
       [](DataCommands& t) {
         // The PIN digits go one per byte under DF 28, and the card number's digits as text under
         // DF 03. randomNumber goes under CA and encPinKey under DF 82 54.
         t.core->encryptPin(Dictionary{{"pin", "1234"}, {"pan", "12"}, {"randomNumber", "A1"}, {"encPinKey", "B2"}});
       },
       "8236", "DF 28 04 01 02 03 04 DF 03 02 31 32 CA 01 A1 DF 82 54 01 B2"},
      {"data with method, key source and padding",
       [](DataCommands& t) {
         // Blanks in the data are dropped, so "0011 2233" is sent as four bytes under DF 1E.
         t.core->encryptDataWithSettings(Dictionary{{"data", "0011 2233"},
                                                    {"encryptionMethod", 0},
                                                    {"encryptionKeySource", 1},
                                                    {"encryptionPaddingMethod", 2}});
       },
       "810E", "DF 39 02 03 E8 DF 1E 04 00 11 22 33 DF 5B 04 01 02 03 00"},
      {"data without padding method, working key without check value, key usage",
       [](DataCommands& t) {
         // Without a padding method no DF 5B item is sent. keyUsage 16 is sent as the byte 10
         // under DF 5A.
         t.core->encryptDataWithSettings(Dictionary{{"data", "00"},
                                                    {"encryptionMethod", 0},
                                                    {"encryptionKeySource", 1},
                                                    {"encWorkingKey", "1122"},
                                                    {"initialVector", "33"},
                                                    {"keyUsage", 16},
                                                    {"randomNumber", "44"}});
       },
       "810E", "DF 39 02 03 E8 DF 1E 01 00 DF 5C 02 11 22 DF 1D 01 33 DF 5A 01 10 CA 01 44"},
      {"session key under key 3",
       [](DataCommands& t) {
         // The index goes as one byte under DF 47, the key under DF 4A and the check value under
         // DF 4B.
         t.core->injectSessionKey(Dictionary{{"index", 3}, {"encSK", "0102"}, {"kcv", "ABCDEF"}});
       },
       "8306", "DF 47 01 03 DF 4A 02 01 02 DF 4B 03 AB CD EF"},
      {"session token", [](DataCommands& t) { t.core->verifySessionToken(); }, "802E", ""},
      {"read terminal setting", [](DataCommands& t) { t.core->readTerminalSetting("9F1A"); }, "8270",
       "DF 0A 02 9F 1A"},
      {"update terminal setting of 120 bytes",
       [](DataCommands& t) { t.core->updateTerminalSetting(repeated("AB", 120)); }, "8272",
       "E0 78 " + hexText(H(repeated("AB", 120)))},
      {"CAPK list", [](DataCommands& t) { t.core->getCAPKList(); }, "8280", ""},
      {"CAPK detail at the last location", [](DataCommands& t) { t.core->getCAPKDetail(Dictionary{{"location", "31"}}); },
       "8282", "DF 82 4A 01 31"},
      {"CAPK location by rid and index",
       [](DataCommands& t) { t.core->findCAPKLocation(Dictionary{{"rid", "A000000333"}, {"index", "02"}}); }, "8284",
       "DF 82 4B 05 A0 00 00 03 33 9F 22 01 02"},
      {"CAPK update with a 248-byte modulus", [capk](DataCommands& t) { t.core->updateCAPK(capk); }, "8286",
       "DF 82 4A 01 01 DF 82 4B 05 A0 00 00 03 33 DF 82 4D 01 03 DF 82 4E 81 F8 " + hexText(H(std::string(496, 'A'))) +
           " DF 82 4F 02 01 02 DF 82 50 01 F8 9F 22 01 02"},
      {"EMV report list", [](DataCommands& t) { t.core->getEmvReportList(); }, "8288", ""},
      {"EMV report", [](DataCommands& t) { t.core->getEmvReport("01"); }, "828A", "DF 24 01 01"},
  };
  // Each row tears down and sets up again, so it starts with a new controller, transport and
  // delegate. The first pass also discards the set-up gtest made before the body, and gtest's own
  // tear-down closes the last row.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    // Raises the block size from the default 100 to 1000, above the length of every row's data,
    // the CAPK update included.
    setProduct("0D000001", 1000);
    row.act(*this);
    settle();
    EXPECT_EQ(delegate->errors(), std::vector<std::string>{});
    EXPECT_EQ(lastCode(), row.code);
    EXPECT_EQ(lastData(), row.data);
  }
}

// Each row must report exactly one error and hand out no command, not even an init, since
// commands() keeps everything except acknowledgements.
TEST_F(DataCommands, ARefusedCallReportsItsErrorAndSendsNothing) {
  struct Row {
    const char* what;
    std::function<void(DataCommands&)> act;
    std::string error;
  };
  const std::string invalidHex = "49 ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format.";
  const std::string noData = "46 GlobalEmvEnum_ErrorType_InvalidInput: Data cannot be empty.";
  const std::string notAvailable = "56 ErrorType_CommandNotAvailable: Command not available.";
  const std::string range = "48 GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange: ";
  // Wraps an action so the product is switched to the old ZiriZav, with block size 100, before the
  // action runs.
  const auto onOldZiriZav = [](std::function<void(DataCommands&)> act) {
    return [act](DataCommands& t) {
      t.setProduct(kProductID_OldFW_ZiriZav, 100);
      act(t);
    };
  };
  const Row rows[] = {
      {"an APDU of nine hex digits",
       [](DataCommands& t) {
         // Nine hex digits cannot form whole bytes, so the call fails the hex check.
         t.core->sendApdu(Dictionary{{kKey_Wrapper_StringData1, "00A404000"}, {kKey_Wrapper_EnumValue1, 5}});
       },
       invalidHex},
      {"contactless polling data of odd length", [](DataCommands& t) { t.core->powerOnNfc("123"); }, invalidHex},
      {"contactless data of odd length", [](DataCommands& t) { t.core->nfcDataExchange("123", 2); }, invalidHex},
      {"an empty payment-application APDU", [](DataCommands& t) { t.core->zozovExchangeApdu(""); }, noData},
      {"an empty batch", [](DataCommands& t) { t.core->zozovBatchExchangeApdu({}); }, noData},
      {"a batch entry of two texts",
       [](DataCommands& t) {
         t.core->zozovBatchExchangeApdu(Dictionary{{"a", platform::Array{"01", "805C000204"}}});
       },
       "46 ERROR_INVALID_INPUT_DATA: Array of dataDict count is not 3."},
      {"a batch key index of three digits",
       [](DataCommands& t) {
         // The key index is rejected even though the date field is empty too, so the index length
         // is the error reported for this entry.
         t.core->zozovBatchExchangeApdu(Dictionary{{"a", platform::Array{"001", "", "00"}}});
       },
       "46 ERROR_INVALID_INPUT_DATA: Length of encryptKeyIdex is larger than 2."},
      {"a batch date-time field of fifteen characters",
       [](DataCommands& t) {
         // Fifteen characters are refused, while the eight-character date in the first test is
         // accepted.
         t.core->zozovBatchExchangeApdu(Dictionary{{"a", platform::Array{"01", "202612131200001", "00"}}});
       },
       "46 ERROR_INVALID_INPUT_DATA: Length of dateTimeField is invalid."},
      {"a PIN of thirteen digits", [](DataCommands& t) { t.core->encryptPin("1234567890123", "12"); },
       "49 GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid PIN length."},
      {"a PIN with a letter", [](DataCommands& t) { t.core->encryptPin("12a4", "12"); },
       "49 GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid PIN format."},
      {"a card number with a letter", [](DataCommands& t) { t.core->encryptPin("1234", "62A6"); },
       "49 GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid PAN format."},
      {"data of odd length", [](DataCommands& t) { t.core->encryptDataWithSettings(Dictionary{{"data", "123"}}); },
       "49 GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Data is not hex format."},
      {"a session key of odd length",
       [](DataCommands& t) { t.core->injectSessionKey(Dictionary{{"index", 1}, {"encSK", "012"}, {"kcv", "ABCDEF"}}); },
       "49 ErrorType_InvalidInput_InvalidDataFormat: Invalid encSK."},
      {"a check value of four digits",
       [](DataCommands& t) { t.core->injectSessionKey(Dictionary{{"index", 1}, {"encSK", "0102"}, {"kcv", "ABCD"}}); },
       "49 ErrorType_InvalidInput_InvalidDataFormat: Invalid kcv."},
      {"a session key without index",
       [](DataCommands& t) { t.core->injectSessionKey(Dictionary{{"encSK", "0102"}, {"kcv", "ABCDEF"}}); },
       "46 ErrorType_InvalidInput: Index cannot be null."},
      {"an empty setting read", [](DataCommands& t) { t.core->readTerminalSetting(""); }, range + "TLV is empty."},
      {"a setting of 121 bytes", [](DataCommands& t) { t.core->updateTerminalSetting(repeated("AB", 121)); },
       range + "Max TLV length is 120 bytes."},
      {"CAPK location 32", [](DataCommands& t) { t.core->getCAPKDetail(Dictionary{{"location", "32"}}); },
       range + "location should be within 0x00 to 0x31"},
      {"CAPK location of one character", [](DataCommands& t) { t.core->getCAPKDetail(Dictionary{{"location", "5"}}); },
       "46 ErrorType_InvalidInput: Invalid location input."},
      {"CAPK search without rid", [](DataCommands& t) { t.core->findCAPKLocation(Dictionary{{"index", "02"}}); },
       "46 ErrorType_InvalidInput: Invalid rid input."},
      {"CAPK search without index", [](DataCommands& t) { t.core->findCAPKLocation(Dictionary{{"rid", "A0"}}); },
       "46 ErrorType_InvalidInput: Invalid index input."},
      {"CAPK update without a record", [](DataCommands& t) { t.core->updateCAPK(nullptr); },
       "46 ErrorType_InvalidInput: Invalid CAPK input."},
      {"EMV report without index", [](DataCommands& t) { t.core->getEmvReport_Internal({}); },
       "46 ErrorType_InvalidInput: Missing applicationIndex input."},
      // Calls with nothing to send answer 56 instead of leaving the caller waiting.
      {"master key", [](DataCommands& t) { t.core->injectMasterKey(Dictionary{{"tsk", "00"}}); }, notAvailable},
      {"master key, first step", [](DataCommands& t) { t.core->injectMasterKey_SetTSK_Internal({}); }, notAvailable},
      {"master key, second step", [](DataCommands& t) { t.core->injectMasterKey_SetTKEK_Internal({}); }, notAvailable},
      {"master key, third step", [](DataCommands& t) { t.core->injectMasterKey_SetTCMACK_Internal({}); }, notAvailable},
      {"master key, key bundle", [](DataCommands& t) { t.core->injectMasterKey_InjectKeybundle_Internal({}); },
       notAvailable},
      {"FeliCa read on a current reader", [](DataCommands& t) { t.core->readFelicaCardData("0006"); }, notAvailable},
      {"FeliCa read of odd length", [](DataCommands& t) { t.core->readFelicaCardData("006"); }, invalidHex},
      {"FeliCa read on an old ZiriZav", onOldZiriZav([](DataCommands& t) { t.core->readFelicaCardData("0006"); }),
       notAvailable},
      {"CAPK list on an old ZiriZav", onOldZiriZav([](DataCommands& t) { t.core->getCAPKList(); }), notAvailable},
      {"CAPK detail on an old ZiriZav",
       onOldZiriZav([](DataCommands& t) { t.core->getCAPKDetail(Dictionary{{"location", "01"}}); }), notAvailable},
      {"EMV report list on an old ZiriZav", onOldZiriZav([](DataCommands& t) { t.core->getEmvReportList(); }),
       notAvailable},
      {"contactless power on an old ZiriZav", onOldZiriZav([](DataCommands& t) { t.core->powerOnNfc("00"); }),
       notAvailable},
      {"payment-application APDU on an old ZiriZav",
       onOldZiriZav([](DataCommands& t) { t.core->zozovExchangeApdu("00"); }), notAvailable},
      {"PIN encryption on an old ZiriZav", onOldZiriZav([](DataCommands& t) { t.core->encryptPin("1234", "12"); }),
       notAvailable},
      {"session key on the audio legacy driver",
       [](DataCommands& t) {
         // Switches the product before the call, on the same fixture, so the refusal comes from
         // the product and not from the session key inputs.
         t.setProduct(kProductID_OldFW_RezOvodu, 100);
         t.core->injectSessionKey(Dictionary{{"index", 1}, {"encSK", "0102"}, {"kcv", "ABCDEF"}});
       },
       notAvailable},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TearDown();
    SetUp();
    row.act(*this);
    settle();
    // The list must hold exactly this one error text.
    EXPECT_EQ(delegate->errors(), std::vector<std::string>{row.error});
    EXPECT_TRUE(transport->commands().empty());
  }
}

// With no product known, the command is held while init goes out. Once a product is set and the
// state is idle, continuing after init hands out the held command with its original data.
TEST_F(DataCommands, ACommandHeldForInitIsSentAfterIt) {
  forgetProduct();
  core->findCAPKLocation(Dictionary{{"rid", "A000000333"}, {"index", "02"}});
  settle();
  ASSERT_EQ(transport->commands().size(), 1u);
  // The only hand-out is the init, so the CAPK search has not yet been sent.
  EXPECT_EQ(transport->commands()[0].kind, "btv4Init");
  setProduct("0D000001", 256);
  // The state goes back to idle before continuing, as the fixture does after each reset.
  core->updateControllerState(VevErarizController::kIdle);
  core->continuePreviousCommandAfterInit("Received 0x5001");
  settle();
  EXPECT_EQ(lastCode(), "8284");
  EXPECT_EQ(lastData(), "DF 82 4B 05 A0 00 00 03 33 9F 22 01 02");
}

}  // namespace
}  // namespace emvcoretest
