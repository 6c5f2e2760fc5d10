// The low-level DES calls are deprecated in OpenSSL 3 but remain the only way to
// reach single DES without loading the legacy provider.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "readers/emv/transport/des.h"

#include <openssl/crypto.h>
#include <openssl/des.h>

#include <cstring>

namespace {

using platform::Bytes;

// The block size, in bytes; each DES key part is also this long.
constexpr size_t kBlock = 8;

// Empty data counts as not whole blocks.
bool wholeBlocks(const Bytes& data) { return !data.empty() && data.size() % kBlock == 0; }

// Key schedules wiped when they go out of scope.
struct Schedules {
  // Three schedules are always reserved, only the first count are filled, and the destructor wipes
  // all three.
  DES_key_schedule ks[3];
  explicit Schedules(const Bytes& key, int count) {
    for (int i = 0; i < count; ++i) {
      DES_cblock block;
      // Part i is key bytes 8i to 8i+7; for a 24-byte key, i = 2 reads bytes 16 to 23, so key must
      // hold 8 * count bytes.
      std::memcpy(block, key.data() + kBlock * i, kBlock);
      DES_set_key_unchecked(&block, &ks[i]);
      // The stack copy of the key part is wiped as soon as its schedule exists.
      OPENSSL_cleanse(block, sizeof block);
    }
  }
  ~Schedules() { OPENSSL_cleanse(ks, sizeof ks); }
  // With copies deleted, no unwiped copy of the schedules can outlive this object.
  Schedules(const Schedules&) = delete;
  Schedules& operator=(const Schedules&) = delete;
};

enum class Mode { ECB, CBC };

// One pass of the cipher over the whole input; `keys` is 8 bytes (DES) or 24 (EDE3).
Bytes run(const Bytes& data, const Bytes& keys, Mode mode, const uint8_t* iv, int enc) {
  // Empty data gives empty output before the key is looked at.
  if (data.empty()) return {};
  // Example: 12 bytes of data or a 16-byte key gives empty.
  if (!wholeBlocks(data) || (keys.size() != kBlock && keys.size() != 3 * kBlock)) return {};
  const bool triple = keys.size() == 3 * kBlock;
  Schedules s(keys, triple ? 3 : 1);
  Bytes out(data.size());
  if (mode == Mode::ECB) {
    // In ECB mode each 8-byte block is ciphered on its own.
    for (size_t off = 0; off < data.size(); off += kBlock) {
      DES_cblock in, o;
      std::memcpy(in, data.data() + off, kBlock);
      if (triple) {
        DES_ecb3_encrypt(&in, &o, &s.ks[0], &s.ks[1], &s.ks[2], enc);
      } else {
        DES_ecb_encrypt(&in, &o, &s.ks[0], enc);
      }
      std::memcpy(out.data() + off, o, kBlock);
    }
    return out;
  }
  DES_cblock ivec;
  // A null iv means an all-zero starting block.
  if (iv) {
    std::memcpy(ivec, iv, kBlock);
  } else {
    std::memset(ivec, 0, kBlock);
  }
  const long length = static_cast<long>(data.size());
  if (triple) {
    // OpenSSL advances the local ivec, which is then thrown away, so every call starts from the IV
    // it is given.
    DES_ede3_cbc_encrypt(data.data(), out.data(), length, &s.ks[0], &s.ks[1], &s.ks[2], &ivec, enc);
  } else {
    DES_ncbc_encrypt(data.data(), out.data(), length, &s.ks[0], &ivec, enc);
  }
  return out;
}

// Expects at least 24 bytes, as produced by GA_TripleDES_SC::CheckKey.
bool threeEqualParts(const Bytes& k24) {
  return std::memcmp(k24.data(), k24.data() + kBlock, kBlock) == 0 &&
         std::memcmp(k24.data(), k24.data() + 2 * kBlock, kBlock) == 0;
}

}  // namespace

// ---- single DES ----

Bytes GA_DES_SC::CheckKey(const Bytes& key) {
  if (key.size() < kBlock) return {};
  // Bytes past the eighth are ignored.
  return Bytes(key.begin(), key.begin() + kBlock);
}

Bytes GA_DES_SC::encrypt(const Bytes& data, const Bytes& key) {
  return run(data, CheckKey(key), Mode::ECB, nullptr, DES_ENCRYPT);
}

Bytes GA_DES_SC::decrypt(const Bytes& data, const Bytes& key) {
  return run(data, CheckKey(key), Mode::ECB, nullptr, DES_DECRYPT);
}

Bytes GA_DES_SC::encrypt_CBC(const Bytes& data, const Bytes& key) {
  return run(data, CheckKey(key), Mode::CBC, nullptr, DES_ENCRYPT);
}

Bytes GA_DES_SC::encrypt_CBC(const Bytes& data, const Bytes& key, const Bytes& IV) {
  // Only the first 8 IV bytes are used.
  if (IV.size() < kBlock) return {};
  return run(data, CheckKey(key), Mode::CBC, IV.data(), DES_ENCRYPT);
}

Bytes GA_DES_SC::decrypt_CBC(const Bytes& data, const Bytes& key) {
  return run(data, CheckKey(key), Mode::CBC, nullptr, DES_DECRYPT);
}

// ---- triple DES ----

Bytes GA_TripleDES_SC::CheckKey(const Bytes& key) {
  if (key.size() < 2 * kBlock) return {};
  Bytes k(key.begin(), key.begin() + 2 * kBlock);
  // Example: a 16-byte key A B gives A B A, which is two-key triple DES.
  if (key.size() == 2 * kBlock) {
    k.insert(k.end(), key.begin(), key.begin() + kBlock);
  } else if (key.size() == 3 * kBlock) {
    k.insert(k.end(), key.begin() + 2 * kBlock, key.end());
  } else {
    k.insert(k.end(), kBlock, 0x00);
  }
  return k;
}

Bytes GA_TripleDES_SC::encrypt(const Bytes& data, const Bytes& key) {
  return run(data, CheckKey(key), Mode::ECB, nullptr, DES_ENCRYPT);
}

Bytes GA_TripleDES_SC::decrypt(const Bytes& data, const Bytes& key) {
  return run(data, CheckKey(key), Mode::ECB, nullptr, DES_DECRYPT);
}

Bytes GA_TripleDES_SC::encrypt_CBC(const Bytes& data, const Bytes& key) {
  return run(data, CheckKey(key), Mode::CBC, nullptr, DES_ENCRYPT);
}

Bytes GA_TripleDES_SC::encrypt_CBC(const Bytes& data, const Bytes& key, const Bytes& IV) {
  const Bytes k = CheckKey(key);
  if (k.empty()) return {};
  // Passing the original key works because the single DES CheckKey takes its bytes 0 to 7, which
  // are K1; that path checks the IV itself.
  if (threeEqualParts(k)) return GA_DES_SC::encrypt_CBC(data, key, IV);
  if (IV.size() < kBlock) return {};
  return run(data, k, Mode::CBC, IV.data(), DES_ENCRYPT);
}

Bytes GA_TripleDES_SC::decrypt_CBC(const Bytes& data, const Bytes& key) {
  return run(data, CheckKey(key), Mode::CBC, nullptr, DES_DECRYPT);
}
