/*
 * Captures a signature with two classes, the pad and its screen. The pad adds each touch sequence
 * to one shared path as a new subpath and counts strokes. A stroke counts as long when its first
 * and last points lie at least kLongStroke apart. The screen binds the pad and amount label from
 * its nib and puts the amount in the label. On confirm it checks the pad's long-stroke count,
 * renders the path to an image for the delegate and goes back.
 */
#include "app/payment/QVHandwritingViewController.h"

#include <cmath>

#include "app/ui/QVNibUtil.h"
#include "app/ui/QVToast.h"
#include "platform/foundation/thread_checker.h"
#include "platform/graphics/context.h"
#include "platform/ui/nib.h"

KUVARO_DEFINE_CLASS(QVHandwritingView, platform::ui::View)
KUVARO_DEFINE_CLASS(QVHandwritingViewController, QVViewController)

namespace {

// Binds the nib's outlet and action names to the screen's members at static initialisation.
const bool kHandwritingViewControllerRegistered = [] {
  using C = QVHandwritingViewController;
  platform::ui::registerOutlet("handwritingView", &C::setHandwritingView);
  platform::ui::registerOutlet("amountLabel", &C::setAmountLabel);
  platform::ui::registerAction("didClear:", &C::didClear);
  platform::ui::registerAction("didConfirm:", &C::didConfirm);
  return true;
}();

}  // namespace

// ---- pad

QVHandwritingView::QVHandwritingView() { privateInit(); }

QVHandwritingView::QVHandwritingView(platform::graphics::Rect frame) : View(frame) { privateInit(); }

std::shared_ptr<QVHandwritingView> QVHandwritingView::viewFromNib() {
  platform::assertOnMain();
  return QVNibUtil::loadMainObject<QVHandwritingView>("QVHandwritingView");
}

// Both constructors start with an empty path.
void QVHandwritingView::privateInit() { path_ = platform::graphics::Path(); }

void QVHandwritingView::touchesBegan(const std::vector<platform::ui::Touch>& touches) {
  if (touches.empty()) return;
  // Only the first touch is followed; a moveTo starts a new subpath, so strokes are not joined.
  beginPoint_ = touches.front().locationInView(this);
  path_.moveTo(beginPoint_);
}

void QVHandwritingView::touchesMoved(const std::vector<platform::ui::Touch>& touches) {
  if (touches.empty()) return;
  endPoint_ = touches.front().locationInView(this);
  path_.lineTo(endPoint_);
}

void QVHandwritingView::touchesEnded(const std::vector<platform::ui::Touch>& touches) {
  if (touches.empty()) return;
  endPoint_ = touches.front().locationInView(this);
  path_.lineTo(endPoint_);
  // Long is measured as a straight line from start to end, not along the path. From (0,0) to
  // (12,16) gives √(144+256) = 20, so it counts. A loop that ends where it began does not count,
  // however long it is.
  ++lineCount_;
  const double dx = endPoint_.x - beginPoint_.x, dy = endPoint_.y - beginPoint_.y;
  if (std::sqrt(dx * dx + dy * dy) >= kLongStroke) ++lineLongCount_;
}

void QVHandwritingView::stroke(platform::graphics::BitmapContext& ctx) const {
  // An empty path draws nothing, so the image of an untouched pad is blank.
  if (path_.isEmpty()) return;
  ctx.setStrokeColor(platform::graphics::Color::black());
  ctx.setLineWidth(kLineWidth);
  ctx.setLineCap(platform::graphics::LineCap::round);
  ctx.stroke(path_);
}

// Both on-screen drawing and drawImage go through stroke, so the picture matches what the pad
// shows.
void QVHandwritingView::draw(platform::graphics::BitmapContext& ctx) const { stroke(ctx); }

platform::graphics::Image QVHandwritingView::drawImage() const {
  // A fresh context of the pad's bounds, so the picture covers only the pad's area.
  platform::graphics::BitmapContext ctx(bounds().size, 1, false);
  stroke(ctx);
  return ctx.makeImage();
}

void QVHandwritingView::clear() {
  path_.removeAll();
  // Both counters are reset with the path, so the long-stroke check starts over.
  lineCount_ = 0;
  lineLongCount_ = 0;
}

// ---- screen

void QVHandwritingViewController::prepareWithAmount(const std::string& amount,
                                                    std::weak_ptr<QVHandwritingViewControllerDelegate> delegate) {
  delegate_ = std::move(delegate);
  // Forces the view to load, which binds the outlets; without it amountLabel() would be empty and
  // the text lost.
  view();  // the outlets are bound with the view
  if (auto label = amountLabel()) label->setText("¥" + amount);
}

void QVHandwritingViewController::didClear(const std::shared_ptr<Object>&) {
  if (auto pad = handwritingView()) pad->clear();
}

void QVHandwritingViewController::didConfirm(const std::shared_ptr<Object>& sender) {
  auto pad = handwritingView();
  // A pad that is not bound is treated like a weak signature: the toast shows, and nothing is
  // sent.
  if (!pad || pad->lineLongCount() < kLongStrokesNeeded) {
    QVToast::showWithText(kSignProperlyText);
    return;
  }
  const platform::graphics::Image picture = pad->drawImage();
  // The delegate gets the picture before the screen goes back; with no delegate the screen still
  // goes back.
  if (auto d = delegate()) d->handwritingViewController(*this, picture);
  backButtonDidClick(sender);
}
