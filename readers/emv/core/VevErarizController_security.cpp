// Security and session commands: the reader enciphers a PIN block or data with
// the keys it holds, takes a session key enciphered under one of them, and checks
// the session token. The core stores no key: every key, check value and random
// value comes from the caller and goes to the reader unchanged. None of them,
// nor a PIN or card number, is ever logged.
#include <cstdio>

#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/core/VevErariz_SaleItems.h"

using platform::Bytes;
using platform::Dictionary;
using platform::Value;
using namespace vevsale;

namespace {

std::string withoutBlanks(std::string text) {
  // Removes only space characters, so "1234 5678" becomes "12345678"; tabs and line breaks are
  // kept.
  std::erase(text, ' ');
  return text;
}

// A small number as one byte in hex ("%02X").
std::string byteHex(int64_t value) {
  char buf[8];
  // Keeps only the low eight bits: 5 gives "05", 300 (0x12C) gives "2C" and -1 gives "FF".
  std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(static_cast<uint8_t>(value)));
  return buf;
}

// Unwraps the dictionary stored under kKey_Wrapper_DictData, the shape the public entry points
// build before calling their _Internal versions.
Dictionary innerOf(const Dictionary& wrapper) { return VevErarizController::getDictData_DictData(wrapper); }

}  // namespace

// ---------------------------------------------------------------- PIN

void VevErarizController::encryptPin(const Dictionary& input) { encryptPin_Internal(input); }

void VevErarizController::encryptPin(const std::string& pin, const std::string& pan) {
  // Builds the same pin and pan dictionary the other overload takes, so both end in
  // encryptPin_Internal.
  encryptPin_Internal(Dictionary{{"pin", pin}, {"pan", pan}});
}

void VevErarizController::encryptPin_Internal(const Dictionary& input) {
  // Spaces are removed before the gate, so the legacy route and the TLV request both get the
  // cleaned PIN and PAN. RezOvodu0 forwards encryptPin:pan:; ZiriZav0 has no operation and gets
  // command not available.
  const std::string pin = withoutBlanks(input.get("pin").asString());
  const std::string pan = withoutBlanks(input.get("pan").asString());
  runPublicCommand("HostCmd_EncryptPin_0x8236", "encryptPin_Internal:", &input, [&]() -> std::optional<Bytes> {
    const char* fault = nullptr;
    // The first failed check wins, in this order: PIN digits, PIN length of 4 to 12, then PAN
    // digits. A three-digit PIN such as "123" gets the length error, raised with code 49, and
    // nothing is sent.
    if (!isAllDigits(pin))
      fault = "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid PIN format.";
    else if (pin.size() < 4 || pin.size() > 12)
      fault = "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid PIN length.";
    else if (!isAllDigits(pan))
      fault = "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Invalid PAN format.";
    if (fault) {
      raiseError(49, fault);
      return std::nullopt;
    }
    Bytes digits;
    // Each PIN digit becomes one byte of its value, so "1234" gives 01 02 03 04 under DF28. The
    // PAN goes under DF03 as its ASCII characters.
    for (char c : pin) digits.push_back(static_cast<uint8_t>(c - '0'));
    Bytes d;
    appendItem(d, "DF28", digits);
    appendItem(d, "DF03", Bytes(pan.begin(), pan.end()));
    // The random number and the three keys are optional, are not checked here, and go to the
    // reader as given.
    if (const std::string random = input.get("randomNumber").asString(); !random.empty()) appendItem(d, "CA", random);
    appendHexIfPresent(d, input, "encPinKey", "DF8254");
    appendHexIfPresent(d, input, "encDataKey", "DF8255");
    appendHexIfPresent(d, input, "encMacKey", "DF8256");
    return d;
  }, legacyRoute("encryptPin:pan:", nullptr, Dictionary{{kKey_Wrapper_StringData1, pin}, {kKey_Wrapper_StringData2, pan}}));
}

// ---------------------------------------------------------------- data

void VevErarizController::encryptDataWithSettings(const Dictionary& settings) {
  // The settings are wrapped under kKey_Wrapper_DictData, the form passed to the gate, which holds
  // it for replay while the product is unknown.
  encryptDataWithSettings_Internal(Dictionary{{kKey_Wrapper_DictData, settings}});
}

