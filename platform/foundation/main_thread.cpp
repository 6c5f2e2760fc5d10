/*
 * Hands a function to the main thread, running it inline when already there and queuing it
 * asynchronously otherwise.
 */
#include "platform/foundation/main_thread.h"

#include <utility>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"

namespace platform {

void runOnMain(std::function<void()> fn) {
  if (!fn) return;
  if (RunLoop::isMainThread())
    fn();
  else
    DispatchQueue::main()->async(std::move(fn));
}

}  // namespace platform
