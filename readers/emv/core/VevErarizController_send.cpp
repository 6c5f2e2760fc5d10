// API frame validation, the gate, command generation, blocks and acknowledgements,
// the receive path, and the resend timer.
#include <algorithm>
#include <cstdio>

#include "platform/foundation/hex.h"
#include "platform/foundation/log.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread.h"
#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/transport/transport_toolbox.h"

using platform::Bytes;
using platform::Dictionary;
using platform::Value;

namespace {

// kInit and kStartUp are the link commands. The gate skips the product and state checks for them,
// and handleSendHugeData sends them without a session token or block splitting.
constexpr const char* kInit = "HostCmd_Init_0x50";
// When this name is held as the command after init, GenerateCommandInSubThreadWithDelay plays two
// tones instead of a frame. A swiper reply or a timeout then answers PS_onReturnDeviceHere with
// false.
constexpr const char* kToneCheck = "HostCmd_IsDeviceHere_Freq_9000and5000";
// Error text for a reader that stopped answering. It is raised after the final expiry, after a
// lost block wait, or after a resend request past the end of the blocks.
constexpr const char* kDeviceNoRespond = "VevErarizErrorType_CommError - DeviceNoRespond";

// Set while the send thread hands a channel acknowledgement to the transport:
// the transport reports that hand-out like any other, and it must not put the
// controller back into waiting for a response after the reply has been decoded.
thread_local bool tSendingChannelAck = false;

std::string frameByteHex(uint8_t b) {
  // Two uppercase hex digits for one byte; the buffer holds them and the terminator.
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", b);
  return buf;
}

int32_t blockSizeOf(const Dictionary& product) {
  // The reader's largest receive block; zero or below means frames are sent whole.
  return static_cast<int32_t>(product.get(kKey_deviceProductDict_FirmwareMaxReceiveBlockSize).asInt());
}

}  // namespace

// ---------------------------------------------------------------- API frame

Dictionary VevErarizController::validateChannelData(const Bytes& frame) {
  // Reads an API frame as: bytes 0–1 command code, byte 2 status in its low four bits and battery
  // level in its top two, bytes 3–4 a big-endian data length, then the data and a final CRC8 over
  // all bytes before it. A frame with length 0x0003 must be exactly 9 bytes. Failures come back
  // under kApiCmdValidationError; stop-action failures have already raised their error.
  const auto fail = [](const char* why) { return Dictionary{{kApiCmdValidationError, why}}; };
  // Six bytes is the header plus the CRC with no data.
  if (frame.size() < 6) return fail(kApiCmdValidationError_Length);
  // The frame is stored as the previous one before any check, so even a rejected frame is what the
  // next frame is compared with.
  const bool same = temp_->with([&](auto& f) {
    const Value* prev = f.allCommandDataDict.find(kKey_AllCommandData_PreviousChannelData);
    const bool equal = prev && prev->bytes() && *prev->bytes() == frame;
    f.allCommandDataDict.set(kKey_AllCommandData_PreviousChannelData, frame);
    return equal;
  });
  const std::string code = frameByteHex(frame[0]) + frameByteHex(frame[1]);
  const uint8_t status = frame[2] & 0x0F;
  // Statuses 0 and F pass. A, C and any unknown status stop the frame with an error. B and D stop
  // it too, except for command code 002B, which passes with either.
  switch (status) {
    case 0x0:
    case 0xF:
      break;
    case 0xA:
      raiseError(55, "ErrorType_CommError: Invalid session.");
      return fail(kApiCmdValidationError_StopAction);
    case 0xB:
      if (code == "002B") break;
      // Raised on the next pass of this thread's loop, after the receive path has settled.
      scheduleOnCurrentLoop("PS_onError:", [self = shared_from_this()] { self->raiseError(59, "ErrorType_DeviceBusy"); },
                            0);
      return fail(kApiCmdValidationError_StopAction);
    case 0xC:
      raiseError(46, "ErrorType_InvalidInput: Data value not support");
      return fail(kApiCmdValidationError_StopAction);
    case 0xD:
      if (code == "002B") break;
      raiseError(56, "ErrorType_CommandNotAvailable: Command not available.");
      return fail(kApiCmdValidationError_StopAction);
    default:
      // The text stays as the readers' API has it; the log names the real status.
      platform::log::info(kLogTag, "Unknown command status " + frameByteHex(status) + " for 0x" + code);
      raiseError(46, "ErrorType_InvalidInput: Unknown Status 01. Please update API.");
      return fail(kApiCmdValidationError_StopAction);
  }
  // Battery level 1 reports a low battery and goes on decoding, level 2 reports it with the other
  // value and stops the frame, and 0 and 3 pass silently.
  switch (frame[2] >> 6) {
    case 1:
      PS_onBatteryLow(Dictionary{{kKey_Wrapper_CallbackName, "onBatteryLow"}, {kKey_Wrapper_EnumValue1, 31}});
      break;
    case 2:
      PS_onBatteryLow(Dictionary{{kKey_Wrapper_CallbackName, "onBatteryLow"}, {kKey_Wrapper_EnumValue1, 32}});
      return fail(kApiCmdValidationError_StopAction);
    default:
      break;
  }
  const int32_t length = frame[3] << 8 | frame[4];
  // The stated length must fit after the five-byte header, and the frame must be exactly that
  // length plus six.
  if (!GA_TransportToolbox::isValidSubstringRange(static_cast<int32_t>(frame.size()), 5, length) ||
      frame.size() != static_cast<size_t>(length) + 6)
    return fail(kApiCmdValidationError_Length);
  const Bytes body(frame.begin(), frame.end() - 1);
  // The CRC covers the header and data, everything but the last byte.
  if (GA_TransportToolbox::CalculateCrc8(body) != frame.back()) return fail(kApiCmdValidationError_Crc);
  // The returned data leaves out the header and the CRC byte.
  return Dictionary{{kApiCommandID, code},
                    {kApiCommandData, Bytes(frame.begin() + 5, frame.begin() + 5 + length)},
                    {"isEqualToPreviousChannelData", same}};
}

// ---------------------------------------------------------------- gate

bool VevErarizController::isUnknownProduct() {
  // The product counts as unknown until deviceProductID is set in the product dictionary.
  // handleTimeout clears that dictionary, so the next command first sends an init.
  return temp_->with([](auto& f) { return !f.deviceProductDict.contains(kKey_deviceProductDict_deviceProductID); });
}

