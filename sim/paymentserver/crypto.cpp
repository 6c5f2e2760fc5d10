/*
 * Implements the server's key and hash helpers over OpenSSL's EVP layer, wrapping each OpenSSL
 * object in a unique_ptr with a matching free functor so that every early return releases it.
 * RsaKeyPair keeps its EVP_PKEY behind Impl, reads it from or writes it to the folder in
 * loadOrCreate, and caches the base64 public key at construction. decryptHex and encryptHex are
 * the two ends of the same chunked PKCS #1 v1.5 scheme. hashPassword writes a four-field "$" form
 * that verifyPassword parses back, and the random helpers draw from RAND_bytes and throw when it
 * fails.
 */
#include "sim/paymentserver/crypto.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "platform/foundation/files.h"
#include "sim/paymentserver/wire.h"

namespace sim::crypto {
namespace {

constexpr const char* kPrivateKeyFile = "rsa_private_key.pem";
constexpr const char* kPublicKeyFile = "rsa_public_key.pem";
constexpr const char* kSecretFile = "server_secret";
constexpr int kPasswordIterations = 20000;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Every failure made here has code -1 under the same domain string.
platform::Error cryptoError(std::string message) {
  return platform::Error::withDescription("KuvaroSandbox", -1, std::move(message));
}

// Copies what a memory BIO holds; an empty or failed BIO yields an empty string.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

std::string publicDerBase64(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  if (length <= 0) return {};
  // Leaves room for the padded base64 plus the NUL that EVP_EncodeBlock writes: a 162-byte DER
  // gives 4*54+1 = 217, and the resize then drops the NUL to leave 216.
  std::string out(4 * ((static_cast<size_t>(length) + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), der, length);
  OPENSSL_free(der);
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
  return out;
}

PkeyPtr readPrivateKey(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  // A key that parses but is not RSA is dropped, so loadOrCreate reports it as not an RSA private
  // key.
  if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return nullptr;
  return key;
}

// Writes the private key with Private protection before the public one; on a write failure the
// error is left to writeFileAtomically and null is returned.
PkeyPtr generateAndStore(const std::filesystem::path& folder, platform::Error* error) {
  PkeyPtr key(EVP_RSA_gen(RsaKeyPair::kBits));
  BioPtr priv(BIO_new(BIO_s_mem()));
  BioPtr pub(BIO_new(BIO_s_mem()));
  if (!key || !priv || !pub ||
      // "traditional" is the PKCS #1 form: BEGIN RSA PRIVATE KEY.
      PEM_write_bio_PrivateKey_traditional(priv.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                           nullptr) != 1 ||
      PEM_write_bio_PUBKEY(pub.get(), key.get()) != 1) {
    if (error) *error = cryptoError("RSA key generation failed");
    return nullptr;
  }
  using platform::files::Protection;
  if (!platform::files::writeFileAtomically(folder / kPrivateKeyFile, bioText(priv.get()),
                                            Protection::Private, error) ||
      !platform::files::writeFileAtomically(folder / kPublicKeyFile, bioText(pub.get()),
                                            Protection::Normal, error)) {
    return nullptr;
  }
  return key;
}

}  // namespace

struct RsaKeyPair::Impl {
  PkeyPtr key;
};

RsaKeyPair::RsaKeyPair(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  // Computed once; publicKeyText only returns this copy.
  publicKeyText_ = publicDerBase64(impl_->key.get());
}
RsaKeyPair::RsaKeyPair(RsaKeyPair&&) noexcept = default;
RsaKeyPair& RsaKeyPair::operator=(RsaKeyPair&&) noexcept = default;
RsaKeyPair::~RsaKeyPair() = default;

std::optional<RsaKeyPair> RsaKeyPair::loadOrCreate(const std::filesystem::path& folder,
                                                   platform::Error* error) {
  auto impl = std::make_unique<Impl>();
  const auto path = folder / kPrivateKeyFile;
  // An existing file is never replaced: one that cannot be read or parsed fails the load rather
  // than causing a new key.
  if (platform::files::exists(path)) {
    auto pem = platform::files::readTextFile(path, error);
    if (!pem) return std::nullopt;
    impl->key = readPrivateKey(*pem);
    if (!impl->key) {
      if (error) *error = cryptoError("the private key file is not an RSA private key");
      return std::nullopt;
    }
  } else {
    impl->key = generateAndStore(folder, error);
    if (!impl->key) return std::nullopt;
  }
  return RsaKeyPair(std::move(impl));
}

std::optional<std::string> RsaKeyPair::decryptHex(std::string_view hex) const {
  // block is the key's size in bytes, 128 for a 1024-bit key; kMaxCipherHex caps input at 4096 hex
  // digits, or 16 chunks.
  const size_t block = static_cast<size_t>(EVP_PKEY_get_size(impl_->key.get()));
  if (hex.empty() || hex.size() > kMaxCipherHex || block == 0) return std::nullopt;
  const auto cipher = wire::fromHex(hex);
  if (!cipher || cipher->size() % block != 0) return std::nullopt;

  std::string plain;
  std::vector<unsigned char> out(block);
  for (size_t at = 0; at < cipher->size(); at += block) {
    // A fresh context per chunk; any failing step discards the text decrypted so far.
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(impl_->key.get(), nullptr));
    size_t outLength = out.size();
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), out.data(), &outLength,
                         reinterpret_cast<const unsigned char*>(cipher->data() + at), block) != 1) {
      return std::nullopt;
    }
    plain.append(reinterpret_cast<const char*>(out.data()), outLength);
  }
  return plain;
}

