#include "readers/emv/transport/transport_settings.h"

#include "platform/foundation/mutex.h"

namespace {
// Made on first use: a setting may be read while other statics are made.
struct SettingsStore {
  platform::Mutex mutex;
  EmvTransportSettings settings GUARDED_BY(mutex);
};
SettingsStore& settingsStore() {
  static SettingsStore s;
  return s;
}
}  // namespace

EmvTransportSettings emvTransportSettings() {
  auto& store = settingsStore();
  platform::MutexLock lock(store.mutex);
  return store.settings;
}

void setEmvTransportSettings(EmvTransportSettings settings) {
  auto& store = settingsStore();
  platform::MutexLock lock(store.mutex);
  store.settings = std::move(settings);
}
