#pragma once
// What the JSON conversion (QVJsonUtil) needs of an object: one made empty by
// its class, filled from a JSON dictionary, and written back as one. Beans
// (QVBean) are the objects that conform; the conversion knows nothing else of
// them, so beans can use it for their nested values.

#include "platform/foundation/object.h"
#include "platform/foundation/value.h"

class QVJsonObject : public platform::Object {
  KUVARO_CLASS(QVJsonObject)

  virtual void initWithJsonValue(const platform::Dictionary& json) = 0;
  virtual platform::Dictionary jsonValue() const = 0;
};
