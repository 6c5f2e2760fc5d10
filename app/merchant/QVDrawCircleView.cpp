/*
 * Draws a 270-degree ring gauge, with a static background slice and an inner full ring, plus a
 * progress slice whose stroke end is set from the amounts. A red dot moves along the ring as the
 * gauge fills, and a date label is placed below the centre. play drives updateProgressCircle from
 * a display link, one step per frame. Each step adds a hundredth of curAmount, so the animation
 * stops after about 100 frames, once the running value reaches curAmount. The link holds the view
 * only weakly and is invalidated on stop and on destruction.
 */
#include "app/merchant/QVDrawCircleView.h"

#include <cmath>

#include "platform/foundation/clock.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/thread_checker.h"
#include "platform/ui/application.h"

using platform::graphics::Color;
using platform::ui::Rect;
using platform::ui::ShapeLayer;

KUVARO_DEFINE_CLASS(QVDrawCircleView, platform::ui::View)

namespace {

constexpr double kPi = M_PI;

std::shared_ptr<ShapeLayer> strokeLayer(QVDrawCircleView::Point c, double r, double lineWidth, Color color,
                                        double from, double to) {
  // The layer's frame is the circle's bounding square, so the path centre (r, r) in layer
  // coordinates lands on c.
  auto layer = std::make_shared<ShapeLayer>(Rect{c.x - r, c.y - r, 2 * r, 2 * r});
  layer->setContentsScale(platform::ui::Screen::scale());
  layer->setFillColor(std::nullopt);
  layer->setStrokeColor(color);
  layer->setLineWidth(lineWidth);
  layer->setLineJoin(platform::graphics::LineJoin::bevel);
  layer->setLineCap(platform::graphics::LineCap::butt);
  layer->setPath(ShapeLayer::arcPath({r, r}, r, from, to, true));
  return layer;
}

}  // namespace

// The order matters: the frame and colours must be set before setLineWidth, which reads the bounds
// and builds layers in those colours.
std::shared_ptr<QVDrawCircleView> QVDrawCircleView::create(Rect frame, Color backColor, Color progressColor,
                                                           double lineWidth, float curAmount, float totalAmount) {
  platform::assertOnMain();
  auto view = std::make_shared<QVDrawCircleView>();
  view->setFrame(frame);
  view->backColor_ = backColor;
  view->progressColor_ = progressColor;
  view->setLineWidth(lineWidth);
  view->setCurAmount(curAmount);
  view->setTotalAmount(totalAmount);
  view->setDateLabel();
  return view;
}

QVDrawCircleView::~QVDrawCircleView() {
  // Stopping the link here ensures no frame callback runs after the view is destroyed.
  if (displayLink_) displayLink_->invalidate();
}

// Half the frame size in local coordinates, used as the centre of every ring and of the dot.
QVDrawCircleView::Point QVDrawCircleView::centre() const { return {frame().width() / 2, frame().height() / 2}; }

void QVDrawCircleView::setLineWidth(double width) {
  lineWidth_ = width;
  const double w = bounds().width();
  // Pulling the radius in by half the line width keeps the whole stroke inside the bounds; a
  // 200-wide view with width 10 gives r = 95.
  const double r = w / 2 - width / 2;
  const Point c = centre();
  addSubview(createRingSliceLayerWithCenter(c, r, width, backColor_));
  addSubview(createRingLayerWithCenter(c, r - kInnerRingInset, width, backColor_));
  progressLayer_ = createRingSliceLayerWithCenter(c, r, width, progressColor_);
  progressLayer_->setStrokeEnd(0);
  addSubview(progressLayer_);
  // The dot's radius sits kDotInset inside the stroke's centre line.
  secondRadius_ = static_cast<float>(w / 2 - width / 2 - kDotInset);
  fStartAngel_ = 0;
}

void QVDrawCircleView::setCurAmount(float amount) {
  // Each frame adds a hundredth of the amount, so reaching curAmount takes about 100 frames; an
  // amount of 0 or less stops at the first frame.
  fPlus_ = amount / 100;
  fProgressValue_ = 0;
  curAmount_ = amount;
}

void QVDrawCircleView::setDateLabel() {
  const Rect b = bounds();
  dateLabel_ = std::make_shared<platform::ui::Label>(Rect{b.origin.x + 25, b.origin.y + b.height() / 2 + 20, 100, 20});
  dateLabel_->setTextAlignment(platform::ui::TextAlignment::center);
  dateLabel_->setFont(platform::ui::Font(12));
  dateLabel_->setTextColor(Color::black());
  dateLabel_->setBackgroundColor(Color::clear());
  // The label shows the current date from the clock, formatted as year-month-day when it is
  // created.
  dateLabel_->setText(platform::DateFormatter("yyyy-MM-dd").string(platform::Clock::current().now()));
  addSubview(dateLabel_);
}

std::shared_ptr<ShapeLayer> QVDrawCircleView::createRingSliceLayerWithCenter(Point center, double radius,
                                                                             double lineWidth, Color color) const {
  // The slice runs from 3π/4 to π/4, the 270-degree span that the dot's angle is measured along.
  return strokeLayer(center, radius, lineWidth, color, 3 * kPi / 4, kPi / 4);
}

