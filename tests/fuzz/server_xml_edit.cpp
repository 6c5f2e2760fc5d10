// The local server's edit of a reply it wrote, as its after-faults make it:
// one of the paths they edit, taken out or emptied. An edit only ever takes
// bytes away, so what it gives back is never longer than what it was given.

#include <cstdlib>
#include <iterator>

#include "fuzz_support.h"
#include "sim/paymentserver/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr std::string_view kPaths[] = {"response/header/succeed", "response/header/errMsg", "response/body",
                                                "response/body/orderId"};
  fuzz::Input in(data, size);
  const uint8_t choice = in.byte();
  const std::string_view path = kPaths[(choice & 0x7f) % std::size(kPaths)];
  const auto edit = choice & 0x80 ? sim::wire::XmlEdit::Empty : sim::wire::XmlEdit::Remove;
  const std::string document = in.restText();
  if (auto edited = sim::wire::editXml(document, path, edit); edited && edited->size() > document.size()) std::abort();
  return 0;
}
