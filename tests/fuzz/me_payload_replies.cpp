// Reply and notification bodies of the ME-series reader decoded by the
// payload serializer, for the reader's own commands and for a command with a
// field of every kind.

#include "MTypeSDK/RIRUD/NLPayloadSerializer.h"
#include "MTypeSDK/RIRUD/NLDeviceControlCommands.h"
#include "fuzz_support.h"
#include "me_fields.h"

namespace {

std::shared_ptr<NLDeviceCommand> commandFor(uint8_t choice) {
  switch (choice % 8) {
    case 0: return std::make_shared<NLCmdDeviceGetTime>();
    case 1: return std::make_shared<NLCmdGetDeviceParams>();
    case 2: return std::make_shared<NLCmdUpdateAppOrFirmware>();
    case 3: return std::make_shared<NLCmdDeviceEcho>();
    case 4: return std::make_shared<NLCmdGetBatteryInfo>();
    case 5: return std::make_shared<NLCmdCancelAndReset>();
    default: return std::make_shared<FuzzEveryFieldCommand>();
  }
}

}  // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  auto command = commandFor(in.byte());
  platform::Bytes body = in.rest();
  static NLMEPayloadSerializer serializer;
  if (auto response = serializer.loadDeviceResponse(*command, body)) response->classInfo().name();
  serializer.loadNotifiedDeviceResponse(*command, body);
  // Decoding errors go on the shared stack: emptied, so that each input
  // leaves nothing behind (the fuzzer's leak check stays quiet and fast).
  NLExceptionErrorStack::sharedInstance().clearAll();
  return 0;
}
