/*
 * Tests the app's helpers over the platform UI: loading nibs by class, device facts, frame
 * shorthands, view snapshots, label and badge sizing, HTML height measurement and the starter for
 * the slip screen. TestBox and TestSubBox are registered with KUVARO_DEFINE_CLASS so the nib
 * loader can match them by class. TestSlipScreen keeps the pay string that the starter passes
 * through prepareWithPay. Some tests change device state, such as the system version or screen
 * size, and they call QVDevice::resetForTesting before setting a new screen size and checking the
 * facts again.
 */
#include "app/ui/QVDevice.h"
#include "app/ui/QVFlowUtil.h"
#include "app/ui/QVNibUtil.h"
#include "app/ui/QVViewUtil.h"
#include "app_ui_fixture.h"

// Registered below so nibs can name it. TestSubBox derives from it to exercise the subclass
// fallback of the loader.
class TestBox : public platform::ui::View {
  KUVARO_CLASS(TestBox)
};
KUVARO_DEFINE_CLASS(TestBox, platform::ui::View)

class TestSubBox : public TestBox {
  KUVARO_CLASS(TestSubBox)
};
KUVARO_DEFINE_CLASS(TestSubBox, TestBox)

// Stands for the sales slip screen: what the starter hands it.
class TestSlipScreen : public QVViewController {
 public:
  // Only the pay string is kept and the delegate argument is ignored; the test passes an empty
  // weak_ptr for it.
  void prepareWithPay(const std::string& pay, std::weak_ptr<TestSlipScreen> delegate) { this->pay = pay; }
  std::string pay;
  KUVARO_CLASS(TestSlipScreen)
};
KUVARO_DEFINE_CLASS(TestSlipScreen, QVViewController)

namespace {

using app_ui_testing::AppUiTest;
using platform::graphics::Rect;
using platform::ui::Label;
using platform::ui::View;

using ExtensionsTest = AppUiTest;

// Both nibs must yield the object tagged 2. One holds the exact class; the other holds only
// subclasses, and there the last one wins.
TEST_F(ExtensionsTest, NibLoaderPrefersTheExactClassElseTheLastSubclass) {
  auto box = QVNibUtil::loadObjectWithClass<TestBox>("TestNibOrder");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->tag(), 2);
  auto sub = QVNibUtil::loadObjectWithClass<TestBox>("TestSubclassesOnly");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->tag(), 2);
  EXPECT_FALSE(QVNibUtil::loadObjectWithClass<TestBox>("NoSuchNib"));
  // loadMainObjectFromNib looks for a class named like the nib. TestNibOrder has no such class and
  // gives null, while QVRootViewController resolves.
  EXPECT_FALSE(QVNibUtil::loadMainObjectFromNib("TestNibOrder")) << "no class of that name";
  EXPECT_TRUE(QVNibUtil::loadMainObject<QVRootViewController>("QVRootViewController"));
}

TEST_F(ExtensionsTest, DeviceFacts) {
  // Only the part before the first dot counts, so "10.3.1" gives 10.
  for (auto [version, major] : std::vector<std::pair<const char*, int>>{{"7.0", 7}, {"10.3.1", 10}, {"6.1.3", 6}}) {
    platform::ui::Device::setSystemVersion(version);
    EXPECT_EQ(QVDevice::majorSystemVersion(), major) << version;
  }
  // Under the fixture's default screen isIphone5 holds. After the reset and a 320 by 480 screen,
  // both answers flip.
  EXPECT_FALSE(QVDevice::isIphone4());
  EXPECT_TRUE(QVDevice::isIphone5());
  QVDevice::resetForTesting();
  platform::ui::Screen::setSizeForTesting({320, 480});
  EXPECT_TRUE(QVDevice::isIphone4());
  EXPECT_FALSE(QVDevice::isIphone5());
  // A machine identifier that is not in the table maps to "Unknown".
  EXPECT_EQ(QVDevice::fullModelForMachine("iPhone7,2"), "Unknown");
  EXPECT_EQ(QVDevice::fullModelForMachine("iPhone5,2"), "iPhone 5(GSM+CDMA)");
  EXPECT_EQ(QVDevice::carrierName(), "UNKNOWN_CARRIER");
  EXPECT_FALSE(QVDevice::macAddressOfInterface("no-such-if0"));
}

