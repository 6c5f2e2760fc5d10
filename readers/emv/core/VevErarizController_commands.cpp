// Card check and the EMV transaction: waiting for a card, starting EMV on a chip
// card and the host's answers to the reader's requests during the transaction.
#include <vector>

#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/core/VevErariz_SaleItems.h"

using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using platform::Value;
using namespace vevsale;

namespace {

// Shared command name of every cancel in this file. The command to cancel travels in DF59 ("8100",
// "820C", "8104" or "8214"), and the decoder routes the GenericCancel result by comparing DF59
// with known command codes.
constexpr const char* kGenericCancel = "HostCmd_GenericCancel_0x8010";

// Six bytes, each holding the value of two decimal digits: "59" is sent as 3B.
Bytes terminalTimeBytes(const std::string& digits) {
  // Walks the text two characters at a time and packs each pair into one byte holding its decimal
  // value, so "9930" gives 0x63 0x1E. A trailing odd character is dropped. Both callers first
  // require isTerminalTime, so the result is six bytes, each from 0 to 99.
  Bytes out;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>((digits[i] - '0') * 10 + (digits[i + 1] - '0')));
  return out;
}

// Requires exactly twelve decimal digits. Any other length or any non-digit fails, and the callers
// then raise error 49 and send nothing.
bool isTerminalTime(const std::string& text) { return text.size() == 12 && isAllDigits(text); }

// The reader's byte of a transaction type when it starts EMV.
std::string startEmvTransactionType(int64_t type) {
  // Types 1 to 6 each get their own code. Every other value, including 0 and negatives, falls to
  // "04".
  switch (type) {
    case 1: return "08";
    case 2: return "02";
    case 3: return "06";
    case 4: return "10";
    case 5: return "12";
    case 6: return "14";
    default: return "04";
  }
}

}  // namespace

// ---------------------------------------------------------------- card check

void VevErarizController::checkCard(const Dictionary& input) {
  // The second argument is the same key under which addSaleReplayEntries registers this method.
  // The builder lambda either returns the TLV payload or returns nullopt to stop the command
  // without sending.
  runPublicCommand("HostCmd_CheckCardMode_0x8100", "checkCard:", &input, [&]() -> std::optional<Bytes> {
    Bytes d;
    appendItem(d, "DF39", "03E8");
    // checkCardModeCode receives the pointer from find, which is null when the caller gave no
    // checkCardMode.
    appendItem(d, "DF0E", checkCardModeCode(input.find("checkCardMode")));
    const Value* t = input.find("checkCardTimeout");
    // A missing checkCardTimeout means 120 seconds.
    const int64_t timeout = t ? t->asInt() : 120;
    appendItem(d, "DF60", packedDigits(timeout, 4));
    // Stored so that the decoder, on the reader's check card mode acknowledgement, can arm its
    // timer at this timeout plus 1.5 s; for example, 120 gives 121.5 s.
    temp_->with([&](auto& f) { f.deviceProductDict.set(kKey_deviceProductDict_CheckCardTimeout, timeout); });
    appendHexIfPresent(d, input, "orderID", "DF21");
    appendHexIfPresent(d, input, "randomNumber", "CA");
    appendHexIfPresent(d, input, "encPinKey", "DF8254");
    appendHexIfPresent(d, input, "encDataKey", "DF8255");
    appendHexIfPresent(d, input, "encMacKey", "DF8256");
    appendSecondsIfPresent(d, input, "pinEntryTimeout", "DF61");
    appendFlagIfPresent(d, input, "requirePinEntry", "DF02");
    if (const Value* amount = input.find("amount")) {
      // The amount of a card check is always in yuan (156).
      const std::string text = amount->asString();
      // The currency code 156 is passed to both this check and the padding below. A failed check
      // puts the controller back to idle and sends nothing; no error is raised on this line.
      if (!validateNumberForSetAmount(text, 156)) {
        updateControllerState(kIdle);
        return std::nullopt;
      }
      // Commas become points so that "12,50" parses like "12.50". If parsing still fails, a
      // default Decimal is padded instead.
      std::string dotted = text;
      for (char& c : dotted)
        if (c == ',') c = '.';
      const std::string padded =
          appendLeadingZeroForSetAmount(platform::Decimal::parse(dotted).value_or(platform::Decimal()), 156);
      // A padded amount longer than 12 characters does not fit the 9F02 item and is refused with
      // error 48, with nothing sent.
      if (padded.size() > 12) {
        raiseError(48, "VevErarizErrorType_InvalidInput_InputValueOutOfRange: Invalid amount.");
        return std::nullopt;
      }
      appendItem(d, "9F02", padded);
    }
    return d;
  }, legacyRoute("checkCard:", "checkCard:", input));
}

