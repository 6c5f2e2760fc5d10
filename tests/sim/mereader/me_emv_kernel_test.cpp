// The simulated reader's EMV kernel: parameters kept, steps answered by
// script from the chip profile, request bodies in and reply bodies out at
// the core, on a ManualClock.

#include "sim/mereader/me_emv_kernel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/text.h"
#include "sim/mereader/me_body.h"
#include "support/bounded_wait.h"
#include "support/manual_clock.h"
#include "me_test_bytes.h"

namespace {

using metest::ascii;
using metest::cat;
using metest::var;
using metest::gb;

using platform::Bytes;
using sim::MeCardScript;
using sim::MeCommandScripts;
using sim::MeEmvKernel;
using sim::MeFrame;
using sim::MePinScript;
using sim::MeReaderCore;
using sim::MeReaderState;
namespace tlvcodec = sim::tlv;
namespace mecipher = sim::mecipher;

// Encodes one TLV element.
Bytes tlv(uint32_t tag, const Bytes& value) { return tlvcodec::encode(tag, value); }

const sim::cards::ChipCard& chip() { return sim::cards::defaultChip(); }

// The app's online PIN parameters: key 2 held in the reader, type 0, padding
// of F, Enter enabled, 60 s, six digits at most.
Bytes appPinParams() {
  // 0x3C is the 60 s and 0x06 the digit limit; the prompt text closes the parameters.
  return cat({{0x02, 0x00, 0x00}, Bytes(20, 0x46), {0x00, 0x00, 0x06}, Bytes(10, 0x46), {0x01, 0x3C, 0x00, 0x15},
              gb("请输入交易密码:")});
}
// A step context as the phone sends it: amount 12.34, the step, the tags asked.
Bytes stepContext(uint8_t kernelStep, const Bytes& tags, const Bytes& pinParams = {}) {
  // DF71 holds the step; the PIN parameters go in as DF74 only when given; DF35 lists the asked
  // tags; the whole context is one variable field.
  Bytes ctx = cat({tlv(0x9F02, {0, 0, 0, 0, 0x12, 0x34}), tlv(0x9C, {0x00}), tlv(0xDF7C, {0x01}), tlv(0xDF70, {0x00}),
                   tlv(0xDF71, {kernelStep}), tlv(0xDF72, {0x00}), tlv(0xDF73, {0x00})});
  if (!pinParams.empty()) ctx = cat({ctx, tlv(0xDF74, pinParams)});
  return var(cat({ctx, tlv(0xDF35, tags)}));
}
// Seven tags in this order: 9F26, DF75, 9F02, 5A, 9F36, DF36, 9F27.
const Bytes kFewTags = {0x9F, 0x26, 0xDF, 0x75, 0x9F, 0x02, 0x5A, 0x9F, 0x36, 0xDF, 0x36, 0x9F, 0x27};

class MeEmvKernelTest : public kuvaro::testing::FreshProcessTest {
 protected:
  void afterReset() override {
    core = MeReaderCore::create("test.mereader.emv");
    scanner = std::make_unique<sim::MeFrameScanner>();
    core->setOutput([this](const Bytes& bytes) {
      auto found = scanner->feed(bytes, clock->ticks());
      signal.update([&] { frames.insert(frames.end(), found.frames.begin(), found.frames.end()); });
    });
    scripts = MeCommandScripts::install(core);
    state = scripts->state();
    // The kernel shares the core and state with the command scripts, so a chip inserted through
    // D101 is the card the kernel steps see.
    kernel = MeEmvKernel::install(core, state);
  }
  void beforeTearDown() override {
    kernel.reset();
    scripts.reset();
    core.reset();
  }

