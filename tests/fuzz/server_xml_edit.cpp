// The local server's edit of a reply it wrote, as its after-faults make it:
// one of the paths they edit, taken out, emptied, padded, replaced or
// followed by a second element. Taking out or emptying only ever takes bytes
// away, so what it gives back is never longer than what it was given; every
// edit gives back a document the edit takes again; a replaced element holds
// the new text, escaped.

#include <cstdlib>
#include <iterator>

#include "fuzz_support.h"
#include "sim/paymentserver/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using sim::wire::XmlEdit;
  static constexpr std::string_view kPaths[] = {"response/header/succeed", "response/header/errMsg", "response/body",
                                                "response/body/orderId",   "response/header/errCode", "response/body/balance"};
  static constexpr XmlEdit kEdits[] = {XmlEdit::Remove, XmlEdit::Empty, XmlEdit::Pad, XmlEdit::Replace, XmlEdit::Follow};
  static constexpr std::string_view kText = "W1 <&>";
  fuzz::Input in(data, size);
  // The low three bits: the path; the top bit and bits 4 to 6: the edit (the
  // top bit alone: emptied, as the first seeds have it).
  const uint8_t choice = in.byte();
  const std::string_view path = kPaths[(choice & 0x07) % std::size(kPaths)];
  const XmlEdit edit = kEdits[((choice >> 7) | ((choice >> 3) & 0x0e)) % std::size(kEdits)];
  const std::string document = in.restText();
  const auto edited = sim::wire::editXml(document, path, edit, kText);
  if (!edited) return 0;
  if ((edit == XmlEdit::Remove || edit == XmlEdit::Empty) && edited->size() > document.size()) std::abort();
  if (!sim::wire::editXml(*edited, path, XmlEdit::Empty)) std::abort();
  if (edit == XmlEdit::Replace && sim::wire::xmlText(document, path) &&
      sim::wire::xmlText(*edited, path) != sim::wire::xmlEscape(kText)) {
    std::abort();
  }
  return 0;
}
