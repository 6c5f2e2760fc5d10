// The secure number pad (one shuffled digit order for the process, keys that
// send their digit, a field whose delegate may refuse digits) and the QR
// payment help page.

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "app/payment/QVPaymentScreens.h"
#include "app/payment/QVQRCodeHelpViewController.h"
#include "app/payment/QVSafeInputKeyboard.h"
#include "app/ui/QVFlowUtil.h"
#include "platform/foundation/random.h"
#include "platform/ui/controls.h"
#include "support/app_screen_test.h"

namespace {

using platform::ui::Button;

// Registers the payment screens after the base fixture's setup, so nib-loaded controllers in every
// test below can be created by name.
class PadTest : public kuvaro::testing::AppScreenTest {
 protected:
  void SetUp() override {
    AppScreenTest::SetUp();
    registerPaymentScreens();
  }
  // The pad's digit keys, in the container's order, as titles.
  static std::string titles(const QVSafeInputKeyboard& pad) {
    // Skips the delete and done keys. A subview that is not a button adds "?", which breaks any
    // ten-digit match below. Each key's tag must also equal its title.
    std::string out;
    for (const auto& key : pad.keyContainerView()->subviews()) {
      if (key == pad.delButton() || key == pad.doneButton()) continue;
      auto button = std::dynamic_pointer_cast<Button>(key);
      out += button ? button->currentTitle() : "?";
      EXPECT_EQ(std::to_string(key->tag()), button ? button->currentTitle() : "") << "a key's tag is its digit";
    }
    return out;
  }
  static std::shared_ptr<Button> keyTitled(const QVSafeInputKeyboard& pad, const std::string& title) {
    for (const auto& key : pad.keyContainerView()->subviews())
      if (auto b = std::dynamic_pointer_cast<Button>(key); b && b->currentTitle() == title) return b;
    return nullptr;
  }
  static void press(const std::shared_ptr<Button>& key) {
    ASSERT_TRUE(key);
    key->sendActionsForControlEvents(platform::ui::control_event::kTouchUpInside);
  }
};

// The expected titles follow from swapping position i with position i + draw. First pad, from
// 1234567890: swap 0 and 3 gives 4231567890, then 4231567890 (draw 0), 4201567893, 4205167893,
// 4205367891, 4205387691, 4205387691 (draw 0), 4205387196, 4205387169. The second pad applies the
// same draws to that result.
TEST_F(PadTest, EachPadShufflesTheOneSharedOrderForwards) {
  // Draws for i = 0 .. 8, each below 10 - i (the last digit has no choice);
  // the second pad gets them again.
  const std::vector<uint32_t> draws = {3, 0, 7, 1, 5, 2, 0, 2, 1};
  // The random source may be called off this thread, so the lock guards the shared index.
  std::mutex mutex;
  size_t next = 0;
  platform::Random::setSourceForTesting([&](uint32_t) {
    std::lock_guard lock(mutex);
    // The modulo wraps the index after nine draws, so the second pad receives the same nine
    // values.
    return draws[next++ % draws.size()];
  });
  // Before any pad exists, the shared order is still the unshuffled one.
  EXPECT_EQ(QVSafeInputKeyboard::digitOrder(),
            (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"}));
  auto first = QVSafeInputKeyboard::viewFromNib();
  ASSERT_TRUE(first);
  EXPECT_EQ(titles(*first), "4205387169");
  auto second = QVSafeInputKeyboard::viewFromNib();
  EXPECT_EQ(titles(*second), "5293017486") << "shuffled from where the first pad left the order";
  // The second shuffle changes only the shared order, not the keys already laid out in the first
  // pad.
  EXPECT_EQ(titles(*first), "4205387169") << "a pad keeps its own order";
}

TEST_F(PadTest, PadsShowEveryDigitOnceAndAKeySendsTheDigitItShows) {
  // Two fields, so the check also covers a pad built after the shared order has been shuffled
  // once.
  for (int i = 0; i < 2; ++i) {
    auto field = QVSafeInputTextField::create({0, 0, 200, 30});
    auto pad = field->safeInputKeyboard();
    ASSERT_TRUE(pad);
    EXPECT_EQ(field->inputView(), pad) << "no system keyboard";
    std::string shown = titles(*pad);
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, "0123456789");
    // Keys are found by their title, not their position, so this works whatever the shuffled order
    // is.
    press(keyTitled(*pad, "7"));
    press(keyTitled(*pad, "0"));
    EXPECT_EQ(field->text(), "70");
  }
}

TEST_F(PadTest, ARefusingFieldDelegateStopsDigitsButNotDeleteOrDone) {
  struct Refusing : platform::ui::TextFieldDelegate {
    int returns = 0;
    bool shouldChangeCharacters(platform::ui::TextField&, size_t, size_t, const std::string&) override {
      return false;
    }
    bool shouldReturn(platform::ui::TextField&) override {
      ++returns;
      return true;
    }
  };
  auto delegate = std::make_shared<Refusing>();
  auto field = QVSafeInputTextField::create({0, 0, 200, 30});
  field->setDelegate(delegate);
  // The text is set directly, bypassing the delegate, so there is something for delete to remove.
  field->setText("12");
  auto pad = field->safeInputKeyboard();
  press(keyTitled(*pad, "5"));
  EXPECT_EQ(field->text(), "12");
  press(pad->delButton());
  // Delete shortens the text even though the delegate refuses every change.
  EXPECT_EQ(field->text(), "1");
  press(pad->doneButton());
  // Done reaches the delegate's shouldReturn exactly once.
  EXPECT_EQ(delegate->returns, 1);
}

TEST_F(PadTest, TheHelpPageShowsTheBundledPageWithItsFolderAsBase) {
  QVApplication::sharedApplication()->startWithLaunchOptions({});
  auto home = std::make_shared<QVViewController>();
  QVFlowUtil::changeApplicationRootViewController(home, true, false);
  // Lets the root change finish, so the home has a navigation controller to push onto.
  advance(1);
  QVFlowUtil::startQRCodeReaderHelpWithNavigationController(home->navigationController(), false);
  ASSERT_TRUE(waitForScreen("QVQRCodeHelpViewController"));
  auto help = std::dynamic_pointer_cast<QVQRCodeHelpViewController>(platform::ui::topViewController());
  ASSERT_TRUE(help && help->helpView());
  EXPECT_NE(help->helpView()->loadedHTML().find("<html"), std::string::npos);
  // The base URL must be the bundled help.html in the source resources, so relative links inside
  // the page resolve against its folder.
  EXPECT_TRUE(std::filesystem::equivalent(help->helpView()->baseURL(), sourceResources() / "help.html"))
      << help->helpView()->baseURL();
  // The page is on the screen, read block by block.
  pump();
  const std::string screen = platform::ui::describeScreen();
  EXPECT_NE(screen.find("web \"扫码收款帮助\"\n  h1 \"如何扫码收款\"\n  h2 \"一、收款步骤\"\n  li \"1. 在首页点击"),
            std::string::npos)
      << screen;
  // Going back must pop the help page and leave the home on top again.
  help->didBack();
  ASSERT_TRUE(waitForScreen("QVViewController"));
}

class PadWithoutHelpTest : public PadTest {
 protected:
  // Copies only the nibs, so the bundle has no help page.
  void setUpBundle() override {
    copyResources({"nibs"});
    platform::Bundle::setMainForTesting(resources);
  }
};

TEST_F(PadWithoutHelpTest, AMissingHelpPageLeavesTheWebViewEmpty) {
  auto help = QVNibUtil::loadMainObject<QVQRCodeHelpViewController>("QVQRCodeHelpViewController");
  ASSERT_TRUE(help);
  // Touching the view loads it, which is when the page load would be attempted.
  help->view();
  ASSERT_TRUE(help->helpView());
  EXPECT_TRUE(help->helpView()->loadedHTML().empty());
  // With the file absent, nothing is loaded and nothing enters the history.
  EXPECT_TRUE(help->helpView()->loadHistory().empty());
}

}  // namespace
