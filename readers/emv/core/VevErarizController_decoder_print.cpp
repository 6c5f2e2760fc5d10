// The reply decoder's print rows: the reader acknowledges print mode, pulls the
// receipt piece by piece by its index, and reports the printer's state and the
// end of printing.
#include <string>

#include "platform/foundation/log.h"
#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/core/VevErariz_DecodedTags.h"
#include "readers/emv/transport/transport_toolbox.h"

using platform::Array;
using platform::Dictionary;
using TB = GA_TransportToolbox;

namespace {

using vevtags::tag;

// The printer status of DF52; 181 (ready) when the reader leaves it out.
int32_t printerStatus(const Dictionary& tags) {
  return tags.contains("DF52") ? VevErarizController::getPrinterStatus_DF52(tag(tags, "DF52")) : 181;
}

}  // namespace

bool VevErarizController::decodePrintReply(const std::string& name, const Dictionary& tags, Dictionary& w) {
  // Every message of the reader while printing, but the end, starts the wait
  // for its next one again: a reader that falls silent cannot hold the core in
  // print mode, where the gate refuses every other command.
  if (name == "DeviceAck_SendPrintData_0x0117") {
    startPrintModeTimeoutTimer();
    return true;
  }
  if (name == "DeviceAck_StartPrintMode_0x0109") {
    startPrintModeTimeoutTimer();
    if (tags.contains("DF35") && getBoolTagValue_DF35_DE(tag(tags, "DF35"))) {
      raiseLater(&VevErarizController::PS_onPrintDataCancelled, "PS_onPrintDataCancelled:", std::move(w));
      return true;
    }
    w.set(kKey_Wrapper_EnumValue1, printerStatus(tags));
    raiseLater(&VevErarizController::PS_onReturnPrintResult, "PS_onReturnPrintResult:", w);
    raiseLater(&VevErarizController::PS_onWaitingReprintOrPrintNext, "PS_onWaitingReprintOrPrintNext:", std::move(w));
    return true;
  }
  if (name == "DeviceCmd_DeviceRequestPrintData_0x010A") {
    const bool reprint = tag(tags, "DF1A") == "01";
    const int64_t receipt = tags.contains("DF1B") ? TB::hexStringToInt(tag(tags, "DF1B")) : 0;
    const int64_t index = tags.contains("DF8222") ? TB::hexStringToInt(tag(tags, "DF8222")) : 0;
    const Array pieces = temp_->with([&](auto& f) {
      f.printerCommandDataDict.set("Printer_printDataNo", receipt);
      f.printerCommandDataDict.set("Printer_printDataBlockIndex", index);
      if (index == 0 && reprint) f.printerCommandDataDict.erase("Printer_xByteDataStringArray");
      const Array* held = f.printerCommandDataDict.get("Printer_xByteDataStringArray").array();
      return held ? *held : Array{};
    });
    if (index == 0) {
      startPrintModeTimeoutTimer();
      w.set(kKey_Wrapper_IntValue1, receipt);
      w.set(kKey_Wrapper_BoolStatus1, reprint);
      raiseLater(&VevErarizController::PS_onRequestPrintData, "PS_onRequestPrintData:", std::move(w));
      return true;
    }
    const int64_t count = static_cast<int64_t>(pieces.size());
    if (index < 0 || index >= count) {
      startPrintModeTimeoutTimer();
      raiseError(55, "GlobalEmvEnum_ErrorType_CommError: 010A index error");
      return true;
    }
    // The piece goes out as a command with its own resend timer.
    platform::log::info("VevErariz", "Test 3 maxPrintDataBlockIndex: " + std::to_string(count - 1));
    sendPrintData_Internal(Dictionary{{kKey_Wrapper_NSDataData, TB::hexStringToBytes(pieces[static_cast<size_t>(index)].asString())},
                                      {kKey_Wrapper_IntValue1, index},
                                      {kKey_Wrapper_IntValue2, count - 1}});
    return true;
  }
  if (name == "DeviceCmd_PrintResult_0x010C") {
    startPrintModeTimeoutTimer();
    w.set(kKey_Wrapper_EnumValue1, printerStatus(tags));
    raiseLater(&VevErarizController::PS_onReturnPrintResult, "PS_onReturnPrintResult:", std::move(w));
    return true;
  }
  if (name == "DeviceCmd_PrintDataEnd_0x0118") {
    clearPrintModeDict();
    if (!tags.contains("DF8216")) return true;
    if (tag(tags, "DF8216") == "01")
      raiseLater(&VevErarizController::PS_onPrintDataCancelled, "PS_onPrintDataCancelled:", std::move(w));
    else
      raiseLater(&VevErarizController::PS_onPrintDataEnd, "PS_onPrintDataEnd:", std::move(w));
    return true;
  }
  return false;
}
