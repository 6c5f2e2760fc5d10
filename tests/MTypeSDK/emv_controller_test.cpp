// The EMV module and transaction controller against the simulated reader's
// EMV kernel, through the driver, on a ManualClock; and the context rules.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "MTypeSDK/MTypeSDK/NLISOUtils.h"
#include "MTypeSDK/RIRUD/NLEmvTransController.h"
#include "MTypeSDK/RIRUD/NLMECardReader.h"
#include "MTypeSDK/RIRUD/NLMEEmvModule.h"
#include "MTypeSDK/device_test_support.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/text.h"
#include "sim/mereader/me_emv_kernel.h"

using namespace devicetest;
using platform::Decimal;
using sim::MeEmvKernel;

namespace emv_controller_test {

// Dereferences the parse result without checking it, so every literal passed here must be a
// well-formed amount.
Decimal yuan(const char* text) { return *Decimal::parse(text); }
Bytes hex(const std::string& text) { return NLISOUtils::hexStr2Data(text); }
// Joins the parts in order into one byte string, so expected frames can be spelled out piece by
// piece.
Bytes cat(std::vector<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// In GB18030, each of the prompt's seven Chinese characters takes two bytes and the colon takes
// one, which gives 15 bytes.
Bytes gb(std::string_view s) { return *platform::text::encode(s, platform::text::Encoding::GB18030); }

// The app's configuration: key 2 held in the reader, type 0, padding of F,
// 60 s, six digits, Enter, the prompt.
std::shared_ptr<NLOnlinePinConfig> appPinConfig() {
  auto config = std::make_shared<NLOnlinePinConfig>();
  config->workingKey = NLWorkingKey::initWithIndex(2);
  config->pinManageType = 0;
  config->inputMaxLen = 6;
  // Ten bytes of 0x46. onlinePinParams refuses any other padding length, as an 8-byte padding
  // shows.
  config->pinPadding = Bytes(10, 0x46);
  config->isEnterEnabled = true;
  // Sixty seconds appears in the PIN block as the single byte 0x3C.
  config->timeout = 60;
  config->displayContent = "请输入交易密码:";
  return config;
}

// What the listener heard, in order, and on which threads.
class RecordingListener : public NLEmvControllerListener {
 public:
  // One callback as heard. info is null for onError, which gets no context.
  struct Call {
    std::string name;
    bool success = false;
    std::shared_ptr<NLEmvTransInfo> info;
    NLErrorPtr error;
  };
  // Answer the online request at once with this code (none: do not answer).
  std::optional<std::string> answer = "00";

  // Answers from inside the callback: when an answer is set, it calls secondIssuance directly and
  // keeps the result. secondAnswer can then be compared with the context that onEmvFinished
  // receives.
  void onRequestOnline(std::shared_ptr<NLEmvTransController> controller, std::shared_ptr<NLEmvTransInfo> context,
                       NLErrorPtr error) override {
    enter();
    record({"onRequestOnline", false, context, error});
    if (answer) {
      NLSecondIssuanceRequest request;
      request.authorisationResponseCode = *answer;
      // The code "00" goes out under tag 8A as 3030, the second-issuance body the flow tests
      // expect.
      secondAnswer = controller->secondIssuance(request);
    }
    leave();
  }
  void onEmvFinished(bool isSuccess, std::shared_ptr<NLEmvTransInfo> context, NLErrorPtr error) override {
    enter();
    record({"onEmvFinished", isSuccess, context, error});
    leave();
  }
  void onFallback(std::shared_ptr<NLEmvTransInfo> context, NLErrorPtr error) override {
    enter();
    record({"onFallback", false, context, error});
    leave();
  }
  void onError(std::shared_ptr<NLEmvTransController>, NLErrorPtr error) override {
    enter();
    record({"onError", false, nullptr, error});
    leave();
  }

  // Waits (bounded) for an ending call and answers every call so far.
  std::vector<Call> waitForEnd() {
    // Done as soon as any call other than onRequestOnline arrives, because onEmvFinished,
    // onFallback and onError each end a flow.
    signal.waitFor("the controller's ending", [&] {
      for (const auto& c : calls)
        if (c.name != "onRequestOnline") return true;
      return false;
    });
    // Copies the calls under the signal's lock, so a late callback cannot change the vector while
    // it is read.
    auto held = signal.lock();
    return calls;
  }
  void waitForCall(const std::string& name) {
    signal.waitFor(name, [&] {
      for (const auto& c : calls)
        if (c.name == name) return true;
      return false;
    });
  }
  // Names only, taken under the lock, so a test can compare the whole call order with one expected
  // list.
  std::vector<std::string> names() {
    auto held = signal.lock();
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.name);
    return out;
  }

  // Set once any callback runs on the main thread, and never cleared.
  std::atomic<bool> onMain{false};
  // Set when a callback enters while another callback has not yet left.
  std::atomic<bool> overlapped{false};
  // What secondIssuance returned inside onRequestOnline. It stays null when answer is empty.
  std::shared_ptr<NLEmvTransInfo> secondAnswer;

 private:
  void enter() {
    if (platform::RunLoop::isMainThread()) onMain = true;
    // fetch_add returns the count from before this call, so any nonzero value means another
    // callback is still inside.
    if (inside_.fetch_add(1) != 0) overlapped = true;
    // Long enough for a second call published meanwhile to overlap, were the
    // queue not serial.
    std::this_thread::yield();
  }
  void leave() { inside_.fetch_sub(1); }
  void record(Call call) {
    signal.update([&] { calls.push_back(std::move(call)); });
  }
  std::atomic<int> inside_{0};
  kuvaro::testing::Signal signal;
  std::vector<Call> calls;
};

// SetUp installs the simulated EMV kernel on the base fixture's core and script state. The kernel
// then records the steps, end states, cryptograms and parameters that reach it, and the tests read
// them back.
class EmvControllerTest : public SimReaderTest {
 protected:
  void SetUp() override {
    SimReaderTest::SetUp();
    // Has to follow the base SetUp, which provides core and scripts.
    kernel = MeEmvKernel::install(core, scripts->state());
  }
  std::shared_ptr<NLMEEmvModule> emv() { return module<NLMEEmvModule>(9); }
  // Presents the scripted chip card and opens the reader for types 4 and 5. Only 5 must come back;
  // these recorded reader types are what a sale's context is built from.
  void openChip() {
    scripts->state()->presentCard(sim::MeCardScript::chip());
    auto reader = module<NLMECardReader>(14);
    auto found = blockingCall("a chip opening", [&] { return reader->openCardReaderWithCardReaderModuleTypes({4, 5}, 60); });
    // An ASSERT inside a helper only returns from openChip, and the calling test carries on.
    ASSERT_EQ(found, std::vector<int32_t>{5});
  }
  // A sale of 12.34 with the app's PIN configuration, started on a thread of its own.
  std::shared_ptr<NLEmvTransController> sale(const std::shared_ptr<RecordingListener>& listener,
                                             std::optional<Decimal> amount = yuan("12.34")) {
    // The PIN configuration is set before the controller is made. Its 55-byte block is what the
    // step body later carries under DF74.
    emv()->setOnlinePinConfig(appPinConfig());
    auto controller = emv()->emvTransControllerWithListener(listener);
    blockingCall("the sale's steps", [&] {
      // The lambda returns true only to give blockingCall a result. The listener's callbacks are
      // awaited separately.
      controller->startEmvWithAmount(amount, std::nullopt, false);
      return true;
    });
    return controller;
  }
  // The body of each request the reader got with this command code, in the order requestsOf lists
  // them.
  std::vector<Bytes> bodies(uint16_t code) {
    std::vector<Bytes> out;
    for (const auto& f : requestsOf(code)) out.push_back(f.body);
    return out;
  }
  std::shared_ptr<MeEmvKernel> kernel;
};

// --- the context rules --------------------------------------------------------------

TEST(EmvContextRules, AmountsInFen) {
  platform::resetAllForTesting();
  // Amounts become whole fen, rounded up at the half. 12.345 × 100 = 1234.5 gives "1235", and
  // 0.005 gives 0.5, which becomes "1".
  EXPECT_EQ(NLEmvTransContextRules::decimalNumber2Amount(yuan("12.345")), "1235");
  EXPECT_EQ(NLEmvTransContextRules::decimalNumber2Amount(yuan("0.005")), "1");
  // Twelve digits of fen is the largest amount accepted. 10000000000.00 gives the 13-digit
  // 1000000000000 and is refused below.
  EXPECT_EQ(NLEmvTransContextRules::decimalNumber2Amount(yuan("9999999999.99")), "999999999999");
  struct Refused {
    std::optional<Decimal> amount;
    const char* reason;
  };
  for (const auto& r : {Refused{yuan("10000000000.00"), "IllegalArgumentException:amt out of range:1000000000000"},
                        Refused{yuan("-1.00"), "IllegalArgumentException:amt out of range:-100"},
                        Refused{std::nullopt, "IllegalArgumentException:amt should not be null!"}}) {
    NLErrorPtr failure;
    // Each refusal returns empty, sets failure to code -107 and pushes a reason naming the value
    // in fen, so -1.00 shows as -100.
    EXPECT_FALSE(NLEmvTransContextRules::decimalNumber2Amount(r.amount, &failure));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, -107);
    EXPECT_EQ(NLExceptionErrorStack::sharedInstance().lastError()->reason(), r.reason);
  }
}

