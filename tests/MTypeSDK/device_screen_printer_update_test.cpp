/*
 * Tests the display, menus, printer, application update, keypad and ME31 tag encoding.
 * ModuleScriptsTest builds on SimReaderTest and installs MeModuleScripts on the simulator core.
 * Those scripts answer the display, menu, print and update commands and record what they received:
 * print slices, the assembled picture, update chunks and finishing commands. The keypad and
 * menu-load tests use the scripted executor instead, and the tag test calls a static function
 * directly with a global reset.
 */
#include <gtest/gtest.h>

#include "MTypeSDK/RIRUD/NLMEKeyBoard.h"
#include "MTypeSDK/RIRUD/NLMELCD.h"
#include "MTypeSDK/RIRUD/NLMEPrinter.h"
#include "MTypeSDK/RIRUD/TeluvoME31ExternalImpl.h"
#include "MTypeSDK/device_test_support.h"
#include "platform/foundation/lifecycle.h"
#include "sim/mereader/me_module_scripts.h"

using namespace devicetest;

namespace {

class ModuleScriptsTest : public SimReaderTest {
 protected:
  void SetUp() override {
    SimReaderTest::SetUp();
    // The module scripts are installed after the base setup, so they attach to the simulator core
    // that setup created.
    modules = sim::MeModuleScripts::install(core);
  }
  std::shared_ptr<sim::MeModuleScripts> modules;
};

// --- Display and menus ----------------------------------------------------------

TEST_F(ModuleScriptsTest, TheAppsPromptClearsTheScreenThenShowsTheText) {
  auto lcd = module<NLMELCD>(0);
  ASSERT_TRUE(lcd);
  blockingCall("the prompt", [&] {
    lcd->clearScreen();
    lcd->drawWithWords("请刷卡", 5);
    return true;
  });
  auto cleared = requestsOf(sim::MeCommandScripts::kClearScreen);
  auto drawn = requestsOf(sim::MeCommandScripts::kDrawText);
  ASSERT_EQ(cleared.size(), 1u);
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(scripts->state()->screenText(), "请刷卡") << "cleared first, then drawn";
  ASSERT_FALSE(drawn[0].body.empty());
  // The last byte of the draw request is the show time passed to drawWithWords.
  EXPECT_EQ(drawn[0].body.back(), 5) << "the show time";
}

TEST_F(ModuleScriptsTest, MenuLaunchKeyCodes) {
  auto lcd = module<NLMELCD>(0);
  // The three scripted choices are used in order, one by each launch below: 252, then 27, then key
  // 1 with code "00012".
  modules->scriptMenuChoice(252, "");
  modules->scriptMenuChoice(27, "");
  modules->scriptMenuChoice(1, "00012");
  NLErrorPtr error;
  EXPECT_FALSE(blockingCall("a launch timing out", [&] { return lcd->launchMenuWithTimeout(30, &error); }));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, -103);
  auto family = std::dynamic_pointer_cast<NLExceptionError>(error);
  ASSERT_TRUE(family);
  // A result code of 252 becomes error -103, whose reason quotes the code.
  EXPECT_EQ(family->reason(), "launchMenu failed  due to time out, resultCode = 252");

  error.reset();
  EXPECT_FALSE(blockingCall("a launch cancelled on the reader", [&] { return lcd->launchMenuWithTimeout(30, &error); }));
  // A result code of 27 returns nothing and sets no error.
  EXPECT_FALSE(error);
  EXPECT_EQ(blockingCall("a launch with a choice", [&] { return lcd->launchMenuWithTimeout(30, &error); }),
            std::optional<std::string>("00012"));
}

// Records the events it gets, on whatever thread delivers them.
class SignalledLog : public NLDeviceEventListener {
 public:
  // Appends inside Signal::update, so the test thread's waitFor wakes on whatever thread delivered
  // the event.
  void onEvent(std::shared_ptr<NLDeviceEvent> event) override {
    signal.update([&] { events.push_back(std::move(event)); });
  }
  kuvaro::testing::Signal signal;
  std::vector<std::shared_ptr<NLDeviceEvent>> events;
};

