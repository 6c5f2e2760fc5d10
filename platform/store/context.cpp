/*
 * Keeps a context's pending work in three places: unsaved inserts in insertion order, saved
 * objects that changed or were deleted in a dirty map keyed by address, and a registry from
 * (entity, primary key) to a weakly held object, so a store row stays one object. Fetches ask the
 * coordinator for rows and merge them with the pending sets before sorting. A save turns the
 * pending sets into one Coordinator::Changes batch and, once it is applied, moves each object to
 * its saved state. Whenever both locks are held, the context's is taken before the object's.
 * Observer hooks and awake callbacks run with the context lock released.
 */
#include "platform/store/context.h"

#include <algorithm>
#include <atomic>

#include "platform/store/failures.h"

namespace platform::store {
namespace {

// Atomic, so contexts made at the same time on different threads never get the same queue number.
std::atomic<uint64_t> gNextContextNumber{1};

}  // namespace

Context::Context(Tag, ConcurrencyType type, std::shared_ptr<Coordinator> coordinator)
    : type_(type), coordinator_(std::move(coordinator)) {
  // A main-queue context leaves queue_ null and uses DispatchQueue::main() wherever it needs a
  // queue.
  if (type_ == ConcurrencyType::PrivateQueue)
    queue_ = DispatchQueue::serial("platform.store.context." + std::to_string(gNextContextNumber.fetch_add(1)));
}

std::shared_ptr<Context> Context::create(ConcurrencyType type, std::shared_ptr<Coordinator> coordinator) {
  // Tag is private, so outside code can only build a context here. Being owned by a shared_ptr is
  // what lets makeObject use weak_from_this.
  return std::make_shared<Context>(Tag{}, type, std::move(coordinator));
}

void Context::perform(std::function<void()> block) {
  // An empty function is dropped instead of queued.
  if (!block) return;
  (type_ == ConcurrencyType::MainQueue ? DispatchQueue::main() : queue_)->async(std::move(block));
}

void Context::performAndWait(const std::function<void()>& block) {
  if (!block) return;
  auto queue = type_ == ConcurrencyType::MainQueue ? DispatchQueue::main() : queue_;
  // The block runs inline when the call is already on the target queue, because a sync onto the
  // current serial queue would wait on itself forever.
  if (queue->isCurrent())
    block();
  else
    queue->sync(block);
}

void Context::setObserver(ContextObserver observer) {
  MutexLock lock(mutex_);
  observer_ = std::move(observer);
}

// Returns a copy, so callers can invoke the hooks after mutex_ is released.
ContextObserver Context::observer() const {
  MutexLock lock(mutex_);
  return observer_;
}

// The back pointer is weak, so an object never keeps its context alive. It is written under the
// object's lock, like every other access to context_ here.
Context::ObjectPtr Context::makeObject(const Entity& entity) {
  auto object = ManagedObject::create(coordinator_->model(), entity.name);
  MutexLock lock(object->mutex_);
  object->context_ = weak_from_this();
  return object;
}

Context::ObjectPtr Context::insertNewObject(std::string_view entityName, Error* error) {
  // A context without a coordinator or a model treats every entity name as unknown.
  const Entity* entity = coordinator_ && coordinator_->model() ? coordinator_->model()->entity(entityName) : nullptr;
  if (!entity) {
    fail(error, kUnknownEntityCode, "no entity " + std::string(entityName) + " in the model");
    return nullptr;
  }
  auto object = makeObject(*entity);
  {
    MutexLock objectLock(object->mutex_);
    // An inserted object lives only in inserted_, not in dirty_ or the registry, until a save
    // gives it a primary key.
    object->inserted_ = true;
  }
  {
    MutexLock lock(mutex_);
    inserted_.push_back(object);
  }
  // Runs with no lock held, so the object's setup may call back into the context.
  object->awakeFromInsert();
  return object;
}

// Fully detaches the object: it no longer names this context and carries no insert, delete or
// change marks. The context's `context_ != this` checks then ignore it.
void Context::forgetLocked(const ObjectPtr& object) {
  MutexLock objectLock(object->mutex_);
  object->context_.reset();
  object->inserted_ = false;
  object->deleted_ = false;
  object->changed_.clear();
}

void Context::deleteObject(const ObjectPtr& object) {
  if (!object) return;
  MutexLock lock(mutex_);
  {
    MutexLock objectLock(object->mutex_);
    // Objects of another context, or ones already detached, are left alone.
    if (object->context_.lock().get() != this) return;
    // A saved object is only marked and held in dirty_; its row goes away at the next save.
    if (!object->inserted_) {
      object->deleted_ = true;
      dirty_[object.get()] = object;
      return;
    }
  }
  // An unsaved insert never reached the store, so it just leaves inserted_ and is detached.
  std::erase(inserted_, object);
  forgetLocked(object);
}

void Context::objectDidChange(const ObjectPtr& object) {
  MutexLock lock(mutex_);
  MutexLock objectLock(object->mutex_);
  // Inserted objects are written whole at save, so their changes need no entry in dirty_.
  if (object->context_.lock().get() != this || object->inserted_) return;
  dirty_[object.get()] = object;
}

void Context::refreshObject(const ObjectPtr& object, bool mergeChanges) {
  if (!object || !coordinator_) return;
  MutexLock lock(mutex_);
  const Entity* entity;
  int64_t primaryKey;
  {
    MutexLock objectLock(object->mutex_);
    // An inserted object has no row to read yet.
    if (object->context_.lock().get() != this || object->inserted_) return;
    entity = object->entity_;
    primaryKey = object->id_.primaryKey;
  }
  // The object's lock is released around the store read, while the context's lock stays held. If
  // the row is gone, committed_ keeps its old values and only the steps below run.
  auto row = coordinator_->fetchRow(*entity, primaryKey);
  MutexLock objectLock(object->mutex_);
  if (row) object->committed_ = std::move(row->values);
  // Example: committed name "a", local name "b", and the row now holds name "c" and age 3. The
  // merge gives name "b" and age 3, and name stays in changed_ because "b" differs from "c". Had
  // the row held "b", name would have left changed_.
  if (mergeChanges) {
    Dictionary merged = object->committed_;
    for (const auto& key : object->changed_) merged.set(key, object->values_.get(key));
    object->values_ = std::move(merged);
    for (auto it = object->changed_.begin(); it != object->changed_.end();)
      it = object->values_.get(*it) == object->committed_.get(*it) ? object->changed_.erase(it) : std::next(it);
  } else {
    object->values_ = object->committed_;
    object->changed_.clear();
  }
  // The object leaves dirty_ once it is neither deleted nor changed; a deleted object stays
  // marked.
  if (!object->deleted_ && object->changed_.empty()) dirty_.erase(object.get());
}

void Context::rollback() {
  MutexLock lock(mutex_);
  // Inserted objects are detached, not reverted, since they never had saved values.
  for (const auto& object : inserted_) forgetLocked(object);
  inserted_.clear();
  for (const auto& [_, object] : dirty_) {
    MutexLock objectLock(object->mutex_);
    object->values_ = object->committed_;
    object->changed_.clear();
    object->deleted_ = false;
  }
  dirty_.clear();
}

bool Context::hasChanges() const {
  MutexLock lock(mutex_);
  if (!inserted_.empty()) return true;
  // Each dirty object is asked for its changes instead of the entries being counted, so an entry
  // whose object reports none does not count.
  return std::any_of(dirty_.begin(), dirty_.end(), [](const auto& entry) { return entry.second->hasChanges(); });
}

bool Context::save(Error* error) {
  {
    // The whole save holds the context lock, so building the batch and updating the objects
    // afterwards both see the same pending objects.
    MutexLock lock(mutex_);
    Coordinator::Changes changes;
    std::vector<ObjectPtr> updated, deleted;
    for (const auto& object : inserted_) {
      MutexLock objectLock(object->mutex_);
      // Inserts are listed in inserted_ order. The loop after apply relies on this: the ith
      // returned key belongs to the ith inserted object.
      changes.inserts.push_back({object->entity_, object->values_});
    }
    for (const auto& [_, object] : dirty_) {
      MutexLock objectLock(object->mutex_);
      if (object->deleted_) {
        changes.deletes.push_back({object->entity_, object->id_.primaryKey});
        deleted.push_back(object);
      } else if (!object->changed_.empty()) {
        Dictionary values;
        for (const auto& key : object->changed_) values.set(key, object->values_.get(key));
        changes.updates.push_back({object->entity_, object->id_.primaryKey, std::move(values)});
        updated.push_back(object);
      }
    }
    // With nothing to write, leftover dirty entries are dropped and didSave is not called.
    if (changes.empty()) {
      dirty_.clear();
      return true;
    }
    if (!coordinator_) {
      fail(error, kStoreUnavailableCode, "no store to save to");
      return false;
    }
    auto rows = coordinator_->apply(changes, error);
    // On failure inserted_ and dirty_ are left as they were, so a later save tries again or a
    // rollback drops them.
    if (!rows) return false;
    for (size_t i = 0; i < inserted_.size(); ++i) {
      const auto& object = inserted_[i];
      MutexLock objectLock(object->mutex_);
      // Receiving its row's primary key turns the inserted object into a saved one.
      object->id_.primaryKey = (*rows)[i];
      object->inserted_ = false;
      // committed_ becomes the snapshot that was written. Any key whose current value now differs
      // from it becomes a change.
      object->committed_ = changes.inserts[i].values;
      object->changed_.clear();
      for (const auto& [key, value] : object->values_)
        if (value != object->committed_.get(key)) object->changed_.insert(key);
      // Registered now, so fetching its row returns this same object.
      registered_[{object->entity_->name, object->id_.primaryKey}] = object;
    }
    // What was written becomes the saved state; a value set meanwhile from
    // another thread stays a change.
    for (size_t i = 0; i < updated.size(); ++i) {
      ManagedObject& object = *updated[i];
      MutexLock objectLock(object.mutex_);
      // Only the written keys are copied into committed_. A key whose value moved after the
      // snapshot stays in changed_.
      for (const auto& [key, value] : changes.updates[i].values) object.committed_.set(key, value);
      for (auto it = object.changed_.begin(); it != object.changed_.end();)
        it = object.values_.get(*it) == object.committed_.get(*it) ? object.changed_.erase(it) : std::next(it);
    }
    for (const auto& object : deleted) {
      {
        MutexLock objectLock(object->mutex_);
        // Deleted objects leave the registry and are detached, so nothing here tracks them any
        // longer.
        registered_.erase({object->entity_->name, object->id_.primaryKey});
      }
      forgetLocked(object);
    }
    // Objects that gained changes during the save stay in dirty_ for the next save; all others are
    // dropped.
    std::vector<ObjectPtr> stillChanged;
    for (const auto& object : inserted_)
      if (object->hasChanges()) stillChanged.push_back(object);
    for (const auto& object : updated)
      if (object->hasChanges()) stillChanged.push_back(object);
    inserted_.clear();
    dirty_.clear();
    for (const auto& object : stillChanged) dirty_[object.get()] = object;
  }
  // Runs only after a write, with the lock released.
  if (auto didSave = observer().didSave) didSave();
  return true;
}

Context::ObjectPtr Context::objectForRowLocked(const Entity& entity, const Coordinator::Row& row, bool& made) {
  const RowKey key{entity.name, row.primaryKey};
  // The registry holds weak pointers. An entry whose object has been released counts as absent and
  // is replaced by a fresh object below.
  if (auto it = registered_.find(key); it != registered_.end())
    if (auto object = it->second.lock()) {
      made = false;
      return object;
    }
  // A new object takes the row's values as both its current and saved values, so it starts with no
  // changes.
  auto object = makeObject(entity);
  {
    MutexLock objectLock(object->mutex_);
    object->id_.primaryKey = row.primaryKey;
    object->values_ = row.values;
    object->committed_ = row.values;
  }
  registered_[key] = object;
  made = true;
  return object;
}

std::optional<std::vector<Context::ObjectPtr>> Context::fetchLocked(const FetchRequest& request,
                                                                    std::vector<ObjectPtr>& madeObjects,
                                                                    Error* error) {
  const Entity* entity =
      coordinator_ && coordinator_->model() ? coordinator_->model()->entity(request.entityName) : nullptr;
  if (!entity) {
    fail(error, kUnknownEntityCode, "no entity " + request.entityName + " in the model");
    return std::nullopt;
  }
  std::optional<Predicate> resolved;
  if (request.predicate) {
    // The predicate is resolved and the sort keys are checked against the entity before any store
    // read, so a bad request fails without touching the store.
    resolved = resolvePredicate(*entity, *request.predicate, error);
    if (!resolved) return std::nullopt;
  }
  if (!checkSortKeys(*entity, request.sortDescriptors, error)) return std::nullopt;
  // The coordinator returns rows ordered by primary key.
  auto rows = coordinator_->fetchRows(*entity, resolved, error);
  if (!rows) return std::nullopt;

  // Registry entries whose objects have been released are pruned before rows are matched to
  // objects.
  std::erase_if(registered_, [](const auto& entry) { return entry.second.expired(); });
  struct Found {
    int64_t primaryKey;
    ObjectPtr object;
  };
  std::vector<Found> saved;
  for (const auto& row : *rows) {
    bool made = false;
    auto object = objectForRowLocked(*entity, row, made);
    if (made) madeObjects.push_back(object);
    MutexLock objectLock(object->mutex_);
    // Objects with changes of their own are judged by their current values below.
    if (object->deleted_ || !object->changed_.empty()) continue;
    // Unchanged objects take the row's values afresh, so data saved through another context shows
    // up. Example: a row with age 3 whose object was changed locally to age 5 is skipped here; the
    // loop below adds it for `age > 4` and leaves it out for `age < 4`.
    object->values_ = row.values;
    object->committed_ = row.values;
    saved.push_back({row.primaryKey, object});
  }
  // Changed saved objects of this entity are matched on their current values, whether or not the
  // store returned their row.
  for (const auto& [_, object] : dirty_) {
    MutexLock objectLock(object->mutex_);
    if (object->entity_ != entity || object->deleted_ || object->changed_.empty()) continue;
    if (!resolved || evaluatePredicate(*entity, *resolved, object->values_))
      saved.push_back({object->id_.primaryKey, object});
  }
  // The stable sort by primary key merges the dirty matches into the store's key order.
  std::stable_sort(saved.begin(), saved.end(),
                   [](const Found& a, const Found& b) { return a.primaryKey < b.primaryKey; });
  std::vector<ObjectPtr> result;
  for (auto& found : saved) result.push_back(std::move(found.object));
  // Unsaved inserts have no primary key yet, so they follow the saved objects in insertion order.
  for (const auto& object : inserted_) {
    MutexLock objectLock(object->mutex_);
    if (object->entity_ == entity && (!resolved || evaluatePredicate(*entity, *resolved, object->values_)))
      result.push_back(object);
  }

  if (!request.sortDescriptors.empty()) {
    std::vector<std::pair<Dictionary, ObjectPtr>> keyed;
    // Each object's values are copied once to sort on. Because the sort is stable, ties keep the
    // order built above.
    for (auto& object : result) keyed.emplace_back(object->values(), std::move(object));
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
      for (const auto& d : request.sortDescriptors) {
        const int c = compareStoredValues(a.first.get(d.key), b.first.get(d.key));
        // The first descriptor whose key tells two objects apart decides their order. Ascending
        // puts the smaller stored value first.
        if (c != 0) return d.ascending ? c < 0 : c > 0;
      }
      return false;
    });
    result.clear();
    for (auto& entry : keyed) result.push_back(std::move(entry.second));
  }
  // A fetchLimit of zero means no limit. The cut comes after sorting and after the pending objects
  // are merged in.
  if (request.fetchLimit > 0 && result.size() > request.fetchLimit) result.resize(request.fetchLimit);
  return result;
}

