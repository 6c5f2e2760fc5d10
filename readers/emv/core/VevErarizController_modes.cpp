// Communication modes and the transport's audio events.
#include "readers/emv/core/VevErarizController.h"

using platform::Dictionary;

void VevErarizController::setCommMode(int32_t mode) {
  // The modes set in this code are 0 for no link, 1 for audio, 2 for BTv2 and 3 for BTv4.
  temp_->with([&](auto& f) { f.communicationMode = mode; });
}

int32_t VevErarizController::getCurrentCommMode() {
  return temp_->with([](auto& f) { return f.communicationMode; });
}

void VevErarizController::triggerInvalidModeError_Unknown() {
  forceStopOtaController();
  raiseError(54, "VevErarizErrorType_CommLinkUninitialized");
}
void VevErarizController::triggerInvalidModeError_Audio() { raiseError(63, "VevErarizErrorType_InvalidFunctionInAudioMode"); }
void VevErarizController::triggerInvalidModeError_BTv2() { raiseError(64, "VevErarizErrorType_InvalidFunctionInBTv2Mode"); }
void VevErarizController::triggerInvalidModeError_BTv4() { raiseError(65, "VevErarizErrorType_InvalidFunctionInBTv4Mode"); }

bool VevErarizController::isValidMode_Audio() {
  auto& t = transport();
  // Audio is refused during any BTv2 scan or link, or any BTv4 scan, attempt or link. BTv2 is
  // checked first, so when both are active the BTv2 error is raised.
  const auto [btv2Scan, btv4Scan, btv4Connecting] = temp_->with(
      [](auto& f) { return std::tuple(f.isMonitoringBTv2, f.isMonitoringBTv4, f.isConnectingBTv4Device); });
  if (btv2Scan || t.isConnectedBTv2Device()) {
    triggerInvalidModeError_BTv2();
    return false;
  }
  if (btv4Scan || btv4Connecting || t.isConnectedBTv4Device()) {
    triggerInvalidModeError_BTv4();
    return false;
  }
  return true;
}

bool VevErarizController::isValidMode_BTv2() {
  auto& t = transport();
  // The BTv2 mode's own scan and link are not checked here; scanBTv2 and connectBTv2 check the
  // link themselves.
  const auto [mode, btv4Scan, btv4Connecting] = temp_->with(
      [](auto& f) { return std::tuple(f.communicationMode, f.isMonitoringBTv4, f.isConnectingBTv4Device); });
  if (mode == 1) {
    triggerInvalidModeError_Audio();
    return false;
  }
  if (mode == 3 || btv4Scan || btv4Connecting || t.isConnectedBTv4Device()) {
    triggerInvalidModeError_BTv4();
    return false;
  }
  return true;
}

bool VevErarizController::isValidMode_BTv4() {
  auto& t = transport();
  // Only the mode and BTv2 activity are checked. A BTv4 link or attempt is checked by the callers.
  const auto [mode, btv2Scan] = temp_->with([](auto& f) { return std::pair(f.communicationMode, f.isMonitoringBTv2); });
  if (mode == 1) {
    triggerInvalidModeError_Audio();
    return false;
  }
  if (mode == 2 || btv2Scan || t.isConnectedBTv2Device()) {
    triggerInvalidModeError_BTv2();
    return false;
  }
  return true;
}

bool VevErarizController::startAudio() {
  if (!isValidMode_Audio()) return false;
  auto& t = transport();
  t.stopScanBTv2();
  t.stopScanBTv4();
  // Both scan flags are cleared and mode 1 set before the audio controller starts. If it fails,
  // the mode returns to 0 and the state to uninitialized.
  temp_->with([](auto& f) {
    f.isMonitoringBTv2 = false;
    f.isMonitoringBTv4 = false;
  });
  setCommMode(1);
  if (!t.startGA_GenericAudioController()) {
    updateControllerState(kCommLinkUninitialized);
    setCommMode(0);
    return false;
  }
  const int32_t state = state_.load();
  // A command or print already under way keeps its state, so starting audio does not mark it Idle.
  if (state != kWaitingForResponse && state != kPrinting) updateControllerState(kIdle);
  setCommMode(1);
  if (auto l = legacy()) l->updateRezOvodu0ControllerState(kIdle);
  return true;
}

void VevErarizController::stopAudio() {
  // This does nothing unless audio is the active mode.
  if (getCurrentCommMode() != 1) return;
  ResetTimerAndResetTempData();
  transport().stopGA_GenericAudioController();
  updateControllerState(kCommLinkUninitialized);
  setCommMode(0);
}

bool VevErarizController::isDevicePresent() {
  // Presence is judged by the active mode's link; mode 0 always reports false.
  switch (getCurrentCommMode()) {
    case 1: return transport().isDevicePresent();
    case 2: return transport().isConnectedBTv2Device();
    case 3: return transport().isConnectedBTv4Device();
    default: return false;
  }
}

bool VevErarizController::isAllowMicrophoneUsage() { return transport().isAllowMicrophoneUsage(); }

void VevErarizController::onDevicePlugged() { PS_onAudioPlugged({}); }

void VevErarizController::onDeviceUnplugged() { PS_onAudioUnplugged({}); }

void VevErarizController::onAudioStateChange(int32_t state) {
  if (state == 2) handleWaitingForResultCmd();
}

void VevErarizController::onEvent(int32_t code) {
  // Codes 1, 2 and 11 end the audio mode; 11 does so through stopAudio. Codes 13 and 14 raise
  // errors without resetting timers. Codes 4, 9 and any other unlisted code are ignored.
  switch (code) {
    case 0:
      ResetTimerAndResetTempData();
      if (getCurrentCommMode() == 1) PS_onAudioNoDeviceDetected({});
      break;
    case 1:
      ResetTimerAndResetTempData();
      setCommMode(0);
      raiseError(60, "VevErarizErrorType_AudioFailToStart: Initialization fail");
      break;
    case 2:
      ResetTimerAndResetTempData();
      setCommMode(0);
      raiseError(60, "VevErarizErrorType_AudioFailToStart: Err_FTS_1");
      break;
    case 3:
    case 8:
      ResetTimerAndResetTempData();
      break;
    case 5:
      PS_onAudioInterrupted({});
      break;
    case 6:
      ResetTimerAndResetTempData();
      raiseError(69, "VevErarizErrorType_AudioNotYetStarted: Err_FTS_2");
      break;
    case 7:
      ResetTimerAndResetTempData();
      raiseError(69, "VevErarizErrorType_AudioNotYetStarted: Err_FTS_3");
      break;
    case 10:
      ResetTimerAndResetTempData();
      raiseError(57, "VevErarizErrorType_Unknown: Err_UKN_4");
      break;
    case 11:
      ResetTimerAndResetTempData();
      stopAudio();
      raiseError(71, "ErrorType_AudioFailToStart_OtherAudioIsPlaying");
      break;
    case 12:
      ResetTimerAndResetTempData();
      raiseError(55, "VevErarizErrorType_CommError: CRC");
      break;
    case 13:
      raiseError(55, "VevErarizErrorType_CommError: Command format error 1.");
      break;
    case 14:
      raiseError(55, "VevErarizErrorType_CommError: Command format error 2.");
      break;
    default:
      break;
  }
}
