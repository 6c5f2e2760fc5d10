#pragma once
// The app's value transformers for transformable attributes of a store model
// (a model names a transformer by its class name): QVKeyedArchiveTransformer
// keeps any archivable value, beans included, as a keyed archive;
// QVImageTranformer keeps an image as PNG data. Both turn back.
//
// registerValueTransformers() puts both into the store's registry under their
// class names; QVDatabase does so before it loads a model.

#include <memory>
#include <optional>

#include "platform/foundation/object.h"
#include "platform/graphics/image.h"
#include "platform/store/value_transformer.h"

// An image where a value has to carry one (a transformable attribute's value).
class QVImageObject : public platform::Object {
  KUVARO_CLASS(QVImageObject)

  QVImageObject() = default;
  explicit QVImageObject(std::shared_ptr<const platform::graphics::Image> image) : image(std::move(image)) {}

  std::shared_ptr<const platform::graphics::Image> image;
};

class QVKeyedArchiveTransformer : public platform::store::ValueTransformer {
 public:
  static constexpr const char* kName = "QVKeyedArchiveTransformer";

  // The value's keyed archive (QVKeyedArchiver); the archiver's error when it
  // cannot be archived.
  std::optional<platform::Value> transformedValue(const platform::Value& value,
                                                  platform::Error* error = nullptr) const override;
  // The value of keyed-archive bytes.
  std::optional<platform::Value> reverseTransformedValue(const platform::Value& value,
                                                         platform::Error* error = nullptr) const override;
};

class QVImageTranformer : public platform::store::ValueTransformer {
 public:
  static constexpr const char* kName = "QVImageTranformer";
  static constexpr int64_t kNotAnImageCode = 1;  // domain "QVImageTranformer"

  // A QVImageObject's image as PNG bytes.
  std::optional<platform::Value> transformedValue(const platform::Value& value,
                                                  platform::Error* error = nullptr) const override;
  // A QVImageObject from PNG (or JPEG) bytes.
  std::optional<platform::Value> reverseTransformedValue(const platform::Value& value,
                                                         platform::Error* error = nullptr) const override;
};

// Registers both under their class names (again: replaces them).
void registerValueTransformers();