TEST_F(ModuleScriptsTest, TheReadersOwnMenuChoiceReachesTheInitiativeListener) {
  auto listener = std::make_shared<SignalledLog>();
  device->registerInitiativeListener(listener);
  modules->sendMenuChoice(3, "00031");
  ASSERT_TRUE(listener->signal.waitFor("the menu event", [&] { return !listener->events.empty(); }));
  // The lock is held while the events are read, because the delivering thread could still be
  // appending to the vector.
  auto held = listener->signal.lock();
  auto menu = std::dynamic_pointer_cast<NLDeviceMenuEvent>(listener->events[0]);
  ASSERT_TRUE(menu);
  EXPECT_TRUE(menu->isSuccess());
  EXPECT_EQ(menu->keyCode, 3);
  EXPECT_EQ(menu->eCode, "00031");
}

// --- Printer ----------------------------------------------------------------------

std::shared_ptr<NLImage> pattern(int width, int height) {
  // Starts with every pixel white, then makes each pixel with (x + 3y) % 7 == 0 black. patternRows
  // draws the same rule with '#' and '.', so the reassembled picture is checked dot by dot.
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0xFF);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if ((x + 3 * y) % 7 == 0) {
        const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
        rgba[at] = rgba[at + 1] = rgba[at + 2] = 0;
      }
  return NLImage::imageWithPixels(platform::graphics::Image::fromRGBA(width, height, std::move(rgba)));
}

std::vector<std::string> patternRows(int width, int height) {
  std::vector<std::string> rows;
  for (int y = 0; y < height; ++y) {
    std::string row;
    for (int x = 0; x < width; ++x) row.push_back((x + 3 * y) % 7 == 0 ? '#' : '.');
    rows.push_back(row);
  }
  return rows;
}

TEST_F(ModuleScriptsTest, AnImagePrintsInSlicesOfAtMost600BytesOfDots) {
  auto printer = module<NLMEPrinter>(8);
  ASSERT_TRUE(printer);
  EXPECT_TRUE(blockingCall("a 384 x 30 print", [&] { return printer->printWithBitmap(pattern(384, 30), 10); }));
  auto slices = modules->slices();
  // A 384-dot row takes 48 bytes, and 600 / 48 = 12.5, so a slice holds 12 rows. Thirty rows
  // therefore go as 12, 12 and 6.
  ASSERT_EQ(slices.size(), 3u);
  const int rows[] = {12, 12, 6};
  for (size_t i = 0; i < slices.size(); ++i) {
    EXPECT_EQ(slices[i].width, 384);
    EXPECT_EQ(slices[i].rows, rows[i]);
    EXPECT_EQ(slices[i].position, 0);
  }
  EXPECT_EQ(modules->picture(), patternRows(384, 30));

  EXPECT_TRUE(blockingCall("a 200-dot print", [&] { return printer->printWithBitmap(pattern(200, 4), 10); }));
  // A narrower image is centred: (384 - 200) / 2 = 92.
  EXPECT_EQ(modules->slices().back().position, 92);
}

TEST_F(ModuleScriptsTest, AFailedSliceStopsThePrint) {
  auto printer = module<NLMEPrinter>(8);
  // The second print request is answered with "99", so only the first slice is recorded and
  // nothing is sent after the refusal.
  modules->refusePrint(2, "99");
  NLErrorPtr error;
  EXPECT_FALSE(blockingCall("a print whose second slice fails",
                            [&] { return printer->printWithBitmap(pattern(384, 30), 10, &error); }));
  EXPECT_TRUE(error);
  EXPECT_EQ(modules->slices().size(), 1u);
  EXPECT_EQ(requestsOf(sim::MeModuleScripts::kPrint).size(), 2u) << "nothing after the failed slice";
  EXPECT_FALSE(NLExceptionErrorStack::sharedInstance().errors().empty());
}

