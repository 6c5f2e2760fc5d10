#include "readers/emv/legacy/EmvReaderStackSetup.h"

#include "readers/emv/core/ZiriZavController.h"
#include "readers/emv/legacy/ZUdorarController.h"

void installEmvReaderStack() {
  // Fronts, entered in any order (the configuration answers in its own order).
  ZiriZavController::registerWithIntegratedApiConfiguration();
  ZUdorarController::registerWithIntegratedApiConfiguration();
}
