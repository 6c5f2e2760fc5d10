// emv-demo printer: the printer command builder's hex for a barcode or a line
// of text, as the app would hand it to the reader's print-data command.
#include "readers/emv/core/VevErariz_PrinterUtility.h"
#include "tools/emvdemo/subcommands.h"

namespace emvdemo {

int runPrinter(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 2) {
    err << "usage: emv-demo printer code39|code128|unicode TEXT\n";
    return 2;
  }
  const auto& builder = *VevErariz_PrinterUtility::sharedInstance();
  const std::string& kind = args[0];
  const std::string& text = args[1];
  std::string command;
  if (kind == "code39" || kind == "code128")
    command = builder.getBarcodeCommand(
        platform::Dictionary{{"barcodeDataString", text}, {"barcodeType", kind == "code39" ? "39" : "128"}});
  else if (kind == "unicode")
    command = builder.getUnicodeCommand(text);
  else {
    err << "emv-demo printer: unknown kind " << kind << " (code39, code128 or unicode)\n";
    return 2;
  }
  // The builder answers a failed build with an error text in place of the command.
  if (command.find("Error") != std::string::npos) {
    out << command << "\n";
    return 1;
  }
  out << command << "\n";
  return 0;
}

}  // namespace emvdemo
