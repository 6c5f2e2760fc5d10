// The reply decoder for readers of current firmware: the common path every
// frame takes (name, unknown-product rule, timers, response acknowledgement,
// duplicate rule) and the frames of the sale road. Events go out 0.12 s later
// on the run loop of the thread that delivered the frame.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/foundation/decimal.h"
#include "platform/foundation/log.h"
#include "platform/foundation/run_loop.h"
#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/core/VevErariz_DecodedTags.h"
#include "readers/emv/transport/transport_toolbox.h"

using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using platform::Value;
using TB = GA_TransportToolbox;

namespace {

// This is the delay raiseLater puts before every event. The check card mode acknowledgement
// schedules its waiting event with 0 instead.
constexpr double kEventDelay = 0.12;

// The frames that get a response acknowledgement, and the acknowledgement.
const std::map<std::string, std::string, std::less<>>& responseAcks() {
  // Step 6 of decodeSaleReply sends the mapped acknowledgement for each listed name before the
  // duplicate check, so a resent frame is acknowledged again. The two PIN result frames each have
  // their own acknowledgement.
  static const std::map<std::string, std::string, std::less<>> kAcks = {
      {"DeviceCmd_RequestDisplayText_0x0008", "HostAck_RequestDisplayTextAck_0x8009"},
      {"DeviceCmd_DeviceRequestCard_0x023E", "HostAck_DeviceRequestCard_0x823F"},
      {"DeviceResult_GetEmvCardData_0x0230", "HostAck_GetEmvCardData_0x8231"},
      {"DeviceResult_GetEmvCardBalance_0x0276", "HostAck_GetEmvCardBalance_0x8277"},
      {"DeviceResult_GetEmvTransactionLog_0x027A", "HostAck_GetEmvTransactionLog_0x827B"},
      {"DeviceResult_GetEmvLoadLog_0x027E", "HostAck_GetEmvLoadLog_0x827F"},
      {"DeviceResult_GetPhoneNumber_0x023C", "HostAck_GetPhoneNumber_0x823D"},
      {"DeviceResult_ReturnCheckCardResult_0x0102", "HostAck_ReturnCheckCardResult_0x8103"},
      {"DeviceCmd_RequestSetAmount_0x0240", "HostAck_RequestSetAmount_0x8241"},
      {"DeviceCmd_ReturnAmountResult_0x0204", "HostAck_ReturnAmountResult_0x8205"},
      {"DeviceCmd_ReturnAmountConfirmResult_0x0208", "HostAck_ReturnAmountConfirmResult_0x8209"},
      {"DeviceCmd_RequestTerminalTime_0x0110", "HostAck_RequestTerminalTime_0x8111"},
      {"DeviceCmd_RequestSelectApplication_0x020A", "HostAck_RequestSelectApplication_0x820B"},
      {"DeviceCmd_RequestPinEntry_0x0212", "HostAck_RequestPinEntry_0x8213"},
      {"DeviceResult_ReturnPinEntryResult_0x0106", "HostAck_ReturnPinEntryResult_0x8107"},
      {"DeviceResult_ReturnPinEntryResult_0x0210", "HostAck_ReturnPinEntryResult_0x8211"},
      {"DeviceCmd_RequestVerifyID_0x0232", "HostAck_RequestVerifyID_0x8233"},
      {"DeviceCmd_RequestFinalConfirm_0x0228", "HostAck_RequestFinalConfirm_0x8229"},
      {"DeviceCmd_LargeEmvData_0x0248", "HostAck_LargeEmvData_0x8249"},
      {"DeviceCmd_ReturnTransactionResult_0x0226", "HostAck_ReturnTransactionResult_0x8227"},
      {"DeviceCmd_DeviceRequestPrintData_0x010A", "HostAck_DeviceRequestPrintData_0x810B"},
      {"DeviceCmd_PrintResult_0x010C", "HostAck_PrintResult_0x810D"},
      {"DeviceCmd_PrintDataEnd_0x0118", "HostAck_PrintDataEnd_0x8119"},
      {"DeviceResult_EncryptData_0x0112", "HostAck_EncryptData_0x8113"},
  };
  return kAcks;
}

using vevtags::tag;
using vevtags::tagNumber;
using vevtags::ok;
// Maps a command name to its code. The GenericCancel branch compares DF59 against these codes.
std::string codeOf(const char* name) { return VevErariz_FormatProtocol::sharedInstance()->getCommandIDByName(name); }

// The PIN-entry value of a DF51 reading 0..6.
int32_t pinEntryValue(int64_t d) {
  // The index is the DF51 value: 0 gives 173, 3 gives 176 and 5 gives 179. Both callers keep
  // values of 7 or more away from this table.
  static const int32_t kValues[] = {173, 174, 175, 176, 177, 179, 180};
  return kValues[d];
}

// DF0E values 1 to 7 each map to their own value. Any other value gives 197, the same as 3.
int32_t waitingForCardValue(int64_t w) {
  switch (w) {
    case 1: return 196;
    case 2: return 200;
    case 3: return 197;
    case 4: return 202;
    case 5: return 198;
    case 6: return 201;
    case 7: return 199;
    default: return 197;
  }
}

// Values 1 to 26 map linearly onto 98 to 123, so 5 gives 102. Values 27 and 31 to 40 come from the
// switch. Values 28 to 30, or anything else, give -1, which the caller drops without an event.
// DF0D 16 and 36 both give 113.
int32_t displayTextValue(int64_t v) {
  if (v >= 1 && v <= 26) return static_cast<int32_t>(98 + v - 1);
  switch (v) {
    case 27: return 125;
    case 31: return 124;
    case 32: return 127;
    case 33: return 126;
    case 34: return 128;
    case 35: return 129;
    case 36: return 113;
    case 37: return 130;
    case 38: return 131;
    case 39: return 132;
    case 40: return 133;
    default: return -1;
  }
}

}  // namespace

