// The TLV and DOL helpers of the EMV transport over reader data: raw bytes,
// their hex text and the input read as hex text itself, and the
// mapping-byte reply format with a layout taken from the input.

#include "fuzz_support.h"
#include "readers/emv/transport/transport_toolbox.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using Toolbox = GA_TransportToolbox;
  fuzz::Input in(data, size);
  const uint8_t mode = in.byte();

  if (mode & 0x80) {
    // Mapping-byte reply: up to eight fields of fixed or self-described length.
    platform::Array layout;
    const int fields = mode & 0x07;
    for (int i = 0; i < fields; ++i) {
      uint8_t length = in.byte();
      layout.push_back(platform::Dictionary{{"f" + std::to_string(i), length == 0xFF ? -1 : int{length}}});
    }
    Toolbox::decodeMappingByteCommandFormat(in.rest(), layout);
    return 0;
  }

  platform::Bytes bytes = in.rest();
  const std::string hex = Toolbox::nsDataToHexString(bytes);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());

  Toolbox::convertTlvUnsignedCharDataToDict(bytes.data(), static_cast<int32_t>(bytes.size()), mode % 3);
  Toolbox::convertTlvDataToDict(bytes);
  for (std::string_view h : {std::string_view(hex), text}) {
    Toolbox::convertTlvHexStringToDict(h);
    Toolbox::convertTlvHexStringToArrayOfDict(h);
    Toolbox::decodeTlv(h);
    Toolbox::filterTlv(h, {"9F26", "5A", "57", "DF75"});
  }
  auto dict = Toolbox::convertTlvHexStringToDict(hex);
  Toolbox::convertTlvDictToHexString(dict);

  std::vector<std::string> tags;
  for (size_t i = 0; i + 4 <= hex.size() && tags.size() < 16; i += 4) tags.push_back(hex.substr(i, 4));
  Toolbox::convertTagArrayToDolData(tags, (mode & 1) != 0);
  return 0;
}
