/*
 * Packages one HTTP request as an asynchronous queue operation, with archiving of its settings,
 * locked property accessors, request building, and the start, cancel, time-out and completion
 * paths. All state sits under mutex_; each method copies what it needs under the lock and
 * invalidates timers, cancels connections or runs blocks only after releasing it. begin() sets
 * phase_ to running, builds the request, arms a main-run-loop timer and sends through the shared
 * HTTP client. Each callback carries the generation_ that was current when it was set up.
 * cleanLocked() bumps generation_, so events from an older load are dropped, and
 * completeOperation() moves the phase to ended exactly once before finishing the operation.
 */
#include "app/server/QVRequest.h"

#include <cctype>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/model/QVFormatUtil.h"
#include "app/util/QVThreadManager.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/main_thread.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread_checker.h"
#include "platform/net/net_error.h"

using platform::Bytes;
using platform::Dictionary;
using platform::Value;
using platform::net::HeaderList;
using platform::net::HttpRequest;

namespace {

// Seconds from 1970 to the reference date, 2001-01-01T00:00:00Z.
constexpr double kReferenceDateSince1970 = 978307200.0;

namespace keys {
// Archive keys shared by encodeWithCoder and initWithCoder; renaming one makes earlier archives
// read as if that key were absent.
constexpr std::string_view URL = "URL";
constexpr std::string_view getParams = "HTTPGetParams";
constexpr std::string_view postParams = "HTTPPostParams";
constexpr std::string_view postData = "HTTPPostData";
constexpr std::string_view postFilePath = "HTTPPostFilePath";
constexpr std::string_view headerFields = "HTTPHeaderFields";
constexpr std::string_view timeoutInterval = "timeoutInterval";
constexpr std::string_view storagePolicy = "storagePolicy";
}  // namespace keys

// ASCII case-insensitive equality: strings of different lengths never match, and "Content-Type"
// matches "content-TYPE".
bool sameFieldName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Sets the field as a request does: a field of the same name is replaced.
void setField(HeaderList& fields, std::string name, std::string value) {
  // Only the first case-insensitive match is updated; it keeps its original spelling and position,
  // and only its value changes.
  for (auto& [existing, old] : fields) {
    if (sameFieldName(existing, name)) {
      old = std::move(value);
      return;
    }
  }
  // A name not yet present is appended, so fields stay in the order they were first set.
  fields.emplace_back(std::move(name), std::move(value));
}

// Recurses through arrays and dictionaries at any depth, so an object nested inside a dictionary
// still makes initWithCoder refuse the key.
bool holdsObject(const Value& value) {
  if (value.isObject()) return true;
  if (const auto* array = value.array()) {
    for (const auto& element : *array)
      if (holdsObject(element)) return true;
  }
  if (const auto* dictionary = value.dictionary()) {
    for (const auto& [key, element] : *dictionary)
      if (holdsObject(element)) return true;
  }
  return false;
}

// The offending key becomes the failure reason, and every refusal uses the keyed archive's
// corrupt-archive code.
platform::Error archiveError(std::string_view key) {
  Dictionary info;
  info.set(std::string(platform::kLocalizedDescriptionKey), "The archived request cannot be read.");
  info.set(std::string(platform::kLocalizedFailureReasonKey), std::string(key));
  return platform::Error(std::string(platform::kFoundationErrorDomain), platform::keyed_archive::kArchiveCorruptCode,
                         std::move(info));
}

// Shifts Unix time to the 2001 reference date: a clock reading of 978307200 s since 1970 gives 0.
double wallSecondsSinceReferenceDate() {
  return platform::Clock::current().now().secondsSince1970 - kReferenceDateSince1970;
}

}  // namespace

// Tag is private, so outside code must go through initWithURL and always gets a shared_ptr;
// shared_from_this in the running code depends on that.
QVRequest::QVRequest(Tag, std::string URL) : URL_(std::move(URL)) {}

// Drops any timer and connection still held, so neither outlives the request.
QVRequest::~QVRequest() { clean(); }

