#include "readers/emv/legacy/EmvReaderStackSetup.h"

#include "readers/emv/core/RezOvoduController.h"
#include "readers/emv/core/ZiriZavController.h"

void installEmvReaderStack() {
  // Fronts, entered in any order (the configuration answers in its own order).
  RezOvoduController::registerWithIntegratedApiConfiguration();
  ZiriZavController::registerWithIntegratedApiConfiguration();
}
