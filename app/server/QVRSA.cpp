/*
 * Holds one public and one private RSA key, both as OpenSSL EVP_PKEY handles and as text, in a
 * process-wide instance guarded by one mutex. A key given as text is wrapped in PEM, written to a
 * private file in the library directory and loaded back from that file. Encryption and decryption
 * cut the data into chunks, run PKCS #1 v1.5 on each chunk and join the results. Methods ending in
 * Locked expect the mutex to be held, and the public methods take it.
 */
#include "app/server/QVRSA.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>

#include "app/util/QVString.h"
#include "platform/foundation/files.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/single_instance.h"

namespace {

platform::SingleInstance<QVRSA>& sharedSlot() {
  static platform::SingleInstance<QVRSA> slot("QVRSA", &QVRSA::resetForTesting);
  return slot;
}

constexpr size_t kPemLineLength = 64;
// PKCS #1 v1.5 padding takes 11 bytes of each block, so a 256-byte (2048-bit) key encrypts at most
// 245 bytes at a time.
constexpr size_t kPKCS1Overhead = 11;

struct CtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxDeleter>;

// One RSA operation with PKCS #1 v1.5 padding over one chunk.
enum class Operation { publicEncrypt, privateEncrypt, privateDecrypt, publicDecrypt };

// A new context is made for each chunk. EVP_PKEY_encrypt and EVP_PKEY_decrypt always run the
// public and the private RSA operation. So private-key encryption goes through sign, and
// public-key decryption goes through verify-recover.
std::optional<platform::Bytes> runChunk(EVP_PKEY* key, Operation op, const uint8_t* in, size_t inLength) {
  CtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx) return std::nullopt;
  int ready = 0;
  switch (op) {
    case Operation::publicEncrypt: ready = EVP_PKEY_encrypt_init(ctx.get()); break;
    case Operation::privateEncrypt: ready = EVP_PKEY_sign_init(ctx.get()); break;
    case Operation::privateDecrypt: ready = EVP_PKEY_decrypt_init(ctx.get()); break;
    case Operation::publicDecrypt: ready = EVP_PKEY_verify_recover_init(ctx.get()); break;
  }
  if (ready <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) return std::nullopt;
  // The buffer is one modulus long, the most any of these operations returns; the call rewrites
  // outLength to the bytes written, and the resize trims to it.
  size_t outLength = static_cast<size_t>(EVP_PKEY_get_size(key));
  platform::Bytes out(outLength, 0);
  int done = 0;
  switch (op) {
    case Operation::publicEncrypt: done = EVP_PKEY_encrypt(ctx.get(), out.data(), &outLength, in, inLength); break;
    case Operation::privateEncrypt: done = EVP_PKEY_sign(ctx.get(), out.data(), &outLength, in, inLength); break;
    case Operation::privateDecrypt: done = EVP_PKEY_decrypt(ctx.get(), out.data(), &outLength, in, inLength); break;
    case Operation::publicDecrypt:
      done = EVP_PKEY_verify_recover(ctx.get(), out.data(), &outLength, in, inLength);
      break;
  }
  if (done <= 0) return std::nullopt;
  out.resize(outLength);
  return out;
}

}  // namespace

std::shared_ptr<QVRSA> QVRSA::sharedInstance() {
  return sharedSlot().instance();
}

void QVRSA::resetForTesting() { sharedSlot().reset(); }

QVRSA::QVRSA() = default;

QVRSA::~QVRSA() {
  EVP_PKEY_free(publicKey_);
  EVP_PKEY_free(privateKey_);
}

std::string QVRSA::publicKey() const {
  platform::MutexLock lock(mutex_);
  return publicKeyText_;
}
void QVRSA::setPublicKey(std::string key) {
  platform::MutexLock lock(mutex_);
  publicKeyText_ = std::move(key);
}
std::string QVRSA::privateKey() const {
  platform::MutexLock lock(mutex_);
  return privateKeyText_;
}
void QVRSA::setPrivateKey(std::string key) {
  platform::MutexLock lock(mutex_);
  privateKeyText_ = std::move(key);
}

std::filesystem::path QVRSA::filePathWithKeyType(unsigned keyType) {
  // Any type other than kPrivateKey maps to the public key file.
  return platform::AppHome::library() / (keyType == kPrivateKey ? "rsa_private_key.pem" : "rsa_public_key.pem");
}

std::string QVRSA::pemTextWithKeyType(unsigned keyType, std::string_view keyText) {
  // The labels match the readers in loadFileLocked: PKCS #1 for the private key,
  // SubjectPublicKeyInfo for the public one. The text is taken as unbroken base64 and cut into
  // 64-character lines, so 392 characters give six full lines and one line of 8.
  const char* label = keyType == kPrivateKey ? "RSA PRIVATE KEY" : "PUBLIC KEY";
  std::string pem = std::string("-----BEGIN ") + label + "-----\n";
  for (size_t at = 0; at < keyText.size(); at += kPemLineLength) {
    pem += keyText.substr(at, kPemLineLength);
    pem += '\n';
  }
  pem += std::string("-----END ") + label + "-----\n";
  return pem;
}

EVP_PKEY* QVRSA::keyLocked(unsigned keyType) const {
  return keyType == kPrivateKey ? privateKey_ : keyType == kPublicKey ? publicKey_ : nullptr;
}