std::shared_ptr<QVRequest> QVRequest::initWithURL(std::string URL) {
  return std::make_shared<QVRequest>(Tag{}, std::move(URL));
}

// ------------------------------------------------------------------ archiving

void QVRequest::encodeWithCoder(Dictionary& coder) const {
  // Empty strings, empty dictionaries and absent post data are left out, and initWithCoder then
  // keeps its defaults for them.
  platform::MutexLock lock(mutex_);
  if (!URL_.empty()) coder.set(std::string(keys::URL), URL_);
  if (!HTTPGetParams_.empty()) coder.set(std::string(keys::getParams), HTTPGetParams_);
  if (!HTTPPostParams_.empty()) coder.set(std::string(keys::postParams), HTTPPostParams_);
  if (HTTPPostData_) coder.set(std::string(keys::postData), *HTTPPostData_);
  if (!HTTPPostFilePath_.empty()) coder.set(std::string(keys::postFilePath), HTTPPostFilePath_);
  Dictionary fields;
  for (const auto& [name, value] : HTTPHeaderFields_) fields.set(name, value);
  coder.set(std::string(keys::headerFields), std::move(fields));
  // The raw time-out is stored, including 0 or values below the minimum; buildRequest replaces
  // such values only when the request is built.
  coder.set(std::string(keys::timeoutInterval), timeoutInterval_);
  // The unsigned value's bits, so that every policy comes back as it was.
  coder.set(std::string(keys::storagePolicy), static_cast<int64_t>(storagePolicy_));
}

// Checks the keys one by one in a fixed order and stops at the first bad one, whose name is
// reported.
std::shared_ptr<QVRequest> QVRequest::initWithCoder(const Dictionary& coder, platform::Error* error) {
  auto refuse = [error](std::string_view key) -> std::shared_ptr<QVRequest> {
    if (error) *error = archiveError(key);
    return nullptr;
  };
  // A key may be absent (or null); present, it must hold its own kind.
  auto read = [&coder](std::string_view key, Value::Type type, bool& wrong) -> const Value* {
    // A missing or null entry returns nullptr without setting wrong, so the field keeps the
    // default that initWithURL gave it.
    const Value* value = coder.find(key);
    if (value == nullptr || value->isNull()) return nullptr;
    if (value->type() != type || holdsObject(*value)) {
      wrong = true;
      return nullptr;
    }
    return value;
  };

  // Starts from an empty URL, the default storage policy and a zero time-out, which later reads
  // overwrite.
  auto request = initWithURL({});
  platform::MutexLock lock(request->mutex_);  // nobody else has it yet
  bool wrong = false;
  // read returns nullptr when the value has the wrong kind, so the assignment is skipped and the
  // following check of wrong refuses the key.
  if (const Value* v = read(keys::URL, Value::Type::String, wrong)) request->URL_ = *v->string();
  if (wrong) return refuse(keys::URL);
  if (const Value* v = read(keys::getParams, Value::Type::Dictionary, wrong)) request->HTTPGetParams_ = *v->dictionary();
  if (wrong) return refuse(keys::getParams);
  if (const Value* v = read(keys::postParams, Value::Type::Dictionary, wrong))
    request->HTTPPostParams_ = *v->dictionary();
  if (wrong) return refuse(keys::postParams);
  if (const Value* v = read(keys::postData, Value::Type::Bytes, wrong)) request->HTTPPostData_ = *v->bytes();
  if (wrong) return refuse(keys::postData);
  if (const Value* v = read(keys::postFilePath, Value::Type::String, wrong)) request->HTTPPostFilePath_ = *v->string();
  if (wrong) return refuse(keys::postFilePath);
  // Each header value must be a string; names are merged case-insensitively, so when names differ
  // only in case, the dictionary's iteration order decides which value survives.
  if (const Value* v = read(keys::headerFields, Value::Type::Dictionary, wrong)) {
    for (const auto& [name, value] : *v->dictionary()) {
      if (!value.isString()) return refuse(keys::headerFields);
      setField(request->HTTPHeaderFields_, name, *value.string());
    }
  }
  if (wrong) return refuse(keys::headerFields);
  // Unlike the other keys, the time-out accepts either an int or a double, read through asDouble,
  // and it skips the object check.
  if (const Value* v = coder.find(keys::timeoutInterval); v != nullptr && !v->isNull()) {
    if (!v->isDouble() && !v->isInt()) return refuse(keys::timeoutInterval);
    request->timeoutInterval_ = v->asDouble();
  }
  if (const Value* v = read(keys::storagePolicy, Value::Type::Int, wrong))
    request->storagePolicy_ = static_cast<uint64_t>(v->asInt());
  if (wrong) return refuse(keys::storagePolicy);
  return request;
}

