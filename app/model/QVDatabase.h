#pragma once
// One entity-store stack behind a small set of operations: the model loaded by
// name from the app's resources, a coordinator over one SQLite file and one
// context. The parts are made on first use; a coordinator whose store could
// not be had (even after replacing the file once) is made again at the next
// use.
//
// Options:
//   "StoreURL"              the store file (a path text); without it
//                           Library/<bundle name>/db/<model>/<model>.sqlite
//   "OnlyUsedInMainThread"  true: the context works on the main queue;
//                           false (default): on a private queue of its own
//
// Every object operation runs on the context's queue and is waited for (on
// main for a main-queue context: from main at once, from another thread once
// main has run it). The completion forms run their fetch or count on the
// context's queue without waiting and call back on the main thread.
//
// Errors of the stack (domain "QVDatabase", no user info): 231000 no fetch
// template of that name, 231001 no fetch request, 231002 the stack has no
// context (no model, or a store that could not be opened); a failed count
// answers kNotFound. Without a context the synchronous operations answer
// nothing, 0 or false and set no error; the completion forms still complete,
// with 231002.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/value.h"
#include "platform/store/context.h"
#include "platform/store/coordinator.h"
#include "platform/store/managed_object.h"
#include "platform/store/model.h"

class QVDatabase {
 public:
  using Error = std::optional<platform::Error>;
  using ObjectPtr = std::shared_ptr<platform::store::ManagedObject>;
  using Objects = std::vector<ObjectPtr>;
  using FetchCompletion = std::function<void(std::optional<Objects>, Error)>;
  using CountCompletion = std::function<void(int64_t, Error)>;

  static constexpr const char* kErrorDomain = "QVDatabase";
  static constexpr int64_t kErrorNoFetchTemplate = 231000;
  static constexpr int64_t kErrorNoFetchRequest = 231001;
  static constexpr int64_t kErrorNoContext = 231002;
  // A failed count (the platform's "not found").
  static constexpr int64_t kNotFound = std::numeric_limits<int64_t>::max();

  static constexpr const char* kStoreURLOption = "StoreURL";
  static constexpr const char* kOnlyUsedInMainThreadOption = "OnlyUsedInMainThread";

  // Every stack is made with a model name: an empty one raises
  // platform::Exception "NSInvalidArgumentException", "Model name can't be null.".
  explicit QVDatabase(std::string modelName, platform::Dictionary options = {});
  QVDatabase(const QVDatabase&) = delete;
  QVDatabase& operator=(const QVDatabase&) = delete;

  std::string modelName() const;
  void setModelName(std::string name);
  platform::Dictionary options() const;
  void setOptions(platform::Dictionary options);

  // ---- the parts, made on first use
  std::shared_ptr<const platform::store::Model> managedObjectModel();
  std::shared_ptr<platform::store::Coordinator> persistentStoreCoordinator();
  std::shared_ptr<platform::store::Context> managedObjectContext();
  // Library/<bundle name>/db/<model>/, made when missing; nullopt when it
  // cannot be.
  std::optional<std::filesystem::path> directory() const;
  // The option's truth value, or the default when it is absent or no number.
  bool boolOptionForKey(std::string_view key, bool defaultValue) const;

  // ---- objects
  ObjectPtr insertObjectWithEntityName(std::string_view entityName);
  void deleteObject(const ObjectPtr& object);
  // Reads the object again, keeping its unsaved changes.
  void mergeObject(const ObjectPtr& object);
  void rollback();
  bool commit(platform::Error* error = nullptr);
  ObjectPtr objectWithID(const platform::store::ObjectID& id, platform::Error* error = nullptr);
  // Deletes every object of the entity and saves; true without saving when
  // there is none.
  bool clearObjectsWithEntityName(std::string_view entityName, platform::Error* error = nullptr);

  // ---- fetches and counts ("no request" is nullopt)
  std::optional<platform::store::FetchRequest> fetchRequestFromTemplateWithName(
      std::string_view name, const platform::Dictionary& variables, platform::Error* error = nullptr);
  std::optional<Objects> executeFetchRequest(const std::optional<platform::store::FetchRequest>& request,
                                             platform::Error* error = nullptr);
  void executeFetchRequest(const std::optional<platform::store::FetchRequest>& request, FetchCompletion completion);
  int64_t countForFetchRequest(const std::optional<platform::store::FetchRequest>& request,
                               platform::Error* error = nullptr);
  void countForFetchRequest(const std::optional<platform::store::FetchRequest>& request, CountCompletion completion);
  std::optional<Objects> fetchFromTemplateWithName(std::string_view name, const platform::Dictionary& variables,
                                                   platform::Error* error = nullptr);
  void fetchFromTemplateWithName(std::string_view name, const platform::Dictionary& variables,
                                 FetchCompletion completion);
  int64_t countForTemplateWithName(std::string_view name, const platform::Dictionary& variables,
                                   platform::Error* error = nullptr);
  void countForTemplateWithName(std::string_view name, const platform::Dictionary& variables,
                                CountCompletion completion);

  // ---- the context's queue
  void performBlock(std::function<void()> block);
  void performBlockAndWait(const std::function<void()>& block);

 private:
  static platform::Error stackError(int64_t code);

  mutable platform::Mutex mutex_;  // the names, options and parts
  std::string modelName_ GUARDED_BY(mutex_);
  platform::Dictionary options_ GUARDED_BY(mutex_);
  std::shared_ptr<const platform::store::Model> model_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::store::Coordinator> coordinator_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::store::Context> context_ GUARDED_BY(mutex_);
};