TEST(EmvContextRules, PinParameterBlock) {
  platform::resetAllForTesting();
  // The 55-byte block for the app configuration: 3 bytes, 20 fill bytes, 3 bytes, 10 padding
  // bytes, 4 bytes, then the 15-byte prompt. Timeout 60 appears as 0x3C and the prompt length as
  // 0x15.
  const Bytes app = cat({{0x02, 0x00, 0x00}, Bytes(20, 0x46), {0x00, 0x00, 0x06}, Bytes(10, 0x46),
                         {0x01, 0x3C, 0x00, 0x15}, gb("请输入交易密码:")});
  EXPECT_EQ(NLEmvTransContextRules::onlinePinParams(*appPinConfig()), app);

  // A key carrying its own 16 bytes puts them after a length byte of 0x16. Empty padding becomes
  // ten zero bytes, timeout -1 becomes 0xFF, and an empty prompt leaves a zero length and no text.
  auto carried = appPinConfig();
  carried->workingKey = NLWorkingKey::initWithIndex(2, Bytes(16, 0xA5));
  carried->pinPadding.clear();
  carried->timeout = -1;
  carried->displayContent.clear();
  EXPECT_EQ(NLEmvTransContextRules::onlinePinParams(*carried),
            cat({{0x02, 0x00, 0x00}, Bytes(20, 0x46), {0x00, 0x16}, Bytes(16, 0xA5), {0x06}, Bytes(10, 0x00),
                 {0x01, 0xFF, 0x00, 0x00}}));

  struct Bad {
    std::function<void(NLOnlinePinConfig&)> change;
    const char* reason;
  };
  // Each broken rule makes onlinePinParams return empty and push its own reason: no key, padding
  // of 8 instead of 10, or manage type 3.
  for (const auto& bad : {Bad{[](NLOnlinePinConfig& c) { c.workingKey.reset(); }, "IllegalArgumentException:wk should not be null!"},
                          Bad{[](NLOnlinePinConfig& c) { c.pinPadding = Bytes(8, 0x46); },
                              "EmvTransferException:pin padding length should be 10!"},
                          Bad{[](NLOnlinePinConfig& c) { c.pinManageType = 3; },
                              "IllegalArgumentException:unknown pin manage type:3"}}) {
    auto config = appPinConfig();
    bad.change(*config);
    EXPECT_FALSE(NLEmvTransContextRules::onlinePinParams(*config));
    EXPECT_EQ(NLExceptionErrorStack::sharedInstance().lastError()->reason(), bad.reason);
  }
}

