/*
 * Checks the transport's check values and ciphers against fixed expected answers: CRC-8 over byte
 * strings, a CRC-16 pair folded into one check byte, the toolbox wrappers that compute or validate
 * them, and single and triple DES in ECB and CBC modes. The cases also fix how the ciphers treat
 * 16- and 24-byte keys, keys built from repeated halves, and inputs outside their block, key or IV
 * sizes, which give an empty result instead of failing.
 */
#include <gtest/gtest.h>

#include "readers/emv/transport/check_values.h"
#include "readers/emv/transport/des.h"
#include "readers/emv/transport/transport_toolbox.h"
#include "support/test_bytes.h"

using platform::Bytes;

// Empty and all-zero input both give 0x00, and a single flipped byte pattern gives a different
// value, as the command-frame cases rely on (for example B2 for "50 80 00 02 01 02" and 0B for "F1
// 50 00").
TEST(CheckValues, Crc8KnownValues) {
  struct Case { Bytes data; uint8_t crc; } cases[] = {
      {ascii("abc"), 0x5F},
      {zeros(4), 0x00},
      {{}, 0x00},
      {ascii("123456789"), 0xF4},  // published CRC-8/SMBUS check value
      {H("50 80 00 02 01 02"), 0xB2},
      {H("F1 50 00"), 0x0B},
  };
  for (const auto& c : cases) EXPECT_EQ(GA_Crc8(c.data), c.crc) << GA_TransportToolbox::nsDataToHexString(c.data);
  // A negative length is expected to give 0x00, the same result as empty input.
  EXPECT_EQ(GA_Crc8(ascii("abc").data(), -1), 0x00);
}

// The two CRC-16 seeds give different values over the same bytes. The pair check byte folds them
// into one byte: A5 for "abc" and C4 for no bytes.
TEST(CheckValues, Crc16PairOfAbc) {
  const Bytes abc = ascii("abc");
  EXPECT_EQ(GA_Crc16(abc.data(), 3, 0x1234), 0x7984);
  EXPECT_EQ(GA_Crc16(abc.data(), 3, 0x5678), 0xF048);
  EXPECT_EQ(GA_Crc16PairCheckByte(abc), 0xA5);
  EXPECT_EQ(GA_Crc16PairCheckByte(Bytes{}), 0xC4);
}

TEST(CheckValues, ControllerOperations) {
  // validateSpCrc accepts input whose last byte equals the pair check byte of the bytes before it.
  // "C4" alone passes because the pair byte of the empty rest is C4, and "abc A5" passes because
  // A5 is the pair byte of "abc". Empty input is also accepted.
  EXPECT_TRUE(GA_TransportToolbox::validateSpCrc({}));
  EXPECT_TRUE(GA_TransportToolbox::validateSpCrc(H("C4")));
  EXPECT_FALSE(GA_TransportToolbox::validateSpCrc(H("C5")));
  EXPECT_TRUE(GA_TransportToolbox::validateSpCrc(cat({ascii("abc"), H("A5")})));
  EXPECT_FALSE(GA_TransportToolbox::validateSpCrc(cat({ascii("abc"), H("A4")})));
  EXPECT_TRUE(GA_TransportToolbox::isChecksumValid_Crc8({}, 0x00));
  EXPECT_TRUE(GA_TransportToolbox::isChecksumValid_Crc8(ascii("abc"), 0x5F));
  EXPECT_EQ(GA_TransportToolbox::CalculateCrc8(ascii("abc")), 0x5F);
}

// FIPS 81 examples (key 0123456789ABCDEF, "Now is the time for all ").
TEST(Des, Fips81KnownAnswers) {
  const Bytes key = H("0123456789ABCDEF");
  const Bytes plain = ascii("Now is the time for all ");
  const Bytes ecb = H("3FA40E8A984D4815 6A271787AB8883F9 893D51EC4B563B53");
  const Bytes cbc = H("E5C7CDDE872BF27C 43E934008C389C0F 683788499A7C05F6");
  // ECB over 24 bytes encrypts three independent 8-byte blocks, and the toolbox wrapper must give
  // the same result as GA_DES_SC::encrypt.
  EXPECT_EQ(GA_DES_SC::encrypt(plain, key), ecb);
  EXPECT_EQ(GA_DES_SC::decrypt(ecb, key), plain);
  EXPECT_EQ(GA_DES_SC::encrypt_CBC(plain, key, H("1234567890ABCDEF")), cbc);
  EXPECT_EQ(GA_TransportToolbox::encrypt_DES_ECB(plain, key), ecb);
}