std::string encryptHex(std::string_view publicKeyText, std::string_view plain) {
  // Decoded base64 never exceeds three quarters of its input, so the input size is room enough.
  std::vector<unsigned char> der(publicKeyText.size());
  int length = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(publicKeyText.data()),
                               static_cast<int>(publicKeyText.size()));
  // EVP_DecodeBlock counts each trailing '=' as a zero byte, so one byte per '=' comes off the
  // length before DER parsing.
  for (size_t i = publicKeyText.size(); i > 0 && publicKeyText[i - 1] == '=' && length > 0; --i) --length;
  const unsigned char* p = der.data();
  const PkeyPtr key(length > 0 ? d2i_PUBKEY(nullptr, &p, length) : nullptr);
  if (!key) return {};
  std::string cipher;
  // 117 is 128 minus the 11 bytes PKCS #1 v1.5 padding needs, the most one 1024-bit block takes;
  // 300 bytes of plain text make chunks of 117, 117 and 66.
  for (size_t at = 0; at < plain.size(); at += 117) {
    const std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    // 512 bytes fit the cipher block of a key of up to 4096 bits.
    unsigned char out[512];
    size_t outLength = sizeof out;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), out, &outLength, reinterpret_cast<const unsigned char*>(plain.data() + at),
                         std::min<size_t>(117, plain.size() - at)) != 1) {
      return {};
    }
    cipher += wire::toHex(std::string_view(reinterpret_cast<const char*>(out), outLength));
  }
  return cipher;
}

std::string hashPassword(std::string_view password) {
  // A new 16-byte salt on each call, so the same password hashes differently every time.
  const std::string salt = randomBytes(16);
  unsigned char hash[32];
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()),
                    static_cast<int>(salt.size()), kPasswordIterations, EVP_sha256(), sizeof hash,
                    hash);
  // Salt and hash are hex, so neither can contain the '$' separator.
  return "pbkdf2-sha256$" + std::to_string(kPasswordIterations) + "$" + wire::toHex(salt) + "$" +
         wire::toHex(std::string_view(reinterpret_cast<const char*>(hash), sizeof hash));
}

