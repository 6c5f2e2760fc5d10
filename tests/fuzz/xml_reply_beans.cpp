// A payment-server reply (XML) into its header and the bean of each reply
// class the client asks for.

#include "app_beans.h"
#include "fuzz_support.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const platform::ClassInfo* cls = fuzz::beanClass(in.byte());
  std::string reply = in.restText();
  std::shared_ptr<QVHeader> header;
  platform::Error error;
  QVXmlUtil::objectWithData(reply, &header, cls, &error);
  return 0;
}
