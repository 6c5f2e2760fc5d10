/*
 * Makes detached managed objects and keeps each object's values and change tracking under its own
 * lock. create() finds the entity, instantiate() picks its class, and bind() gives the object a
 * fresh temporary ID and a null value for every attribute, copied as the committed baseline.
 * setValueForKey() normalizes the value, marks or unmarks the key as changed by comparing it with
 * that baseline, and only then tells the owning context.
 */
#include "platform/store/managed_object.h"

#include <atomic>

#include "platform/store/context.h"

KUVARO_DEFINE_CLASS(platform::store::ManagedObject, platform::Object, )

namespace platform::store {
namespace {

// Starts at 1, so a bound object's temporary number is never the default 0; fetch_add hands each
// bind() a distinct number even across threads.
std::atomic<uint64_t> gNextTemporaryId{1};

// An object of the entity's registered class when the model names one that
// derives from ManagedObject; a plain ManagedObject otherwise.
std::shared_ptr<ManagedObject> instantiate(const Entity& entity) {
  if (!entity.className.empty()) {
    const ClassInfo* cls = ClassInfo::named(entity.className);
    // A class that is not registered, is not a ManagedObject subclass, or whose create() yields no
    // ManagedObject falls through to the plain base class below.
    if (cls && cls->isSubclassOf(ManagedObject::staticClass()))
      if (auto object = std::dynamic_pointer_cast<ManagedObject>(cls->create())) return object;
  }
  return std::make_shared<ManagedObject>();
}

}  // namespace

std::shared_ptr<ManagedObject> ManagedObject::create(std::shared_ptr<const Model> model, std::string_view entityName) {
  const Entity* entity = model ? model->entity(entityName) : nullptr;
  if (!entity) return nullptr;
  auto object = instantiate(*entity);
  object->bind(std::move(model), entity);
  return object;
}

void ManagedObject::bind(std::shared_ptr<const Model> model, const Entity* entity) {
  MutexLock lock(mutex_);
  model_ = std::move(model);
  entity_ = entity;
  // Primary key 0 makes isTemporary() true for the new ID.
  id_ = ObjectID{entity->name, 0, gNextTemporaryId.fetch_add(1)};
  values_.clear();
  for (const auto& a : entity->attributes) values_.appendNew(a.name, Value());
  // The baseline is the all-null values, so setting a key back to null later counts as unchanged.
  committed_ = values_;
}

ObjectID ManagedObject::objectID() const {
  MutexLock lock(mutex_);
  return id_;
}

std::shared_ptr<Context> ManagedObject::managedObjectContext() const {
  MutexLock lock(mutex_);
  return context_.lock();
}

bool ManagedObject::isInserted() const {
  MutexLock lock(mutex_);
  return inserted_;
}

bool ManagedObject::isDeleted() const {
  MutexLock lock(mutex_);
  return deleted_;
}

bool ManagedObject::isUpdated() const {
  MutexLock lock(mutex_);
  return !inserted_ && !deleted_ && !changed_.empty();
}

bool ManagedObject::hasChanges() const {
  MutexLock lock(mutex_);
  return inserted_ || deleted_ || !changed_.empty();
}

Value ManagedObject::valueForKey(std::string_view key) const {
  MutexLock lock(mutex_);
  return values_.get(key);
}

bool ManagedObject::setValueForKey(std::string_view key, const Value& value) {
  std::shared_ptr<Context> context;
  {
    MutexLock lock(mutex_);
    const Attribute* attribute = entity_ ? entity_->attribute(key) : nullptr;
    if (!attribute) return false;
    auto normalized = attribute->normalize(value);
    if (!normalized) return false;
    // Comparing with the committed value rather than the previous one lets a key drop out of
    // changed_ when it returns to its saved value: saved 5, set 7 marks it, set 5 unmarks it.
    if (committed_.get(key) != *normalized)
      changed_.emplace(key);
    else if (auto it = changed_.find(key); it != changed_.end())
      changed_.erase(it);
    values_.set(std::string(key), std::move(*normalized));
    context = context_.lock();
  }
  // The context is called after the block ends, so the object's lock is not held while the context
  // runs.
  if (context) context->objectDidChange(std::static_pointer_cast<ManagedObject>(shared_from_this()));
  return true;
}

Dictionary ManagedObject::values() const {
  MutexLock lock(mutex_);
  return values_;
}

Dictionary ManagedObject::changedValues() const {
  MutexLock lock(mutex_);
  Dictionary changed;
  // Only keys in changed_, with their current values; with nothing changed the result is empty.
  for (const auto& key : changed_) changed.set(key, values_.get(key));
  return changed;
}

}  // namespace platform::store
