#pragma once
// The animated ring chart of the instant-withdrawal screen: a 270° arc open at
// the bottom, a thin full ring inside it, a progress arc that grows from the
// arc's start (lower left) to the share of the current amount in the total,
// a small red dot that travels ahead of it on a circle 20 points inside the
// arcs, and today's date below the centre. It only draws.
//
// The animation runs on a display link on the current run loop (common
// modes): 100 frames (101 when the single-precision steps stay just below the
// current amount), each adding a hundredth of the current amount. A current
// amount of 0 or less ends it on the first frame. A total of 0, or any ratio
// that is not finite, gives no progress and no dot: nothing non-finite ever
// reaches a layer. The view keeps its display link while it runs and ends it
// when it goes away. The chart's figures are display geometry, in single
// precision; the amounts themselves stay exact in the screen's beans.
// Main thread only.

#include <memory>

#include "platform/graphics/color.h"
#include "platform/ui/controls.h"
#include "platform/ui/display_link.h"
#include "platform/ui/shape_layer.h"
#include "platform/ui/view.h"

// The chart's listener; it declares no operations.
class QVDrawCircleViewDelegate {
 public:
  virtual ~QVDrawCircleViewDelegate() = default;
};

class QVDrawCircleView : public platform::ui::View {
 public:
  using Point = platform::ui::Point;
  using Color = platform::graphics::Color;
  using ShapeLayer = platform::ui::ShapeLayer;

  static constexpr double kInnerRingInset = 15;
  static constexpr double kDotInset = 20;
  static constexpr double kDotRadius = 2.5;
  static constexpr double kResetDelay = 0.1;

  QVDrawCircleView() = default;
  ~QVDrawCircleView() override;
  // The only way the app makes one: the frame, then the colours, the layers
  // (setLineWidth), the amounts and the date label, in that order.
  static std::shared_ptr<QVDrawCircleView> create(platform::ui::Rect frame, Color backColor, Color progressColor,
                                                  double lineWidth, float curAmount, float totalAmount);

  // Stores the width and adds a set of three stroke layers (every call adds one).
  void setLineWidth(double width);
  double lineWidth() const { return lineWidth_; }
  // The step becomes a hundredth of the amount and the animated value 0.
  void setCurAmount(float amount);
  float curAmount() const { return curAmount_; }
  void setTotalAmount(float amount) { totalAmount_ = amount; }
  float totalAmount() const { return totalAmount_; }
  void setDateLabel();
  // Starts the animation, or resumes a paused one; never a second link.
  void play();
  // Not 0: the progress arc is shown up to p. 0: hidden at once, its stroke
  // end reset 0.1 s later on the main queue.
  void setProgress(float p);
  float progress() const { return progress_; }
  // One frame.
  void updateProgressCircle();

  std::shared_ptr<ShapeLayer> createRingSliceLayerWithCenter(Point center, double radius, double lineWidth,
                                                             Color color) const;
  std::shared_ptr<ShapeLayer> createRingLayerWithCenter(Point center, double radius, double lineWidth,
                                                        Color color) const;
  void createRedCirclePoint(Point p);
  // The point at `angle` degrees clockwise from the arc's start (lower left).
  static Point getPointWithCirlceData(Point center, double radius, double angle);
  // Angle helpers the chart keeps for callers (none in the app).
  double angleFromStartToPoint(Point p) const;
  static double angleBetweenLinesWithLine1Start(Point l1Start, Point l1End, Point l2Start, Point l2End);

  Color backColor() const { return backColor_; }
  Color progressColor() const { return progressColor_; }
  std::shared_ptr<ShapeLayer> progressLayer() const { return progressLayer_; }
  std::shared_ptr<ShapeLayer> redCirclePointLayer() const { return redCirclePointLayer_; }
  std::shared_ptr<platform::ui::DisplayLink> displayLink() const { return displayLink_; }
  std::shared_ptr<platform::ui::Label> dateLabel() const { return dateLabel_; }
  float fProgressValue() const { return fProgressValue_; }
  float fStartAngel() const { return fStartAngel_; }
  float secondRadius() const { return secondRadius_; }
  std::shared_ptr<QVDrawCircleViewDelegate> delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<QVDrawCircleViewDelegate> d) { delegate_ = std::move(d); }

  KUVARO_CLASS(QVDrawCircleView)

 private:
  Point centre() const;
  void stopAnimation();

  float fPlus_ = 0;
  float fProgressValue_ = 0;
  float secondRadius_ = 0;
  float fStartAngel_ = 0;
  std::shared_ptr<ShapeLayer> redCirclePointLayer_;
  float curAmount_ = 0;
  float totalAmount_ = 0;
  float progress_ = 0;
  Color backColor_ = Color::gray(0.7f, 0.7f);
  Color progressColor_ = Color::red();
  double lineWidth_ = 0;
  std::shared_ptr<QVDrawCircleViewDelegate> delegate_;
  std::shared_ptr<platform::ui::DisplayLink> displayLink_;
  std::shared_ptr<ShapeLayer> progressLayer_;
  std::shared_ptr<platform::ui::Label> dateLabel_;
};
