// The XML document reader under the server replies and property lists: parse
// with each option set, walk every node, write the tree out again.

#include "fuzz_support.h"
#include "platform/foundation/xml_document.h"

namespace {

void walk(const platform::xml::Node& node, int depth) {
  if (depth > 256) return;
  node.kind();
  node.name();
  node.attribute("id");
  for (const auto& child : node.children()) walk(child, depth + 1);
}

}  // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  uint8_t options = in.byte();
  std::string text = in.restText();
  platform::Error error;
  auto document = platform::xml::Document::parse(text, {.noBlanks = (options & 1) != 0, .mergeCdata = (options & 2) != 0},
                                                 &error);
  if (!document) return 0;
  walk(document->root(), 0);
  document->root().textContent();
  document->toString((options & 4) != 0);
  return 0;
}