// The reader's amount as text: the point before the last `exponent` digits,
// then, for 0 to 3 places, the number written again with that many places so
// that leading zeros go ("000000001050", 2 → "10.50"). An exponent longer than
// the digits pads them with leading zeros first. Exact: never through a double.
std::string VevErarizController_formatReaderAmount(std::string digits, int64_t exponent) {
  // A negative exponent counts as 0.
  if (exponent < 0) exponent = 0;
  // Pads to at least exponent + 1 digits so a digit stays before the point: "5" with exponent 2
  // becomes "005", then "0.05".
  if (static_cast<int64_t>(digits.size()) < exponent + 1) digits.insert(0, static_cast<size_t>(exponent + 1) - digits.size(), '0');
  std::string text = digits;
  if (exponent > 0) text.insert(text.size() - static_cast<size_t>(exponent), ".");
  // Above 3 places the text keeps its leading zeros: "000012345" with 4 returns "00001.2345". If
  // parsing fails, the padded text with its point is returned as it is.
  if (exponent <= 3)
    if (const auto d = platform::Decimal::parse(text)) return d->toFixed(static_cast<int>(exponent));
  return text;
}

void VevErarizController::installSaleReplyDecoder() {
  // The installed decoder calls sharedController(), not the instance that installed it.
  installReplyDecoder([](const Dictionary& frame) { sharedController()->decodeSaleReply(frame); });
}

void VevErarizController::raiseLater(void (VevErarizController::*event)(Dictionary), std::string_view name,
                                     Dictionary wrapper) {
  // The shared pointer keeps the controller alive until the delayed event runs. The event receives
  // a copy of the moved-in wrapper.
  auto self = shared_from_this();
  scheduleOnCurrentLoop(std::string(name), [self, event, w = std::move(wrapper)] { ((*self).*event)(w); }, kEventDelay);
}

void VevErarizController::raiseErrorLater(const Dictionary& wrapper, int32_t value, std::string_view text) {
  // Works on a copy, so callers can keep filling and raising the same wrapper afterwards, as the
  // PIN branches do.
  Dictionary own = wrapper;
  own.set(kKey_Wrapper_EnumValue1, value);
  own.set(kKey_Wrapper_StringData1, std::string(text));
  raiseLater(&VevErarizController::PS_onError, "PS_onError:", std::move(own));
}

void VevErarizController::lastTransactionStep(const Dictionary& tags) {
  // Only frames that isLastTransactionCommand accepts reset the timer and the temporary data and
  // clear the preset amount. The callers run this before raising the frame's own event.
  if (!isLastTransactionCommand(tags)) return;
  platform::log::info(kLogTag, "isLastTransactionCommand == YES");
  ResetTimerAndResetTempData_WithoutCancelPerformSelector();
  temp_->clearPresetAmountData();
}

