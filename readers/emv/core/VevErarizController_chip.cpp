// Talking to a card directly: the chip card's and the contactless card's power
// and APDUs, and the payment application's APDUs on the reader's secure
// element, one at a time or as a batch that the reply decoder drives on.
#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/core/VevErariz_SaleItems.h"

using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using platform::Value;
using namespace vevsale;

namespace {

constexpr const char* kZozovApdu = "HostCmd_zozovExchangeApdu_0x8234";
constexpr const char* kInvalidHex = "ErrorType_InvalidInput_InvalidDataFormat: Invalid hex format.";
constexpr const char* kNoData = "GlobalEmvEnum_ErrorType_InvalidInput: Data cannot be empty.";

// Padding 6 asks the reader to pad by PKCS #7; anything else gives the length.
bool isPkcs7Padding(const Dictionary& wrapper) {
  return VevErarizController::getDictData_GlobalEmvEnum(wrapper, kKey_Wrapper_EnumValue1) == 6;
}

void appendPaddingAndLength(Bytes& d, const Dictionary& wrapper) {
  if (isPkcs7Padding(wrapper)) {
    appendItem(d, "DF44", "01");
    return;
  }
  appendItem(d, "DF44", "00");
  const int64_t length = VevErarizController::getDictData_IntValue(wrapper, kKey_Wrapper_IntValue1);
  appendItem(d, "DF43", Bytes{static_cast<uint8_t>(length >> 8 & 0xFF), static_cast<uint8_t>(length & 0xFF)});
}

std::string text1(const Dictionary& wrapper) {
  return VevErarizController::getDictData_StringData(wrapper, kKey_Wrapper_StringData1);
}

// A legacy driver's arguments for data of a given length: the hex text and the length.
Dictionary plainApdu(const Dictionary& wrapper) {
  return Dictionary{{kKey_Wrapper_StringData1, text1(wrapper)},
                    {kKey_Wrapper_IntValue1, VevErarizController::getDictData_IntValue(wrapper, kKey_Wrapper_IntValue1)}};
}

}  // namespace

// ---------------------------------------------------------------- chip card

void VevErarizController::powerOnIcc() {
  runPublicCommand("HostCmd_APDU_PowerOnIcc_0x8250", "powerOnIcc", nullptr, [] { return std::optional<Bytes>(Bytes{}); },
                   legacyRoute("powerOnIcc", "powerOnIcc"));
}

void VevErarizController::powerOffIcc() {
  runPublicCommand("HostCmd_APDU_PowerOfIcc_0x8252", "powerOffIcc", nullptr, [] { return std::optional<Bytes>(Bytes{}); },
                   legacyRoute("powerOffIcc", "powerOffIcc"));
}

void VevErarizController::sendApdu(const Dictionary& wrapper) {
  // The legacy drivers have one operation for a padded APDU and one for an
  // APDU of a given length.
  const char* legacyOperation = isPkcs7Padding(wrapper) ? "sendApduWithPkcs7Padding:" : "sendApdu:apduLength:";
  runPublicCommand("HostCmd_APDU_ExchangeCommand_0x8254", "sendApdu:", &wrapper, [&]() -> std::optional<Bytes> {
    // A legacy driver takes the APDU as it is.
    if (getApiCoreFormat() != kApiCoreTlv) return Bytes{};
    const std::string apdu = text1(wrapper);
    if (apdu.size() % 2) {
      raiseError(49, kInvalidHex);
      return std::nullopt;
    }
    Bytes d;
    appendPaddingAndLength(d, wrapper);
    appendItem(d, "DF14", apdu);
    return d;
  }, legacyRoute(legacyOperation, legacyOperation, plainApdu(wrapper)));
}

// ---------------------------------------------------------------- contactless card

void VevErarizController::powerOnNfc(const std::string& pollingData) {
  powerOnNfc_Internal(Dictionary{{kKey_Wrapper_StringData1, pollingData}});
}

void VevErarizController::powerOnNfc_Internal(const Dictionary& wrapper) {
  runPublicCommand("HostCmd_NFC_PowerOnNfc_0x8260", "powerOnNfc_Internal:", &wrapper, [&]() -> std::optional<Bytes> {
    const std::string polling = text1(wrapper);
    if (polling.size() % 2) {
      raiseError(49, kInvalidHex);
      return std::nullopt;
    }
    Bytes d;
    appendItem(d, "DF33", polling);
    appendItem(d, "DF39", "03E8");
    return d;
  }, legacyRoute("powerOnNfc:", nullptr, Dictionary{{kKey_Wrapper_StringData1, text1(wrapper)}}));
}

void VevErarizController::powerOffNfc() {
  runPublicCommand("HostCmd_NFC_PowerOfNfc_0x8262", "powerOffNfc", nullptr, [] { return std::optional<Bytes>(Bytes{}); },
                   legacyRoute("powerOffNfc", nullptr));
}

void VevErarizController::nfcDataExchange(const std::string& data, int32_t dataLength) {
  nfcDataExchange_Internal(
      Dictionary{{kKey_Wrapper_StringData1, data}, {kKey_Wrapper_EnumValue1, 5}, {kKey_Wrapper_IntValue1, dataLength}});
}

