// `emv-demo audio` as a reviewer runs it: the channel frame played on the
// headset jack and the reader's Manchester answer validated, the same output
// from run to run, a reader leaving the jack mid-answer, and a reader of old
// firmware handed to the audio legacy driver for a card check or an APDU.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "emv_demo_run.h"

namespace {

TEST(EmvDemoAudio, PlaysAChannelFrameAndValidatesTheManchesterAnswer) {
  const DemoRun run = runDemo("audio");
  ASSERT_EQ(run.status, 0) << run.output;
  const std::regex story(
      "route HeadsetInOut\n[^]*"
      "audio state 2 [^\n]*\n[^]*"
      "stack -> reader  channel frame \\[00 00\\] length 7 \\(payload not shown\\) CRC B2, heard in the 4-frame "
      "symbol code\n[^]*"
      "reader -> stack  channel frame \\[00 00\\] length 2 [^\n]*Manchester at 7350 bit/s\n[^]*"
      "audio state 3 [^\n]*\n[^]*"
      "audio state 4 [^\n]*\n[^]*"
      "validated into the channel dictionary: channelStatus 0, channelDataLength 2[^\n]*receivedFrequency 7350\n");
  EXPECT_TRUE(std::regex_search(run.output, story)) << run.output;
  // A second separate run must print byte for byte the same output, so any time or random value in
  // the output would fail here.
  EXPECT_EQ(runDemo("audio").output, run.output);
}

TEST(EmvDemoAudio, AReaderLeavingMidAnswerIsUnpluggedAndTheNextSendFindsNoReader) {
  const DemoRun run = runDemo("audio --fault unplug");
  // The unplug still exits 0: the fault is part of the story, which goes on to play the frame
  // again and report the transport event.
  ASSERT_EQ(run.status, 0) << run.output;
  const std::regex story("reader unplugged from the jack\n[^]*play the frame again\n[^]*transport event 0 ");
  EXPECT_TRUE(std::regex_search(run.output, story)) << run.output;
  // After the unplug no answer may reach the channel dictionary.
  EXPECT_EQ(run.output.find("validated into the channel dictionary"), std::string::npos) << run.output;
  // An unknown fault value is a usage error with status 2.
  EXPECT_EQ(runDemo("audio --fault nonsense").status, 2);
}

TEST(EmvDemoAudio, AnOldFirmwareReaderIsHandedToTheAudioLegacyDriverForTheCardCheck) {
  const DemoRun run = runDemo("audio checkcard --firmware old");
  ASSERT_EQ(run.status, 0) << run.output;
  // Between the two exchanges the transport reports client code 4 and the later frames differ;
  // this masked number uses one or more X, not stars.
  const std::regex story(
      "app:   checkCard [^\n]*\n[^]*"
      "stack -> reader  50 10 03 E8\n[^]*"
      "reader -> stack  F1 50 [^]*"
      "transport: client code 4 [^\n]*\n[^]*"
      "stack -> reader  7A 10 00 78 00 00\n[^]*"
      "reader -> stack  7B [^]*"
      "front: onZiriZavReturnCheckCardResult: 4, maskedPAN 622609X+5670\n");
  EXPECT_TRUE(std::regex_search(run.output, story)) << run.output;
  // A regex match alone would not rule out an error callback somewhere else in the output, so its
  // absence is checked apart.
  EXPECT_EQ(run.output.find("onZiriZavError"), std::string::npos) << run.output;
  EXPECT_EQ(runDemo("audio checkcard --firmware old").output, run.output);
  // Without --firmware old the checkcard subcommand is refused with status 2.
  EXPECT_EQ(runDemo("audio checkcard").status, 2);
}

TEST(EmvDemoAudio, AnOldFirmwareReadersChipCardAnswersAnApduThroughTheAudioLegacyDriver) {
  const DemoRun run = runDemo("audio apdu --firmware old");
  ASSERT_EQ(run.status, 0) << run.output;
  // Each acknowledgement line is joined to the next command by a plain \n, not [^]*, so that
  // command must follow it on the very next line.
  const std::regex story(
      "app:   powerOnIcc\n[^]*"
      "stack -> reader  50 10 03 E8\n[^]*"
      "transport: client code 4 [^\n]*\n[^]*"
      "stack -> reader  26 10\n[^]*"
      "front: onZiriZavReturnPowerOnIccResult: YES, ATR 3B6500009C02020102 \\(9 bytes\\)\n[^]*"
      "stack -> reader  F1 27 00 acknowledgement\n"
      "stack -> reader  78 00 14 00 A4 04 00 0E [^\n]*\n[^]*"
      "front: onZiriZavReturnApduResult: YES, 00A49000 \\(4 bytes\\)\n[^]*"
      "stack -> reader  F1 79 00 acknowledgement\n"
      "stack -> reader  28 10\n[^]*"
      "front: onZiriZavReturnPowerOffIccResult: YES\n"
      "stack -> reader  F1 29 00 acknowledgement\n");
  EXPECT_TRUE(std::regex_search(run.output, story)) << run.output;
  EXPECT_EQ(run.output.find("onZiriZavError"), std::string::npos) << run.output;
  EXPECT_EQ(runDemo("audio apdu --firmware old").output, run.output);
  // Like checkcard, apdu without old firmware is refused with status 2.
  EXPECT_EQ(runDemo("audio apdu").status, 2);
}

}  // namespace