void VevErarizController::decodeSaleReply(const Dictionary& frame) {
  const std::string code = frame.get(kApiCommandID).asString();
  // 1. The frame's name.
  const std::string name = VevErariz_FormatProtocol::sharedInstance()->getCommandNameByCommandID(code);
  // Every frame resets the invalid command counter and records its name, even a frame that the
  // rules below drop.
  temp_->with([&](auto& f) {
    f.receivedInvalidCommandCounter = 0;
    f.currReceivedCmdName = name;
  });
  addCommandHistory_Received(name);

  // 2. Unknown product: only the Init result counts.
  if (isUnknownProduct() && name != "DeviceResult_Init_0x5001") {
    // In unknown product mode, a frame other than the Init result is dropped without
    // acknowledgement or timer stop. If Init is the command in flight, Init is sent again.
    const bool initInFlight =
        temp_->with([](auto& f) { return f.allCommandDataDict.get(kApiCommandName).asString() == "HostCmd_Init_0x50"; });
    if (initInFlight) {
      platform::log::info(kLogTag, "*** Hit a rare case, Resend 0x50 after received " + name + " ***");
      init0x50(false, "After received unexpected command");
    } else {
      platform::log::info(kLogTag, "Received command in unknown mode");
    }
    return;
  }
  // 3. A code this side does not know.
  if (name.empty()) {
    // An unknown code is still recorded in the history; then the timer and temporary data are
    // reset and error 55 is raised.
    ResetTimerAndResetTempData();
    raiseError(55, "VevErarizErrorType_CommError: Command not available, please update API.");
    return;
  }
  // 4. The tags.
  Dictionary tlv;
  // A frame without data gives an empty TLV dictionary, so every tag lookup below finds nothing.
  if (const Bytes* data = frame.get(kApiCommandData).bytes()) tlv.set("tlvData", *data);
  const Dictionary tags = TB::convertTlvToDict(tlv);
  // 5. Every named frame but the power-off report ends the wait.
  if (name != "DeviceResult_PowerOff_0x0010") {
    stopTimerInAllThread();
    updateControllerState(kIdle);
  }
  // 6. Response acknowledgement.
  const auto& acks = responseAcks();
  // The acknowledgement goes out before the duplicate check below.
  if (const auto it = acks.find(name); it != acks.end()) generateResponseAck(it->second);
  // 7. A repeated frame is acknowledged again but not decoded again.
  if (frame.get("isResendFromFw").asBool() && frame.get("isEqualToPreviousChannelData").asBool()) {
    platform::log::info(kLogTag, "\xF0\x9F\x8D\x95 Duplicate command 0x" + code);
    return;
  }

  // 8. The frame itself.
  Dictionary w;
  if (name == "DeviceResult_Init_0x5001") {
    decodeInitResult(tags);
  } else if (name == "DeviceResult_GetDeviceInfo_0x0001") {
    decodeDeviceInfo(tags, std::move(w));
  } else if (name == "DeviceResult_GenericCancel_0x0011") {
    // A missing DE counts as success. Without DF59 no event is raised. The PIN entry cancel raises
    // its event only on success; the other three raise theirs whatever the outcome.
    const bool outcome = !tags.contains("DE") || ok(tags, "DE");
    w.set(kKey_Wrapper_BoolStatus1, outcome);
    const std::string cancelled = tag(tags, "DF59");
    if (cancelled.empty()) return;
    if (cancelled == codeOf("HostCmd_GetPhoneNumber_0x823A")) {
      w.set(kKey_Wrapper_EnumValue1, 194);
      raiseLater(&VevErarizController::PS_onReturnPhoneNumber, "PS_onReturnPhoneNumber:", std::move(w));
    } else if (cancelled == codeOf("HostCmd_CheckCardMode_0x8100")) {
      raiseLater(&VevErarizController::PS_onReturnCancelCheckCardResult, "PS_onReturnCancelCheckCardResult:",
                 std::move(w));
    } else if (cancelled == codeOf("HostCmd_EnableAmountMode_0x8202")) {
      raiseLater(&VevErarizController::PS_onReturnDisableInputAmountResult, "PS_onReturnDisableInputAmountResult:",
                 std::move(w));
    } else if (outcome && cancelled == codeOf("HostCmd_StartPinEntry_0x8104")) {
      w.set(kKey_Wrapper_EnumValue1, 174);
      raiseLater(&VevErarizController::PS_onReturnPinEntryResult, "PS_onReturnPinEntryResult:", std::move(w));
    }
  } else if (name == "DeviceCmd_RequestDisplayText_0x0008") {
    const int64_t v = tagNumber(tags, "DF0D");
    // A missing DF0D gives 111, and DF0D values 1 to 40 go through displayTextValue. Anything
    // else, like a -1 from that table, ends without an event.
    const int32_t value = !tags.contains("DF0D") ? 111 : v >= 1 && v <= 40 ? displayTextValue(v) : -1;
    if (value < 0) return;
    raiseLater(&VevErarizController::PS_onRequestDisplayText, "PS_onRequestDisplayText:",
               Dictionary{{kKey_Wrapper_EnumValue1, value}});
  } else if (name == "DeviceCmd_RequestClearDisplay_0x0006") {
    raiseLater(&VevErarizController::PS_onRequestClearDisplayText, "PS_onRequestClearDisplayText:", std::move(w));
  } else if (name == "DeviceCmd_DeviceRequestCard_0x023E") {
    // The wrapper carries a value only when DF0E is present.
    if (tags.contains("DF0E")) w.set(kKey_Wrapper_EnumValue1, waitingForCardValue(tagNumber(tags, "DF0E")));
    raiseLater(&VevErarizController::PS_onWaitingForCard, "PS_onWaitingForCard:", std::move(w));
  } else if (name == "DeviceAck_EnableCheckCardModeAck_0x0101") {
    // Unlike the card request frame, a missing DF0E here still gives 197.
    w.set(kKey_Wrapper_EnumValue1, tags.contains("DF0E") ? waitingForCardValue(tagNumber(tags, "DF0E")) : 197);
    const double wait = temp_->with([](auto& f) {
      return f.deviceProductDict.get(kKey_deviceProductDict_CheckCardTimeout).asDouble();
    });
    // The timer waits the check card timeout stored by checkCard plus 1.5 s, so 120 gives 121.5 s.
    startNewTimer(wait + 1.5, 0, false, "DeviceAck_EnableCheckCardModeAck_0x0101");
    auto self = shared_from_this();
    // Scheduled with no delay instead of the usual 0.12 s.
    scheduleOnCurrentLoop("PS_onWaitingForCard:", [self, w] { self->PS_onWaitingForCard(w); }, 0);
  } else if (name == "DeviceResult_ReturnCheckCardResult_0x0102") {
    decodeCheckCardResult(tags, std::move(w));
  } else if (name == "DeviceCmd_RequestPinEntry_0x0212" || name == "DeviceAck_StartPinEntry_0x0105") {
    const std::string source = tag(tags, "DF8205");
    // DF8205 "00" gives 206 and "01" gives 207. Any other or missing value falls back to the
    // product's default.
    w.set(kKey_Wrapper_EnumValue1, source == "00"   ? 206
                                   : source == "01" ? 207
                                                    : getDefaultValueByProductID_pinEntryKeySource());
    raiseLater(&VevErarizController::PS_onRequestPinEntry, "PS_onRequestPinEntry:", std::move(w));
  } else if (name == "DeviceResult_ReturnPinEntryResult_0x0106" || name == "DeviceResult_ReturnPinEntryResult_0x0210") {
    Dictionary result;
    // CE and DF05 go both into the result dictionary and into the wrapper's two strings. DF5C and
    // CA go only into the dictionary.
    if (tags.contains("CE")) {
      result.set("epb", tag(tags, "CE"));
      w.set(kKey_Wrapper_StringData1, tag(tags, "CE"));
    }
    if (tags.contains("DF05")) {
      result.set("ksn", tag(tags, "DF05"));
      w.set(kKey_Wrapper_StringData2, tag(tags, "DF05"));
    }
    if (tags.contains("DF5C")) result.set("encWorkingKey", tag(tags, "DF5C"));
    if (tags.contains("CA")) result.set("randomNumber", tag(tags, "CA"));
    int32_t value = 174;
    // Without DF51 the value stays 174, and values 0 to 6 go through the table. A value of 7
    // raises error 46 and no PIN event. Values of 8 or more raise error 52 and then the PIN event
    // with 174.
    if (tags.contains("DF51")) {
      const int64_t d = tagNumber(tags, "DF51");
      if (d == 7) {
        raiseErrorLater(w, 46, "ErrorType_InvalidInput: Invalid input in startPinEntry.");
        return;
      }
      if (d >= 8)
        raiseErrorLater(w, 52, "ErrorType_UnknownCommandStatus DF51(" + tag(tags, "DF51") + ")");
      else
        value = pinEntryValue(d);
    }
    w.set(kKey_Wrapper_EnumValue1, value);
    w.set(kKey_Wrapper_DictData, result);
    raiseLater(&VevErarizController::PS_onReturnPinEntryResult, "PS_onReturnPinEntryResult:", std::move(w));
  } else if (name == "DeviceCmd_RequestSetAmount_0x0240") {
    // DeviceAck_SetAmount_0x0207 erases this flag again.
    temp_->with([](auto& f) { f.amountDataDict.set(kKey_AmountDataDict_isRequestSetAmountByDevice, true); });
    raiseLater(&VevErarizController::PS_onRequestSetAmount, "PS_onRequestSetAmount:", std::move(w));
  } else if (name == "DeviceAck_SetAmount_0x0207") {
    temp_->with([](auto& f) { f.amountDataDict.erase(kKey_AmountDataDict_isRequestSetAmountByDevice); });
  } else if (name == "DeviceAck_EnableAmountMode_0x0203") {
    // Without DE no event is raised.
    if (!tags.contains("DE")) return;
    w.set(kKey_Wrapper_BoolStatus1, ok(tags, "DE"));
    raiseLater(&VevErarizController::PS_onReturnEnableInputAmountResult, "PS_onReturnEnableInputAmountResult:",
               std::move(w));
  } else if (name == "DeviceCmd_ReturnAmountConfirmResult_0x0208") {
    if (tags.contains("DE")) w.set(kKey_Wrapper_BoolStatus1, ok(tags, "DE"));
    raiseLater(&VevErarizController::PS_onReturnAmountConfirmResult, "PS_onReturnAmountConfirmResult:", std::move(w));
  } else if (name == "DeviceCmd_ReturnAmountResult_0x0204") {
    const std::string amount = tag(tags, "9F02");
    std::string currency = tag(tags, "5F2A");
    // A four-character currency loses its first character, so "0156" becomes "156".
    if (currency.size() == 4) currency = currency.substr(1);
    const std::string exponentText = tag(tags, "5F36");
    int64_t exponent = 0;
    // Reads leading decimal digits only and stops at the first other character or once past 38:
    // "02" gives 2 and "x2" gives 0.
    for (char c : exponentText) {
      if (c < '0' || c > '9') break;
      exponent = exponent * 10 + (c - '0');
      if (exponent > 38) break;
    }
    // An unknown currency is only logged; the event still goes out with it.
    if (!currency.empty() && TB::getCurrencyMinorUnitByCurrencyCode(std::atoi(currency.c_str())) == -1)
      platform::log::info(kLogTag, "Unknown currency code");
    // A missing 9F02 sends an empty amount text.
    const std::string text = amount.empty() ? std::string() : VevErarizController_formatReaderAmount(amount, exponent);
    platform::log::info(kLogTag, "amountString: " + text);
    w.set(kKey_Wrapper_StringData1, text);
    w.set(kKey_Wrapper_StringData2, currency);
    raiseLater(&VevErarizController::PS_onReturnAmount, "PS_onReturnAmount:", std::move(w));
  } else if (name == "DeviceAck_StartEmv_0x0201") {
    // An absent or successful DE raises nothing. A failed one raises error 46, with the DF822D
    // text when that tag is present.
    if (tags.contains("DE") && !ok(tags, "DE")) {
      const std::string text = tags.contains("DF822D")
                                   ? getStringTagValue_DF822D_EncryptionErrorStatus(tag(tags, "DF822D"))
                                   : "ErrorType_InvalidInput: Invalid input in startEmv.";
      raiseErrorLater(w, 46, text);
    }
  } else if (name == "DeviceCmd_RequestTerminalTime_0x0110") {
    raiseLater(&VevErarizController::PS_onRequestTerminalTime, "PS_onRequestTerminalTime:", std::move(w));
  } else if (name == "DeviceCmd_RequestSelectApplication_0x020A") {
    // DF27 holds names separated by zero bytes, so 41 00 42 00 gives "A" and "B". Runs of zeros
    // add no empty names. The last byte always closes the list without being copied.
    const Bytes list = TB::hexStringToBytes(tag(tags, "DF27"));
    Array names;
    std::string current;
    for (size_t i = 0; i < list.size(); ++i) {
      const bool last = i + 1 == list.size();
      if (list[i] != 0 && !last) current.push_back(static_cast<char>(list[i]));
      if (list[i] == 0 || last) {
        if (!current.empty()) names.push_back(current);
        current.clear();
      }
    }
    // This count bounds the index that selectApplication_Internal accepts.
    temp_->with([&](auto& f) { f.numOfApplicationList = static_cast<int32_t>(names.size()); });
    w.set(kKey_Wrapper_ArrayData1, names);
    raiseLater(&VevErarizController::PS_onRequestSelectApplication, "PS_onRequestSelectApplication:", std::move(w));
  } else if (name == "DeviceCmd_RequestVerifyID_0x0232") {
    w.set(kKey_Wrapper_StringData1, tag(tags, "DF47"));
    raiseLater(&VevErarizController::PS_onRequestVerifyID, "PS_onRequestVerifyID:", std::move(w));
  } else if (name == "DeviceCmd_RequestFinalConfirm_0x0228") {
    raiseLater(&VevErarizController::PS_onRequestFinalConfirm, "PS_onRequestFinalConfirm:", std::move(w));
  } else if (name == "DeviceCmd_LargeEmvData_0x0248") {
    // Only the first present of DF3B, DF3C and DF3D raises an event, checked in that order. With
    // none of them, the frame ends after the last step check.
    lastTransactionStep(tags);
    if (tags.contains("DF3B")) {
      w.set(kKey_Wrapper_StringData1, tag(tags, "DF3B"));
      raiseLater(&VevErarizController::PS_onRequestOnlineProcess, "PS_onRequestOnlineProcess:", std::move(w));
    } else if (tags.contains("DF3C")) {
      w.set(kKey_Wrapper_StringData1, tag(tags, "DF3C"));
      raiseLater(&VevErarizController::PS_onReturnBatchData, "PS_onReturnBatchData:", std::move(w));
    } else if (tags.contains("DF3D")) {
      w.set(kKey_Wrapper_StringData1, tag(tags, "DF3D"));
      raiseLater(&VevErarizController::PS_onReturnReversalData, "PS_onReturnReversalData:", std::move(w));
    }
  } else if (name == "DeviceCmd_ReturnTransactionResult_0x0226") {
    lastTransactionStep(tags);
    static const std::map<int64_t, int32_t> kResults = {{0, 72},  {1, 73},  {2, 74},  {3, 75},  {4, 76},
                                                        {5, 77},  {6, 82},  {7, 83},  {8, 84},  {9, 81},
                                                        {10, 85}, {11, 86}, {12, 87}, {13, 80}, {20, 88}};
    // A missing DF2A gives 73. A value not in the table raises error 52 and still sends the result
    // with 73.
    int32_t value = 73;
    if (tags.contains("DF2A")) {
      const auto it = kResults.find(tagNumber(tags, "DF2A"));
      if (it != kResults.end())
        value = it->second;
      else
        raiseErrorLater(w, 52, "ErrorType_UnknownCommandStatus DF2A(" + tag(tags, "DF2A") + ")");
    }
    w.set(kKey_Wrapper_EnumValue1, value);
    raiseLater(&VevErarizController::PS_onReturnTransactionResult, "PS_onReturnTransactionResult:", std::move(w));
  } else if (decodeDataReply(name, tags, w, frame) || decodePrintReply(name, tags, w)) {
    // Handled by the rows beyond the sale.
  }
  // Every other name ends here without an event.
}

