// The sales slip (its fields per mode, commit, leaving unsigned) and the
// signature capture (long strokes, clearing, the picture).

#include <cmath>

#include "app/model/QVPayResponse.h"
#include "app/payment/QVHandwritingViewController.h"
#include "app/payment/QVPosShowViewController.h"
#include "payment_fixture.h"

namespace paymenttest {
namespace {

using platform::graphics::Image;
using platform::graphics::Point;

// What the slip hands over.
class SlipDelegate : public QVPosShowViewControllerDelegate {
 public:
  // Read afresh by the should-create hook on each commit, so setting it to false between two
  // commits changes only the later one.
  bool wantsPicture = true;
  // Counts hand-overs; the commit test expects 0 before any signature, then 1, then 2 as commits
  // are made.
  int calls = 0;
  // Overwritten on every hand-over, so the tests always compare against the latest commit.
  Image posImage, signatureImage;
  // This override records the images and pops nothing, so the slip stays on top after a commit.
  void posShowViewController(QVPosShowViewController&, const Image& pos, const Image& signature) override {
    ++calls;
    posImage = pos;
    signatureImage = signature;
  }
  bool posShowViewControllerShouldCreatePosImage(QVPosShowViewController&) override { return wantsPicture; }
};

class SlipTest : public PaymentTest {
 protected:
  // Builds a reply with fixed order, terminal and reference numbers and starts the slip without
  // animation. The default 16-digit card number is the one shown masked as 621700*****2222 in the
  // field test.
  std::shared_ptr<QVPosShowViewController> openSlip(uint64_t type, const std::string& amount,
                                                    const std::string& cardNo = "6217001234562222") {
    auto pay = std::make_shared<QVPayResponse>();
    pay->amount = amount;
    pay->cardNo = cardNo;
    pay->orderId = "20261213000001";
    pay->terminalNo = "T0000001";
    pay->bjournal = "123456789012";
    pay->type = type;
    // The slip gets only a weak reference; the fixture's `delegate` member keeps the listener
    // alive for the whole test.
    auto slip = QVFlowUtil::startPosShowWithNavigationController<QVPosShowViewController>(
        navigation(), pay, std::weak_ptr<QVPosShowViewControllerDelegate>(delegate), false);
    // Lets the push settle so that the labels and buttons exist before the caller reads them.
    advance(1);
    return slip;
  }
  // The signature screen opened from the slip's signature area.
  std::shared_ptr<QVHandwritingViewController> openPad(const std::shared_ptr<QVPosShowViewController>& slip) {
    // Returns nullptr when there is no slip or the tap finds no target, so callers assert on the
    // result instead of dereferencing it.
    if (!slip || !platform::ui::tap(slip->signatureButton())) return nullptr;
    advance(1);
    return top<QVHandwritingViewController>();
  }
  // Straight strokes of that length, one under the other.
  static void strokes(const std::shared_ptr<QVHandwritingView>& pad, int count, double length) {
    // Stroke i lies at y = 40 + 30·i, so four strokes fall at y = 40, 70, 100 and 130. Each stroke
    // runs from x = 50 to 50 + length, passing through a midpoint.
    for (int i = 0; i < count; ++i) {
      const double y = 40 + 30 * i;
      // ASSERT inside a helper is allowed here because the helper returns void.
      ASSERT_TRUE(platform::ui::touchPath(pad, {{50, y}, {50 + length / 2, y}, {50 + length, y}}));
    }
  }
  // Signs with three long strokes and confirms; the slip is on top again.
  void sign(const std::shared_ptr<QVPosShowViewController>& slip) {
    auto pad = openPad(slip);
    ASSERT_TRUE(pad);
    // Three strokes of 100 points each, well above the 20-point minimum that the acceptance test
    // pins down.
    strokes(pad->handwritingView(), 3, 100);
    ASSERT_TRUE(tapButton("确定"));
    advance(1);
  }

