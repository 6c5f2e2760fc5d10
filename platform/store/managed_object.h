#pragma once
// The objects of an entity store. A ManagedObject holds the values of one
// entity's attributes; in a context it also tracks what changed since it was
// last saved or fetched, which the context writes at its next save or throws
// away at a rollback. An object made outside any context (a detached copy)
// just holds its values.
//
// Subclasses give an entity typed accessors: the model names the subclass
// ("class") and the store makes it by its registered class name, so a
// subclass is defined with KUVARO_DEFINE_CLASS(Sub, platform::store::ManagedObject).
//
// The values are guarded by the object's own lock, so reading them from
// another thread is safe; keeping a set of changes consistent is still the
// business of the context's queue.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "platform/foundation/mutex.h"
#include "platform/foundation/object.h"
#include "platform/foundation/value.h"
#include "platform/store/model.h"

namespace platform::store {

class Context;

// Names one object of a store: its entity and its row, or while it has never
// been saved a temporary number unique in the process.
struct ObjectID {
  std::string entityName;
  int64_t primaryKey = 0;
  uint64_t temporaryId = 0;

  bool isTemporary() const { return primaryKey == 0; }
  bool isNull() const { return entityName.empty(); }
  friend bool operator==(const ObjectID&, const ObjectID&) = default;
};

class ManagedObject : public Object {
  KUVARO_CLASS(ManagedObject)

  ManagedObject() = default;

  // A new object of the entity in no context, of the entity's class.
  // nullptr when the model lacks the entity.
  static std::shared_ptr<ManagedObject> create(std::shared_ptr<const Model> model, std::string_view entityName);

  // Only for an object made by a store or create(): the entity it belongs to.
  const Entity& entity() const { return *entity_; }
  const std::shared_ptr<const Model>& model() const { return model_; }
  ObjectID objectID() const;
  // The context it lives in; nullptr for a detached object or one deleted
  // and saved, or dropped by a rollback.
  std::shared_ptr<Context> managedObjectContext() const;

  bool isInserted() const;
  bool isDeleted() const;
  bool isUpdated() const;
  bool hasChanges() const;

  // The attribute's value; null for an unknown name.
  Value valueForKey(std::string_view key) const;
  // False, and nothing changes, for an unknown name or a value the attribute
  // does not take (see Attribute::normalize).
  bool setValueForKey(std::string_view key, const Value& value);
  // Every attribute's value, in the entity's order.
  Dictionary values() const;
  // The values that differ from what was last saved or fetched.
  Dictionary changedValues() const;

  // Called once when a context inserts the object, after it is registered
  // there; subclasses set their initial values (base first).
  virtual void awakeFromInsert() {}
  // Called once when a fetch makes the object from the store.
  virtual void awakeFromFetch() {}

 private:
  friend class Context;

  void bind(std::shared_ptr<const Model> model, const Entity* entity);

  mutable Mutex mutex_;
  // Set by bind() before the object is shared, then only read.
  std::shared_ptr<const Model> model_;
  const Entity* entity_ = nullptr;
  std::weak_ptr<Context> context_ GUARDED_BY(mutex_);
  ObjectID id_ GUARDED_BY(mutex_);
  Dictionary values_ GUARDED_BY(mutex_);     // current, every attribute present
  Dictionary committed_ GUARDED_BY(mutex_);  // as last saved or fetched
  std::set<std::string, std::less<>> changed_ GUARDED_BY(mutex_);
  bool inserted_ GUARDED_BY(mutex_) = false;
  bool deleted_ GUARDED_BY(mutex_) = false;
};

}  // namespace platform::store
