/*
 * Keeps values under a key and integer domain in two layers: a locked in-memory map with a
 * generation counter, and database entries whose content is either inline text or a separately
 * written file in the cache folder. Every store, removal and multi-key read becomes a step in one
 * main-queue chain, and each step signals done before the next starts. A store looks up or inserts
 * the entry on main, writes any file on a global queue, then commits back on main, or rolls back
 * on failure. Reads try memory first and decode files off main from detached copies. They refill
 * memory only when no removal has bumped the generation in the meantime.
 */
#include "app/model/QVCache.h"

#include <utility>

#include "app/model/QVBean.h"
#include "app/model/QVJsonUtil.h"
#include "app/util/QVString.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/files.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/main_thread.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/single_instance.h"
#include "platform/foundation/thread_checker.h"

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;

namespace {

// Every error this file makes itself carries kErrorDomain and one of the 4000-range codes.
platform::Error cacheError(int64_t code) { return platform::Error(QVCache::kErrorDomain, code); }

// The substitution variables the fetch templates take: one key in one domain.
Dictionary byKey(const std::string& key, int64_t domain) { return Dictionary{{"KEY", key}, {"DOMAIN", domain}}; }

// The same variables for the templates that match a list of keys in one domain.
Dictionary byKeys(const std::vector<std::string>& keys, int64_t domain) {
  platform::Array list(keys.begin(), keys.end());
  return Dictionary{{"KEYS", std::move(list)}, {"DOMAIN", domain}};
}

// The bytes move into the closure, so the content is fixed when the store is called. The write
// runs later, on a global queue, and goes through an atomic, private-protection file write.
QVCache::ContentWriter bytesWriter(platform::Bytes bytes) {
  return [bytes = std::move(bytes)](const fs::path& path, platform::Error* error) {
    return platform::files::writeFileAtomically(path, bytes, platform::files::Protection::Private, error);
  };
}

// A failed fetch (nullopt) gives an empty list, and fetched objects of any other entity class are
// dropped.
std::vector<QVCache::EntityPtr> entriesOf(const std::optional<QVDatabase::Objects>& objects) {
  std::vector<QVCache::EntityPtr> entries;
  if (objects)
    for (const auto& object : *objects)
      if (auto entry = std::dynamic_pointer_cast<QVCacheEntity>(object)) entries.push_back(std::move(entry));
  return entries;
}

platform::SingleInstance<QVCache>& sharedSlot() {
  // The slot registers resetForTesting as its reset hook, so a reset drops the instance and the
  // next sharedCache() builds a new one.
  static platform::SingleInstance<QVCache> slot("QVCache", &QVCache::resetForTesting);
  return slot;
}

}  // namespace

// ---- the memory layer

std::optional<Value> QVMemoryCache::objectForKey(int64_t domain, const std::string& key) const {
  platform::MutexLock lock(mutex_);
  auto it = entries_.find({domain, key});
  if (it == entries_.end()) return std::nullopt;
  return it->second.object;
}

// Read under the lock so that a reader can capture it before a fetch and hand it back to
// setObject.
uint64_t QVMemoryCache::generation() const {
  platform::MutexLock lock(mutex_);
  return generation_;
}

void QVMemoryCache::setObject(int64_t domain, const std::string& key, Value object, uint64_t cost, uint64_t generation) {
  platform::MutexLock lock(mutex_);
  // A fill that began before a later removal or clear is dropped. For example, a read captures 5,
  // a store's removal bumps the counter to 6, and the read's setObject(…, 5) does nothing.
  if (generation != generation_) return;
  auto& entry = entries_[{domain, key}];
  // operator[] makes a zero-cost entry for a new key, so this adds the cost. A replacement swaps
  // the costs: for a total of 500 with the old entry at 100 and the new at 40, the total becomes
  // 440. The subtraction cannot go below zero because the total includes the old cost.
  totalCost_ = totalCost_ - entry.cost + cost;
  entry = Entry{std::move(object), cost};
}

void QVMemoryCache::removeObjectForKey(int64_t domain, const std::string& key) {
  platform::MutexLock lock(mutex_);
  // The bump happens even when the key is absent. A removal of any key therefore invalidates every
  // fill still in flight, not only fills of this key.
  ++generation_;
  auto it = entries_.find({domain, key});
  if (it == entries_.end()) return;
  totalCost_ -= it->second.cost;
  entries_.erase(it);
}