void VevErarizController::decodeInitResult(const Dictionary& tags) {
  auto& t = transport();
  // A present, non-empty DF3A sets the block size; otherwise it is 256.
  int32_t blockSize = tags.contains("DF3A") && !tag(tags, "DF3A").empty()
                          ? static_cast<int32_t>(tagNumber(tags, "DF3A"))
                          : 256;
  // A BT v4 connection forces 100 and a BT v2 connection forces 95. If both report true, 95 stands
  // because it is set last.
  if (t.isConnectedBTv4Device()) blockSize = 100;
  if (t.isConnectedBTv2Device()) blockSize = 95;
  platform::log::info(kLogTag, "Block size : " + std::to_string(blockSize) + " bytes");
  const bool fromStartUp = temp_->with([&](auto& f) {
    f.deviceProductDict.set(kKey_deviceProductDict_FirmwareMaxReceiveBlockSize, blockSize);
    const std::string vendor = tag(tags, "DF25");
    // An empty DF25 is stored as the text "NULL".
    f.allCommandDataDict.set(kKey_AllCommandData_vendorID, vendor.empty() ? std::string("NULL") : vendor);
    if (tags.contains("D3")) f.deviceProductDict.set(kKey_deviceProductDict_deviceProductID, tag(tags, "D3"));
    // The start-up flag is read and erased in the same with call, so it drives only one Init
    // result.
    const bool waiting = f.allCommandDataDict.get(kKey_AfterRec0x66AndSent0x50_Waiting0x51or0x5001).asBool();
    f.allCommandDataDict.erase(kKey_AfterRec0x66AndSent0x50_Waiting0x51or0x5001);
    return waiting;
  });
  // The start-up case raises its event directly, without the event delay.
  if (fromStartUp)
    PS_onBTv4Connected(Dictionary{{kKey_Wrapper_NSObject, t.getConnectedPeripheral()}});
  else
    continuePreviousCommandAfterInit("Received 0x5001");
}

