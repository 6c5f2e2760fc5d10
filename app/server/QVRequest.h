#pragma once
// One HTTP request packaged as an asynchronous operation.
//
// The caller sets a URL, query parameters, a body (bytes, a file or form
// parameters), header fields and a time-out, then runs the request on an
// operation queue (or start() it, or startSynchronously()). Building it:
//   - the URL loses everything from its first "?"; the GET parameters, when
//     there are any, become the new query (QVFormatUtil::formatHTTPParams);
//   - the body is HTTPPostData, else the file at HTTPPostFilePath (streamed),
//     else the form parameters as a query text; with any of them the method is
//     POST, with none GET; no header field is added for the body;
//   - a time-out below 0.000001 s becomes 30 s.
// The start block runs on main with the built request before anything is sent.
//
// Every end of a request happens on the main thread, once: the reply, a
// transport failure, the time-out (timeoutInterval + 1 s after the start, on
// the main run loop, error -1001 of the URL-loading domain), cancelWithError(),
// or a cancellation before the start. The operation is then finished (its
// observers hear of it once) and its completion block runs, on main. A reply of
// any status is a success: the caller judges the status. Progress blocks run
// on main, in order, before the completion block.
//
// Header fields, like those of every request of the HTTP client, may not hold
// CR, LF or NUL: such a request is refused by the client (nothing is sent) and
// ends with its error. Nothing of the URL's query is logged.
//
// No screen uses this class; the payment-server client has its own transport.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/clock.h"
#include "platform/foundation/error.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/operation_queue.h"
#include "platform/foundation/value.h"
#include "platform/net/http_client.h"

namespace platform {
class Timer;
}

class QVRequest : public platform::Operation {
  struct Tag {};

 public:
  // The request is alive while a block runs.
  using StartBlock = std::function<void(const std::shared_ptr<QVRequest>&)>;
  // Request, bytes so far, bytes expected (-1 when unknown).
  using ProgressBlock = std::function<void(const std::shared_ptr<QVRequest>&, int64_t, int64_t)>;

  static constexpr double kDefaultTimeoutInterval = 30;
  static constexpr double kMinimumTimeoutInterval = 0.000001;
  // URL-cache storage policies: allowed, allowed in memory only, not allowed.
  static constexpr uint64_t kStorageAllowed = 0;
  static constexpr uint64_t kStorageAllowedInMemoryOnly = 1;
  static constexpr uint64_t kStorageNotAllowed = 2;

  QVRequest(Tag, std::string URL);
  ~QVRequest() override;

  // Not executing, not finished, no times, storage policy "not allowed", no
  // header fields.
  static std::shared_ptr<QVRequest> initWithURL(std::string URL);

  // ---- archiving: only the URL, the parameters, the body fields, the header
  // fields, the time-out and the storage policy are kept
  void encodeWithCoder(platform::Dictionary& coder) const;
  // Reads only those keys; nullptr and an error of the keyed archive
  // (platform::keyed_archive::kArchiveCorruptCode, the key named as the failure
  // reason) when one holds a value of another kind than it is written with (an
  // object anywhere counts so). A restored request is neither executing nor
  // finished.
  static std::shared_ptr<QVRequest> initWithCoder(const platform::Dictionary& coder,
                                                  platform::Error* error = nullptr);
  static bool supportsSecureCoding() { return true; }
  // The same through the platform's keyed archive.
  platform::Bytes archivedData() const;
  static std::shared_ptr<QVRequest> unarchive(const platform::Bytes& data, platform::Error* error = nullptr);

  // ---- running
  bool isAsynchronous() const override { return true; }
  // Adds the request to the queue while the queue is held, then gives the queue
  // back its former suspended state.
  void startAsynchronouslyInQueue(const std::shared_ptr<platform::OperationQueue>& queue);
  // Builds and sends the request on the calling thread and blocks until the
  // outcome (the time-out is the request's); the start block runs, on main,
  // but no progress block, no time-out timer and no completion block. The
  // operation's state does not change.
  void startSynchronously();
  // Ends the request with the error, on main (the caller waits when it is on
  // another thread). A request not started yet keeps the error and ends as
  // soon as it is started; a finished one is left as it is.
  void cancelWithError(platform::Error error);

