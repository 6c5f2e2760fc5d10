#pragma once
// The keyed cache: values kept under text keys in integer domains (name
// spaces; domain 0 unless one is given), in two layers. The persistent layer
// is one QVCacheEntity per key and domain in the store Documents/QVCache.sqlite
// (model "QVCache", on the main queue) plus, for file content, one content
// file per entry in Caches/<diskPath>/. The memory layer keeps what reads
// found, by domain and key.
//
// Content types (an entry's dataType):
//   1 kDataTypeArchive  a keyed archive (QVKeyedArchiver) of the value, in a file
//   2 kDataTypeJson     the value as JSON (QVJsonUtil) with its class name, in a file
//   3 kDataTypeData     raw bytes, in a file
//   4 kDataTypeString   text, inside the entry itself
// A content file is named with a fresh upper-case UUID when its entry first
// gets file content and keeps that name after. A name of any other form
// (a damaged store) is never read, written or deleted: it reads as 4001.
//
// Stores, removals and multi-key reads report on the main thread; they change
// the store one at a time, in the order they were asked, so that a store that
// fails can roll its own changes back and no half-changed entry is saved by a
// later one. Content is taken when a store is called (later changes by the
// caller never reach it) and written off the main thread, atomically.
// Single-key reads and the info query answer at once, on the caller's thread;
// off main they wait for the main queue to run their fetch.
//
// The memory layer holds text entries and file content whose file is smaller
// than a third of memoryCapacity, the file size as its cost. Every store and
// removal drops the key's memory entry; only clearMemory() and the app's
// memory-warning notification empty it; nothing else evicts it. No eviction
// limits the persistent layer either: diskCapacity is only recorded.
//
// Errors (domain "QVCacheErrorDomain", no user info): 4000 a nil or empty key
// or an empty key list; 4001 an entry's content file is missing (or misnamed);
// 4002 a data store given anything but bytes. Errors of the store, the file
// system and QVJsonUtil pass through as they are.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/model/QVCacheEntity.h"
#include "app/model/QVDatabase.h"
#include "platform/foundation/error.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

// The memory layer: a thread-safe map from (domain, key) to a value and its
// cost, with the total cost kept. It has no limits; a fill carries the
// generation read when the read began, and is dropped when a removal came
// since, so a slow read cannot put back what a store just replaced.
class QVMemoryCache {
 public:
  explicit QVMemoryCache(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  std::optional<platform::Value> objectForKey(int64_t domain, const std::string& key) const;
  uint64_t generation() const;
  void setObject(int64_t domain, const std::string& key, platform::Value object, uint64_t cost, uint64_t generation);
  void removeObjectForKey(int64_t domain, const std::string& key);
  void removeAllObjects();
  size_t count() const;
  uint64_t totalCost() const;

 private:
  struct Entry {
    platform::Value object;
    uint64_t cost = 0;
  };
  const std::string name_;
  mutable platform::Mutex mutex_;
  std::map<std::pair<int64_t, std::string>, Entry> entries_ GUARDED_BY(mutex_);
  uint64_t totalCost_ GUARDED_BY(mutex_) = 0;
  uint64_t generation_ GUARDED_BY(mutex_) = 0;
};

class QVCache : public std::enable_shared_from_this<QVCache> {
  struct Tag {};

 public:
  using Error = std::optional<platform::Error>;
  using EntityPtr = std::shared_ptr<QVCacheEntity>;
  // Store and single removal.
  using Completion = std::function<void(bool, Error)>;
  using ObjectCompletion = std::function<void(platform::Value, Error)>;
  // Key to value, for the keys found.
  using ObjectsCompletion = std::function<void(platform::Dictionary, Error)>;
  // Success, the keys whose removal failed (nullopt when none), error.
  using RemovalCompletion = std::function<void(bool, std::optional<std::vector<std::string>>, Error)>;
  // Writes the content to the file; false and the error when it cannot.
  using ContentWriter = std::function<bool(const std::filesystem::path&, platform::Error*)>;