bool VevErarizController::isAllowToSendCommand(const std::string& cmdName, const std::string& functionName,
                                               const Dictionary* input) {
  // Checks run in a fixed order, and the first failure raises its error or callback and returns
  // false, so the caller sends nothing. Passing clears pending timers and, on the TLV core,
  // registers the transport for this controller.
  auto& t = transport();
  if (t.isReleasedAudioResource()) initAllObject();

  // Mode 1 is audio and needs microphone permission, mode 0 is refused as invalid, and mode 3
  // needs Bluetooth powered on; modes 2 and 3 are the two Bluetooth transports chosen below.
  const int32_t mode = getCurrentCommMode();
  if (mode == 1 && !t.isAllowMicrophoneUsage()) {
    raiseError(70, "ErrorType_AudioRecordingPermissionDenied");
    return false;
  }
  if (mode == 0) {
    triggerInvalidModeError_Unknown();
    return false;
  }
  if (mode == 3 && t.isCBCentralManagerStatePoweredOff()) {
    PS_onRequestEnableBluetoothInSettings({});
    return false;
  }
  // With no BTv2 device connected, any function but sendStartUpCommand is refused in two cases: a
  // start-up is in flight, or old firmware has answered start-up and the init reply is awaited.
  if (!t.isConnectedBTv2Device() && functionName != "sendStartUpCommand") {
    const bool startingUp = temp_->with([](auto& f) {
      return f.allCommandDataDict.get(kApiCommandName).asString() == kStartUp ||
             f.allCommandDataDict.get(kKey_AfterRec0x66AndSent0x50_Waiting0x51or0x5001).asBool();
    });
    if (startingUp) {
      raiseError(54, "ErrorType_CommLinkUninitialized: BTv4 connection process is not yet completed.");
      return false;
    }
  }
  const bool linkCommand = cmdName == kInit || cmdName == kStartUp;
  // For an unknown product the gate holds the command name, function name and any non-empty input.
  // It sends init without the gate and refuses this call; continuePreviousCommandAfterInit later
  // replays the held function.
  if (!linkCommand && isUnknownProduct()) {
    temp_->with([&](auto& f) {
      f.deviceProductDict.set(kKey_CmdNameAfterInitCmd, cmdName);
      f.deviceProductDict.set(kKey_Wrapper_FunctionName, functionName);
      if (input && !input->empty()) f.deviceProductDict.set(kKey_CmdDataDictAfterInitCmd, *input);
    });
    init0x50(true, "init0x50 Unknown Product 3");
    return false;
  }
  // Other commands need a live link and no command awaiting a response, in this controller or in
  // either legacy controller.
  if (!linkCommand) {
    const int32_t state = state_.load();
    if (state == kCommLinkUninitialized) {
      forceStopOtaController();
      raiseError(54, "VevErarizErrorType_CommLinkUninitialized");
      return false;
    }
    auto l = legacy();
    if (state == kWaitingForResponse || (l && (l->getRezOvodu0ControllerState() == kWaitingForResponse ||
                                               l->getZiriZav0ControllerState() == kWaitingForResponse))) {
      raiseError(53, "VevErarizErrorType_IllegalStateException");
      return false;
    }
  }
  // The command name must be in the format protocol's command set, or error 55 is raised.
  if (!VevErariz_FormatProtocol::sharedInstance()->GetCmdSetDict().contains(cmdName)) {
    raiseError(55, "VevErarizErrorType_CommError: Err_URCID_1");
    return false;
  }
  const bool printing = temp_->with([](auto& f) { return f.printModeDict.get("isCalledStartPrinting").asBool(); });
  // During printing only the two print commands may go out.
  if (printing && cmdName != "HostCmd_StartPrintMode_0x8108" && cmdName != "HostCmd_SendPrintData_0x8116") {
    raiseError(59, "GlobalEmvEnum_ErrorType_DeviceBusy: Printing operation has not yet completed.");
    return false;
  }
  // Pending timeout checks are cancelled before the new command starts its own timer.
  stopTimerInAllThread();
  // While a legacy driver serves the reader the transport stays registered to
  // it: the driver registers again with each command it sends, and taking the
  // transport back for client 13 in between would change its settings under a
  // frame the driver's thread is still building.
  if (getApiCoreFormat() == kApiCoreTlv) updateClientSetting();
  return true;
}

// Clears only the per-command fields and the block buffers. The device-info type, the card-number
// flag, the start-up waiting flag and the previous channel data are kept across commands.
void VevErarizController::resetAllCommandDataDict() {
  temp_->with([](auto& f) {
    f.allReceivedDataDict.clear();
    f.allBlockData.clear();
    auto& c = f.allCommandDataDict;
    c.set(kApiCommandName, "");
    c.set(kApiCommandID, "");
    c.set(kApiCommandData, Bytes{});
    c.set(kIntChannelStatus, 0);
    c.set(kCurrentBlockIndex, 0);
    c.set(kMaxBlockIndex, 0);
    c.set(kIsResend, false);
    c.set(kIsAudioCommand, false);
    c.set(kIsRequireChannelEncryption, false);
  });
}

void VevErarizController::init0x50(bool checkWithGate, std::string_view) {
  // With checkWithGate false none of the gate's checks run, including its clearing of pending
  // timers. Init always goes out with the fixed data 10 03 E8.
  if (checkWithGate && !isAllowToSendCommand(kInit, "init0x50:callFrom:", nullptr)) return;
  resetAllCommandDataDict();
  temp_->with([](auto& f) {
    f.allCommandDataDict.set(kApiCommandID, "50");
    f.allCommandDataDict.set(kApiCommandName, kInit);
    f.allCommandDataDict.set(kApiCommandData, Bytes{0x10, 0x03, 0xE8});
  });
  handleSendHugeData();
}

void VevErarizController::continuePreviousCommandAfterInit(std::string_view) {
  struct Held {
    bool any = false;
    bool deviceHere = false;
    std::string function;
    Dictionary input;
  };
  // Replays the command the gate held while the product was unknown. The held function name is
  // read and erased under one lock, so each hold replays once. An isDeviceHere request is answered
  // true at once, since the reader has replied to init.
  const Held held = temp_->with([](auto& f) {
    Held h;
    if (!f.deviceProductDict.contains(kKey_Wrapper_FunctionName)) return h;
    h.any = true;
    if (f.allCommandDataDict.get(kKey_AllCommandData_getDeviceInfoType).asString() == "isDeviceHere") {
      f.allCommandDataDict.set(kKey_AllCommandData_getDeviceInfoType, "");
      h.deviceHere = true;
      return h;
    }
    h.function = f.deviceProductDict.get(kKey_Wrapper_FunctionName).asString();
    f.deviceProductDict.erase(kKey_Wrapper_FunctionName);
    if (const auto* d = f.deviceProductDict.get(kKey_CmdDataDictAfterInitCmd).dictionary()) h.input = *d;
    return h;
  });
  if (!held.any) return;
  if (held.deviceHere) {
    PS_onReturnDeviceHere(Dictionary{{kKey_Wrapper_BoolStatus1, true}});
    return;
  }
  if (held.function.empty()) return;
  const auto& table = replayTable();
  const auto it = table.find(held.function);
  // A held name missing from replayTable is logged and dropped, with no error to the caller.
  if (it == table.end()) {
    platform::log::error(kLogTag, "ERROR - API Selector Error 1");
    return;
  }
  auto op = it->second;
  // Scheduled for the next pass of this thread's loop, so the replayed command's gate runs after
  // the current receive path has finished.
  scheduleOnCurrentLoop(held.function, [self = shared_from_this(), op, input = held.input] { op(*self, input); }, 0);
}

