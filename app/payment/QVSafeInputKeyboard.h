#pragma once
// A digit keypad whose ten digit keys are shuffled each time a keypad is
// made, and the text field that takes it in place of the system keyboard, so
// that an onlooker cannot learn the digits from where the fingers go.
//
// The digit order is one list shared by every keypad of the process: each
// new keypad shuffles it again (forward Fisher–Yates on the platform's
// uniform random numbers) and shows the result. Main thread only; the shared
// order is kept under a lock.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controls.h"

// What a keyboard sends to the view being edited.
class QVKeyInput {
 public:
  virtual ~QVKeyInput() = default;
  virtual void insertText(const std::string& text) = 0;
  virtual void deleteBackward() = 0;
};

// The keypad's delegate takes its keys, and hears the done key.
class QVSafeKeyInputKeyboardDelegate : public QVKeyInput {
 public:
  virtual void finishSafeKeyInput() = 0;
};

class QVSafeInputKeyboard : public platform::ui::View {
 public:
  static constexpr const char* kNibName = "QVSafeInputKeyboard";

  // A new keypad from its nib (its digits shuffled); nullptr without the nib.
  static std::shared_ptr<QVSafeInputKeyboard> viewFromNib();
  // The shared digit order now ("1" ... "9", "0" before any shuffle).
  static std::vector<std::string> digitOrder();
  // Back to "1" ... "9", "0". Tests only.
  static void resetForTesting();

  void awakeFromNib() override;

  // A digit key: its tag, as text ("%d"), to the delegate.
  void didClickNumber(const std::shared_ptr<platform::Object>& sender);
  void didDel(const std::shared_ptr<platform::Object>& sender);
  void didDone(const std::shared_ptr<platform::Object>& sender);

  std::shared_ptr<QVSafeKeyInputKeyboardDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<QVSafeKeyInputKeyboardDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<platform::ui::View> keyContainerView() const { return keyContainerView_.lock(); }
  void setKeyContainerView(std::weak_ptr<platform::ui::View> v) { keyContainerView_ = std::move(v); }
  std::shared_ptr<platform::ui::Button> delButton() const { return delButton_.lock(); }
  void setDelButton(std::weak_ptr<platform::ui::Button> b) { delButton_ = std::move(b); }
  std::shared_ptr<platform::ui::Button> doneButton() const { return doneButton_.lock(); }
  void setDoneButton(std::weak_ptr<platform::ui::Button> b) { doneButton_ = std::move(b); }

  KUVARO_CLASS(QVSafeInputKeyboard)

 private:
  // Shuffles the shared order and titles the digit keys with it.
  void shuffleKeys();

  std::weak_ptr<QVSafeKeyInputKeyboardDelegate> delegate_;
  std::weak_ptr<platform::ui::View> keyContainerView_;
  std::weak_ptr<platform::ui::Button> delButton_, doneButton_;
};

// A text field whose keyboard is its own shuffled keypad. Digits go through
// the field's delegate (a refusal drops them); delete always works; done asks
// the delegate's shouldReturn.
class QVSafeInputTextField : public platform::ui::TextField, public QVSafeKeyInputKeyboardDelegate {
 public:
  // A field made in code, with its keypad.
  static std::shared_ptr<QVSafeInputTextField> create(platform::graphics::Rect frame = {});
  ~QVSafeInputTextField() override;

  // A field from a nib makes its keypad here.
  void awakeFromNib() override;

  const std::shared_ptr<QVSafeInputKeyboard>& safeInputKeyboard() const { return safeInputKeyboard_; }

  // Key input from the keypad.
  void insertText(const std::string& text) override;
  void deleteBackward() override;
  void finishSafeKeyInput() override;

  KUVARO_CLASS(QVSafeInputTextField)

 private:
  void attachKeyboard();
  std::shared_ptr<QVSafeInputKeyboard> safeInputKeyboard_;
};
