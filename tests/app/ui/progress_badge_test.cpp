// The progress bar and ring (values, the glide on the clock, what they draw)
// and the number badge.

#include <chrono>
#include <cmath>
#include <numbers>

#include "app/ui/QVBadgeView.h"
#include "app/ui/QVProgressView.h"
#include "app_ui_fixture.h"
#include "platform/graphics/context.h"

namespace {

using app_ui_testing::AppUiTest;
using platform::graphics::BitmapContext;
using platform::graphics::Color;
using platform::graphics::Image;
using platform::graphics::Rect;
using platform::ui::View;

using ProgressTest = AppUiTest;

// The view drawn on its own at one pixel a point.
Image picture(const View& view) {
  // The context matches the bounds at scale 1, so pixel coordinates equal points in the checks.
  BitmapContext ctx(view.bounds().size, 1);
  view.renderInContext(ctx);
  return ctx.makeImage();
}

// Appends the progress reading at each value-changed event, so the length of values is the number
// of events.
struct Recorder {
  void watch(QVProgressView& view) {
    view.addTarget(platform::ui::control_event::kValueChanged,
                   [this](platform::ui::Control& c) { values.push_back(static_cast<QVProgressView&>(c).progress()); });
  }
  std::vector<double> values;
};

TEST_F(ProgressTest, ValueIsClampedAndEachChangeSendsOneEvent) {
  struct Case {
    double set;
    double value;
    size_t events;
  };
  // The cases run in order on one bar. 1.5 clamps to 1 and fires, and setting 1 again is unchanged
  // and fires nothing. -0.2 clamps to 0, 0.4 is taken as given, and NaN leaves 0.4 in place with
  // no event.
  const Case cases[] = {{1.5, 1, 1}, {1, 1, 0}, {-0.2, 0, 1}, {0.4, 0.4, 1}, {NAN, 0.4, 0}};
  auto bar = View::make<QVProgressView>(Rect{0, 0, 200, 20});
  Recorder events;
  events.watch(*bar);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    events.values.clear();
    int completions = 0;
    // Without animation, the completion runs at once, once for each changed value.
    bar->setProgress(c.set, false, 1, [&] { ++completions; });
    EXPECT_EQ(bar->progress(), c.value);
    EXPECT_EQ(events.values.size(), c.events);
    EXPECT_EQ(completions, static_cast<int>(c.events)) << "an unchanged value calls no completion";
  }
}

TEST_F(ProgressTest, GlideMovesInHundredthsOnTheClock) {
  struct Case {
    double from, to, maxDuration;
    size_t steps;
  };
  // Expected steps at 0.01 each: 0.2 to 0.5 takes 30. A change of only 0.005 still takes 1. 0.9
  // down to 0.1 takes 80.
  const Case cases[] = {{0.2, 0.5, 1, 30}, {0.5, 0.495, 1, 1}, {0.9, 0.1, 2, 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
    auto bar = View::make<QVProgressView>(Rect{0, 0, 200, 20});
    bar->setProgress(c.from);
    Recorder events;
    events.watch(*bar);
    int completions = 0;
    bar->setProgress(c.to, true, c.maxDuration, [&] { ++completions; });
    // A period is a hundredth of maxDuration: 10 ms for 1 second and 20 ms for 2. So 80 steps at
    // 20 ms end after 1.6 seconds.
    const auto period = std::chrono::milliseconds(static_cast<int>(std::lround(c.maxDuration * 10)));
    size_t ticks = 0;
    // The loop ends once the timer is gone. The cap of 200 ticks stops it if the glide never ends.
    while (bar->animationTimer() && ticks < 200) {
      advance(period);
      ++ticks;
      EXPECT_EQ(events.values.size(), ticks) << "one step per period";
    }
    EXPECT_EQ(ticks, c.steps);
    EXPECT_EQ(bar->progress(), c.to);
    double last = c.from;
    for (double v : events.values) {
      // Each step moves at most 0.01, with 1e-9 allowed for rounding.
      EXPECT_LE(std::fabs(v - last), 0.01 + 1e-9);
      last = v;
    }
    EXPECT_EQ(completions, 1);
  }
}

TEST_F(ProgressTest, NewValueEndsAGlideWithoutItsCompletion) {
  auto ring = View::make<QVRoundProgressView>(Rect{0, 0, 100, 100});
  int completions = 0;
  ring->setProgress(1, true, 1, [&] { ++completions; });
  // Five 10 ms periods of a 1-second glide toward 1, at 0.01 per step, leave the value at 0.05.
  for (int i = 0; i < 5; ++i) advance(std::chrono::milliseconds(10));
  EXPECT_NEAR(ring->progress(), 0.05, 1e-9);
  // A non-animated set cancels the timer, and the glide's completion is then never called.
  ring->setProgress(0.2);
  EXPECT_FALSE(ring->animationTimer());
  advance(2.0);
  EXPECT_EQ(ring->progress(), 0.2);
  EXPECT_EQ(completions, 0);

  // One 10 ms tick of this glide takes the value from 0.2 to 0.21. stopAnimating then holds it
  // there however much time passes.
  ring->setProgress(0.6, true);
  advance(std::chrono::milliseconds(10));
  ring->stopAnimating();
  advance(2.0);
  EXPECT_NEAR(ring->progress(), 0.21, 1e-9) << "stopping keeps the value where it is";
}

TEST_F(ProgressTest, BarFillsACapsuleWithinATwoPointMargin) {
  // At each value: the last column filled on the middle row and the first one
  // left empty. "Filled" allows for the sampled coverage of a column that the
  // rounded edge grazes.
  struct Case {
    double progress;
    int lastFilled, firstEmpty;
  };
  // With a 2-point margin the capsule spans x 2 to 198, a 196-point range. For example, 0.5 × 196
  // = 98, so the fill ends at 2 + 98 = 100.
  const Case cases[] = {
      {0.02, 4, 6},      // the fill ends at 5.92, inside the left cap
      {0.5, 99, 100},    // in the body
      {0.98, 193, 195},  // at 194.08, inside the right cap
      {1, 197, 198},     // the whole capsule
  };
  auto alphaAt = [](const Image& image, int x, int y) { return image.pixel(x, y).a; };
  auto bar = View::make<QVProgressView>(Rect{0, 0, 200, 20});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.progress);
    bar->setProgress(c.progress);
    const Image image = picture(*bar);
    EXPECT_LE(alphaAt(image, 1, 10), 8) << "left margin";
    EXPECT_GE(alphaAt(image, 2, 10), 200);
    EXPECT_GE(alphaAt(image, c.lastFilled, 10), 200);
    EXPECT_LE(alphaAt(image, c.firstEmpty, 10), 8);
    // Column 50 lies inside the fill only once the fill ends past it. Of these cases that holds
    // from 0.5, so the vertical margins are checked there.
    if (c.progress >= 0.5) {
      EXPECT_LE(alphaAt(image, 50, 1), 8) << "top margin";
      EXPECT_GE(alphaAt(image, 50, 2), 200);
      EXPECT_GE(alphaAt(image, 50, 17), 200);
      EXPECT_LE(alphaAt(image, 50, 18), 8) << "bottom margin";
    }
  }
  bar->setProgress(0);
  const Image empty = picture(*bar);
  int drawn = 0;
  for (int y = 0; y < empty.height(); ++y)
    for (int x = 0; x < empty.width(); ++x) drawn += empty.pixel(x, y).a > 8;
  EXPECT_EQ(drawn, 0) << "at 0 the sliver of the left cap has no width";
}

