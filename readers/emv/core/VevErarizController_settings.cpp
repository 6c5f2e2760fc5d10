// Maintenance commands: the reader's terminal settings, the certification-
// authority public keys it authenticates cards with, and its EMV reports; and
// the replay-table entries of every command beyond the sale.
#include "platform/foundation/hex.h"
#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/core/VevErariz_SaleItems.h"

using platform::Bytes;
using platform::Dictionary;
using platform::Value;
using namespace vevsale;

namespace {

// Builds the data for the reader's maintenance commands (terminal settings,
// certification-authority keys and EMV reports) and hands each to runPublicCommand with a builder
// lambda and a legacy route. Each public entry wraps its argument in a Dictionary and calls the
// matching _Internal method, whose name also keys the replay table filled at the end. A builder
// either returns the TLV bytes to send, or raises an error and returns nullopt. For the CAPK and
// report commands the builder also copies its bytes into a local, which the route made by
// routeWithData reads later. This message is shared by both terminal-setting checks for an empty
// input.
constexpr const char* kTlvEmpty = "GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange: TLV is empty.";

// A text value of the input, or nullopt when the key is missing.
std::optional<std::string> textOf(const Dictionary& input, std::string_view key) {
  const Value* v = input.find(key);
  // A missing key and a null value both give nullopt, but an empty string is returned as "", so
  // callers that only test for presence let empty text through.
  if (!v || v->isNull()) return std::nullopt;
  return v->asString();
}

}  // namespace

// The returned function holds a reference to built, so it must run while the caller's local still
// exists; each caller keeps that local alive for the whole runPublicCommand call.
std::function<bool(int32_t)> VevErarizController::routeWithData(const char* rezOvodu0Operation, const Bytes& built) {
  // Read when the route runs, after the checks have built the data.
  return [this, rezOvodu0Operation, &built](int32_t core) {
    // The legacy route gets the built bytes under the data key and no second name, and is called
    // at once with the same core value.
    return legacyRoute(rezOvodu0Operation, nullptr, Dictionary{{kKey_Wrapper_NSDataData, built}})(core);
  };
}

// ---------------------------------------------------------------- terminal settings

void VevErarizController::readTerminalSetting(const std::string& tags) {
  // The tag list goes under the first string key, where the _Internal method and a replayed entry
  // both look for it.
  readTerminalSetting_Internal(Dictionary{{kKey_Wrapper_StringData1, tags}});
}

void VevErarizController::readTerminalSetting_Internal(const Dictionary& wrapper) {
  runPublicCommand("HostCmd_ReadTerminalSetting_0x8270", "readTerminalSetting_Internal:", &wrapper,
                   [&]() -> std::optional<Bytes> {
                     const std::string tags = getDictData_StringData(wrapper, kKey_Wrapper_StringData1);
                     // An empty tag list is rejected with error 48 before any data is built.
                     if (tags.empty()) {
                       raiseError(48, kTlvEmpty);
                       return std::nullopt;
                     }
                     Bytes d;
                     // The requested tags travel as a single DF0A item.
                     appendItem(d, "DF0A", tags);
                     return d;
                   },
                   legacyRoute("readTerminalSetting:", "readTerminalSetting:",
                               Dictionary{{kKey_Wrapper_StringData1, getDictData_StringData(wrapper, kKey_Wrapper_StringData1)}}));
}

void VevErarizController::updateTerminalSetting(const std::string& tlv) {
  updateTerminalSetting_Internal(Dictionary{{kKey_Wrapper_StringData1, tlv}});
}

void VevErarizController::updateTerminalSetting_Internal(const Dictionary& wrapper) {
  runPublicCommand("HostCmd_UpdateTerminalSetting_0x8272", "updateTerminalSetting_Internal:", &wrapper,
                   [&]() -> std::optional<Bytes> {
                     const std::string tlv = getDictData_StringData(wrapper, kKey_Wrapper_StringData1);
                     if (tlv.empty()) {
                       raiseError(48, kTlvEmpty);
                       return std::nullopt;
                     }
                     // The limit counts characters of the string: 240 pass and 241 raise error 48;
                     // the message states the same limit as 120 bytes, two characters to a byte.
                     if (tlv.size() > 240) {
                       raiseError(48,
                                  "GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange: Max TLV length is 120 bytes.");
                       return std::nullopt;
                     }
                     Bytes d;
                     // The whole settings text goes into one E0 item.
                     appendItem(d, "E0", tlv);
                     return d;
                   },
                   legacyRoute("updateTerminalSetting:", "updateTerminalSetting:",
                               Dictionary{{kKey_Wrapper_StringData1, getDictData_StringData(wrapper, kKey_Wrapper_StringData1)}}));
}

