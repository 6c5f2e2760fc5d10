/*
 * Keeps one process-wide player that hands out ids for sounds made from existing regular files,
 * records every play request, and runs a sound's completion only when a test ends that sound. One
 * mutex guards all state. Ids come from a counter that never reuses a value. Playing an unknown id
 * is still recorded, with an empty resource name. Disposing a sound also drops its completion.
 */
#include "platform/services/system_sound.h"

#include "platform/foundation/files.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/single_instance.h"

namespace platform {

namespace {

// The slot is a function-local static, so it is made on first use and lives for the rest of the
// process.
SingleInstance<SystemSoundPlayer>& sharedPlayerSlot() {
  static SingleInstance<SystemSoundPlayer> slot("SystemSoundPlayer", &SystemSoundPlayer::resetForTesting);
  return slot;
}

}  // namespace

std::shared_ptr<SystemSoundPlayer> SystemSoundPlayer::shared() {
  return sharedPlayerSlot().instance();
}

void SystemSoundPlayer::resetForTesting() { sharedPlayerSlot().reset(); }

std::optional<SystemSoundID> SystemSoundPlayer::createSound(const std::filesystem::path& file) {
  auto info = files::itemInfo(file);
  if (!info || !info->isRegularFile) return std::nullopt;
  MutexLock lock(mutex_);
  // Ids count up from the starting value and are not handed out again after disposeSound. Only the
  // file name is kept, not the whole path.
  const SystemSoundID id = nextId_++;
  sounds_[id] = file.filename().string();
  return id;
}

void SystemSoundPlayer::disposeSound(SystemSoundID id) {
  MutexLock lock(mutex_);
  sounds_.erase(id);
  completions_.erase(id);
}

void SystemSoundPlayer::addCompletion(SystemSoundID id, std::function<void(SystemSoundID)> completion) {
  MutexLock lock(mutex_);
  completions_[id] = std::move(completion);
}

void SystemSoundPlayer::removeCompletion(SystemSoundID id) {
  MutexLock lock(mutex_);
  completions_.erase(id);
}

void SystemSoundPlayer::playSystemSound(SystemSoundID id) { play(id, false); }
void SystemSoundPlayer::playAlertSound(SystemSoundID id) { play(id, true); }

void SystemSoundPlayer::play(SystemSoundID id, bool asAlert) {
  MutexLock lock(mutex_);
  auto it = sounds_.find(id);
  played_.push_back(Played{id, it == sounds_.end() ? std::string() : it->second, asAlert});
}

std::vector<SystemSoundPlayer::Played> SystemSoundPlayer::played() const {
  MutexLock lock(mutex_);
  return played_;
}

size_t SystemSoundPlayer::liveSoundCount() const {
  MutexLock lock(mutex_);
  return sounds_.size();
}

void SystemSoundPlayer::finishPlayingForTesting(SystemSoundID id) {
  std::function<void(SystemSoundID)> completion;
  {
    MutexLock lock(mutex_);
    auto it = completions_.find(id);
    if (it == completions_.end()) return;
    completion = it->second;  // a copy: the completion may remove itself
  }
  // The completion runs without the lock held, so it can call the player's own methods, such as
  // removeCompletion, without waiting on this method's lock.
  completion(id);
}

}  // namespace platform
