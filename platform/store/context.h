#pragma once
// Contexts of an entity store: a scratch pad of objects over a coordinator.
// Objects are inserted, changed and deleted in the context and reach the store
// only when it saves; a rollback throws the unsaved changes away.
//
// A context works on a queue of its own kind: a main-queue context on the
// main thread, a private-queue context on a serial queue it owns. perform()
// queues a block there; performAndWait() runs it there and returns when it has
// run. Called from a block already on that queue (for a main-queue context:
// on the main thread) performAndWait() runs the block at once, since waiting
// for itself would never end; from another thread it waits, so a main-queue
// context's synchronous work called off main needs the main loop running.
// Its operations are meant for its queue; each also holds the context's
// lock, so a call from elsewhere is no data race.
//
// A fetch sees the context's own unsaved changes: inserted objects that
// match, changed ones by their current values, and never deleted ones. One
// store row is one object in a context: fetching it again gives the same
// object, with the row's values unless it has changes of its own.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/error.h"
#include "platform/foundation/mutex.h"
#include "platform/store/coordinator.h"
#include "platform/store/managed_object.h"
#include "platform/store/model.h"

namespace platform::store {

// Watches a context's traffic with its store (tests count fetches with it).
// Both are called on the calling thread, without the context's lock held.
struct ContextObserver {
  std::function<void(const FetchRequest&)> willFetch;  // every fetch and count, before it runs
  std::function<void()> didSave;                       // every save that wrote changes
};

class Context : public std::enable_shared_from_this<Context> {
  struct Tag {};

 public:
  enum class ConcurrencyType { MainQueue, PrivateQueue };
  using ObjectPtr = std::shared_ptr<ManagedObject>;

  Context(Tag, ConcurrencyType type, std::shared_ptr<Coordinator> coordinator);
  static std::shared_ptr<Context> create(ConcurrencyType type, std::shared_ptr<Coordinator> coordinator);

  ConcurrencyType concurrencyType() const { return type_; }
  const std::shared_ptr<Coordinator>& persistentStoreCoordinator() const { return coordinator_; }

  void perform(std::function<void()> block);
  void performAndWait(const std::function<void()>& block);

  // A new object of the entity, inserted (then awakeFromInsert). nullptr and
  // kUnknownEntityCode for an entity the model lacks.
  ObjectPtr insertNewObject(std::string_view entityName, Error* error = nullptr);
  // Marks a saved object for deletion at the next save; an inserted one just
  // leaves the context.
  void deleteObject(const ObjectPtr& object);
  // Reads the object's row again. mergeChanges keeps its own unsaved changes
  // over the row's values; without it they are thrown away.
  void refreshObject(const ObjectPtr& object, bool mergeChanges);
  // Throws away every unsaved change: inserted objects leave the context,
  // changed and deleted ones are as they were last saved or fetched.
  void rollback();
  // Writes every change in one transaction. On failure nothing is written and
  // the changes stay pending (roll back to drop them). True at once when
  // there is nothing to write.
  bool save(Error* error = nullptr);
  bool hasChanges() const;

  std::optional<std::vector<ObjectPtr>> executeFetchRequest(const FetchRequest& request, Error* error = nullptr);
  std::optional<int64_t> countForFetchRequest(const FetchRequest& request, Error* error = nullptr);
  // The object of that identifier in this context, read from the store when
  // it is not here yet; nullptr and kObjectNotFoundCode when there is none.
  ObjectPtr existingObjectWithID(const ObjectID& id, Error* error = nullptr);

  void setObserver(ContextObserver observer);

 private:
  friend class ManagedObject;
  using RowKey = std::pair<std::string, int64_t>;

  // The object's values changed (called by the object, without its lock).
  void objectDidChange(const ObjectPtr& object) EXCLUDES(mutex_);
  ObjectPtr makeObject(const Entity& entity);
  // The registered object of a row, made when there is none; `made` says which.
  ObjectPtr objectForRowLocked(const Entity& entity, const Coordinator::Row& row, bool& made) REQUIRES(mutex_);
  void forgetLocked(const ObjectPtr& object) REQUIRES(mutex_);
  std::optional<std::vector<ObjectPtr>> fetchLocked(const FetchRequest& request, std::vector<ObjectPtr>& madeObjects,
                                                    Error* error) REQUIRES(mutex_);
  ContextObserver observer() const;

  const ConcurrencyType type_;
  const std::shared_ptr<Coordinator> coordinator_;
  std::shared_ptr<DispatchQueue> queue_;  // the private queue; the main queue's is DispatchQueue::main()

  mutable Mutex mutex_;
  std::map<RowKey, std::weak_ptr<ManagedObject>> registered_ GUARDED_BY(mutex_);
  std::vector<ObjectPtr> inserted_ GUARDED_BY(mutex_);                  // in the order they were inserted
  std::map<const ManagedObject*, ObjectPtr> dirty_ GUARDED_BY(mutex_);  // saved objects changed or deleted
  ContextObserver observer_ GUARDED_BY(mutex_);
};

}  // namespace platform::store
