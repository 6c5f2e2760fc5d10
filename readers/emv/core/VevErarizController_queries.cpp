// Queries about the reader and card reads outside a sale: device information,
// key serial numbers, card number and data, balance and logs, the phone number
// typed on the reader, and the forced Bluetooth disconnection.
#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/core/VevErariz_SaleItems.h"

using platform::Bytes;
using platform::Dictionary;
using namespace vevsale;

namespace {

// Every field the app may read of the reader, in the order the reader answers.
constexpr const char* kDeviceInfoTags =
    "D3D4D6D7D8D9DADBDF05DF06DF07DF08DF12DF31DF5EDF5DDF3FDF40DF0FDF10DF11DF25DF8239DF8237";
// Asked for through the same DF0A request item as device information; every tag here also appears
// in kDeviceInfoTags.
constexpr const char* kKsnTags = "DF05DF06DF07DF08DF31D8";
// Raised with error code 56 by refuseOnOldFirmware for the balance and log reads.
constexpr const char* kOldFirmware = "GlobalEmvEnum_ErrorType_CommandNotAvailable: Firmware do not support this function.";

// Builds the request data shared by card reads, in the order DF23, DF60, DF64, each from its named
// input key. DF64 is added only when withApplicationTimeout is true, which the balance and log
// reads pass and getEmvCardData does not.
Bytes cardReadData(const Dictionary& input, bool withApplicationTimeout) {
  Bytes d;
  appendFlagIfPresent(d, input, "autoSelectApplication", "DF23");
  appendSecondsIfPresent(d, input, "checkCardTimeout", "DF60");
  if (withApplicationTimeout) appendSecondsIfPresent(d, input, "selectApplicationTimeout", "DF64");
  return d;
}

}  // namespace

// Records which public call started the request. The audio legacy route,
// continuePreviousCommandAfterInit and handleTimeout read this type back, so it must be set before
// getDeviceInfo_Internal runs.
void VevErarizController::getDeviceInfo() {
  temp_->with([](auto& f) { f.allCommandDataDict.set(kKey_AllCommandData_getDeviceInfoType, "getDeviceInfo"); });
  getDeviceInfo_Internal();
}

// Sends the same 0x8000 request as getDeviceInfo. The isDeviceHere type gives it a 0.45 s timeout
// with four tries and a false PS_onReturnDeviceHere when it times out. It gives a true one when
// the reader answers an init sent first.
void VevErarizController::isDeviceHere() {
  temp_->with([](auto& f) { f.allCommandDataDict.set(kKey_AllCommandData_getDeviceInfoType, "isDeviceHere"); });
  getDeviceInfo_Internal();
}

void VevErarizController::getDeviceInfo_Internal() {
  runPublicCommand("HostCmd_GetDeviceInfo_0x8000", "getDeviceInfo_Internal", nullptr, [] {
    Bytes d;
    appendItem(d, "DF0A", kDeviceInfoTags);
    return std::optional<Bytes>(d);
  }, [this](int32_t core) {
    // Any core but RezOvodu0 takes the generic route: ZiriZav0 forwards getDeviceInfo, and any
    // other core yields false, so runPublicCommand raises command not available.
    if (core != kApiCoreRezOvodu0) return legacyRoute(nullptr, "getDeviceInfo")(core);
    // The audio driver answers a presence check with its own operation.
    const std::string type =
        temp_->with([](auto& f) { return f.allCommandDataDict.get(kKey_AllCommandData_getDeviceInfoType).asString(); });
    // A type of isDeviceHere forwards that operation, and getDeviceInfo and getDeviceInfo_OTA both
    // forward getDeviceInfo. An empty or other type returns false, so runPublicCommand raises
    // error 56.
    if (type == "isDeviceHere") return forwardToLegacy(core, "isDeviceHere").has_value();
    if (type == "getDeviceInfo" || type == "getDeviceInfo_OTA") return forwardToLegacy(core, "getDeviceInfo").has_value();
    return false;
  });
}

// RezOvodu0 cores forward getKsn; ZiriZav0 answers through its getDeviceInfo operation.
void VevErarizController::getKsn() {
  runPublicCommand("HostCmd_GetKsn_0x8238", "getKsn", nullptr, [] {
    Bytes d;
    appendItem(d, "DF0A", kKsnTags);
    return std::optional<Bytes>(d);
  }, legacyRoute("getKsn", "getDeviceInfo"));
}

// The flag only chooses the legacy operation; on the TLV core both calls send the same 0x822E
// request.
void VevErarizController::getEmvCardData(const Dictionary& input) {
  temp_->with([](auto& f) { f.allCommandDataDict.set(kKey_AllCommandData_IsGetEmvCardNumber, false); });
  getEmvCardData_Internal(input);
}