// NIST SP 800-67 example: three keys, "The qufck brown fox jump".
TEST(Des, TripleDesSp80067KnownAnswer) {
  const Bytes key = H("0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123");
  const Bytes plain = ascii("The qufck brown fox jump");
  const Bytes cipher = H("A826FD8CE53B855F CCE21C8112256FE6 68D5C05DD9B6B900");
  EXPECT_EQ(GA_TripleDES_SC::encrypt(plain, key), cipher);
  EXPECT_EQ(GA_TripleDES_SC::decrypt(cipher, key), plain);
}

TEST(Des, TripleDesKeyForms) {
  const Bytes k1k2 = H("0123456789ABCDEF FEDCBA9876543210");
  const Bytes k1k2k1 = H("0123456789ABCDEF FEDCBA9876543210 0123456789ABCDEF");
  const Bytes data = ascii("sixteen bytes!!!");
  // CheckKey expands a 16-byte K1K2 key to K1K2K1, so CBC under either key form gives the same
  // ciphertext, and decrypting with the short form gives the data back.
  EXPECT_EQ(GA_TripleDES_SC::CheckKey(k1k2), k1k2k1);
  EXPECT_EQ(GA_TripleDES_SC::encrypt_CBC(data, k1k2), GA_TripleDES_SC::encrypt_CBC(data, k1k2k1));
  EXPECT_EQ(GA_TripleDES_SC::decrypt_CBC(GA_TripleDES_SC::encrypt_CBC(data, k1k2), k1k2), data);
  // A key of equal halves is single DES under its first half, in every mode.
  const Bytes single = H("0123456789ABCDEF");
  const Bytes same = cat({single, single});
  EXPECT_EQ(GA_TripleDES_SC::encrypt(data, same), GA_DES_SC::encrypt(data, single));
  EXPECT_EQ(GA_TripleDES_SC::encrypt_CBC(data, same), GA_DES_SC::encrypt_CBC(data, single));
  EXPECT_EQ(GA_TripleDES_SC::encrypt_CBC(data, same, H("1234567890ABCDEF")),
            GA_DES_SC::encrypt_CBC(data, single, H("1234567890ABCDEF")));
  // One block under a zero IV is ECB.
  EXPECT_EQ(GA_TripleDES_SC::encrypt_CBC(ascii("8 bytes!"), k1k2), GA_TripleDES_SC::encrypt(ascii("8 bytes!"), k1k2));
  EXPECT_EQ(GA_DES_SC::decrypt_CBC(GA_DES_SC::encrypt_CBC(data, single), single), data);
}

TEST(Des, OutOfContractInputGivesEmpty) {
  const Bytes k16 = H("0123456789ABCDEF FEDCBA9876543210");
  // Empty input, 7 bytes (not a multiple of 8), a 10-byte ciphertext, a 4- or 2-byte key, and a
  // 2-byte IV each give an empty result.
  EXPECT_TRUE(GA_TripleDES_SC::encrypt_CBC({}, k16).empty());
  EXPECT_TRUE(GA_TripleDES_SC::encrypt_CBC(ascii("seven!!"), k16).empty());
  EXPECT_TRUE(GA_TripleDES_SC::decrypt_CBC(ascii("nine bytes"), k16).empty());
  EXPECT_TRUE(GA_TripleDES_SC::encrypt(ascii("8 bytes!"), H("01020304")).empty());
  EXPECT_TRUE(GA_DES_SC::encrypt(ascii("8 bytes!"), H("0102")).empty());
  EXPECT_TRUE(GA_DES_SC::encrypt_CBC(ascii("8 bytes!"), H("0123456789ABCDEF"), H("0102")).empty());
}
