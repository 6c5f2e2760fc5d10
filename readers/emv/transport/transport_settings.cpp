#include "readers/emv/transport/transport_settings.h"

#include <mutex>

namespace {
std::mutex& settingsMutex() {
  static std::mutex m;
  return m;
}
EmvTransportSettings& settingsStore() {
  static EmvTransportSettings s;
  return s;
}
}  // namespace

EmvTransportSettings emvTransportSettings() {
  std::lock_guard lock(settingsMutex());
  return settingsStore();
}

void setEmvTransportSettings(EmvTransportSettings settings) {
  std::lock_guard lock(settingsMutex());
  settingsStore() = std::move(settings);
}
