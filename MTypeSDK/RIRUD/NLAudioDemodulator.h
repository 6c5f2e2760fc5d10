#pragma once
// The demodulator of what an audio-jack reader sends on the microphone line:
// plain functions over signed 16-bit samples at 48000 a second, plus one
// process-wide sync record.
//
// A sync detector watches captured buffers for a run of nine like half-waves
// and records which of four width classes the reader uses; the samples are
// collected until the line goes quiet; a biphase decoder (classes 0 and 2) or
// a period decoder (classes 1 and 3) turns them into bits; the bits become
// bytes with an even parity bit each (a stream sent inverted is recognised by
// its first parity bit); frames whose parity and check byte are right are
// handed on.
//
// Half-waves are runs between sign changes. The "strict" cut ends a half-wave
// at the first sample not strictly of its sign; the "loose" cut only at the
// first sample strictly of the opposite sign. A half-wave counts only when
// its peak is beyond +-5000 (the biphase decoder accepts +-5000 itself).
//
// Every store is bounded: the capture holds 50000 samples, a decoding run
// 4000 bits, and the frames of one capture share 516 bytes; a frame that does
// not fit is dropped.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/foundation/value.h"

inline constexpr int32_t kFskAmplitude = 5000;
inline constexpr size_t kFskCaptureSamples = 50000;
inline constexpr size_t kFskMaxBits = 4000;
inline constexpr size_t kFskFrameArea = 516;
inline constexpr int32_t kFskMaxFrames = 3;

// Where the last sync run began in the samples searched, and its class
// (-1 for none).
struct FskSyncRecord {
  std::atomic<int32_t> start{-1};
  std::atomic<int32_t> cls{-1};
  void set(int32_t s, int32_t c) {
    start.store(s);
    cls.store(c);
  }
};
FskSyncRecord& fskSyncRecord();

// The frames of one decoding run.
struct FskFrames {
  int32_t count = 0;
  uint8_t area[kFskFrameArea] = {};
  size_t used = 0;
  size_t offset[kFskMaxFrames] = {};
  size_t length[kFskMaxFrames] = {};
  void clear() {
    count = 0;
    used = 0;
  }
  platform::Bytes frame(int32_t i) const {
    return platform::Bytes(area + offset[i], area + offset[i] + length[i]);
  }
};

// What the preamble finders measure.
struct FskPreamble {
  int32_t start = -1;
  int32_t avgHalf = 0;
  int32_t avgPeriod = 0;
  int32_t halfMin = 0;
  int32_t halfMax = 0;
  int32_t periodMax = 0;
  int32_t cls = -1;
};

// The capture store of the engine: state 0 waiting for a sync, 1 collecting.
struct FskCaptureStore {
  int32_t state = 0;
  uint32_t index = 0;
  int16_t samples[kFskCaptureSamples] = {};
};

int32_t fskFindSyncStart(const int16_t* samples, int32_t first, int32_t end);
int32_t fskTailHasSignal(const int16_t* samples, int32_t first, int32_t end);

int32_t fskFindPreamble(const int16_t* samples, int32_t first, int32_t end, FskPreamble* measures);
void fskMeasurePreamble(int32_t start, int32_t sum, int32_t count, FskPreamble* measures);
int32_t fskFindPreambleByClass(const int16_t* samples, int32_t first, int32_t end, int32_t cls,
                               FskPreamble* measures);
void fskMeasurePreambleByClass(int32_t start, int32_t sum, int32_t count, int32_t cls, FskPreamble* measures);

// The bits of the period decoder from a measured preamble's start: answers
// the count stored in `bits` (at most kFskMaxBits) and where decoding
// stopped.
int32_t fskDecodePeriodBits(const int16_t* samples, int32_t count, const FskPreamble& preamble, uint8_t* bits,
                            int32_t* stoppedAt);

int32_t fskDecodeHalfWaves(const int16_t* samples, int32_t count, FskFrames* frames);
int32_t fskDecodePeriods(const int16_t* samples, int32_t first, int32_t count, FskFrames* frames);
int32_t fskDecodeSamples(const int16_t* samples, int32_t count, FskFrames* frames);
int32_t fskAssembleBytes(const uint8_t* bits, int32_t count, FskFrames* frames);

// Decodes a finished capture and hands each frame, in order, to `deliver`;
// stops at the first frame shorter than 6 bytes.
void fskDispatchFrames(const int16_t* samples, int32_t count,
                       const std::function<void(const platform::Bytes&)>& deliver);

// One captured buffer of n samples through the store (the capture algorithm):
// answers true when the capture finished with this buffer; the store's
// samples [0, *finishedCount) are then to be dispatched, after which
// fskCaptureReset clears the store.
bool fskCaptureBuffer(FskCaptureStore& store, const int16_t* samples, uint32_t n, uint32_t* finishedCount);
void fskCaptureReset(FskCaptureStore& store);
