#pragma once
// The hosted backend-service client: named objects with fields and files
// (crash reports as "log", sale locations as "GeoPoint") and analytics events
// (the app opening). Everything is first saved in a local SQLite datastore in
// the app home (Library/Backend/datastore.sqlite, private), so a report made
// just before the process dies is kept; when an endpoint is set (off by
// default) what the endpoint has not taken yet is pushed to it over HTTP:
//   POST <endpoint>/classes/<className>  {"fields": {...}, "files": {key: {"name", "data" (base64)}}, "createdAt"}
//   POST <endpoint>/events/<name>        {"dimensions": {...}, "at"}
// with the headers "X-Backend-Application-Id" and "X-Backend-Client-Key". A
// 2xx reply marks the entry pushed; anything else leaves it for the next push.
//
// Without enableLocalDatastore() the datastore lives in memory for the
// process. Statements bind every value (no text is pasted into SQL).
// Thread-safe: the crash handler saves from whatever thread crashed.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/error.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/value.h"

namespace platform {

namespace store {
class Database;
}

class BackendFile {
 public:
  BackendFile(std::string name, Bytes data) : name_(std::move(name)), data_(std::move(data)) {}
  static std::shared_ptr<BackendFile> fileWithName(std::string name, Bytes data) {
    return std::make_shared<BackendFile>(std::move(name), std::move(data));
  }
  const std::string& name() const { return name_; }
  const Bytes& data() const { return data_; }

 private:
  std::string name_;
  Bytes data_;
};

// A geographic point as an object's field value, in the form the service
// reads: {"__type": "GeoPoint", "latitude": ..., "longitude": ...} (degrees).
struct BackendGeoPoint {
  static Value value(double latitude, double longitude);
  // The latitude and longitude of such a value; nullopt for anything else.
  static std::optional<std::pair<double, double>> coordinates(const Value& value);
};

class BackendObject {
 public:
  explicit BackendObject(std::string className) : className_(std::move(className)) {}
  static std::shared_ptr<BackendObject> objectWithClassName(std::string className) {
    return std::make_shared<BackendObject>(std::move(className));
  }

  const std::string& className() const { return className_; }
  // A plain value (text, number, flag, array, dictionary) under the key.
  void setObject(const std::string& key, Value value);
  void setFile(const std::string& key, std::shared_ptr<BackendFile> file);
  Value objectForKey(std::string_view key) const;
  std::shared_ptr<BackendFile> fileForKey(std::string_view key) const;
  const Dictionary& fields() const { return fields_; }
  const std::map<std::string, std::shared_ptr<BackendFile>, std::less<>>& files() const { return files_; }
  // The datastore's row id once saved.
  std::optional<int64_t> localId() const { return localId_; }
  void setLocalId(int64_t id) { localId_ = id; }

 private:
  std::string className_;
  Dictionary fields_;
  std::map<std::string, std::shared_ptr<BackendFile>, std::less<>> files_;
  std::optional<int64_t> localId_;
};

struct BackendEvent {
  int64_t localId = 0;
  std::string name;
  Dictionary dimensions;
  Date at;
  bool pushed = false;
};

class BackendClient : public std::enable_shared_from_this<BackendClient> {
 public:
  using SaveCompletion = std::function<void(bool succeeded, std::optional<Error> error)>;
  static constexpr const char* kAppOpenedEvent = "AppOpened";
  static constexpr const char* kErrorDomain = "BackendClientErrorDomain";
  static constexpr Duration kPushTimeout = std::chrono::seconds(30);

  static std::shared_ptr<BackendClient> shared();
  // Closes and forgets the single instance. Tests only.
  static void resetForTesting();

  BackendClient();
  ~BackendClient();
  BackendClient(const BackendClient&) = delete;
  BackendClient& operator=(const BackendClient&) = delete;

  // Moves the datastore to the app home's file (what an in-memory store held
  // so far is lost: call this first). False, and the store stays in memory,
  // when the file cannot be opened.
  bool enableLocalDatastore(Error* error = nullptr);
  bool isLocalDatastoreEnabled() const;
  void setApplicationId(std::string applicationId, std::string clientKey);
  std::string applicationId() const;
  // An http(s) URL to push to; nullopt or "" turns pushing off. Setting one
  // pushes what is pending at once.
  void setEndpoint(std::optional<std::string> url);
  std::optional<std::string> endpoint() const;

  // Records the app-opened event with the launch options' keys as dimensions.
  void trackAppOpenedWithLaunchOptions(const Dictionary& launchOptions);
  // Saves in the datastore at once, then pushes in the background. The
  // completion (optional) runs on the main run loop once the local save and
  // the push (when there is an endpoint) are done.
  void saveInBackground(const std::shared_ptr<BackendObject>& object, SaveCompletion completion = {});
  // The local save alone.
  bool saveLocally(BackendObject& object, Error* error = nullptr);
  // Pushes every pending entry; the completion gets how many were taken.
  void pushPending(std::function<void(size_t pushed)> completion = {});

  // Read back from the datastore (diagnostics and tests).
  std::vector<std::shared_ptr<BackendObject>> localObjects(std::string_view className) const;
  std::vector<BackendEvent> localEvents(std::string_view name) const;
  size_t pendingCount() const;

 private:
  struct Pending {
    bool isEvent = false;
    int64_t id = 0;
    std::string path;
    Bytes body;
  };
  bool openLocked(const std::string& path, Error* error) REQUIRES(mutex_);
  void closeLocked() REQUIRES(mutex_);
  bool ensureOpenLocked() REQUIRES(mutex_);
  std::vector<Pending> pendingLocked() const REQUIRES(mutex_);
  void markPushed(bool isEvent, int64_t id) EXCLUDES(mutex_);
  void release(bool isEvent, int64_t id) EXCLUDES(mutex_);
  // Completions run with no lock held.
  void push(std::vector<Pending> entries, std::function<void(size_t)> completion) EXCLUDES(mutex_);

  mutable Mutex mutex_;
  std::unique_ptr<store::Database> db_ PT_GUARDED_BY(mutex_) GUARDED_BY(mutex_);
  bool onDisk_ GUARDED_BY(mutex_) = false;
  std::string applicationId_ GUARDED_BY(mutex_), clientKey_ GUARDED_BY(mutex_);
  std::optional<std::string> endpoint_ GUARDED_BY(mutex_);
  // Entries a push chain has taken and not finished: another chain leaves
  // them alone, so no object or event is posted twice.
  std::set<std::pair<bool, int64_t>> inFlight_ GUARDED_BY(mutex_);
};

}  // namespace platform
