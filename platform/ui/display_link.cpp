/*
 * Drives the frame callback in one of two ways: a repeating timer every kFrameSeconds or, with
 * animations off, a chain of run-loop performs where each runs one frame and queues the next. Both
 * hold the link only weakly, so dropping its last owner ends the frames. frame() is the single
 * place that counts frames and calls the callback.
 */
#include "platform/ui/display_link.h"

#include "platform/foundation/clock.h"
#include "platform/ui/view.h"

namespace platform::ui {

DisplayLink::DisplayLink(Tag, Callback callback) : callback_(std::move(callback)) {}

DisplayLink::~DisplayLink() {
  if (timer_) timer_->invalidate();
}

std::shared_ptr<DisplayLink> DisplayLink::create(Callback callback) {
  return std::make_shared<DisplayLink>(Tag{}, std::move(callback));
}

void DisplayLink::addToRunLoop(const std::shared_ptr<RunLoop>& loop, std::string mode) {
  // A second add, an invalidated link or a null loop is ignored, so one link never gets two
  // timers.
  if (added_ || !valid_ || !loop) return;
  added_ = true;
  loop_ = loop;
  mode_ = std::move(mode);
  // Animation state is read only here, at add time; with animations off no timer is made.
  if (!View::areAnimationsEnabled()) {
    scheduleQuickFrame();
    return;
  }
  std::weak_ptr<DisplayLink> weak = weak_from_this();
  timer_ = Timer::create(fromSeconds(kFrameSeconds), true, [weak](Timer&) {
    if (auto self = weak.lock()) self->frame();
  });
  loop->addTimer(timer_, mode_);
}

void DisplayLink::scheduleQuickFrame() {
  auto loop = loop_.lock();
  // quickFramePending_ keeps at most one perform queued; a paused link queues nothing, and
  // setPaused(false) restarts the chain.
  if (!loop || quickFramePending_ || paused_ || !valid_) return;
  quickFramePending_ = true;
  std::weak_ptr<DisplayLink> weak = weak_from_this();
  loop->perform(
      [weak] {
        auto self = weak.lock();
        if (!self) return;
        // Cleared before the frame so the reschedule after it can queue the next one; pausing or
        // invalidating inside the callback ends the chain there.
        self->quickFramePending_ = false;
        self->frame();
        self->scheduleQuickFrame();
      },
      {mode_});
}

void DisplayLink::frame() {
  if (!valid_ || paused_) return;
  ++frames_;
  // The callback may invalidate the link (and drop the last outside owner).
  auto keep = shared_from_this();
  // The copy keeps the callback alive while it runs, because invalidate() inside it clears
  // callback_.
  auto callback = callback_;
  if (callback) callback(*this);
}

void DisplayLink::setPaused(bool paused) {
  paused_ = paused;
  // The timer path needs no restart: it keeps firing while paused and frame() skips.
  if (!paused && !timer_) scheduleQuickFrame();
}

void DisplayLink::invalidate() {
  if (!valid_) return;
  valid_ = false;
  if (timer_) timer_->invalidate();
  timer_.reset();
  callback_ = nullptr;
}

}  // namespace platform::ui
