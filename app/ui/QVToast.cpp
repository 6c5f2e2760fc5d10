/*
 * Implements the toast. Each QVToast owns a full-screen container view that is laid over the key
 * window while shown, with a content box inside it tagged kContentViewTag. show and hide hop to
 * the main thread. There showOnMain places and centres the box, takes away older toasts and fades
 * in, while hideOnMain fades out and then detaches. A shared list of weak pointers records the
 * toasts in a window, and generation_ lets every animation completion, timer and notification tell
 * whether it is stale.
 */
#include "app/ui/QVToast.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "app/model/QVXmlUtil.h"
#include "app/ui/QVApplication.h"
#include "app/ui/QVDevice.h"
#include "app/ui/QVNibUtil.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/main_thread.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/single_instance.h"
#include "platform/foundation/thread_checker.h"
#include "platform/ui/application.h"
#include "platform/ui/input.h"
#include "platform/ui/nib.h"
#include "platform/ui/view_controller.h"

using platform::ui::ActivityIndicatorView;
using platform::ui::Application;
using platform::ui::ImageView;
using platform::ui::Label;
using platform::ui::View;
namespace autoresizing = platform::ui::autoresizing;

namespace {

// The slot builds the shared loading toast lazily, on the first request, and registers
// resetForTesting as its reset hook.
platform::SingleInstance<QVToast>& loadingToastSlot() {
  static platform::SingleInstance<QVToast> slot("QVToast", &QVToast::resetForTesting);
  return slot;
}

// The toasts whose container is in a window, in the order they came. Main thread.
std::vector<std::weak_ptr<QVToast>>& shownToasts() {
  // Holds weak pointers so this list never keeps a toast alive; attach and detach prune dead
  // entries, and readers skip them.
  static std::vector<std::weak_ptr<QVToast>> toasts;
  return toasts;
}

constexpr unsigned kToastFlexibleSize = autoresizing::kFlexibleWidth | autoresizing::kFlexibleHeight;

}  // namespace

unsigned QVToast::contentViewAutoresizingMask() {
  return autoresizing::kFlexibleLeftMargin | autoresizing::kFlexibleRightMargin | autoresizing::kFlexibleTopMargin |
         autoresizing::kFlexibleBottomMargin;
}

QVToast::QVToast() {
  // This starting frame is replaced on every show by the window bounds, shortened to the keyboard
  // top.
  view_ = std::make_shared<View>(platform::ui::Screen::bounds());
  // Black at 1% alpha: almost invisible but not clear.
  view_->setBackgroundColor(platform::graphics::Color::gray(0, 0.01f));
  view_->setAutoresizingMask(kToastFlexibleSize);
}

QVToast::~QVToast() {
  // Both observers capture only weak pointers; their registrations are still removed here.
  if (keyboardObserver_) platform::NotificationCenter::defaultCenter().removeObserver(*keyboardObserver_);
  unbindScreen();
}

std::shared_ptr<QVToast> QVToast::create() {
  platform::assertOnMain();
  auto toast = std::make_shared<QVToast>();
  // observeKeyboard needs weak_from_this, which is empty inside the constructor, so it runs only
  // once the shared_ptr exists. A toast made with make_shared directly gets no keyboard tracking.
  toast->observeKeyboard();
  return toast;
}

void QVToast::observeKeyboard() {
  std::weak_ptr<QVToast> weak = weak_from_this();
  keyboardObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      platform::ui::kKeyboardWillChangeFrameNotification, nullptr, [weak](const platform::Notification& n) {
        if (auto self = weak.lock()) self->keyboardWillChangeFrame(n);
      });
}

std::shared_ptr<View> QVToast::contentView() const {
  // Returns the first subview tagged 1; the factories add at most one such box.
  for (const auto& s : view_->subviews())
    if (s->tag() == kContentViewTag) return s;
  return nullptr;
}

// ---- Making toasts ----

