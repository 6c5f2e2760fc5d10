#pragma once

// What the store's source files share to report a failure; not part of the
// store's interface.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/store/model.h"
#include "platform/store/sqlite.h"

namespace platform::store {

// Sets *out, when asked for, to an error of the store's domain.
inline void fail(Error* out, int64_t code, std::string description) {
  if (out) *out = Error::withDescription(std::string(kErrorDomain), code, std::move(description));
}

// Whether every sort key names an attribute of the entity that can be compared
// (a transformable one cannot); else fails with kInvalidPredicateCode.
inline bool checkSortKeys(const Entity& entity, const std::vector<SortDescriptor>& sort, Error* error) {
  for (const auto& descriptor : sort) {
    const Attribute* attribute = entity.attribute(descriptor.key);
    if (!attribute || attribute->type == AttributeType::Transformable) {
      fail(error, kInvalidPredicateCode, "no attribute \"" + descriptor.key + "\" to sort " + entity.name + " by");
      return false;
    }
  }
  return true;
}

}  // namespace platform::store