void VevErarizController::appendVendorSessionTokenData() {
  struct Token {
    bool skip = true;
    std::string mk, rn;
  };
  // Adds the DD session-token item except for init and start-up, or when the stored MK or random
  // number is empty or not valid hex. The SK is DES-ECB over the random number and MK and is
  // stored even when empty. Only handleSendHugeData calls this, before framing; resends reuse the
  // stored data, so the item is not appended twice.
  const Token token = temp_->with([](auto& f) {
    Token t;
    const std::string name = f.allCommandDataDict.get(kApiCommandName).asString();
    t.skip = name == kStartUp || name == kInit;
    t.mk = f.SessionToken_MK;
    t.rn = f.SessionToken_RandomNumber;
    return t;
  });
  if (token.skip || token.mk.empty() || token.rn.empty()) return;
  if (!platform::hex::decode(token.mk) || !platform::hex::decode(token.rn)) return;
  const Bytes sk = GA_TransportToolbox::encrypt_DES_ECB(GA_TransportToolbox::hexStringToBytes(token.rn),
                                                        GA_TransportToolbox::hexStringToBytes(token.mk));
  const std::string skHex = GA_TransportToolbox::nsDataToHexString(sk);
  temp_->with([&](auto& f) {
    f.SessionToken_SK = skHex;
    if (skHex.empty()) return;
    Bytes data;
    if (const auto* b = f.allCommandDataDict.get(kApiCommandData).bytes()) data = *b;
    const auto item = VevErariz_FormatProtocol::getTlvData("DD", Value(skHex));
    if (item) data.insert(data.end(), item->begin(), item->end());
    f.allCommandDataDict.set(kApiCommandData, data);
  });
}

// ---------------------------------------------------------------- generation

void VevErarizController::GenerateCommand(bool isResend, bool isDecreaseSendTryLeft, bool isStartNewTimer) {
  const int32_t mode = getCurrentCommMode();
  // A new command sets four tries, and a resend spends one only when isDecreaseSendTryLeft is set.
  // With fewer than one try left nothing is sent and the state goes idle. A timeout resend with
  // two tries left goes out with one left, and the next timeout ends the command.
  const bool send = temp_->with([&](auto& f) {
    if (isDecreaseSendTryLeft) --f.sendTryLeft;
    if (!isResend) f.sendTryLeft = 4;
    if (f.sendTryLeft < 1) return false;
    f.allCommandDataDict.set(kIsResend, isResend);
    f.allCommandDataDict.set(kIsStartNewTimer, isStartNewTimer);
    f.allCommandDataDict.set(kIsAudioCommand, mode == 1);
    return true;
  });
  if (!send) {
    updateControllerState(kIdle);
    return;
  }
  // Framing and sending run on the send-and-decode thread.
  platform::performOn(temp_->sendAndDecodeThread(), [self = shared_from_this()] { self->GenerateCommandInSubThread(); },
                      false);
}

void VevErarizController::GenerateCommandInSubThreadWithDelay() {
  auto& t = transport();
  // A held tone check sets tries to zero, so the first expiry of its 1.9 s timer is final and
  // handleTimeout reports no device; two tones are played instead of a frame.
  const bool toneCheck = temp_->with([](auto& f) {
    if (f.deviceProductDict.get(kKey_CmdNameAfterInitCmd).asString() != kToneCheck) return false;
    f.sendTryLeft = 0;
    return true;
  });
  if (toneCheck) {
    startNewTimer(1.9, 0, false, "IsDeviceHere");
    t.GenerateTone_Frequency(9000, 0.8, 5000, 0.1);
    return;
  }
  const int32_t apiCore = getApiCoreFormat();
  const double receivedFrequency = t.receivedFrequency();
  struct Plan {
    std::string name;
    int32_t frequency = 11025;
    bool startTimer = false;
    double timeout = 2.0;
    int32_t tries = 0;
    Dictionary command;
  };
  const Plan plan = temp_->with([&](auto& f) {
    Plan p;
    auto& c = f.allCommandDataDict;
    p.name = c.get(kApiCommandName).asString();
    // Any resend sets isDeviceRequireLowOutputFreq, and nothing here clears it, so legacy audio
    // cores stay at 3000 afterwards.
    if (c.get(kIsResend).asBool()) f.isDeviceRequireLowOutputFreq = true;
    // Output frequency: init uses 3000 and the TLV core 11025. Legacy cores use 11025 only when
    // the received frequency is 7350 and no resend has lowered it, else 3000.
    if (p.name == kInit)
      p.frequency = 3000;
    else if (apiCore == kApiCoreTlv)
      p.frequency = 11025;
    else
      p.frequency = receivedFrequency == 7350 && !f.isDeviceRequireLowOutputFreq ? 11025 : 3000;
    const Value* log = f.deviceProductDict.find(kKey_deviceProductDict_IsLogChannelCommand);
    // The channel-logging flag defaults to true when the product dictionary lacks it.
    c.set(kKey_deviceProductDict_IsLogChannelCommand, log ? log->asBool() : true);
    p.startTimer = c.get(kIsStartNewTimer).asBool();
    // When a new timer is asked for, named commands replace the 2.0 s default and the try count.
    // Force disconnect gets 0.3 s and 2, start-up and init 1.0 s and 4, StartEmv 3.0 s and 3, OTA
    // its stored values or 6.0 s and 4. A device-here check gets 0.45 s and 4, overriding the init
    // values. Other commands keep their current tries.
    if (p.startTimer) {
      if (p.name == "HostCmd_ForceDisconnectBT_0x802A") {
        p.timeout = 0.3;
        f.sendTryLeft = 2;
      }
      if (p.name == kStartUp || p.name == kInit) {
        p.timeout = 1.0;
        f.sendTryLeft = 4;
      }
      if (p.name == "HostCmd_StartEmv_0x8200") {
        p.timeout = 3.0;
        f.sendTryLeft = 3;
      }
      if (p.name == "HostCmd_OTA_GenericCmd_0x8300") {
        if (c.contains(kKey_AllCommandData_OTA_resendCount)) {
          // The stored OTA timeout is read as whole seconds.
          p.timeout = static_cast<double>(c.get(kKey_AllCommandData_OTA_resendTimeout).asInt());
          f.sendTryLeft = static_cast<int32_t>(c.get(kKey_AllCommandData_OTA_resendCount).asInt());
        } else {
          p.timeout = 6.0;
          f.sendTryLeft = 4;
        }
      }
      if ((p.name == "HostCmd_GetDeviceInfo_0x8000" || p.name == kInit) &&
          c.get(kKey_AllCommandData_getDeviceInfoType).asString() == "isDeviceHere") {
        p.timeout = 0.45;
        f.sendTryLeft = 4;
      }
      p.tries = f.sendTryLeft;
    }
    const int32_t mode = f.communicationMode;
    // BTv2 commands other than init get -1 for block size and next-block delay, and BTv4 commands
    // ask for a response except OTA and print data. In the remaining modes non-init commands are
    // marked not FSK.
    if (mode == 2 && p.name != kInit) {
      c.set(kBlockSize, -1);
      c.set(kSendNextBlockDelay, -1.0);
    } else if (mode == 3) {
      c.set(kIsWithResponse,
            p.name == kInit ? true : p.name != "HostCmd_OTA_GenericCmd_0x8300" && p.name != "HostCmd_SendPrintData_0x8116");
    } else if (mode != 2 && p.name != kInit) {
      c.set(kIsFSK, false);
    }
    p.command = c;
    return p;
  });
  t.setOutputFrequency(plan.frequency);
  // startNewTimer also resets the try count to the planned tries.
  if (plan.startTimer) startNewTimer(plan.timeout, plan.tries, false, plan.name);

  const int32_t mode = getCurrentCommMode();
  Bytes data;
  if (const auto* b = plan.command.get(kApiCommandData).bytes()) data = *b;
  // Init takes a fixed form on each transport with command ID 0x50; the audio form repeats the
  // data 10 03 E8 that init0x50 sets.
  if (mode == 2) {
    if (plan.name == kInit)
      t.sendBTv2Data_OldCmdFormat(Dictionary{{"cCmdID", 0x50},
                                             {"isResend", false},
                                             {"blockSize", -1},
                                             {"sendNextBlockDelay", -1.0},
                                             {"data", data}});
    else
      t.sendBTv2Data(plan.command);
  } else if (mode == 3) {
    if (plan.name == kInit)
      t.sendBTv4Data(0x50, false, data, 0, true);
    else
      t.sendBTv4Data(plan.command);
  } else {
    if (plan.name == kInit)
      t.GenerateCommand(0x50, false, Bytes{0x10, 0x03, 0xE8});
    else
      t.GenerateAudioCommand(plan.command);
  }
}

