/*
 * Parses the fetch arguments, builds one QVRequest from them (query parameters, an optional
 * raw-bytes body, the time-out, two progress blocks), starts it on an operation queue and turns
 * the main run loop until the request says it has finished. It then prints the status, body size,
 * last reported progress and time used. The progress blocks and this function share one Progress
 * record: the blocks write it on main and the function reads it after the loop. Arguments it
 * cannot use return 2 with the usage text, a failed request 1, and any reply 0.
 */
#include "tools/storage/fetch_command.h"

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <memory>
#include <ostream>
#include <utility>

#include "app/server/QVRequest.h"
#include "platform/foundation/operation_queue.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread_checker.h"
#include "platform/net/http_client.h"

namespace {

constexpr const char* kUsage = "usage: fetch URL [--param k=v]... [--post-file F] [--timeout S]";

struct Options {
  std::string url;
  platform::Dictionary params;
  std::string postFile;
  double timeout = 0;
};

// A repeated key becomes a list, which the query writes as one pair per value.
void addParam(platform::Dictionary& params, const std::string& key, std::string value) {
  // For example, --param a=1 --param a=2 --param a=3 first stores "1", then wraps it and "2" into
  // a two-element list, then appends "3".
  platform::Value* existing = params.find(key);
  if (existing == nullptr) {
    params.set(key, std::move(value));
  } else if (platform::Array* list = existing->array()) {
    list->push_back(std::move(value));
  } else {
    *existing = platform::Array{*existing, platform::Value(std::move(value))};
  }
}

bool parse(const std::vector<std::string>& args, Options& options, std::ostream& err) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An option that is last on the line has no value, so it falls to the final branch and is
    // refused rather than read past the end.
    const bool hasValue = i + 1 < args.size();
    if (arg == "--param" && hasValue) {
      const std::string& pair = args[++i];
      const size_t eq = pair.find('=');
      // A pair like "=v" (empty key) or "k" (no '=') is refused; "k=" is kept with an empty value.
      if (eq == std::string::npos || eq == 0) {
        err << "fetch: --param takes key=value\n";
        return false;
      }
      addParam(options.params, pair.substr(0, eq), pair.substr(eq + 1));
    } else if (arg == "--post-file" && hasValue) {
      options.postFile = args[++i];
    } else if (arg == "--timeout" && hasValue) {
      const std::string& text = args[++i];
      size_t used = 0;
      // stod throws when no number starts the text; setting used to 0 then forces the refusal
      // below. A trailing "s" in "5s" leaves used short of the size, and "inf" or "nan" fail
      // isfinite. "1.5" gives used 3, so the time-out is 1.5.
      double seconds = -1;
      try {
        seconds = std::stod(text, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used != text.size() || !std::isfinite(seconds) || seconds < 0) {
        err << "fetch: --timeout takes a number of seconds\n";
        return false;
      }
      options.timeout = seconds;
    } else if (!arg.starts_with("--") && options.url.empty()) {
      options.url = arg;
    } else {
      err << "fetch: cannot use \"" << arg << "\"\n";
      return false;
    }
  }
  if (options.url.empty()) {
    err << "fetch: no URL\n";
    return false;
  }
  return true;
}

// What the progress blocks reported last; they run on main.
struct Progress {
  platform::ThreadChecker thread = platform::ThreadChecker::main();
  bool sent = false;
  int64_t sentBytes = 0;
  int64_t sentExpected = 0;
  bool received = false;
  int64_t receivedBytes = 0;
  int64_t receivedExpected = 0;
};

}  // namespace

int runFetchCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  platform::assertOnMain();  // it runs the main run loop
  Options options;
  if (!parse(args, options, err)) {
    err << kUsage << "\n";
    return 2;
  }

  auto request = QVRequest::initWithURL(options.url);
  request->setHTTPGetParams(options.params);
  if (!options.postFile.empty()) {
    request->setHTTPPostFilePath(options.postFile);
    // The bytes as they are, not a form (servers hold forms to a few kilobytes).
    request->setValueForHTTPHeaderField("application/octet-stream", "Content-Type");
  }
  request->setTimeoutInterval(options.timeout);
  // The blocks hold the record through a shared pointer, so it stays alive whichever of the
  // request or this function lets go of it last.
  auto progress = std::make_shared<Progress>();
  request->setSendProgressBlock([progress](const std::shared_ptr<QVRequest>&, int64_t sent, int64_t expected) {
    progress->thread.assertCurrent();
    progress->sent = true;
    progress->sentBytes = sent;
    progress->sentExpected = expected;
  });
  request->setDownloadProgressBlock(
      [progress](const std::shared_ptr<QVRequest>&, int64_t received, int64_t expected) {
        progress->thread.assertCurrent();
        progress->received = true;
        progress->receivedBytes = received;
        progress->receivedExpected = expected;
      });

  // The HTTP client (and libcurl and OpenSSL under it) is made here, on main:
  // made first on a pool thread, which lives until the process ends, their
  // per-thread state would be left behind at exit.
  platform::net::HttpClient::shared();
  auto queue = platform::OperationQueue::create("storage-demo.fetch");
  request->startAsynchronouslyInQueue(queue);
  // Every end of the request happens on main, within its time-out (+1 s).
  auto loop = platform::RunLoop::main();
  // A port is held on the main loop while this waits and is dropped once the request has finished.
  loop->addPort();
  while (!request->isFinished()) loop->runOnce();
  loop->removePort();

  // An error takes precedence: neither status nor body size is printed then.
  if (auto error = request->error()) {
    err << "fetch failed: " << error->localizedDescription() << " (" << error->domain << " " << error->code << ")\n";
    return 1;
  }
  const auto response = request->response();
  const auto body = request->responseData();
  // A missing response or body prints as 0.
  out << "status " << (response ? response->status : 0) << "\n";
  out << "bytes " << (body ? body->size() : 0) << "\n";
  if (progress->sent) out << "sent " << progress->sentBytes << " of " << progress->sentExpected << " bytes\n";
  if (progress->received) {
    out << "received " << progress->receivedBytes;
    // A negative expected count is treated as a length the server did not announce.
    if (progress->receivedExpected >= 0)
      out << " of " << progress->receivedExpected << " bytes\n";
    else
      out << " bytes (length not announced)\n";
  }
  out << "used time " << std::fixed << std::setprecision(6) << request->usedTimeInterval() << " s\n";
  // Restores the default float format, so later output on out is not held to six fixed decimals.
  out << std::defaultfloat;
  return 0;
}
