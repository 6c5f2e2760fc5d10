// Nib and storyboard documents (JSON) as the toolkit loads them: every
// object, outlet and action, with a controller as the owner, and the
// storyboard's initial and named controllers.

#include "fuzz_support.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/json.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/nib.h"

void fuzz::setUp() {
  // Image names in a document resolve against an empty bundle: image files
  // have a target of their own.
  platform::Bundle::setMainForTesting("/nonexistent/kuvaro-fuzz-bundle");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto document = platform::json::parse(fuzz::textOf(data, size));
  if (!document) return 0;
  {
    auto owner = std::make_shared<platform::ui::ViewController>();
    platform::Error error;
    platform::ui::Nib::loadDocument(*document, owner, &error);
    platform::ui::Storyboard storyboard(*document);
    storyboard.instantiateInitialViewController();
    storyboard.instantiateViewController((*document)["fuzzIdentifier"].asString());
  }
  // Layout and other work the loading queued on the main loop.
  platform::RunLoop::main()->runUntil(platform::Clock::current().ticks());
  platform::ui::clearImageCacheForTesting();
  return 0;
}
