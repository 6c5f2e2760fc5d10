/*
 * Fixes the exact bytes the command frame builder produces for each client code and frame format,
 * once setClientCode and setDefaultSettingByClientCode have run. getWholeCommandData picks a
 * layout by client code and returns no value when the code or command id has none; the numbered
 * _Cxx methods build one layout directly. The file also checks the per-code settings table and the
 * signal playing time. Its last case shows that building a frame on one thread while another
 * thread keeps setting the same client code gives the same frame each time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "readers/emv/transport/command_format_builder.h"
#include "readers/emv/transport/transport_toolbox.h"
#include "support/test_bytes.h"

using platform::Bytes;
using platform::Dictionary;

namespace {
// Sets the code and then applies that code's defaults, the state every test here builds frames
// from.
GA_CommandFormatBuilder builderFor(int32_t clientCode) {
  GA_CommandFormatBuilder b;
  b.setClientCode(clientCode);
  b.setDefaultSettingByClientCode();
  return b;
}
}  // namespace

TEST(CommandFrames, C05) {
  auto b = builderFor(13);
  // The client 13 plain frame is id, 80, two-byte length, data, then CRC-8 of everything before it
  // (B2 for 50 80 00 02 01 02).
  EXPECT_EQ(b.getWholeCommandData(0x50, false, H("01 02"), false, false), H("50 80 00 02 01 02 B2"));
  // With the resend flag and both final flags set, the frame gains 16 leading zeros, a 01 marker
  // and one trailing zero. 80 becomes 81, and the CRC is taken over the changed body.
  const Bytes resend = b.getWholeCommandData(0x50, true, H("01 02"), true, true).value();
  EXPECT_EQ(resend, cat({zeros(16), H("01 50 81 00 02 01 02"), {GA_TransportToolbox::CalculateCrc8(H("50 81 00 02 01 02"))}, zeros(1)}));
  // Id 0x51 has no client 13 frame, so no value is returned.
  EXPECT_FALSE(b.getWholeCommandData(0x51, false, H("01"), false, false).has_value());

  EXPECT_EQ(b.getWholeCommandData_C05(0xF1, false, H("50 00"), 0, 0, 0), H("F1 50 00 0B"));
  // For id 0x55 the data is returned unchanged, so empty data gives an empty result; id 0x10 with
  // empty data is also empty.
  EXPECT_EQ(b.getWholeCommandData_C05(0x55, false, H("AA 55"), 16, 1, 0), H("AA 55"));
  EXPECT_TRUE(b.getWholeCommandData_C05(0x55, false, {}, 16, 1, 0).empty());
  EXPECT_TRUE(b.getWholeCommandData_C05(0x10, false, {}, 16, 1, 0).empty());
}

TEST(CommandFrames, ClientCode4And7) {
  auto rez = builderFor(4);
  // Client code 4 puts 80 zero bytes in front of a short frame: 01, the id, 02, the data, then AA
  // and 00.
  const Bytes c04 = rez.getWholeCommandData(0x10, true, H("01 02"), true, true, 1).value();
  EXPECT_EQ(c04, cat({zeros(80), H("01 10 02 01 02 AA 00")}));
  const Bytes c05 = rez.getWholeCommandData(0x10, true, H("01"), false, false, 0x50).value();
  // With 0x50 as the last argument, client 4 switches to the client 13 layout. Byte 18 (after 16
  // zeros, the 01 marker and the id) is the resend form 81.
  EXPECT_EQ(c05[16 + 2], 0x81);
  auto ziri = builderFor(7);
  EXPECT_EQ(ziri.getWholeCommandData(0x10, true, H("01"), false, false).value()[1], 0x01);
  // Client code 14 has no frame at all.
  EXPECT_FALSE(builderFor(14).getWholeCommandData(0x10, false, H("01")).has_value());
}

TEST(CommandFrames, C11) {
  GA_CommandFormatBuilder b = builderFor(13);
  // An empty dictionary gives five zero bytes. isAudioCommand alone gives 16 zeros and a fixed
  // audio frame.
  EXPECT_EQ(b.getWholeCommandData_C11(Dictionary{}), zeros(5));
  EXPECT_EQ(b.getWholeCommandData_C11(Dictionary{{"isAudioCommand", true}}), cat({zeros(16), H("01 10 00 00 00 00 32 00")}));

  const Bytes block = H("AA BB CC");
  const Bytes blockFrame = b.getWholeCommandData_C11(
      Dictionary{{"apiCommandID", "0101"}, {"apiCommandData", block}, {"maxBlockIndex", 2}, {"currentBlockIndex", 1}});
  // maxBlockIndex 2 and currentBlockIndex 1 show up as 0x21 in byte 1. The block bytes sit between
  // the four-byte header and the last byte.
  EXPECT_EQ(blockFrame[1], 0x21);
  EXPECT_EQ(Bytes(blockFrame.begin() + 4, blockFrame.end() - 1), block);

  const Dictionary command{{"apiCommandID", "0203"}, {"apiCommandData", H("DF01 01 05")}, {"cCommandStatus", 7}};
  const Bytes api = b.getChannelData_C11(command);
  // The channel data is the two-byte id, the status byte, a two-byte length, the data, then CRC-8
  // over all of that. The whole frame carries it after a four-byte header whose first byte is 00.
  const Bytes apiBody = H("02 03 07 00 04 DF 01 01 05");
  EXPECT_EQ(api, cat({apiBody, {GA_TransportToolbox::CalculateCrc8(apiBody)}}));
  const Bytes frame = b.getWholeCommandData_C11(command);
  EXPECT_EQ(Bytes(frame.begin() + 4, frame.end() - 1), api);
  EXPECT_EQ(frame[0], 0x00);

  Dictionary resendEncrypted = command;
  resendEncrypted.set("isResend", true);
  resendEncrypted.set("isRequireChannelEncryption", true);
  const Bytes plainResend = b.getWholeCommandData_C11(resendEncrypted);
  // Resend with encryption requested sets the top two bits of byte 0 but still carries the plain
  // channel data. getChannelData_C11 returns empty for that same dictionary.
  EXPECT_EQ(plainResend[0] & 0xC0, 0xC0);
  EXPECT_EQ(Bytes(plainResend.begin() + 4, plainResend.end() - 1), api);
  EXPECT_TRUE(b.getChannelData_C11(resendEncrypted).empty());

  // A one-byte id falls back to the client 13 layout with 16 leading zeros and one trailing zero.
  EXPECT_EQ(b.getWholeCommandData_C11(Dictionary{{"apiCommandID", "50"}, {"apiCommandData", H("01 02")}}),
            cat({zeros(16), H("01 50 80 00 02 01 02 B2 00")}));
}

TEST(CommandFrames, LegacyFormats) {
  GA_CommandFormatBuilder b;
  EXPECT_EQ(b.getWholeCommandData_C04(0x10, false, H("01 02")), cat({zeros(80), H("01 10 02 01 02 AA 00")}));
  // Id 1B puts FF where id 10 put the length 02, and the byte before the last 00 changes with the
  // content (AA above, C6 here).
  EXPECT_EQ(b.getWholeCommandData_C04(0x1B, false, H("AA")), cat({zeros(80), H("01 1B FF AA C6 00")}));
  EXPECT_EQ(b.getWholeCommandData_C03(0x10, false, H("01 02")), H("00 01 10 02 00 01 02 05 00 00"));
  EXPECT_EQ(b.getWholeCommandData_C01(false, H("9B")), cat({zeros(16), H("01 9B 00 D6 9B C8 B9"), zeros(5)}));
  EXPECT_EQ(b.getWholeCommandData_C06(0xF1, false, H("50 00")), cat({zeros(8), H("01 02 50 00 0C 03 00")}));
  EXPECT_EQ(b.getWholeCommandData_C09(0x10, false, H("01 02 03"), 16, 1), H("01 02 03"));
  EXPECT_EQ(b.getWholeCommandData_C10(0x10, false, H("01 02"), 16, 1), H("00 10 00 02 01 02"));

  auto code11 = builderFor(11);
  code11.setSubProtocolVersion(1);
  // Sub-protocol version 1 adds two 00 bytes before the length, giving a fully fixed frame.
  // Version 0 drops them, and only the bytes before its check byte are compared.
  EXPECT_EQ(code11.getWholeCommandData(0xD0, false, H("01 02")), H("01 D0 00 00 02 01 02 C9"));
  code11.setSubProtocolVersion(0);
  const Bytes narrow = code11.getWholeCommandData(0xD0, false, H("01 02")).value();
  EXPECT_EQ(Bytes(narrow.begin(), narrow.end() - 1), H("01 D0 02 01 02"));

  auto zudorar = builderFor(0);
  EXPECT_EQ(zudorar.getWholeCommandData(0x99, false, H("01"), true, true, 1),
            cat({zeros(16), H("01 22 FF 00 00 00 03 00 01 01 0C 00")}));
  auto c07 = builderFor(6);
  // Client code 6 has a zero at index 23, counting from the end of 16 leading zeros.
  EXPECT_EQ(c07.getWholeCommandData(0x22, false, H("01")).value()[16 + 7], 0x00);
}

TEST(CommandFrames, ClientCodeTableAndPlayingTime) {
  auto b = builderFor(13);
  EXPECT_EQ(b.audioCallbackCode(), 4);
  EXPECT_EQ(b.outputFrequency(), 11025);
  // The volume is compared against 0.85f widened to double, so it is held at float precision.
  EXPECT_EQ(b.audioVolume(), static_cast<double>(0.85f));
  EXPECT_TRUE(b.isEnableBTv4());
  EXPECT_FALSE(b.isEnableCommandHistory());
  b.updataSignalPlayingTime(10);
  // For 10 bytes at 11025 Hz the expected time is 80 / 11025 s, about 7.26 ms. With code 2 the
  // frequency is 0 and the time stays 0.
  EXPECT_DOUBLE_EQ(b.signalPlayingTime(), 80.0 / 11025);

  auto initial = builderFor(2);
  EXPECT_EQ(initial.outputFrequency(), 0);
  initial.updataSignalPlayingTime(10);
  EXPECT_EQ(initial.signalPlayingTime(), 0);
  EXPECT_TRUE(builderFor(4).isEnableCommandHistory());
  EXPECT_FALSE(builderFor(10).isHideSystemVolumePopup());
}

// A reader's acknowledgement is framed on a thread of its own while main sets
// the client code again for the next command (under ThreadSanitizer a plain
// field fails here).
TEST(CommandFrames, AFrameBuiltOnAnotherThreadWhileMainSetsTheClientCode) {
  auto b = builderFor(7);
  const Bytes expected = b.getWholeCommandData(0x41, false, H("01 02"), false, false).value();
  std::atomic<bool> same{true};
  // Each of 2000 builds on the second thread is compared with the first frame while main sets code
  // 7 2000 times. The atomic flag records any mismatch without a data race of its own.
  std::thread framer([&] {
    for (int i = 0; i < 2000; ++i) {
      if (b.getWholeCommandData(0x41, false, H("01 02"), false, false) != expected) same = false;
    }
  });
  for (int i = 0; i < 2000; ++i) b.setClientCode(7);
  framer.join();
  EXPECT_TRUE(same);
}
