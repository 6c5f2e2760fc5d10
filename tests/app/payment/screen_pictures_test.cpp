// The payment screens as a person sees them: the slip of a sale and of a
// void on both screen heights, the signature pad with a signature, the
// signed slip, the reader settings and the balance overlay. On each, every
// text shown fits its place (nothing cut) and no two texts lie over each
// other. With KUVARO_SCREEN_PICTURES naming a folder, each screen is also
// written there as a PNG picture, to be looked at.

#include <cstdlib>
#include <filesystem>

#include "app/model/QVPayResponse.h"
#include "app/payment/QVBalanceInquiryMaskView.h"
#include "app/payment/QVHandwritingViewController.h"
#include "app/payment/QVPosShowViewController.h"
#include "app/payment/QVSettingsViewController.h"
#include "app/ui/QVDevice.h"
#include "fake_card_readers.h"
#include "payment_fixture.h"
#include "platform/graphics/font.h"
#include "platform/ui/application.h"
#include "platform/ui/screen_image.h"

namespace paymenttest {
namespace {

using platform::graphics::Rect;
using platform::ui::Button;
using platform::ui::Label;
using platform::ui::View;

// Where a label's text is drawn, in window coordinates: as wide and high as
// the text (at most the label), placed by the label's alignment, centred
// vertically.
struct Placed {
  std::string text;
  Rect rect;
  bool fits = true;
  Rect whole;  // what must be on the screen: the text, or the whole button
};

bool shown(const View& view) {
  for (const View* v = &view; v; v = v->superview().get())
    if (v->isHidden() || v->alpha() <= 0.01) return false;
  return true;
}

Placed place(const Label& label) {
  namespace g = platform::graphics;
  const Rect bounds = label.bounds();
  const int lines = label.numberOfLines();
  const auto size = lines == 1 ? g::measureText(label.text(), label.font())
                               : g::measureText(label.text(), label.font(), bounds.width(), lines);
  Placed out;
  out.text = label.text();
  out.fits = size.width <= bounds.width() + 0.5 && size.height <= bounds.height() + 0.5;
  const double w = std::min(size.width, bounds.width()), h = std::min(size.height, bounds.height());
  double x = 0;
  if (label.textAlignment() == g::TextAlignment::center) x = (bounds.width() - w) / 2;
  if (label.textAlignment() == g::TextAlignment::right) x = bounds.width() - w;
  out.rect = label.convertRect(Rect{x, (bounds.height() - h) / 2, w, h}, nullptr);
  out.whole = out.rect;
  return out;
}

void collect(const std::shared_ptr<View>& view, std::vector<Placed>& texts) {
  if (!view || !shown(*view)) return;
  if (auto label = std::dynamic_pointer_cast<Label>(view); label && !label->text().empty()) texts.push_back(place(*label));
  if (auto button = std::dynamic_pointer_cast<Button>(view)) {
    if (auto title = button->titleLabel(); title && !button->currentTitle().empty() && !title->superview()) {
      // A title the button draws itself, centred in it.
      const auto size = platform::graphics::measureText(button->currentTitle(), title->font());
      const Rect bounds = button->bounds();
      const double w = std::min(size.width, bounds.width()), h = std::min(size.height, bounds.height());
      texts.push_back({button->currentTitle(),
                       button->convertRect(Rect{(bounds.width() - w) / 2, (bounds.height() - h) / 2, w, h}, nullptr),
                       size.width <= bounds.width() + 0.5 && size.height <= bounds.height() + 0.5,
                       button->convertRect(bounds, nullptr)});
    }
  }
  for (const auto& sub : view->subviews()) collect(sub, texts);
}

bool overlap(const Rect& a, const Rect& b) {
  return a.minX() < b.maxX() - 0.5 && b.minX() < a.maxX() - 0.5 && a.minY() < b.maxY() - 0.5 &&
         b.minY() < a.maxY() - 0.5;
}

class ScreenPicturesTest : public PaymentTest {
 protected:
  void SetUp() override {
    PaymentTest::SetUp();
    QVSwipeCardReaders::setShared(std::make_shared<FakeReaders>());
  }
  void TearDown() override {
    QVSwipeCardReaders::setShared(nullptr);
    PaymentTest::TearDown();
  }