bool verifyPassword(std::string_view password, std::string_view stored) {
  // Split into the four fields.
  std::vector<std::string_view> fields;
  size_t start = 0;
  // A string with fewer than three '$' ends the loop early with fewer than four fields and is
  // rejected below.
  while (fields.size() < 4) {
    const size_t end = stored.find('$', start);
    fields.push_back(stored.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (fields.size() != 4 || fields[0] != "pbkdf2-sha256" || !wire::isDigits(fields[1], 7)) {
    return false;
  }
  // The iteration count comes from the stored text, not kPasswordIterations, so hashes made with
  // another count still verify.
  const int iterations = std::stoi(std::string(fields[1]));
  const auto salt = wire::fromHex(fields[2]);
  const auto expected = wire::fromHex(fields[3]);
  if (iterations <= 0 || !salt || !expected || expected->empty() || expected->size() > 64) {
    return false;
  }
  // The derived length follows the stored hash, up to 64 bytes, so the comparison covers the whole
  // of it.
  std::string actual(expected->size(), '\0');
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt->data()),
                    static_cast<int>(salt->size()), iterations, EVP_sha256(),
                    static_cast<int>(actual.size()), reinterpret_cast<unsigned char*>(actual.data()));
  return CRYPTO_memcmp(actual.data(), expected->data(), actual.size()) == 0;
}

std::string randomBytes(size_t count) {
  std::string out(count, '\0');
  // A count of zero skips RAND_bytes and returns an empty string.
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()),
                              static_cast<int>(count)) != 1) {
    throw std::runtime_error("no random source");
  }
  return out;
}

std::string randomDigits(size_t count) {
  std::string out;
  while (out.size() < count) {
    // 250 is the largest multiple of 10 below 256, so after bytes 250 to 255 are drawn again each
    // digit has 25 byte values; b = 137 gives '7'.
    const auto b = static_cast<unsigned char>(randomBytes(1)[0]);
    if (b < 250) out.push_back(static_cast<char>('0' + b % 10));  // 250 keeps it uniform
  }
  return out;
}

std::optional<std::string> loadOrCreateSecret(const std::filesystem::path& folder,
                                              platform::Error* error) {
  const auto path = folder / kSecretFile;
  if (platform::files::exists(path)) {
    auto bytes = platform::files::readTextFile(path, error);
    // Only a file of exactly 32 bytes is accepted; a failed read leaves the error to readTextFile.
    if (bytes && bytes->size() == 32) return bytes;
    if (bytes && error) *error = cryptoError("the server secret has the wrong length");
    return std::nullopt;
  }
  // Generated only when no file exists, and returned only after it has been written.
  std::string secret = randomBytes(32);
  if (!platform::files::writeFileAtomically(path, secret, platform::files::Protection::Private,
                                            error)) {
    return std::nullopt;
  }
  return secret;
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The output is the raw digest, 32 bytes for SHA-256, not hex.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &length);
  return std::string(reinterpret_cast<const char*>(out), length);
}

std::string sha1(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Returns the raw 20-byte SHA-1 digest.
  EVP_Digest(data.data(), data.size(), out, &length, EVP_sha1(), nullptr);
  return std::string(reinterpret_cast<const char*>(out), length);
}

std::string keyCheckValue(std::string_view key) {
  std::string material(key);
  const EVP_CIPHER* cipher = nullptr;
  if (key.size() == 8) {
    material = material + material + material;  // K|K|K is single DES
    cipher = EVP_des_ede3_ecb();
  } else if (key.size() == 16) {
    // A 16-byte key is two-key triple DES, K1|K2 with K1 used again as the third key.
    cipher = EVP_des_ede_ecb();
  } else if (key.size() == 24) {
    cipher = EVP_des_ede3_ecb();
  } else {
    return {};
  }
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  // One 8-byte zero block with padding off gives exactly 8 bytes out, and the first 4 become the
  // check value: bytes 0x1A 0x2B 0x3C 0x4D give "1A2B3C4D".
  unsigned char zero[8] = {};
  unsigned char out[16];
  int length = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), cipher, nullptr,
                         reinterpret_cast<const unsigned char*>(material.data()), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out, &length, zero, sizeof zero) != 1 || length < 4) {
    return {};
  }
  return wire::toHex(std::string_view(reinterpret_cast<const char*>(out), 4), true);
}

}  // namespace sim::crypto