TEST_F(ModuleScriptsTest, ImagesWithoutAFourDigitFormPrintNothing) {
  auto printer = module<NLMEPrinter>(8);
  for (int width : {4801, 400}) {
    // The error stack is cleared for each width, so the check below sees only that width's error.
    NLExceptionErrorStack::resetForTesting();
    NLErrorPtr error;
    EXPECT_FALSE(blockingCall("an image that cannot print",
                              [&] { return printer->printWithBitmap(pattern(width, 2), 10, &error); }))
        << width;  // 400 dots centred: position -8
    EXPECT_TRUE(error) << width;
    EXPECT_FALSE(NLExceptionErrorStack::sharedInstance().errors().empty()) << width;
  }
  // Neither width sends a single print request.
  EXPECT_TRUE(requestsOf(sim::MeModuleScripts::kPrint).empty());
}

// --- Application update --------------------------------------------------------------

Bytes image(size_t size) {
  Bytes out(size);
  // The byte pattern i * 31 + 7 makes every chunk's contents differ, so a misplaced chunk changes
  // the image the simulator assembles.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 31 + 7);
  return out;
}

TEST_F(ModuleScriptsTest, TheProgressFormSendsKilobyteChunksThenFinishes) {
  auto reader = std::dynamic_pointer_cast<NLMESeriesDevice>(device);
  ASSERT_TRUE(reader);
  struct Case {
    bool forced;
    int finishOnTheWire;
  };
  for (const Case& c : {Case{false, 4}, Case{true, 3}}) {
    // Each case reads its records from a newly installed set of module scripts.
    auto scripts = sim::MeModuleScripts::install(core);
    std::vector<int32_t> progress;
    bool finished = false;
    NLDataInputStream stream(image(2500));
    EXPECT_TRUE(blockingCall("an update", [&] {
      return reader->updateAppWithInputStream(stream, 2500, c.forced, [&](int32_t sent, bool done, NLErrorPtr error) {
        if (done) finished = true;
        else progress.push_back(sent);
        EXPECT_FALSE(error);
      });
    }));
    // 2500 bytes go in 1024-byte chunks. Progress reports the running total after each chunk, and
    // then a single done callback follows.
    EXPECT_EQ(progress, (std::vector<int32_t>{1024, 2048, 2500}));
    EXPECT_TRUE(finished);
    EXPECT_EQ(scripts->image(), image(2500));
    // The finishing command carries 4 for a normal update and 3 for a forced one.
    EXPECT_EQ(scripts->finishes(), std::vector<int>{c.finishOnTheWire});
  }
}

TEST_F(ModuleScriptsTest, AFinishingCodeOf06MeansTheSameVersion) {
  auto reader = std::dynamic_pointer_cast<NLMESeriesDevice>(device);
  // A finishing code of "06" makes the update return false and gives the callback an error with
  // this domain.
  modules->setFinishCode("06");
  NLErrorPtr reported;
  NLDataInputStream stream(image(100));
  EXPECT_FALSE(blockingCall("an update of the same version", [&] {
    return reader->updateAppWithInputStream(stream, 100, false, [&](int32_t, bool, NLErrorPtr error) {
      if (error) reported = error;
    });
  }));
  ASSERT_TRUE(reported);
  EXPECT_EQ(reported->domain, "版本一致,无需升级");
}

TEST_F(ModuleScriptsTest, ARefusedChunkIsNeverCommitted) {
  auto reader = std::dynamic_pointer_cast<NLMESeriesDevice>(device);
  modules->refuseChunk(2, "03");
  NLErrorPtr error;
  // 7000 bytes would take several chunks, but the refusal of the second chunk stops the update
  // after two.
  NLDataInputStream stream(image(7000));
  blockingCall("an update whose second chunk is refused", [&] {
    reader->updateAppWithInputStream(stream, &error);
    return true;
  });
  EXPECT_TRUE(modules->finishes().empty()) << "no finishing command after a failed chunk";
  EXPECT_EQ(modules->chunks(), 2);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, -103);
  auto family = std::dynamic_pointer_cast<NLExceptionError>(error);
  ASSERT_TRUE(family);
  EXPECT_EQ(family->reason(), "DeviceInvokeException: 03, failed to invode update!");
  // The refused chunk also leaves the device no longer alive.
  EXPECT_FALSE(device->isAlive());
}

