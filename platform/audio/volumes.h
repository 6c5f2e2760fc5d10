#pragma once
// The volumes of the players: the application's player and the system's,
// each 0 to 1, and the volume overlay that shows when a volume changes
// unless it is hidden. The jack does not scale its output by them: they are
// settings that apps save, raise and restore.

#include <cstdint>

#include "platform/foundation/mutex.h"

namespace platform::audio {

class Volumes {
 public:
  static Volumes& shared();
  static void resetForTesting();  // both 0.5, overlay shown, no changes

  float applicationVolume() const;
  void setApplicationVolume(float volume);
  float systemVolume() const;
  void setSystemVolume(float volume);
  void setOverlayHidden(bool hidden);
  bool overlayHidden() const;
  // Times the overlay showed (a change while it was not hidden).
  int overlayShows() const;

 private:
  Volumes() = default;
  void changed() REQUIRES(mutex_);
  mutable Mutex mutex_;
  float application_ GUARDED_BY(mutex_) = 0.5f;
  float system_ GUARDED_BY(mutex_) = 0.5f;
  bool overlayHidden_ GUARDED_BY(mutex_) = false;
  int overlayShows_ GUARDED_BY(mutex_) = 0;
};

}  // namespace platform::audio