std::optional<std::vector<Context::ObjectPtr>> Context::executeFetchRequest(const FetchRequest& request,
                                                                            Error* error) {
  // The hook runs on the calling thread, before the context lock is taken.
  if (auto willFetch = observer().willFetch) willFetch(request);
  std::vector<ObjectPtr> made;
  std::optional<std::vector<ObjectPtr>> result;
  {
    MutexLock lock(mutex_);
    result = fetchLocked(request, made, error);
  }
  // awakeFromFetch runs only for objects this fetch created, after the lock is released.
  for (const auto& object : made) object->awakeFromFetch();
  return result;
}

std::optional<int64_t> Context::countForFetchRequest(const FetchRequest& request, Error* error) {
  if (auto willFetch = observer().willFetch) willFetch(request);
  std::vector<ObjectPtr> made;
  std::optional<int64_t> count;
  {
    MutexLock lock(mutex_);
    const Entity* entity =
        coordinator_ && coordinator_->model() ? coordinator_->model()->entity(request.entityName) : nullptr;
    // Pending inserts or dirty objects could change the answer, so the store counts on its own
    // only when there are none.
    bool pending = !inserted_.empty() || !dirty_.empty();
    if (entity && !pending) {
      // Nothing unsaved to take into account: the store counts alone.
      std::optional<Predicate> resolved;
      if (request.predicate) {
        resolved = resolvePredicate(*entity, *request.predicate, error);
        if (!resolved) return std::nullopt;
      }
      count = coordinator_->countRows(*entity, resolved, error);
      // Example: 12 matching rows with fetchLimit 10 gives a count of 10.
      if (count && request.fetchLimit > 0) count = std::min<int64_t>(*count, static_cast<int64_t>(request.fetchLimit));
    } else {
      // Otherwise a full fetch runs and its result is counted; sorting is dropped because order
      // cannot change the count.
      FetchRequest unsorted = request;
      unsorted.sortDescriptors.clear();
      auto objects = fetchLocked(unsorted, made, error);
      if (objects) count = static_cast<int64_t>(objects->size());
    }
  }
  for (const auto& object : made) object->awakeFromFetch();
  return count;
}

