// The simulated EMV reader's answers beyond the sale, through the sale script
// that hands them on, read back with the reader's own codec.
#include <gtest/gtest.h>

#include "sim/emvreader/emv_sim_codec.h"
#include "sim/emvreader/sale_script.h"
#include "sim/tlv/ber_tlv.h"
#include "support/test_bytes.h"

namespace {

using platform::Bytes;
namespace emv = sim::emv;

// "code TAG=VALUE ..." for each frame, with the tags asked for.
std::vector<std::string> describe(const std::optional<std::vector<sim::EmvApiReader::ScriptedFrame>>& frames,
                                  std::initializer_list<std::string> shownTags = {}) {
  // An absent answer becomes the single line "(not scripted)", while a present but empty list
  // gives no lines.
  if (!frames) return {"(not scripted)"};
  std::vector<std::string> out;
  for (const auto& f : *frames) {
    // Each line starts with the frame's first two bytes. TLV items are read from byte 5 up to the
    // last byte, which is excluded because it is the CRC checked just below.
    std::string line = emv::hex(Bytes(f.apiFrame.begin(), f.apiFrame.begin() + 2));
    const auto items = sim::tlv::readItems(Bytes(f.apiFrame.begin() + 5, f.apiFrame.end() - 1));
    EXPECT_TRUE(items) << line;
    EXPECT_EQ(emv::crc8(f.apiFrame, 0, f.apiFrame.size() - 1), f.apiFrame.back()) << line;
    if (items)
      for (const auto& shown : shownTags)
        for (const auto& [tag, value] : *items)
          if (emv::hex(tag) == shown) line += " " + shown + "=" + emv::hex(value);
    out.push_back(line);
  }
  return out;
}

TEST(EmvDataScript, EachCommandGetsItsFrames) {
  using V = std::vector<std::string>;
  struct Case {
    uint16_t code;
    const char* data;
    std::initializer_list<std::string> shown;
    V frames;
  };
  // Each case gives a command code, its data as hex TLV and the tags to show. A case with several
  // lines expects that many frames in that order; for example, 0x8278 gets 0279 and then four 027A
  // frames.
  const Case cases[] = {
      {0x8238, "", {"DF05"}, {"0239 DF05=FFFF9876543210E00002"}},
      // The default chip card's number has 19 digits: the filler F ends it.
      {0x822E, "", {"DF46"}, {"022F", "0230 DF46=5A0A6217001234567890122FC40A6217001234567890122F5F2403291131" "5F340101"}},
      {0x8274, "", {"DF7E"}, {"0275", "0276 DF7E=000000012345"}},
      {0x8278, "", {}, {"0279", "027A", "027A", "027A", "027A"}},
      {0x827C, "", {}, {"027D", "027E", "027E", "027E"}},
      {0x823A, "", {"DF2D", "DF56"}, {"023B", "023C DF2D=3133383030313338303030 DF56=00"}},
      {0x8252, "", {"DE"}, {"0253 DE=00"}},
      {0x8254, "DF1405" "00A4040000", {"DF15", "DF43"}, {"0255 DF15=00A49000 DF43=0004"}},
      {0x8234, "DF2B02" "805C", {"DF2C"}, {"0235 DF2C=805C9000"}},
      {0x810E, "DF1E0100", {"DE"}, {"010F", "0112 DE=00"}},
      {0x8270, "DF0A03" "9F1A9C", {"DF54", "E0"}, {"0271 DF54=00 E0=9F1A0201569C0100"}},
      {0x8272, "E0039C0100", {"DF55"}, {"0273 DF55=00"}},
      {0x8282, "DF824A0103", {"DE"}, {"0283 DE=01"}},
      {0x8284, "DF824B05A0000003339F220102", {"DF824A"}, {"0285 DF824A=01"}},
      {0x8284, "DF824B05A0000003339F220103", {"DF824A"}, {"0285 DF824A=FF"}},
      {0x8288, "", {"FF8240"}, {"0289 FF8240=DF2401019F0608A000000333010101"}},
      {0x800E, "", {}, {"(not scripted)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // A fresh script per case keeps earlier commands from affecting later answers.
    sim::EmvSaleScript script({});
    EXPECT_EQ(describe(script.answer(c.code, H(c.data)), c.shown), c.frames);
  }
}

TEST(EmvDataScript, TheSaleScriptsSilenceHoldsForThemToo) {
  sim::EmvSaleScript::Config config;
  config.silentAt = 0x8280;
  sim::EmvSaleScript script(config);
  // With silentAt at 0x8280, that command gets an empty answer rather than no script, while 0x8288
  // is still answered. commands() then lists only 0x8288.
  EXPECT_EQ(describe(script.answer(0x8280, {})), std::vector<std::string>{});
  EXPECT_EQ(describe(script.answer(0x8288, {})), std::vector<std::string>{"0289"});
  EXPECT_EQ(script.commands(), std::vector<uint16_t>{0x8288});
}

}  // namespace