TEST_F(ProgressTest, RingShowsTheValueClockwiseFromTheTop) {
  // Quarters of the ring, sampled in their middle on the ring's centre line.
  enum { R, T };  // progress or track colour
  struct Case {
    double progress;
    int topRight, bottomRight, bottomLeft, topLeft;
  };
  const Case cases[] = {{0.25, R, T, T, T}, {0.6, R, R, T, T}, {0, T, T, T, T}, {1, R, R, R, R}};
  auto ring = View::make<QVRoundProgressView>(Rect{0, 0, 100, 100});
  ring->setProgressTintColor(Color::red());
  ring->setTrackTintColor(Color::blue());
  // Samples sit on the middle of the stroke: (100 - lineWidth) / 2 from the centre at 50, 50.
  const double radius = (100 - ring->lineWidth()) / 2;
  constexpr double pi = std::numbers::pi;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.progress);
    ring->setProgress(c.progress);
    const Image image = picture(*ring);
    // Screen y grows downward, so -π/4 is the top-right quarter and the four angles go clockwise
    // from it.
    const std::pair<double, int> quarters[] = {
        {-pi / 4, c.topRight}, {pi / 4, c.bottomRight}, {3 * pi / 4, c.bottomLeft}, {-3 * pi / 4, c.topLeft}};
    for (auto [angle, colour] : quarters) {
      const auto p = image.pixel(static_cast<int>(50 + radius * std::cos(angle)),
                                 static_cast<int>(50 + radius * std::sin(angle)));
      SCOPED_TRACE(angle);
      EXPECT_EQ(p.a, 255);
      EXPECT_EQ(p.r, colour == R ? 255 : 0);
      EXPECT_EQ(p.b, colour == T ? 255 : 0);
    }
    EXPECT_EQ(image.pixel(50, 50).a, 0) << "the middle is left clear";
  }
}

using BadgeTest = AppUiTest;

// Counts from 1 to 9 show as digits and 10 or more shows "9+". Zero and negatives hide the badge.
TEST_F(BadgeTest, ShowsTheCountUpToNineAndTheMoreLabelFromTen) {
  auto badge = QVBadgeView::viewFromNib();
  ASSERT_TRUE(badge);
  ASSERT_TRUE(badge->badgeLabel() && badge->badgeMoreLabel());
  struct Case {
    int64_t badge;
    bool hidden;
    std::vector<std::string> texts;
  };
  // In turn on one badge, so each case starts from the one before.
  const Case cases[] = {{7, false, {"7"}}, {12, false, {"9+"}}, {9, false, {"9"}},
                        {0, true, {}},     {10, false, {"9+"}}, {-3, true, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.badge);
    badge->updateWithBadge(c.badge);
    EXPECT_EQ(badge->isHidden(), c.hidden);
    if (c.hidden) continue;
    std::vector<std::string> texts;
    badge->collectTexts(texts);
    EXPECT_EQ(texts, c.texts);
  }
}

}  // namespace