Context::ObjectPtr Context::existingObjectWithID(const ObjectID& id, Error* error) {
  ObjectPtr object;
  bool made = false;
  {
    MutexLock lock(mutex_);
    // A temporary identifier is looked up only among this context's inserted objects, never in the
    // store.
    if (id.isTemporary()) {
      for (const auto& candidate : inserted_)
        if (candidate->objectID() == id) return candidate;
    } else {
      const Entity* entity =
          coordinator_ && coordinator_->model() ? coordinator_->model()->entity(id.entityName) : nullptr;
      if (entity) {
        // A live registered object is returned before the store is read, which keeps one object
        // per row.
        if (auto it = registered_.find({id.entityName, id.primaryKey}); it != registered_.end())
          if (auto alive = it->second.lock()) return alive;
        auto row = coordinator_->fetchRow(*entity, id.primaryKey, error);
        // fetchRow's own error stands here, for example kObjectNotFoundCode when the row is
        // missing.
        if (!row) return nullptr;
        object = objectForRowLocked(*entity, *row, made);
      }
    }
  }
  // Reached for an unknown entity, or for a temporary identifier that no inserted object has.
  if (!object) {
    fail(error, kObjectNotFoundCode, "no object of that identifier");
    return nullptr;
  }
  if (made) object->awakeFromFetch();
  return object;
}

}  // namespace platform::store