  MeFrame ask(uint16_t code, const Bytes& body = {}) {
    // The expected frame index is taken under the lock before sending, then a zero advance lets
    // the reply be produced.
    size_t n = 0;
    {
      auto held = signal.lock();
      n = frames.size() + 1;
    }
    core->receive(MeFrame{code, MeFrame::kRequestType, serial, body}.encode());
    serial = static_cast<uint8_t>(serial + 2);
    clock->advance(platform::Duration::zero());
    signal.waitFor("reply " + std::to_string(n), [&] { return frames.size() >= n; });
    auto held = signal.lock();
    return frames.size() >= n ? frames[n - 1] : MeFrame{};
  }
  // The reply's TLV elements ("00" and a variable field expected).
  std::vector<tlvcodec::Element> elements(const MeFrame& f) {
    EXPECT_GE(f.body.size(), 4u);
    EXPECT_EQ(std::string(f.body.begin(), f.body.begin() + 2), "00");
    const Bytes body(f.body.begin() + 2, f.body.end());
    sim::MeBodyReader reader(body);
    auto field = reader.variable();
    EXPECT_TRUE(field && reader.atEnd()) << "not one variable field";
    auto parsed = tlvcodec::parse(field.value_or(Bytes{}));
    EXPECT_TRUE(parsed) << "malformed TLV";
    return parsed.value_or(std::vector<tlvcodec::Element>{});
  }
  // A missing tag gives empty bytes, the same as an empty value; use tlvcodec::find to test
  // presence.
  Bytes value(const std::vector<tlvcodec::Element>& e, uint32_t tag) { return tlvcodec::find(e, tag).value_or(Bytes{}); }
  void insertChip() {
    state->presentCard(MeCardScript::chip());
    // Mask 0x07 with a chip answers 0x02.
    ASSERT_EQ(ask(0xD101, {0x07, 60}).body, cat({ascii("00"), {0x02}}));
  }

