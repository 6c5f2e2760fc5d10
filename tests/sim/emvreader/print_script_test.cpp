// The simulated reader's printer: the pull of each receipt piece by piece, the
// receipts it keeps, and its faults, read back with the reader's own codec.
#include <gtest/gtest.h>

#include "sim/emvreader/emv_sim_codec.h"
#include "sim/emvreader/print_script.h"
#include "sim/emvreader/sale_script.h"
#include "sim/tlv/ber_tlv.h"

namespace {

using platform::Bytes;
namespace emv = sim::emv;
using V = std::vector<std::string>;

// "code TAG=VALUE ..." for each frame, every item shown.
V describeAll(const std::optional<std::vector<sim::EmvApiReader::ScriptedFrame>>& frames) {
  // A missing answer reads as "(not scripted)", which keeps it apart from an empty list: a
  // scripted answer that sends nothing, as for 0x810B below.
  if (!frames) return {"(not scripted)"};
  V out;
  for (const auto& f : *frames) {
    // The first two bytes of each frame are its code, printed in hex, for example "0109".
    std::string line = emv::hex(Bytes(f.apiFrame.begin(), f.apiFrame.begin() + 2));
    // The last byte of every frame must equal crc8 over the bytes before it. A mismatch fails the
    // test but still describes the frame.
    EXPECT_EQ(emv::crc8(f.apiFrame, 0, f.apiFrame.size() - 1), f.apiFrame.back()) << line;
    // Items are read from byte 5 up to, but not including, the trailing check byte, so bytes 2 to
    // 4 never appear in the description.
    const auto items = sim::tlv::readItems(Bytes(f.apiFrame.begin() + 5, f.apiFrame.end() - 1));
    EXPECT_TRUE(items) << line;
    if (items)
      for (const auto& [tag, value] : *items) line += " " + emv::hex(tag) + "=" + emv::hex(value);
    out.push_back(line);
  }
  return out;
}

// The receipt count goes in DF19; DF62 is always 00 30.
Bytes start(uint8_t receipts) { return sim::tlv::write({{{0xDF, 0x19}, {receipts}}, {{0xDF, 0x62}, {0x00, 0x30}}}); }
// DF8222 carries the piece's index, DF8223 the index of the receipt's last piece, and DF1C the
// bytes to print.
Bytes piece(uint8_t index, uint8_t last, const Bytes& bytes) {
  return sim::tlv::write({{{0xDF, 0x82, 0x22}, {index}}, {{0xDF, 0x82, 0x23}, {last}}, {{0xDF, 0x1C}, bytes}});
}

TEST(EmvPrintScript, TheReaderPullsEachReceiptPieceByPiece) {
  sim::EmvPrintScript printer({});
  EXPECT_EQ(describeAll(printer.answer(0x8108, start(2))), (V{"0109 DF52=00", "010A DF1A=00 DF1B=00 DF8222=00"}));
  EXPECT_EQ(describeAll(printer.answer(0x810B, {})), V{});
  // Piece 0 of a receipt whose last piece is 1 leaves the receipt open, so the printer asks for
  // DF8222=01 of the same receipt (DF1B=00).
  EXPECT_EQ(describeAll(printer.answer(0x8116, piece(0, 1, {0x01, 0x02}))),
            (V{"0117", "010A DF1A=00 DF1B=00 DF8222=01"}));
  // Index 1 equals the last index 1, so the receipt closes with 010C and the pull moves on to the
  // next receipt: DF1B=01, piece 00.
  EXPECT_EQ(describeAll(printer.answer(0x8116, piece(1, 1, {0x03}))),
            (V{"0117", "010C DF52=00", "010A DF1A=00 DF1B=01 DF8222=00"}));
  // The second receipt of two ends at piece 0, so 0118 follows in place of another request.
  EXPECT_EQ(describeAll(printer.answer(0x8116, piece(0, 0, {0x04}))), (V{"0117", "010C DF52=00", "0118 DF8216=00"}));
  // Pieces join per receipt: {01 02} and {03} make the first receipt, {04} the second.
  EXPECT_EQ(printer.printed(), (std::vector<Bytes>{{0x01, 0x02, 0x03}, {0x04}}));
  EXPECT_EQ(describeAll(printer.answer(0x8100, {})), V{"(not scripted)"});
}

TEST(EmvPrintScript, Faults) {
  struct Case {
    const char* what;
    sim::EmvPrintScript::Config config;
    V afterStart;
    V afterFirstPiece;
  };
  const Case cases[] = {
      {"paper out", {.paperOut = true}, {"0109 DF52=00", "010A DF1A=00 DF1B=00 DF8222=00"},
       {"0117", "010C DF52=01", "0118 DF8216=01"}},
      {"a piece past the last", {.askPastLastPiece = true}, {"0109 DF52=00", "010A DF1A=00 DF1B=00 DF8222=00"},
       {"0117", "010A DF1A=00 DF1B=00 DF8222=04"}},
      {"silence at the start", {.silent = true}, {}, {"0117", "010A DF1A=00 DF1B=00 DF8222=01"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::EmvPrintScript printer(c.config);
    EXPECT_EQ(describeAll(printer.answer(0x8108, start(2))), c.afterStart);
    // Paper out declares piece 0 as the last, so that receipt ends at once. The other cases
    // declare 3, so the usual next request is 01, and the past-the-last fault shows as 04.
    const uint8_t last = c.config.paperOut ? 0 : 3;
    EXPECT_EQ(describeAll(printer.answer(0x8116, piece(0, last, {0x01}))), c.afterFirstPiece);
  }
}

TEST(EmvPrintScript, TheSaleScriptHandsThePrintPullToItsPrinter) {
  sim::EmvSaleScript::Config config;
  config.printer = std::make_shared<sim::EmvPrintScript>(sim::EmvPrintScript::Config{});
  sim::EmvSaleScript script(config);
  EXPECT_EQ(describeAll(script.answer(0x8108, start(1))), (V{"0109 DF52=00", "010A DF1A=00 DF1B=00 DF8222=00"}));
  // With no printer set, the sale script leaves 0x8108 unscripted.
  EXPECT_EQ(describeAll(sim::EmvSaleScript({}).answer(0x8108, start(1))), V{"(not scripted)"});
}

}  // namespace
