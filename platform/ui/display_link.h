#pragma once
// A frame timer: calls its callback once per screen refresh (1/60 s on the
// platform clock) on the run loop it was added to, in the mode given (common
// modes keep it running while a table scrolls). Paused, it calls nothing and
// keeps its place; invalidated (or dropped by whoever made it), it is off the
// loop for good. The loop does not keep the link: its maker does, so a
// callback may capture its owner weakly without a cycle.
//
// With animations off (View::setAnimationsEnabled(false), a screen no one
// watches move) the frames come one after another on the loop without waiting,
// so an animation driven by a link ends as soon as the loop is run.
// Main thread, or the thread of the loop it runs on.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/run_loop.h"

namespace platform::ui {

class DisplayLink : public std::enable_shared_from_this<DisplayLink> {
  struct Tag {};

 public:
  using Callback = std::function<void(DisplayLink&)>;
  static constexpr double kFrameSeconds = 1.0 / 60;

  DisplayLink(Tag, Callback callback);
  ~DisplayLink();
  static std::shared_ptr<DisplayLink> create(Callback callback);

  // Starts the frames on the loop (once; a second call does nothing).
  void addToRunLoop(const std::shared_ptr<RunLoop>& loop, std::string mode = kCommonModes);
  bool isPaused() const { return paused_; }
  void setPaused(bool paused);
  void invalidate();
  bool isValid() const { return valid_; }
  // Frames called so far.
  int64_t frameCount() const { return frames_; }
  double duration() const { return kFrameSeconds; }

 private:
  void frame();
  void scheduleQuickFrame();

  Callback callback_;
  std::shared_ptr<Timer> timer_;
  std::weak_ptr<RunLoop> loop_;
  std::string mode_;
  bool added_ = false;
  bool paused_ = false;
  bool valid_ = true;
  bool quickFramePending_ = false;
  int64_t frames_ = 0;
};

}  // namespace platform::ui