std::shared_ptr<ShapeLayer> QVDrawCircleView::createRingLayerWithCenter(Point center, double radius, double lineWidth,
                                                                        Color color) const {
  return strokeLayer(center, radius, lineWidth, color, 0, 2 * kPi);
}

void QVDrawCircleView::createRedCirclePoint(Point p) {
  // Non-finite coordinates make no dot at all.
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
  auto dot = std::make_shared<ShapeLayer>(Rect{p.x - kDotRadius, p.y - kDotRadius, 2 * kDotRadius, 2 * kDotRadius});
  dot->setContentsScale(platform::ui::Screen::scale());
  dot->setPath(ShapeLayer::arcPath({kDotRadius, kDotRadius}, kDotRadius, 0, 2 * kPi, true));
  dot->setFillColor(Color::red());
  dot->setLineWidth(kDotRadius);
  dot->setStrokeColor(std::nullopt);
  redCirclePointLayer_ = dot;
  addSubview(dot);
}

QVDrawCircleView::Point QVDrawCircleView::getPointWithCirlceData(Point center, double radius, double angle) {
  // An angle of 0 maps to 135 degrees, the slice's start. The angle goes through float, so
  // positions carry float precision.
  const float theta = static_cast<float>((135 + angle) * kPi / 180);
  return {center.x + radius * std::cos(theta), center.y + radius * std::sin(theta)};
}

void QVDrawCircleView::play() {
  // An existing link is only resumed; a new one is made only after stopAnimation or the first
  // call.
  if (displayLink_) {
    displayLink_->setPaused(false);
    return;
  }
  // The view keeps its link; the link only looks the view up.
  std::weak_ptr<QVDrawCircleView> weak = selfAs<QVDrawCircleView>();
  displayLink_ = platform::ui::DisplayLink::create([weak](platform::ui::DisplayLink& link) {
    if (auto view = weak.lock()) view->updateProgressCircle();
    else link.invalidate();
  });
  displayLink_->addToRunLoop(platform::RunLoop::current(), platform::kCommonModes);
}

void QVDrawCircleView::stopAnimation() {
  if (displayLink_) displayLink_->invalidate();
  displayLink_.reset();
}

void QVDrawCircleView::updateProgressCircle() {
  // The running value has reached curAmount, or curAmount was 0 or less from the start, so the
  // link is stopped and released.
  if (fProgressValue_ >= curAmount_) {
    stopAnimation();
    return;
  }
  // Over about 100 steps the dot moves curAmount/totalAmount of 270 degrees; with curAmount 50 and
  // totalAmount 200, each step adds 0.675 degrees, ending at 67.5 degrees with progress 0.25.
  const float stepAngle = curAmount_ / totalAmount_ * 270 / 100;
  const float nextValue = fProgressValue_ + fPlus_;
  const float nextProgress = nextValue / totalAmount_;
  // A total of 0 (or amounts beyond float) would put the dot and the arc at
  // an infinite or undefined place: such a chart shows no progress at all.
  if (totalAmount_ == 0 || !std::isfinite(stepAngle) || !std::isfinite(nextProgress) || !std::isfinite(fPlus_)) {
    stopAnimation();
    return;
  }
  fProgressValue_ = nextValue;
  fStartAngel_ += stepAngle;
  const Point p = getPointWithCirlceData(centre(), secondRadius_, fStartAngel_);
  // The old dot is removed before the new one is made, so only one dot is on screen at a time.
  if (redCirclePointLayer_) redCirclePointLayer_->removeFromSuperview();
  redCirclePointLayer_.reset();
  createRedCirclePoint(p);
  setProgress(nextProgress);
}

void QVDrawCircleView::setProgress(float p) {
  progress_ = p;
  if (!progressLayer_) return;
  if (p != 0) {
    progressLayer_->setHidden(false);
    progressLayer_->setStrokeEnd(p);
    return;
  }
  // A progress of 0 hides the slice at once, and its stroke end is reset to 0 only after
  // kResetDelay. The layer is held weakly in case it is gone by then.
  progressLayer_->setHidden(true);
  std::weak_ptr<ShapeLayer> layer = progressLayer_;
  platform::DispatchQueue::main()->after(platform::fromSeconds(kResetDelay), [layer] {
    if (auto l = layer.lock()) l->setStrokeEnd(0);
  });
}

double QVDrawCircleView::angleBetweenLinesWithLine1Start(Point l1Start, Point l1End, Point l2Start, Point l2End) {
  const double ax = l1End.x - l1Start.x, ay = l1End.y - l1Start.y;
  const double bx = l2End.x - l2Start.x, by = l2End.y - l2Start.y;
  // This is the unsigned angle, from 0 to π, given by the dot product over the product of the
  // lengths; a zero-length line gives NaN.
  return std::acos((ax * bx + ay * by) / (std::hypot(ax, ay) * std::hypot(bx, by)));
}

double QVDrawCircleView::angleFromStartToPoint(Point p) const {
  const Point c{bounds().midX(), bounds().midY()};
  const double angle = angleBetweenLinesWithLine1Start(c, {c.x, c.y - 1}, c, p);
  const Rect left{0, 0, frame().width() / 2, frame().height()};
  // Turns the 0 to π result into a clockwise angle from straight up; a point directly right gives
  // π/2, and one directly left, inside the left half, gives 2π − π/2 = 3π/2.
  return left.contains(p) ? 2 * kPi - angle : angle;
}