// ---------------------------------------------------------------- public command pattern

void VevErarizController::runPublicCommand(const std::string& cmdName, const std::string& functionName,
                                           const Dictionary* input,
                                           const std::function<std::optional<Bytes>()>& build,
                                           const std::function<bool(int32_t)>& legacyRoute) {
  // The order is gate, then build, which may raise its own error and return nothing, then the core
  // check. Because build runs first, input checks apply to legacy cores too. A legacy core goes to
  // the route, and error 56 is raised when there is none or it returns false. On the TLV core the
  // ID is looked up by name and the data sent through handleSendHugeData.
  if (!isAllowToSendCommand(cmdName, functionName, input)) return;
  // With no build function the command goes out with empty data.
  const std::optional<Bytes> data = build ? build() : std::optional<Bytes>(Bytes{});
  if (!data) return;
  const int32_t core = getApiCoreFormat();
  if (core != kApiCoreTlv) {
    if (!legacyRoute || !legacyRoute(core)) raiseError(56, "ErrorType_CommandNotAvailable: Command not available.");
    return;
  }
  const std::string code = VevErariz_FormatProtocol::sharedInstance()->getCommandIDByName(cmdName);
  resetAllCommandDataDict();
  temp_->with([&](auto& f) {
    f.allCommandDataDict.set(kApiCommandID, code);
    f.allCommandDataDict.set(kApiCommandName, cmdName);
    f.allCommandDataDict.set(kApiCommandData, *data);
  });
  handleSendHugeData();
}

std::optional<Value> VevErarizController::forwardToLegacy(int32_t apiCore, const std::string& operation,
                                                         const Dictionary& arguments) {
  auto l = legacy();
  // No legacy controller gives nullopt, which legacy routes count as failure.
  if (!l) return std::nullopt;
  return l->forwardCommand(apiCore, operation, arguments);
}

std::function<bool(int32_t)> VevErarizController::legacyRoute(const char* rezOvodu0Operation,
                                                             const char* ziriZav0Operation, Dictionary arguments) {
  // Picks the operation for RezOvodu0 or ZiriZav0; a null operation or any other core returns
  // false. The closure holds this as a raw pointer and its own arguments, so it must not run after
  // the controller is gone.
  return [this, rezOvodu0Operation, ziriZav0Operation, arguments = std::move(arguments)](int32_t core) {
    const char* operation = core == kApiCoreRezOvodu0 ? rezOvodu0Operation
                            : core == kApiCoreZiriZav0 ? ziriZav0Operation
                                                       : nullptr;
    return operation && forwardToLegacy(core, operation, arguments).has_value();
  };
}

Value VevErarizController::connectedPeripheralBTv4() { return transport().getConnectedPeripheral(); }

void VevErarizController::echo(const Dictionary& input) {
  runPublicCommand("HostCmd_Echo_0x800E", "echo:", &input, [&]() -> std::optional<Bytes> {
    // The bytes under kKey_Wrapper_NSDataData are echoed, and missing bytes send an empty echo.
    // With no legacy route, non-TLV cores get error 56.
    if (const auto* b = input.get(kKey_Wrapper_NSDataData).bytes()) return *b;
    return Bytes{};
  });
}

const std::map<std::string, std::function<void(VevErarizController&, const Dictionary&)>>&
VevErarizController::replayTable() {
  // Closed: each public command enters its own operation name here.
  static const std::map<std::string, std::function<void(VevErarizController&, const Dictionary&)>> kTable = [] {
    std::map<std::string, std::function<void(VevErarizController&, const Dictionary&)>> t = {
        {"echo:", [](VevErarizController& c, const Dictionary& input) { c.echo(input); }},
    };
    addPrintReplayEntries(t);
    addSaleReplayEntries(t);
    addDataReplayEntries(t);
    return t;
  }();
  return kTable;
}

// ---------------------------------------------------------------- blocks

void VevErarizController::handleSendHugeData() {
  const std::string name = temp_->with([](auto& f) { return f.allCommandDataDict.get(kApiCommandName).asString(); });
  // Init and start-up go out as they are. Other commands get the session token, then the transport
  // frames the whole command. A frame within the block size, or a product without one, is sent
  // whole.
  if (name == kInit || name == kStartUp) {
    GenerateNewCommandAndStartNewTimer();
    return;
  }
  appendVendorSessionTokenData();
  auto [size, command] = temp_->with([](auto& f) { return std::pair(blockSizeOf(f.deviceProductDict), f.allCommandDataDict); });
  const Bytes frame = transport().getChannelData_C11(command);
  if (size <= 0 || frame.size() <= static_cast<size_t>(size)) {
    GenerateNewCommandAndStartNewTimer();
    return;
  }
  // Blocks round up: a 700-byte frame with 256-byte blocks makes three, indices 0 to 2. At most 16
  // fit, so with 256-byte blocks the frame limit is 4096 bytes.
  const size_t blocks = (frame.size() + size - 1) / size;
  if (blocks > 16) {
    // Four-bit block indices cannot describe it: refused before anything is sent.
    resetAllCommandDataDict();
    raiseError(48, "VevErarizErrorType_InvalidInput_InputValueOutOfRange: Data too long.");
    return;
  }
  // The framed bytes stay in allBlockData, and each block's slice replaces the command data as it
  // goes out.
  temp_->with([&](auto& f) {
    f.allBlockData = frame;
    f.allCommandDataDict.set(kMaxBlockIndex, static_cast<int64_t>(blocks - 1));
  });
  genericSendBlockCommand(0);
}

void VevErarizController::genericSendBlockCommand(int32_t blockIndex) {
  // Block i covers bytes i*size up to the lesser of (i+1)*size and the frame end, so block 2 of a
  // 700-byte frame with 256-byte blocks is bytes 512 to 699. An index past the end, or no block
  // size, records the index and sends nothing.
  const bool send = temp_->with([&](auto& f) {
    f.allCommandDataDict.set(kCurrentBlockIndex, blockIndex);
    const int32_t size = blockSizeOf(f.deviceProductDict);
    if (size <= 0 || blockIndex < 0) return false;
    const size_t from = static_cast<size_t>(blockIndex) * size;
    if (from >= f.allBlockData.size()) return false;
    const size_t to = std::min(from + size, f.allBlockData.size());
    f.allCommandDataDict.set(kApiCommandData, Bytes(f.allBlockData.begin() + from, f.allBlockData.begin() + to));
    return true;
  });
  if (send) GenerateNewCommandAndStartNewTimer();
}

