// Replies of the EMV readers as the transport validates them, for every
// client code: a run of replies (each a length byte and its bytes) through
// one validator, as a session would feed them, with collected Bluetooth 2.0
// chunks finished by the delayed call.

#include <functional>

#include "fuzz_support.h"
#include "readers/emv/transport/validate_signal_result.h"

namespace {

// Runs the delayed call when the harness says so instead of after a time.
class ManualScheduler : public GA_DelayedCallScheduler {
 public:
  void schedule(double, std::function<void()> call) override { call_ = std::move(call); }
  void cancel() override { call_ = nullptr; }
  void runPending() {
    auto call = std::move(call_);
    call_ = nullptr;
    if (call) call();
  }

 private:
  std::function<void()> call_;
};

// Reads what a finished validation leaves, as the transport controller does.
class Observer : public GA_ValidateSignalResultObserver {
 public:
  void validateSignalResultDidFinish(GA_ValidateSignalResult& validator) override {
    validator.commandDataResult();
    validator.commandDataResultDict();
    GA_ValidateSignalResult::eventCodeForValidationState(validator.getCmdOrAckValidationState());
    validator.SetCmdOrAckValidationState(0);
  }
};

}  // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const int32_t clientCode = in.byte() % 15;  // 14: codes that validate nothing
  const int32_t subProtocol = in.byte();
  auto scheduler = std::make_shared<ManualScheduler>();
  auto observer = std::make_shared<Observer>();
  GA_ValidateSignalResult validator;
  validator.setObserver(observer);
  validator.setDelayedCallScheduler(scheduler);
  validator.setCmdSetDict(platform::Dictionary{{"kCmd_GetKsn", 0x30}, {"kFormatID_0x31", 0x31},
                                               {"kSwipeError_0x32", 0x32}});
  while (in.remaining() > 0) {
    const uint8_t control = in.byte();
    platform::Bytes reply = in.chunk();
    // Mostly the reply's own length; sometimes a length that disagrees with it.
    int32_t length = (control & 0x80) ? static_cast<int32_t>(in.byte()) - 8 : static_cast<int32_t>(reply.size());
    validator.validateForClientCode(clientCode, subProtocol, length, reply, (control & 1) != 0);
    if (control & 2) scheduler->runPending();
  }
  scheduler->runPending();
  GA_ValidateSignalResult::getExpectedCommandLength_C11(platform::Bytes(data, data + size));
  GA_ValidateSignalResult::removeByteStuffing(platform::Bytes(data, data + size));
  return 0;
}