// ---------------------------------------------------------------- CAPK

void VevErarizController::getCAPKList_Internal(const Dictionary& input) {
  // The list command sends no data, so its builder always succeeds with empty bytes.
  runPublicCommand("HostCmd_CAPK_getCAPKList_0x8280", "getCAPKList_Internal:", &input,
                   [] { return std::optional<Bytes>(Bytes{}); }, legacyRoute("getCAPKList", nullptr));
}

void VevErarizController::getCAPKDetail_Internal(const Dictionary& input) {
  Bytes built;  // the TLV data, which the audio driver takes as well
  runPublicCommand("HostCmd_CAPK_getCAPKDetail_0x8282", "getCAPKDetail_Internal:", &input,
                   [&]() -> std::optional<Bytes> {
                     // A missing location becomes "", which then fails the length check below.
                     const std::string location = textOf(input, "location").value_or("");
                     // The location must be exactly two characters that decode as hex; "5" or "G1"
                     // raise error 46.
                     if (location.size() != 2 || !platform::hex::decode(location)) {
                       raiseError(46, "ErrorType_InvalidInput: Invalid location input.");
                       return std::nullopt;
                     }
                     // Only slots 0x00 to 0x31 are allowed: "31" passes, while "32" gives 0x32 and
                     // raises error 48.
                     if (GA_TransportToolbox::hexStringToInt(location) >= 0x32) {
                       raiseError(48,
                                  "GlobalEmvEnum_ErrorType_InvalidInput_InputValueOutOfRange: location should be within "
                                  "0x00 to 0x31");
                       return std::nullopt;
                     }
                     Bytes d;
                     appendItem(d, "DF824A", location);
                     // Copying into built is what lets the route from routeWithData send the same
                     // bytes later.
                     built = d;
                     return d;
                   }, routeWithData("getCAPKDetail:", built));
}

void VevErarizController::findCAPKLocation_Internal(const Dictionary& input) {
  Bytes built;  // the TLV data, which the audio driver takes as well
  runPublicCommand("HostCmd_CAPK_findCAPKLocation_0x8284", "findCAPKLocation_Internal:", &input,
                   [&]() -> std::optional<Bytes> {
                     // Only presence is checked for rid and index, so an empty string passes and
                     // is sent as an empty item.
                     const auto rid = textOf(input, "rid");
                     if (!rid) {
                       raiseError(46, "ErrorType_InvalidInput: Invalid rid input.");
                       return std::nullopt;
                     }
                     const auto index = textOf(input, "index");
                     if (!index) {
                       raiseError(46, "ErrorType_InvalidInput: Invalid index input.");
                       return std::nullopt;
                     }
                     Bytes d;
                     // The rid goes first as DF824B, then the key index as 9F22.
                     appendItem(d, "DF824B", *rid);
                     appendItem(d, "9F22", *index);
                     built = d;
                     return d;
                   }, routeWithData("findCAPKLocation:", built));
}

void VevErarizController::updateCAPK(const std::shared_ptr<CAPK>& capk) {
  // The record is stored as a generic platform object under objCAPK; updateCAPK_Internal casts it
  // back.
  updateCAPK_Internal(Dictionary{{"objCAPK", Value(std::static_pointer_cast<platform::Object>(capk))}});
}

void VevErarizController::updateCAPK_Internal(const Dictionary& input) {
  Bytes built;  // the TLV data, which the audio driver takes as well
  runPublicCommand("HostCmd_CAPK_updateCAPK_0x8286", "updateCAPK_Internal:", &input, [&]() -> std::optional<Bytes> {
    // A null pointer, or an object of another type, gives no CAPK and leads to the error below.
    const auto capk = std::dynamic_pointer_cast<CAPK>(input.get("objCAPK").object());
    if (!capk) {
      // Without a record there is nothing to load; an empty key is never sent.
      raiseError(46, "ErrorType_InvalidInput: Invalid CAPK input.");
      return std::nullopt;
    }
    Bytes d;
    // All seven fields are appended in this fixed order with no checks of their own, so the
    // record's contents go out as they are.
    appendItem(d, "DF824A", capk->location);
    appendItem(d, "DF824B", capk->rid);
    appendItem(d, "DF824D", capk->exponent);
    appendItem(d, "DF824E", capk->modulus);
    appendItem(d, "DF824F", capk->checksum);
    appendItem(d, "DF8250", capk->size);
    appendItem(d, "9F22", capk->index);
    built = d;
    return d;
  }, routeWithData("updateCAPK:", built));
}

// ---------------------------------------------------------------- EMV reports