void VevErarizController::getMagStripeCardNumber() {
  // The flag is written before checkCard runs, so it is already set when the check card command is
  // built. Mode 0, 120 s and no PIN are then passed explicitly.
  temp_->with([](auto& f) { f.allCommandDataDict.set(kKey_AllCommandData_IsGetMagStripeCardNumber, true); });
  checkCard(Dictionary{{"checkCardMode", 0}, {"checkCardTimeout", 120}, {"requirePinEntry", false}});
}

void VevErarizController::cancelCheckCard() {
  runPublicCommand(kGenericCancel, "cancelCheckCard", nullptr, [] {
    Bytes d;
    // The decoder raises PS_onReturnCancelCheckCardResult when the GenericCancel result's DF59
    // equals the code of HostCmd_CheckCardMode_0x8100.
    appendItem(d, "DF59", "8100");
    return std::optional<Bytes>(d);
  }, legacyRoute("cancelCheckCard", "cancelCheckCard"));
}

// ---------------------------------------------------------------- start EMV

void VevErarizController::startEmv_Internal(const Dictionary& input) {
  runPublicCommand("HostCmd_StartEmv_0x8200", "startEmv_Internal:", &input, [&]() -> std::optional<Bytes> {
    // A new transaction raises each data-detected event at most once again.
    temp_->with([](auto& f) {
      f.oneTimeCallbackDict.set("PS_onOnlineProcessDataDetected", false);
      f.oneTimeCallbackDict.set("PS_onBatchDataDetected", false);
      f.oneTimeCallbackDict.set("PS_onReversalDataDetected", false);
    });
    // These resets come before the format check below, so the flags and the history are reset for
    // every core format, not only TLV.
    temp_->clearCommandHistory();
    // Non-TLV formats stop here with an empty payload. Everything below builds the TLV start
    // command only.
    if (getApiCoreFormat() != kApiCoreTlv) return Bytes{};
    // startPinEntry_Internal sets this flag and cancelPinEntry reads it. Clearing it here makes a
    // cancel during this transaction target the PIN result (8214) rather than the PIN entry
    // command (8104).
    temp_->with([](auto& f) { f.allCommandDataDict.set(kKey_AllCommandData_IsAfterSwipeStartPinEnty, false); });

    Bytes d;
    appendItem(d, "DF39", "03E8");
    // Only 0 and 1 add DF20; any other emvOption adds nothing.
    if (const Value* option = input.find("emvOption")) {
      if (option->asInt() == 1) appendItem(d, "DF20", "01");
      if (option->asInt() == 0) appendItem(d, "DF20", "00");
    }
    if (const Value* time = input.find("terminalTime")) {
      const std::string text = time->asString();
      // A malformed time, such as eleven digits or a letter, aborts the whole start: the state
      // goes back to idle, error 49 is raised and nothing is sent.
      if (!isTerminalTime(text)) {
        updateControllerState(kIdle);
        raiseError(49, "VevErarizErrorType_InvalidInput_InvalidDataFormat");
        return std::nullopt;
      }
      appendItem(d, "DF04", terminalTimeBytes(text));
    }
    appendItem(d, "9C", startEmvTransactionType(input.get("transactionType").asInt()));
    // Unlike checkCard, DF0E is added only when the caller gave a mode.
    if (const Value* mode = input.find("checkCardMode")) appendItem(d, "DF0E", checkCardModeCode(mode));
    appendSecondsIfPresent(d, input, "checkCardTimeout", "DF60");
    appendSecondsIfPresent(d, input, "setAmountTimeout", "DF65");
    appendSecondsIfPresent(d, input, "selectApplicationTimeout", "DF64");
    appendSecondsIfPresent(d, input, "finalConfirmTimeout", "DF68");
    appendSecondsIfPresent(d, input, "pinEntryTimeout", "DF61");
    appendSecondsIfPresent(d, input, "onlineProcessTimeout", "DF67");
    appendHexIfPresent(d, input, "orderID", "DF21");
    appendHexIfPresent(d, input, "randomNumber", "CA");
    appendHexIfPresent(d, input, "encPinKey", "DF8254");
    appendHexIfPresent(d, input, "encDataKey", "DF8255");
    appendHexIfPresent(d, input, "encMacKey", "DF8256");
    appendFlagIfPresent(d, input, "enableDisplayText", "DF22");

    // An amount given before the reader asked for it travels with the start.
    const Dictionary preset = temp_->with([](auto& f) {
      // The preset is copied out of temp_ so it can be used after with returns. An absent entry
      // yields an empty dictionary and no amount items.
      const auto* p = f.amountDataDict.get(kKey_AmountDataDict_PresetAmountDict).dictionary();
      return p ? *p : Dictionary{};
    });
    if (!preset.empty()) {
      const Bytes items = getAmountCommandData(preset);
      d.insert(d.end(), items.begin(), items.end());
    }
    // When both a preset and an input amount exist, both sets of amount items are appended, preset
    // first.
    if (input.contains("amount")) {
      // An invalid amount stops the start with nothing sent, after the flags and history above
      // were already reset.
      if (!isAmountValid(input)) return std::nullopt;
      const Bytes items = getAmountCommandData(input);
      d.insert(d.end(), items.begin(), items.end());
    }

    // Each input key names a list of tags, and the DOL built from that list goes into the paired
    // tag.
    static const std::pair<const char*, const char*> kTagLists[] = {
        {"encOnlineMessageTags", "DFDF02"}, {"encBatchDataTags", "DFDF45"}, {"encReversalDataTags", "DFDF46"}};
    for (const auto& [key, tag] : kTagLists) {
      const Value* list = input.find(key);
      if (!list) continue;
      std::vector<std::string> tags;
      // Duplicate tags are dropped before conversion. A value that is not an array gives an empty
      // tag list, and the item is still appended with the DOL built from that empty list.
      if (const Array* a = list->array())
        for (const Value& v : GA_TransportToolbox::getNoDuplicatedValueArray(*a)) tags.push_back(v.asString());
      appendItem(d, tag, GA_TransportToolbox::convertTagArrayToDolData(tags, false).get("dolString").asString());
    }
    return d;
  }, [this, &input](int32_t core) {
    // The legacy drivers take the option as 33 (option 0) or 34 (option 1).
    const Value* option = input.find("emvOption");
    if (core == kApiCoreRezOvodu0) {
      // With a terminal time, the whole input goes to startEmvWithData:, so the 33/34 conversion
      // below does not apply.
      if (input.contains("terminalTime")) return forwardToLegacy(core, "startEmvWithData:", input).has_value();
      // Here an absent option or any value but 1 gives 33.
      const int option34 = option && option->asInt() == 1 ? 34 : 33;
      return forwardToLegacy(core, "startEmv:", Dictionary{{kKey_Wrapper_IntValue1, option34}}).has_value();
    }
    // Any core other than these two returns false.
    if (core != kApiCoreZiriZav0) return false;
    // Without an option of 0 or 1 nothing is sent.
    if (!option || (option->asInt() != 0 && option->asInt() != 1)) return true;
    return forwardToLegacy(core, "startEmv:", Dictionary{{kKey_Wrapper_IntValue1, option->asInt() == 1 ? 34 : 33}})
        .has_value();
  });
}