void QVMemoryCache::removeAllObjects() {
  platform::MutexLock lock(mutex_);
  // Invalidates fills in flight, so a read that was running during a memory warning cannot put its
  // value back.
  ++generation_;
  entries_.clear();
  totalCost_ = 0;
}

size_t QVMemoryCache::count() const {
  platform::MutexLock lock(mutex_);
  return entries_.size();
}

uint64_t QVMemoryCache::totalCost() const {
  platform::MutexLock lock(mutex_);
  return totalCost_;
}

// ---- making and memory

struct QVCache::StoreJob {
  ContentWriter writer;
  std::optional<std::string> text;
  int64_t dataType = 0;
  std::optional<std::string> cls;
  std::string key;
  int64_t domain = 0;
  Completion completion;
  std::string freshName;  // a content file name given by this store
};

// The first caller builds the cache, and later callers get the same instance until
// resetForTesting.
std::shared_ptr<QVCache> QVCache::sharedCache() {
  return sharedSlot().instance([] { return create(kSharedMemoryCapacity, kSharedDiskCapacity, kSharedDiskPath); });
}

void QVCache::resetForTesting() { sharedSlot().reset(); }

std::shared_ptr<QVCache> QVCache::create(uint64_t memoryCapacity, uint64_t diskCapacity, std::string diskPath) {
  auto cache = std::make_shared<QVCache>(Tag{}, memoryCapacity, diskCapacity, std::move(diskPath));
  // The observer holds only a weak pointer, so the notification centre never keeps the cache
  // alive. Once the cache is gone, a warning does nothing.
  std::weak_ptr<QVCache> weak = cache;
  cache->observer_ = platform::NotificationCenter::defaultCenter().addObserver(
      kMemoryWarningNotification, nullptr, [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->didReceiveMemoryWarning();
      });
  return cache;
}

QVCache::QVCache(Tag, uint64_t memoryCapacity, uint64_t diskCapacity, std::string diskPath)
    : diskPath_(std::move(diskPath)),
      cacheDirectory_(platform::AppHome::caches() / diskPath_),
      memoryCapacity_(memoryCapacity),
      diskCapacity_(diskCapacity),
      memoryCache_(kModelName) {
  // The content folder must exist before the first content write. runStore makes it again before
  // every write as well.
  platform::files::createDirectory(cacheDirectory_, platform::files::Protection::Private);
  // The store lives in Documents while the content files live in Caches. The store is declared for
  // main-thread use only, which is why every store step runs on main.
  db_ = std::make_shared<QVDatabase>(
      kModelName, Dictionary{{QVDatabase::kStoreURLOption, (platform::AppHome::documents() / kStoreFileName).string()},
                             {QVDatabase::kOnlyUsedInMainThreadOption, true}});
}

QVCache::~QVCache() {
  // observer_ stays 0 for a cache built without create(), so nothing is removed then.
  if (observer_) platform::NotificationCenter::defaultCenter().removeObserver(observer_);
}

uint64_t QVCache::memoryCapacity() const {
  platform::MutexLock lock(mutex_);
  return memoryCapacity_;
}

void QVCache::setMemoryCapacity(uint64_t capacity) {
  platform::MutexLock lock(mutex_);
  memoryCapacity_ = capacity;
}

uint64_t QVCache::diskCapacity() const {
  platform::MutexLock lock(mutex_);
  return diskCapacity_;
}

void QVCache::setDiskCapacity(uint64_t capacity) {
  platform::MutexLock lock(mutex_);
  diskCapacity_ = capacity;
}

void QVCache::didReceiveMemoryWarning() { clearMemory(); }

void QVCache::clearMemory() { memoryCache_.removeAllObjects(); }

// Runs at once rather than through the queue of changes, and it does not touch the memory layer,
// so memory hits survive it.
void QVCache::clearDisk() {
  platform::files::remove(cacheDirectory_);
  platform::files::createDirectory(cacheDirectory_, platform::files::Protection::Private);
  db_->clearObjectsWithEntityName(QVCacheEntity::kEntityName);
}