  static constexpr const char* kErrorDomain = "QVCacheErrorDomain";
  static constexpr int64_t kErrorInvalidKey = 4000;
  static constexpr int64_t kErrorFileNotFound = 4001;
  static constexpr int64_t kErrorInvalidData = 4002;

  static constexpr int64_t kDataTypeArchive = 1;
  static constexpr int64_t kDataTypeJson = 2;
  static constexpr int64_t kDataTypeData = 3;
  static constexpr int64_t kDataTypeString = 4;

  static constexpr const char* kURLKey = "QVCacheURLKey";
  static constexpr const char* kCreationTimeKey = "QVCacheCreationTimeKey";
  static constexpr const char* kModificationTimeKey = "QVCacheModificationTimeKey";

  static constexpr const char* kModelName = "QVCache";
  static constexpr const char* kStoreFileName = "QVCache.sqlite";
  static constexpr const char* kFetchByKeyTemplate = "FetchCacheByKeyRequest";
  static constexpr const char* kFetchByKeysTemplate = "FetchCacheByKeysRequest";
  static constexpr const char* kFetchWithoutKeysTemplate = "FetchCacheWithoutKeysRequest";
  static constexpr const char* kMemoryWarningNotification = "UIApplicationDidReceiveMemoryWarningNotification";

  static constexpr uint64_t kSharedMemoryCapacity = 20971520;  // 20 MiB
  static constexpr uint64_t kSharedDiskCapacity = 209715200;   // 200 MiB
  static constexpr const char* kSharedDiskPath = "QVCache";

  // The process-wide cache, made on first use with the values above.
  static std::shared_ptr<QVCache> sharedCache();
  static void resetForTesting();
  // A cache over Caches/<diskPath>/ (made when missing) and the store
  // Documents/QVCache.sqlite, observing the memory-warning notification.
  static std::shared_ptr<QVCache> create(uint64_t memoryCapacity, uint64_t diskCapacity, std::string diskPath);
  QVCache(Tag, uint64_t memoryCapacity, uint64_t diskCapacity, std::string diskPath);
  ~QVCache();

  uint64_t memoryCapacity() const;
  void setMemoryCapacity(uint64_t capacity);
  uint64_t diskCapacity() const;
  void setDiskCapacity(uint64_t capacity);
  const std::string& diskPath() const { return diskPath_; }
  const std::filesystem::path& cacheDirectory() const { return cacheDirectory_; }
  QVMemoryCache& memoryCache() { return memoryCache_; }
  const std::shared_ptr<QVDatabase>& db() const { return db_; }

  void didReceiveMemoryWarning();
  void clearMemory();
  // Deletes the content folder and makes it anew, then every entry. The
  // memory layer stays as it is.
  void clearDisk();

  // ---- stores (a nil object removes the key's entry)
  void storeString(std::optional<std::string> text, const std::string& key, Completion completion);
  void storeNSCodingObject(const platform::Value& object, const std::string& key, Completion completion);
  void storeNSCodingObject(const platform::Value& object, const std::string& key, bool checkMutable,
                           Completion completion);
  // Records `cls`, or without one the value's own class: a bean's class name,
  // else the name of the value's kind ("Dictionary", "Array", "String", ...),
  // which names no bean, so such an entry reads back as error 2001.
  void storeJsonObject(const platform::Value& object, const std::string& key, const platform::ClassInfo* cls,
                       Completion completion);
  void storeJsonObject(const platform::Value& object, const std::string& key, const platform::ClassInfo* cls,
                       bool checkMutable, Completion completion);
  void storeData(std::optional<platform::Bytes> data, const std::string& key, Completion completion);
  // Any type in any domain: 1 to 4 as above (type 3 takes only bytes: 4002),
  // another type an entry of that type without content.
  void storeObject(const platform::Value& object, const std::string& key, int64_t domain, int64_t type,
                   const platform::ClassInfo* cls, Completion completion);
  // The core: the writer (types 1 to 3) makes the content file; `text` is the
  // inline text of type 4; `cls` the class name recorded, if any.
  void storeWithBlock(ContentWriter writer, std::optional<std::string> text, int64_t dataType,
                      std::optional<std::string> cls, const std::string& key, Completion completion);
  void storeWithBlock(ContentWriter writer, std::optional<std::string> text, int64_t dataType,
                      std::optional<std::string> cls, const std::string& key, int64_t domain, Completion completion);

