#pragma once
// Progress controls: QVProgressView, a horizontal bar drawn as a filled
// capsule, and QVRoundProgressView, the same value drawn as a ring. The value
// stays within 0 … 1 and can glide to a new value in steps of 0.01 on a block
// timer; every change sends the value-changed event. Main thread only; the
// glide's timer runs on the main run loop.

#include <functional>
#include <memory>

#include "platform/foundation/run_loop.h"
#include "platform/ui/controls.h"

class QVProgressView : public platform::ui::Control {
 public:
  using Color = platform::graphics::Color;
  using Completion = std::function<void()>;

  static constexpr double kStep = 0.01;
  static constexpr double kDefaultMaxDuration = 1;

  // Made in code: a clear background, then the defaults.
  QVProgressView();
  ~QVProgressView() override;

  double progress() const { return progress_; }
  // Not animated.
  void setProgress(double progress) { setProgress(progress, false); }
  void setProgress(double progress, bool animated) { setProgress(progress, animated, kDefaultMaxDuration, {}); }
  // The target is clamped to 0 … 1; an unchanged value does nothing (the
  // completion is not called). Animated, the value moves 0.01 every
  // maxDuration / 100 seconds, so the glide takes at most maxDuration; the
  // completion runs on the main queue once it arrives. A new value or
  // stopAnimating ends a glide without its completion.
  void setProgress(double progress, bool animated, double maxDuration, Completion completion);
  // Ends a running glide where the value is now.
  void stopAnimating();

  Color progressTintColor() const { return progressTintColor_; }
  void setProgressTintColor(Color c) { progressTintColor_ = c; }
  Color trackTintColor() const { return trackTintColor_; }
  void setTrackTintColor(Color c) { trackTintColor_ = c; }
  // The running glide's timer, or nullptr.
  std::shared_ptr<platform::Timer> animationTimer() const { return animationTimer_.lock(); }
  void setAnimationTimer(std::weak_ptr<platform::Timer> t) { animationTimer_ = std::move(t); }

  // From a nib: the defaults, over what the nib set.
  void awakeFromNib() override;
  // The filled part of a capsule with a 2-point margin on every side.
  void draw(platform::graphics::BitmapContext& ctx) const override;
  // "progress 0.25".
  void describe(platform::ui::ScreenDescription& out) const override;

  KUVARO_CLASS(QVProgressView)

 private:
  void applyBarDefaults();
  void changeValue(double value);

  double progress_ = 0;
  Color progressTintColor_ = Color::black();
  Color trackTintColor_ = Color::clear();
  std::weak_ptr<platform::Timer> animationTimer_;
};

class QVRoundProgressView : public QVProgressView {
 public:
  QVRoundProgressView();

  double lineWidth() const { return lineWidth_; }
  void setLineWidth(double w) { lineWidth_ = w; }

  void awakeFromNib() override;
  // From the top clockwise to the value in the progress colour (round caps),
  // the rest of the circle in the track colour (flat caps).
  void draw(platform::graphics::BitmapContext& ctx) const override;

  KUVARO_CLASS(QVRoundProgressView)

 private:
  void applyRingDefaults();
  double lineWidth_ = 5;
};