// ---------------------------------------------------------------- answers to the reader's requests

void VevErarizController::sendTerminalTime(const std::string& terminalTime) {
  // The _Internal form reads the time back from kKey_Wrapper_StringData1. The replay table
  // registers that form, not this wrapper.
  sendTerminalTime_Internal(Dictionary{{kKey_Wrapper_StringData1, terminalTime}});
}

void VevErarizController::sendTerminalTime_Internal(const Dictionary& input) {
  runPublicCommand(
      "HostCmd_sendTerminalTime_0x8114", "sendTerminalTime_Internal:", &input,
      [&]() -> std::optional<Bytes> {
        const std::string text = input.get(kKey_Wrapper_StringData1).asString();
        if (!isTerminalTime(text)) {
          raiseError(49, "ErrorType_InvalidInput_InvalidDataFormat: Invalid terminal time.");
          return std::nullopt;
        }
        Bytes d;
        appendItem(d, "DF04", terminalTimeBytes(text));
        return d;
      },
      [this, &input](int32_t core) {
        // kApiCoreRezOvodu0 gets the input dictionary unchanged. kApiCoreZiriZav0 is answered with
        // error 56 and true, and any other core returns false.
        if (core == kApiCoreRezOvodu0) return forwardToLegacy(core, "sendTerminalTime:", input).has_value();
        if (core != kApiCoreZiriZav0) return false;
        raiseError(56, "ErrorType_CommandNotAvailable: ZiriZav do not support this command.");
        return true;
      });
}