std::shared_ptr<QVToast> QVToast::toastWithText(const std::string& text, double duration, bool blockUserInteraction) {
  auto toast = create();
  toast->type_ = kTypeText;
  toast->duration_ = duration;
  toast->blockUserInteraction_ = blockUserInteraction;

  // A 214 × 84 box at the origin; showOnMain moves it to the centre of the container.
  auto content = std::make_shared<View>(platform::graphics::Rect{0, 0, 214, 84});
  content->setTag(kContentViewTag);
  content->setAutoresizingMask(contentViewAutoresizingMask());
  content->setBackgroundColor(platform::graphics::Color::clear());
  content->setScreenRole("toast");

  auto background = std::make_shared<ImageView>(content->bounds());
  background->setAutoresizingMask(kToastFlexibleSize);
  background->setImage(platform::ui::imageNamed("toast_bg"));
  background->setImageName("toast_bg");
  // A zero width means no image was loaded, so a flat rounded panel is drawn instead.
  if (background->image().size().width == 0) {
    // Without the picture the box is drawn as a rounded dark panel.
    background->setBackgroundColor(platform::graphics::Color::gray(0, 1));
    background->setCornerRadius(8);
  }
  background->setAlpha(0.8);
  content->addSubview(background);

  // The label leaves 11 points on each side (11 + 192 + 11 = 214) and 12 above and below (12 + 60
  // + 12 = 84).
  auto label = std::make_shared<Label>(platform::graphics::Rect{11, 12, 192, 60});
  label->setBackgroundColor(platform::graphics::Color::clear());
  label->setFont(platform::graphics::Font::systemFont(16));
  label->setNumberOfLines(3);
  label->setTextAlignment(platform::graphics::TextAlignment::center);
  label->setTextColor(platform::graphics::Color::white());
  label->setAutoresizingMask(contentViewAutoresizingMask());
  label->setText(text);
  content->addSubview(label);
  // Held weakly, because the content box owns the label.
  toast->textLabel_ = label;

  toast->view_->addSubview(content);
  return toast;
}

std::shared_ptr<QVToast> QVToast::toastWithText(const std::string& text) {
  return toastWithText(text, kDefaultDuration, false);
}

std::shared_ptr<QVToast> QVToast::showWithText(const std::string& text) {
  auto toast = toastWithText(text);
  toast->show();
  return toast;
}

std::shared_ptr<QVToast> QVToast::showWithText(const std::string& text, double duration, bool blockUserInteraction) {
  auto toast = toastWithText(text, duration, blockUserInteraction);
  toast->show();
  return toast;
}

std::shared_ptr<QVToast> QVToast::loadingToast() {
  auto toast = create();
  toast->type_ = kTypeLoading;
  toast->blockUserInteraction_ = true;
  // With a zero duration, fadeIn never arms the self-hide timer, so the loading toast stays up
  // until hideLoadingToast.
  toast->duration_ = 0;
  // If the nib does not load, the toast has no content and its weak view pointers stay empty; the
  // callers check each pointer before using it.
  if (auto content = QVNibUtil::loadObjectWithClass<View>("QVLoadingToast")) {
    content->setTag(kContentViewTag);
    content->setAutoresizingMask(contentViewAutoresizingMask());
    toast->view_->addSubview(content);
    toast->backgroundView_ = content->viewWithTag(kBackgroundViewTag);
    // dynamic_pointer_cast leaves the pointer empty when the tagged view is missing or is of
    // another class.
    toast->textLabel_ = std::dynamic_pointer_cast<Label>(content->viewWithTag(kTextLabelTag));
    toast->loadingIndicatorView_ = std::dynamic_pointer_cast<ActivityIndicatorView>(content->viewWithTag(kLoadingIndicatorTag));
  }
  // Runs on every placement, including a bring-to-front of a container that is already attached,
  // so the spinner is started each time.
  toast->preparation_ = [](QVToast& t) {
    if (auto spinner = t.loadingIndicatorView()) spinner->startAnimating();
  };
  return toast;
}

std::shared_ptr<QVToast> QVToast::sharedLoadingToast() {
  // One loading toast for the whole app; repeated calls reuse it.
  return loadingToastSlot().instance([] { return loadingToast(); });
}

void QVToast::resetForTesting() { loadingToastSlot().reset(); }

