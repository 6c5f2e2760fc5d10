#include "readers/emv/legacy/EmvReaderStackSetup.h"

#include <memory>
#include <mutex>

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

void installEmvReaderStack() {
  // The legacy drivers behind the core's hand-off. A second call installs the
  // same object again, so a driver in the middle of a session keeps its delegate.
  static std::mutex mutex;
  static std::weak_ptr<VevErariz_LegacyHandoff> installed;
  std::shared_ptr<VevErariz_LegacyHandoff> handoff;
  {
    std::lock_guard lock(mutex);
    handoff = installed.lock();
    if (!handoff) {
      handoff = std::make_shared<VevErariz_LegacyHandoff>();
      installed = handoff;
    }
  }
  VevErarizController::installLegacyDrivers(handoff);
  // Fronts, entered in any order (the configuration answers in its own order).
  RezOvoduController::registerWithIntegratedApiConfiguration();
  ZiriZavController::registerWithIntegratedApiConfiguration();
  ZUdorarController::registerWithIntegratedApiConfiguration();
}

void installEmvReaderProductLink() {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (!VevErarizController::hasInstalledTransport()) VevErarizGenericAudioTransport::install()->attachLinkEvents();
  if (!VevErarizController::hasInstalledReplyDecoder()) VevErarizController::installSaleReplyDecoder();
}
