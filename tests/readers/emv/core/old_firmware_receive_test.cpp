// A reader on the jack answering the held Init in its old command set is handed
// to the audio legacy driver: the held command is replayed to it, and an amount
// kept while the reader was unknown follows it.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/readers/emv/core/core_test_support.h"

namespace emvcoretest {
namespace {

struct RecordingLegacy : VevErarizLegacyDrivers {
  std::mutex mutex;
  std::vector<std::string> calls;
  Dictionary amount;

  int32_t getRezOvodu0ControllerState() override { return 1; }
  int32_t getZiriZav0ControllerState() override { return 1; }
  void updateRezOvodu0ControllerState(int32_t) override {}
  void updateZiriZav0ControllerState(int32_t) override {}
  void switchToRezOvodu0() override { record("switchToRezOvodu0"); }
  void switchToZiriZav0(int32_t) override { record("switchToZiriZav0"); }
  std::optional<Value> forwardCommand(int32_t apiCore, const std::string& operation,
                                      const Dictionary& arguments) override {
    record(std::to_string(apiCore) + " " + operation);
    if (operation == "setAmount:") {
      std::lock_guard lock(mutex);
      amount = arguments;
      return Value(true);
    }
    return Value();
  }
  void record(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
};

class OldFirmwareOnTheJack : public CoreTest {};

TEST_F(OldFirmwareOnTheJack, TheHeldCommandAndTheKeptAmountGoToTheAudioDriver) {
  auto legacy = std::make_shared<RecordingLegacy>();
  VevErarizController::installLegacyDrivers(legacy);
  core->setCommMode(1);
  forgetProduct();

  const Dictionary amount{{"amount", "12.50"}, {"cashbackAmount", "0"}, {"currencyCode", "156"},
                          {"transactionType", 0}};
  ASSERT_TRUE(core->setAmount(amount));  // kept: the reader is not known yet
  core->checkCard(Dictionary{});         // held behind the Init it sends
  settle();

  receive(Dictionary{{"SwitchAPI_isReceivedOldFirmwareCommand", true},
                     {"SwitchAPI_OldCommandData", platform::Bytes{0xF1, 0x50, 0x00}}});

  std::lock_guard lock(legacy->mutex);
  EXPECT_EQ(legacy->calls, (std::vector<std::string>{"switchToRezOvodu0", "1 checkCard:", "1 setAmount:"}));
  EXPECT_EQ(legacy->amount.get("amount").asString(), "12.50");
  EXPECT_EQ(legacy->amount.get("currencyCode").asString(), "156");
}

}  // namespace
}  // namespace emvcoretest
