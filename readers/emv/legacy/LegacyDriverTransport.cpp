/*
 * Forwards the shared part of every legacy seam to GA_GenericAudioController's shared controller.
 * Each method fetches that controller through ga() and makes one call on it, so no controller is
 * held between calls. setClientCode also switches on the command history. The explicit
 * instantiations at the end give these definitions to exactly RezOvodu0Transport,
 * ZiriZav0Transport and ZUdorarTransport.
 */
#include "readers/emv/legacy/LegacyDriverTransport.h"

#include "readers/emv/legacy/RezOvodu0ControllerTransport.h"
#include "readers/emv/legacy/ZUdorarTransport.h"
#include "readers/emv/legacy/ZiriZav0Transport.h"
#include "readers/emv/transport/generic_audio_controller.h"

// Static: it reads nothing of the transport object itself, only the controller's shared accessor.
template <class Seam>
std::shared_ptr<GA_GenericAudioController> LegacyGenericAudioTransport<Seam>::ga() {
  return GA_GenericAudioController::sharedController();
}

template <class Seam>
void LegacyGenericAudioTransport<Seam>::setDelegate(std::weak_ptr<GA_GenericAudioControllerDelegate> delegate) {
  ga()->setDelegate(std::move(delegate));
}
template <class Seam>
void LegacyGenericAudioTransport<Seam>::setClientCode(int32_t code) {
  // Both calls go to the one controller fetched here, so the history switch lands on the same
  // controller whose client code was just set.
  auto t = ga();
  t->setClientCode(code);
  t->setIsEnableCommandHistory(true);
}
template <class Seam>
void LegacyGenericAudioTransport<Seam>::setCmdSetDictForValidation(const platform::Dictionary& set) {
  ga()->setCmdSetDictForValidation(set);
}
template <class Seam>
void LegacyGenericAudioTransport<Seam>::setDetectDeviceChange(bool detect) {
  ga()->setDetectDeviceChange(detect);
}
template <class Seam>
bool LegacyGenericAudioTransport<Seam>::startGA_GenericAudioController() {
  return ga()->startGA_GenericAudioController();
}
template <class Seam>
void LegacyGenericAudioTransport<Seam>::stopGA_GenericAudioController() {
  ga()->stopGA_GenericAudioController();
}
template <class Seam>
bool LegacyGenericAudioTransport<Seam>::isReleasedAudioResource() {
  return ga()->isReleasedAudioResource();
}
template <class Seam>
bool LegacyGenericAudioTransport<Seam>::isDevicePresent() {
  return ga()->isDevicePresent();
}
template <class Seam>
bool LegacyGenericAudioTransport<Seam>::isAllowMicrophoneUsage() {
  return ga()->isAllowMicrophoneUsage();
}
template <class Seam>
double LegacyGenericAudioTransport<Seam>::getSignalPlayingTime() {
  return ga()->getSignalPlayingTime();
}
template <class Seam>
platform::Array LegacyGenericAudioTransport<Seam>::commandHistory() {
  return ga()->commandHistory();
}
template <class Seam>
void LegacyGenericAudioTransport<Seam>::clearCommandHistory() {
  ga()->clearCommandHistory();
}

// The member definitions live only in this file, so only the seams instantiated here have
// definitions to link against.
template class LegacyGenericAudioTransport<RezOvodu0Transport>;
template class LegacyGenericAudioTransport<ZiriZav0Transport>;
template class LegacyGenericAudioTransport<ZUdorarTransport>;
