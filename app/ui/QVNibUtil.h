#pragma once
// Loading objects from the nib named like their class: every screen, cell
// and several views come through here.

#include <memory>
#include <string>

#include "platform/foundation/object.h"

class QVNibUtil {
 public:
  // The object of the class named like the nib; nullptr when no class has the name.
  static std::shared_ptr<platform::Object> loadMainObjectFromNib(const std::string& nibName);
  // The nib's top-level objects in order: the first one of exactly the class
  // wins at once, else the last one of a subclass, else nullptr (also for a
  // missing or malformed nib).
  static std::shared_ptr<platform::Object> loadObjectWithClass(const platform::ClassInfo& cls,
                                                               const std::string& nibName);
  template <typename T>
  static std::shared_ptr<T> loadObjectWithClass(const std::string& nibName) {
    return std::dynamic_pointer_cast<T>(loadObjectWithClass(T::staticClass(), nibName));
  }
  // loadMainObjectFromNib typed: nullptr when the object is not a T.
  template <typename T>
  static std::shared_ptr<T> loadMainObject(const std::string& nibName) {
    return std::dynamic_pointer_cast<T>(loadMainObjectFromNib(nibName));
  }
};
