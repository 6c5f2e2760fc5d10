#pragma once
// Transient messages over whatever screen is showing.
//
// A text toast is a 214 × 84 box that fades in, stays 1.5 s and fades out by
// itself; every call makes a new one. The loading toast is one shared box
// with a spinner (and an optional text) that blocks touches until it is
// hidden. A toast is not a view: it owns a container laid over the key window
// while shown, which follows the keyboard so the box stays above it.
//
// One box at a time: a toast shown takes away the message toasts shown
// before it (at once, no fade). A toast that blocks touches (the loading
// toast) stays until it is hidden, since its owner counts on it holding the
// screen; while a newer message is over it only its box is out of sight.
// A message belongs to the screen it is seen over (the top screen once the
// work that showed it has run, so a message shown just before a flow moves on
// stays over the screen it moved to) and goes with that screen: when the
// screen is covered, or when the person leaves it. A screen that the app's
// own code closes (pops, dismisses, replaces) with no input from the person
// since the message came up hands the message to the screen that comes back,
// where it stays its time: a confirmation shown before the flow goes back
// ("注册成功") is still read there.
//
// A show wins over a hide still fading out: the toast stays up.
//
// show() and hide() may be called from any thread (they hop to the main
// thread, in order); everything else is main-thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/notification_center.h"
#include "platform/ui/controls.h"
#include "platform/ui/view.h"

class QVHeader;
namespace platform::ui {
class ViewController;
}

class QVToast : public std::enable_shared_from_this<QVToast> {
 public:
  enum Type : int64_t { kTypeText = 1, kTypeLoading = 2 };
  static constexpr int64_t kContentViewTag = 1;
  static constexpr int64_t kBackgroundViewTag = 2;
  static constexpr int64_t kTextLabelTag = 3;
  static constexpr int64_t kLoadingIndicatorTag = 4;
  static constexpr double kDefaultDuration = 1.5;
  static constexpr double kFadeDuration = 0.35;
  static constexpr const char* kNetworkErrorText = "网络错误";

  static int64_t contentViewTag() { return kContentViewTag; }
  // Flexible left, right, top and bottom margins (45).
  static unsigned contentViewAutoresizingMask();

  // A new toast, not shown: a container over the screen's bounds, nearly
  // transparent black, no content.
  static std::shared_ptr<QVToast> create();
  static std::shared_ptr<QVToast> toastWithText(const std::string& text, double duration, bool blockUserInteraction);
  static std::shared_ptr<QVToast> toastWithText(const std::string& text);
  static std::shared_ptr<QVToast> showWithText(const std::string& text);
  static std::shared_ptr<QVToast> showWithText(const std::string& text, double duration, bool blockUserInteraction);
  static std::shared_ptr<QVToast> loadingToast();
  static std::shared_ptr<QVToast> sharedLoadingToast();
  // nullopt or empty: the spinner alone.
  static void showLoadingToastWithText(const std::optional<std::string>& text);
  static void showLoadingToast() { showLoadingToastWithText(std::nullopt); }
  static void hideLoadingToast();
  static void showNetworkError();
  // The server's message of a header that plainly refuses
  // (QVHeader::refusalMessage), else the network-error text: the message of
  // a header that decides nothing, or says two things, is no reason.
  static void showNetworkErrorWithHeader(const QVHeader* header);
  // Forgets the shared loading toast. Tests only.
  static void resetForTesting();

  QVToast();
  ~QVToast();
  QVToast(const QVToast&) = delete;
  QVToast& operator=(const QVToast&) = delete;

  void show();
  void hide();
  void keyboardWillChangeFrame(const platform::Notification& notification);

  bool isShowing() const { return showing_; }
  bool isHiding() const { return hiding_; }
  bool blockUserInteraction() const { return blockUserInteraction_; }
  void setBlockUserInteraction(bool b) { blockUserInteraction_ = b; }
  double duration() const { return duration_; }
  void setDuration(double d) { duration_ = d; }
  const std::shared_ptr<platform::ui::View>& view() const { return view_; }
  int64_t type() const { return type_; }
  void setType(int64_t t) { type_ = t; }
  using Preparation = std::function<void(QVToast&)>;
  void setPreparationForShowing(Preparation p) { preparation_ = std::move(p); }
  std::shared_ptr<platform::ui::View> backgroundView() const { return backgroundView_.lock(); }
  std::shared_ptr<platform::ui::Label> textLabel() const { return textLabel_.lock(); }
  std::shared_ptr<platform::ui::ActivityIndicatorView> loadingIndicatorView() const {
    return loadingIndicatorView_.lock();
  }
  platform::graphics::Size contentSize() const { return contentSize_; }
  void setContentSize(platform::graphics::Size s) { contentSize_ = s; }
  platform::ui::EdgeInsets contentInsets() const { return contentInsets_; }
  void setContentInsets(platform::ui::EdgeInsets i) { contentInsets_ = i; }
  // The container's subview with the content tag, or nullptr.
  std::shared_ptr<platform::ui::View> contentView() const;

 private:
  void showOnMain();
  void hideOnMain();
  void observeKeyboard();
  void fadeIn(uint64_t generation, bool hidesByItself);
  void attach(const std::shared_ptr<platform::ui::View>& window);
  void detach();
  void takeAway();
  void replaceOthers();
  void bindToScreenSoon();
  void bindToScreen(const std::shared_ptr<platform::ui::ViewController>& screen);
  void unbindScreen();
  static bool isHeldByAContainer(const platform::ui::ViewController& screen);
  static void arrangeBoxes();

  bool showing_ = false;
  bool hiding_ = false;
  bool blockUserInteraction_ = false;
  double duration_ = 0;
  std::shared_ptr<platform::ui::View> view_;
  int64_t type_ = 0;
  Preparation preparation_;
  std::weak_ptr<platform::ui::View> backgroundView_;
  std::weak_ptr<platform::ui::Label> textLabel_;
  std::weak_ptr<platform::ui::ActivityIndicatorView> loadingIndicatorView_;
  platform::graphics::Size contentSize_;
  platform::ui::EdgeInsets contentInsets_;
  std::optional<platform::NotificationCenter::Token> keyboardObserver_;
  // Counts shows, hides and removals: a fade or timer finishing acts only
  // when nothing came after the call that started it.
  uint64_t generation_ = 0;
  std::optional<platform::NotificationCenter::Token> screenObserver_;
  // The person's inputs delivered when the message came up.
  uint64_t personInputsAtShow_ = 0;
};
