#pragma once
// RSA with PKCS #1 v1.5 padding (OpenSSL): the passwords and the SMS-code
// mobile number are sent encrypted under the public key that the version check
// hands out, as lower-case hexadecimal text.
//
// Keys arrive as "key texts": the base64 of the key's DER form without marker
// lines or breaks (X.509 SubjectPublicKeyInfo for a public key, PKCS #1 for a
// private one). A key text is stored as a PEM file in the Library folder
// ("rsa_public_key.pem" / "rsa_private_key.pem", mode 0600) and read back.
//
// Input is cut into chunks of the key size minus 11 bytes for encryption and of
// the key size for decryption (117 and 128 under a 1024-bit key). A chunk that
// fails makes the whole result empty: never a silently shorter cipher text.
//
// Never log keys, plain texts or cipher texts. Thread-safe.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/mutex.h"
#include "platform/foundation/value.h"

typedef struct evp_pkey_st EVP_PKEY;

class QVRSA {
 public:
  // Key types.
  static constexpr unsigned kPublicKey = 0;
  static constexpr unsigned kPrivateKey = 1;
  // OpenSSL's padding numbers: 1 PKCS #1 v1.5, 2 its SSL variant.
  static constexpr int kPKCS1Padding = 1;
  static constexpr int kSSLv23Padding = 2;

  static std::shared_ptr<QVRSA> sharedInstance();
  // Forgets the shared instance and its loaded keys. Tests only.
  static void resetForTesting();

  QVRSA();
  ~QVRSA();
  QVRSA(const QVRSA&) = delete;
  QVRSA& operator=(const QVRSA&) = delete;

  // The lower-case hex cipher text of the UTF-8 text under the public key text;
  // nullopt when the key text gives no key, the text is empty or a chunk fails.
  // The loaded key is reused while the key text stays the same.
  std::optional<std::string> encryptWithString(std::string_view plain, std::string_view publicKeyText);
  // Public: public-key encryption; private: private-key encryption (PKCS #1
  // type 1 padding). Loads the key file of the type when no key is loaded.
  std::optional<platform::Bytes> encryptWithData(const platform::Bytes& data, unsigned keyType);
  // Private: private-key decryption; public: recovery of what the private key
  // encrypted.
  std::optional<platform::Bytes> decryptWithData(const platform::Bytes& data, unsigned keyType);

  // Writes the key text's PEM file and loads the key from it.
  bool updateKeyWithType(unsigned keyType, const std::string& keyText);
  // Loads the key from the type's existing key file.
  bool updateKeyWithType(unsigned keyType);
  // Loads a key of the type from the PEM file; a failed read leaves no key of
  // that type loaded (a missing file leaves the loaded key as it was).
  bool updateKeyWithType(unsigned keyType, const std::filesystem::path& filePath);
  // <Library>/rsa_public_key.pem or rsa_private_key.pem.
  static std::filesystem::path filePathWithKeyType(unsigned keyType);
  // The PEM file text of a key text: marker line, the text in lines of 64,
  // marker line, each line ending in "\n".
  static std::string pemTextWithKeyType(unsigned keyType, std::string_view keyText);
  // The loaded key's modulus size in bytes, minus 11 for padding 1 and 2; 0
  // when no key of the type is loaded.
  size_t getBlockSizeWithKeyType(unsigned keyType, int paddingType) const;

  std::string publicKey() const;
  void setPublicKey(std::string key);
  std::string privateKey() const;
  void setPrivateKey(std::string key);

 private:
  // Writes the key's file and loads it; the caller holds mutex_.
  bool updateKeyLocked(unsigned keyType, const std::string& keyText) REQUIRES(mutex_);
  EVP_PKEY* keyLocked(unsigned keyType) const REQUIRES(mutex_);
  bool loadFileLocked(unsigned keyType, const std::filesystem::path& filePath) REQUIRES(mutex_);
  std::optional<platform::Bytes> transformLocked(const platform::Bytes& data, unsigned keyType, bool encrypt)
      REQUIRES(mutex_);

  mutable platform::Mutex mutex_;
  EVP_PKEY* publicKey_ GUARDED_BY(mutex_) = nullptr;
  EVP_PKEY* privateKey_ GUARDED_BY(mutex_) = nullptr;
  std::string publicKeyText_ GUARDED_BY(mutex_);
  std::string privateKeyText_ GUARDED_BY(mutex_);
};
