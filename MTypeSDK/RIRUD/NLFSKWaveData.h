#pragma once
// The waveforms the phone plays to an audio-jack reader, as raw sample bytes
// for the audio engine: 48000 frames a second, two unsigned 8-bit channels in
// opposite phase ("high" frame 00 FF, "low" frame FF 00, silence 80 80).
//
// Frequency-shift keying with one carrier period per bit: a 0 is a period of
// 20 frames, a 1 one of 14, bytes least significant bit first, with runs of
// the 0-bit carrier before and after. Each builder keeps its waveform in a
// growing buffer; fill() builds it once (a send waveform builds on every call,
// appending again).

#include <cstdint>
#include <memory>

#include "platform/foundation/value.h"

class NLAbstractWaveData {
 public:
  NLAbstractWaveData() = default;
  explicit NLAbstractWaveData(int64_t fillSize) : fillSize_(fillSize) {}
  virtual ~NLAbstractWaveData() = default;

  // Builds the waveform unless it is already built; answers the object.
  virtual NLAbstractWaveData* fill();
  // Empties the waveform (keeping room for fillSize bytes).
  bool clear();

  const platform::Bytes& waveData() const { return waveData_; }
  void setWaveData(platform::Bytes data) { waveData_ = std::move(data); }
  int64_t fillSize() const { return fillSize_; }
  void setFillSize(int64_t size) { fillSize_ = size; }

 protected:
  // True when the waveform is already built (not empty, at least fillSize).
  bool isFilled() const;
  // Pads with silence to whole 100 ms blocks of playback (9600 bytes) and
  // makes that the fill size.
  void padToBlocks();

  platform::Bytes waveData_;
  int64_t fillSize_ = 0;
};

class NLWaveUnitData : public NLAbstractWaveData {
 public:
  // `cycle` frames: a fill size of 2 * cycle bytes.
  explicit NLWaveUnitData(int64_t cycle) : NLAbstractWaveData(2 * cycle), cycle_(cycle) {}
  int64_t cycle() const { return cycle_; }

 protected:
  int64_t cycle_;
};

class NLRisingEdgeData : public NLWaveUnitData {
 public:
  using NLWaveUnitData::NLWaveUnitData;
  NLAbstractWaveData* fill() override;
};

class NLFaillingEdgeData : public NLWaveUnitData {
 public:
  using NLWaveUnitData::NLWaveUnitData;
  NLAbstractWaveData* fill() override;
};

// One carrier period: cycle / 2 high frames, then cycle / 2 low frames.
class NLFSKUnitData : public NLWaveUnitData {
 public:
  using NLWaveUnitData::NLWaveUnitData;
  NLAbstractWaveData* fill() override;
};

// `cycle` periods of the 0-bit carrier (20 frames each).
class NLFSKPowerSequenceData : public NLWaveUnitData {
 public:
  explicit NLFSKPowerSequenceData(int64_t cycle);
  NLAbstractWaveData* fill() override;
  int64_t sequence() const { return sequence_; }

 private:
  int64_t sequence_ = 20;
};

class NLAbstractBitData {
 public:
  virtual ~NLAbstractBitData() = default;
  // The 1-bit waveform for a non-zero argument, else the 0-bit one.
  const platform::Bytes& fillAudioData(int32_t bit) const { return bit ? bit1Value : bit0Value; }
  platform::Bytes bit0Value;
  platform::Bytes bit1Value;
};

// Bit 0: a period of 20 frames (2400 Hz); bit 1: a period of 14 frames.
class NLFSKAudioBitData : public NLAbstractBitData {
 public:
  NLFSKAudioBitData();
};

class NLAbstractCmdData : public NLAbstractWaveData {
 public:
  explicit NLAbstractCmdData(platform::Bytes cmd) : cmd_(std::move(cmd)) {}
  const platform::Bytes& cmd() const { return cmd_; }

 protected:
  platform::Bytes cmd_;
};

// One framed command: 100 carrier periods, the command frame's bits, 64
// carrier periods.
class NLFSKCmdData : public NLAbstractCmdData {
 public:
  using NLAbstractCmdData::NLAbstractCmdData;
  NLAbstractWaveData* fill() override;
};

// The playable waveform of one audio link frame: 300 carrier periods, the
// framed command, 128 carrier periods, silence to whole 9600-byte blocks.
// Builds (appends) on every fill.
class NLFSKSendCmdData : public NLAbstractWaveData {
 public:
  explicit NLFSKSendCmdData(platform::Bytes cmd) : cmd_(std::move(cmd)) {}
  NLAbstractWaveData* fill() override;
  void setCmd(platform::Bytes cmd) { cmd_ = std::move(cmd); }
  const platform::Bytes& cmd() const { return cmd_; }

 private:
  platform::Bytes cmd_;
};

// The power-on waveform: 1700 carrier periods (0.71 s), then the prepared
// command's waveform (3D 00 unless replaced), silence to whole blocks.
class NLFSKPowerOnData : public NLAbstractWaveData {
 public:
  explicit NLFSKPowerOnData(int64_t fillSize);
  NLAbstractWaveData* fill() override;
  void setPreCmdData(platform::Bytes data) { preCmdData_ = std::move(data); }
  const platform::Bytes& preCmdData() const { return preCmdData_; }

 private:
  platform::Bytes preCmdData_;
};
