/*
 * Builds the audio-jack waveforms from two-byte frames of opposite phase. Edges make a carrier
 * period, periods make the two bit shapes and the 0-bit carrier runs, and a command's frame bits
 * sit between carrier runs. The send and power-on builders nest a command builder, then pad with
 * silence to whole playback blocks. Each builder fills only its own buffer; carrier runs are built
 * once per length and thread and copied in.
 */
#include "MTypeSDK/RIRUD/NLFSKWaveData.h"

#include "MTypeSDK/RIRUD/NLAudioFrames.h"

using platform::Bytes;

namespace {

constexpr int64_t kBlockBytes = 9600;  // 100 ms of playback
constexpr uint8_t kSilentSample = 0x80;

void appendFrames(Bytes& out, int64_t frames, uint8_t left, uint8_t right) {
  for (int64_t i = 0; i < frames; ++i) {
    out.push_back(left);
    out.push_back(right);
  }
}

void appendHigh(Bytes& out, int64_t frames) { appendFrames(out, frames, 0x00, 0xFF); }
void appendLow(Bytes& out, int64_t frames) { appendFrames(out, frames, 0xFF, 0x00); }

// Each period adds 40 bytes, so carrier(100) adds 4000. The reference points into a thread-local
// vector that a new length can grow and move, so copy from it before the next call on the same
// thread.
const Bytes& carrier(int64_t periods) {
  // The lead-ins and lead-outs come in a few fixed lengths; build each once.
  thread_local std::vector<std::pair<int64_t, Bytes>> cache;
  for (const auto& [n, bytes] : cache)
    if (n == periods) return bytes;
  NLFSKPowerSequenceData data(periods);
  data.fill();
  cache.emplace_back(periods, data.waveData());
  return cache.back().second;
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

NLAbstractWaveData* NLAbstractWaveData::fill() { return this; }

bool NLAbstractWaveData::isFilled() const {
  // An empty buffer always counts as unbuilt, so a builder whose fill size is 0 builds on its
  // first fill and then keeps what it built.
  return !waveData_.empty() && static_cast<int64_t>(waveData_.size()) >= fillSize_;
}

bool NLAbstractWaveData::clear() {
  waveData_ = Bytes();
  if (fillSize_ > 0) waveData_.reserve(static_cast<size_t>(fillSize_));
  return true;
}

void NLAbstractWaveData::padToBlocks() {
  const auto length = static_cast<int64_t>(waveData_.size());
  // Rounds up: 10000 bytes become 19200 with 9200 silent bytes, 9600 stays 9600, and an empty
  // buffer stays empty.
  fillSize_ = (length + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
  waveData_.resize(static_cast<size_t>(fillSize_), kSilentSample);
}

NLAbstractWaveData* NLRisingEdgeData::fill() {
  if (!isFilled()) appendHigh(waveData_, fillSize_ / 2);
  return this;
}

NLAbstractWaveData* NLFaillingEdgeData::fill() {
  if (!isFilled()) appendLow(waveData_, fillSize_ / 2);
  return this;
}

NLAbstractWaveData* NLFSKUnitData::fill() {
  if (!isFilled()) {
    NLRisingEdgeData rising(cycle_ / 2);
    NLFaillingEdgeData falling(cycle_ / 2);
    append(waveData_, rising.fill()->waveData());
    append(waveData_, falling.fill()->waveData());
  }
  return this;
}

NLFSKPowerSequenceData::NLFSKPowerSequenceData(int64_t cycle) : NLWaveUnitData(cycle) { fillSize_ = 40 * cycle; }

NLAbstractWaveData* NLFSKPowerSequenceData::fill() {
  if (!isFilled()) {
    waveData_.reserve(waveData_.size() + static_cast<size_t>(fillSize_));
    for (int64_t i = 0; i < cycle_; ++i) {
      appendHigh(waveData_, sequence_ / 2);
      appendLow(waveData_, sequence_ / 2);
    }
  }
  return this;
}

NLFSKAudioBitData::NLFSKAudioBitData() {
  NLFSKUnitData zero(20);
  NLFSKUnitData one(14);
  bit0Value = zero.fill()->waveData();
  bit1Value = one.fill()->waveData();
}

NLAbstractWaveData* NLFSKCmdData::fill() {
  if (isFilled()) return this;
  const NLFSKAudioBitData bits;
  append(waveData_, carrier(100));
  const Bytes frame = NLCmdFramePackerFactory::pack(cmd_);
  for (uint8_t byte : frame)
    for (int j = 0; j < 8; ++j) append(waveData_, bits.fillAudioData((byte >> j) & 1));
  append(waveData_, carrier(64));
  return this;
}

NLAbstractWaveData* NLFSKSendCmdData::fill() {
  append(waveData_, carrier(300));
  NLFSKCmdData command(cmd_);
  append(waveData_, command.fill()->waveData());
  append(waveData_, carrier(128));
  padToBlocks();
  return this;
}

NLFSKPowerOnData::NLFSKPowerOnData(int64_t fillSize) : NLAbstractWaveData(fillSize) {
  // The prepared waveform already carries NLFSKCmdData's own runs of 100 and 64 carrier periods.
  NLFSKCmdData prepared(Bytes{0x3D, 0x00});
  preCmdData_ = prepared.fill()->waveData();
}

NLAbstractWaveData* NLFSKPowerOnData::fill() {
  if (isFilled()) return this;
  append(waveData_, carrier(1700));
  append(waveData_, preCmdData_);
  // padToBlocks sets the fill size to the padded length, so a later fill finds the waveform built
  // and returns it unchanged.
  padToBlocks();
  return this;
}
