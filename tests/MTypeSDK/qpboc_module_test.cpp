// The contactless modules: the QPBOC transaction against the simulated
// reader's kernel, and the card module's APDU exchange over a scripted
// executor.

#include <gtest/gtest.h>

#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "MTypeSDK/RIRUD/NLEmvTransController.h"
#include "MTypeSDK/RIRUD/NLMEQbocModule.h"
#include "MTypeSDK/RIRUD/NLQPCardCommands.h"
#include "MTypeSDK/device_test_support.h"
#include "sim/mereader/me_emv_kernel.h"

using namespace devicetest;

namespace qpboc_module_test {

// Converts a hex text such as "9000" into the byte buffer the replies and expected APDUs are
// compared against.
Bytes hex(const std::string& text) { return NLISOUtils::hexStr2Data(text); }

// Runs the QPBOC module against the simulated reader's EMV kernel, with the default chip card
// already tapped so a transaction has a card to read.
class QpbocTest : public SimReaderTest {
 protected:
  void SetUp() override {
    SimReaderTest::SetUp();
    // The kernel must be installed before any test runs, because lastContext and the QPBOC request
    // count are read from it.
    kernel = sim::MeEmvKernel::install(core, scripts->state());
    sim::MeCardScript tap;
    tap.tap = sim::cards::defaultChip();
    scripts->state()->presentCard(tap);
  }
  std::shared_ptr<sim::MeEmvKernel> kernel;
};

TEST_F(QpbocTest, OneCommandCarriesTheAmountAndTheTagsAsked) {
  auto qpboc = module<NLMEQbocModule>(10);
  ASSERT_TRUE(qpboc);
  NLErrorPtr error;
  auto info = blockingCall("a QPBOC transaction",
                           [&] { return qpboc->startQPBOCWithAmount(*platform::Decimal::parse("1.00"), 30.0, &error); });
  ASSERT_TRUE(info) << (error ? error->description() : "no error");
  EXPECT_EQ(info->cardNo, sim::cards::defaultChip().stripe.pan);
  EXPECT_EQ(info->appCryptogram.size(), 8u);

  // The kernel keeps the tag list of the last QPBOC request, so order and values can be checked
  // one by one.
  const auto sent = kernel->lastContext();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].tag, 0x9F02u);
  // Amount 1.00 becomes 100 minor units, zero-padded to the twelve digits of six bytes.
  EXPECT_EQ(sent[0].value, hex("000000000100"));
  EXPECT_EQ(sent[1].tag, 0x9Cu);
  EXPECT_EQ(sent[1].value, hex("00"));
  EXPECT_EQ(sent[2].tag, 0xDF7Cu);
  EXPECT_EQ(sent[2].value, hex("00"));
  EXPECT_EQ(sent[3].tag, 0xDF35u);
  // The last tag carries the list of tags the transaction rules require back from the card.
  EXPECT_EQ(sent[3].value, NLEmvTransContextRules::requiredTags());

  // An amount the rules refuse sends nothing.
  error.reset();
  EXPECT_FALSE(blockingCall("a refused amount",
                            [&] { return qpboc->startQPBOCWithAmount(*platform::Decimal::parse("-0.01"), 30.0, &error); }));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, -107);
  // The refused amount was stopped before the kernel, so the one request seen is the 1.00
  // transaction's.
  EXPECT_EQ(requestsOf(sim::MeEmvKernel::kQpboc).size(), 1u);
}

// Replays queued replies through a scripted executor and reads back each APDU the card module
// sent.
class QPCardTest : public ScriptedModuleTest {
 protected:
  std::shared_ptr<NLMEQPCard> card = NLMEQPCard::initWithDevice(device);
  void answer(const Bytes& data) {
    auto reply = std::make_shared<NLCmdQPCardCallResponse>();
    reply->data = data;
    executor->replies.push_back(reply);
  }
  Bytes apduAt(size_t i) {
    auto cmd = executor->cmdAt<NLCmdQPCardCall>(i);
    // A call of another command type yields an empty buffer, which then fails the comparison.
    return cmd ? cmd->req : Bytes{};
  }
};

TEST_F(QPCardTest, GetResponseFetchesWhatTheCardStillHolds) {
  answer(hex("9000"));
  EXPECT_EQ(card->fetchApduData(hex("10")), hex("9000"));
  // The fetch is the command header 00 C0 00 00 followed by the requested length byte from the
  // argument.
  EXPECT_EQ(apduAt(0), hex("00C0000010"));

  // 61 xx: xx more bytes; the caller gets the card's final answer.
  const Bytes select = hex("00A404000E315041592E5359532E4444463031");
  answer(hex("611C"));
  answer(hex("6F1A840E315041592E5359532E4444463031A5088801025F2D027A689000"));
  // The 61 1C reply makes the module fetch 0x1C more bytes and return that second reply in place
  // of the first.
  EXPECT_EQ(card->callWithReq(select, 5.0), hex("6F1A840E315041592E5359532E4444463031A5088801025F2D027A689000"));
  EXPECT_EQ(apduAt(1), select);
  EXPECT_EQ(apduAt(2), hex("00C000001C"));

  // The single byte 61 is an answer like any other; a card that keeps asking
  // is fetched from a bounded number of times.
  answer(hex("61"));
  // A lone 61 byte is not a two-byte status, so it is returned with no fetch.
  EXPECT_EQ(card->callWithReq(select, 5.0), hex("61"));
  // One reply for the select plus kMaxGetResponses fetches: the last 6110 is returned, not fetched
  // again.
  for (int i = 0; i <= NLMEQPCard::kMaxGetResponses; ++i) answer(hex("6110"));
  EXPECT_EQ(card->callWithReq(select, 5.0), hex("6110"));
  // Calls add up to 1 fetch, plus select and fetch, plus the lone 61 (4), then 1 select and
  // kMaxGetResponses fetches.
  EXPECT_EQ(executor->calls.size(), 4u + 1u + NLMEQPCard::kMaxGetResponses);
}

TEST(QPResult, CardNames) {
  // Card types 0x0C and 0x0A have names, while type 0x00 has none.
  EXPECT_EQ(NLQPResult::initWithCardType(0x0C, {}, {})->qpCardName(), "M1卡");
  EXPECT_EQ(NLQPResult::initWithCardType(0x0A, {}, {})->qpCardName(), "A卡");
  EXPECT_FALSE(NLQPResult::initWithCardType(0x00, {}, {})->qpCardName());
}

}  // namespace qpboc_module_test