TEST_F(ExtensionsTest, FrameShorthands) {
  // Worked trace: the frame starts at x 10, y 20, w 30, h 40. setRight(100) moves x to 100 - 30 =
  // 70, and setBottom(100) moves y to 100 - 40 = 60. setCenterX(0) puts x at -15, and setSize
  // keeps the origin, so the right edge becomes -15 + 1 = -14.
  View v(Rect{10, 20, 30, 40});
  QVView::setRight(v, 100);
  EXPECT_EQ(v.frame(), Rect(70, 20, 30, 40));
  QVView::setBottom(v, 100);
  EXPECT_EQ(v.frame(), Rect(70, 60, 30, 40));
  QVView::setCenterX(v, 0);
  EXPECT_EQ(QVView::left(v), -15);
  QVView::setSize(v, {1, 2});
  EXPECT_EQ(QVView::right(v), -14);
}

TEST_F(ExtensionsTest, SnapshotOfALabelHasDarkPixelsWhereTheGlyphsAre) {
  Label label(Rect{0, 0, 120, 30});
  label.setBackgroundColor(platform::graphics::Color::white());
  label.setText("交易成功");
  // The snapshot keeps the label's 120 by 30 point size and comes out at scale 2, so the pixel
  // loops below cover 240 by 60.
  auto image = QVViewUtil::snapshotForView(label, true);
  EXPECT_EQ(image.size(), (platform::graphics::Size{120, 30}));
  EXPECT_EQ(image.scale(), 2);
  int dark = 0, darkRightOfText = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      auto p = image.pixel(x, y);
      if (p.r < 100 && p.g < 100 && p.b < 100) {
        ++dark;
        // The limit is 4 × 17 × 2 + 8 = 144 pixels: four 17-point glyphs at scale 2 span 136
        // pixels, plus 8 pixels of slack.
        if (x > 4 * 17 * 2 + 8) ++darkRightOfText;
      }
    }
  EXPECT_GT(dark, 100);
  EXPECT_EQ(darkRightOfText, 0) << "four 17-point glyphs end well before the label's right part";
}

TEST_F(ExtensionsTest, DynamicLabelMovesTheViewsBelowAndGrowsTheContainers) {
  const auto font = platform::graphics::Font::systemFont(17);
  // One line of this font measured at width 100 is the label's starting height.
  const double line = QVViewUtil::sizeWithString("一", font, 100).height;
  Label label(Rect{0, 0, 100, line});
  label.setFont(font);
  label.setNumberOfLines(0);
  // 18 copies of 'W' do not fit in 100 points, so the text wraps.
  label.setText(std::string(3 * 6, 'W'));  // longer than one line
  auto below = View::make(Rect{0, 50, 10, 10});
  auto container = View::make(Rect{0, 0, 100, 200});
  const double grown = QVViewUtil::sizeWithString(label.text(), font, 100).height;
  ASSERT_GT(grown, line);
  // The label grows to the height of its text. Each view below and each container shifts or grows
  // by the same delta, grown - line. For example, if the text takes three lines, below moves down
  // by two line heights.
  QVViewUtil::prepareDynamicLabel(label, {below}, {container});
  EXPECT_EQ(QVView::height(label), grown);
  EXPECT_EQ(QVView::top(*below), 50 + grown - line);
  EXPECT_EQ(QVView::height(*container), 200 + grown - line);
  // The line count is the grown height divided by the font's line height, truncated toward zero.
  EXPECT_EQ(QVViewUtil::calculateNumberOfLinesWithString(label.text(), font, 100),
            static_cast<int64_t>(grown / font.lineHeight()));
}

TEST_F(ExtensionsTest, BadgeIsSquareForShortTextsAndEndsAtTheBaseline) {
  auto background = View::make(Rect{0, 0, 20, 20});
  Label label(Rect{0, 0, 0, 20});
  label.setFont(platform::graphics::Font::systemFont(12));
  label.setText("1");
  // The badge is laid out against a right edge of 300 with a maximum width of 60, as the checks
  // show. A one-digit text leaves the background 20 wide, square with its height.
  QVViewUtil::justifyBadgeViewWithBackground(300, 2, 60, *background, label);
  EXPECT_EQ(QVView::width(*background), 20);
  EXPECT_EQ(QVView::right(*background), 300);
  label.setText("12345678");
  const double text = QVViewUtil::sizeWithString("12345678", label.font(), 60 - 5, 1).width;
  QVViewUtil::justifyBadgeViewWithBackground(300, 2, 60, *background, label);
  // A long text gets 10 points of padding on top of its width, measured on one line within 60 - 5.
  // The result is capped at 60, and the label is centred inside the background.
  EXPECT_EQ(QVView::width(*background), std::min(10 + text, 60.0));
  EXPECT_EQ(QVView::right(*background), 300);
  EXPECT_EQ(QVView::left(label), QVView::left(*background) + (QVView::width(*background) - text) / 2);
}

