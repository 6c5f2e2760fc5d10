// Reply and notification bodies of the ME-series reader decoded by the
// payload serializer, for the reader's own commands and for a command with a
// field of every kind.

#include "MTypeSDK/RIRUD/NLPayloadSerializer.h"
#include "MTypeSDK/RIRUD/NLCardReaderCommands.h"
#include "MTypeSDK/RIRUD/NLDeviceControlCommands.h"
#include "MTypeSDK/RIRUD/NLDeviceInfoCommands.h"
#include "MTypeSDK/RIRUD/NLICCardCommands.h"
#include "MTypeSDK/RIRUD/NLKeypadCommands.h"
#include "MTypeSDK/RIRUD/NLMenuCommands.h"
#include "MTypeSDK/RIRUD/NLPinKeyCommands.h"
#include "MTypeSDK/RIRUD/NLPrinterCommands.h"
#include "fuzz_support.h"
#include "me_fields.h"

namespace {

std::shared_ptr<NLDeviceCommand> commandFor(uint8_t choice) {
  switch (choice % 16) {
    case 0: return std::make_shared<NLCmdDeviceGetTime>();
    case 1: return std::make_shared<NLCmdGetDeviceParams>();
    case 2: return std::make_shared<NLCmdUpdateAppOrFirmware>();
    case 3: return std::make_shared<NLCmdDeviceEcho>();
    case 4: return std::make_shared<NLCmdGetBatteryInfo>();
    case 5: return std::make_shared<NLCmdCancelAndReset>();
    // Replies with decoding of their own: device identity, swipe results,
    // card reader masks, PIN blocks, keypad input, menus, IC tests, printer.
    case 8: return std::make_shared<NLCmdGetDeviceInfo>();
    case 9: return std::make_shared<NLME11CmdGetDeviceInfo>();
    case 10: return std::make_shared<NLCmdReadSimposResult>();
    case 11: return std::make_shared<NLME11CmdOpenAndReadSimposResult>();
    case 12: return std::make_shared<NLCmdOpenCardReader>();
    case 13: return std::make_shared<NLCmdStartStandardPinInput>();
    case 14: return (choice & 0x80) ? std::shared_ptr<NLDeviceCommand>(std::make_shared<NLCmdInputData>())
                                    : std::make_shared<NLCmdShowMenu>();
    case 15: return (choice & 0x80) ? std::shared_ptr<NLDeviceCommand>(std::make_shared<NLCmdICCardTest>())
                                    : std::make_shared<NLCmdGetStatus>();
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