TEST(EmvContextRules, MediumFromTheLastOpening) {
  platform::resetAllForTesting();
  // Only the reader types vary. Both amounts are 5.00, so the other amount reads "500" in fen.
  auto build = [](std::optional<std::vector<int32_t>> types) {
    return NLEmvTransContextRules::buildContext(types, 0, 1, yuan("5.00"), yuan("5.00"), false, nullptr);
  };
  // A list holding 5 gives medium 0, and type 6 alone gives medium 1.
  EXPECT_EQ(build(std::vector<int32_t>{5, 6})->mediaType, 0);
  EXPECT_EQ(build(std::vector<int32_t>{6})->mediaType, 1);
  EXPECT_EQ(build(std::vector<int32_t>{6})->amountOtherNumeric, "500");
  EXPECT_EQ(build(std::vector<int32_t>{6})->tagsRequired.size(), 84u);
  // Type 4 alone is refused as a magnetic card.
  EXPECT_FALSE(build(std::vector<int32_t>{4}));
  EXPECT_EQ(NLExceptionErrorStack::sharedInstance().lastError()->reason(),
            "EmvTransferException:Magnetic card should not start an emv transfer flow!");
  // An empty list and no list are both refused. Only the second one's reason is checked, since
  // lastError is read after it.
  EXPECT_FALSE(build(std::vector<int32_t>{}));
  EXPECT_FALSE(build(std::nullopt));
  EXPECT_EQ(NLExceptionErrorStack::sharedInstance().lastError()->reason(),
            "EmvTransferException:get last cardread state failed!");
}

