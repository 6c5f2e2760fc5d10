// Ostrel reply frames through the reply decoder, with the decoder state the
// first byte chooses (device kind, card-read and control modes, key repair,
// diagnostics), and through the reply accessors.

#include <cstdlib>

#include "fuzz_support.h"
#include "readers/ostrel/handle_data.h"
#include "readers/ostrel/ostrel_reply_access.h"
#include "readers/ostrel/ostrel_reply_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t choice = in.byte();
  OstrelDecoderState state;
  state.deviceKind = choice & 0x01 ? 5 : -1;
  state.cardReadMode = choice >> 1 & 0x03;
  state.controlMode = choice >> 3 & 0x03;
  state.repairActive = choice & 0x20;
  state.debug = choice & 0x40;
  const platform::Bytes frame = in.rest();

  static OstrelResultData record;
  OstrelReplyDecoder::ParseResult(frame, record, state);
  if (record.rawFrameLen < 0 || record.rawFrameLen > 1024) std::abort();

  uint8_t pin[50], cd[200], pan[8], rand[20];
  int cdLen = 0, randLen = 0;
  HandleData::GetEnPinData(frame, pin);
  OstrelReplyAccess::getEn23CiDao(frame, cd, cdLen, pan, rand, randLen);
  return 0;
}