  std::shared_ptr<SlipDelegate> delegate = std::make_shared<SlipDelegate>();
};

// The type-1 reply gets a minus sign and the 撤销 button. A card number as short as "12345" is shown
// as empty text rather than masked.
TEST_F(SlipTest, FieldsFollowTheReplyAndItsMode) {
  struct Case {
    uint64_t type;
    const char* amount;
    const char* cardNo;
    const char* amountShown;
    const char* button;
    const char* cardShown;
  } cases[] = {
      {0, "12.34", "6217001234562222", "¥12.34", "完成", "621700*****2222"},
      {1, "30.00", "6217001234562222", "-¥30.00", "撤销", "621700*****2222"},
      {0, "1.00", "12345", "¥1.00", "完成", ""},
  };
  for (const auto& c : cases) {
    auto slip = openSlip(c.type, c.amount, c.cardNo);
    ASSERT_TRUE(slip);
    EXPECT_EQ(slip->amountLabel()->text(), c.amountShown);
    EXPECT_EQ(slip->commitButton()->titleForState(platform::ui::ControlState::normal), c.button);
    EXPECT_EQ(slip->cardNoLabel()->text(), c.cardShown);
    EXPECT_EQ(slip->orderNoLabel()->text(), "20261213000001");
    EXPECT_EQ(slip->referNoLabel()->text(), "123456789012");
    EXPECT_EQ(slip->merchantNoLabel()->text(), merchant->merchantNo);
    EXPECT_TRUE(slip->isNavigationBarHidden());
    // Each case pops its slip so the next openSlip starts again from the root.
    navigation()->popViewController(false);
    advance(1);
  }
}

TEST_F(SlipTest, CommitNeedsASignatureAndHandsOverTheSecondOfTwo) {
  auto slip = openSlip(0, "12.34");
  ASSERT_TRUE(slip);
  // Committing before any signature only shows kSignFirstText and hands nothing over.
  ASSERT_TRUE(tapButton("完成"));
  EXPECT_TRUE(screenShows(QVPosShowViewController::kSignFirstText));
  EXPECT_EQ(delegate->calls, 0);
  // Clears the prompt so it cannot satisfy later screenShows checks.
  toastsGone();

  sign(slip);
  ASSERT_EQ(top<QVPosShowViewController>(), slip);
  const Image first = slip->signatureImage();
  // The second signature: one stroke lower.
  auto pad = openPad(slip);
  ASSERT_TRUE(pad);
  // Four strokes of 120 points differ from sign()'s three strokes of 100, so the second picture
  // must differ from `first`.
  strokes(pad->handwritingView(), 4, 120);
  ASSERT_TRUE(tapButton("确定"));
  advance(1);
  ASSERT_EQ(top<QVPosShowViewController>(), slip);
  EXPECT_TRUE(slip->hasSign());
  EXPECT_FALSE(slip->signatureImage() == first);

  ASSERT_TRUE(tapButton("完成"));
  ASSERT_EQ(delegate->calls, 1);
  EXPECT_TRUE(delegate->signatureImage == slip->signatureImage());
  // The slip picture is as large as the bounds of posContainerView.
  EXPECT_EQ(delegate->posImage.size(), slip->posContainerView()->bounds().size);

  // A delegate that wants no picture of the slip still gets the signature.
  delegate->wantsPicture = false;
  ASSERT_TRUE(tapButton("完成"));
  ASSERT_EQ(delegate->calls, 2);
  // With the picture declined, the hand-over still happens, but with an empty slip image.
  EXPECT_TRUE(delegate->posImage.isEmpty());
  EXPECT_TRUE(delegate->signatureImage == slip->signatureImage());
  EXPECT_EQ(top<QVPosShowViewController>(), slip) << "the delegate decides when the slip goes";
}

TEST_F(SlipTest, LeavingUnsignedAsksAndOnlyExitLeaves) {
  // Captured before the slip is pushed, so it identifies the screen that 退出 must return to.
  auto root = navigation()->viewControllers().front();
  auto slip = openSlip(0, "12.34");
  ASSERT_TRUE(slip);
  ASSERT_TRUE(tapButton("返回"));
  auto alert = waitForAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->alertMessage(), QVPosShowViewController::kLeaveQuestion);
  EXPECT_EQ(alert->alertButtonTitles(), (std::vector<std::string>{"退出", "留在本页"}));
  // Button 1 (留在本页) dismisses the alert and leaves the slip on top; button 0 (退出) later pops it.
  ASSERT_TRUE(platform::ui::tapAlertButton(1));
  advance(1);
  EXPECT_EQ(top<QVPosShowViewController>(), slip);