void VevErarizController::generateChannelAck(int32_t status, int32_t currentBlockIndex, int32_t maxBlockIndex,
                                             std::string_view) {
  // Channel statuses used here: 0 accepts a block, 1 reports a CRC error, 2 a length or format
  // error, 3 a decrypt error, and 6 asks for a block again. The ack is stored in
  // ackCommandDataDict and sent from the send-and-decode thread on that loop's next pass.
  const bool audio = getCurrentCommMode() == 1;
  const Dictionary ack{{kApiCommandID, ""},
                       {kApiCommandData, Bytes{}},
                       {kCurrentBlockIndex, currentBlockIndex},
                       {kMaxBlockIndex, maxBlockIndex},
                       {kIntChannelStatus, status},
                       {kIsResend, false},
                       {kIsAudioCommand, audio},
                       {kIsRequireChannelEncryption, false}};
  temp_->with([&](auto& f) { f.ackCommandDataDict = ack; });
  // Built here, sent on the send-and-decode thread on its loop's next pass.
  platform::performOn(temp_->sendAndDecodeThread(), [self = shared_from_this(), ack] {
    platform::RunLoop::current()->performAfter(self.get(), "generateChannelAckWithDelay", [self, ack] {
      // Cleared right after the transport call on the same thread, so only reports made from
      // inside that call see the flag.
      tSendingChannelAck = true;
      auto copy = ack;
      // The audio choice is fixed when the ack is built; the Bluetooth choice reads the mode again
      // when it is sent.
      if (copy.get(kIsAudioCommand).asBool()) {
        copy.set(kIsFSK, false);
        self->transport().GenerateAudioCommand(copy);
      } else if (self->getCurrentCommMode() == 2) {
        self->transport().sendBTv2Data(copy);
      } else if (self->getCurrentCommMode() == 3) {
        self->transport().sendBTv4Data(copy);
      }
      tSendingChannelAck = false;
    }, platform::Duration::zero());
  }, false);
}

void VevErarizController::generateResponseAck(const std::string& ackName) {
  // Unlike channel acks, a response ack carries a command ID and becomes the command in flight by
  // name. handleWaitingForResultCmd then sets the state idle when that name contains Ack. It does
  // not set tSendingChannelAck.
  const bool audio = getCurrentCommMode() == 1;
  const std::string code = VevErariz_FormatProtocol::sharedInstance()->getCommandIDByName(ackName);
  const Dictionary ack{{kApiCommandID, code},
                       {kApiCommandData, Bytes{}},
                       {kCurrentBlockIndex, 0},
                       {kMaxBlockIndex, 0},
                       {kIntChannelStatus, 0},
                       {kIsResend, false},
                       {kIsAudioCommand, audio},
                       {kIsRequireChannelEncryption, false}};
  temp_->with([&](auto& f) {
    f.allCommandDataDict.set(kApiCommandName, ackName);
    f.ackCommandDataDict = ack;
  });
  platform::performOn(temp_->sendAndDecodeThread(), [self = shared_from_this(), ack] {
    platform::RunLoop::current()->performAfter(self.get(), "generateResponseAckWithDelay", [self, ack] {
      auto copy = ack;
      if (copy.get(kIsAudioCommand).asBool()) {
        copy.set(kIsFSK, false);
        self->transport().GenerateAudioCommand(copy);
      } else if (self->getCurrentCommMode() == 2) {
        self->transport().sendBTv2Data(copy);
      } else if (self->getCurrentCommMode() == 3) {
        self->transport().sendBTv4Data(copy);
      }
    }, platform::Duration::zero());
  }, false);
}

// ---------------------------------------------------------------- receive path

std::string VevErarizController::getCommandIdBeforeReceivedAllBlocks(const Bytes& whole) {
  // Reads bytes 4 and 5 of the data received so far as the command code; fewer than six bytes
  // gives an empty string.
  if (whole.size() < 6) return {};
  return frameByteHex(whole[4]) + frameByteHex(whole[5]);
}

std::string VevErarizController::getFirstTagIdBeforeReceivedAllBlocks(const Bytes& whole) {
  // Reads bytes 9 and 10 as the first tag; fewer than 11 bytes gives an empty string.
  if (whole.size() < 11) return {};
  return frameByteHex(whole[9]) + frameByteHex(whole[10]);
}

void VevErarizController::TriggerCallback_onDetectedLargeTlvData(const Bytes& whole, int32_t blockIndex) {
  // Acts on block 0 only and only for DeviceCmd_LargeEmvData_0x0248. Tags DF3B, DF3C and DF3D each
  // fire their callback once while oneTimeCallbackDict holds its key, and other tags fire none.
  if (blockIndex != 0) return;
  if (VevErariz_FormatProtocol::sharedInstance()->getCommandNameByCommandID(getCommandIdBeforeReceivedAllBlocks(
          whole)) != "DeviceCmd_LargeEmvData_0x0248")
    return;
  const std::string tag = getFirstTagIdBeforeReceivedAllBlocks(whole);
  const char* event = tag == "DF3B"   ? "PS_onOnlineProcessDataDetected"
                      : tag == "DF3C" ? "PS_onBatchDataDetected"
                      : tag == "DF3D" ? "PS_onReversalDataDetected"
                                      : nullptr;
  if (!event) return;
  const bool first = temp_->with([&](auto& f) {
    if (f.oneTimeCallbackDict.get(event).asBool()) return false;
    f.oneTimeCallbackDict.set(event, true);
    return true;
  });
  if (!first) return;
  if (tag == "DF3B") PS_onOnlineProcessDataDetected({});
  if (tag == "DF3C") PS_onBatchDataDetected({});
  if (tag == "DF3D") PS_onReversalDataDetected({});
}

