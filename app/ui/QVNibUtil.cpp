/*
 * Finds an object in a nib by its class. loadMainObjectFromNib resolves the class registered under
 * the nib's own name. loadObjectWithClass then scans the nib's top-level objects, skipping empty
 * entries. It returns an exact class match at once and otherwise keeps the latest subclass match.
 */
#include "app/ui/QVNibUtil.h"

#include "platform/ui/nib.h"

std::shared_ptr<platform::Object> QVNibUtil::loadMainObjectFromNib(const std::string& nibName) {
  const platform::ClassInfo* cls = platform::ClassInfo::named(nibName);
  if (!cls) return nullptr;
  return loadObjectWithClass(*cls, nibName);
}

std::shared_ptr<platform::Object> QVNibUtil::loadObjectWithClass(const platform::ClassInfo& cls,
                                                                 const std::string& nibName) {
  auto objects = platform::ui::Nib::load(nibName);
  if (!objects) return nullptr;
  std::shared_ptr<platform::Object> subclassMatch;
  for (const auto& o : *objects) {
    if (!o.object) continue;
    const platform::ClassInfo& info = o.object->classInfo();
    if (&info == &cls) return o.object;
    if (info.isSubclassOf(cls)) subclassMatch = o.object;
  }
  return subclassMatch;
}
