#include "readers/emv/legacy/EmvReaderStackSetup.h"

#include <memory>

#include "platform/foundation/mutex.h"
#include "readers/emv/core/RezOvoduController.h"
#include "readers/emv/core/VevErariz_CmdTempData.h"
#include "readers/emv/core/VevErarizGenericAudioTransport.h"
#include "readers/emv/core/VevErarizController.h"
#include "readers/emv/core/ZiriZavController.h"
#include "readers/emv/legacy/LegacyCmdTempData.h"
#include "readers/emv/legacy/RezOvodu0Controller.h"
#include "readers/emv/legacy/VevErariz_LegacyHandoff.h"
#include "readers/emv/legacy/ZUdorarController.h"
#include "readers/emv/transport/generic_audio_controller.h"

namespace {

struct InstalledHandoff {
  platform::Mutex mutex;
  std::weak_ptr<VevErariz_LegacyHandoff> handoff GUARDED_BY(mutex);
};

}  // namespace

void installEmvReaderStack() {
  // The legacy drivers behind the core's hand-off. A second call installs the
  // same object again, so a driver in the middle of a session keeps its delegate.
  static InstalledHandoff slot;
  std::shared_ptr<VevErariz_LegacyHandoff> handoff;
  {
    platform::MutexLock lock(slot.mutex);
    handoff = slot.handoff.lock();
    if (!handoff) {
      handoff = std::make_shared<VevErariz_LegacyHandoff>();
      slot.handoff = handoff;
    }
  }
  VevErarizController::installLegacyDrivers(handoff);
  // Fronts, entered in any order (the configuration answers in its own order).
  RezOvoduController::registerWithIntegratedApiConfiguration();
  ZiriZavController::registerWithIntegratedApiConfiguration();
  ZUdorarController::registerWithIntegratedApiConfiguration();
}

void installEmvReaderProductLink() {
  static platform::Mutex mutex;
  platform::MutexLock lock(mutex);
  if (!VevErarizController::hasInstalledTransport()) VevErarizGenericAudioTransport::install()->attachLinkEvents();
  if (!VevErarizController::hasInstalledReplyDecoder()) VevErarizController::installSaleReplyDecoder();
}