Bytes QVRequest::archivedData() const {
  Dictionary coder;
  encodeWithCoder(coder);
  return platform::keyed_archive::archive(Value(std::move(coder)));
}

// Errors from the keyed archive reach the caller unchanged; a readable archive whose root is not a
// dictionary fails with "root" as its reason.
std::shared_ptr<QVRequest> QVRequest::unarchive(const Bytes& data, platform::Error* error) {
  auto root = platform::keyed_archive::unarchive(data, error);
  if (!root) return nullptr;
  if (!root->isDictionary()) {
    if (error) *error = archiveError("root");
    return nullptr;
  }
  return initWithCoder(*root->dictionary(), error);
}

// ------------------------------------------------------------------ properties

std::string QVRequest::URL() const {
  platform::MutexLock lock(mutex_);
  return URL_;
}
void QVRequest::setURL(std::string URL) {
  platform::MutexLock lock(mutex_);
  URL_ = std::move(URL);
}
Dictionary QVRequest::HTTPGetParams() const {
  platform::MutexLock lock(mutex_);
  return HTTPGetParams_;
}
void QVRequest::setHTTPGetParams(Dictionary params) {
  platform::MutexLock lock(mutex_);
  HTTPGetParams_ = std::move(params);
}
Dictionary QVRequest::HTTPPostParams() const {
  platform::MutexLock lock(mutex_);
  return HTTPPostParams_;
}
void QVRequest::setHTTPPostParams(Dictionary params) {
  platform::MutexLock lock(mutex_);
  HTTPPostParams_ = std::move(params);
}
std::string QVRequest::HTTPPostFilePath() const {
  platform::MutexLock lock(mutex_);
  return HTTPPostFilePath_;
}
void QVRequest::setHTTPPostFilePath(std::string path) {
  platform::MutexLock lock(mutex_);
  HTTPPostFilePath_ = std::move(path);
}
std::optional<Bytes> QVRequest::HTTPPostData() const {
  platform::MutexLock lock(mutex_);
  return HTTPPostData_;
}
void QVRequest::setHTTPPostData(std::optional<Bytes> data) {
  platform::MutexLock lock(mutex_);
  HTTPPostData_ = std::move(data);
}
HeaderList QVRequest::HTTPHeaderFields() const {
  platform::MutexLock lock(mutex_);
  return HTTPHeaderFields_;
}
// Merging happens before the lock is taken: [("Accept","a"),("accept","b")] becomes
// [("Accept","b")].
void QVRequest::setHTTPHeaderFields(HeaderList fields) {
  HeaderList merged;
  for (auto& [name, value] : fields) setField(merged, std::move(name), std::move(value));
  platform::MutexLock lock(mutex_);
  HTTPHeaderFields_ = std::move(merged);
}
// The value comes first and the field name second.
void QVRequest::setValueForHTTPHeaderField(std::string value, std::string field) {
  platform::MutexLock lock(mutex_);
  setField(HTTPHeaderFields_, std::move(field), std::move(value));
}
Dictionary QVRequest::userInfo() const {
  platform::MutexLock lock(mutex_);
  return userInfo_;
}
void QVRequest::setUserInfo(Dictionary info) {
  platform::MutexLock lock(mutex_);
  userInfo_ = std::move(info);
}
double QVRequest::timeoutInterval() const {
  platform::MutexLock lock(mutex_);
  return timeoutInterval_;
}
void QVRequest::setTimeoutInterval(double seconds) {
  platform::MutexLock lock(mutex_);
  timeoutInterval_ = seconds;
}
uint64_t QVRequest::storagePolicy() const {
  platform::MutexLock lock(mutex_);
  return storagePolicy_;
}
void QVRequest::setStoragePolicy(uint64_t policy) {
  platform::MutexLock lock(mutex_);
  storagePolicy_ = policy;
}
// An empty function is stored as nullptr. The shared_ptr to const lets a caller copy the block
// under the lock and call it outside, and a concurrent set cannot destroy a block that is still
// running.
void QVRequest::setStartBlock(StartBlock block) {
  platform::MutexLock lock(mutex_);
  startBlock_ = block ? std::make_shared<const StartBlock>(std::move(block)) : nullptr;
}
void QVRequest::setSendProgressBlock(ProgressBlock block) {
  platform::MutexLock lock(mutex_);
  sendProgressBlock_ = block ? std::make_shared<const ProgressBlock>(std::move(block)) : nullptr;
}
void QVRequest::setDownloadProgressBlock(ProgressBlock block) {
  platform::MutexLock lock(mutex_);
  downloadProgressBlock_ = block ? std::make_shared<const ProgressBlock>(std::move(block)) : nullptr;
}
// This is the copy stored by buildRequest and still holds its time-out; the copy that begin sends
// has its time-out removed.
std::optional<HttpRequest> QVRequest::request() const {
  platform::MutexLock lock(mutex_);
  return request_;
}
std::optional<platform::net::HttpResponse> QVRequest::response() const {
  platform::MutexLock lock(mutex_);
  return response_;
}
std::optional<Bytes> QVRequest::responseData() const {
  platform::MutexLock lock(mutex_);
  return responseData_;
}
std::optional<platform::Error> QVRequest::error() const {
  platform::MutexLock lock(mutex_);
  return error_;
}
double QVRequest::startTime() const {
  platform::MutexLock lock(mutex_);
  return startTime_;
}
double QVRequest::endTime() const {
  platform::MutexLock lock(mutex_);
  return endTime_;
}
double QVRequest::usedTimeInterval() const {
  platform::MutexLock lock(mutex_);
  // Both tick readings are needed; a start without an end gives 0, as does a negative difference.
  if (!startTicks_ || !endTicks_) return 0;
  const double used = platform::toSeconds(*endTicks_ - *startTicks_);
  return used > 0 ? used : 0;
}

