#pragma once
// The EMV reader stack's one set-up call. It makes the explicit installs the
// stack needs before use: the legacy drivers behind the API core's hand-off,
// and every public front entered into IntegratedAPI_Configuration. The app's
// reader set-up, the demos and the end-to-end fixtures call it; nothing
// registers itself from a static initialiser. Calling it again is harmless.

void installEmvReaderStack();

// The product's link for the API core: the transport over the shared transport
// controller, doing the core's link work, and the reply decoder. Each is
// installed only where none was before, so a tool or test that installed its
// own keeps it. The app calls it before its first reader command.
void installEmvReaderProductLink();
