#pragma once
// The server's cryptography, all through OpenSSL: its RSA key pair (1024 bits,
// PKCS #1 v1.5, the private key in a 0600 file), password hashes (salted
// PBKDF2-HMAC-SHA256), random values and the derivation of reader keys from a
// server secret so that no reader key is ever stored.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/error.h"

namespace sim::crypto {

class RsaKeyPair {
 public:
  static constexpr int kBits = 1024;
  static constexpr size_t kBlockBytes = kBits / 8;  // one cipher chunk: 128 bytes

  // Reads "rsa_private_key.pem" (PKCS #1) from the folder, or, when there is none,
  // generates a new pair and writes it there with mode 0600, together with
  // "rsa_public_key.pem" for people who want to look at it.
  static std::optional<RsaKeyPair> loadOrCreate(const std::filesystem::path& folder,
                                                platform::Error* error = nullptr);
  RsaKeyPair(RsaKeyPair&&) noexcept;
  RsaKeyPair& operator=(RsaKeyPair&&) noexcept;
  ~RsaKeyPair();

  // The public key as the version check hands it out: base64 of the DER
  // SubjectPublicKeyInfo, no marker lines, no line breaks.
  const std::string& publicKeyText() const { return publicKeyText_; }

  // Hexadecimal cipher text (either case) of one or more 128-byte chunks, each
  // decrypted with the private key (PKCS #1 v1.5) and joined. Nullopt when the
  // text is not hex, is empty, is not a whole number of chunks, is longer than
  // kMaxCipherHex, or when any chunk fails: never a partial plain text.
  std::optional<std::string> decryptHex(std::string_view hex) const;
  static constexpr size_t kMaxCipherHex = 16 * kBlockBytes * 2;

 private:
  struct Impl;
  explicit RsaKeyPair(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::string publicKeyText_;
};

// The client's side of decryptHex, for tools that drive the server (the tests
// keep a client's code of their own): the plain text in 117-byte pieces, each
// enciphered under the published key (PKCS #1 v1.5), as lower-case hex; "" when
// the key text is unreadable.
std::string encryptHex(std::string_view publicKeyText, std::string_view plain);

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
std::string hashPassword(std::string_view password);
// Constant-time comparison against a stored hash; false for a malformed one.
bool verifyPassword(std::string_view password, std::string_view stored);

std::string randomBytes(size_t count);
// count decimal digits from a uniform source.
std::string randomDigits(size_t count);

// The server secret under the folder ("server_secret", 32 bytes, mode 0600),
// made on first use.
std::optional<std::string> loadOrCreateSecret(const std::filesystem::path& folder,
                                              platform::Error* error = nullptr);
std::string hmacSha256(std::string_view key, std::string_view data);
std::string sha1(std::string_view data);

// The check value of a DES or triple-DES key (8, 16 or 24 bytes): the first 4
// bytes of a zero block enciphered under it, as 8 upper-case hex digits; "" for
// another length.
std::string keyCheckValue(std::string_view key);

}  // namespace sim::crypto
