// The transport controller's sends over the headset jack: the gate, framed
// commands, the channel command of client code 13, tones and the power signal.

#include <cmath>
#include <cstdio>

#include "readers/emv/transport/generic_audio_controller.h"

using platform::Bytes;
using platform::Dictionary;
using platform::Value;

// The gate every tone send passes. It fails with raise(7) once the controller is released, and
// with raise(0) when there is no audio controller or no headset is plugged in; both checks come
// before any session is touched. Only after the audio session activates does it start the
// controller, and only while started_ is false, so later calls return true without starting again.
bool GA_GenericAudioController::isPassedSignalGenerateChecking() {
  if (released_) {
    raise(7);
    return false;
  }
  auto a = audioController();
  if (!a || !a->IsHeadSetPluggedIn()) {
    raise(0);
    return false;
  }
  // A refused activation publishes the session's event (7, or 501 with other
  // audio playing), which reaches the driver as event 2 or 11.
  if (!a->activateAudioSession()) return false;
  if (started_) return true;
  return startGA_GenericAudioController();
}

// Debug texts are cleared before the gate, so a refused send still leaves both debug strings
// empty; volume polling begins only once the gate has passed.
bool GA_GenericAudioController::beginAudioSend() {
  clearDebugTexts();
  if (!isPassedSignalGenerateChecking()) return false;
  if (auto a = audioController()) a->startPollingUpdateAudioVolume();
  return true;
}

// The frame's sample count is the sample rate over the output frequency, times 8, per byte,
// truncated and then doubled. With 44100 Hz and 2205 Hz that is 160 per byte, so a 10-byte frame
// gives 1600 and returns 3200. A missing generator or builder, or a frequency of zero or less,
// gives 0 without dividing.
int32_t GA_GenericAudioController::waveLengthFor(size_t byteCount) const {
  auto g = generator();
  auto b = objCommandFormatBuilder();
  if (!g || !b || b->outputFrequency() <= 0) return 0;
  const double perByte = g->getSampleRate() / b->outputFrequency() * 8.0;
  return static_cast<int32_t>(perByte * static_cast<double>(byteCount)) * 2;
}

// Each entry marks the command as sent, not received; nothing is kept while history is off.
void GA_GenericAudioController::recordSend(uint8_t cmd, bool isResend) {
  if (!historyEnabled_) return;
  addHistory(Dictionary{{"cCmdID", static_cast<int>(cmd)}, {"isReceived", false}, {"isResend", isResend}});
}

// Same send with command format 0.
void GA_GenericAudioController::GenerateCommand(uint8_t cmd, bool isResend, const Bytes& dataOut) {
  GenerateCommand(cmd, isResend, dataOut, 0);
}

void GA_GenericAudioController::GenerateCommand(uint8_t cmd, bool isResend, const Bytes& dataOut,
                                                int32_t commandFormat) {
  if (!beginAudioSend()) return;
  auto b = objCommandFormatBuilder();
  auto g = generator();
  if (!b || !g) return;
  const int32_t code = clientCode_;
  // Only client code 4, and command 0x50 under client code 13, take the builder's full form with
  // both flags set and the given format; every other case ignores commandFormat.
  const bool framed = code == 4 || (cmd == 0x50 && code == 13);
  const auto frame = framed ? b->getWholeCommandData(cmd, isResend, dataOut, true, true, commandFormat)
                            : b->getWholeCommandData(cmd, isResend, dataOut);
  // Nothing to play for this client code (or this command): nothing is announced.
  if (!frame) return;
  // History and the state change to 2 follow the tone, so a send that stopped earlier records
  // nothing and announces nothing.
  g->GenerateTone_Command(*frame, waveLengthFor(frame->size()));
  recordSend(cmd, isResend);
  TriggerCallback_AudioStateChange(2);
}

void GA_GenericAudioController::GenerateAudioCommand(const Dictionary& command) {
  // Only client code 13 builds from a dictionary; any other code returns before the gate, so the
  // debug texts stay as they were.
  if (clientCode_ != 13) return;
  if (!beginAudioSend()) return;
  auto b = objCommandFormatBuilder();
  auto g = generator();
  if (!b || !g) return;
  const Bytes frame = b->getWholeCommandData_C11(command);
  const Value* fsk = command.find("isFSK");
  // Mode 2 only when "isFSK" is present and true; a missing key gives 0.
  const int32_t mode = fsk && fsk->asBool(false) ? 2 : 0;
  g->GenerateTone_Command(frame, waveLengthFor(frame.size()), mode);
  if (historyEnabled_) {
    const Value* id = command.find("apiCommandID");
    const Value* resend = command.find("isResend");
    // Both keys must be present, and their values are stored as given rather than converted; the
    // size check runs after the lock is released, whether or not an entry was added.
    if (id && resend) {
      {
        platform::MutexLock lock(mutex_);
        history_.emplace_back(Dictionary{{"isReceived", false}, {"cCmdID", *id}, {"isResend", *resend}});
      }
    }
    checkCommandHistorySize();
  }
  TriggerCallback_AudioStateChange(2);
}

