#pragma once
// Built-in keys of the EMV transport, kept as one overridable setting.
// Never log these values and never use them for anything but what is noted here.

#include <string>

struct EmvTransportSettings {
  // Two-key triple-DES key (hex) shared with the older readers: track packets of
  // formats 0x60 and 0x65 are deciphered with it, format-2 commands of client code 0
  // are enciphered with it.
  std::string fixedCipherKeyHex = "7E2C4A58D0F3B6917C5E8A2D4F60B3C8";
  // Channel key of the C11 frame (4 bytes, hex). Channel encryption is never switched
  // on by any driver and this key cannot key triple DES, so it is not used.
  std::string channelKeyHex = "90A7C3E5";
};

// The settings in force (a copy; thread-safe).
EmvTransportSettings emvTransportSettings();
// Replaces the settings (deployments and tests); a default-constructed value restores
// the defaults.
void setEmvTransportSettings(EmvTransportSettings settings);