// Under mutex_.
void QVRequest::markTime(bool end) {
  // Wall time feeds startTime and endTime, while ticks feed usedTimeInterval, so a change of the
  // system date leaves the measured duration intact.
  const double wall = wallSecondsSinceReferenceDate();
  const platform::TimeTicks ticks = platform::Clock::current().ticks();
  if (end) {
    endTime_ = wall;
    endTicks_ = ticks;
  } else {
    startTime_ = wall;
    startTicks_ = ticks;
    // A new start clears the previous end, so usedTimeInterval reads 0 until this run ends.
    endTime_ = 0;
    endTicks_.reset();
  }
}

// ------------------------------------------------------------------ building

std::optional<QVRequest::Built> QVRequest::buildRequest() {
  std::string url;
  Dictionary getParams;
  Dictionary postParams;
  std::string filePath;
  std::optional<Bytes> postData;
  HeaderList fields;
  double timeout = 0;
  std::shared_ptr<const StartBlock> startBlock;
  {
    // Takes a snapshot under the lock so that formatting parameters and reading the file size
    // happen without holding it.
    platform::MutexLock lock(mutex_);
    // Also NaN: a time-out that is not a positive number of seconds.
    if (!(timeoutInterval_ >= kMinimumTimeoutInterval)) timeoutInterval_ = kDefaultTimeoutInterval;
    url = URL_;
    getParams = HTTPGetParams_;
    postParams = HTTPPostParams_;
    filePath = HTTPPostFilePath_;
    postData = HTTPPostData_;
    fields = HTTPHeaderFields_;
    timeout = timeoutInterval_;
    startBlock = startBlock_;
  }
  // An empty URL gives no request, and begin turns that into an invalidRequest error.
  if (url.empty()) return std::nullopt;

  Built built;
  HttpRequest& request = built.request;
  request.timeout = platform::fromSeconds(timeout);
  request.headers = std::move(fields);
  // The query of the URL never goes out; the GET parameters make the new one.
  request.url = url.substr(0, url.find('?'));
  if (!getParams.empty()) request.url += "?" + QVFormatUtil::formatHTTPParams(getParams);
  // Post data wins over the file path, and the file path wins over form parameters; only the first
  // one present is used.
  if (postData) {
    request.method = platform::net::HttpMethod::post;
    request.body = std::move(*postData);
    built.bodySize = static_cast<int64_t>(request.body.size());
  } else if (!filePath.empty()) {
    request.method = platform::net::HttpMethod::post;
    request.bodyFilePath = filePath;
    std::error_code ec;
    // A missing or unreadable file leaves bodySize at 0, the fallback for upload progress, but the
    // path is still set as the body.
    const auto size = std::filesystem::file_size(filePath, ec);
    built.bodySize = ec ? 0 : static_cast<int64_t>(size);
  } else if (!postParams.empty()) {
    request.method = platform::net::HttpMethod::post;
    const std::string query = QVFormatUtil::formatHTTPParams(postParams);
    request.body.assign(query.begin(), query.end());
    built.bodySize = static_cast<int64_t>(request.body.size());
  }
  {
    platform::MutexLock lock(mutex_);
    // request_ and the expected upload size are stored before the start block runs, so the block
    // can read request().
    request_ = request;
    cachedTotalBytesExpectedToWrite_ = built.bodySize;
  }
  if (startBlock) {
    auto self = std::static_pointer_cast<QVRequest>(shared_from_this());
    // syncExecuteInMainThread is given a closure that captures locals by reference; it is safe
    // only because the call waits for the block to finish.
    QVThreadManager::syncExecuteInMainThread([&] { (*startBlock)(self); });
  }
  return built;
}