void VevErarizController::getEmvReportList_Internal(const Dictionary& input) {
  // Like the CAPK list, the report list takes no data and its builder cannot fail.
  runPublicCommand("HostCmd_CAPK_getEmvReportList_0x8288", "getEmvReportList_Internal:", &input,
                   [] { return std::optional<Bytes>(Bytes{}); }, legacyRoute("getEmvReportList", nullptr));
}

void VevErarizController::getEmvReport(const std::string& applicationIndex) {
  // The index is stored under applicationIndex, the key getEmvReport_Internal reads.
  getEmvReport_Internal(Dictionary{{"applicationIndex", applicationIndex}});
}

void VevErarizController::getEmvReport_Internal(const Dictionary& input) {
  Bytes built;  // the TLV data, which the audio driver takes as well
  runPublicCommand("HostCmd_CAPK_getEmvReport_0x828A", "getEmvReport_Internal:", &input, [&]() -> std::optional<Bytes> {
    // A missing or null index raises error 46; an empty one passes.
    const auto index = textOf(input, "applicationIndex");
    if (!index) {
      raiseError(46, "ErrorType_InvalidInput: Missing applicationIndex input.");
      return std::nullopt;
    }
    Bytes d;
    // The application index is sent as a DF24 item.
    appendItem(d, "DF24", *index);
    built = d;
    return d;
  }, routeWithData("getEmvReport:", built));
}

// ---------------------------------------------------------------- replay

void VevErarizController::addDataReplayEntries(
    std::map<std::string, std::function<void(VevErarizController&, const Dictionary&)>>& t) {
  using C = VevErarizController;
  using D = Dictionary;
  // Each key is the method name that the _Internal method passes to runPublicCommand, such as
  // "readTerminalSetting_Internal:". Entries for commands that take no arguments ignore the stored
  // dictionary.
  t["powerOnIcc"] = [](C& c, const D&) { c.powerOnIcc(); };
  t["powerOffIcc"] = [](C& c, const D&) { c.powerOffIcc(); };
  t["sendApdu:"] = [](C& c, const D& in) { c.sendApdu(in); };
  t["powerOnNfc_Internal:"] = [](C& c, const D& in) { c.powerOnNfc_Internal(in); };
  t["powerOffNfc"] = [](C& c, const D&) { c.powerOffNfc(); };
  t["nfcDataExchange_Internal:"] = [](C& c, const D& in) { c.nfcDataExchange_Internal(in); };
  t["readFelicaCardData_Internal:"] = [](C& c, const D& in) { c.readFelicaCardData_Internal(in); };
  t["zozovExchangeApdu_Internal:"] = [](C& c, const D& in) { c.zozovExchangeApdu_Internal(in); };
  t["zozovBatchExchangeApdu:"] = [](C& c, const D& in) { c.zozovBatchExchangeApdu(in); };
  // The stored input is ignored, and the replay always sends one batch command under the fixed
  // exchange command name.
  t["sendOneZozovBatchApduCommand:"] = [](C& c, const D&) {
    c.sendOneZozovBatchApduCommand("HostCmd_zozovExchangeApdu_0x8234");
  };
  t["encryptPin_Internal:"] = [](C& c, const D& in) { c.encryptPin_Internal(in); };
  t["encryptDataWithSettings_Internal:"] = [](C& c, const D& in) { c.encryptDataWithSettings_Internal(in); };
  t["injectSessionKey_Internal:"] = [](C& c, const D& in) { c.injectSessionKey_Internal(in); };
  t["verifySessionToken"] = [](C& c, const D&) { c.verifySessionToken(); };
  // The settings and CAPK entries call the _Internal methods directly with the stored dictionary,
  // so a replay repeats the same checks and building as the first call.
  t["readTerminalSetting_Internal:"] = [](C& c, const D& in) { c.readTerminalSetting_Internal(in); };
  t["updateTerminalSetting_Internal:"] = [](C& c, const D& in) { c.updateTerminalSetting_Internal(in); };
  t["getCAPKList_Internal:"] = [](C& c, const D& in) { c.getCAPKList_Internal(in); };
  t["getCAPKDetail_Internal:"] = [](C& c, const D& in) { c.getCAPKDetail_Internal(in); };
  t["findCAPKLocation_Internal:"] = [](C& c, const D& in) { c.findCAPKLocation_Internal(in); };
  t["updateCAPK_Internal:"] = [](C& c, const D& in) { c.updateCAPK_Internal(in); };
  t["getEmvReportList_Internal:"] = [](C& c, const D& in) { c.getEmvReportList_Internal(in); };
  t["getEmvReport_Internal:"] = [](C& c, const D& in) { c.getEmvReport_Internal(in); };
}