// A finished load with content height 116, less the insets, gives 100. A failed load reports 0,
// and neither callback fires until its web view finishes.
TEST_F(ExtensionsTest, HtmlHeightIsTheContentLessTheInsetsAndZeroOnFailure) {
  startApp();
  std::vector<double> heights;
  QVViewUtil::heightWithHtmlString("<p>帮助</p>", "", 300, [&](double h) { heights.push_back(h); });
  QVViewUtil::heightWithHtmlString("<p>x</p>", "", 300, [&](double h) { heights.push_back(h); });
  std::vector<std::shared_ptr<QVViewUtilWebView>> views;
  // Each measurement adds its own QVViewUtilWebView to the app root's view. The test collects them
  // so it can finish or fail each load by hand.
  for (const auto& v : QVApplication::sharedApplication()->appRootViewController()->view()->subviews())
    if (auto w = std::dynamic_pointer_cast<QVViewUtilWebView>(v)) views.push_back(w);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_TRUE(heights.empty()) << "never synchronous";
  views[0]->finishLoad(116);
  views[1]->failLoad(platform::Error("test", 1));
  EXPECT_EQ(heights, (std::vector<double>{100, 0}));
  // After a tick, the measuring view that finished is gone from the view tree.
  advance(1);
  EXPECT_EQ(views[0]->superview(), nullptr);
}

TEST_F(ExtensionsTest, HtmlHeightIsTheLaidOutPagesLessTheInsets) {
  startApp();
  std::vector<double> heights;
  auto measure = [&](const std::string& html) {
    QVViewUtil::heightWithHtmlString(html, "", 300, [&](double h) { heights.push_back(h); });
  };
  measure("<p>帮助</p>");
  measure("<p>帮助</p><p>帮助</p><p>帮助</p>");
  // Wider than the view: the words wrap onto more lines.
  measure("<p>" + std::string(40, 'x') + " " + std::string(40, 'x') + " " + std::string(40, 'x') + "</p>");
  EXPECT_TRUE(heights.empty()) << "never synchronous";
  // pump lets the pending loads complete so that every callback fires.
  pump();
  ASSERT_EQ(heights.size(), 3u);
  // A paragraph is a line of the default 16-point text between margins of
  // 16 that meet; the page's body margins of 8 are the insets taken off.
  const auto font = platform::graphics::Font::systemFont(16);
  const double line = std::lround(font.ascender()) + std::lround(font.descender());
  EXPECT_EQ(heights[0], 16 + line + 16 - 16);
  // Each extra paragraph adds its line plus one 16-point gap, so two more paragraphs add 2 × (line
  // + 16).
  EXPECT_EQ(heights[1], heights[0] + 2 * (line + 16));
  // Three 40-character words cannot share a 300-point line, so at least two more lines appear.
  EXPECT_GE(heights[2], heights[0] + 2 * line);
}

TEST_F(ExtensionsTest, SlipScreenComesFromTheNibOfTheScreenSize) {
  auto app = startApp();
  auto home = std::make_shared<QVViewController>();
  auto nav = QVFlowUtil::navigationControllerWithRootViewController(home);
  app->setRootViewController(nav, false);
  // The starter pushes the screen onto nav and hands "pay" to prepareWithPay. It returns the
  // screen loaded from the nib chosen for the current screen size.
  auto slip = QVFlowUtil::startPosShowWithNavigationController<TestSlipScreen>(nav, std::string("pay"),
                                                                              std::weak_ptr<TestSlipScreen>(), false);
  ASSERT_TRUE(slip);
  EXPECT_EQ(slip->title(), "签购单");
  EXPECT_EQ(slip->pay, "pay");
  EXPECT_EQ(nav->topViewController(), slip);

  // After the reset, a 320 by 480 screen selects the 3.5-inch nib name, and the pushed slip is
  // still the visible controller.
  QVDevice::resetForTesting();
  platform::ui::Screen::setSizeForTesting({320, 480});
  EXPECT_EQ(QVFlowUtil::posShowNibName(), "QVPosShowViewController-3.5inch");
  EXPECT_EQ(QVFlowUtil::visibleViewController(), slip);
}

}  // namespace