void QVToast::showLoadingToastWithText(const std::optional<std::string>& text) {
  auto toast = sharedLoadingToast();
  auto spinner = toast->loadingIndicatorView();
  auto label = toast->textLabel();
  auto background = toast->backgroundView();
  // A present but empty string counts as no text, so showLoadingToastWithText("") shows the
  // spinner alone.
  const bool withText = text && !text->empty();
  if (spinner) {
    spinner->setStyle(withText ? ActivityIndicatorView::Style::white : ActivityIndicatorView::Style::gray);
    // With text, the spinner goes at top 21 in the white style; alone, it goes at top 32 in grey.
    QVView::setTop(*spinner, withText ? 21 : 32);
  }
  if (label) {
    // The label keeps its last text while hidden; the text is replaced only when new text is
    // given.
    if (withText) label->setText(*text);
    label->setHidden(!withText);
  }
  if (background) background->setHidden(!withText);
  toast->show();
}

void QVToast::hideLoadingToast() { sharedLoadingToast()->hide(); }

void QVToast::showNetworkError() {
  // The constant is used both as the key in the InfoPlist table and as the value given when no
  // entry is found.
  showWithText(platform::Bundle::main()->localizedString(kNetworkErrorText, "InfoPlist", kNetworkErrorText));
}

void QVToast::showNetworkErrorWithHeader(const QVHeader* header) {
  // A null header, or one without a refusal message, falls through to the generic error.
  if (auto message = header ? header->refusalMessage() : std::nullopt) {
    showWithText(*message);
    return;
  }
  showNetworkError();
}

// ---- Showing and hiding ----

void QVToast::fadeIn(uint64_t generation, bool hidesByItself) {
  // The animation closures hold a strong reference, so the toast lives at least until its fade and
  // any timer have run.
  auto self = shared_from_this();
  View::animate(
      kFadeDuration, [self] { self->view_->setAlpha(1); },
      [self, generation, hidesByItself](bool) {
        if (self->generation_ != generation) return;  // hidden or taken away meanwhile
        // Clearing showing_ only after the fade means repeated shows during the fade-in are
        // ignored.
        self->showing_ = false;
        // No timer is armed for a zero or tiny duration, or for a re-show to the front that was
        // not a called-off hide.
        if (!hidesByItself || self->duration_ <= 0.000001) return;
        platform::DispatchQueue::main()->after(platform::fromSeconds(self->duration_), [self, generation] {
          // The timer checks the generation as well, so a show, hide or removal during the wait
          // cancels this hide.
          if (self->generation_ == generation) self->hide();
        });
      });
}

void QVToast::show() {
  platform::runOnMain([self = shared_from_this()] { self->showOnMain(); });
}

void QVToast::showOnMain() {
  platform::assertOnMain();
  if (showing_) return;
  auto window = Application::shared()->keyWindow();
  // With no key window, nothing is shown and no state changes.
  if (!window) return;

  auto frame = window->bounds();
  const double keyboardTop = QVApplication::sharedApplication()->keyboardTop();
  // Example: with a window 568 high and the keyboard top at 352, the container is 352 high, so the
  // centred box sits above the keyboard.
  if (keyboardTop > 0) frame.size.height = keyboardTop;
  view_->setFrame(frame);

  // A hide still fading out is called off: the toast stays up and, being
  // seen again, fades in again.
  const bool hideCalledOff = hiding_;
  auto parent = view_->superview();
  if (parent && !hideCalledOff && parent->subviews().back() == view_) return;  // up and in front already
  // Bumping the generation makes any pending fade completion or self-hide timer from an earlier
  // call do nothing.
  const uint64_t generation = ++generation_;
  hiding_ = false;
  showing_ = true;
  // Older toasts go before this one is placed, so arrangeBoxes below sees the final set.
  replaceOthers();

  // The toast is still attached (brought forward or rescued from a hide), so it fades in again
  // from transparent without being re-centred or rebound.
  if (parent) {
    view_->setAlpha(0);
    if (preparation_) preparation_(*this);
    parent->bringSubviewToFront(view_);
    arrangeBoxes();
    fadeIn(generation, hideCalledOff);
    return;
  }

  view_->setAlpha(0);
  view_->setUserInteractionEnabled(blockUserInteraction_);
  if (preparation_) preparation_(*this);
  auto content = contentView();
  if (content) {
    // A zero content size leaves the box at its own size.
    if (contentSize_.width != 0 || contentSize_.height != 0) QVView::setSize(*content, contentSize_);
    const auto& in = contentInsets_;
    const double h = QVView::height(*content), w = QVView::width(*content);
    // Centres the box in the container less the insets. Example: height 568, top inset 20, bottom
    // inset 0 and box height 84 give (20 + 568 - 0 - 84) / 2 = 252, which equals 20 + (548 - 84) /
    // 2.
    QVView::setTop(*content, (in.top + frame.size.height - in.bottom - h) * 0.5);
    QVView::setLeft(*content, (in.left + frame.size.width - in.right - w) * 0.5);
  }
  attach(window);
  // Taken after attach; the screen observer later compares this count to tell whether the person
  // gave any input since the message came up.
  personInputsAtShow_ = platform::ui::personInputCount();
  // Touch-blocking toasts are not tied to a screen; they stay until hidden.
  if (!blockUserInteraction_) bindToScreenSoon();
  fadeIn(generation, true);
}

