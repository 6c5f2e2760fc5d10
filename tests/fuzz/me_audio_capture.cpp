// Microphone samples from the headset jack through the ME audio capture path
// the phone runs on every buffer: the capture store, then the demodulator's
// frame dispatch when a capture finishes. Input: little-endian 16-bit samples,
// handed over in buffers whose size the first byte chooses.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "MTypeSDK/RIRUD/NLAudioDemodulator.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint32_t buffer = 64u + in.byte() * 32u;
  const platform::Bytes raw = in.rest();
  std::vector<int16_t> samples(raw.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
  samples.resize((samples.size() + buffer - 1) / buffer * buffer, 0);

  static auto store = std::make_unique<FskCaptureStore>();
  fskCaptureReset(*store);
  for (size_t at = 0; at < samples.size(); at += buffer) {
    uint32_t count = 0;
    if (fskCaptureBuffer(*store, samples.data() + at, buffer, &count)) {
      if (count > kFskCaptureSamples) std::abort();
      size_t bytes = 0;
      fskDispatchFrames(store->samples, static_cast<int32_t>(count),
                        [&](const platform::Bytes& frame) { bytes += frame.size(); });
      if (bytes > count) std::abort();  // a frame takes many samples a byte
      fskCaptureReset(*store);
    }
  }
  return 0;
}
