#pragma once
// Internal links between the view tree and the controllers (not for app code).

namespace platform::ui {
class View;
namespace detail {

// A subtree was moved: wasShown / nowShown tell whether it was and is in a
// visible window. Controllers whose views entered or left the screen outside
// a container's own transition get their appearance calls here.
void appearanceAfterMove(View& root, bool wasShown, bool nowShown);

// Touches are ignored while an animation asked for it (AnimationOptions::blockTouches).
bool touchesBlockedByAnimation();

}  // namespace detail
}  // namespace platform::ui
