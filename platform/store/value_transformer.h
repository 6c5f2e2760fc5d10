#pragma once
// Value transformers: named two-way conversions between a value and the bytes
// a transformable attribute keeps in the store. The store looks a transformer
// up by the name its model gives the attribute; whoever provides one
// registers it under that name before a store of that model is used.
//
// The store never hands a transformer a null value: null is stored as null.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace platform::store {

class ValueTransformer {
 public:
  virtual ~ValueTransformer() = default;

  // Whether reverseTransformedValue may be asked.
  virtual bool allowsReverseTransformation() const { return true; }
  // The value as stored (bytes); nullopt and an error when it cannot be
  // turned into them.
  virtual std::optional<Value> transformedValue(const Value& value, Error* error = nullptr) const = 0;
  // The value back from the stored bytes; nullopt and an error when they do
  // not hold one.
  virtual std::optional<Value> reverseTransformedValue(const Value& value, Error* error = nullptr) const = 0;

  // The registry by name. Registering a name again replaces its transformer;
  // nullptr removes it. Thread-safe.
  static void setValueTransformer(std::shared_ptr<const ValueTransformer> transformer, std::string name);
  static std::shared_ptr<const ValueTransformer> valueTransformerForName(std::string_view name);
  static std::vector<std::string> valueTransformerNames();
};

}  // namespace platform::store