bool QVCache::isContentFileName(std::string_view name) {
  // Only the exact UUID shape passes, for example "01234567-89AB-CDEF-0123-456789ABCDEF".
  // Lower-case hex, any path separator, "..", or a length other than 36 fails.
  if (name.size() != 36) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

std::string QVCache::classNameOfValue(const Value& value) {
  switch (value.type()) {
    // A bean reports its own class name, which a later JSON read can look up with
    // ClassInfo::named.
    case Value::Type::Object: return value.object()->classInfo().name();
    case Value::Type::Null: return "Null";
    case Value::Type::Bool:
    case Value::Type::Int:
    // Bool, Int and Double all record "Number".
    case Value::Type::Double: return "Number";
    case Value::Type::String: return "String";
    case Value::Type::Bytes: return "Data";
    case Value::Type::Array: return "Array";
    case Value::Type::Dictionary: return "Dictionary";
    case Value::Type::Date: return "Date";
  }
  // Reached only for a type outside the listed cases.
  return "Value";
}

// Every file path the cache reads, writes or deletes goes through here. A stored name that fails
// the check yields nullopt and is never joined to the folder.
std::optional<fs::path> QVCache::contentPath(const std::string& name) const {
  if (!isContentFileName(name)) return std::nullopt;
  return cacheDirectory_ / name;
}

// Called both before and after each change, so no read in between can keep a stale value for the
// key.
void QVCache::afterChange(int64_t domain, const std::string& key) { memoryCache_.removeObjectForKey(domain, key); }

// ---- the queue of changes

void QVCache::enqueue(Step step) {
  {
    platform::MutexLock lock(mutex_);
    pending_.push_back(std::move(step));
    // A chain is already draining, and it will pick this step up. Only the call that flips
    // running_ starts a chain.
    if (running_) return;
    running_ = true;
  }
  auto self = shared_from_this();
  // The self copy keeps the cache alive until the queue drains.
  platform::DispatchQueue::main()->async([self] { self->runNext(); });
}

void QVCache::runNext() {
  platform::assertOnMain();
  Step step;
  {
    platform::MutexLock lock(mutex_);
    // running_ is cleared under the same lock that enqueue checks, so a step added now starts a
    // new chain and is never stranded.
    if (pending_.empty()) {
      running_ = false;
      return;
    }
    step = std::move(pending_.front());
    pending_.erase(pending_.begin());
  }
  auto self = shared_from_this();
  // Each step must call done exactly once. Until it does, running_ stays true and no later step
  // runs. The next step starts on a later turn of the main queue, never inside the finishing
  // step's stack.
  step([self] { platform::DispatchQueue::main()->async([self] { self->runNext(); }); });
}

// ---- stores

void QVCache::storeString(std::optional<std::string> text, const std::string& key, Completion completion) {
  // A nullopt text removes the entry, whereas an empty string is stored as an empty text entry.
  if (!text) return removeCachedObjectForKey(key, std::move(completion));
  storeWithBlock(nullptr, std::move(text), kDataTypeString, std::nullopt, key, 0, std::move(completion));
}

void QVCache::storeNSCodingObject(const Value& object, const std::string& key, Completion completion) {
  storeNSCodingObject(object, key, true, std::move(completion));
}

// The value is taken at the call whatever checkMutable says: nothing the
// caller changes later can reach the stored content.
void QVCache::storeNSCodingObject(const Value& object, const std::string& key, bool, Completion completion) {
  storeObject(object, key, 0, kDataTypeArchive, nullptr, std::move(completion));
}

void QVCache::storeJsonObject(const Value& object, const std::string& key, const platform::ClassInfo* cls,
                              Completion completion) {
  storeJsonObject(object, key, cls, true, std::move(completion));
}

void QVCache::storeJsonObject(const Value& object, const std::string& key, const platform::ClassInfo* cls, bool,
                              Completion completion) {
  storeObject(object, key, 0, kDataTypeJson, cls, std::move(completion));
}

void QVCache::storeData(std::optional<platform::Bytes> data, const std::string& key, Completion completion) {
  if (!data) return removeCachedObjectForKey(key, std::move(completion));
  // A nullopt buffer removes the entry. An empty buffer is still stored as a data file.
  storeObject(Value(std::move(*data)), key, 0, kDataTypeData, nullptr, std::move(completion));
}

void QVCache::storeObject(const Value& object, const std::string& key, int64_t domain, int64_t type,
                          const platform::ClassInfo* cls, Completion completion) {
  // A null value is a removal in the given domain, not a store.
  if (object.isNull()) return removeCachedObjectForKey(key, domain, std::move(completion));
  // Early failures still report on main, and none of them touches the queue or the store.
  auto failNow = [&](platform::Error error) {
    if (completion) platform::runOnMain([completion, error] { completion(false, error); });
  };
  if (key.empty()) return failNow(cacheError(kErrorInvalidKey));
  std::optional<std::string> className;
  if (cls) className = cls->name();
  platform::Error error;
  switch (type) {
    case kDataTypeArchive: {
      platform::Bytes data = QVKeyedArchiver::archivedDataWithRootObject(object, &error);
      // An empty archive counts as a failure, with whatever error the archiver set.
      if (data.empty()) return failNow(error);
      return storeWithBlock(bytesWriter(std::move(data)), std::nullopt, type, className, key, domain,
                            std::move(completion));
    }
    case kDataTypeJson: {
      auto data = QVJsonUtil::dataWithObject(object, false, &error);
      if (!data) return failNow(error);
      // Without an explicit class, the JSON entry records a name from classNameOfValue.
      if (!className) className = classNameOfValue(object);
      return storeWithBlock(bytesWriter(std::move(*data)), std::nullopt, type, className, key, domain,
                            std::move(completion));
    }
    case kDataTypeData:
      // Anything but bytes is refused with 4002 before anything is queued.
      if (!object.isBytes()) return failNow(cacheError(kErrorInvalidData));
      return storeWithBlock(bytesWriter(*object.bytes()), std::nullopt, type, className, key, domain,
                            std::move(completion));
    case kDataTypeString:
      return storeWithBlock(nullptr, object.asString(), type, className, key, domain, std::move(completion));
    default:
      // An unknown type has no writer and no text. runStore still gives it a fresh file name that
      // no file backs, so a later read of it reports 4001.
      return storeWithBlock(nullptr, std::nullopt, type, className, key, domain, std::move(completion));
  }
}

void QVCache::storeWithBlock(ContentWriter writer, std::optional<std::string> text, int64_t dataType,
                             std::optional<std::string> cls, const std::string& key, Completion completion) {
  storeWithBlock(std::move(writer), std::move(text), dataType, std::move(cls), key, 0, std::move(completion));
}

void QVCache::storeWithBlock(ContentWriter writer, std::optional<std::string> text, int64_t dataType,
                             std::optional<std::string> cls, const std::string& key, int64_t domain,
                             Completion completion) {
  if (key.empty()) {
    if (completion) platform::runOnMain([completion] { completion(false, cacheError(kErrorInvalidKey)); });
    return;
  }
  // The job is shared by the fetch, the writer and the commit callbacks, which run on different
  // queues.
  auto job = std::make_shared<StoreJob>();
  job->writer = std::move(writer);
  job->text = std::move(text);
  job->dataType = dataType;
  job->cls = std::move(cls);
  job->key = key;
  job->domain = domain;
  job->completion = std::move(completion);
  auto self = shared_from_this();
  enqueue([self, job](std::function<void()> done) { self->runStore(job, std::move(done)); });
}

void QVCache::runStore(const std::shared_ptr<StoreJob>& job, std::function<void()> done) {
  // Drops the memory value before the change starts, so a synchronous read during the store goes
  // to the store rather than to memory.
  afterChange(job->domain, job->key);
  auto self = shared_from_this();
  db_->fetchFromTemplateWithName(
      kFetchByKeyTemplate, byKey(job->key, job->domain),
      [self, job, done](std::optional<QVDatabase::Objects> results, Error fetchError) {
        if (!results) return self->finishStore(job, false, fetchError, done);
        auto entries = entriesOf(results);
        // When several entries match, the last one is updated and the others are left as they are.
        EntityPtr entry = entries.empty() ? nullptr : entries.back();
        if (!entry) {
          entry = std::dynamic_pointer_cast<QVCacheEntity>(self->db_->insertObjectWithEntityName(QVCacheEntity::kEntityName));
          // An insert that yields no QVCacheEntity fails the store with the database's no-context
          // error.
          if (!entry) return self->finishStore(job, false, platform::Error(QVDatabase::kErrorDomain, QVDatabase::kErrorNoContext), done);
          entry->setKey(job->key);
          entry->setDomain(job->domain);
        }
        const std::string oldName = entry->data();
        // The old name counts as a file only if the old entry held file content under a name the
        // cache gave. A text entry's data is its text, never a path.
        const bool hasFile = entry->dataType() != kDataTypeString && self->contentPath(oldName).has_value();
        if (job->dataType == kDataTypeString) {
          // Switching to text deletes the old content file first, and a failed delete rolls back
          // the entry changes.
          if (hasFile) {
            const fs::path old = *self->contentPath(oldName);
            platform::Error error;
            if (platform::files::exists(old) && !platform::files::remove(old, &error)) {
              self->db_->rollback();
              return self->finishStore(job, false, error, done);
            }
          }
          entry->setData(job->text.value_or(""));
        } else if (!hasFile) {
          // A first file content gets a new name. An entry that already has a file keeps its name,
          // and the writer overwrites that file in place.
          job->freshName = QVString::UUIDString();
          entry->setData(job->freshName);
        }
        entry->setDataType(job->dataType);
        // Without a class the old recorded class is kept.
        if (job->cls) entry->setDataClass(*job->cls);

        // Runs on main. On a failed commit, only a file made under a fresh name is deleted,
        // because an older entry still points at a reused name.
        auto commit = [self, job, entry, done] {
          entry->setModificationDate(platform::Clock::current().now());
          platform::Error error;
          if (!self->db_->commit(&error)) {
            self->db_->rollback();
            if (!job->freshName.empty()) platform::files::remove(self->cacheDirectory_ / job->freshName);
            return self->finishStore(job, false, error, done);
          }
          self->finishStore(job, true, std::nullopt, done);
        };
        // Text stores and stores without content commit at once, with no trip off main.
        if (!job->writer) return commit();
        const fs::path file = self->cacheDirectory_ / entry->data();
        // The write goes to a global queue. The entry edits stay uncommitted on main until the
        // result comes back, and later steps wait meanwhile because done has not run.
        platform::DispatchQueue::global()->async([self, job, file, commit, done] {
          platform::Error error;
          // The folder may have been purged behind the cache.
          platform::files::createDirectory(self->cacheDirectory_, platform::files::Protection::Private);
          const bool written = job->writer(file, &error);
          platform::DispatchQueue::main()->async([self, job, written, error, commit, done] {
            // Back on main, where the single-threaded store must be touched.
            if (written) return commit();
            self->db_->rollback();
            self->finishStore(job, false, error, done);
          });
        });
      });
}

void QVCache::finishStore(const std::shared_ptr<StoreJob>& job, bool success, Error error,
                          std::function<void()> done) {
  // Clears memory again after the commit or rollback, then reports on main, then frees the queue.
  afterChange(job->domain, job->key);
  if (job->completion) job->completion(success, std::move(error));
  done();
}

// ---- reads

Value QVCache::cachedObjectForKey(const std::string& key) { return cachedObjectForKey(key, 0); }

// Runs on the calling thread and skips the queue of changes, so it can miss a store that is still
// pending.
Value QVCache::cachedObjectForKey(const std::string& key, int64_t domain) {
  if (key.empty()) return Value();
  // A memory hit returns without touching the store.
  if (auto object = memoryCache_.objectForKey(domain, key)) return *object;
  auto entry = fetchEntry(key, domain);
  if (!entry) return Value();
  return cachedObjectWithMeta(entry);
}

// A synchronous fetch. Off main it waits for the main queue, so calling it from a main-queue step
// would be served only after that step returns.
QVCache::EntityPtr QVCache::fetchEntry(const std::string& key, int64_t domain) {
  auto entries = entriesOf(db_->fetchFromTemplateWithName(kFetchByKeyTemplate, byKey(key, domain)));
  return entries.empty() ? nullptr : entries.back();
}

void QVCache::cachedObjectForKey(const std::string& key, ObjectCompletion completion) {
  cachedObjectForKey(key, 0, std::move(completion));
}

void QVCache::cachedObjectForKey(const std::string& key, int64_t domain, ObjectCompletion completion) {
  if (!completion) return;
  if (key.empty()) {
    platform::runOnMain([completion] { completion(Value(), cacheError(kErrorInvalidKey)); });
    return;
  }
  // Goes through the multi-key path with one key, so it is queued and ordered like the others. A
  // key that was not found gives a null value.
  cachedObjectsForKeys({key}, domain, [key, completion](Dictionary objects, Error error) {
    completion(objects.get(key), std::move(error));
  });
}

void QVCache::cachedObjectsForKeys(const std::vector<std::string>& keys, ObjectsCompletion completion) {
  cachedObjectsForKeys(keys, 0, std::move(completion));
}

void QVCache::cachedObjectsForKeys(const std::vector<std::string>& keys, int64_t domain,
                                   ObjectsCompletion completion) {
  if (!completion) return;
  // Reports error 4000 with an empty dictionary, and nothing is queued.
  if (keys.empty()) {
    platform::runOnMain([completion] { completion(Dictionary(), cacheError(kErrorInvalidKey)); });
    return;
  }
  // In turn with the changes, so a read asked after a store sees what it stored.
  auto self = shared_from_this();
  enqueue([self, keys, domain, completion](std::function<void()> done) {
    Dictionary found;
    std::vector<std::string> missing;
    for (const auto& key : keys) {
      if (auto object = self->memoryCache_.objectForKey(domain, key))
        found.set(key, std::move(*object));
      else
        missing.push_back(key);
    }
    // Everything was in memory, so the step completes on main at once and frees the queue.
    if (missing.empty()) {
      completion(std::move(found), std::nullopt);
      return done();
    }
    // Captured before the fetch. Any removal after this point makes the fills below drop out.
    const uint64_t generation = self->memoryCache_.generation();
    auto fetched = [self, found, completion, done, generation](std::optional<QVDatabase::Objects> results,
                                                                Error fetchError) {
      if (!results) {
        completion(found, fetchError);
        return done();
      }
      // The content is read off main, from copies of the entries.
      std::vector<EntityPtr> copies;
      // Detached copies can be read on a global queue while the store stays on main. An entry that
      // cannot be copied is left out of the result.
      for (const auto& entry : entriesOf(results))
        if (auto copy = entry->detachedCopy()) copies.push_back(std::move(copy));
      platform::DispatchQueue::global()->async([self, found, completion, done, generation, copies] {
        Dictionary objects = found;
        Error error;
        for (const auto& copy : copies) {
          platform::Error failure;
          // Decodes off main. Each value is filled into memory only if the generation still
          // matches.
          Value object = self->objectOf(copy, &failure, generation);
          // A failure does not stop the loop. Found keys are still returned, and the error
          // reported is the last failure seen.
          if (!object.isNull())
            objects.set(copy->key(), std::move(object));
          else if (!failure.domain.empty())
            error = failure;
        }
        // The completion and done both run on main, so the next queued change starts only after
        // the reader has its values.
        platform::DispatchQueue::main()->async([completion, done, objects, error] {
          completion(objects, error);
          done();
        });
      });
    };
    // One missing key uses the single-key template, and two or more use the list template.
    if (missing.size() == 1)
      self->db_->fetchFromTemplateWithName(kFetchByKeyTemplate, byKey(missing.front(), domain), fetched);
    else
      self->db_->fetchFromTemplateWithName(kFetchByKeysTemplate, byKeys(missing, domain), fetched);
  });
}

Value QVCache::cachedObjectWithMeta(const EntityPtr& entry, platform::Error* error) {
  // Uses the current generation, so a direct read can still fill memory.
  return objectOf(entry, error, memoryCache_.generation());
}

Value QVCache::objectOf(const EntityPtr& entry, platform::Error* error, uint64_t generation) {
  if (!entry) return Value();
  const int64_t type = entry->dataType();
  const std::string key = entry->key();
  const int64_t domain = entry->domain();
  const std::string data = entry->data();
  if (type == kDataTypeString) {
    // Text entries go into memory at zero cost, whatever the capacity.
    memoryCache_.setObject(domain, key, Value(data), 0, generation);
    return Value(data);
  }
  // Empty data for a file type reads as null with no error.
  if (data.empty()) return Value();
  // A name the cache did not give is never read: it could point anywhere.
  auto file = contentPath(data);
  // A missing or misnamed file is the one failure this method reports itself, as 4001.
  if (!file || !platform::files::exists(*file)) {
    if (error) *error = cacheError(kErrorFileNotFound);
    return Value();
  }
  // An unknown type whose file exists reads as null with no error.
  if (type != kDataTypeArchive && type != kDataTypeJson && type != kDataTypeData) return Value();
  auto bytes = platform::files::readFile(*file, error);
  if (!bytes) return Value();
  Value object;
  if (type == kDataTypeData) {
    object = Value(std::move(*bytes));
  } else if (type == kDataTypeJson) {
    const std::string className = entry->dataClass();
    const platform::ClassInfo* cls = nullptr;
    if (!className.empty()) {
      // A name no class answers to is no bean either: QVJsonUtil refuses it.
      cls = platform::ClassInfo::named(className);
      // An unknown name falls back to the base object class. An empty name passes a null class to
      // QVJsonUtil.
      if (!cls) cls = &platform::Object::staticClass();
    }
    auto value = QVJsonUtil::objectWithData(*bytes, cls, error);
    if (!value) return Value();
    object = std::move(*value);
  } else {
    auto value = QVKeyedUnarchiver::unarchiveObjectWithData(*bytes, error);
    if (!value) return Value();
    object = std::move(*value);
  }
  // A decoded null is returned but not cached.
  if (object.isNull()) return object;
  auto info = platform::files::itemInfo(*file, error);
  // Only files smaller than a third of the capacity are cached, with their size as cost. At the
  // shared 20971520 the limit is 6990506, so a file of 6990505 bytes is kept and one of 6990506 is
  // not. A failed size lookup also skips caching.
  if (info && info->size < memoryCapacity() / 3) memoryCache_.setObject(domain, key, object, info->size, generation);
  return object;
}

std::optional<Dictionary> QVCache::cachedObjectInfoForKey(const std::string& key) {
  return cachedObjectInfoForKey(key, 0);
}

std::optional<Dictionary> QVCache::cachedObjectInfoForKey(const std::string& key, int64_t domain) {
  if (key.empty()) return std::nullopt;
  auto entry = fetchEntry(key, domain);
  // Text entries have no file, so they have no info.
  if (!entry || entry->dataType() == kDataTypeString) return std::nullopt;
  auto file = contentPath(entry->data());
  if (!file) return std::nullopt;
  // The path is given even when the file is absent, and existence is not checked here.
  Dictionary info{{kURLKey, file->string()}};
  if (auto created = entry->creationDate()) info.set(kCreationTimeKey, *created);
  if (auto modified = entry->modificationDate()) info.set(kModificationTimeKey, *modified);
  return info;
}

// ---- removals

void QVCache::removeCachedObjectForKey(const std::string& key, Completion completion) {
  removeCachedObjectForKey(key, 0, std::move(completion));
}

// Runs in turn with stores, so a removal asked after a store removes what that store wrote.
void QVCache::removeCachedObjectForKey(const std::string& key, int64_t domain, Completion completion) {
  if (key.empty()) {
    if (completion) platform::runOnMain([completion] { completion(false, cacheError(kErrorInvalidKey)); });
    return;
  }
  auto self = shared_from_this();
  enqueue([self, key, domain, completion](std::function<void()> done) {
    self->afterChange(domain, key);
    // The finish step clears memory again, reports, and frees the queue, on every path.
    auto finish = [self, key, domain, completion, done](bool success, Error error) {
      self->afterChange(domain, key);
      if (completion) completion(success, std::move(error));
      done();
    };
    self->db_->fetchFromTemplateWithName(
        kFetchByKeyTemplate, byKey(key, domain),
        [self, finish](std::optional<QVDatabase::Objects> results, Error fetchError) {
          // A failed fetch reports the store's error and deletes nothing.
          if (!results) return finish(false, fetchError);
          auto entries = entriesOf(results);
          // A key with no entry counts as removed.
          if (entries.empty()) return finish(true, std::nullopt);
          // Every file goes first. The first failed delete stops the removal, so no entry is
          // deleted.
          for (const auto& entry : entries) {
            if (entry->dataType() == kDataTypeString) continue;
            auto file = self->contentPath(entry->data());
            platform::Error error;
            if (file && platform::files::exists(*file) && !platform::files::remove(*file, &error))
              return finish(false, error);
          }
          // Deletes every matching entry, duplicates included, in one commit.
          for (const auto& entry : entries) self->db_->deleteObject(entry);
          platform::Error error;
          if (!self->db_->commit(&error)) {
            self->db_->rollback();
            return finish(false, error);
          }
          finish(true, std::nullopt);
        });
  });
}

void QVCache::removeCachedObjectsWithKeys(const std::vector<std::string>& keys, int64_t domain,
                                          RemovalCompletion completion) {
  // An empty list reports success with error 4000, and nothing is queued.
  if (keys.empty()) {
    if (completion) platform::runOnMain([completion] { completion(true, std::nullopt, cacheError(kErrorInvalidKey)); });
    return;
  }
  auto self = shared_from_this();
  enqueue([self, keys, domain, completion](std::function<void()> done) {
    self->db_->fetchFromTemplateWithName(
        kFetchByKeysTemplate, byKeys(keys, domain),
        [self, completion, done](std::optional<QVDatabase::Objects> results, Error fetchError) {
          if (!results) {
            if (completion) completion(false, std::nullopt, fetchError);
            return done();
          }
          // Called on main inside the step, so the completion runs before done frees the queue.
          self->removeEntries(entriesOf(results), completion);
          done();
        });
  });
}

void QVCache::removeCachedObjectsWithoutKeys(const std::vector<std::string>& keys, int64_t domain,
                                             RemovalCompletion completion) {
  auto self = shared_from_this();
  // An empty list is passed to the template as it stands. Unlike the keyed removal, it gets no
  // early refusal.
  enqueue([self, keys, domain, completion](std::function<void()> done) {
    self->db_->fetchFromTemplateWithName(
        kFetchWithoutKeysTemplate, byKeys(keys, domain),
        [self, completion, done](std::optional<QVDatabase::Objects> results, Error fetchError) {
          if (!results) {
            if (completion) completion(false, std::nullopt, fetchError);
            return done();
          }
          self->removeEntries(entriesOf(results), completion);
          done();
        });
  });
}

void QVCache::removeCachedObjectsWithMetas(const std::vector<EntityPtr>& entries, RemovalCompletion completion) {
  auto self = shared_from_this();
  // The entries given are used as they are, with no fetch.
  enqueue([self, entries, completion](std::function<void()> done) {
    self->removeEntries(entries, completion);
    done();
  });
}

// Removes each entry on its own: a failed file delete keeps that entry and records its key, while
// the others still go.
void QVCache::removeEntries(const std::vector<EntityPtr>& entries, RemovalCompletion completion) {
  std::vector<std::string> failedKeys;
  Error error;
  bool changed = false;
  for (const auto& entry : entries) {
    if (!entry) continue;
    // Null entries are skipped entirely.
    afterChange(entry->domain(), entry->key());
    if (entry->dataType() != kDataTypeString) {
      // A misnamed content file is left where it is; the entry still goes.
      auto file = contentPath(entry->data());
      platform::Error failure;
      // A misnamed or missing file does not block removal of its entry.
      if (file && platform::files::exists(*file) && !platform::files::remove(*file, &failure)) {
        failedKeys.push_back(entry->key());
        error = failure;
        continue;
      }
    }
    db_->deleteObject(entry);
    changed = true;
  }
  bool saved = true;
  // Commits only when some entry was deleted. A failed commit rolls back every deletion, and the
  // error replaces any file error.
  if (changed) {
    platform::Error failure;
    saved = db_->commit(&failure);
    if (!saved) {
      db_->rollback();
      error = failure;
    }
  }
  // A second clear, after the commit, drops anything a read filled while the files were being
  // deleted.
  for (const auto& entry : entries)
    if (entry) afterChange(entry->domain(), entry->key());
  // Success needs both a saved commit and no failed file delete. The failed keys are given only
  // when there are some.
  if (completion)
    completion(saved && failedKeys.empty(),
               failedKeys.empty() ? std::nullopt : std::optional<std::vector<std::string>>(failedKeys), error);
}
