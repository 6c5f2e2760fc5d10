// The reply rows beyond the sale: key serial numbers, EMV card data, balance and
// logs, the phone number keyed on the reader, chip and contactless results, PIN
// and data encryption, key injection, terminal settings, the payment
// application's APDUs, CAPK and EMV reports, and firmware-update answers.
//
// Several of these frames carry PIN blocks, keys, card numbers or enciphered
// data: they go into the event's wrapper and nowhere else (no log line names a
// value).
#include <string>

#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/core/VevErariz_DecodedTags.h"
#include "readers/emv/core/VevErariz_SaleItems.h"
#include "readers/emv/transport/transport_toolbox.h"

using platform::Array;
using platform::Bytes;
using platform::Dictionary;
using platform::Value;
using TB = GA_TransportToolbox;
using C = VevErarizController;

namespace {

using vevtags::tag;
using vevtags::tagNumber;
using vevtags::ok;

// Sets key = the tag's value when the tag is present.
void put(Dictionary& out, const char* key, const Dictionary& tags, const char* t) {
  // Absent tags leave the key out entirely, so a missing tag can be told apart from one that is
  // present but empty.
  if (tags.contains(t)) out.set(key, tag(tags, t));
}

// BoolStatus1 = DE is ok, only when DE is present.
void putOutcome(Dictionary& w, const Dictionary& tags) {
  // Without DE the wrapper carries no BoolStatus1 at all, rather than false.
  if (tags.contains("DE")) w.set(kKey_Wrapper_BoolStatus1, ok(tags, "DE"));
}

// A length tag: the big-endian value of its bytes, as the host writes DF43.
void putLength(Dictionary& w, const Dictionary& tags, const char* t) {
  // Each caller passes one length tag, so IntValue1 is written at most once per frame.
  if (tags.contains(t)) w.set(kKey_Wrapper_IntValue1, tagNumber(tags, t));
}

// DF56 values 0 to 4 map onto 191 to 195, and an absent tag or any other value gives 194. For
// example, DF56 = 2 gives 193, and DF56 = 7 gives 194.
int32_t phoneNumberResult(const Dictionary& tags) {
  if (!tags.contains("DF56")) return 194;
  const int64_t v = tagNumber(tags, "DF56");
  return v >= 0 && v <= 4 ? static_cast<int32_t>(191 + v) : 194;
}

// The low digit of each byte of ASCII digits: "3133" is "13".
std::string phoneNumberDigits(const std::string& text) {
  std::string out;
  // This takes every character at an odd index, which is the second hex digit of each byte. For
  // "313235", indices 1, 3 and 5 give "125". A trailing unpaired character is dropped: "313" gives
  // "1".
  for (size_t i = 1; i < text.size(); i += 2) out.push_back(text[i]);
  return out;
}

// Names other than the three key-setting steps, including the key-bundle step, fall back to the
// bundle message.
std::string masterKeyFailure(const std::string& name) {
  if (name == "DeviceResult_InjectMasterKey_SetTSK_0x0C33") return "Failed to set TSK.";
  if (name == "DeviceResult_InjectMasterKey_SetTKEK_0x0C37") return "Failed to set TKEK.";
  if (name == "DeviceResult_InjectMasterKey_SetTCMACK_0x0C3B") return "Failed to set TCMACK.";
  return "Failed to inject key bundle.";
}

}  // namespace

