// Track-data packets of the EMV readers, decoded for each client code, and
// the format-0x65 decoders on their own.

#include "fuzz_support.h"
#include "readers/emv/transport/transport_toolbox.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const int32_t clientCode = in.byte() % 15;
  platform::Bytes packet = in.rest();
  GA_TransportToolbox::decodeTrackDataPacketFormat(packet, clientCode);
  GA_TransportToolbox::decodeTrackDataPacketFormat_0x65(packet);
  GA_TransportToolbox::decodeTlv_FID65_ZUdorar(packet);
  return 0;
}