void VevErarizController::getEmvCardNumber(const Dictionary& input) {
  temp_->with([](auto& f) { f.allCommandDataDict.set(kKey_AllCommandData_IsGetEmvCardNumber, true); });
  getEmvCardData_Internal(input);
}

void VevErarizController::getEmvCardData_Internal(const Dictionary& input) {
  // The flag is read here, before the gate, and picks getEmvCardNumber or getEmvCardData for
  // RezOvodu0; ZiriZav0 forwards getEmvCardData in both cases.
  const bool cardNumber =
      temp_->with([](auto& f) { return f.allCommandDataDict.get(kKey_AllCommandData_IsGetEmvCardNumber).asBool(); });
  runPublicCommand("HostCmd_GetEmvCardData_0x822E", "getEmvCardData_Internal:", &input,
                   [&] { return std::optional<Bytes>(cardReadData(input, false)); },
                   legacyRoute(cardNumber ? "getEmvCardNumber" : "getEmvCardData", "getEmvCardData"));
}

namespace {
// Balance and log reads: old firmware has none of them.
bool refuseOnOldFirmware(VevErarizController& core) {
  // Returning true keeps runPublicCommand from raising its own command-not-available error on top
  // of this one, so the caller sees a single error 56 with the firmware text.
  core.raiseError(56, kOldFirmware);
  return true;
}
}  // namespace

void VevErarizController::getEmvCardBalance_Internal(const Dictionary& input) {
  runPublicCommand(
      "HostCmd_GetEmvCardBalance_0x8274", "getEmvCardBalance_Internal:", &input,
      [&] { return std::optional<Bytes>(cardReadData(input, true)); },
      [this](int32_t) { return refuseOnOldFirmware(*this); });
}

void VevErarizController::getEmvTransactionLog_Internal(const Dictionary& input) {
  runPublicCommand(
      "HostCmd_GetEmvTransactionLog_0x8278", "getEmvTransactionLog_Internal:", &input,
      [&] {
        // The result array is emptied inside the build step, after the gate has passed and before
        // the core check, so it is emptied even when old firmware then refuses the read.
        temp_->with([](auto& f) { f.emvTransactionLogResultArray.clear(); });
        return std::optional<Bytes>(cardReadData(input, true));
      },
      [this](int32_t) { return refuseOnOldFirmware(*this); });
}

void VevErarizController::getEmvLoadLog_Internal(const Dictionary& input) {
  runPublicCommand(
      "HostCmd_GetEmvLoadLog_0x827C", "getEmvLoadLog_Internal:", &input,
      [&] {
        temp_->with([](auto& f) { f.emvTransactionLogResultArray.clear(); });
        return std::optional<Bytes>(cardReadData(input, true));
      },
      [this](int32_t) { return refuseOnOldFirmware(*this); });
}

// Only ZiriZav0 has a legacy operation for this; a RezOvodu0 core gets command not available.
void VevErarizController::startGetPhoneNumber() {
  runPublicCommand("HostCmd_GetPhoneNumber_0x823A", "startGetPhoneNumber", nullptr, [] {
    Bytes d;
    appendItem(d, "DF66", "0120");
    return std::optional<Bytes>(d);
  }, legacyRoute(nullptr, "startGetPhoneNumber"));
}

void VevErarizController::cancelGetPhoneNumber() {
  // Cancellation goes through the generic cancel command, whose DF59 item names the command ID
  // 823A of the phone-number request it stops.
  runPublicCommand("HostCmd_GenericCancel_0x8010", "cancelGetPhoneNumber", nullptr, [] {
    Bytes d;
    appendItem(d, "DF59", "823A");
    return std::optional<Bytes>(d);
  }, legacyRoute(nullptr, "cancelGetPhoneNumber"));
}

// Skips isAllowToSendCommand and runPublicCommand. On non-TLV cores only ZiriZav0 has an
// operation; RezOvodu0 and any other core raise error 56.
void VevErarizController::forceDisconnectBT_Internal() {
  // No gate: the disconnection also leaves while a command is in flight.
  if (const int32_t core = getApiCoreFormat(); core != kApiCoreTlv) {
    if (!legacyRoute(nullptr, "forceDisconnectBTv2_OldCmdFormat")(core))
      raiseError(56, "ErrorType_CommandNotAvailable: Command not available.");
    return;
  }
  // Sent with empty data, and handleSendHugeData still appends the session token.
  // GenerateCommandInSubThreadWithDelay gives this command a 0.3 s timeout with two tries, and
  // handleTimeout ends it without an error.
  resetAllCommandDataDict();
  temp_->with([](auto& f) {
    f.allCommandDataDict.set(kApiCommandID, "802A");
    f.allCommandDataDict.set(kApiCommandName, "HostCmd_ForceDisconnectBT_0x802A");
    f.allCommandDataDict.set(kApiCommandData, Bytes{});
  });
  handleSendHugeData();
}
