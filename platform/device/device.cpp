/*
 * Holds device facts and the application's background flag for code below the UI. The facts live
 * in one never-destroyed, mutex-guarded Facts struct that starts from fixed defaults. Every getter
 * and setter goes through read or write, which take a pointer to a member, so one lock path serves
 * all four fields. resetForTesting restores the same defaults. The background flag is a separate
 * atomic, so reading it takes no lock.
 */
#include "platform/device/device.h"

#include <atomic>
#include <utility>

#include "platform/foundation/mutex.h"
#include "platform/foundation/single_instance.h"

namespace platform::device {

namespace {

// Read by the reader stacks' threads (audio, link), set on main.
std::atomic<bool> gInBackground{false};

constexpr const char* kSystemVersion = "7.1";
constexpr const char* kModel = "iPhone";
constexpr const char* kName = "Kuvaro";
constexpr const char* kMachine = "iPhone6,2";

// Each field starts from the constant that resetForTesting also writes back.
struct Facts {
  Mutex mutex;
  std::string systemVersion GUARDED_BY(mutex) = kSystemVersion;
  std::string model GUARDED_BY(mutex) = kModel;
  std::string name GUARDED_BY(mutex) = kName;
  std::string machine GUARDED_BY(mutex) = kMachine;
};

Facts& facts() {
  // Never destroyed: read by threads that may outlive the statics.
  static Facts* const f = keptInstance(new Facts, "Device", &Device::resetForTesting);
  return *f;
}

// Returns a copy made under the lock, so the caller holds nothing that a later write could change.
std::string read(std::string Facts::*field) {
  Facts& f = facts();
  MutexLock lock(f.mutex);
  return f.*field;
}

void write(std::string Facts::*field, std::string value) {
  Facts& f = facts();
  MutexLock lock(f.mutex);
  f.*field = std::move(value);
}

}  // namespace

// A plain atomic load and store, with no lock and no notification.
bool applicationInBackground() { return gInBackground.load(); }
void setApplicationInBackground(bool background) { gInBackground.store(background); }

// Fixed, with no setter and no entry in Facts.
std::string Device::systemName() { return "iOS"; }
std::string Device::systemVersion() { return read(&Facts::systemVersion); }
std::string Device::model() { return read(&Facts::model); }
std::string Device::name() { return read(&Facts::name); }
std::string Device::machine() { return read(&Facts::machine); }
void Device::setSystemVersion(std::string v) { write(&Facts::systemVersion, std::move(v)); }
void Device::setModel(std::string m) { write(&Facts::model, std::move(m)); }
void Device::setName(std::string n) { write(&Facts::name, std::move(n)); }
void Device::setMachine(std::string m) { write(&Facts::machine, std::move(m)); }

// Takes the lock once and writes all four fields, so a reader never sees a half-reset set of
// facts.
void Device::resetForTesting() {
  Facts& f = facts();
  MutexLock lock(f.mutex);
  f.systemVersion = kSystemVersion;
  f.model = kModel;
  f.name = kName;
  f.machine = kMachine;
}

}  // namespace platform::device
