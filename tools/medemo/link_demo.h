#pragma once
// `me-demo link`: the ME-series stack over Bluetooth LE against simulated
// readers in one process, on a manual clock the demo advances itself. It
// prints what a reviewer needs to see the link work: the scan and the devices
// map, the connection through the executor, a battery query, an echo in a
// 200-byte frame with the write log of its chunks, and a link lost in the
// middle of a request with the close event that follows.
//
// Frames show as code, serial, result digits and sizes, never their bodies,
// so nothing a reader sends can reach the output in the clear. Nothing random
// or wall-clock goes out either (reader identifiers are made from their
// names, times are clock time since the start), so two runs print the same.

#include <ostream>
#include <string>

namespace medemo {

struct LinkOptions {
  std::string systemVersion = "8.0";  // "7.1": 20-byte unacknowledged chunks
  int readers = 2;                    // named C-ME30-0001, TY-0002, C-ME30-0003, ...
};

// Runs the demo, printing to out; answers the exit status.
int runLink(const LinkOptions& options, std::ostream& out);

}  // namespace medemo