void VevErarizController::onDataReceived(const Dictionary& dict) {
  // Handles each reported channel frame in the numbered order below. The branches before step 7
  // leave pending timers running unless they stop them themselves.
  auto& t = transport();
  const std::string heldName =
      temp_->with([](auto& f) { return f.deviceProductDict.get(kKey_CmdNameAfterInitCmd).asString(); });

  // 1. A swiper answered the tone check.
  if (dict.contains("SwitchAPI_isSwiperCommand") && heldName == kToneCheck) {
    // The reset runs before the isDeviceHere type is cleared and the result is reported as a
    // swiper.
    resetVevErarizController(true);
    temp_->with([](auto& f) {
      if (f.allCommandDataDict.get(kKey_AllCommandData_getDeviceInfoType).asString() == "isDeviceHere")
        f.allCommandDataDict.set(kKey_AllCommandData_getDeviceInfoType, "");
    });
    PS_onReturnDeviceHere(Dictionary{{kKey_Wrapper_BoolStatus1, false}, {kKey_Wrapper_StringData1, "Swiper"}});
    return;
  }
  // 2. A reader of old firmware answered the start-up command.
  if (dict.get("SwitchAPI_isBT0x66StartUpResponse").asBool()) {
    temp_->with([](auto& f) { f.allCommandDataDict.set(kKey_AfterRec0x66AndSent0x50_Waiting0x51or0x5001, true); });
    init0x50(false, "init0x50 1");
    return;
  }
  // 3. Power-off report.
  Bytes payload;
  if (const auto* b = dict.get("channelData").bytes()) payload = *b;
  // A payload whose hex starts with 0010 is dropped here, with timers and state left as they are.
  if (GA_TransportToolbox::nsDataToHexString(payload).rfind("0010", 0) == 0) return;

  // 4. Old firmware.
  const std::string inFlight =
      temp_->with([](auto& f) { return f.allCommandDataDict.get(kApiCommandName).asString(); });
  const bool initInFlight = inFlight == kInit;
  if (const Value* old = dict.find("SwitchAPI_isReceivedOldFirmwareCommand")) {
    const bool waiting66 =
        temp_->with([](auto& f) { return f.allCommandDataDict.get(kKey_AfterRec0x66AndSent0x50_Waiting0x51or0x5001).asBool(); });
    const auto setProduct = [this](const char* id) {
      temp_->with([&](auto& f) { f.deviceProductDict.set(kKey_deviceProductDict_deviceProductID, id); });
    };
    // An old-firmware reply to the init sent after a start-up response: the waiting flag is
    // removed and the controller moves to ZiriZav0 over BTv2 or BTv4, by the transport's protocol.
    // No held command is replayed here. On BTv4, PS_onBTv4Connected fires only when the
    // received-byte log contains the shown marker.
    if (old->asBool() && initInFlight && waiting66) {
      temp_->with([](auto& f) { f.allCommandDataDict.erase(kKey_AfterRec0x66AndSent0x50_Waiting0x51or0x5001); });
      stopTimerInAllThread();
      if (t.isConnectedBTv2DeviceWithProtocolOfVOZAV()) {
        switchToZiriZav0_BTv2();
        setProduct(kProductID_OldFW_ZiriZav);
      } else {
        switchToZiriZav0_BTv4();
        setProduct(kProductID_OldFW_ZiriZav);
        if (t.getDebugHexString_ReceivedByte().find("AAF150F1") != std::string::npos)
          PS_onBTv4Connected(Dictionary{{kKey_Wrapper_NSObject, t.getConnectedPeripheral()}});
      }
      return;
    }
    if (old->asBool()) {
      const int32_t mode = getCurrentCommMode();
      // On audio an old-firmware reply matters only while init is in flight. The controller then
      // moves to RezOvodu0, replays the held command and schedules any preset amount.
      if (mode == 1) {
        if (!initInFlight) return;
        stopTimerInAllThread();
        switchToRezOvodu0();
        setProduct(kProductID_OldFW_RezOvodu);
        continuePreviousCommandAfterInit("old firmware");
        // An amount kept while the reader was unknown follows the replayed command to
        // the audio driver.
        const auto preset = temp_->with([](auto& f) -> std::optional<Dictionary> {
          const auto* p = f.amountDataDict.get(kKey_AmountDataDict_PresetAmountDict).dictionary();
          if (!p || p->empty()) return std::nullopt;
          return *p;
        });
        if (preset)
          scheduleOnCurrentLoop("setAmount: preset",
                                [self = shared_from_this(), amount = *preset] { self->setAmount(amount); }, 0);
        return;
      }
      // On Bluetooth the switch to ZiriZav0 happens whatever is in flight, but a held command is
      // replayed only when init was the command.
      if (mode == 2 || mode == 3) {
        stopTimerInAllThread();
        if (mode == 2)
          switchToZiriZav0_BTv2();
        else
          switchToZiriZav0_BTv4();
        setProduct(kProductID_OldFW_ZiriZav);
        if (initInFlight) continuePreviousCommandAfterInit("old firmware");
        return;
      }
    }
  }
  // 5. A start-up in flight: the link is not up yet.
  if (inFlight == kStartUp) updateControllerState(kCommLinkUninitialized);

  // 6. Channel errors.
  const std::string channelError = dict.get("ChannelValidationError").asString();
  if (!channelError.empty()) {
    // Clears the device-info type, and timers are left running only when it was a device-here
    // check. CRC errors get status 1, length and format errors status 2, and other errors no
    // reply.
    const std::string infoType = temp_->with([](auto& f) {
      std::string was = f.allCommandDataDict.get(kKey_AllCommandData_getDeviceInfoType).asString();
      f.allCommandDataDict.set(kKey_AllCommandData_getDeviceInfoType, "");
      return was;
    });
    if (infoType != "isDeviceHere") stopTimerInAllThread();
    if (channelError == "ChannelValidationError_Crc")
      generateChannelAck(1, 0, 0, "CRC");
    else if (channelError == "ChannelValidationError_Length" || channelError == "ChannelValidationError_Format")
      generateChannelAck(2, 0, 0, "Length");
    return;
  }

  // 7. The frame ends the wait for it.
  stopTimerInAllThread();
  const int32_t i = static_cast<int32_t>(dict.get("currentBlockIndex").asInt());
  const int32_t m = static_cast<int32_t>(dict.get("maxBlockIndex").asInt());
  // The length defaults to the payload size when the transport gives none.
  const int64_t length = dict.get("channelDataLength").asInt(static_cast<int64_t>(payload.size()));
  const int32_t s = static_cast<int32_t>(dict.get("channelStatus").asInt());
  // Passed on to decoding as isResendFromFw in step 11.
  const bool resendFlag = dict.get("isResend").asBool();
  Bytes whole;
  // The large-data callback reads its command code and first tag from this whole received data.
  if (const auto* b = dict.get("wholeReceivedData").bytes()) whole = *b;

  // 8. The reader's ACK of one of our blocks.
  if (length == 0 && s == 0) {
    // With m = 2, the acks of blocks 0 and 1 send blocks 1 and 2, and the ack of block 2 sets the
    // state idle; a whole frame's ack (i = m = 0) sets it idle at once.
    if (i < m)
      genericSendBlockCommand(i + 1);
    else
      updateControllerState(kIdle);
    return;
  }
  // 9. The reader's NACK.
  if (length == 0) {
    // Counts NACKs in a row, and data in step 10 resets the count. The fifth resets the counter
    // and ends the command with error 55.
    const bool fifth = temp_->with([](auto& f) {
      if (++f.continuousNackCounter < 5) return false;
      f.continuousNackCounter = 0;
      return true;
    });
    if (fifth) {
      ResetTimerAndResetTempData();
      stopTimerInAllThread();
      raiseError(55, "VevErarizErrorType_CommError - DeviceNoRespond (ERROR N5)");
      return;
    }
    // Statuses 1 to 5 and 7 resend the current command data, which for a split frame is the last
    // block sent.
    if ((s >= 1 && s <= 5) || s == 7) {
      // A NACK answered is not a try spent: five NACKs in a row end the command
      // (above), tries end only a silent reader. Spending them here would end the
      // command unreported at the fourth NACK, before the fifth could come.
      GenerateCommand(true, false, true);
    } else if (s == 6) {
      // Status 6 asks for a resend from block i. For a whole frame only block 0 is sent again. A
      // block inside the frame is sent again and later acks carry on from it. An index past the
      // end ends the command.
      const auto [sendingBlocks, pastEnd] = temp_->with([&](auto& f) {
        const int32_t size = blockSizeOf(f.deviceProductDict);
        const bool blocks = !f.allBlockData.empty();
        // pastEnd also holds when no blocks are stored or there is no block size.
        const bool past = !blocks || size <= 0 || i < 0 || static_cast<size_t>(i) * size >= f.allBlockData.size();
        return std::pair(blocks, past);
      });
      if (!sendingBlocks && i == 0) {
        // A whole frame: block 0 is the command itself.
        GenerateCommand(true, false, true);
      } else if (pastEnd) {
        // Nothing to send from there: end the command rather than wait with no timer.
        updateControllerState(kIdle);
        raiseError(55, kDeviceNoRespond);
      } else {
        genericSendBlockCommand(i);
      }
    }
    return;
  }
  // 10. Data.
  temp_->with([](auto& f) { f.continuousNackCounter = 0; });
  Bytes apiFrame;
  // A single-block reply (m = 0) is the API frame itself.
  if (m == 0) {
    apiFrame = payload;
  } else {
    // Blocks are kept under their index as strings, and currMaxReceivedIndex, starting at -1,
    // tracks the highest in-order block. With m = 2: blocks 0, 1, 2 in order join into the frame;
    // block 1 again is a duplicate, acked with status 0; block 2 after only block 0 is a gap,
    // answered with status 6 for block 1. The last block resets the index to -1.
    enum class Step { Duplicate, Gap, More, Last };
    int32_t expected = 0;
    const Step step = temp_->with([&](auto& f) {
      auto& r = f.allReceivedDataDict;
      r.set("maxBlockIndex", m);
      r.set(std::to_string(i), payload);
      if (!r.contains("currMaxReceivedIndex")) r.set("currMaxReceivedIndex", -1);
      const int32_t c = static_cast<int32_t>(r.get("currMaxReceivedIndex").asInt());
      if (c >= i) return Step::Duplicate;
      if (c + 1 != i) {
        expected = c + 1;
        return Step::Gap;
      }
      r.set("currMaxReceivedIndex", i);
      if (i != m) return Step::More;
      r.set("currMaxReceivedIndex", -1);
      for (int32_t k = 0; k <= i; ++k)
        if (const auto* b = r.get(std::to_string(k)).bytes()) apiFrame.insert(apiFrame.end(), b->begin(), b->end());
      return Step::Last;
    });
    if (step == Step::Duplicate) {
      generateChannelAck(0, i, m, "Duplicate");
      return;
    }
    if (step == Step::Gap) {
      generateChannelAck(6, expected, m, "Gap");
      return;
    }
    // Each in-order block is accepted with status 0 first. A middle block then waits 2 s, with
    // four tries, for the next, and on timeout Timer_isTimeout asks for blocks again.
    generateChannelAck(0, i, m, "Block");
    if (step == Step::More) {
      TriggerCallback_onDetectedLargeTlvData(whole, i);
      startNewTimer(2.0, 4, true, "Waiting next block");
      return;
    }
  }
  // 11. The whole API frame.
  Dictionary result = validateChannelData(apiFrame);
  const std::string error = result.get(kApiCmdValidationError).asString();
  // Success sets the state idle before decoding. It passes on the reader's resend flag and may
  // fire the large-data callback for a single-block reply.
  if (error.empty()) {
    updateControllerState(kIdle);
    TriggerCallback_onDetectedLargeTlvData(whole, i);
    result.set("isResendFromFw", resendFlag);
    decodeTlvCommandFormat(result);
    return;
  }
  // While init is in flight to an unknown product, the first four invalid replies resend init, and
  // the fifth resets the controller and raises error 55.
  if (isUnknownProduct() && initInFlight) {
    const bool giveUp = temp_->with([](auto& f) {
      if (++f.receivedInvalidCommandCounter <= 4) return false;
      f.receivedInvalidCommandCounter = 0;
      return true;
    });
    if (giveUp) {
      resetVevErarizController(true);
      raiseError(55, "VevErarizErrorType_CommError - DeviceNoRespond (Unknown command format)");
    } else {
      init0x50(false, "init0x50 2");
    }
    return;
  }
  // Otherwise the command ends: length and CRC errors raise error 55, and a decrypt error is
  // answered with channel status 3. Stop-action errors were already raised in validateChannelData.
  updateControllerState(kIdle);
  if (error == kApiCmdValidationError_Length || error == kApiCmdValidationError_Crc)
    raiseError(55, "VevErarizErrorType_CommError - " + error);
  else if (error == kApiCmdValidationError_Decrypt)
    generateChannelAck(3, i, m, "Decrypt");
}

