/*
 * Joins one audio render unit to two decoder controllers and a command generator. Each render
 * cycle pulls the recorded stereo frames, keeps the left channel as 16-bit mono, lets the
 * generator fill the output, and then feeds the samples to decoder1_ and, when its rate is
 * positive, to decoder2_. Creating, starting, stopping and disposing of the unit run under
 * unitMutex_ and toggle hasUnit_, which render checks before doing anything. Settings go to both
 * decoders, and getSignalResult prefers decoder1_'s packet.
 */
#include "readers/emv/transport/audio_player_recorder.h"

#include <algorithm>
#include <cstdio>

#include "platform/audio/queues.h"
#include "platform/audio/session.h"
#include "platform/foundation/log.h"
#include "readers/emv/transport/audio_session_controller.h"
#include "readers/emv/transport/transport_toolbox.h"

namespace audio = platform::audio;

namespace {

// Stereo 16-bit big-endian frames: what the synthesizer writes. The stand-in
// unit has one format both ways, so the microphone arrives in it too and the
// left channel is taken as the mono input.
const audio::StreamFormat kUnitFormat{44100, 2, 16, true, true};

void logLine(const std::string& text) { platform::log::info(kGALogTag, text); }

}  // namespace

AE1_AudioPlayerAndRecorder::AE1_AudioPlayerAndRecorder()
    : decoder1_(std::make_unique<AE1_DecoderController>()), decoder2_(std::make_unique<AE1_DecoderController>()) {
  decoder1_->setDecodeMethod_EndDetectByLength();
  decoder2_->setDecodeMethod_EndDetectByLength();
}

// hasUnit_ is cleared first, so render calls that begin after this point return at once.
AE1_AudioPlayerAndRecorder::~AE1_AudioPlayerAndRecorder() {
  platform::MutexLock lock(unitMutex_);
  hasUnit_ = false;
  if (unit_) {
    if (unit_->stop() != audio::kNoErr) logLine("AudioLog - Error 30");
    unit_->dispose();
    unit_.reset();
  }
}

void AE1_AudioPlayerAndRecorder::SetCommandGenerator(std::shared_ptr<AE1_CommandGenerator> generator) {
  commander_.store(std::move(generator));
}

void AE1_AudioPlayerAndRecorder::setDecodeMethod_EndDetectByLength() {
  decoder1_->setDecodeMethod_EndDetectByLength();
  decoder2_->setDecodeMethod_EndDetectByLength();
}

void AE1_AudioPlayerAndRecorder::setDecodeMethod_EndDetectBySlience() {
  decoder1_->setDecodeMethod_EndDetectBySlience();
  decoder2_->setDecodeMethod_EndDetectBySlience();
}

void AE1_AudioPlayerAndRecorder::setBatchMode(int32_t count) {
  decoder1_->setBatchMode(count);
  decoder2_->setBatchMode(count);
}

void AE1_AudioPlayerAndRecorder::SetDataRate(double rate) {
  decoder1_->SetDataRate(rate);
  // -1 switches decoder2_ off: render skips it because its rate is not positive, and applySettings
  // ignores the value.
  decoder2_->SetDataRate(-1);
}

void AE1_AudioPlayerAndRecorder::SetDataRate(double rate, double dataRate2) {
  decoder1_->SetDataRate(rate);
  decoder2_->SetDataRate(dataRate2);
}

platform::Bytes AE1_AudioPlayerAndRecorder::getSignalResult() const {
  platform::Bytes result = decoder1_->getSignalResult();
  // receivedFrequency_ follows the decoder last asked, so after an empty first result it ends with
  // decoder2_'s rate.
  if (receivedFrequency_ != decoder1_->inputDataRate()) receivedFrequency_ = decoder1_->inputDataRate();
  if (!result.empty()) return result;
  result = decoder2_->getSignalResult();
  if (receivedFrequency_ != decoder2_->inputDataRate()) receivedFrequency_ = decoder2_->inputDataRate();
  return result;
}