// ------------------------------------------------------------------ running

void QVRequest::startAsynchronouslyInQueue(const std::shared_ptr<platform::OperationQueue>& queue) {
  // A null queue is ignored, and the request is never started.
  if (!queue) return;
  // The queue is suspended around addOperation and then restored to its earlier state, so a queue
  // that was already suspended stays suspended.
  const bool wasSuspended = queue->isSuspended();
  queue->setSuspended(true);
  queue->addOperation(shared_from_this());
  queue->setSuspended(wasSuspended);
}

void QVRequest::begin() {
  bool cancelled = false;
  std::shared_ptr<platform::Timer> oldTimer;
  std::shared_ptr<platform::net::Task> oldConnection;
  {
    platform::MutexLock lock(mutex_);
    // The start time is recorded even for a cancelled request, so a request cancelled before it
    // starts still gets both times.
    markTime(false);
    cancelled = isCancelled();
    // A cancelled request skips cleanLocked, which keeps the error stored by cancelWithError while
    // it was idle.
    if (cancelled) {
      phase_ = Phase::ending;
    } else {
      phase_ = Phase::running;
      // Bumps generation_ and clears the previous run's response, data and error, so late events
      // from that run are ignored.
      cleanLocked(oldTimer, oldConnection);
    }
  }
  if (oldTimer) oldTimer->invalidate();
  if (oldConnection) oldConnection->cancel();
  if (cancelled) {
    completeOnMain();
    return;
  }
  setExecuting(true);

  auto built = buildRequest();
  auto self = std::static_pointer_cast<QVRequest>(shared_from_this());
  if (!built) {
    {
      platform::MutexLock lock(mutex_);
      // cancelWithError may have ended the request during building; it then completes the request
      // itself, so this path only returns.
      if (phase_ != Phase::running) return;
      error_ = platform::net::makeError(platform::net::ErrorCode::invalidRequest, "no request could be built");
      phase_ = Phase::ending;
    }
    completeOnMain();
    return;
  }

  std::weak_ptr<QVRequest> weak = self;
  uint64_t generation = 0;
  std::shared_ptr<platform::Timer> timer;
  {
    platform::MutexLock lock(mutex_);
    if (phase_ != Phase::running) return;  // ended meanwhile (from the start block, say)
    // Captured in every callback so that isCurrent-style checks can reject events once the load
    // has been replaced or ended.
    generation = generation_;
    // A one-shot timer set one second beyond the time-out. It holds only a weak pointer, so a
    // pending timer never keeps the request alive.
    timer = platform::Timer::create(platform::fromSeconds(timeoutInterval_ + 1), false,
                                    [weak, generation](platform::Timer&) {
                                      if (auto request = weak.lock()) request->timerHandler(generation);
                                    });
    timer_ = timer;
  }
  platform::RunLoop::main()->addTimer(timer, platform::kDefaultMode);

  // The operation's own timer is the time-out of this load.
  HttpRequest sent = std::move(built->request);
  // The HTTP client gets no time-out of its own, so timerHandler is the only source of time-outs
  // for this load.
  sent.timeout.reset();
  platform::net::HttpProgress progress;
  progress.upload = [weak, generation](int64_t written, int64_t expected) {
    if (auto request = weak.lock()) request->didSendBodyData(generation, written, expected);
  };
  progress.download = [weak, generation](int64_t received, int64_t expected) {
    if (auto request = weak.lock()) request->didReceiveData(generation, received, expected);
  };
  auto connection = platform::net::HttpClient::shared()->send(
      std::move(sent),
      [weak, generation](platform::net::HttpResult result) {
        if (auto request = weak.lock()) request->didComplete(generation, std::move(result));
      },
      std::move(progress));
  {
    platform::MutexLock lock(mutex_);
    // The connection is kept only if this same load is still running; otherwise it is cancelled
    // outside the lock.
    if (phase_ == Phase::running && generation_ == generation) {
      connection_ = std::move(connection);
      return;
    }
  }
  connection->cancel();  // the request ended while this load was being started
}