// ---------------------------------------------------------------- timer

void VevErarizController::startNewTimer(double timeoutSeconds, int32_t resendCount, bool isSendNackAfterTimeout,
                                        std::string_view) {
  // The wait adds the transport's signal playing time to the timeout, and the try count is reset
  // to resendCount; the check itself is scheduled on the timer thread.
  const double wait = timeoutSeconds + transport().getSignalPlayingTime();
  const auto start = platform::Clock::current().ticks().time_since_epoch().count();
  temp_->with([&](auto& f) {
    f.sendTryLeft = resendCount;
    f.timerInfoDict = Dictionary{{kTimerDict_TimerStartTime, static_cast<int64_t>(start)},
                                 {kTimerDict_maxResendCount, resendCount},
                                 {kTimerDict_maxSecondToWait, wait},
                                 {kIsSendNackAfterTimeout, isSendNackAfterTimeout}};
  });
  platform::performOn(temp_->timerThread(), [self = shared_from_this()] { self->Timer_StartTimerWithMaxResendCount(); },
                      false);
}

void VevErarizController::Timer_StartTimerWithMaxResendCount() {
  // Any earlier check on this loop is cancelled first, so one check is pending at a time; with no
  // wait stored nothing is scheduled.
  Timer_StopTimer();
  const Value wait = temp_->with([](auto& f) { return f.timerInfoDict.get(kTimerDict_maxSecondToWait); });
  if (wait.isNull()) return;
  platform::RunLoop::current()->performAfter(
      this, "Timer_CheckAndNotifyTimeout", [self = shared_from_this()] { self->Timer_CheckAndNotifyTimeout(); },
      platform::fromSeconds(wait.asDouble()));
}

void VevErarizController::Timer_CheckAndNotifyTimeout() {
  // The NACK flag is read first because Timer_isTimeout clears timerInfoDict on the last try. A
  // final expiry stops all timers, then ends a block wait through timeoutWhileAwaitingBlock or a
  // command through handleTimeout.
  const bool nackWait = temp_->with([](auto& f) { return f.timerInfoDict.get(kIsSendNackAfterTimeout).asBool(); });
  if (!Timer_isTimeout()) return;
  stopTimerInAllThread();
  if (nackWait)
    timeoutWhileAwaitingBlock();
  else
    handleTimeout();
}

