// The shape layer (an arc stroked up to a fraction of its length, drawn in
// snapshots) and the display link (a frame per 1/60 s of the clock, in the
// loop's common modes; paused, resumed, invalidated; frames back to back
// when animations are off).

#include <gtest/gtest.h>

#include <cmath>

#include "platform/foundation/run_loop.h"
#include "platform/ui/display_link.h"
#include "platform/ui/shape_layer.h"
#include "ui_fixture.h"

namespace platform::ui {
namespace {

using testing::UiTest;

class ShapeLayerTest : public UiTest {};

TEST_F(ShapeLayerTest, AStrokedArcIsDrawnOnlyUpToItsStrokeEnd) {
  auto holder = std::make_shared<View>(Rect{0, 0, 100, 100});
  holder->setBackgroundColor(Color::white());
  auto layer = std::make_shared<ShapeLayer>(Rect{0, 0, 100, 100});
  holder->addSubview(layer);
  // A half circle from the right through the bottom to the left (y downwards).
  layer->setPath(ShapeLayer::arcPath({50, 50}, 40, 0, M_PI, true));
  layer->setStrokeColor(Color::red());
  layer->setLineWidth(6);
  auto redAt = [&](double x, double y) {
    const auto image = holder->snapshot();
    const auto s = image.scale();
    const auto p = image.pixel(static_cast<int>(x * s), static_cast<int>(y * s));
    return p.r > 200 && p.g < 80;
  };
  EXPECT_TRUE(redAt(90, 50));   // the start
  EXPECT_TRUE(redAt(50, 90));   // the bottom, half way
  EXPECT_TRUE(redAt(10, 50));   // the end
  EXPECT_FALSE(redAt(50, 10));  // the top is not on the path

  layer->setStrokeEnd(0.5);
  EXPECT_TRUE(redAt(90, 50));
  EXPECT_FALSE(redAt(10, 50));
  layer->setStrokeEnd(std::nan(""));
  EXPECT_EQ(layer->strokeEnd(), 0.5) << "a stroke end that is not finite is refused";
  layer->setHidden(true);
  EXPECT_FALSE(redAt(90, 50));
  EXPECT_FALSE(layer->isUserInteractionEnabled());
}

TEST_F(ShapeLayerTest, TheDisplayLinkCallsOncePerFrameUntilPausedOrInvalidated) {
  int frames = 0;
  auto link = DisplayLink::create([&](DisplayLink&) { ++frames; });
  link->addToRunLoop(RunLoop::main());
  link->addToRunLoop(RunLoop::main());  // once only
  for (int i = 0; i < 10; ++i) advance(DisplayLink::kFrameSeconds);
  EXPECT_EQ(frames, 10);
  link->setPaused(true);
  advance(0.5);
  EXPECT_EQ(frames, 10);
  link->setPaused(false);
  advance(DisplayLink::kFrameSeconds);
  EXPECT_EQ(frames, 11);
  link->invalidate();
  advance(0.5);
  EXPECT_EQ(frames, 11);
  EXPECT_FALSE(link->isValid());

  // Dropped by its maker, it stops too: the loop does not keep it.
  int other = 0;
  auto dropped = DisplayLink::create([&](DisplayLink&) { ++other; });
  dropped->addToRunLoop(RunLoop::main());
  dropped.reset();
  advance(0.5);
  EXPECT_EQ(other, 0);
}

TEST_F(ShapeLayerTest, WithAnimationsOffFramesComeBackToBackUntilTheCallbackEndsThem) {
  View::setAnimationsEnabled(false);
  int frames = 0;
  auto link = DisplayLink::create([&](DisplayLink& l) {
    if (++frames == 100) l.invalidate();
  });
  link->addToRunLoop(RunLoop::main());
  pump();
  View::setAnimationsEnabled(true);
  EXPECT_EQ(frames, 100);
  EXPECT_EQ(elapsed(), 0) << "no clock time passed";
}

}  // namespace
}  // namespace platform::ui