void QVToast::hide() {
  platform::runOnMain([self = shared_from_this()] { self->hideOnMain(); });
}

void QVToast::hideOnMain() {
  platform::assertOnMain();
  // A second hide during the fade-out, or a hide of a toast that is not in a window, does nothing.
  if (hiding_ || !view_->superview()) return;
  const uint64_t generation = ++generation_;
  hiding_ = true;
  // Clearing showing_ lets a show that comes during the fade-out pass its guard and call the hide
  // off.
  showing_ = false;
  auto self = shared_from_this();
  View::animate(
      kFadeDuration, [self] { self->view_->setAlpha(0); },
      [self, generation](bool) {
        if (self->generation_ != generation) return;  // shown again meanwhile: it stays
        self->hiding_ = false;
        self->detach();
      });
}

void QVToast::attach(const std::shared_ptr<View>& window) {
  window->addSubview(view_);
  auto& shown = shownToasts();
  // Drops dead entries and any earlier entry for this toast, so each toast is listed once, at the
  // end, in the order of its latest attach.
  std::erase_if(shown, [this](const auto& w) {
    auto t = w.lock();
    return !t || t.get() == this;
  });
  shown.push_back(weak_from_this());
  arrangeBoxes();
}

void QVToast::detach() {
  // The screen observer is removed first, so a toast that has been removed gets no later disappear
  // callback.
  unbindScreen();
  std::erase_if(shownToasts(), [this](const auto& w) {
    auto t = w.lock();
    return !t || t.get() == this;
  });
  view_->removeFromSuperview();
  // Rearranging after the removal shows the blocking toasts' boxes again once no message toast is
  // left.
  arrangeBoxes();
}

// Gone at once, whatever it was doing.
void QVToast::takeAway() {
  // The generation bump cancels any pending fade-in, fade-out or timer, which could otherwise act
  // on the toast after it has gone.
  ++generation_;
  showing_ = false;
  hiding_ = false;
  detach();
}

// One box at a time: the message toasts shown before this one go. A toast
// that blocks touches stays until it is hidden (its owner counts on the
// screen being held); a newer message only puts its box out of sight.
void QVToast::replaceOthers() {
  // Copied into strong pointers first, because takeAway erases entries from the shared list while
  // this loop runs.
  std::vector<std::shared_ptr<QVToast>> others;
  for (const auto& w : shownToasts())
    if (auto t = w.lock(); t && t.get() != this) others.push_back(t);
  for (const auto& t : others) {
    // Another toast is kept only when it blocks touches, is not fading out, and the new toast is a
    // plain message. A new blocking toast takes away every other toast.
    if (t->blockUserInteraction_ && !t->hiding_ && !blockUserInteraction_) continue;
    t->takeAway();
  }
}

void QVToast::arrangeBoxes() {
  // Any message toast in a window hides the boxes of all blocking toasts; their containers stay in
  // place.
  bool messageUp = false;
  std::vector<std::shared_ptr<QVToast>> blocking;
  for (const auto& w : shownToasts()) {
    auto t = w.lock();
    if (!t) continue;
    if (t->blockUserInteraction_) {
      blocking.push_back(t);
    } else {
      messageUp = true;
    }
  }
  for (const auto& t : blocking)
    if (auto content = t->contentView()) content->setHidden(messageUp);
}