void VevErarizController::selectApplication(int32_t index) {
  selectApplication_Internal(Dictionary{{kKey_Wrapper_IntValue1, index}});
}

void VevErarizController::selectApplication_Internal(const Dictionary& input) {
  runPublicCommand("HostResult_SelectApplication_0x820C", "selectApplication_Internal:", &input,
                   [&]() -> std::optional<Bytes> {
                     // On non-TLV formats the index is not checked against the offered list.
                     if (getApiCoreFormat() != kApiCoreTlv) return Bytes{};
                     const int64_t index = input.get(kKey_Wrapper_IntValue1).asInt();
                     const bool offered = temp_->with([&](auto& f) {
                       // The valid range is 0 to numOfApplicationList - 1, the count the decoder
                       // stores when the reader's application list arrives; with three names, 0 to
                       // 2 pass and 3 fails. A valid choice sets the count to 0, so a second
                       // selection for the same list is refused with error 48.
                       if (index < 0 || index >= f.numOfApplicationList) return false;
                       f.numOfApplicationList = 0;
                       return true;
                     });
                     if (!offered) {
                       updateControllerState(kIdle);
                       raiseError(48, "VevErarizErrorType_InvalidInput_InputValueOutOfRange 06");
                       return std::nullopt;
                     }
                     Bytes d;
                     appendItem(d, "DF24", packedDigits(index, 2));
                     return d;
                   },
                   legacyRoute("selectApplication:", "selectApplication:", input));
}

void VevErarizController::cancelSelectApplication() {
  // The count is cleared before the gate, so a later selectApplication for the same list is
  // refused even if this cancel is not sent.
  temp_->with([](auto& f) { f.numOfApplicationList = 0; });
  runPublicCommand(kGenericCancel, "cancelSelectApplication", nullptr, [] {
    Bytes d;
    appendItem(d, "DF59", "820C");
    return std::optional<Bytes>(d);
  }, legacyRoute("cancelSelectApplication", "cancelSelectApplication"));
}

// The public form always asks for a 120 s PIN timeout and passes no keys.
void VevErarizController::startPinEntry() { startPinEntry_Internal(Dictionary{{"pinEntryTimeout", 120}}); }

void VevErarizController::startPinEntry_Internal(const Dictionary& input) {
  runPublicCommand("HostCmd_StartPinEntry_0x8104", "startPinEntry_Internal:", &input, [&]() -> std::optional<Bytes> {
    if (getApiCoreFormat() != kApiCoreTlv) return Bytes{};
    // This flag is set only on the TLV path. cancelPinEntry then cancels 8104 instead of 8214.
    temp_->with([](auto& f) { f.allCommandDataDict.set(kKey_AllCommandData_IsAfterSwipeStartPinEnty, true); });
    Bytes d;
    appendSecondsIfPresent(d, input, "pinEntryTimeout", "DF61");
    appendHexIfPresent(d, input, "orderID", "DF21");
    appendHexIfPresent(d, input, "randomNumber", "CA");
    appendHexIfPresent(d, input, "encPinKey", "DF8254");
    appendHexIfPresent(d, input, "encDataKey", "DF8255");
    appendHexIfPresent(d, input, "encMacKey", "DF8256");
    return d;
  }, legacyRoute(nullptr, "startPinEntry"));
}

void VevErarizController::sendPinEntryResult(const std::string& pin) {
  sendPinEntryResult_Internal(Dictionary{{kKey_Wrapper_StringData1, pin}});
}

void VevErarizController::sendPinEntryResult_Internal(const Dictionary& input) {
  runPublicCommand("HostResult_sendPinEntryResult_0x8214", "sendPinEntryResult_Internal:", &input,
                   [&]() -> std::optional<Bytes> {
                     const std::string pin = input.get(kKey_Wrapper_StringData1).asString();
                     // The digit check runs first: "12a4" fails with 47, while "123" passes it and
                     // then fails the length check with 48. Only 4 to 12 digits are sent.
                     if (!isAllDigits(pin)) {
                       raiseError(47, "GlobalEmvEnum_ErrorType_InvalidInput_NotNumeric");
                       return std::nullopt;
                     }
                     if (pin.size() < 4 || pin.size() > 12) {
                       raiseError(48, "GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange");
                       return std::nullopt;
                     }
                     Bytes digits;
                     // Each digit becomes one byte holding its value, so "1234" becomes 01 02 03
                     // 04, unlike the terminal time, which packs two digits per byte.
                     for (char c : pin) digits.push_back(static_cast<uint8_t>(c - '0'));
                     Bytes d;
                     appendItem(d, "DF28", digits);
                     return d;
                   },
                   legacyRoute("sendPinEntryResult:", nullptr, input));
}