  // Every text on screen (in `top`, when it covers the rest) fits its place
  // and lies over no other; the picture is kept when pictures are asked for.
  void look(const std::string& name, std::shared_ptr<View> top = nullptr) {
    SCOPED_TRACE(name);
    std::vector<Placed> texts;
    collect(top ? top : keyWindowView(), texts);
    ASSERT_FALSE(texts.empty());
    const Rect screen = keyWindowView()->bounds();
    for (size_t i = 0; i < texts.size(); ++i) {
      EXPECT_TRUE(texts[i].fits) << "cut: \"" << texts[i].text << "\"";
      const Rect& r = texts[i].whole;
      EXPECT_TRUE(r.minX() >= -0.5 && r.minY() >= -0.5 && r.maxX() <= screen.maxX() + 0.5 &&
                  r.maxY() <= screen.maxY() + 0.5)
          << "off the screen: \"" << texts[i].text << "\"";
      for (size_t j = i + 1; j < texts.size(); ++j)
        EXPECT_FALSE(overlap(texts[i].rect, texts[j].rect))
            << "\"" << texts[i].text << "\" lies over \"" << texts[j].text << "\"";
    }
    if (const char* folder = std::getenv("KUVARO_SCREEN_PICTURES"); folder && *folder) {
      std::filesystem::create_directories(folder);
      std::string error;
      EXPECT_TRUE(platform::ui::writeScreenPng((std::filesystem::path(folder) / (name + ".png")).string(), &error))
          << error;
    }
  }

  std::shared_ptr<QVPosShowViewController> openSlip(uint64_t type, const std::string& amount) {
    auto pay = std::make_shared<QVPayResponse>();
    pay->amount = amount;
    pay->cardNo = "6222021001123456789";
    pay->orderId = "2026121310203000001";
    pay->terminalNo = "60000001";
    pay->bjournal = "123456789012";
    pay->transType = type == 0 ? "消费" : "消费撤销";
    pay->transTime = "2026-12-13 10:20:30";
    pay->type = type;
    auto slip = QVFlowUtil::startPosShowWithNavigationController<QVPosShowViewController>(
        navigation(), pay, std::weak_ptr<QVPosShowViewControllerDelegate>(), false);
    advance(1);
    return slip;
  }
};

TEST_F(ScreenPicturesTest, SlipsAndTheSignaturePadOnBothScreenHeights) {
  for (const double height : {568.0, 480.0}) {
    const std::string suffix = height == 480 ? "-3.5inch" : "";
    platform::ui::Screen::setSizeForTesting({320, height});
    QVDevice::resetForTesting();
    signIn();
    merchant->posName = "Kuvaro演示商户（深圳）";
    if (height == 568) {
      ASSERT_TRUE(openSlip(1, "30.00"));
      look("slip-void");
      navigation()->popViewController(false);
      advance(1);
    }
    auto slip = openSlip(0, "12345.67");
    ASSERT_TRUE(slip);
    look("slip-sale" + suffix);

    // Signed: the pad with three strokes, then the slip with the signature.
    ASSERT_TRUE(platform::ui::tap(slip->signatureButton()));
    advance(1);
    auto pad = top<QVHandwritingViewController>();
    ASSERT_TRUE(pad);
    for (int i = 0; i < 3; ++i) {
      const double y = 40 + 40 * i;
      ASSERT_TRUE(
          platform::ui::touchPath(pad->handwritingView(), {{40, y}, {120, y + 25}, {200, y - 10}, {260, y + 5}}));
    }
    look("signature-pad" + suffix);
    ASSERT_TRUE(tapButton("确定"));
    advance(1);
    ASSERT_EQ(top<QVPosShowViewController>(), slip);
    look("slip-signed" + suffix);
    // The signature stays inside its area.
    const auto area = slip->signatureButton();
    area->layoutSubviews();
    const auto shown = area->imageView()->frame();
    EXPECT_TRUE(shown.minX() >= 0 && shown.minY() >= 0 && shown.maxX() <= area->bounds().width() &&
                shown.maxY() <= area->bounds().height())
        << shown.minX() << "," << shown.minY() << " " << shown.width() << "x" << shown.height();
  }
}

TEST_F(ScreenPicturesTest, SettingsAndTheBalanceOverlay) {
  QVFlowUtil::startSettingsWithNavigationController(navigation(), false);
  advance(1);
  ASSERT_TRUE(top<QVSettingsViewController>());
  look("settings");

  auto overlay = QVBalanceInquiryMaskView::viewFromNib();
  ASSERT_TRUE(overlay);
  overlay->showWithCardNo("622202*****6789", "1024.50");
  advance(1);
  look("balance-overlay", overlay);
}

}  // namespace
}  // namespace paymenttest
