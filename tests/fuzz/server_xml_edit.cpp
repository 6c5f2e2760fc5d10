// The local server's edit of a reply it wrote, as its after-faults make it:
// one of the paths they edit, taken out, emptied, padded, replaced, followed
// by a second element or by a copy of itself under another name. Taking out
// or emptying only ever takes bytes away, so what it gives back is never
// longer than what it was given; every edit gives back a document the edit
// takes again; a replaced element holds the new text, escaped; the first
// copy, where none of its name was there before, holds what the first
// element at the path holds.

#include <cstdlib>
#include <iterator>
#include <string>

#include "fuzz_support.h"
#include "sim/paymentserver/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using sim::wire::XmlEdit;
  static constexpr std::string_view kPaths[] = {
      "response/header/succeed", "response/header/errMsg", "response/body",   "response/body/orderId",
      "response/header/errCode", "response/body/balance",  "response/header", "response/HEADER/succeed"};
  static constexpr XmlEdit kEdits[] = {XmlEdit::Remove,  XmlEdit::Empty,  XmlEdit::Pad,
                                       XmlEdit::Replace, XmlEdit::Follow, XmlEdit::Copy};
  static constexpr std::string_view kText = "W1 <&>";
  static constexpr std::string_view kCopyName = "HEADER";  // a copy's text is its name
  fuzz::Input in(data, size);
  // The low three bits: the path; the top bit and bits 4 to 6: the edit (the
  // top bit alone: emptied, as the first seeds have it).
  const uint8_t choice = in.byte();
  const std::string_view path = kPaths[(choice & 0x07) % std::size(kPaths)];
  const XmlEdit edit = kEdits[((choice >> 7) | ((choice >> 3) & 0x0e)) % std::size(kEdits)];
  const std::string_view text = edit == XmlEdit::Copy ? kCopyName : kText;
  const std::string document = in.restText();
  const auto edited = sim::wire::editXml(document, path, edit, text);
  if (!edited) return 0;
  if ((edit == XmlEdit::Remove || edit == XmlEdit::Empty) && edited->size() > document.size()) std::abort();
  if (!sim::wire::editXml(*edited, path, XmlEdit::Empty)) std::abort();
  if (edit == XmlEdit::Replace && sim::wire::xmlText(document, path) &&
      sim::wire::xmlText(*edited, path) != sim::wire::xmlEscape(kText)) {
    std::abort();
  }
  if (edit == XmlEdit::Copy && path.find('/') != std::string_view::npos) {
    const std::string copyPath = std::string(path.substr(0, path.rfind('/') + 1)) + std::string(kCopyName);
    if (!sim::wire::xmlText(document, copyPath) &&
        sim::wire::xmlText(*edited, copyPath) != sim::wire::xmlText(document, path)) {
      std::abort();
    }
  }
  return 0;
}