// Returns true for every name it handles, including acknowledgements that raise nothing, and false
// for any name it does not recognise, so the frame is left undecoded here. In most handled
// branches w is moved into raiseLater, so it must not be read after the call.
bool VevErarizController::decodeDataReply(const std::string& name, const Dictionary& tags, Dictionary& w,
                                          const Dictionary& frame) {
  // This is the hex of the frame's whole command data, or an empty string when the frame has none.
  // It is a lambda so that only the CAPK and master-key branches build it.
  const auto rawHex = [&frame] {
    const Bytes* data = frame.get(kApiCommandData).bytes();
    return data ? TB::nsDataToHexString(*data) : std::string();
  };
  // Acknowledgements of a request whose result follows in a frame of its own.
  if (name == "DeviceAck_GetEmvCardData_0x022F" || name == "DeviceAck_GetEmvCardBalance_0x0275" ||
      name == "DeviceAck_GetEmvTransactionLog_0x0279" || name == "DeviceAck_GetEmvLoadLog_0x027D" ||
      name == "DeviceAck_GetPhoneNumber_0x023B" || name == "DeviceAck_EncryptData_0x010F")
    return true;

  // The six KSN-related tags go into a nested dictionary under DictData, and any tag the reader
  // did not send is simply omitted.
  if (name == "DeviceResult_GetKsn_0x0239") {
    Dictionary ksn;
    put(ksn, "pinKsn", tags, "DF05");
    put(ksn, "emvKsn", tags, "DF06");
    put(ksn, "trackKsn", tags, "DF07");
    put(ksn, "macKsn", tags, "DF08");
    put(ksn, "csn", tags, "DF31");
    put(ksn, "uid", tags, "D8");
    w.set(kKey_Wrapper_DictData, ksn);
    raiseLater(&C::PS_onReturnKsn, "PS_onReturnKsn:", std::move(w));
    return true;
  }

  if (name == "DeviceResult_GetEmvCardData_0x0230") {
    const std::string data = tag(tags, "DF46");
    // A flag in the shared temp data picks which of the two callbacks answers this reply, the full
    // DF46 text or only the card number.
    const bool numberOnly =
        temp_->with([](auto& f) { return f.allCommandDataDict.get(kKey_AllCommandData_IsGetEmvCardNumber).asBool(); });
    if (!numberOnly) {
      w.set(kKey_Wrapper_StringData1, data);
      raiseLater(&C::PS_onReturnEmvCardDataResult, "PS_onReturnEmvCardDataResult:", std::move(w));
      return true;
    }
    // DF46 is itself parsed as TLV hex, and only its C4 element is kept.
    std::string number = TB::convertTlvHexStringToDict(data).get("C4").asString();
    // The filler of an odd number of digits.
    if (number.size() > 1 && number.back() == 'F') number.pop_back();
    w.set(kKey_Wrapper_StringData1, number);
    raiseLater(&C::PS_onReturnEmvCardNumber, "PS_onReturnEmvCardNumber:", std::move(w));
    return true;
  }

  if (name == "DeviceResult_GetEmvCardBalance_0x0276") {
    w.set(kKey_Wrapper_StringData1, tag(tags, "DF7E"));
    raiseLater(&C::PS_onReturnEmvCardBalance, "PS_onReturnEmvCardBalance:", std::move(w));
    return true;
  }

  if (name == "DeviceResult_GetEmvTransactionLog_0x027A" || name == "DeviceResult_GetEmvLoadLog_0x027E") {
    const std::string record = tag(tags, "DF7F");
    // Records arrive one per frame in DF7F, and an empty DF7F value marks the closing frame.
    if (!record.empty()) {
      // One record a frame: the next one, or the closing frame, ends this wait.
      temp_->with([&](auto& f) { f.emvTransactionLogResultArray.push_back(record); });
      // The timer is restarted under the reply's name after each record, so a long log does not
      // time out while records keep arriving.
      startNewTimer(5.0, 0, false, name);
      return true;
    }
    // Transaction logs and load logs collect into the same temp array. It is copied out here, and
    // only the callback differs between the two.
    const Array records = temp_->with([](auto& f) { return f.emvTransactionLogResultArray; });
    w.set(kKey_Wrapper_ArrayData1, records);
    if (name == "DeviceResult_GetEmvTransactionLog_0x027A")
      raiseLater(&C::PS_onReturnEmvTransactionLog, "PS_onReturnEmvTransactionLog:", std::move(w));
    else
      raiseLater(&C::PS_onReturnEmvLoadLog, "PS_onReturnEmvLoadLog:", std::move(w));
    return true;
  }

  if (name == "DeviceResult_GetPhoneNumber_0x023C") {
    // EnumValue1 is always set, even when DF56 is missing, while the digits are added only when
    // DF2D is present.
    w.set(kKey_Wrapper_EnumValue1, phoneNumberResult(tags));
    if (tags.contains("DF2D")) w.set(kKey_Wrapper_StringData1, phoneNumberDigits(tag(tags, "DF2D")));
    raiseLater(&C::PS_onReturnPhoneNumber, "PS_onReturnPhoneNumber:", std::move(w));
    return true;
  }

  // ---- chip and contactless
  if (name == "DeviceResult_APDU_PowerOnIcc_0x0251") {
    // In the chip and contactless branches, every tag is optional and is copied only when present.
    // The two power-on replies put DF06 in different slots: StringData1 for chip and StringData2
    // for contactless.
    putOutcome(w, tags);
    putLength(w, tags, "DF42");
    if (tags.contains("DF06")) w.set(kKey_Wrapper_StringData1, tag(tags, "DF06"));
    if (tags.contains("DF13")) w.set(kKey_Wrapper_StringData2, tag(tags, "DF13"));
    if (tags.contains("CD")) w.set(kKey_Wrapper_EncryptionMethod, tag(tags, "CD"));
    raiseLater(&C::PS_onReturnPowerOnIccResult, "PS_onReturnPowerOnIccResult:", std::move(w));
    return true;
  }
  if (name == "DeviceResult_APDU_PowerOffIcc_0x0253") {
    putOutcome(w, tags);
    raiseLater(&C::PS_onReturnPowerOffIccResult, "PS_onReturnPowerOffIccResult:", std::move(w));
    return true;
  }
  if (name == "DeviceResult_APDU_ExchangeCommand_0x0255") {
    putOutcome(w, tags);
    if (tags.contains("DF15")) w.set(kKey_Wrapper_StringData1, tag(tags, "DF15"));
    putLength(w, tags, "DF43");
    raiseLater(&C::PS_onReturnApduResult, "PS_onReturnApduResult:", std::move(w));
    return true;
  }
  if (name == "DeviceResult_NFC_PowerOnNfc_0x0261") {
    putOutcome(w, tags);
    putLength(w, tags, "DF42");
    if (tags.contains("DF16")) w.set(kKey_Wrapper_StringData1, tag(tags, "DF16"));
    if (tags.contains("DF06")) w.set(kKey_Wrapper_StringData2, tag(tags, "DF06"));
    raiseLater(&C::PS_onReturnPowerOnNfcResult, "PS_onReturnPowerOnNfcResult:", std::move(w));
    return true;
  }
  if (name == "DeviceResult_NFC_PowerOffNfc_0x0263") {
    putOutcome(w, tags);
    raiseLater(&C::PS_onReturnPowerOffNfcResult, "PS_onReturnPowerOffNfcResult:", std::move(w));
    return true;
  }
  if (name == "DeviceResult_NFC_ExchangeCommand_0x0265") {
    putOutcome(w, tags);
    if (tags.contains("DF18")) w.set(kKey_Wrapper_StringData1, tag(tags, "DF18"));
    putLength(w, tags, "DF43");
    raiseLater(&C::PS_onReturnNfcDataResult, "PS_onReturnNfcDataResult:", std::move(w));
    return true;
  }

  // ---- encryption and keys
  if (name == "DeviceResult_EncryptPin_0x0237") {
    // The PIN block and KSN are written twice, into the nested result dictionary and into the flat
    // string slots, so both forms of the callback payload carry them.
    Dictionary result;
    if (tags.contains("CE")) {
      result.set("epb", tag(tags, "CE"));
      w.set(kKey_Wrapper_StringData1, tag(tags, "CE"));
    }
    if (tags.contains("DF05")) {
      result.set("ksn", tag(tags, "DF05"));
      w.set(kKey_Wrapper_StringData2, tag(tags, "DF05"));
    }
    put(result, "encWorkingKey", tags, "DF5C");
    put(result, "randomNumber", tags, "CA");
    if (tags.contains("DF822D"))
      result.set("errorMessage", getStringTagValue_DF822D_EncryptionErrorStatus(tag(tags, "DF822D")));
    w.set(kKey_Wrapper_DictData, result);
    raiseLater(&C::PS_onReturnEncryptPinResult, "PS_onReturnEncryptPinResult:", std::move(w));
    return true;
  }
  if (name == "DeviceResult_EncryptData_0x0112") {
    Dictionary result;
    // The error text is read only when DE is present, so a DF822D that arrives without DE is
    // ignored.
    if (tags.contains("DE")) {
      result.set("isSuccess", ok(tags, "DE"));
      w.set(kKey_Wrapper_BoolStatus1, ok(tags, "DE"));
      if (tags.contains("DF822D"))
        result.set("errorMessage", getStringTagValue_DF822D_EncryptionErrorStatus(tag(tags, "DF822D")));
    }
    if (tags.contains("DF1F")) {
      result.set("encData", tag(tags, "DF1F"));
      w.set(kKey_Wrapper_StringData1, tag(tags, "DF1F"));
    }
    if (tags.contains("DF06")) {
      result.set("ksn", tag(tags, "DF06"));
      w.set(kKey_Wrapper_StringData2, tag(tags, "DF06"));
    }
    put(result, "mac", tags, "DF0B");
    put(result, "randomNumber", tags, "CA");
    w.set(kKey_Wrapper_DictData, result);
    raiseLater(&C::PS_onReturnEncryptDataResult, "PS_onReturnEncryptDataResult:", std::move(w));
    return true;
  }
  if (name == "DeviceResult_InjectSessionKey_0x0307") {
    putOutcome(w, tags);
    raiseLater(&C::PS_onReturnInjectSessionKeyResult, "PS_onReturnInjectSessionKeyResult:", std::move(w));
    return true;
  }
  if (name == "DeviceResult_InjectMasterKey_SetTSK_0x0C33" || name == "DeviceResult_InjectMasterKey_SetTKEK_0x0C37" ||
      name == "DeviceResult_InjectMasterKey_SetTCMACK_0x0C3B" ||
      name == "DeviceResult_InjectMasterKey_InjectKeybundle_0x0C3F") {
    // The key-injection steps are judged from the raw frame hex, not from parsed tags.
    decodeMasterKeyStep(name, rawHex(), w);
    return true;
  }

  // ---- terminal settings
  if (name == "DeviceResult_ReadTerminalSetting_0x0271") {
    // With DF54 absent the result stays 188. Values 0 to 3 index the table; for example, DF54 = 2
    // gives 189. Larger values raise an error and still report 188 through the normal callback.
    int32_t value = 188;
    if (tags.contains("DF54")) {
      const int64_t s = tagNumber(tags, "DF54");
      static const int32_t kValues[] = {186, 188, 189, 190};
      if (s <= 3)
        value = kValues[s];
      else
        raiseErrorLater(w, 52, "ErrorType_UnknownCommandStatus DF54(" + tag(tags, "DF54") + ")");
    }
    w.set(kKey_Wrapper_EnumValue1, value);
    // E0 is copied without a presence check, unlike the other optional tags in this file.
    w.set(kKey_Wrapper_StringData1, tag(tags, "E0"));
    raiseLater(&C::PS_onReturnReadTerminalSettingResult, "PS_onReturnReadTerminalSettingResult:", std::move(w));
    return true;
  }
  if (name == "DeviceResult_UpdateTerminalSetting_0x0273") {
    // The update status table has five entries and a different order from the read table. For
    // example, DF55 = 3 gives 187 here, and DF55 = 2 gives 189.
    int32_t value = 188;
    if (tags.contains("DF55")) {
      const int64_t s = tagNumber(tags, "DF55");
      static const int32_t kValues[] = {186, 188, 189, 187, 190};
      if (s <= 4)
        value = kValues[s];
      else
        raiseErrorLater(w, 52, "ErrorType_UnknownCommandStatus DF55(" + tag(tags, "DF55") + ")");
    }
    w.set(kKey_Wrapper_EnumValue1, value);
    raiseLater(&C::PS_onReturnUpdateTerminalSettingResult, "PS_onReturnUpdateTerminalSettingResult:", std::move(w));
    return true;
  }

  // ---- the payment application's APDUs
  if (name == "DeviceResult_zozovExchangeApdu_0x0235") {
    // The response is read once and serves either the single-exchange wrapper or the batch
    // dictionary, keyed by the identifier that was sent.
    const std::string response = tag(tags, "DF2C");
    if (tags.contains("DF2C")) w.set(kKey_Wrapper_StringData1, response);
    struct Step {
      bool batch = false;
      bool more = false;
    };
    // The batch counter, the result dictionary and the in-flight key all change in one temp_->with
    // call, so they stay in step with each other.
    const Step step = temp_->with([&](auto& f) {
      Step s;
      // An identifier in flight means a batch runs; a single exchange clears it,
      // and so does the end of a batch (to a number), so a stray reply after
      // either is never taken for a batch's.
      if (!f.currKeyOfSentBatch.isString()) return s;
      s.batch = true;
      ++f.currNumOfReceicedBatch;
      f.batchResponseResultDict.set(f.currKeyOfSentBatch.asString(), response);
      f.currKeyOfSentBatch = Value{};
      // For example, with totalNumberOfBatch = 3, the first two replies leave more set and send
      // the next command, and the third reply ends the batch.
      s.more = f.currNumOfReceicedBatch != f.totalNumberOfBatch;
      return s;
    });
    if (!step.batch) {
      raiseLater(&C::PS_onReturnZozovExchangeApduResult, "PS_onReturnZozovExchangeApduResult:", std::move(w));
    } else if (step.more) {
      // Intermediate batch replies raise no callback; the wrapper is dropped and the next queued
      // APDU goes out.
      sendOneZozovBatchApduCommand("HostCmd_zozovExchangeApdu_0x8234");
    } else {
      // The responses are copied before the batch temp data is cleared, because the clear would
      // otherwise drop them before they reach the callback.
      const Dictionary responses = temp_->with([](auto& f) { return f.batchResponseResultDict; });
      temp_->clearZozovBatchExApduTempData();
      w.set(kKey_Wrapper_DictData, responses);
      raiseLater(&C::PS_onReturnZozovBatchExchangeApduResult, "PS_onReturnZozovBatchExchangeApduResult:",
                 std::move(w));
    }
    return true;
  }

  // ---- CAPK and EMV reports, read from the frame's data as a whole
  if (name.starts_with("DeviceResult_CAPK_")) {
    // Every CAPK and EMV report branch parses the whole frame's hex, so parsed tags are not used
    // apart from DE in the update answer.
    const std::string raw = rawHex();
    if (name == "DeviceResult_CAPK_getCAPKList_0x0281") {
      Array list;
      // Each CAPK entry is upcast to platform::Object so that it can sit in a Value array.
      for (const auto& capk : CAPKUtility_getCAPKListArray(raw))
        list.push_back(Value(std::static_pointer_cast<platform::Object>(capk)));
      w.set(kKey_Wrapper_ArrayData1, list);
      raiseLater(&C::PS_onReturnCAPKList, "PS_onReturnCAPKList:", std::move(w));
    } else if (name == "DeviceResult_CAPK_getCAPKDetail_0x0283") {
      w.set(kKey_Wrapper_NSObject, Value(std::static_pointer_cast<platform::Object>(CAPKUtility_getCAPKListDetailObject(raw))));
      raiseLater(&C::PS_onReturnCAPKDetail, "PS_onReturnCAPKDetail:", std::move(w));
    } else if (name == "DeviceResult_CAPK_findCAPKLocation_0x0285") {
      w.set(kKey_Wrapper_StringData1, CAPKUtility_findCAPKLocationString(raw));
      raiseLater(&C::PS_onReturnCAPKLocation, "PS_onReturnCAPKLocation:", std::move(w));
    } else if (name == "DeviceResult_CAPK_updateCAPK_0x0287") {
      // Unlike the other replies, a missing DE here counts as success.
      w.set(kKey_Wrapper_BoolStatus1, !tags.contains("DE") || ok(tags, "DE"));
      raiseLater(&C::PS_onReturnUpdateCAPKResult, "PS_onReturnUpdateCAPKResult:", std::move(w));
    } else if (name == "DeviceResult_CAPK_getEmvReportList_0x0289") {
      w.set(kKey_Wrapper_DictData, EmvReportUtility_getEmvReportDict(raw));
      raiseLater(&C::PS_onReturnEmvReportList, "PS_onReturnEmvReportList:", std::move(w));
    } else if (name == "DeviceResult_CAPK_getEmvReport_0x028B") {
      w.set(kKey_Wrapper_StringData1, raw);
      raiseLater(&C::PS_onReturnEmvReport, "PS_onReturnEmvReport:", std::move(w));
    } else {
      // An unrecognised CAPK_ name raises nothing and reports the frame as unhandled.
      return false;
    }
    return true;
  }

  if (name == "DeviceResult_OTA_GenericCmd_0x0301") {
    // The whole tag dictionary goes to the OTA controller with the TLV-format flag. If there is no
    // controller, the reply is dropped but still counted as handled.
    if (auto ota = getOTAController())
      ota->receiveOTAResponse(Dictionary{{"otaDict_VevErariz", tags}, {"isTlvCommandFormat", true}});
    return true;
  }
  return false;
}