void VevErarizController::cancelPinEntry() {
  // Read before the gate: a PIN entry started after a swipe is a command of its
  // own, a PIN asked for during EMV is answered with the PIN result.
  const bool afterSwipe =
      temp_->with([](auto& f) { return f.allCommandDataDict.get(kKey_AllCommandData_IsAfterSwipeStartPinEnty).asBool(); });
  // afterSwipe is captured by value, so the builder uses the flag as it was read before
  // runPublicCommand.
  runPublicCommand(kGenericCancel, "cancelPinEntry", nullptr, [afterSwipe] {
    Bytes d;
    appendItem(d, "DF59", afterSwipe ? "8104" : "8214");
    return std::optional<Bytes>(d);
  }, legacyRoute("cancelPinEntry", "cancelPinEntry"));
}

void VevErarizController::bypassPinEntry() {
  // Uses the same command as sendPinEntryResult, with an empty DF28 in place of the digits.
  runPublicCommand("HostResult_sendPinEntryResult_0x8214", "bypassPinEntry", nullptr, [] {
    Bytes d;
    appendItem(d, "DF28", Bytes{});
    return std::optional<Bytes>(d);
  }, legacyRoute("bypassPinEntry", "bypassPinEntry"));
}

void VevErarizController::sendVerifyIDResult(bool verified) {
  sendVerifyIDResult_Internal(Dictionary{{kKey_Wrapper_BoolStatus1, verified}});
}

void VevErarizController::sendVerifyIDResult_Internal(const Dictionary& input) {
  runPublicCommand("HostResult_VerifyID_0x822C", "sendVerifyIDResult_Internal:", &input, [&] {
    Bytes d;
    // Verified sends "00" in DE and not verified sends "01". sendFinalConfirmResult uses the same
    // mapping.
    appendItem(d, "DE", input.get(kKey_Wrapper_BoolStatus1).asBool() ? "00" : "01");
    return std::optional<Bytes>(d);
  }, legacyRoute("sendVerifyIDResult:", "sendVerifyIDResult:", input));
}

void VevErarizController::sendServerConnectivity(bool connected) {
  // The bool travels as 1 or 0, and the _Internal form reads it back with asBool.
  sendServerConnectivity_Internal(Dictionary{{kKey_Wrapper_BoolStatus1, connected ? 1 : 0}});
}

void VevErarizController::sendServerConnectivity_Internal(const Dictionary& input) {
  // Readers of current firmware have no such command: the answer passes the gate
  // and nothing is sent.
  if (!isAllowToSendCommand("HostCmd_CheckServerConnectivity_0xXXXX", "sendServerConnectivity_Internal:", &input))
    return;
  const int32_t core = getApiCoreFormat();
  // On TLV the call ends after the gate without sending anything.
  if (core == kApiCoreTlv) return;
  // Only the status is forwarded, rebuilt as a bool, so other keys in the input do not reach the
  // legacy core.
  const Dictionary answer{{kKey_Wrapper_BoolStatus1, input.get(kKey_Wrapper_BoolStatus1).asBool()}};
  // A forward that yields no value raises error 56.
  if (!forwardToLegacy(core, "sendServerConnectivity:", answer))
    raiseError(56, "ErrorType_CommandNotAvailable: Command not available.");
}

void VevErarizController::sendOnlineProcessResult(const std::string& tlvHex) {
  sendOnlineProcessResult_Internal(Dictionary{{kKey_Wrapper_StringData1, tlvHex}});
}

void VevErarizController::sendOnlineProcessResult_Internal(const Dictionary& input) {
  runPublicCommand("HostCmd_sendOnlineProcessResult_0x8218", "sendOnlineProcessResult_Internal:", &input,
                   [&]() -> std::optional<Bytes> {
                     if (getApiCoreFormat() != kApiCoreTlv) return Bytes{};
                     const std::string text = input.get(kKey_Wrapper_StringData1).asString();
                     // Only the length is checked here: "9F2701" passes, while "9F270" fails with
                     // 49.
                     if (text.size() % 2) {
                       raiseError(49, "ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format.");
                       return std::nullopt;
                     }
                     Bytes d;
                     appendItem(d, "DF3B", text);
                     return d;
                   },
                   legacyRoute("sendOnlineProcessResult:", "sendOnlineProcessResult:", input));
}