TEST(EmvModuleTags, FewestBytesEach) {
  // Each tag takes only as many bytes as its value needs (0x5A one, 0x9F26 two, 0x9F8101 three),
  // joined with no lengths between them.
  EXPECT_EQ(NLMEEmvModule::tagsToBytes({0x5A, 0x9F26, 0xDF75}), hex("5A9F26DF75"));
  EXPECT_EQ(NLMEEmvModule::tagsToBytes({0x9F8101}), hex("9F8101"));
  EXPECT_TRUE(NLMEEmvModule::tagsToBytes({}).empty());
}

// --- the payment flow against the reader ------------------------------------------------

TEST_F(EmvControllerTest, TheAppsStepCarriesItsContext) {
  openChip();
  auto listener = std::make_shared<RecordingListener>();
  sale(listener);
  listener->waitForEnd();
  const auto steps = bodies(MeEmvKernel::kStep);
  ASSERT_EQ(steps.size(), 1u) << "the payment flow runs one reader step";
  const Bytes& body = steps[0];
  // 01 77 writes 177 as decimal digits. The 177 bytes are 32 for 9F02 (12.34 as 000000001234), 9C
  // and DF7C, DF70 to DF73, then 58 for DF74 with its 55-byte PIN block, then 87 for DF35 with 84
  // bytes of tags.
  ASSERT_EQ(body.size(), 2u + 177u);
  // The head ends with the PIN block's first three bytes, 02 00 00, 40 bytes in. That places the
  // block's 20 fill bytes at offsets 40 to 59.
  const Bytes head = hex("01779F02060000000012349C0100DF7C0101DF700100DF710106DF720100DF730100DF7437020000");
  EXPECT_EQ(Bytes(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
  EXPECT_EQ(Bytes(body.begin() + 40, body.begin() + 60), Bytes(20, 0x46));
  // The last 87 bytes are DF35, its length 0x54 (that is, 84), and the required tag list.
  const Bytes tail(body.end() - 87, body.end());
  EXPECT_EQ(Bytes(tail.begin(), tail.begin() + 3), hex("DF3554"));
  EXPECT_EQ(Bytes(tail.begin() + 3, tail.end()), NLEmvTransContextRules::requiredTags());
}

// One scripted card outcome, and what the listener and the kernel must show for it.
struct FlowCase {
  const char* name;
  uint8_t stepResult;                // DF75 of step 6
  std::optional<uint8_t> secondResult;  // scripted second-issuance result
  std::vector<std::string> calls;
  bool success;
  // The three approving cases expect 0, and every other case expects 1.
  int endState;
  std::string error;  // the onError text, if any
};

class EmvFlow : public EmvControllerTest, public ::testing::WithParamInterface<FlowCase> {};

// Of these results, only 3 sends the sale online. The scripted second-issuance result then decides
// success, and none scripted means approval. Results 0 and 1 finish approved, 2, 252 and 255
// finish declined, 254 goes to onFallback, and the unlisted 5 ends in onError.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, EmvFlow,
    ::testing::Values(
        FlowCase{"OnlineApproved", 3, std::nullopt, {"onRequestOnline", "onEmvFinished"}, true, 0, ""},
        FlowCase{"OnlineDeclinedByCard", 3, 2, {"onRequestOnline", "onEmvFinished"}, false, 1, ""},
        FlowCase{"OnlineNotCompleted", 3, 4, {"onRequestOnline", "onEmvFinished"}, false, 1, ""},
        FlowCase{"OfflineApproved", 1, std::nullopt, {"onEmvFinished"}, true, 0, ""},
        FlowCase{"ResultZeroFinishes", 0, std::nullopt, {"onEmvFinished"}, true, 0, ""},
        FlowCase{"Declined", 2, std::nullopt, {"onEmvFinished"}, false, 1, ""},
        FlowCase{"Cancelled", 252, std::nullopt, {"onEmvFinished"}, false, 1, ""},
        FlowCase{"KernelFailure", 255, std::nullopt, {"onEmvFinished"}, false, 1, ""},
        FlowCase{"Fallback", 254, std::nullopt, {"onFallback"}, false, 1, ""},
        FlowCase{"UnknownResult", 5, std::nullopt, {"onError"}, false, 1,
                 "ProcessEmvStepException:unknown processingCode:5,currentStep:4"}),
    [](const auto& info) { return info.param.name; });

TEST_P(EmvFlow, TheCardsOutcomeReachesTheListenerAndTheReader) {
  const FlowCase& c = GetParam();
  openChip();
  // Step 6's result is scripted before the sale starts, together with how the card answers the
  // second issuance in the online cases.
  kernel->scriptStepResult(6, c.stepResult);
  if (c.secondResult) kernel->scriptSecondIssuanceResult(*c.secondResult);
  auto listener = std::make_shared<RecordingListener>();
  auto controller = sale(listener);
  const auto calls = listener->waitForEnd();

  EXPECT_EQ(listener->names(), c.calls);
  const auto& last = calls.back();
  if (last.name == "onEmvFinished") {
    EXPECT_EQ(last.success, c.success);
  }
  // Only UnknownResult has error text. It carries the reason in domain and -1 as the code.
  if (!c.error.empty()) {
    ASSERT_TRUE(last.error);
    EXPECT_EQ(last.error->domain, c.error);
    EXPECT_EQ(last.error->code, -1);
  }
  EXPECT_EQ(kernel->endStates(), std::vector<int>{c.endState}) << "one process end";
  // Only the online cases reach second issuance. Each sends one body: a two-byte length of 4, then
  // 8A 02 3030 for the listener's "00".
  if (c.stepResult == 3) {
    EXPECT_EQ(bodies(MeEmvKernel::kSecondIssuance), std::vector<Bytes>{hex("00048A023030")});
  }
  EXPECT_FALSE(listener->onMain) << "listener calls never run on main";
  EXPECT_FALSE(listener->overlapped) << "listener calls run one at a time";

  // The process has ended: neither a cancel nor a late second issuance sends anything.
  blockingCall("a late cancel and second issuance", [&] {
    controller->cancelEmv();
    return controller->secondIssuance(NLSecondIssuanceRequest());
  });
  EXPECT_EQ(kernel->endStates().size(), 1u);
  EXPECT_EQ(bodies(MeEmvKernel::kSecondIssuance).size(), c.stepResult == 3 ? 1u : 0u);
}

TEST_F(EmvControllerTest, FieldFiftyFiveKeepsTheCryptogramThatWentOnline) {
  openChip();
  auto listener = std::make_shared<RecordingListener>();
  sale(listener);
  const auto calls = listener->waitForEnd();
  // The first cryptogram comes from the online request and the second from after second issuance.
  // The final context keeps the second as appCryptogram and the first as its 9F26 external
  // element.
  const auto cryptograms = kernel->cryptograms();
  ASSERT_EQ(cryptograms.size(), 2u);
  const Bytes& online = cryptograms[0];
  const Bytes& second = cryptograms[1];
  ASSERT_NE(online, second);
  const auto& info = calls.back().info;
  ASSERT_TRUE(info);
  EXPECT_EQ(info->appCryptogram, second);
  EXPECT_EQ(info->externalForTag(0x9F26), online);
  // The sequence number, padded to three digits, gives "001".
  EXPECT_EQ(NLISOUtils::zeropadWithString(info->cardSequenceNumber, 3), "001") << "field 23";
  EXPECT_EQ(info->cardNo, sim::cards::defaultChip().stripe.pan);
  // The online PIN is the simulated encipherment, under working key 2, of the block built from
  // 123456 and the card number.
  EXPECT_EQ(info->onLinePin, *sim::mecipher::encipher(*scripts->state()->workingKey(2),
                                                       sim::mecipher::pinBlock("123456", info->cardNo)));
  // Compares pointers: the context secondIssuance returned inside onRequestOnline is the same
  // object that onEmvFinished received.
  EXPECT_EQ(listener->secondAnswer, info);
}

TEST_F(EmvControllerTest, AContextThatBreaksARuleIsNeverSent) {
  struct Case {
    bool chip;
    std::optional<Decimal> amount;
    std::string reason;
  };
  for (const auto& c : {Case{true, yuan("-1.00"), "IllegalArgumentException:amt out of range:-100"},
                        Case{true, yuan("10000000000.00"), "IllegalArgumentException:amt out of range:1000000000000"},
                        Case{true, std::nullopt, "IllegalArgumentException:amt should not be null!"},
                        Case{false, yuan("1.00"), "EmvTransferException:get last cardread state failed!"}}) {
    // Clears the last opening, so the unopened case has none to build from and each chip case
    // opens afresh.
    module<NLMECardReader>(14)->setLastReaderTypes(std::nullopt);
    if (c.chip) openChip();
    auto listener = std::make_shared<RecordingListener>();
    sale(listener, c.amount);
    const auto calls = listener->waitForEnd();
    // Each refusal ends the sale with onError alone, with code -107 and the rule's reason.
    ASSERT_EQ(listener->names(), std::vector<std::string>{"onError"}) << c.reason;
    EXPECT_EQ(calls[0].error->code, -107);
    EXPECT_EQ(std::dynamic_pointer_cast<NLExceptionError>(calls[0].error)->reason(), c.reason);
  }
  EXPECT_TRUE(bodies(MeEmvKernel::kStep).empty());
  // Four refused sales, and each one still ends the reader's process once, with state 1.
  EXPECT_EQ(kernel->endStates(), (std::vector<int>{1, 1, 1, 1}));
}

TEST_F(EmvControllerTest, SecondIssuanceOnlyWhileTheOnlineRequestIsOut) {
  openChip();
  auto listener = std::make_shared<RecordingListener>();
  // With no answer, the controller stays at the online step, so that step can be checked.
  listener->answer.reset();
  auto controller = sale(listener);
  listener->waitForCall("onRequestOnline");
  ASSERT_EQ(listener->names(), std::vector<std::string>{"onRequestOnline"});
  auto simple = std::dynamic_pointer_cast<NLSimpleEmvTransController>(controller);
  ASSERT_TRUE(simple);
  EXPECT_EQ(simple->currentStep(), NLSimpleEmvTransController::kStepOnline);

  // A controller at step 4 (another sale that has not gone online) refuses it.
  auto idle = NLSimpleEmvTransController::initWithDevice(device, listener, {0, 4});
  // Clears the stack, so lastError below is this refusal's reason.
  NLExceptionErrorStack::resetForTesting();
  // Returns empty, pushes the step refusal and sends no second-issuance body.
  EXPECT_FALSE(blockingCall("a second issuance out of step", [&] { return idle->secondIssuance(NLSecondIssuanceRequest()); }));
  EXPECT_EQ(NLExceptionErrorStack::sharedInstance().lastError()->reason(), "EmvTransferException:not accepted step:0");
  EXPECT_TRUE(bodies(MeEmvKernel::kSecondIssuance).empty());

  // Cancelling twice while online ends the process only once, with state 1.
  blockingCall("the cancel", [&] {
    controller->cancelEmv();
    controller->cancelEmv();
    return true;
  });
  EXPECT_EQ(kernel->endStates(), std::vector<int>{1}) << "one process end, the cancel's";
}

// --- parameters and reads --------------------------------------------------------------

TEST_F(EmvControllerTest, KeysAndApplicationsReachTheKernel) {
  const Bytes rid = hex("A000000333");
  auto key = NLCAPublicKey::initWithIndex(3, 1, 1, Bytes(128, 0xC1), hex("03"), Bytes(20, 0x5A), "20241231");
  ASSERT_TRUE(key);
  // Adding the key also sets its rid to the one passed in.
  EXPECT_TRUE(blockingCall("a CA key", [&] { return emv()->addCAPublicKey(key, rid); }));
  EXPECT_EQ(key->rid, rid);
  auto aid = std::make_shared<NLAIDConfig>();
  aid->aid = sim::cards::defaultChip().aid;
  EXPECT_TRUE(blockingCall("an application", [&] { return emv()->addAID(*aid); }));
  EXPECT_EQ(kernel->caKeys(), (std::vector<MeEmvKernel::CaKeyId>{{rid, 3}}));
  EXPECT_EQ(kernel->aids(), std::vector<Bytes>{aid->aid});

  // A key its record cannot carry never goes out.
  auto bad = NLCAPublicKey::initWithIndex(4, 1, 1, Bytes(128, 0xC1), hex("03"), Bytes(20, 0x5A), "202412310");
  // The last argument has nine characters where the good key's has eight. The key is refused
  // before sending, so only one key request ever reached the reader.
  EXPECT_FALSE(blockingCall("a bad CA key", [&] { return emv()->addCAPublicKey(bad, rid); }));
  EXPECT_EQ(bodies(MeEmvKernel::kCaKeys).size(), 1u);

  // Clearing keys by RID and clearing all applications empty both of the kernel's lists.
  EXPECT_TRUE(blockingCall("keys removed", [&] { return emv()->clearAllCAPublicKey(rid); }));
  EXPECT_TRUE(blockingCall("applications removed", [&] { return emv()->clearAllAID(); }));
  EXPECT_TRUE(kernel->caKeys().empty());
  EXPECT_TRUE(kernel->aids().empty());
}

TEST_F(EmvControllerTest, TransactionDataAndTheCardDataRead) {
  openChip();
  auto info = blockingCall("transaction data", [&] { return emv()->transInfoWithTags({0x9F5D}); });
  ASSERT_EQ(bodies(MeEmvKernel::kTransData).size(), 1u);
  // A two-byte prefix followed by 86 bytes.
  EXPECT_EQ(bodies(MeEmvKernel::kTransData)[0].size(), 2u + 86u);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->cardNo, sim::cards::defaultChip().stripe.pan);

  // Even with no tags asked for, the read returns the card number and sequence number. It runs one
  // kernel step.
  auto card = blockingCall("the card data", [&] { return emv()->accountInfoWithTags({}); });
  ASSERT_TRUE(card);
  EXPECT_EQ(card->cardNo, sim::cards::defaultChip().stripe.pan);
  EXPECT_EQ(NLISOUtils::zeropadWithString(card->card_sequence_number, 3), "001");
  EXPECT_EQ(kernel->steps(), std::vector<int>{1}) << "one step 2";

  // A fallback ends the read at once, without waiting out its bound.
  kernel->scriptStepResult(1, 254);
  NLExceptionErrorStack::resetForTesting();
  EXPECT_FALSE(blockingCall("a card data read that falls back", [&] { return emv()->accountInfoWithTags({}); }));
  bool found = false;
  for (const auto& e : NLExceptionErrorStack::sharedInstance().errors())
    found = found || e->reason().rfind("EmvTransferException:failed to get acct info!", 0) == 0;
  EXPECT_TRUE(found);
}

}  // namespace emv_controller_test
