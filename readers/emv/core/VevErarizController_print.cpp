// Print mode: the host starts it with the number of receipts, the reader pulls
// each receipt's data piece by piece (512 bytes a piece) and reports the
// printer's state and the end. While it is on, the gate lets only the two
// print commands through. Readers of old firmware cannot print through this
// core: both commands report "command not available" there and print mode
// stays off, so no caller is left in a mode nothing ends.
#include <algorithm>
#include <cstdio>

#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/core/VevErariz_PrinterUtility.h"
#include "readers/emv/core/VevErariz_SaleItems.h"

using platform::Bytes;
using platform::Dictionary;
using namespace vevsale;

namespace {

constexpr const char* kStartPrintMode = "HostCmd_StartPrintMode_0x8108";
constexpr const char* kSendPrintData = "HostCmd_SendPrintData_0x8116";
constexpr size_t kPieceBytes = 512;

std::string fieldByteHex(int64_t value) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(value) & 0xFF);
  return buf;
}

}  // namespace

void VevErarizController::startPrinting(int32_t receipts, int32_t printNextDataTimeout) {
  startPrinting_Internal(Dictionary{{kKey_Wrapper_IntValue1, receipts}, {kKey_Wrapper_IntValue2, printNextDataTimeout}});
}

void VevErarizController::startPrinting_Internal(const Dictionary& input) {
  runPublicCommand(
      kStartPrintMode, "startPrinting_Internal:", &input,
      [&]() -> std::optional<Bytes> {
        if (getApiCoreFormat() != kApiCoreTlv) return Bytes{};
        const int64_t seconds = input.get(kKey_Wrapper_IntValue2).asInt();
        temp_->with([&](auto& f) {
          f.printModeDict.set("isCalledStartPrinting", true);
          f.printModeDict.set("printNextDataTimeout", seconds);
        });
        Bytes d;
        appendItem(d, "DF19", fieldByteHex(input.get(kKey_Wrapper_IntValue1).asInt()));
        appendItem(d, "DF62", packedDigits(seconds, 4));
        return d;
      },
      [this](int32_t core) { return reportPrintingNotAvailable(core); });
}

void VevErarizController::sendPrintData(const Bytes& data) {
  if (data.empty()) return;
  platform::Array pieces;
  for (size_t at = 0; at < data.size(); at += kPieceBytes) {
    const size_t end = std::min(data.size(), at + kPieceBytes);
    pieces.push_back(GA_TransportToolbox::nsDataToHexString(Bytes(data.begin() + static_cast<long>(at),
                                                                  data.begin() + static_cast<long>(end))));
  }
  const int64_t last = static_cast<int64_t>(pieces.size()) - 1;
  const Bytes first(data.begin(), data.begin() + static_cast<long>(std::min(data.size(), kPieceBytes)));
  temp_->with([&](auto& f) { f.printerCommandDataDict.set("Printer_xByteDataStringArray", pieces); });
  sendPrintData_Internal(
      Dictionary{{kKey_Wrapper_NSDataData, first}, {kKey_Wrapper_IntValue1, 0}, {kKey_Wrapper_IntValue2, last}});
}

void VevErarizController::sendPrintData_Internal(const Dictionary& input) {
  runPublicCommand(
      kSendPrintData, "sendPrintData_Internal:", &input,
      [&]() -> std::optional<Bytes> {
        Bytes d;
        appendItem(d, "DF8222", fieldByteHex(input.get(kKey_Wrapper_IntValue1).asInt()));
        appendItem(d, "DF8223", fieldByteHex(input.get(kKey_Wrapper_IntValue2).asInt()));
        const Bytes* piece = input.get(kKey_Wrapper_NSDataData).bytes();
        appendItem(d, "DF1C", piece ? *piece : Bytes{});
        return d;
      },
      [this](int32_t core) { return reportPrintingNotAvailable(core); });
}

bool VevErarizController::reportPrintingNotAvailable(int32_t core) {
  // The legacy ZiriZav driver could start printing but would cut every
  // receipt to its first piece and has no way out of print mode.
  if (core == kApiCoreZiriZav0)
    raiseError(56, "ErrorType_CommandNotAvailable: ZiriZav do not support this command.");
  else if (core == kApiCoreRezOvodu0)
    raiseError(56, "ErrorType_CommandNotAvailable: RezOvodu do not support printer function.");
  else
    raiseError(56, "ErrorType_CommandNotAvailable: Command not available.");
  return true;
}

bool VevErarizController::isPrintingMode() {
  return temp_->with([](auto& f) { return f.printModeDict.get("isCalledStartPrinting").asBool(); });
}

bool VevErarizController::isValidPrintModeCommand(std::string_view cmdName) {
  return cmdName == kStartPrintMode || cmdName == kSendPrintData;
}

void VevErarizController::clearPrintModeDict() {
  temp_->with([](auto& f) { f.printModeDict.clear(); });
}

void VevErarizController::startPrintModeTimeoutTimer() {
  // The reader's own wait for data, and a margin for its answer. On expiry the
  // command timer's time-out ends print mode: error 55, Idle, print mode off.
  const auto seconds = temp_->with([](auto& f) -> std::optional<int64_t> {
    if (!f.printModeDict.get("isCalledStartPrinting").asBool()) return std::nullopt;
    return f.printModeDict.get("printNextDataTimeout").asInt();
  });
  if (!seconds) return;  // nothing to wait for outside print mode
  startNewTimer(static_cast<double>(*seconds) + 3.0, 0, false, "DeviceCmd_PrintResult_0x010C");
}

// ---------------------------------------------------------------- builder forwards

std::string VevErarizController::getBarcodeCommand(const Dictionary& input) {
  return checkedPrinterCommand(VevErariz_PrinterUtility::sharedInstance()->getBarcodeCommand(input));
}

std::string VevErarizController::getImageCommand(const platform::graphics::Image& picture) {
  return getImageCommand(picture, 150);
}

std::string VevErarizController::getImageCommand(const platform::graphics::Image& picture, int32_t threshold) {
  return checkedPrinterCommand(VevErariz_PrinterUtility::sharedInstance()->getImageCommand(picture, threshold));
}

std::string VevErarizController::getUnicodeCommand(std::string_view text) {
  return VevErariz_PrinterUtility::sharedInstance()->getUnicodeCommand(text);
}

std::string VevErarizController::checkedPrinterCommand(const std::string& command) {
  if (command.find("Error") == std::string::npos) return command;
  raiseError(46, command);
  return "";
}

void VevErarizController::addPrintReplayEntries(
    std::map<std::string, std::function<void(VevErarizController&, const Dictionary&)>>& t) {
  t["startPrinting_Internal:"] = [](VevErarizController& c, const Dictionary& in) { c.startPrinting_Internal(in); };
  t["sendPrintData_Internal:"] = [](VevErarizController& c, const Dictionary& in) { c.sendPrintData_Internal(in); };
}