void VevErarizController::sendFinalConfirmResult(bool confirmed) {
  sendFinalConfirmResult_Internal(Dictionary{{kKey_Wrapper_BoolStatus1, confirmed}});
}

void VevErarizController::sendFinalConfirmResult_Internal(const Dictionary& input) {
  runPublicCommand("HostCmd_finalConfirm_0x822A", "sendFinalConfirmResult_Internal:", &input, [&] {
    Bytes d;
    appendItem(d, "DE", input.get(kKey_Wrapper_BoolStatus1).asBool() ? "00" : "01");
    return std::optional<Bytes>(d);
  }, legacyRoute("sendFinalConfirmResult:", "sendFinalConfirmResult:", input));
}

// ---------------------------------------------------------------- replay

void VevErarizController::addSaleReplayEntries(
    std::map<std::string, std::function<void(VevErarizController&, const Dictionary&)>>& t) {
  using C = VevErarizController;
  using D = Dictionary;
  // For the methods in this file, each key is the name the method passes to runPublicCommand or
  // isAllowToSendCommand. Keys ending in a colon receive the stored input and the others ignore
  // it. The wrappers that build a dictionary are reached through their _Internal forms.
  t["checkCard:"] = [](C& c, const D& in) { c.checkCard(in); };
  t["cancelCheckCard"] = [](C& c, const D&) { c.cancelCheckCard(); };
  t["startEmv_Internal:"] = [](C& c, const D& in) { c.startEmv_Internal(in); };
  t["sendTerminalTime_Internal:"] = [](C& c, const D& in) { c.sendTerminalTime_Internal(in); };
  t["selectApplication_Internal:"] = [](C& c, const D& in) { c.selectApplication_Internal(in); };
  t["cancelSelectApplication"] = [](C& c, const D&) { c.cancelSelectApplication(); };
  t["startPinEntry_Internal:"] = [](C& c, const D& in) { c.startPinEntry_Internal(in); };
  t["sendPinEntryResult_Internal:"] = [](C& c, const D& in) { c.sendPinEntryResult_Internal(in); };
  t["cancelPinEntry"] = [](C& c, const D&) { c.cancelPinEntry(); };
  t["bypassPinEntry"] = [](C& c, const D&) { c.bypassPinEntry(); };
  t["sendVerifyIDResult_Internal:"] = [](C& c, const D& in) { c.sendVerifyIDResult_Internal(in); };
  t["sendServerConnectivity_Internal:"] = [](C& c, const D& in) { c.sendServerConnectivity_Internal(in); };
  t["sendOnlineProcessResult_Internal:"] = [](C& c, const D& in) { c.sendOnlineProcessResult_Internal(in); };
  t["sendFinalConfirmResult_Internal:"] = [](C& c, const D& in) { c.sendFinalConfirmResult_Internal(in); };
  t["setAmount:"] = [](C& c, const D& in) { c.setAmount(in); };
  t["cancelSetAmount"] = [](C& c, const D&) { c.cancelSetAmount(); };
  t["enableInputAmount_Internal:"] = [](C& c, const D& in) { c.enableInputAmount_Internal(in); };
  t["disableInputAmount"] = [](C& c, const D&) { c.disableInputAmount(); };
  t["getDeviceInfo_Internal"] = [](C& c, const D&) { c.getDeviceInfo_Internal(); };
  t["getKsn"] = [](C& c, const D&) { c.getKsn(); };
  t["getEmvCardData_Internal:"] = [](C& c, const D& in) { c.getEmvCardData_Internal(in); };
  t["getEmvCardBalance_Internal:"] = [](C& c, const D& in) { c.getEmvCardBalance_Internal(in); };
  t["getEmvTransactionLog_Internal:"] = [](C& c, const D& in) { c.getEmvTransactionLog_Internal(in); };
  t["getEmvLoadLog_Internal:"] = [](C& c, const D& in) { c.getEmvLoadLog_Internal(in); };
  t["startGetPhoneNumber"] = [](C& c, const D&) { c.startGetPhoneNumber(); };
  t["cancelGetPhoneNumber"] = [](C& c, const D&) { c.cancelGetPhoneNumber(); };
}