// --- Keypad, ME31 and menu loads, against a scripted executor ---------------------------

class KeypadTest : public ScriptedModuleTest {};

TEST_F(KeypadTest, EntriesBecomeEventsOfTheirKind) {
  NLMEKeyBoard keyboard(device);
  auto typed = std::make_shared<NLCmdInputDataResponse>();
  typed->keyCode = 0x0D;
  typed->data = Bytes{'1', '2', '3', '4', '5'};
  auto failure = NLDeviceInvokeError::errorWithReason("link lost");
  executor->replies = {typed, NLErrorResponse::initWithError(failure)};
  auto log = std::make_shared<PumpedEventLog>();
  // Both reads use a timeout of 30, so the executor waits 33.
  keyboard.readAmtWithDispType(0, "金额", "", 1, 12, 30, log);
  keyboard.readPwdWithDispType(0, "密码", "", 1, 6, 30, log);
  EXPECT_EQ(executor->calls[0].timeout, 33);
  ASSERT_TRUE(pumpUntil("two keypad events", [&] { return log->events.size() == 2; }));
  auto amount = std::dynamic_pointer_cast<NLKeyBoardInputAmountDecimalEvent>(log->events[0]);
  ASSERT_TRUE(amount);
  EXPECT_TRUE(amount->isSuccess());
  // The typed digits 12345 are read with two decimal places, giving 123.45.
  EXPECT_EQ(amount->amount().asString(), "123.45");
  auto failed = std::dynamic_pointer_cast<NLKeyBoardInputStringEvent>(log->events[1]);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->isFailed()) << "a failed exchange is no cancel";
  EXPECT_EQ(failed->error(), failure);
}

TEST_F(KeypadTest, AMenuLoadWithoutReplyAnswers4) {
  NLMELCD lcd(device);
  auto root = NLMenuRoot::newInstance();
  root->addSubMenu(NLMenuObj::createButtonMenu("00001", "消费"));
  // With no reply queued, loadMenu returns 4 after exactly one exchange.
  EXPECT_EQ(lcd.loadMenu(root, 30), 4);
  EXPECT_EQ(executor->calls.size(), 1u);
}

TEST(TeluvoTags, TagNumbersAsBytes) {
  // This test has no fixture, so it resets global state itself before reading the error stack.
  platform::resetAllForTesting();
  struct Case {
    int32_t tag;
    std::optional<size_t> size;
  };
  // A tag takes the fewest bytes that hold it: 255 takes one, 256 to 65535 take two, and 65536
  // takes three. Tag 0 gives nothing.
  for (const Case& c : {Case{255, 1}, Case{256, 2}, Case{65535, 2}, Case{65536, 3}, Case{0, std::nullopt}}) {
    auto bytes = TeluvoME31ExternalImpl::transferBytesWithTagInt(c.tag);
    EXPECT_EQ(bytes ? std::optional<size_t>(bytes->size()) : std::nullopt, c.size) << c.tag;
  }
  EXPECT_EQ(TeluvoME31ExternalImpl::transferBytesWithTagInt(65536), (Bytes{0x01, 0x00, 0x00}));
  // None of the tags above, including 0, records an error.
  EXPECT_TRUE(NLExceptionErrorStack::sharedInstance().errors().empty());
  // 16777216 does not fit in three bytes, so the result is empty and a reason is recorded on the
  // error stack.
  EXPECT_FALSE(TeluvoME31ExternalImpl::transferBytesWithTagInt(16777216));
  auto reason = NLExceptionErrorStack::sharedInstance().lastError();
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason->reason(), "tag of number:16777216,is to big.");
}

}  // namespace
