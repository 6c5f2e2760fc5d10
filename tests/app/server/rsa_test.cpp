#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "app/server/QVRSA.h"
#include "app/util/QVString.h"
#include "platform/foundation/files.h"
#include "platform/foundation/hex.h"
#include "server_test_support.h"

using platform::Bytes;

namespace {

// A fresh 1024-bit key: its public key text as the server hands it out (base64
// of the DER SubjectPublicKeyInfo) and its private key as a PKCS #1 PEM file.
struct KeyPair {
  std::string publicKeyText;
  std::string privateKeyText;  // base64 of the PKCS #1 DER
  std::filesystem::path privatePem;

  explicit KeyPair(const std::filesystem::path& folder) {
    EVP_PKEY* key = EVP_RSA_gen(1024);
    unsigned char* der = nullptr;
    int length = i2d_PUBKEY(key, &der);
    publicKeyText = platform::base64Encode(Bytes(der, der + length));
    OPENSSL_free(der);
    der = nullptr;
    length = i2d_PrivateKey(key, &der);
    privateKeyText = platform::base64Encode(Bytes(der, der + length));
    OPENSSL_free(der);
    privatePem = folder / "private.pem";
    FILE* file = std::fopen(privatePem.c_str(), "w");
    PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(file);
    EVP_PKEY_free(key);
  }
};

class RSATest : public servertest::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    keys = std::make_unique<KeyPair>(home_);
  }
  std::unique_ptr<KeyPair> keys;
};

TEST_F(RSATest, CipherTextDecryptsWithTheOpenSSLCommandLine) {
  // 130 bytes: two chunks (117 + 13) under a 1024-bit key.
  const std::string plain = "密码" + std::string(124, 'p');
  auto hex = QVRSA::sharedInstance()->encryptWithString(plain, keys->publicKeyText);
  ASSERT_TRUE(hex);
  ASSERT_EQ(hex->size(), 512u);
  EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos);

  auto decoded = platform::hex::decode(*hex);
  ASSERT_TRUE(decoded);
  const Bytes cipher = *decoded;
  std::string recovered;
  for (size_t chunk = 0; chunk < 2; ++chunk) {
    auto in = home_ / ("c" + std::to_string(chunk));
    auto out = home_ / ("p" + std::to_string(chunk));
    ASSERT_TRUE(platform::files::writeFileAtomically(
        in, Bytes(cipher.begin() + chunk * 128, cipher.begin() + (chunk + 1) * 128)));
    std::string command = "openssl pkeyutl -decrypt -pkeyopt rsa_padding_mode:pkcs1 -inkey '" +
                          keys->privatePem.string() + "' -in '" + in.string() + "' -out '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    recovered += platform::files::readTextFile(out).value_or("");
  }
  EXPECT_EQ(recovered, plain);

  // Random padding: the same text twice gives two cipher texts.
  EXPECT_NE(QVRSA::sharedInstance()->encryptWithString(plain, keys->publicKeyText), hex);
}

TEST_F(RSATest, KeyFilesAndRoundTripWithThePrivateKey) {
  auto& rsa = *QVRSA::sharedInstance();
  ASSERT_TRUE(rsa.updateKeyWithType(QVRSA::kPublicKey, keys->publicKeyText));
  ASSERT_TRUE(rsa.updateKeyWithType(QVRSA::kPrivateKey, keys->privateKeyText));
  auto info = platform::files::itemInfo(QVRSA::filePathWithKeyType(QVRSA::kPrivateKey));
  ASSERT_TRUE(info);
  EXPECT_EQ(std::filesystem::status(info->path).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
  EXPECT_EQ(rsa.getBlockSizeWithKeyType(QVRSA::kPublicKey, QVRSA::kPKCS1Padding), 117u);

  Bytes plain(300, 0x5A);
  auto cipher = rsa.encryptWithData(plain, QVRSA::kPublicKey);
  ASSERT_TRUE(cipher);
  EXPECT_EQ(cipher->size(), 3u * 128u);
  EXPECT_EQ(rsa.decryptWithData(*cipher, QVRSA::kPrivateKey), plain);
  // The opposite pair: private-key encryption, public-key recovery.
  auto signedData = rsa.encryptWithData(plain, QVRSA::kPrivateKey);
  ASSERT_TRUE(signedData);
  EXPECT_EQ(rsa.decryptWithData(*signedData, QVRSA::kPublicKey), plain);

  // One corrupt chunk spoils the whole result, never a shorter plain text.
  Bytes corrupt = *cipher;
  corrupt[200] ^= 0xFF;
  EXPECT_FALSE(rsa.decryptWithData(corrupt, QVRSA::kPrivateKey));
  EXPECT_FALSE(rsa.encryptWithData({}, QVRSA::kPublicKey));
}

TEST_F(RSATest, BadKeyTextGivesNothingAndLeavesNoKeyLoaded) {
  auto& rsa = *QVRSA::sharedInstance();
  ASSERT_TRUE(rsa.encryptWithString("123456", keys->publicKeyText));
  EXPECT_FALSE(rsa.encryptWithString("123456", "bm90IGEga2V5"));
  EXPECT_FALSE(rsa.encryptWithData(Bytes{1, 2, 3}, QVRSA::kPublicKey));
}

TEST(QVRSAPemTest, KeyTextIsCutIntoLinesOfSixtyFour) {
  std::string text(216, 'A');
  EXPECT_EQ(QVRSA::pemTextWithKeyType(QVRSA::kPublicKey, text),
            "-----BEGIN PUBLIC KEY-----\n" + std::string(64, 'A') + "\n" + std::string(64, 'A') + "\n" +
                std::string(64, 'A') + "\n" + std::string(24, 'A') + "\n-----END PUBLIC KEY-----\n");
  EXPECT_EQ(QVRSA::pemTextWithKeyType(QVRSA::kPrivateKey, ""),
            "-----BEGIN RSA PRIVATE KEY-----\n-----END RSA PRIVATE KEY-----\n");
}

}  // namespace