void QVRequest::startSynchronously() {
  {
    platform::MutexLock lock(mutex_);
    // Only the times change here: phase_, timer_ and connection_ are never touched, so the
    // operation's state stays as it was.
    markTime(false);
  }
  auto built = buildRequest();
  platform::net::HttpResult result;
  if (built) {
    result = platform::net::HttpClient::shared()->sendSynchronously(std::move(built->request));
  } else {
    result.error = platform::net::makeError(platform::net::ErrorCode::invalidRequest, "no request could be built");
  }
  platform::MutexLock lock(mutex_);
  // Clearing first ensures that a failed load leaves no data from an earlier run.
  responseData_.reset();
  if (result.response) {
    // The body is moved into responseData_ and cleared, so response_ does not carry a second copy.
    responseData_ = std::move(result.response->body);
    result.response->body.clear();
  }
  response_ = std::move(result.response);
  error_ = std::move(result.error);
  markTime(true);
}

void QVRequest::cancelWithError(platform::Error error) {
  // On another thread the call hops to main and waits, which keeps the by-reference capture of
  // error valid.
  if (!platform::RunLoop::isMainThread()) {
    auto self = std::static_pointer_cast<QVRequest>(shared_from_this());
    QVThreadManager::syncExecuteInMainThread([&] { self->cancelWithError(std::move(error)); });
    return;
  }
  std::shared_ptr<platform::Timer> timer;
  std::shared_ptr<platform::net::Task> connection;
  {
    platform::MutexLock lock(mutex_);
    switch (phase_) {
      case Phase::ending:
      case Phase::ended:
        return;
      // An idle request keeps the error and is marked cancelled; begin then sees isCancelled and
      // ends it without sending anything.
      case Phase::idle:
        // Ends when it is started: a queue starts a cancelled operation at once.
        error_ = std::move(error);
        cancel();
        return;
      case Phase::running:
        // cleanLocked resets error_, so the new error must be stored after it; the reverse order
        // would lose the error.
        cleanLocked(timer, connection);
        error_ = std::move(error);
        cancel();
        phase_ = Phase::ending;
        break;
    }
  }
  if (timer) timer->invalidate();
  if (connection) connection->cancel();
  // This thread is already main, so the operation completes here directly rather than being
  // queued.
  completeOperation();
}

