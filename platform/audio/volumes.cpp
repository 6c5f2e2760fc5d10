/*
 * Keeps one process-wide set of volumes behind a single mutex. Each setter clamps to 0..1 and only
 * when the stored value really changes counts an overlay show, unless the overlay is hidden.
 */
#include "platform/audio/volumes.h"

#include <algorithm>

#include "platform/foundation/single_instance.h"

namespace platform::audio {

Volumes& Volumes::shared() {
  static Volumes* const instance = keptInstance(new Volumes, "AudioVolumes", &Volumes::resetForTesting);
  return *instance;
}

void Volumes::resetForTesting() {
  Volumes& v = shared();
  MutexLock lock(v.mutex_);
  v.application_ = 0.5f;
  v.system_ = 0.5f;
  v.overlayHidden_ = false;
  v.overlayShows_ = 0;
}

float Volumes::applicationVolume() const {
  MutexLock lock(mutex_);
  return application_;
}

void Volumes::setApplicationVolume(float volume) {
  MutexLock lock(mutex_);
  // Clamping comes before the comparison, so setting 1.4 while already at 1.0 stores nothing and
  // counts no show.
  const float v = std::clamp(volume, 0.0f, 1.0f);
  if (v == application_) return;
  application_ = v;
  changed();
}

float Volumes::systemVolume() const {
  MutexLock lock(mutex_);
  return system_;
}

void Volumes::setSystemVolume(float volume) {
  MutexLock lock(mutex_);
  const float v = std::clamp(volume, 0.0f, 1.0f);
  if (v == system_) return;
  system_ = v;
  changed();
}

void Volumes::setOverlayHidden(bool hidden) {
  MutexLock lock(mutex_);
  overlayHidden_ = hidden;
}

bool Volumes::overlayHidden() const {
  MutexLock lock(mutex_);
  return overlayHidden_;
}

int Volumes::overlayShows() const {
  MutexLock lock(mutex_);
  return overlayShows_;
}

void Volumes::changed() {
  // Runs with the mutex held by the setters; hiding the overlay stops the count but never the
  // volume change itself.
  if (!overlayHidden_) ++overlayShows_;
}

}  // namespace platform::audio
