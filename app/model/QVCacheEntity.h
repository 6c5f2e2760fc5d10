#pragma once
// One entry of the keyed cache (QVCache), the entity "QVCacheEntity" of the
// store model "QVCache": typed accessors over the entry's attributes. An
// absent text reads as "", an absent number as 0, an absent date as nullopt.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"
#include "platform/store/managed_object.h"

class QVCacheEntity : public platform::store::ManagedObject {
  KUVARO_CLASS(QVCacheEntity)

  static constexpr const char* kEntityName = "QVCacheEntity";

  // Set to the clock's date when the entry is inserted.
  std::optional<platform::Date> creationDate() const;
  void setCreationDate(std::optional<platform::Date> date);
  // The inline text, or the name of the content file.
  std::string data() const;
  void setData(std::string_view data);
  // The class name of JSON content.
  std::string dataClass() const;
  void setDataClass(std::string_view name);
  int64_t dataType() const;
  void setDataType(int64_t type);
  int64_t domain() const;
  void setDomain(int64_t domain);
  std::string key() const;
  void setKey(std::string_view key);
  std::optional<platform::Date> modificationDate() const;
  void setModificationDate(std::optional<platform::Date> date);
  int64_t storagePolicy() const;
  void setStoragePolicy(int64_t policy);

  void awakeFromInsert() override;

  // A copy of the entry's key, domain, data, dataType and dataClass in no
  // context, for work away from the store's queue.
  std::shared_ptr<QVCacheEntity> detachedCopy() const;
};
