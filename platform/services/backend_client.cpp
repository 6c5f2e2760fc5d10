/*
 * Keeps backend objects and analytics events in a SQLite datastore, in memory until
 * enableLocalDatastore opens a private file, and pushes the rows not yet pushed to the configured
 * endpoint, one POST at a time. Saving, tracking and setting the endpoint each end in pushPending,
 * which reads the unpushed rows under the mutex and claims them in inFlight_ so that two pushes
 * under way never send the same row. push then chains the requests: a row is marked pushed only on
 * a 2xx from the endpoint, and its claim is released either way. All database access holds mutex_,
 * while requests are sent with no lock held.
 */
#include "platform/services/backend_client.h"

#include <filesystem>

#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/log.h"
#include "platform/foundation/single_instance.h"
#include "platform/net/http_client.h"
#include "platform/store/sqlite.h"

namespace platform {

// ---- objects

void BackendObject::setObject(const std::string& key, Value value) {
  // A key holds either a value or a file, so setting one clears the other.
  files_.erase(key);
  fields_.set(key, std::move(value));
}

void BackendObject::setFile(const std::string& key, std::shared_ptr<BackendFile> file) {
  fields_.erase(key);
  // A null file removes the key.
  if (file) files_[key] = std::move(file);
  else files_.erase(key);
}

Value BackendObject::objectForKey(std::string_view key) const { return fields_.get(key); }

std::shared_ptr<BackendFile> BackendObject::fileForKey(std::string_view key) const {
  auto it = files_.find(key);
  return it == files_.end() ? nullptr : it->second;
}

// ---- the datastore

namespace {

// Objects and events keep pushed at 0 until the endpoint accepts them; file rows belong to an
// object through object_id.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS objects (id INTEGER PRIMARY KEY, class TEXT NOT NULL, fields TEXT NOT NULL,"
    " created REAL NOT NULL, pushed INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS files (object_id INTEGER NOT NULL, field TEXT NOT NULL, name TEXT NOT NULL,"
    " data BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS events (id INTEGER PRIMARY KEY, name TEXT NOT NULL, dimensions TEXT NOT NULL,"
    " at REAL NOT NULL, pushed INTEGER NOT NULL DEFAULT 0);";

Error backendError(int64_t code, const std::string& description) {
  Error e;
  e.domain = BackendClient::kErrorDomain;
  e.code = code;
  e.userInfo.set("NSLocalizedDescription", description);
  return e;
}

Dictionary parseDictionary(const std::string& text) {
  auto v = json::parse(text);
  // Text that is not JSON, or is JSON but not an object, gives an empty dictionary.
  const Dictionary* d = v ? v->dictionary() : nullptr;
  return d ? *d : Dictionary();
}

SingleInstance<BackendClient>& sharedSlot() {
  static SingleInstance<BackendClient> slot("BackendClient", &BackendClient::resetForTesting);
  return slot;
}

}  // namespace

std::shared_ptr<BackendClient> BackendClient::shared() {
  return sharedSlot().instance();
}

void BackendClient::resetForTesting() { sharedSlot().reset(); }

BackendClient::BackendClient() = default;

BackendClient::~BackendClient() {
  MutexLock lock(mutex_);
  closeLocked();
}

void BackendClient::closeLocked() {
  db_.reset();
  onDisk_ = false;
}

// The new database is opened and its tables made before the current one is closed, so a failure
// leaves the datastore open until now in place; a success drops it, rows included.
bool BackendClient::openLocked(const std::string& path, Error* error) {
  Error storeError;
  auto db = store::Database::open(path, store::OpenFlags::ReadWrite | store::OpenFlags::Create, &storeError);
  // The tables in one transaction: each on its own would wait for the disk
  // at its own commit.
  bool ready = db != nullptr;
  if (ready) {
    store::Transaction transaction(*db, &storeError);
    ready = transaction.active() && db->execute(kSchema, &storeError) && transaction.commit(&storeError);
  }
  if (!ready) {
    if (error) *error = backendError(1, "the datastore cannot be opened: " + storeError.localizedDescription());
    return false;
  }
  closeLocked();
  db_ = std::move(db);
  return true;
}

// The in-memory database is opened on first need; if that fails, callers see false with no error.
bool BackendClient::ensureOpenLocked() { return db_ || openLocked(":memory:", nullptr); }

bool BackendClient::enableLocalDatastore(Error* error) {
  MutexLock lock(mutex_);
  // Once the datastore is on disk, later calls do nothing.
  if (onDisk_) return true;
  const auto folder = AppHome::library() / "Backend";
  if (!files::createDirectory(folder, files::Protection::Private, error)) return false;
  const auto path = folder / "datastore.sqlite";
  if (!openLocked(path.string(), error)) return false;
  std::error_code ec;
  // The file is set to owner read and write only; a failure here is ignored through ec.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  onDisk_ = true;
  return true;
}

bool BackendClient::isLocalDatastoreEnabled() const {
  MutexLock lock(mutex_);
  return onDisk_;
}

void BackendClient::setApplicationId(std::string applicationId, std::string clientKey) {
  MutexLock lock(mutex_);
  applicationId_ = std::move(applicationId);
  clientKey_ = std::move(clientKey);
}

void BackendClient::setEndpoint(std::optional<std::string> url) {
  {
    MutexLock lock(mutex_);
    while (url && !url->empty() && url->back() == '/') url->pop_back();
    endpoint_ = url && !url->empty() ? url : std::nullopt;
  }
  // Rows saved while there was no endpoint go out now; pushPending takes the lock itself, so it
  // runs after the block.
  pushPending();
}

std::string BackendClient::applicationId() const {
  MutexLock lock(mutex_);
  return applicationId_;
}

std::optional<std::string> BackendClient::endpoint() const {
  MutexLock lock(mutex_);
  return endpoint_;
}

void BackendClient::trackAppOpenedWithLaunchOptions(const Dictionary& launchOptions) {
  {
    MutexLock lock(mutex_);
    // Without a datastore the event is dropped and nothing is reported.
    if (!ensureOpenLocked()) return;
    auto insert = db_->prepare("INSERT INTO events (name, dimensions, at) VALUES (?, ?, ?)");
    if (!insert) return;
    insert->bindText(1, kAppOpenedEvent);
    insert->bindText(2, json::write(Value(launchOptions)));
    insert->bindDouble(3, Clock::current().now().secondsSince1970);
    insert->run();
  }
  pushPending();
}

bool BackendClient::saveLocally(BackendObject& object, Error* error) {
  MutexLock lock(mutex_);
  if (!ensureOpenLocked()) {
    if (error) *error = backendError(1, "no datastore");
    return false;
  }
  Error storeError;
  store::Transaction transaction(*db_, &storeError);
  // Object and file rows share one transaction, committed only when every insert succeeded.
  auto insert = db_->prepare("INSERT INTO objects (class, fields, created) VALUES (?, ?, ?)", &storeError);
  bool ok = transaction.active() && insert;
  if (ok) {
    insert->bindText(1, object.className());
    insert->bindText(2, json::write(Value(object.fields())));
    insert->bindDouble(3, Clock::current().now().secondsSince1970);
    ok = insert->run(&storeError);
  }
  // The object's row id becomes the object_id of its file rows and, after the commit, its local
  // id.
  const int64_t id = db_->lastInsertRowId();
  for (const auto& [key, file] : object.files()) {
    if (!ok) break;
    auto add = db_->prepare("INSERT INTO files (object_id, field, name, data) VALUES (?, ?, ?, ?)", &storeError);
    ok = add && add->bindInt64(1, id).bindText(2, key).bindText(3, file->name()).bindBlob(4, file->data()).run(&storeError);
  }
  if (ok) ok = transaction.commit(&storeError);
  if (!ok) {
    if (error) *error = backendError(2, "the object was not saved: " + storeError.localizedDescription());
    return false;
  }
  object.setLocalId(id);
  return true;
}

void BackendClient::saveInBackground(const std::shared_ptr<BackendObject>& object, SaveCompletion completion) {
  Error error;
  // A null object fails with a default Error.
  const bool saved = object && saveLocally(*object, &error);
  if (!saved) {
    if (completion)
      DispatchQueue::main()->async([completion, error] { completion(false, error); });
    return;
  }
  // Success means saved locally: the completion is called with true whatever the push then
  // achieves, its count unused.
  pushPending([completion](size_t) {
    if (completion) completion(true, std::nullopt);
  });
}

// Object bodies (fields, files as name and base64 data, createdAt) go to /classes/<class>, ahead
// of event bodies (dimensions, at) to /events/<name>, each table in id order.
std::vector<BackendClient::Pending> BackendClient::pendingLocked() const {
  std::vector<Pending> out;
  if (!db_) return out;
  auto objects = db_->prepare("SELECT id, class, fields, created FROM objects WHERE pushed = 0 ORDER BY id");
  while (objects && objects->step() == store::Statement::Step::Row) {
    Dictionary body;
    body.set("fields", parseDictionary(objects->columnText(2)));
    Dictionary files;
    auto fileRows = db_->prepare("SELECT field, name, data FROM files WHERE object_id = ?");
    if (fileRows) fileRows->bindInt64(1, objects->columnInt64(0));
    while (fileRows && fileRows->step() == store::Statement::Step::Row) {
      files.set(fileRows->columnText(0),
                Dictionary{{"name", fileRows->columnText(1)}, {"data", base64Encode(fileRows->columnBlob(2))}});
    }
    body.set("files", std::move(files));
    body.set("createdAt", objects->columnDouble(3));
    const std::string text = json::write(Value(std::move(body)));
    out.push_back(
        {false, objects->columnInt64(0), "/classes/" + objects->columnText(1), Bytes(text.begin(), text.end())});
  }
  auto events = db_->prepare("SELECT id, name, dimensions, at FROM events WHERE pushed = 0 ORDER BY id");
  while (events && events->step() == store::Statement::Step::Row) {
    Dictionary body{{"dimensions", parseDictionary(events->columnText(2))}, {"at", events->columnDouble(3)}};
    const std::string text = json::write(Value(std::move(body)));
    out.push_back(
        {true, events->columnInt64(0), "/events/" + events->columnText(1), Bytes(text.begin(), text.end())});
  }
  return out;
}

// Rows already claimed by a push under way still count, since their pushed flag is 0 until a 2xx.
size_t BackendClient::pendingCount() const {
  MutexLock lock(mutex_);
  return pendingLocked().size();
}

void BackendClient::markPushed(bool isEvent, int64_t id) {
  MutexLock lock(mutex_);
  if (!db_) return;
  auto update =
      db_->prepare(isEvent ? "UPDATE events SET pushed = 1 WHERE id = ?" : "UPDATE objects SET pushed = 1 WHERE id = ?");
  if (!update) return;
  update->bindInt64(1, id).run();
}

void BackendClient::pushPending(std::function<void(size_t)> completion) {
  std::vector<Pending> entries;
  {
    MutexLock lock(mutex_);
    if (endpoint_) {
      for (auto& entry : pendingLocked())
        if (inFlight_.insert({entry.isEvent, entry.id}).second) entries.push_back(std::move(entry));
    }
  }
  // push runs without the lock because it sends requests and may call release.
  push(std::move(entries), std::move(completion));
}

void BackendClient::release(bool isEvent, int64_t id) {
  MutexLock lock(mutex_);
  inFlight_.erase({isEvent, id});
}

void BackendClient::push(std::vector<Pending> entries, std::function<void(size_t)> completion) {
  // An empty batch still calls the completion on main, with 0.
  if (entries.empty()) {
    if (completion) DispatchQueue::main()->async([completion] { completion(0); });
    return;
  }
  std::weak_ptr<BackendClient> weak = weak_from_this();
  // One request at a time, in order; the count of taken entries travels along.
  // Entries from `next` on are still claimed by this chain; whatever ends the
  // chain (the last reply, a dropped completion) gives them back.
  struct State {
    std::weak_ptr<BackendClient> owner;
    std::vector<Pending> entries;
    size_t next = 0, taken = 0;
    std::function<void(size_t)> completion;
    // Entries from next on were never answered; the last owner of the state, the finished chain or
    // a dropped completion, gives their claims back.
    ~State() {
      if (auto self = owner.lock())
        for (size_t i = next; i < entries.size(); ++i) self->release(entries[i].isEvent, entries[i].id);
    }
  };
  auto state = std::make_shared<State>();
  state->owner = weak;
  state->entries = std::move(entries);
  state->completion = std::move(completion);
  std::string base, appId, key;
  {
    MutexLock lock(mutex_);
    // With the endpoint cleared since pushPending, the completion gets 0, and the state freed on
    // return releases every claim.
    if (!endpoint_) {
      if (state->completion) DispatchQueue::main()->async([completion = std::move(state->completion)] { completion(0); });
      return;
    }
    base = *endpoint_;
    appId = applicationId_;
    key = clientKey_;
  }
  // The chain owns itself only through the request in flight: a request whose
  // completion is dropped (the client torn down) frees the chain with it.
  auto step = std::make_shared<std::function<void()>>();
  std::weak_ptr<std::function<void()>> weakStep = step;
  *step = [weak, state, weakStep, base, appId, key] {
    auto step = weakStep.lock();
    auto self = weak.lock();
    // This is called from the previous request's completion on main; taken counts only the rows
    // the endpoint accepted.
    if (!step || !self || state->next >= state->entries.size()) {
      if (state->completion) state->completion(state->taken);
      return;
    }
    const Pending& entry = state->entries[state->next];
    auto request = net::HttpRequest::post(base + entry.path, entry.body, kPushTimeout);
    // An entry is pushed only on the endpoint's own 2xx: a redirect followed
    // would take a Wi-Fi portal's 200 for it, and the entry would be lost.
    request.followsRedirects = false;
    request.headers.push_back({"Content-Type", "application/json"});
    request.headers.push_back({"X-Backend-Application-Id", appId});
    request.headers.push_back({"X-Backend-Client-Key", key});
    const bool isEvent = entry.isEvent;
    const int64_t id = entry.id;
    net::HttpClient::shared()->send(std::move(request), [weak, state, step, isEvent, id](net::HttpResult result) {
      if (auto self = weak.lock()) {
        // Only 200–299 counts; a 3xx or a failure leaves pushed at 0 for a later push.
        if (result.response && result.response->status / 100 == 2) {
          self->markPushed(isEvent, id);
          ++state->taken;
        }
        // The claim is released even without a 2xx, so the next pushPending takes the row again.
        self->release(isEvent, id);
      }
      // next moves on whatever the outcome, so a row the endpoint refuses does not stop the rows
      // after it.
      ++state->next;
      (*step)();
    });
  };
  (*step)();
}

// Pushed objects are included; each is rebuilt from its fields and file rows, with its row id as
// local id.
std::vector<std::shared_ptr<BackendObject>> BackendClient::localObjects(std::string_view className) const {
  MutexLock lock(mutex_);
  std::vector<std::shared_ptr<BackendObject>> out;
  if (!db_) return out;
  auto rows = db_->prepare("SELECT id, fields FROM objects WHERE class = ? ORDER BY id");
  if (rows) rows->bindText(1, className);
  while (rows && rows->step() == store::Statement::Step::Row) {
    auto object = BackendObject::objectWithClassName(std::string(className));
    for (const auto& [k, v] : parseDictionary(rows->columnText(1))) object->setObject(k, v);
    auto files = db_->prepare("SELECT field, name, data FROM files WHERE object_id = ?");
    if (files) files->bindInt64(1, rows->columnInt64(0));
    while (files && files->step() == store::Statement::Step::Row) {
      object->setFile(files->columnText(0),
                      BackendFile::fileWithName(files->columnText(1), files->columnBlob(2)));
    }
    object->setLocalId(rows->columnInt64(0));
    out.push_back(std::move(object));
  }
  return out;
}

std::vector<BackendEvent> BackendClient::localEvents(std::string_view name) const {
  MutexLock lock(mutex_);
  std::vector<BackendEvent> out;
  if (!db_) return out;
  auto rows = db_->prepare("SELECT id, dimensions, at, pushed FROM events WHERE name = ? ORDER BY id");
  if (rows) rows->bindText(1, name);
  while (rows && rows->step() == store::Statement::Step::Row)
    out.push_back({rows->columnInt64(0), std::string(name), parseDictionary(rows->columnText(1)),
                   Date{rows->columnDouble(2)}, rows->columnInt64(3) != 0});
  return out;
}

Value BackendGeoPoint::value(double latitude, double longitude) {
  return Value(Dictionary{{"__type", Value("GeoPoint")}, {"latitude", Value(latitude)}, {"longitude", Value(longitude)}});
}

std::optional<std::pair<double, double>> BackendGeoPoint::coordinates(const Value& value) {
  // Only a dictionary whose __type is "GeoPoint" and whose latitude and longitude are both numbers
  // gives coordinates.
  if (!value.isDictionary() || value["__type"] != Value("GeoPoint")) return std::nullopt;
  const Value& latitude = value["latitude"];
  const Value& longitude = value["longitude"];
  if (!latitude.isNumber() || !longitude.isNumber()) return std::nullopt;
  return std::make_pair(latitude.asDouble(), longitude.asDouble());
}

}  // namespace platform