void VevErarizController::decodeDeviceInfo(const Dictionary& tags, Dictionary w) {
  const std::string type = temp_->with([](auto& f) {
    // The request type is cleared on each reply, so a reply that arrives without a new request
    // takes the default branch.
    std::string was = f.allCommandDataDict.get(kKey_AllCommandData_getDeviceInfoType).asString();
    f.allCommandDataDict.set(kKey_AllCommandData_getDeviceInfoType, "");
    return was;
  });
  if (type == "isDeviceHere") {
    w.set(kKey_Wrapper_BoolStatus1, true);
    raiseLater(&VevErarizController::PS_onReturnDeviceHere, "PS_onReturnDeviceHere:", std::move(w));
  } else if (type == "getDeviceInfo") {
    w.set(kKey_Wrapper_DictData, Utility_getDeviceInfoDict(tags));
    raiseLater(&VevErarizController::PS_onReturnDeviceInfo, "PS_onReturnDeviceInfo:", std::move(w));
  } else if (type == "getDeviceInfo_OTA") {
    // The OTA case raises no app event, and without an OTA controller the reply goes nowhere.
    if (auto ota = getOTAController())
      ota->receiveOTAResponse(Dictionary{{"deviceInfoDict", Utility_getDeviceInfoDict(tags)}, {"isTlvCommandFormat", true}});
  } else {
    // Unknown or empty types still raise the device info event, without the DictData entry.
    raiseLater(&VevErarizController::PS_onReturnDeviceInfo, "PS_onReturnDeviceInfo:", std::move(w));
  }
}

