// Microphone samples through the EMV transport's Manchester decoder, in the
// cycle sizes the audio unit uses, at the rate and end rule the first byte
// chooses; every result slot is collected.

#include "fuzz_support.h"
#include "readers/emv/transport/audio_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t choice = in.byte();
  static constexpr double kRates[] = {7350, 4000, 3000, 2000};
  AE1_DecoderController decoder;
  decoder.SetDataRate(kRates[choice & 0x03]);
  if (choice & 0x04)
    decoder.setDecodeMethod_EndDetectByLength();
  else
    decoder.setDecodeMethod_EndDetectBySlience();
  const platform::Bytes rest = in.rest();
  std::vector<int16_t> samples(rest.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(rest[2 * i] << 8 | rest[2 * i + 1]);
  // Each sample held for a few frames, so short inputs still make bits; then silence.
  const size_t hold = 1 + (choice >> 4);
  std::vector<int16_t> cycle;
  for (int16_t s : samples) cycle.insert(cycle.end(), hold, s);
  cycle.insert(cycle.end(), 4096, 0);
  for (size_t at = 0; at < cycle.size(); at += 512) {
    const size_t n = std::min<size_t>(512, cycle.size() - at);
    decoder.decodeSignal(cycle.data() + at, static_cast<uint32_t>(n));
    while (!decoder.getSignalResult().empty()) {
    }
  }
  return 0;
}
