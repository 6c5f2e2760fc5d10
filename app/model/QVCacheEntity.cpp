/*
 * Typed getters and setters for a cache entry, each reading or writing one attribute through the
 * managed object's key-value storage and converting between platform::Value and C++ types. Dates
 * go through dateOf and dateValue, so a stored value that is not a date reads as nullopt and
 * writing nullopt stores no date. Inserting an entry stamps creationDate from the clock.
 * detachedCopy makes a new object of the same entity from the same model and copies five content
 * attributes; it does not copy the dates or storagePolicy.
 */
#include "app/model/QVCacheEntity.h"

#include "platform/foundation/clock.h"

KUVARO_DEFINE_CLASS(QVCacheEntity, platform::store::ManagedObject, )

namespace {

// Only a value holding a date yields one; any other kind of value gives nullopt.
std::optional<platform::Date> dateOf(const platform::Value& value) {
  if (const platform::Date* date = value.date()) return *date;
  return std::nullopt;
}

// nullopt is stored as a default-constructed Value rather than as a date.
platform::Value dateValue(std::optional<platform::Date> date) { return date ? platform::Value(*date) : platform::Value(); }

}  // namespace

std::optional<platform::Date> QVCacheEntity::creationDate() const { return dateOf(valueForKey("creationDate")); }
void QVCacheEntity::setCreationDate(std::optional<platform::Date> date) { setValueForKey("creationDate", dateValue(date)); }
std::string QVCacheEntity::data() const { return valueForKey("data").asString(); }
void QVCacheEntity::setData(std::string_view data) { setValueForKey("data", platform::Value(data)); }
std::string QVCacheEntity::dataClass() const { return valueForKey("dataClass").asString(); }
void QVCacheEntity::setDataClass(std::string_view name) { setValueForKey("dataClass", platform::Value(name)); }
int64_t QVCacheEntity::dataType() const { return valueForKey("dataType").asInt(); }
void QVCacheEntity::setDataType(int64_t type) { setValueForKey("dataType", platform::Value(type)); }
int64_t QVCacheEntity::domain() const { return valueForKey("domain").asInt(); }
void QVCacheEntity::setDomain(int64_t domain) { setValueForKey("domain", platform::Value(domain)); }
std::string QVCacheEntity::key() const { return valueForKey("key").asString(); }
void QVCacheEntity::setKey(std::string_view key) { setValueForKey("key", platform::Value(key)); }
std::optional<platform::Date> QVCacheEntity::modificationDate() const {
  return dateOf(valueForKey("modificationDate"));
}
void QVCacheEntity::setModificationDate(std::optional<platform::Date> date) {
  setValueForKey("modificationDate", dateValue(date));
}
int64_t QVCacheEntity::storagePolicy() const { return valueForKey("storagePolicy").asInt(); }
void QVCacheEntity::setStoragePolicy(int64_t policy) { setValueForKey("storagePolicy", platform::Value(policy)); }

void QVCacheEntity::awakeFromInsert() {
  ManagedObject::awakeFromInsert();
  // The base handling runs first, then the entry is stamped with the current clock's now().
  setCreationDate(platform::Clock::current().now());
}

std::shared_ptr<QVCacheEntity> QVCacheEntity::detachedCopy() const {
  // The object is made by the entity name of this object's model. If create gives nothing, or an
  // object that is not a QVCacheEntity, the cast yields null and the copy is nullptr.
  auto copy = std::dynamic_pointer_cast<QVCacheEntity>(ManagedObject::create(model(), entity().name));
  if (!copy) return nullptr;
  // Raw Values are copied rather than going through the typed accessors, so an attribute absent
  // here stays absent in the copy instead of becoming "" or 0.
  for (const char* name : {"key", "domain", "data", "dataType", "dataClass"})
    copy->setValueForKey(name, valueForKey(name));
  return copy;
}
