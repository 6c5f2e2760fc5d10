#pragma once
// storage-demo's "fetch" command: one QVRequest run on an operation queue.

#include <iosfwd>
#include <string>
#include <vector>

// `args` are what follows "fetch": URL [--param k=v]... [--post-file F]
// [--timeout S]. --param adds a query parameter (repeated keys are all sent),
// --post-file posts the file's bytes (as application/octet-stream), --timeout
// sets the time-out in seconds (0, the default, means the request's own 30 s).
// Prints the reply's status and byte count, the last upload and download
// progress and the time used to `out`, problems to `err` (never the URL's
// query). Returns 0 for a reply of any status, 1 when the request failed, 2
// for arguments it cannot use.
//
// Runs the main run loop on the calling thread, which must be the main thread,
// until the request has ended.
int runFetchCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