bool QVRSA::loadFileLocked(unsigned keyType, const std::filesystem::path& filePath) {
  if (keyType != kPublicKey && keyType != kPrivateKey) return false;
  FILE* file = std::fopen(filePath.c_str(), "rb");
  if (!file) return false;
  EVP_PKEY* key = keyType == kPublicKey ? PEM_read_PUBKEY(file, nullptr, nullptr, nullptr)
                                        : PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  // A PEM key of another algorithm is dropped, so each slot holds only an RSA key.
  if (key && EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  // Once the file has opened, the slot is replaced whatever the read gave, so a file that does not
  // yield an RSA key leaves the slot null.
  EVP_PKEY*& slot = keyType == kPublicKey ? publicKey_ : privateKey_;
  EVP_PKEY_free(slot);
  slot = key;
  return key != nullptr;
}

bool QVRSA::updateKeyWithType(unsigned keyType, const std::filesystem::path& filePath) {
  platform::MutexLock lock(mutex_);
  return loadFileLocked(keyType, filePath);
}

bool QVRSA::updateKeyWithType(unsigned keyType) { return updateKeyWithType(keyType, filePathWithKeyType(keyType)); }

bool QVRSA::updateKeyWithType(unsigned keyType, const std::string& keyText) {
  platform::MutexLock lock(mutex_);
  return updateKeyLocked(keyType, keyText);
}

// The file is written atomically with private protection and then read back, so the loaded key is
// the one on disk; a failed write leaves the current key in place.
bool QVRSA::updateKeyLocked(unsigned keyType, const std::string& keyText) {
  if (keyType != kPublicKey && keyType != kPrivateKey) return false;
  auto path = filePathWithKeyType(keyType);
  if (!platform::files::writeFileAtomically(path, pemTextWithKeyType(keyType, keyText),
                                            platform::files::Protection::Private)) {
    return false;
  }
  return loadFileLocked(keyType, path);
}

size_t QVRSA::getBlockSizeWithKeyType(unsigned keyType, int paddingType) const {
  platform::MutexLock lock(mutex_);
  EVP_PKEY* key = keyLocked(keyType);
  if (!key) return 0;
  size_t size = static_cast<size_t>(EVP_PKEY_get_size(key));
  // For a 2048-bit key this gives 245 with PKCS #1 or SSLv23 padding and 256 otherwise; with no
  // loaded key it gives 0, and no file is read here.
  if (paddingType == kPKCS1Padding || paddingType == kSSLv23Padding) size = size > kPKCS1Overhead ? size - kPKCS1Overhead : 0;
  return size;
}

std::optional<platform::Bytes> QVRSA::transformLocked(const platform::Bytes& data, unsigned keyType, bool encrypt) {
  if (data.empty()) return std::nullopt;
  // A key that is not loaded yet is read from its default file on first use.
  if (!keyLocked(keyType) && !loadFileLocked(keyType, filePathWithKeyType(keyType))) return std::nullopt;
  EVP_PKEY* key = keyLocked(keyType);
  size_t keySize = static_cast<size_t>(EVP_PKEY_get_size(key));
  // Plain text goes in chunks of keySize - 11, and cipher text one modulus per block. With a
  // 2048-bit key, 500 bytes become chunks of 245, 245 and 10, which give 768 bytes of cipher.
  size_t chunk = encrypt ? keySize - kPKCS1Overhead : keySize;
  Operation op = keyType == kPublicKey ? (encrypt ? Operation::publicEncrypt : Operation::publicDecrypt)
                                       : (encrypt ? Operation::privateEncrypt : Operation::privateDecrypt);
  platform::Bytes result;
  for (size_t at = 0; at < data.size(); at += chunk) {
    size_t length = std::min(chunk, data.size() - at);
    auto block = runChunk(key, op, data.data() + at, length);
    // A failed chunk fails the whole call, and no partial result is returned.
    if (!block || block->empty()) return std::nullopt;
    result.insert(result.end(), block->begin(), block->end());
  }
  return result;
}

std::optional<platform::Bytes> QVRSA::encryptWithData(const platform::Bytes& data, unsigned keyType) {
  platform::MutexLock lock(mutex_);
  return transformLocked(data, keyType, true);
}

std::optional<platform::Bytes> QVRSA::decryptWithData(const platform::Bytes& data, unsigned keyType) {
  platform::MutexLock lock(mutex_);
  return transformLocked(data, keyType, false);
}

std::optional<std::string> QVRSA::encryptWithString(std::string_view plain, std::string_view publicKeyText) {
  platform::MutexLock lock(mutex_);
  // The key is rewritten and reloaded only when none is loaded or the text has changed. The text
  // is stored only after that succeeds, so a repeat call with the same text skips the file.
  if (!publicKey_ || publicKeyText_ != publicKeyText) {
    if (!updateKeyLocked(kPublicKey, std::string(publicKeyText))) return std::nullopt;
    publicKeyText_ = std::string(publicKeyText);
  }
  auto cipher = transformLocked(platform::Bytes(plain.begin(), plain.end()), kPublicKey, true);
  if (!cipher) return std::nullopt;
  return QVString::hexStringWithData(*cipher);
}