void VevErarizController::nfcDataExchange_Internal(const Dictionary& wrapper) {
  runPublicCommand("HostCmd_NFC_ExchangeCommand_0x8264", "nfcDataExchange_Internal:", &wrapper,
                   [&]() -> std::optional<Bytes> {
                     const std::string data = text1(wrapper);
                     if (data.size() % 2) {
                       raiseError(49, kInvalidHex);
                       return std::nullopt;
                     }
                     Bytes d;
                     appendPaddingAndLength(d, wrapper);
                     appendItem(d, "DF17", data);
                     return d;
                   },
                   // The audio driver exchanges contactless data of a given length only.
                   legacyRoute(isPkcs7Padding(wrapper) ? nullptr : "nfcDataExchange:dataLength:", nullptr,
                               plainApdu(wrapper)));
}

void VevErarizController::readFelicaCardData(const std::string& data) {
  readFelicaCardData_Internal(Dictionary{{kKey_Wrapper_StringData1, data}, {kKey_Wrapper_EnumValue1, 5}});
}

void VevErarizController::readFelicaCardData_Internal(const Dictionary& wrapper) {
  // Only the audio legacy driver reads FeliCa cards; no reader of current
  // firmware takes a FeliCa read, so after the checks the call is refused there.
  if (!isAllowToSendCommand("HostCmd_NFC_ExchangeCommand_0x8264", "readFelicaCardData_Internal:", &wrapper)) return;
  if (text1(wrapper).size() % 2) {
    raiseError(49, kInvalidHex);
    return;
  }
  const int32_t core = getApiCoreFormat();
  const auto route = legacyRoute(isPkcs7Padding(wrapper) ? nullptr : "readFelicaCardData:", nullptr,
                                 Dictionary{{kKey_Wrapper_StringData1, text1(wrapper)}});
  if (core == kApiCoreTlv || !route(core)) raiseError(56, kNotAvailable);
}

// ---------------------------------------------------------------- payment application

void VevErarizController::zozovExchangeApdu(const std::string& apdu) {
  zozovExchangeApdu_Internal(Dictionary{{kKey_Wrapper_StringData1, apdu}});
}

void VevErarizController::zozovExchangeApdu_Internal(const Dictionary& wrapper) {
  runPublicCommand(kZozovApdu, "zozovExchangeApdu_Internal:", &wrapper, [&]() -> std::optional<Bytes> {
    const std::string apdu = text1(wrapper);
    if (apdu.empty()) {
      raiseError(46, kNoData);
      return std::nullopt;
    }
    // No identifier in flight: the reply is a single exchange's.
    temp_->with([](auto& f) { f.currKeyOfSentBatch = Value{}; });
    Bytes d;
    appendItem(d, "DF2B", apdu);
    return d;
  }, legacyRoute("zozovExchangeApdu:", nullptr, Dictionary{{kKey_Wrapper_StringData1, text1(wrapper)}}));
}

void VevErarizController::zozovBatchExchangeApdu(const Dictionary& batch) {
  runPublicCommand(kZozovApdu, "zozovBatchExchangeApdu:", &batch, [&]() -> std::optional<Bytes> {
    if (batch.empty()) {
      raiseError(46, kNoData);
      return std::nullopt;
    }
    for (const auto& [id, entry] : batch) {
      const Array* fields = entry.array();
      const char* fault = nullptr;
      if (!fields || fields->size() != 3)
        fault = "ERROR_INVALID_INPUT_DATA: Array of dataDict count is not 3.";
      else if ((*fields)[0].asString().size() >= 3)
        fault = "ERROR_INVALID_INPUT_DATA: Length of encryptKeyIdex is larger than 2.";
      else if ((*fields)[1].asString().size() >= 15)
        fault = "ERROR_INVALID_INPUT_DATA: Length of dateTimeField is invalid.";
      if (fault) {
        raiseError(46, fault);
        return std::nullopt;
      }
    }
    if (getApiCoreFormat() != kApiCoreTlv) return Bytes{};
    temp_->clearZozovBatchExApduTempData();
    temp_->with([&](auto& f) {
      f.totalNumberOfBatch = static_cast<int32_t>(batch.size());
      f.batchDataDict = batch;
    });
    return takeNextZozovBatchItem();
  }, legacyRoute("zozovBatchExchangeApdu:", nullptr, batch));
}

std::optional<Bytes> VevErarizController::takeNextZozovBatchItem() {
  return temp_->with([](auto& f) -> std::optional<Bytes> {
    if (f.batchDataDict.empty()) return std::nullopt;
    // The first identifier in the caller's order.
    const auto& [id, entry] = *f.batchDataDict.begin();
    const std::string key = id;
    Array fields;
    if (const Array* a = entry.array()) fields = *a;
    fields.resize(3);
    std::string keyIndex = fields[0].asString();
    if (keyIndex.size() == 1) keyIndex.insert(keyIndex.begin(), '0');
    Bytes d;
    appendItem(d, "DF2E", keyIndex);
    appendItem(d, "DF4F", fields[1].asString());
    appendItem(d, "DF2B", fields[2].asString());
    f.currKeyOfSentBatch = key;
    f.batchDataDict.erase(key);
    ++f.currNumOfSentBatch;
    return d;
  });
}

void VevErarizController::sendOneZozovBatchApduCommand(const std::string& cmdName) {
  if (temp_->with([](auto& f) { return f.batchDataDict.empty(); })) return;
  // Each APDU of a batch passes the gate again: the state went back to Idle
  // with the reply to the one before.
  runPublicCommand(cmdName, "sendOneZozovBatchApduCommand:", nullptr, [this] { return takeNextZozovBatchItem(); });
}
