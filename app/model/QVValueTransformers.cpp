/*
 * Implements the app's two store value transformers and registers them. The keyed-archive one
 * turns a value into QVKeyedArchiver bytes and back through QVKeyedUnarchiver. The image one
 * writes a QVImageObject's image as PNG and decodes bytes back into a new QVImageObject. Image
 * failures are reported under the transformer's own name with kNotAnImageCode.
 */
#include "app/model/QVValueTransformers.h"

#include <mutex>

#include "app/model/QVBean.h"
#include "platform/graphics/codec.h"

KUVARO_DEFINE_CLASS(QVImageObject, platform::Object, )

namespace {

// Writes the error only when the caller passed a place for one.
void fail(platform::Error* out, std::string description) {
  if (out) *out = platform::Error::withDescription(QVImageTranformer::kName, QVImageTranformer::kNotAnImageCode,
                                                  std::move(description));
}

}  // namespace

std::optional<platform::Value> QVKeyedArchiveTransformer::transformedValue(const platform::Value& value,
                                                                           platform::Error* error) const {
  platform::Error archiveError;
  platform::Bytes data = QVKeyedArchiver::archivedDataWithRootObject(value, &archiveError);
  // Empty data is how the archiver signals failure; its own error is handed on.
  if (data.empty()) {
    if (error) *error = archiveError;
    return std::nullopt;
  }
  return platform::Value(std::move(data));
}

std::optional<platform::Value> QVKeyedArchiveTransformer::reverseTransformedValue(const platform::Value& value,
                                                                                  platform::Error* error) const {
  // A value that carries no bytes is unarchived as empty data. The unarchiver then decides both
  // the result and the error.
  static const platform::Bytes kNone;
  return QVKeyedUnarchiver::unarchiveObjectWithData(value.bytes() ? *value.bytes() : kNone, error);
}

std::optional<platform::Value> QVImageTranformer::transformedValue(const platform::Value& value,
                                                                   platform::Error* error) const {
  auto object = std::dynamic_pointer_cast<QVImageObject>(value.object());
  // A value that is not a QVImageObject, has no image, or has an empty image gets the same error.
  if (!object || !object->image || object->image->isEmpty()) {
    fail(error, "no image to write as PNG");
    return std::nullopt;
  }
  return platform::Value(platform::graphics::encodePNG(*object->image));
}

std::optional<platform::Value> QVImageTranformer::reverseTransformedValue(const platform::Value& value,
                                                                          platform::Error* error) const {
  // This is the reason reported when the value holds no bytes. It is also passed to decodeImage,
  // which can supply its own reason.
  std::string why = "no image data";
  std::optional<platform::graphics::Image> image;
  if (value.bytes()) image = platform::graphics::decodeImage(*value.bytes(), 1, &why);
  if (!image) {
    fail(error, why);
    return std::nullopt;
  }
  // The decoded image is moved into shared, immutable ownership so the returned object can hold
  // it.
  auto shared = std::make_shared<const platform::graphics::Image>(std::move(*image));
  return platform::Value(std::static_pointer_cast<platform::Object>(std::make_shared<QVImageObject>(shared)));
}

// Registering again under the same names replaces the earlier transformers.
void registerValueTransformers() {
  using platform::store::ValueTransformer;
  ValueTransformer::setValueTransformer(std::make_shared<QVKeyedArchiveTransformer>(), QVKeyedArchiveTransformer::kName);
  ValueTransformer::setValueTransformer(std::make_shared<QVImageTranformer>(), QVImageTranformer::kName);
}
