// Ostrel replies heard on the headset jack through their decoder, with the
// decoder state the first two bytes choose (send mode, link, card-read and
// control modes, key repair, a pending KSN read, diagnostics).

#include <cstdlib>

#include "fuzz_support.h"
#include "readers/ostrel/ostrel_audio_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t a = in.byte();
  const uint8_t b = in.byte();
  OstrelAudioDecoderState state;
  state.sendMode = a & 0x03;
  state.f2f4k = a & 0x04;
  state.communicationMode = a >> 3 & 0x03;
  state.cardReadMode = a >> 5 & 0x03;
  state.randomLength = b & 0x1F;
  state.controlMode = b >> 5 & 0x03;
  state.repairActive = a & 0x80;
  state.getKsnPending = b & 0x80;
  state.debug = true;
  state.printList = {platform::Bytes(8, 0x20), platform::Bytes(3, 0x41)};
  const platform::Bytes frame = in.rest();

  static OstrelResultData record;
  (void)OstrelAudioDecoder::ParseResult(frame, record, state);
  if (record.rawFrameLen < 0 || record.rawFrameLen > 1024) std::abort();
  return 0;
}
