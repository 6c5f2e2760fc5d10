/*
 * Keeps the process-wide registry of value transformers by name behind one mutex; each static
 * method holds the lock for its whole body, so registering, looking up and listing may run from
 * any thread. Names live in a std::map, so valueTransformerNames returns them sorted.
 */
#include "platform/store/value_transformer.h"

#include <map>

#include "platform/foundation/mutex.h"

namespace platform::store {
namespace {

struct Registry {
  Mutex mutex;
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, std::shared_ptr<const ValueTransformer>, std::less<>> byName GUARDED_BY(mutex);
};

Registry& registry() {
  static Registry* instance = new Registry;  // never destroyed: stores may run while the process ends
  return *instance;
}

}  // namespace

void ValueTransformer::setValueTransformer(std::shared_ptr<const ValueTransformer> transformer, std::string name) {
  auto& r = registry();
  MutexLock lock(r.mutex);
  if (transformer)
    r.byName[std::move(name)] = std::move(transformer);
  else
    r.byName.erase(name);
}

std::shared_ptr<const ValueTransformer> ValueTransformer::valueTransformerForName(std::string_view name) {
  auto& r = registry();
  MutexLock lock(r.mutex);
  auto it = r.byName.find(name);
  return it == r.byName.end() ? nullptr : it->second;
}

std::vector<std::string> ValueTransformer::valueTransformerNames() {
  auto& r = registry();
  MutexLock lock(r.mutex);
  std::vector<std::string> names;
  for (const auto& entry : r.byName) names.push_back(entry.first);
  return names;
}

}  // namespace platform::store