void VevErarizController::decodeCheckCardResult(const Dictionary& tags, Dictionary w) {
  // The last step check runs before any event of this frame.
  lastTransactionStep(tags);
  // The PIN outcome of a swipe with the PIN on the reader comes first.
  if (tags.contains("DF51")) {
    const int64_t d = tagNumber(tags, "DF51");
    // A DF51 of 7 or more raises error 52 and then the PIN event with 174.
    int32_t value = 174;
    if (d <= 6) {
      value = pinEntryValue(d);
    } else {
      raiseErrorLater(w, 52, "ErrorType_UnknownCommandStatus 0102-01-" + tag(tags, "DF51"));
    }
    w.set(kKey_Wrapper_EnumValue1, value);
    // w is copied here, not moved, because the card result below reuses it and overwrites
    // EnumValue1.
    raiseLater(&VevErarizController::PS_onReturnPinEntryResult, "PS_onReturnPinEntryResult:", w);
    // Only 173 and 177 go on to the card result; every other PIN outcome ends the frame here.
    if (value != 173 && value != 177) return;
  }
  // A missing DF50 gives 35.
  int32_t result = 35;
  if (tags.contains("DF50")) {
    switch (TB::hexStringToUnsignedChar(tag(tags, "DF50"))) {
      case 0x00: result = 35; break;
      case 0x01: result = 36; break;
      case 0x02: result = 39; break;
      case 0x03: result = 45; break;
      case 0xFC: result = 40; break;
      case 0xFE: result = 38; break;
      case 0xFF: result = 37; break;
      // F9, FA and unknown DF50 values raise an error and no card result.
      case 0xF9:
        raiseErrorLater(w, 46, "ErrorType_InvalidInput - Key error (0102)");
        return;
      case 0xFA:
        raiseErrorLater(w, 46,
                        tags.contains("DF822D") ? getStringTagValue_DF822D_EncryptionErrorStatus(tag(tags, "DF822D"))
                                                : "GlobalEmvEnum_ErrorType_InvalidInput");
        return;
      default:
        raiseErrorLater(w, 52, "ErrorType_UnknownCommandStatus 0102-02-" + tag(tags, "DF50"));
        return;
    }
  }
  // The card data: numbers and tracks stay in this dictionary for the app and
  // are never logged.
  Dictionary card;
  std::string format;
  if (tags.contains("DF41")) {
    // A decode failure is logged, and the card data is then built from the tags alone, with no
    // format.
    const auto decoded = TB::decodeTrackDataPacketFormat(TB::hexStringToBytes(tag(tags, "DF41")), 13);
    if (!decoded || decoded->contains("Error")) {
      platform::log::error(kLogTag, "ERROR when decoding DF41 - " +
                                        (decoded ? decoded->get("Error").asString() : std::string("unsupported format")));
    } else {
      format = decoded->get("formatID").asString();
      if (format == "65") {
        // The packet names its fields itself; what it carries beyond its
        // format reaches the app through the tag reads below.
        card.set("formatID", "65");
      } else {
        // For other formats, every decoded field is copied except the cardholder name and the
        // three track lengths. A four-character service code keeps its first three characters.
        for (const auto& [key, value] : *decoded)
          if (key != "cardHolderName" && key != "track1length" && key != "track2length" && key != "track3length")
            card.set(key, value);
        const std::string service = decoded->get("serviceCode").asString();
        if (service.size() == 4) card.set("serviceCode", service.substr(0, 3));
      }
    }
  }
  // put copies the tag's hex text, while putText converts it to ASCII first. Later calls overwrite
  // earlier ones and any DF41 fields with the same key.
  const auto put = [&](const char* key, const char* t) {
    if (tags.contains(t)) card.set(key, tag(tags, t));
  };
  const auto putText = [&](const char* key, const char* t) {
    if (tags.contains(t)) card.set(key, TB::hexStringToAscii(tag(tags, t)));
  };
  // DF11 below overwrites this mac when both are present.
  put("mac", "DF0B");
  putText("maskedPAN", "C4");
  putText("PAN", "5A");
  // DF03 fills maskedPAN for format 61 and, for any other format, overwrites the PAN from 5A.
  putText(format == "61" ? "maskedPAN" : "PAN", "DF03");
  putText("cardholderName", "5F20");
  if (tags.contains("5F30")) {
    const std::string s = tag(tags, "5F30");
    card.set("serviceCode", s.size() > 3 ? s.substr(0, 3) : s);
  }
  put("expiryDate", "5F24");
  put("ksn", "DF07");
  put("encTrack1", "D0");
  put("encTrack2", "D1");
  put("encTrack3", "D2");
  // Lengths are stored as decimal text so the "0" checks below can compare them.
  if (tags.contains("DF8279")) card.set("track1Length", std::to_string(tagNumber(tags, "DF8279")));
  if (tags.contains("DF827A")) card.set("track2Length", std::to_string(tagNumber(tags, "DF827A")));
  if (tags.contains("DF827B")) card.set("track3Length", std::to_string(tagNumber(tags, "DF827B")));
  put("encTracks", "DF8257");
  putText("firstSubsidiaryAccountNumber", "DF00");
  putText("secondSubsidiaryAccountNumber", "DF01");
  put("randomNumber", "CA");
  put("mac", "DF11");
  put("cardDataMacAlgorithmIdAndMacDOL", "DF12");
  if (tags.contains("CD")) {
    // The method's 12 binary digits lead the tag's bits (the rest is fill).
    std::string bits;
    // Each byte becomes eight characters, high bit first, so "A0" gives "10100000".
    for (uint8_t b : TB::hexStringToBytes(tag(tags, "CD")))
      for (int k = 7; k >= 0; --k) bits.push_back(b >> k & 1 ? '1' : '0');
    const int64_t encoding = getEncryptionMethodDict(bits).get("kKey_EncryptionMethod_TrackEncoding").asInt();
    // 29 gives BCD and 28 gives ASCII; any other encoding leaves trackEncoding unset.
    if (encoding == 29) card.set("trackEncoding", "BCD");
    if (encoding == 28) card.set("trackEncoding", "ASCII");
  }
  const std::string cardFormat = card.get("formatID").asString();
  // For these formats, a zero length empties the matching track, "0000" empties the expiry date
  // and "000" empties the service code. A numeric PANLength of 0 empties both PANs.
  if (cardFormat == "46" || cardFormat == "55" || cardFormat == "60" || cardFormat == "64" || cardFormat == "65") {
    const auto emptyIf = [&](const char* key, const char* lengthKey) {
      if (card.get(lengthKey).asString() == "0") card.set(key, "");
    };
    emptyIf("encTrack1", "track1Length");
    emptyIf("encTrack2", "track2Length");
    emptyIf("encTrack3", "track3Length");
    if (card.get("expiryDate").asString() == "0000") card.set("expiryDate", "");
    if (card.get("serviceCode").asString() == "000") card.set("serviceCode", "");
    if (const Value* n = card.find("PANLength"); n && n->isNumber() && n->asInt() == 0) {
      card.set("PAN", "");
      card.set("maskedPAN", "");
    }
  }
  // PANLength, which only a decoded DF41 supplies, never reaches the app.
  card.erase("PANLength");
  w.set(kKey_Wrapper_DictData, card);
  w.set(kKey_Wrapper_EnumValue1, result);
  raiseLater(&VevErarizController::PS_onReturnCheckCardResult, "PS_onReturnCheckCardResult:", std::move(w));
}