  // ---- what the caller sets
  std::string URL() const;
  void setURL(std::string URL);
  platform::Dictionary HTTPGetParams() const;
  void setHTTPGetParams(platform::Dictionary params);
  platform::Dictionary HTTPPostParams() const;
  void setHTTPPostParams(platform::Dictionary params);
  std::string HTTPPostFilePath() const;
  void setHTTPPostFilePath(std::string path);
  std::optional<platform::Bytes> HTTPPostData() const;
  void setHTTPPostData(std::optional<platform::Bytes> data);
  // Set in this order; a later field of the same name (ignoring case) replaces
  // an earlier one.
  platform::net::HeaderList HTTPHeaderFields() const;
  void setHTTPHeaderFields(platform::net::HeaderList fields);
  void setValueForHTTPHeaderField(std::string value, std::string field);
  platform::Dictionary userInfo() const;
  void setUserInfo(platform::Dictionary info);
  double timeoutInterval() const;
  void setTimeoutInterval(double seconds);
  uint64_t storagePolicy() const;
  void setStoragePolicy(uint64_t policy);
  void setStartBlock(StartBlock block);
  void setSendProgressBlock(ProgressBlock block);
  void setDownloadProgressBlock(ProgressBlock block);

  // ---- what the request gives
  // The request as built at the start (its time-out is timeoutInterval).
  std::optional<platform::net::HttpRequest> request() const;
  // Status, header fields and final URL of the reply; its body is responseData().
  std::optional<platform::net::HttpResponse> response() const;
  // The reply's body, once the load has finished.
  std::optional<platform::Bytes> responseData() const;
  std::optional<platform::Error> error() const;
  // Seconds since the reference date (2001-01-01) of the wall clock at the
  // start and at the end; 0 before.
  double startTime() const;
  double endTime() const;
  // The time the request took, measured on the monotonic clock from the start
  // to the end: 0 until it ended, and never negative (a date set on the
  // system meanwhile changes startTime and endTime, not this).
  double usedTimeInterval() const;

 protected:
  void begin() override;

 private:
  enum class Phase { idle, running, ending, ended };
  struct Built {
    platform::net::HttpRequest request;
    int64_t bodySize = 0;  // the body's length, or the file's size
  };

  std::optional<Built> buildRequest();
  void clean();
  void cleanLocked(std::shared_ptr<platform::Timer>& timer, std::shared_ptr<platform::net::Task>& connection)
      REQUIRES(mutex_);
  // Ends the operation on main (queued there from another thread).
  void completeOperation();
  void completeOnMain();
  void timerHandler(uint64_t generation);
  // The current load's events; those of a dropped load are ignored.
  bool isCurrent(uint64_t generation) const;
  void didSendBodyData(uint64_t generation, int64_t totalBytesWritten, int64_t totalBytesExpectedToWrite);
  void didReceiveData(uint64_t generation, int64_t received, int64_t expected);
  void didComplete(uint64_t generation, platform::net::HttpResult result);
  void markTime(bool end) REQUIRES(mutex_);

  mutable platform::Mutex mutex_;
  std::string URL_ GUARDED_BY(mutex_);
  platform::Dictionary HTTPGetParams_ GUARDED_BY(mutex_);
  platform::Dictionary HTTPPostParams_ GUARDED_BY(mutex_);
  std::string HTTPPostFilePath_ GUARDED_BY(mutex_);
  std::optional<platform::Bytes> HTTPPostData_ GUARDED_BY(mutex_);
  platform::net::HeaderList HTTPHeaderFields_ GUARDED_BY(mutex_);
  platform::Dictionary userInfo_ GUARDED_BY(mutex_);
  double timeoutInterval_ GUARDED_BY(mutex_) = 0;
  uint64_t storagePolicy_ GUARDED_BY(mutex_) = kStorageNotAllowed;
  std::shared_ptr<const StartBlock> startBlock_ GUARDED_BY(mutex_);
  std::shared_ptr<const ProgressBlock> sendProgressBlock_ GUARDED_BY(mutex_);
  std::shared_ptr<const ProgressBlock> downloadProgressBlock_ GUARDED_BY(mutex_);

  std::optional<platform::net::HttpRequest> request_ GUARDED_BY(mutex_);
  std::optional<platform::net::HttpResponse> response_ GUARDED_BY(mutex_);
  std::optional<platform::Bytes> responseData_ GUARDED_BY(mutex_);
  std::optional<platform::Error> error_ GUARDED_BY(mutex_);
  int64_t cachedTotalBytesExpectedToWrite_ GUARDED_BY(mutex_) = 0;
  std::shared_ptr<platform::Timer> timer_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::net::Task> connection_ GUARDED_BY(mutex_);
  uint64_t generation_ GUARDED_BY(mutex_) = 0;  // bumped by clean(): events of older loads are stale
  Phase phase_ GUARDED_BY(mutex_) = Phase::idle;
  double startTime_ GUARDED_BY(mutex_) = 0;
  double endTime_ GUARDED_BY(mutex_) = 0;
  std::optional<platform::TimeTicks> startTicks_ GUARDED_BY(mutex_);
  std::optional<platform::TimeTicks> endTicks_ GUARDED_BY(mutex_);
};
