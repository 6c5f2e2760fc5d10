#pragma once
// System sounds: short sounds made from a resource file and played as an
// alert, and the vibration alert. There is no speaker here: the player
// records what it was asked to play, and a test says when a sound ends
// (finishPlayingForTesting), which runs the sound's completion.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/mutex.h"

namespace platform {

using SystemSoundID = uint32_t;

inline constexpr SystemSoundID kSystemSoundVibrate = 4095;

class SystemSoundPlayer {
 public:
  struct Played {
    SystemSoundID soundId = 0;
    std::string resourceName;  // file name of the sound's resource; "" for a system sound
    bool asAlert = false;
  };

  static std::shared_ptr<SystemSoundPlayer> shared();

  // A sound for the file; nullopt when there is no such regular file.
  std::optional<SystemSoundID> createSound(const std::filesystem::path& file);
  void disposeSound(SystemSoundID id);
  // The completion runs once when the sound ends (on the thread that ends it).
  // Replaces an earlier one; removeCompletion drops it.
  void addCompletion(SystemSoundID id, std::function<void(SystemSoundID)> completion);
  void removeCompletion(SystemSoundID id);
  void playSystemSound(SystemSoundID id);
  void playAlertSound(SystemSoundID id);

  // What was played, in order.
  std::vector<Played> played() const;
  // Sounds made and not disposed of.
  size_t liveSoundCount() const;
  // The sound ends: its completion (if any) runs on the calling thread.
  void finishPlayingForTesting(SystemSoundID id);
  static void resetForTesting();

 private:
  void play(SystemSoundID id, bool asAlert);

  mutable Mutex mutex_;
  SystemSoundID nextId_ GUARDED_BY(mutex_) = 5000;  // above the system's own sounds
  std::map<SystemSoundID, std::string> sounds_ GUARDED_BY(mutex_);
  std::map<SystemSoundID, std::function<void(SystemSoundID)>> completions_ GUARDED_BY(mutex_);
  std::vector<Played> played_ GUARDED_BY(mutex_);
};

}  // namespace platform