bool VevErarizController::Timer_isTimeout() {
  // Returns true only on the final expiry; earlier expiries resend or ask for blocks and schedule
  // the next check themselves. Elapsed time counts from the first start, so later checks pass the
  // elapsed test and the rescheduled wait sets the pace. With four tries a command is resent at
  // tries 4, 3 and 2, and the fourth expiry, at one try, is final.
  struct Check {
    bool hasTimer = false;
    platform::Duration elapsed{};
    platform::Duration wait{};
    bool last = false;
    bool nack = false;
    int32_t nackIndex = 0;
    int32_t nackMax = 0;
  };
  const auto now = platform::Clock::current().ticks().time_since_epoch().count();
  Check c = temp_->with([&](auto& f) {
    Check k;
    const Value& w = f.timerInfoDict.get(kTimerDict_maxSecondToWait);
    if (w.isNull()) return k;
    k.hasTimer = true;
    k.wait = platform::fromSeconds(w.asDouble());
    k.elapsed = platform::Duration(now - f.timerInfoDict.get(kTimerDict_TimerStartTime).asInt());
    if (k.elapsed < k.wait) return k;
    k.nack = f.timerInfoDict.get(kIsSendNackAfterTimeout).asBool();
    // Fewer than two tries left makes this expiry the last, and the timer info and the tries are
    // cleared.
    if (f.sendTryLeft < 2) {
      k.last = true;
      f.timerInfoDict = {};
      f.sendTryLeft = 0;
      return k;
    }
    if (k.nack) {
      // The wait for a missing block spends its tries like resends do.
      --f.sendTryLeft;
      const auto& r = f.allReceivedDataDict;
      k.nackMax = static_cast<int32_t>(r.get("maxBlockIndex").asInt());
      // The request carries the highest block received, capped at the last index: with
      // maxBlockIndex 3 and blocks 0 and 1 received it names block 1.
      k.nackIndex = std::min(k.nackMax, static_cast<int32_t>(r.get("currMaxReceivedIndex").asInt()));
    }
    return k;
  });
  if (!c.hasTimer) return false;
  auto self = shared_from_this();
  if (c.elapsed < c.wait) {
    // Checked early: look again when the wait is really over.
    platform::RunLoop::current()->performAfter(
        this, "Timer_CheckAndNotifyTimeout", [self] { self->Timer_CheckAndNotifyTimeout(); }, c.wait - c.elapsed);
    return false;
  }
  if (c.last) {
    // On audio the player and recorder are restarted on the timer thread before the timeout is
    // reported.
    restartAudioAfterTimeout();
    return true;
  }
  // A command resend spends a try and starts no new timer; either way this check is rescheduled
  // after a full wait.
  if (c.nack)
    generateChannelAck(6, c.nackIndex, c.nackMax, "Timeout");
  else
    GenerateCommand(true, true, false);
  platform::RunLoop::current()->performAfter(
      this, "Timer_CheckAndNotifyTimeout", [self] { self->Timer_CheckAndNotifyTimeout(); }, c.wait);
  return false;
}

void VevErarizController::Timer_StopTimer() {
  // Cancels only on the calling thread's loop: the timeout check and any send still queued under
  // the two delay names.
  auto loop = platform::RunLoop::current();
  loop->cancelPerforms(this, "Timer_CheckAndNotifyTimeout");
  loop->cancelPerforms(this, "GenerateCommandInSubThreadWithDelay");
  loop->cancelPerforms(this, "GenerateCommandInSubThreadWithDelay_isResend");
}

void VevErarizController::stopTimerInAllThread() {
  // Cancels on the calling thread and, when called from any other thread, on the timer thread as
  // well.
  Timer_StopTimer();
  const auto timer = temp_->timerThread();
  if (timer && !timer->isCurrent())
    platform::performOn(timer, [self = shared_from_this()] { self->Timer_StopTimer(); }, true);
}

void VevErarizController::restartAudioAfterTimeout() {
  // Only audio mode restarts anything; other modes return at once.
  if (getCurrentCommMode() != 1) return;
  transport().forceResetIsStartedAudioPlayerAndRecorder();
  const auto timer = temp_->timerThread();
  platform::performOn(timer, [self = shared_from_this()] { self->transport().startGA_GenericAudioController(); }, true);
}

void VevErarizController::handleWaitingForResultCmd() {
  // Runs once a command has gone out. Names containing Ack, and init, set the state idle. On the
  // VevErariz core other commands wait for a response, or enter printing for StartPrintMode,
  // except while a channel ack is handed out. Legacy cores leave the state alone.
  const auto [name, core] = temp_->with(
      [](auto& f) { return std::pair(f.allCommandDataDict.get(kApiCommandName).asString(), f.currApiCore); });
  addCommandHistory_Sent(name);
  if (name.find("Ack") != std::string::npos || name == kInit) {
    updateControllerState(kIdle);
  } else if (core == "VevErariz" && !tSendingChannelAck) {
    updateControllerState(name == "HostCmd_StartPrintMode_0x8108" ? kPrinting : kWaitingForResponse);
  }
}

void VevErarizController::timeoutWhileAwaitingBlock() {
  // Ends a reply whose blocks stopped arriving: temp data and timer are reset, then error 55 is
  // raised.
  ResetTimerAndResetTempData();
  raiseError(55, kDeviceNoRespond);
}

void VevErarizController::handleTimeout() {
  // Moves back to the VevErariz core and clears the product dictionary, so the next command starts
  // with init. The held name and the command in flight are read before the clears and resets.
  switchToVevErariz();
  const std::string held =
      temp_->with([](auto& f) { return f.deviceProductDict.get(kKey_CmdNameAfterInitCmd).asString(); });
  temp_->clearDeviceProductDict();
  const std::string inFlight =
      temp_->with([](auto& f) { return f.allCommandDataDict.get(kApiCommandName).asString(); });
  ResetTimerAndResetTempData();
  if (held == kToneCheck) {
    PS_onReturnDeviceHere(Dictionary{{kKey_Wrapper_BoolStatus1, false}});
    return;
  }
  auto& t = transport();
  // A timed-out force disconnect, or no command in flight, ends silently.
  if (inFlight == "HostCmd_ForceDisconnectBT_0x802A" || inFlight.empty()) return;
  // A check-card timeout reports result value 35 with empty data instead of an error.
  if (inFlight == "HostCmd_CheckCardMode_0x8100") {
    PS_onReturnCheckCardResult(Dictionary{{kKey_Wrapper_EnumValue1, 35}, {kKey_Wrapper_DictData, Dictionary{}}});
    return;
  }
  // A start-up timeout closes whichever Bluetooth link is up, with error 61 for BTv2 and 62 for
  // BTv4; both branches can run.
  if (inFlight == kStartUp) {
    if (t.isConnectedBTv2DeviceWithProtocolOfVOZAV()) {
      t.closeBTv2SessionAndReset();
      raiseError(61, "VevErarizErrorType_BTv2FailToStart: Startup command no response");
    }
    if (t.isConnectedBTv4Device()) {
      temp_->with([](auto& f) {
        f.isConnectingBTv4Device = false;
        f.isRetryingConnectionBTv4 = false;
      });
      t.disconnectBTv4();
      temp_->with([](auto& f) { f.connectRetryCountBTv4 = 0; });
      raiseError(62, "VevErarizErrorType_BTv4FailToStart: Startup command no response");
    }
    return;
  }
  const std::string infoType = temp_->with([](auto& f) {
    std::string was = f.allCommandDataDict.get(kKey_AllCommandData_getDeviceInfoType).asString();
    f.allCommandDataDict.set(kKey_AllCommandData_getDeviceInfoType, "");
    return was;
  });
  // A device-here request sent as GetDeviceInfo or init reports false on the next loop pass.
  if ((inFlight == "HostCmd_GetDeviceInfo_0x8000" || inFlight == kInit) && infoType == "isDeviceHere") {
    scheduleOnCurrentLoop("PS_onReturnDeviceHere:", [self = shared_from_this()] {
      self->PS_onReturnDeviceHere(Dictionary{{kKey_Wrapper_BoolStatus1, false}});
    }, 0);
    return;
  }
  // Any other command stops the OTA controller and raises error 55.
  forceStopOtaController();
  raiseError(55, kDeviceNoRespond);
}