void VevErarizController::decodeMasterKeyStep(const std::string& name, const std::string& raw, Dictionary& w) {
  // Each step answers one status byte; 00 moves the chain on to the next step.
  const bool isLast = name == "DeviceResult_InjectMasterKey_InjectKeybundle_0x0C3F";
  // The stored input is copied for every step so that each successful step can pass it on to the
  // next. Only the key-bundle step clears it, and it does so whether that step succeeds or fails.
  const Dictionary input = temp_->with([&](auto& f) {
    Dictionary kept = f.injectMasterKeyInputDict;
    if (isLast) f.injectMasterKeyInputDict = Dictionary{};
    return kept;
  });
  // The frame data must be exactly "00"; any other status, or an empty frame, counts as failure
  // for that step.
  if (raw == "00") {
    if (name == "DeviceResult_InjectMasterKey_SetTSK_0x0C33") {
      // A successful intermediate step starts the next step and returns without raising, so only
      // the final success or the first failure reaches the callback.
      injectMasterKey_SetTKEK_Internal(input);
      return;
    }
    if (name == "DeviceResult_InjectMasterKey_SetTKEK_0x0C37") {
      injectMasterKey_SetTCMACK_Internal(input);
      return;
    }
    if (name == "DeviceResult_InjectMasterKey_SetTCMACK_0x0C3B") {
      injectMasterKey_InjectKeybundle_Internal(input);
      return;
    }
    w.set(kKey_Wrapper_StringData1, "Success");
    w.set(kKey_Wrapper_BoolStatus1, true);
  } else {
    // The failure message names the step that failed, so a caller can tell how far the chain got.
    w.set(kKey_Wrapper_StringData1, masterKeyFailure(name));
    w.set(kKey_Wrapper_BoolStatus1, false);
  }
  raiseLater(&C::PS_onReturnInjectMasterKeyResult, "PS_onReturnInjectMasterKeyResult:", std::move(w));
}