  ASSERT_TRUE(tapButton("返回"));
  ASSERT_TRUE(waitForAlert());
  ASSERT_TRUE(platform::ui::tapAlertButton(0));
  advance(1);
  EXPECT_EQ(platform::ui::topViewController(), root);
}

TEST_F(SlipTest, ASignatureNeedsThreeStrokesOfTwentyPointsEach) {
  struct Case {
    int count;
    double length;
    // 20 points is accepted and 19.9 is not, so the minimum is inclusive. Two strokes of 200 fail
    // on count, and twelve strokes of 5 fail even though together they run 60 points.
    bool accepted;
  } cases[] = {
      {3, 20, true}, {3, 19.9, false}, {2, 200, false}, {12, 5, false},
  };
  auto slip = openSlip(0, "12.34");
  // One slip serves every case. An accepted signature returns to it, and a rejected pad is popped
  // by hand.
  for (const auto& c : cases) {
    auto screen = openPad(slip);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->amountLabel()->text(), "¥12.34");
    strokes(screen->handwritingView(), c.count, c.length);
    ASSERT_TRUE(tapButton("确定"));
    advance(1);
    if (c.accepted) {
      EXPECT_EQ(top<QVPosShowViewController>(), slip) << c.count << " of " << c.length;
    } else {
      EXPECT_TRUE(screenShows(QVHandwritingViewController::kSignProperlyText)) << c.count << " of " << c.length;
      EXPECT_EQ(top<QVHandwritingViewController>(), screen);
      // A rejected signature leaves every stroke on the pad.
      EXPECT_EQ(screen->handwritingView()->lineCount(), c.count) << "the strokes stay";
      navigation()->popViewController(false);
      advance(2);
    }
  }
}

TEST_F(SlipTest, AStrokeThatComesBackIsShortAndClearingNeedsThreeNewOnes) {
  auto screen = openPad(openSlip(0, "12.34"));
  ASSERT_TRUE(screen);
  auto pad = screen->handwritingView();
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(platform::ui::touchPath(pad, {{50, 50.0 + i}, {250, 50.0 + i}, {55, 50.0 + i}}));
  EXPECT_EQ(pad->lineCount(), 3);
  EXPECT_EQ(pad->lineLongCount(), 0);

  // The pad now holds six lines, of which only these three are long.
  strokes(pad, 3, 100);
  EXPECT_EQ(pad->lineLongCount(), 3);
  ASSERT_TRUE(tapButton("清除"));
  EXPECT_EQ(pad->lineCount(), 0);
  EXPECT_EQ(pad->lineLongCount(), 0);
  EXPECT_TRUE(pad->path().isEmpty());
  // Long strokes from before the clear do not carry over, so two new ones are still too few.
  strokes(pad, 2, 100);
  ASSERT_TRUE(tapButton("确定"));
  EXPECT_TRUE(screenShows(QVHandwritingViewController::kSignProperlyText));
}

TEST_F(SlipTest, ThePictureHasThePadsSizeAtScaleOneOnTransparency) {
  auto screen = openPad(openSlip(0, "12.34"));
  ASSERT_TRUE(screen);
  auto pad = screen->handwritingView();
  // A single stroke at y = 20 from x = 10 to 110, so pixel (60, 20) lies on the ink and (5, 5)
  // does not.
  ASSERT_TRUE(platform::ui::touchPath(pad, {{10, 20}, {110, 20}}));
  const Image picture = pad->drawImage();
  // The size is the pad's bounds truncated to whole pixels, at scale 1.
  EXPECT_EQ(picture.width(), static_cast<int>(pad->bounds().width()));
  EXPECT_EQ(picture.height(), static_cast<int>(pad->bounds().height()));
  EXPECT_EQ(picture.scale(), 1);
  EXPECT_EQ(picture.pixel(5, 5).a, 0) << "transparent where nothing was drawn";
  const auto ink = picture.pixel(60, 20);
  EXPECT_GT(ink.a, 0);
  // The ink has no red component.
  EXPECT_EQ(ink.r, 0);
}

}  // namespace
}  // namespace paymenttest
