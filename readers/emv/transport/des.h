#pragma once
// Single DES and triple DES (EDE) over whole 8-byte blocks, ECB and CBC, without
// fill bytes: callers pad their data themselves.
//
// A key shorter than the cipher needs (8 bytes for DES, 16 for triple DES), an IV
// shorter than 8 bytes, or data that is not a whole number of blocks gives an
// empty result; callers treat empty as failure. Empty data gives empty output.

#include "platform/foundation/value.h"

class GA_DES_SC {
 public:
  // The first 8 bytes of the key (parity bits left as they are); empty when shorter.
  static platform::Bytes CheckKey(const platform::Bytes& key);

  static platform::Bytes encrypt(const platform::Bytes& data, const platform::Bytes& key);  // ECB
  static platform::Bytes decrypt(const platform::Bytes& data, const platform::Bytes& key);  // ECB
  static platform::Bytes encrypt_CBC(const platform::Bytes& data, const platform::Bytes& key);  // zero IV
  static platform::Bytes encrypt_CBC(const platform::Bytes& data, const platform::Bytes& key,
                                     const platform::Bytes& IV);  // first 8 bytes of IV
  static platform::Bytes decrypt_CBC(const platform::Bytes& data, const platform::Bytes& key);  // zero IV
};

class GA_TripleDES_SC {
 public:
  // K1 K2 K3 (24 bytes): the first 16 bytes of the key, then the key's bytes 0-7 for
  // a 16-byte key (K1 K2 K1), its bytes 16-23 for a 24-byte key, eight zero bytes for
  // any other length of at least 16; empty for a key shorter than 16 bytes.
  static platform::Bytes CheckKey(const platform::Bytes& key);

  static platform::Bytes encrypt(const platform::Bytes& data, const platform::Bytes& key);  // ECB
  static platform::Bytes decrypt(const platform::Bytes& data, const platform::Bytes& key);  // ECB
  static platform::Bytes encrypt_CBC(const platform::Bytes& data, const platform::Bytes& key);  // zero IV
  // With K1 = K2 = K3 this is single DES under K1 (the same value either way).
  static platform::Bytes encrypt_CBC(const platform::Bytes& data, const platform::Bytes& key,
                                     const platform::Bytes& IV);
  static platform::Bytes decrypt_CBC(const platform::Bytes& data, const platform::Bytes& key);  // zero IV
};