// The hz tone for the given seconds and the frame go out in one generator call; unlike
// GenerateCommand, no history entry is recorded.
void GA_GenericAudioController::GenerateTone_FreqAndCommand(double hz, double seconds, uint8_t cmd, bool isResend,
                                                            const Bytes& dataOut) {
  if (!beginAudioSend()) return;
  auto b = objCommandFormatBuilder();
  auto g = generator();
  if (!b || !g) return;
  const auto frame = b->getWholeCommandData(cmd, isResend, dataOut);
  if (!frame) return;
  g->GenerateTone_FreqAndCommand(hz, seconds, *frame, waveLengthFor(frame->size()));
  TriggerCallback_AudioStateChange(2);
}

// Adds FF, a count byte of 9 - f, 8 - f zeros and a CRC8 over everything before it. Two data bytes
// give n = 5 and f = 5, so FF 04 00 00 00 plus the CRC makes 8 bytes. Six bytes give n = 9 and f =
// 1, so FF 08, seven zeros and the CRC make 16. When n is a multiple of 8, f is 0 and a full 8
// zeros are added, so five bytes also become 16.
Bytes GA_GenericAudioController::padFormat2Data(const Bytes& data) {
  const size_t n = data.size() + 3;
  const size_t f = n < 8 ? n : n % 8;
  Bytes padded = data;
  padded.push_back(0xFF);
  padded.push_back(static_cast<uint8_t>(9 - f));
  padded.insert(padded.end(), 8 - f, 0x00);
  padded.push_back(CalculateCrc8(padded));
  return padded;
}

void GA_GenericAudioController::GenerateTone_FreqAndCommand(double hz, double seconds, uint8_t cmd, bool isResend,
                                                            const Bytes& dataOut, int32_t commandFormat) {
  if (!beginAudioSend()) return;
  auto b = objCommandFormatBuilder();
  auto g = generator();
  if (!b || !g) return;
  Bytes data = dataOut;
  // Only format 2 under client code 0 pads the data and passes it through getTempData3; otherwise
  // the payload reaches the builder unchanged.
  if (commandFormat == 2 && clientCode_ == 0) data = getTempData3(padFormat2Data(dataOut));
  const auto frame = b->getWholeCommandData(cmd, isResend, data, true, true, commandFormat);
  if (!frame) return;
  g->GenerateTone_FreqAndCommand(hz, seconds, *frame, waveLengthFor(frame->size()));
  TriggerCallback_AudioStateChange(2);
}

void GA_GenericAudioController::GenerateTone_Frequency(double hz, double seconds) {
  if (!beginAudioSend()) return;
  char text[48];
  // The debug send text shows the frequency with no decimals in place of a hex frame; 1000.4 shows
  // as "1000".
  std::snprintf(text, sizeof text, "%.0f", hz);
  if (auto b = objCommandFormatBuilder()) b->setDebug_SendHexString(text);
  if (auto g = generator()) g->GenerateTone_Frequency(hz, seconds);
  TriggerCallback_AudioStateChange(2);
}

void GA_GenericAudioController::GenerateTone_Frequency(double hz1, double seconds1, double hz2, double seconds2) {
  if (!beginAudioSend()) return;
  char text[96];
  // Two tones show as, for example, "1200 + 2400".
  std::snprintf(text, sizeof text, "%.0f + %.0f", hz1, hz2);
  if (auto b = objCommandFormatBuilder()) b->setDebug_SendHexString(text);
  if (auto g = generator()) g->GenerateTone_Frequency(hz1, seconds1, hz2, seconds2);
  TriggerCallback_AudioStateChange(2);
}

void GA_GenericAudioController::startPowerSignal() {
  // Goes through the gate only: no debug clearing, no volume polling and no state change.
  if (!isPassedSignalGenerateChecking()) return;
  if (auto g = generator()) g->GenerateTone_PlayNonStopPowerFreq();
}

void GA_GenericAudioController::stopPowerSignal() {
  // Stopping skips the gate, so it also runs after release or with the headset out.
  if (auto g = generator()) g->GenerateTone_PlayZero();
}