// A message belongs to the screen a person sees it over: the top screen once
// the work that showed it has run (a flow that shows a message and then pops
// its screen leaves the message over the screen it went back to).
void QVToast::bindToScreenSoon() {
  std::weak_ptr<QVToast> weak = weak_from_this();
  // Deferred with async so that the work which called show (popping a screen, for example)
  // finishes first, and topViewController is then the screen the person ends up on.
  platform::DispatchQueue::main()->async([weak] {
    auto self = weak.lock();
    // Skipped when the toast was removed before the deferred block ran.
    if (!self || !self->view_->superview()) return;
    self->bindToScreen(platform::ui::topViewController());
  });
}

void QVToast::bindToScreen(const std::shared_ptr<platform::ui::ViewController>& screen) {
  // Dropping the earlier observer first means only one screen is watched at a time.
  unbindScreen();
  if (!screen) return;
  std::weak_ptr<QVToast> weak = weak_from_this();
  std::weak_ptr<platform::ui::ViewController> weakScreen = screen;
  screenObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      platform::ui::kViewControllerDidDisappearNotification, screen.get(),
      [weak, weakScreen](const platform::Notification&) {
        auto toast = weak.lock();
        if (!toast) return;
        auto gone = weakScreen.lock();
        // The message moves on only when the screen is still alive, no container still holds it,
        // and the input count is unchanged. A covered screen, a freed screen or any input in
        // between takes the toast away.
        if (gone && !toast->isHeldByAContainer(*gone) && platform::ui::personInputCount() == toast->personInputsAtShow_) {
          // Closed by the app's own code with no input from the person since
          // the message came up: the flow that showed it moved on by itself
          // (a confirmation, then back to where the person came from), so the
          // message is for the screen that comes back and keeps its time.
          if (auto back = platform::ui::topViewController(); back && back != gone) {
            // Rebinding applies the same rule to the new screen, and the toast keeps its running
            // timer.
            toast->bindToScreen(back);
            return;
          }
        }
        toast->takeAway();
      });
}

// Whether the screen is only out of sight and comes back on its own when
// what covers it goes: still in its containers' stacks, under a presented
// screen, or at the window's root.
bool QVToast::isHeldByAContainer(const platform::ui::ViewController& screen) {
  // A screen that presented another one is only covered.
  if (screen.presentedViewController()) return true;
  const platform::ui::ViewController* c = &screen;
  // Walks up the parents; a navigation or tab controller that no longer lists its child means the
  // child was popped or replaced.
  for (auto parent = c->parentViewController(); parent; parent = c->parentViewController()) {
    const auto holds = [c](const auto& list) {
      return std::any_of(list.begin(), list.end(), [c](const auto& child) { return child.get() == c; });
    };
    if (auto nav = std::dynamic_pointer_cast<platform::ui::NavigationController>(parent); nav && !holds(nav->viewControllers()))
      return false;
    if (auto tabs = std::dynamic_pointer_cast<platform::ui::TabBarController>(parent); tabs && !holds(tabs->viewControllers()))
      return false;
    c = parent.get();
  }
  // At the top of its chain, the screen is held if it is itself presented or is the key window's
  // root.
  if (c->presentingViewController()) return true;
  auto window = Application::shared()->keyWindow();
  return window && window->rootViewController().get() == c;
}

void QVToast::unbindScreen() {
  if (!screenObserver_) return;
  platform::NotificationCenter::defaultCenter().removeObserver(*screenObserver_);
  screenObserver_.reset();
}

void QVToast::keyboardWillChangeFrame(const platform::Notification& notification) {
  const auto change = platform::ui::keyboardFrameChange(notification);
  if (!change) return;
  // Moves the container's bottom to the keyboard's new top edge, inside the keyboard's own
  // animation; a notification without frame data is ignored.
  const double top = change->endFrame.minY();
  auto self = shared_from_this();
  View::animate(change->duration, 0, change->options, [self, top] { QVView::setHeight(*self->view_, top); });
}