  // ---- reads
  platform::Value cachedObjectForKey(const std::string& key);
  platform::Value cachedObjectForKey(const std::string& key, int64_t domain);
  void cachedObjectForKey(const std::string& key, ObjectCompletion completion);
  void cachedObjectForKey(const std::string& key, int64_t domain, ObjectCompletion completion);
  void cachedObjectsForKeys(const std::vector<std::string>& keys, ObjectsCompletion completion);
  void cachedObjectsForKeys(const std::vector<std::string>& keys, int64_t domain, ObjectsCompletion completion);
  // The value of one entry (read on the calling thread); the core of every read.
  platform::Value cachedObjectWithMeta(const EntityPtr& entry, platform::Error* error = nullptr);
  // kURLKey (the content file's path), kCreationTimeKey and kModificationTimeKey
  // (dates, each when set) of a file entry; nullopt for none or a text entry.
  std::optional<platform::Dictionary> cachedObjectInfoForKey(const std::string& key);
  std::optional<platform::Dictionary> cachedObjectInfoForKey(const std::string& key, int64_t domain);

  // ---- removals
  void removeCachedObjectForKey(const std::string& key, Completion completion);
  void removeCachedObjectForKey(const std::string& key, int64_t domain, Completion completion);
  void removeCachedObjectsWithKeys(const std::vector<std::string>& keys, int64_t domain, RemovalCompletion completion);
  // Removes the domain's entries whose keys are not in the list.
  void removeCachedObjectsWithoutKeys(const std::vector<std::string>& keys, int64_t domain,
                                      RemovalCompletion completion);
  void removeCachedObjectsWithMetas(const std::vector<EntityPtr>& entries, RemovalCompletion completion);

  // The name of a content file the cache gave (36 characters: upper-case hex
  // digits in groups of 8-4-4-4-12); nothing else is ever used as one.
  static bool isContentFileName(std::string_view name);
  // The class name storeJsonObject records for a value without a class.
  static std::string classNameOfValue(const platform::Value& value);

 private:
  using Step = std::function<void(std::function<void()> done)>;
  struct StoreJob;

  // Queues a change of the store; steps run on main, one at a time.
  void enqueue(Step step);
  void runNext();
  void runStore(const std::shared_ptr<StoreJob>& job, std::function<void()> done);
  void finishStore(const std::shared_ptr<StoreJob>& job, bool success, Error error, std::function<void()> done);
  void removeEntries(const std::vector<EntityPtr>& entries, RemovalCompletion completion);
  std::optional<std::filesystem::path> contentPath(const std::string& name) const;
  // The last entry of key and domain, fetched at once (nullptr for none).
  EntityPtr fetchEntry(const std::string& key, int64_t domain);
  // cachedObjectWithMeta, filling the memory layer only if nothing was
  // removed from it since `generation`.
  platform::Value objectOf(const EntityPtr& entry, platform::Error* error, uint64_t generation);
  void afterChange(int64_t domain, const std::string& key);

  const std::string diskPath_;
  const std::filesystem::path cacheDirectory_;
  mutable platform::Mutex mutex_;  // capacities and the queue of changes
  uint64_t memoryCapacity_ GUARDED_BY(mutex_);
  uint64_t diskCapacity_ GUARDED_BY(mutex_);
  QVMemoryCache memoryCache_;
  std::shared_ptr<QVDatabase> db_;
  platform::NotificationCenter::Token observer_ = 0;
  std::vector<Step> pending_ GUARDED_BY(mutex_);
  bool running_ GUARDED_BY(mutex_) = false;
};