void QVRequest::completeOnMain() {
  auto self = std::static_pointer_cast<QVRequest>(shared_from_this());
  // The closure holds a strong reference, so the request stays alive until completeOperation runs
  // on main.
  platform::runOnMain([self] { self->completeOperation(); });
}

void QVRequest::completeOperation() {
  platform::assertOnMain();
  std::shared_ptr<platform::Timer> timer;
  {
    platform::MutexLock lock(mutex_);
    // Ensures a single end: any later path that reaches this point returns without finishing
    // again.
    if (phase_ == Phase::ended) return;
    phase_ = Phase::ended;
    // The timer is moved out under the lock and invalidated after release, as in every other path.
    timer = std::move(timer_);
    markTime(true);
  }
  if (timer) timer->invalidate();
  finish();
}

void QVRequest::clean() {
  std::shared_ptr<platform::Timer> timer;
  std::shared_ptr<platform::net::Task> connection;
  {
    platform::MutexLock lock(mutex_);
    cleanLocked(timer, connection);
  }
  if (timer) timer->invalidate();
  if (connection) connection->cancel();
}

// Under mutex_; the caller invalidates the timer and cancels the connection
// once the lock is released.
void QVRequest::cleanLocked(std::shared_ptr<platform::Timer>& timer,
                            std::shared_ptr<platform::net::Task>& connection) {
  // Bumping generation_ here marks every callback of the earlier load as stale.
  timer = std::move(timer_);
  connection = std::move(connection_);
  ++generation_;
  response_.reset();
  responseData_.reset();
  error_.reset();
}

void QVRequest::timerHandler(uint64_t generation) {
  platform::assertOnMain();
  // A time-out from a replaced or ended load does nothing.
  if (!isCurrent(generation)) return;
  cancelWithError(platform::net::makeError(platform::net::ErrorCode::timedOut));
}

bool QVRequest::isCurrent(uint64_t generation) const {
  platform::MutexLock lock(mutex_);
  return phase_ == Phase::running && generation_ == generation;
}

void QVRequest::didSendBodyData(uint64_t generation, int64_t totalBytesWritten, int64_t totalBytesExpectedToWrite) {
  std::shared_ptr<const ProgressBlock> block;
  {
    platform::MutexLock lock(mutex_);
    if (phase_ != Phase::running || generation_ != generation) return;
    block = sendProgressBlock_;
    // Falls back to the size known from building when the client reports an expected size below 1:
    // -1 with a 2048-byte body gives 2048, and a file whose size could not be read gives 0.
    if (totalBytesExpectedToWrite < 1) totalBytesExpectedToWrite = cachedTotalBytesExpectedToWrite_;
  }
  if (block) (*block)(std::static_pointer_cast<QVRequest>(shared_from_this()), totalBytesWritten,
                      totalBytesExpectedToWrite);
}

void QVRequest::didReceiveData(uint64_t generation, int64_t received, int64_t expected) {
  std::shared_ptr<const ProgressBlock> block;
  {
    platform::MutexLock lock(mutex_);
    if (phase_ != Phase::running || generation_ != generation) return;
    block = downloadProgressBlock_;
  }
  // Download progress is passed through as reported, with no fallback for an unknown size.
  if (block) (*block)(std::static_pointer_cast<QVRequest>(shared_from_this()), received, expected);
}

void QVRequest::didComplete(uint64_t generation, platform::net::HttpResult result) {
  {
    platform::MutexLock lock(mutex_);
    if (phase_ != Phase::running || generation_ != generation) return;
    connection_.reset();
    // A response of any status counts as success, and the result's error is not kept; only a
    // missing response stores the error.
    if (result.response) {
      responseData_ = std::move(result.response->body);
      result.response->body.clear();
      response_ = std::move(result.response);
    } else {
      error_ = std::move(result.error);
    }
    phase_ = Phase::ending;
  }
  // completeOperation asserts the main thread, so this completion callback must be delivered on
  // main.
  completeOperation();
}
