// The ZiriZav front's forwards of the commands beyond the sale: each reaches the
// core and leaves as its own command; encryptData wraps its argument.
#include "core_test_support.h"

#include "readers/emv/core/ZiriZavController.h"

namespace emvcoretest {
namespace {

// Collects each error the front reports as one "code message" string, so a test can compare the
// whole list in a single EXPECT_EQ.
class ErrorRecorder : public ZiriZavControllerDelegate {
 public:
  // Only onZiriZavError appends here; SetUp clears it, so each row starts with no errors.
  std::vector<std::string> errors;  // main thread only
  void onZiriZavError(int32_t error, const std::string& message) override {
    errors.push_back(std::to_string(error) + " " + message);
  }
};

class DataFront : public CoreTest {
 public:
  // The order matters: the core is set up before the shared front is taken, and the recorder is
  // emptied before it becomes the delegate again. The loop below reruns SetUp on the same fixture
  // object, so without the clear the errors from earlier rows would still be in the list.
  void SetUp() override {
    CoreTest::SetUp();
    front = ZiriZavController::sharedController();
    app->errors.clear();
    front->setDelegate(app);
  }
  // The front handle is released before CoreTest tears down, so no reference to the controller
  // outlives the core it forwards to.
  void TearDown() override {
    front.reset();
    CoreTest::TearDown();
  }
  std::shared_ptr<ZiriZavController> front;
  // This is created once per fixture object and reused across every SetUp call in the loop.
  std::shared_ptr<ErrorRecorder> app = std::make_shared<ErrorRecorder>();
};

TEST_F(DataFront, EachForwardLeavesAsItsCommand) {
  struct Row {
    const char* what;
    std::function<void(ZiriZavController&)> act;
    std::string frame;  // code and data
  };
  const Row rows[] = {
      {"chip power on", [](ZiriZavController& f) { f.powerOnIcc(); }, "8250"},
      {"chip power off", [](ZiriZavController& f) { f.powerOffIcc(); }, "8252"},
      {"payment-application APDU", [](ZiriZavController& f) { f.zozovExchangeApdu("00B0"); }, "8234 DF 2B 02 00 B0"},
      {"batch", [](ZiriZavController& f) { f.zozovBatchExchangeApdu(Dictionary{{"x", platform::Array{"1", "", "00"}}}); },
       "8234 DF 2E 01 01 DF 4F 00 DF 2B 01 00"},
      {"PIN", [](ZiriZavController& f) { f.encryptPin("1234", "1"); }, "8236 DF 28 04 01 02 03 04 DF 03 01 31"},
      {"PIN from a dictionary", [](ZiriZavController& f) { f.encryptPin(Dictionary{{"pin", "0000"}, {"pan", ""}}); },
       "8236 DF 28 04 00 00 00 00 DF 03 00"},
      {"data", [](ZiriZavController& f) { f.encryptData("AB"); }, "810E DF 39 02 03 E8 DF 1E 01 AB"},
      {"no data", [](ZiriZavController& f) { f.encryptData(platform::Value()); }, "810E DF 39 02 03 E8 DF 1E 00"},
      {"data with settings",
       [](ZiriZavController& f) { f.encryptDataWithSettings(Dictionary{{"data", "AB"}, {"randomNumber", "01"}}); },
       "810E DF 39 02 03 E8 DF 1E 01 AB CA 01 01"},
      {"session key",
       [](ZiriZavController& f) { f.injectSessionKey(Dictionary{{"index", 15}, {"encSK", ""}, {"kcv", "000000"}}); },
       "8306 DF 47 01 15 DF 4A 00 DF 4B 03 00 00 00"},
      {"setting read", [](ZiriZavController& f) { f.readTerminalSetting("9F1A"); }, "8270 DF 0A 02 9F 1A"},
      {"setting update", [](ZiriZavController& f) { f.updateTerminalSetting("9F1A020156"); },
       "8272 E0 05 9F 1A 02 01 56"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // TearDown followed by SetUp gives each row a fresh front and transport, so exactly one
    // command is expected for it.
    TearDown();
    SetUp();
    row.act(*front);
    settle();
    EXPECT_EQ(app->errors, std::vector<std::string>{});
    const auto sent = transport->commands();
    ASSERT_EQ(sent.size(), 1u);
    const Bytes* data = sent[0].command.get(kApiCommandData).bytes();
    // When there is no data, or the data is empty, no trailing space is added; the chip power on
    // row compares to "8250" alone.
    const std::string dataText = data && !data->empty() ? " " + hexText(*data) : "";
    EXPECT_EQ(sent[0].code() + dataText, row.frame);
  }
  // The master key has nothing to send: the front's caller hears error 56.
  TearDown();
  SetUp();
  // An empty key gives the front nothing to send, so no command goes out.
  front->injectMasterKey({});
  settle();
  // The expected code goes through convertGlobalEnumToZiriZavEnum, so the test follows the front's
  // own mapping of global error 56.
  EXPECT_EQ(app->errors, std::vector<std::string>{std::to_string(ZiriZavController::convertGlobalEnumToZiriZavEnum(56)) +
                                                  " ErrorType_CommandNotAvailable: Command not available."});
}

}  // namespace
}  // namespace emvcoretest