  std::shared_ptr<MeReaderCore> core;
  std::shared_ptr<MeCommandScripts> scripts;
  std::shared_ptr<MeReaderState> state;
  std::shared_ptr<MeEmvKernel> kernel;
  std::unique_ptr<sim::MeFrameScanner> scanner;
  kuvaro::testing::Signal signal;
  std::vector<MeFrame> frames;
  uint8_t serial = 1;
};

TEST_F(MeEmvKernelTest, KeepsCaKeysAndAidsByTheirOperations) {
  const Bytes ridA = {0xA0, 0x00, 0x00, 0x03, 0x33};
  const Bytes ridB = {0xA0, 0x00, 0x00, 0x00, 0x04};
  auto key = [](const Bytes& rid, uint8_t index) {
    return var(cat({tlv(0x9F06, rid), tlv(0x9F22, {index}), tlv(0xDF04, {0x03})}));
  };
  // Operation 0x02 adds a key given by RID and index.
  for (auto [rid, index] : {std::pair{ridA, uint8_t{3}}, {ridA, uint8_t{4}}, {ridB, uint8_t{1}}})
    EXPECT_TRUE(elements(ask(0x1C01, cat({{0x02}, key(rid, index)}))).empty());
  EXPECT_EQ(kernel->caKeys().size(), 3u);
  EXPECT_EQ(value(*kernel->caKey({ridA, 3}), 0xDF04), Bytes{0x03});
  // Operation 0x03 removes one key by RID and index; the listing sorts by RID bytes, so A0 00 00
  // 00 04 precedes A0 00 00 03 33.
  ask(0x1C01, cat({{0x03}, var(cat({tlv(0x9F06, ridA), tlv(0x9F22, {3})}))}));
  EXPECT_EQ(kernel->caKeys(), (std::vector<MeEmvKernel::CaKeyId>{{ridB, 1}, {ridA, 4}})) << "by RID, then index";
  // Operation 0x01 with only a RID removes every key of that RID.
  ask(0x1C01, cat({{0x01}, var(tlv(0x9F06, ridA))}));
  EXPECT_EQ(kernel->caKeys(), (std::vector<MeEmvKernel::CaKeyId>{{ridB, 1}}));
  EXPECT_EQ(ask(0x1C01, cat({{0x02}, var(tlv(0x9F06, ridA))})).body, ascii("99")) << "a key without its index";

  const Bytes aid1 = chip().aid;
  const Bytes aid2 = {0xA0, 0x00, 0x00, 0x03, 0x33, 0x01, 0x01, 0x02};
  // AIDs are kept in the order added; 0x04 lists them all, 0x05 answers one, 0x03 removes one and
  // 0x01 clears them.
  for (const Bytes& aid : {aid1, aid2}) ask(0x1C02, cat({{0x02}, var(cat({tlv(0x9F06, aid), tlv(0xDF01, {0x00})}))}));
  EXPECT_EQ(kernel->aids(), (std::vector<Bytes>{aid1, aid2}));
  EXPECT_EQ(elements(ask(0x1C02, {0x04, 0x00, 0x00})).size(), 2u);
  EXPECT_EQ(value(elements(ask(0x1C02, cat({{0x05}, var(tlv(0x9F06, aid2))}))), 0xDF01), Bytes{0x00});
  ask(0x1C02, cat({{0x03}, var(tlv(0x9F06, aid1))}));
  EXPECT_EQ(kernel->aids(), (std::vector<Bytes>{aid2}));
  ask(0x1C02, {0x01, 0x00, 0x00});
  EXPECT_TRUE(kernel->aids().empty());
}

struct StepCase {
  const char* name;
  std::optional<uint8_t> scripted;
  uint8_t result;
  std::optional<uint8_t> cid;  // 9F27; none: no cryptogram
};

class MeEmvKernelSteps : public MeEmvKernelTest, public ::testing::WithParamInterface<StepCase> {};

// Unscripted, step 6 goes online (3, CID 0x80); scripted values, even an unlisted 5, come back as
// given, with CID 0x40 for 1 and 0x00 otherwise.
INSTANTIATE_TEST_SUITE_P(Results, MeEmvKernelSteps,
                         ::testing::Values(StepCase{"GoOnlineByDefault", std::nullopt, 3, 0x80},
                                           StepCase{"ApprovedOffline", 1, 1, 0x40},
                                           StepCase{"Declined", 2, 2, 0x00},
                                           StepCase{"Fallback", 254, 254, 0x00},
                                           StepCase{"KernelError", 255, 255, 0x00},
                                           StepCase{"Unknown", 5, 5, 0x00}),
                         [](const auto& info) { return info.param.name; });

TEST_P(MeEmvKernelSteps, AnswersTheAskedTagsItKnowsWithTheScriptedResult) {
  const StepCase& c = GetParam();
  insertChip();
  if (c.scripted) kernel->scriptStepResult(6, *c.scripted);
  const auto answer = elements(ask(0x1C05, stepContext(6, kFewTags)));
  EXPECT_EQ(value(answer, 0xDF75), Bytes{c.result});
  EXPECT_EQ(value(answer, 0x9F02), (Bytes{0, 0, 0, 0, 0x12, 0x34})) << "the amount sent";
  EXPECT_EQ(value(answer, 0x5A), (Bytes{0x62, 0x17, 0x00, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x2F}));
  ASSERT_EQ(value(answer, 0x9F26).size(), 8u);
  EXPECT_EQ(value(answer, 0x9F27), Bytes{*c.cid});
  // Without PIN parameters the asked DF36 is left out of the answer.
  EXPECT_FALSE(tlvcodec::find(answer, 0xDF36)) << "no PIN parameters, no PIN";
  std::vector<uint32_t> order;
  for (const auto& e : answer) order.push_back(e.tag);
  // The answer follows the DF35 order, minus the tags it skips.
  EXPECT_EQ(order, (std::vector<uint32_t>{0x9F26, 0xDF75, 0x9F02, 0x5A, 0x9F36, 0x9F27})) << "in the order asked";
  EXPECT_EQ(kernel->steps(), std::vector<int>{6});
}

TEST_F(MeEmvKernelTest, OnlinePinComesFromTheScriptedPinUnderThePinKey) {
  insertChip();
  state->setPin({MePinScript::Outcome::Enter, "123456", {}});
  const auto answer = elements(ask(0x1C05, stepContext(6, kFewTags, appPinParams())));
  const Bytes block = value(answer, 0xDF36);
  ASSERT_EQ(block.size(), 8u);
  // The DF36 block deciphers under working key 2 to the PIN block of the scripted PIN and the
  // chip's stripe PAN, and the prompt from the parameters is shown.
  EXPECT_EQ(*mecipher::decipher(*state->workingKey(2), block), mecipher::pinBlock("123456", chip().stripe.pan));
  EXPECT_EQ(state->screenText(), "请输入交易密码:");

  // Ends the first transaction before the cancelled one starts.
  ask(0x1C07, {0x01});
  state->pressCancel();
  const auto cancelled = elements(ask(0x1C05, stepContext(6, kFewTags, appPinParams())));
  EXPECT_EQ(value(cancelled, 0xDF75), Bytes{252});
  EXPECT_FALSE(tlvcodec::find(cancelled, 0xDF36));
}

struct SecondCase {
  const char* name;
  Bytes request;
  uint8_t result;
};

class MeEmvKernelSecond : public MeEmvKernelTest, public ::testing::WithParamInterface<SecondCase> {};

// 8A "00" gives 1 and "05" gives 2; with only 91 and no 8A the result is 4.
INSTANTIATE_TEST_SUITE_P(Answers, MeEmvKernelSecond,
                         ::testing::Values(SecondCase{"Approved", tlv(0x8A, ascii("00")), 1},
                                           SecondCase{"IssuerDeclined", tlv(0x8A, ascii("05")), 2},
                                           SecondCase{"NoIssuerAnswer", tlv(0x91, Bytes(8, 0x11)), 4}),
                         [](const auto& info) { return info.param.name; });

TEST_P(MeEmvKernelSecond, ResultAndANewCryptogram) {
  insertChip();
  const Bytes first = value(elements(ask(0x1C05, stepContext(6, kFewTags))), 0x9F26);
  const auto answer = elements(ask(0x1C06, var(GetParam().request)));
  EXPECT_EQ(value(answer, 0xDF75), Bytes{GetParam().result});
  EXPECT_EQ(value(answer, 0x9F26).size(), 8u);
  // The second issuance issues a cryptogram that differs from the first step's.
  EXPECT_NE(value(answer, 0x9F26), first);
  EXPECT_EQ(kernel->lastSecondIssuance().size(), 1u);
  // The end state sent, 0x00 after approval and 0x01 otherwise, is what endStates records.
  ask(0x1C07, {GetParam().result == 1 ? uint8_t{0x00} : uint8_t{0x01}});
  EXPECT_EQ(kernel->endStates(), std::vector<int>{GetParam().result == 1 ? 0 : 1});
}

TEST_F(MeEmvKernelTest, CryptogramsAreTheSameRunToRunAndDifferPerTransaction) {
  insertChip();
  const Bytes a = value(elements(ask(0x1C05, stepContext(6, kFewTags))), 0x9F26);
  ask(0x1C07, {0x00});
  // After the end, a new transaction gives a new counter and so a new cryptogram.
  const Bytes b = value(elements(ask(0x1C05, stepContext(6, kFewTags))), 0x9F26);
  EXPECT_NE(a, b) << "a new transaction, a new counter";
  // A reader made afresh gives the same first cryptogram.
  auto other = MeReaderCore::create("test.mereader.emv2");
  // A second core on the same state answers its first step with the first cryptogram again; its
  // output is only collected, and the wait watches the kernel's record instead.
  auto otherKernel = MeEmvKernel::install(other, state);
  Bytes out;
  other->setOutput([&](const Bytes& bytes) { signal.update([&] { out.insert(out.end(), bytes.begin(), bytes.end()); }); });
  other->receive(MeFrame{0x1C05, MeFrame::kRequestType, 1, stepContext(6, kFewTags)}.encode());
  clock->advance(platform::Duration::zero());
  signal.waitFor("the other reader's answer", [&] { return !otherKernel->cryptograms().empty(); });
  EXPECT_EQ(otherKernel->cryptograms().front(), a);
}

TEST_F(MeEmvKernelTest, TransactionDataTrackTwoAndRefusals) {
  // With no card inserted the step answers DF75 0xFF.
  EXPECT_EQ(value(elements(ask(0x1C05, stepContext(6, kFewTags))), 0xDF75), Bytes{0xFF}) << "no card inserted";
  insertChip();
  // Asks 5A, 5F34, 9F79 and 57; the unknown 9F79 is dropped, leaving three elements.
  const auto data = elements(ask(0x1C04, var({0x5A, 0x5F, 0x34, 0x9F, 0x79, 0x57})));
  EXPECT_EQ(value(data, 0x5F34), Bytes{0x01});
  EXPECT_FALSE(tlvcodec::find(data, 0x9F79)) << "a tag it does not know is left out";
  EXPECT_EQ(data.size(), 3u);

  // D105 read model 18: the chip's track-2 equivalent, enciphered as a stripe's.
  const MeFrame read = ask(0xD105, cat({{0xFF, 18}, Bytes(10, 0x00), {0x01, 0x04}, var({}), Bytes(20, 0), {0x00}, var({})}));
  // The layout is result digits, the lead byte, a 10-byte masked PAN and a 20-byte hash, then the
  // track mask and track 1's two-byte length.
  ASSERT_GT(read.body.size(), 2u + 1 + 10 + 20 + 1 + 2);
  EXPECT_EQ(read.body[2], 0x00);
  EXPECT_EQ(read.body[2 + 1 + 10 + 20], 0x02) << "track 2 only";
  const size_t at = 2 + 1 + 10 + 20 + 1 + 2;  // past track 1's empty field
  // The same decimal-digit length as Cursor::variable.
  const size_t n = (read.body[at] >> 4) * 1000 + (read.body[at] & 0xF) * 100 + (read.body[at + 1] >> 4) * 10 +
                   (read.body[at + 1] & 0xF);
  Bytes clear = *mecipher::decipher(*state->workingKey(4), Bytes(read.body.begin() + static_cast<std::ptrdiff_t>(at + 2),
                                                                  read.body.begin() + static_cast<std::ptrdiff_t>(at + 2 + n)));
  clear.resize(chip().stripe.track2.size());
  EXPECT_EQ(clear, ascii(chip().stripe.track2));

  // Tag 9F26 claims 5 bytes but carries one, so the reply is "99"; a context without a step also
  // gives "99", and so does an empty end request.
  EXPECT_EQ(ask(0x1C05, var({0x9F, 0x26, 0x05, 0xAA})).body, ascii("99")) << "malformed TLV";
  EXPECT_EQ(ask(0x1C05, var(tlv(0xDF35, {}))).body, ascii("99")) << "no step";
  EXPECT_EQ(ask(0x1C07, {}).body, ascii("99"));
}

TEST_F(MeEmvKernelTest, QpbocAnswersTheTappedCard) {
  MeCardScript tap;
  // A tap-only card script: no swipe, no insertion.
  tap.tap = chip();
  state->presentCard(tap);
  const Bytes input = var(cat({tlv(0x9F02, {0, 0, 0, 0, 0x01, 0x00}), tlv(0x9C, {0}), tlv(0xDF7C, {0}),
                               tlv(0xDF35, {0x5A, 0xDF, 0x75, 0x9F, 0x26})}));
  auto answer = elements(ask(0x1C08, input));
  EXPECT_EQ(value(answer, 0xDF75), Bytes{0x00});
  EXPECT_EQ(value(answer, 0x9F26).size(), 8u);
  // Scripting the contactless result changes only DF75 in the next answer.
  kernel->scriptQpbocResult(2);
  EXPECT_EQ(value(elements(ask(0x1C08, input)), 0xDF75), Bytes{0x02});
}

}  // namespace
