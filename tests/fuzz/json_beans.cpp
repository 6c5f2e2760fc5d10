// JSON text into the app's beans, as the server client and the stored
// reference data read it, and each bean back to JSON.

#include "app/model/QVJsonUtil.h"
#include "app_beans.h"
#include "fuzz_support.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const platform::ClassInfo* cls = fuzz::beanClass(in.byte());
  platform::Bytes json = in.rest();
  platform::Error error;
  auto value = QVJsonUtil::objectWithData(json, cls, &error);
  if (!value) return 0;
  QVJsonUtil::stringWithObject(*value, false, &error);
  if (auto bean = std::dynamic_pointer_cast<QVBean>(value->object())) QVJsonUtil::copyJsonObject(bean);
  return 0;
}
