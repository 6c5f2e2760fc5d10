#pragma once
// Reaching the main thread from code that may run on any thread.

#include <functional>

namespace platform {

// The one way to hand work to main from anywhere: on the main thread fn runs
// at once, inside the call; elsewhere it is queued on the main queue and the
// call returns without waiting. A caller that must not have fn run inside it
// (it holds a lock fn takes, or is half-way through a change fn looks at)
// queues with DispatchQueue::main()->async instead; one that needs main's
// answer waits with DispatchQueue::main()->sync, and says why where it does.
void runOnMain(std::function<void()> fn);

}  // namespace platform
