#include "app/ui/QVProgressView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "app/util/QVThreadManager.h"
#include "platform/foundation/thread_checker.h"
#include "platform/graphics/path.h"

using platform::graphics::BitmapContext;
using platform::graphics::Color;
using platform::graphics::LineCap;
using platform::graphics::Path;
using platform::graphics::Point;

KUVARO_DEFINE_CLASS(QVProgressView, platform::ui::Control)
KUVARO_DEFINE_CLASS(QVRoundProgressView, QVProgressView)

namespace {

constexpr double kPi = std::numbers::pi;
// Rounding left over from adding 0.01 steps (or from working out two equal
// angles two ways) is not a distance of its own.
constexpr double kRounding = 1e-9;

// Adds an arc of centre c and radius r from angle a0 clockwise on the screen
// (angles grow from +x towards +y) to a1, wrapping past a full turn as
// needed; the path's current point, if any, is joined to its start by a line.
void addClockwiseArc(Path& path, Point c, double r, double a0, double a1) {
  double sweep = a1 - a0;
  if (std::fabs(sweep) < kRounding) sweep = 0;
  if (sweep < 0) sweep = std::fmod(sweep, 2 * kPi) + 2 * kPi;
  sweep = std::min(sweep, 2 * kPi);
  const Point start{c.x + r * std::cos(a0), c.y + r * std::sin(a0)};
  if (path.currentPoint()) {
    path.lineTo(start);
  } else {
    path.moveTo(start);
  }
  if (sweep <= 0) return;
  // Cubic pieces of at most a quarter turn each.
  const int pieces = static_cast<int>(std::ceil(sweep / (kPi / 2) - kRounding));
  const double step = sweep / pieces;
  const double k = 4.0 / 3.0 * std::tan(step / 4) * r;
  for (int i = 0; i < pieces; ++i) {
    const double a = a0 + i * step, b = a + step;
    const Point from{c.x + r * std::cos(a), c.y + r * std::sin(a)};
    const Point to{c.x + r * std::cos(b), c.y + r * std::sin(b)};
    path.curveTo({from.x - k * std::sin(a), from.y + k * std::cos(a)},
                 {to.x + k * std::sin(b), to.y - k * std::cos(b)}, to);
  }
}

}  // namespace

// ---- Bar ----

QVProgressView::QVProgressView() {
  setBackgroundColor(Color::clear());
  applyBarDefaults();
}

QVProgressView::~QVProgressView() { stopAnimating(); }

void QVProgressView::applyBarDefaults() {
  progressTintColor_ = Color::black();
  trackTintColor_ = Color::clear();
}

void QVProgressView::awakeFromNib() {
  platform::assertOnMain();
  Control::awakeFromNib();
  applyBarDefaults();
}

void QVProgressView::changeValue(double value) {
  progress_ = value;
  // Drawing reads the value whenever the view is drawn; only the event is due.
  sendActionsForControlEvents(platform::ui::control_event::kValueChanged);
}

void QVProgressView::setProgress(double progress, bool animated, double maxDuration, Completion completion) {
  if (std::isnan(progress)) return;
  const double target = std::clamp(progress, 0.0, 1.0);
  if (target == progress_) return;
  stopAnimating();
  // A glide with no time to take is a jump.
  if (!animated || !(maxDuration > 0)) {
    changeValue(target);
    if (completion) completion();
    return;
  }
  std::weak_ptr<QVProgressView> weak = selfAs<QVProgressView>();
  QVTimer::Completion done;
  if (completion) done = [completion = std::move(completion)](bool) { completion(); };
  animationTimer_ = QVTimer::scheduledTimerWithTimeInterval(
      maxDuration * kStep,
      [weak, target](platform::Timer&) {
        auto view = weak.lock();
        if (!view) return true;
        const double left = target - view->progress_;
        view->changeValue(std::fabs(left) <= kStep + kRounding ? target : view->progress_ + std::copysign(kStep, left));
        return view->progress_ == target;
      },
      {}, QVBlockTimerHandler::kNoLimit, std::move(done));
}

void QVProgressView::stopAnimating() {
  if (auto timer = animationTimer_.lock()) timer->invalidate();
  animationTimer_.reset();
}

void QVProgressView::draw(BitmapContext& ctx) const {
  const double w = bounds().size.width, h = bounds().size.height;
  const double r = h * 0.5;
  const double e = r - 2;  // the caps' radius inside the 2-point margin
  if (!(e > 0) || !(w > 0)) return;
  const double x = (w - 4) * progress_ + 2;
  Path path;
  if (x < r) {
    // A segment of the left cap, cut at x.
    const float alpha = std::acos(std::clamp(static_cast<float>((r - x) / e), -1.0f, 1.0f));
    addClockwiseArc(path, {r, r}, e, kPi - alpha, kPi + alpha);
  } else if (x <= w - r) {
    path.moveTo({r, 2});
    path.lineTo({x, 2});
    path.lineTo({x, h - 2});
    path.lineTo({r, h - 2});
    addClockwiseArc(path, {r, r}, e, kPi / 2, 3 * kPi / 2);
  } else {
    // Into the right cap: its part left of x, the body and the left cap.
    const double alpha = std::acos(std::clamp((x - (w - r)) / e, -1.0, 1.0));
    addClockwiseArc(path, {w - r, r}, e, alpha, kPi / 2);
    path.lineTo({r, h - 2});
    addClockwiseArc(path, {r, r}, e, kPi / 2, 3 * kPi / 2);
    path.lineTo({w - r, 2});
    addClockwiseArc(path, {w - r, r}, e, -kPi / 2, -alpha);
  }
  path.closeSubpath();
  ctx.saveState();
  ctx.setFillColor(progressTintColor_);
  ctx.fill(path);
  ctx.restoreState();
}

void QVProgressView::describe(platform::ui::ScreenDescription& out) const {
  char line[48];
  std::snprintf(line, sizeof line, "progress %g", progress_);
  out.add(line);
}

// ---- Ring ----

QVRoundProgressView::QVRoundProgressView() { applyRingDefaults(); }

void QVRoundProgressView::applyRingDefaults() {
  setProgressTintColor(Color::white());
  setTrackTintColor(Color::white().withAlpha(0.1f));
}

void QVRoundProgressView::awakeFromNib() {
  platform::assertOnMain();
  QVProgressView::awakeFromNib();
  applyRingDefaults();
}

void QVRoundProgressView::draw(BitmapContext& ctx) const {
  const double w = bounds().size.width, h = bounds().size.height;
  const Point centre{w * 0.5, h * 0.5};
  const double radius = (w - lineWidth_) * 0.5;
  if (!(radius > 0)) return;
  const double end = progress() * 2 * kPi - kPi / 2;
  ctx.saveState();
  ctx.setLineWidth(lineWidth_);
  // An arc of no length draws nothing (no lone round cap at 0).
  if (progress() > 0) {
    Path done;
    addClockwiseArc(done, centre, radius, -kPi / 2, end);
    ctx.setLineCap(LineCap::round);
    ctx.setStrokeColor(progressTintColor());
    ctx.stroke(done);
  }
  if (progress() < 1) {
    Path rest;
    addClockwiseArc(rest, centre, radius, end, 3 * kPi / 2);
    ctx.setLineCap(LineCap::butt);
    ctx.setStrokeColor(trackTintColor());
    ctx.stroke(rest);
  }
  ctx.restoreState();
}