void VevErarizController::encryptDataWithSettings_Internal(const Dictionary& wrapper) {
  const Dictionary in = innerOf(wrapper);
  const std::string data = withoutBlanks(in.get("data").asString());
  runPublicCommand("HostCmd_EncryptData_0x810E", "encryptDataWithSettings_Internal:", &wrapper,
                   [&]() -> std::optional<Bytes> {
                     // Only the length is checked: "ABC" is refused with code 49, while an
                     // even-length text with non-hex characters passes this check.
                     if (data.size() % 2) {
                       raiseError(49, "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Data is not hex format.");
                       return std::nullopt;
                     }
                     Bytes d;
                     // A fixed DF39 item always leads the request, followed by the data under
                     // DF1E.
                     appendItem(d, "DF39", "03E8");
                     appendItem(d, "DF1E", data);
                     const Value* method = in.find("encryptionMethod");
                     const Value* source = in.find("encryptionKeySource");
                     const Value* padding = in.find("encryptionPaddingMethod");
                     // DF5B is added only when method, key source and padding are all present.
                     // Each enum value is sent plus one and the MAC length as its low byte, so
                     // method 0, source 1, padding 2 and macLength 8 give 01 02 03 08.
                     if (method && source && padding) {
                       const int64_t mac = in.get("macLength").asInt();
                       appendItem(d, "DF5B",
                                  Bytes{static_cast<uint8_t>(method->asInt() + 1), static_cast<uint8_t>(source->asInt() + 1),
                                        static_cast<uint8_t>(padding->asInt() + 1), static_cast<uint8_t>(mac)});
                     }
                     // The working key and its check value are sent joined as one DF5C item, key
                     // first.
                     if (const Value* key = in.find("encWorkingKey"))
                       appendItem(d, "DF5C", key->asString() + in.get("kcvOfWorkingKey").asString());
                     appendHexIfPresent(d, in, "initialVector", "DF1D");
                     // keyUsage is sent as a single byte through byteHex, so 300 would go as 2C.
                     if (const Value* usage = in.find("keyUsage")) appendItem(d, "DF5A", byteHex(usage->asInt()));
                     appendHexIfPresent(d, in, "randomNumber", "CA");
                     return d;
                   },
                   // The legacy drivers take the data alone, with their own key and method.
                   legacyRoute("encryptData:", "encryptData:", Dictionary{{kKey_Wrapper_StringData1, data}}));
}

// ---------------------------------------------------------------- keys and session

void VevErarizController::injectSessionKey(const Dictionary& input) {
  injectSessionKey_Internal(Dictionary{{kKey_Wrapper_DictData, input}});
}

void VevErarizController::injectSessionKey_Internal(const Dictionary& wrapper) {
  // Checks run inside the build step, in order: encSK must have an even length and kcv exactly six
  // characters, both code 49, then index must be present and non-null, code 46. Only ZiriZav0 has
  // a legacy operation, and it gets the unwrapped dictionary, built when the route is made before
  // the gate runs.
  runPublicCommand(
      "HostCmd_InjectSessionKey_0x8306", "injectSessionKey_Internal:", &wrapper,
      [&]() -> std::optional<Bytes> {
        const Dictionary in = innerOf(wrapper);
        const std::string key = in.get("encSK").asString();
        const std::string kcv = in.get("kcv").asString();
        if (key.size() % 2) {
          raiseError(49, "ErrorType_InvalidInput_InvalidDataFormat: Invalid encSK.");
          return std::nullopt;
        }
        if (kcv.size() != 6) {
          raiseError(49, "ErrorType_InvalidInput_InvalidDataFormat: Invalid kcv.");
          return std::nullopt;
        }
        const Value* index = in.find("index");
        if (!index || index->isNull()) {
          raiseError(46, "ErrorType_InvalidInput: Index cannot be null.");
          return std::nullopt;
        }
        Bytes d;
        appendItem(d, "DF47", packedDigits(index->asInt(), 2));
        appendItem(d, "DF4A", key);
        appendItem(d, "DF4B", kcv);
        return d;
      },
      legacyRoute(nullptr, "injectSessionKey:", innerOf(wrapper)));
}

// Each master-key step raises error 56 at once, with no gate check and nothing sent.
void VevErarizController::injectMasterKey(const Dictionary&) { raiseError(56, kNotAvailable); }
void VevErarizController::injectMasterKey_SetTSK_Internal(const Dictionary&) { raiseError(56, kNotAvailable); }
void VevErarizController::injectMasterKey_SetTKEK_Internal(const Dictionary&) { raiseError(56, kNotAvailable); }
void VevErarizController::injectMasterKey_SetTCMACK_Internal(const Dictionary&) { raiseError(56, kNotAvailable); }
void VevErarizController::injectMasterKey_InjectKeybundle_Internal(const Dictionary&) { raiseError(56, kNotAvailable); }

// Sends the 0x802E command with empty data and no legacy route, so on a non-TLV core it raises
// error 56. appendVendorSessionTokenData adds the token item only when a master key and random
// number are stored.
void VevErarizController::verifySessionToken() {
  // The session-token item is added by the send path, as for every command.
  runPublicCommand("HostCmd_VerifySessionToken_0x802E", "verifySessionToken", nullptr,
                   [] { return std::optional<Bytes>(Bytes{}); });
}

// Like the master-key steps, refused with error 56 without touching the reader.
void VevErarizController::initSession(const Dictionary&) { raiseError(56, kNotAvailable); }