// On a failed set-up, the unit is disposed of and the session is switched off and on again.
// Nothing retries the set-up here.
void AE1_AudioPlayerAndRecorder::audioUnitSetupAndStart() {
  audioUnitStopAndUninitializeAndDispose();
  if (setupAudioUnit()) return;
  audioUnitStopAndUninitializeAndDispose();
  audio::Session::shared().setActive(false);
  audio::Session::shared().setActive(true);
}

bool AE1_AudioPlayerAndRecorder::setupAudioUnit() {
  platform::MutexLock lock(unitMutex_);
  std::shared_ptr<audio::RenderUnit> unit;
  auto fail = [](const char* text) {
    logLine(text);
    TryRecover();
    return false;
  };
  const audio::Status created = audio::RenderUnit::create(
      kUnitFormat, kFramesPerCycle,
      [this](audio::RenderUnit& u, size_t frames, uint8_t* out) { render(u, frames, out); }, &unit);
  if (created != audio::kNoErr || !unit) return fail("AudioLog - Error 8");
  // unit_ is kept before initializing, so a unit that fails later is still disposed of on the next
  // stop.
  unit_ = unit;
  if (unit->initialize() != audio::kNoErr) return fail("AudioLog - Error 9");
  // Set only after initializing succeeds, so render does nothing before the unit is ready.
  hasUnit_ = true;
  if (unit->start() != audio::kNoErr) {
    hasUnit_ = false;
    return fail("AudioLog - Error 7");
  }
  return true;
}

void AE1_AudioPlayerAndRecorder::audioUnitStopAndUninitializeAndDispose() {
  platform::MutexLock lock(unitMutex_);
  hasUnit_ = false;
  if (!unit_) return;
  if (unit_->stop() != audio::kNoErr) logLine("AudioLog - Error 10");
  unit_->dispose();
  unit_.reset();
}

// Restarts the unit by stopping and starting it; failures are only logged.
void AE1_AudioPlayerAndRecorder::startAudioUnit() {
  platform::MutexLock lock(unitMutex_);
  if (!unit_) return;
  if (unit_->stop() != audio::kNoErr) logLine("AudioLog - Error 11");
  if (unit_->start() != audio::kNoErr) logLine("AudioLog - Error 12");
}

void AE1_AudioPlayerAndRecorder::TryRecover() {
  logLine("AudioLog - recovering: the next session set-up starts over");
  AE1_AudioController::ForceResetMagRecorderHasAudioSessionInitializedAfterKillMediaserverd();
}

void AE1_AudioPlayerAndRecorder::render(audio::RenderUnit& unit, size_t frames, uint8_t* out) {
  if (!hasUnit_) return;
  // At most kMaxFramesPerCycle frames are read and decoded per cycle.
  const auto n = static_cast<uint32_t>(std::min<size_t>(frames, kMaxFramesPerCycle));
  // The cycle's record buffer: on the stack, nothing allocated here.
  std::array<uint8_t, 4 * kMaxFramesPerCycle> recorded{};
  std::array<int16_t, kMaxFramesPerCycle> mono;
  // A nonzero status skips both the output and the decoding for this cycle.
  if (audio::Status s = unit.pullInput(n, recorded.data())) {
    char text[48];
    std::snprintf(text, sizeof text, "AELog_Audio_AUR: %d", static_cast<int>(s));
    logLine(text);
    return;
  }
  // Each stereo frame is 4 bytes, left channel first, big-endian. For example, bytes 0xFF and 0x38
  // make 0xFF38, which is -200.
  for (uint32_t i = 0; i < n; ++i)
    mono[i] = static_cast<int16_t>(static_cast<uint16_t>((recorded[4 * i] << 8) | recorded[4 * i + 1]));
  // The output before the decoders: what the stack sends on hearing this
  // cycle's input (a reply's acknowledgement, built on other threads while
  // this one runs on) then always starts in the next cycle. Filled after
  // them, it started in this one whenever those threads were the quicker.
  if (auto g = commander_.load()) g->playerCallbackHandler(n, out);
  decoder1_->decodeSignal(mono.data(), n);
  if (decoder2_->inputDataRate() > 0) decoder2_->decodeSignal(mono.data(), n);
}
