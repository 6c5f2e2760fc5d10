/*
 * Each keypad made from the nib reshuffles one process-wide digit order under a mutex and writes
 * it onto its keys as titles and tags. A digit key then sends its tag as text to the delegate. The
 * text field makes such a keypad, installs it as its input view and acts as its delegate. It turns
 * delete into removal of the last UTF-8 character and done into the field delegate's shouldReturn.
 */
#include "app/payment/QVSafeInputKeyboard.h"

#include <mutex>
#include <utility>

#include "app/ui/QVNibUtil.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/random.h"
#include "platform/foundation/thread_checker.h"
#include "platform/ui/nib.h"

using platform::ui::Button;
using platform::ui::View;

KUVARO_DEFINE_CLASS(QVSafeInputKeyboard, platform::ui::View)
KUVARO_DEFINE_CLASS(QVSafeInputTextField, platform::ui::TextField)

namespace {

const std::vector<std::string> kInitialOrder = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};

// The order is kept here so that each new keypad shuffles the previous keypad's result rather than
// the initial 1–9, 0.
struct SharedOrder {
  platform::Mutex mutex;
  std::vector<std::string> digits GUARDED_BY(mutex) = kInitialOrder;
};

SharedOrder& sharedOrder() {
  static SharedOrder order;
  return order;
}

const bool kSafeInputKeyboardRegistered = [] {
  using K = QVSafeInputKeyboard;
  platform::ui::registerOutlet("keyContainerView", &K::setKeyContainerView);
  platform::ui::registerOutlet("delButton", &K::setDelButton);
  platform::ui::registerOutlet("doneButton", &K::setDoneButton);
  platform::ui::registerAction("didClickNumber:", &K::didClickNumber);
  platform::ui::registerAction("didDel:", &K::didDel);
  platform::ui::registerAction("didDone:", &K::didDone);
  return true;
}();

}  // namespace

// ---- keypad

std::shared_ptr<QVSafeInputKeyboard> QVSafeInputKeyboard::viewFromNib() {
  return QVNibUtil::loadMainObject<QVSafeInputKeyboard>(kNibName);
}

std::vector<std::string> QVSafeInputKeyboard::digitOrder() {
  platform::MutexLock lock(sharedOrder().mutex);
  return sharedOrder().digits;
}

void QVSafeInputKeyboard::resetForTesting() {
  platform::MutexLock lock(sharedOrder().mutex);
  sharedOrder().digits = kInitialOrder;
}

void QVSafeInputKeyboard::awakeFromNib() {
  platform::assertOnMain();
  View::awakeFromNib();
  shuffleKeys();
}

void QVSafeInputKeyboard::shuffleKeys() {
  platform::Lifecycle::add("QVSafeInputKeyboard", &QVSafeInputKeyboard::resetForTesting);
  std::vector<std::string> order;
  {
    platform::MutexLock lock(sharedOrder().mutex);
    order = sharedOrder().digits;
    // Swaps each slot i with the one at i + r, where r is drawn below n − i. With ten digits, slot
    // 0 can take any of the ten and slot 9 only itself. Shuffling under the lock and storing the
    // result back keeps the shared list a permutation.
    const auto n = static_cast<uint32_t>(order.size());
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t r = platform::Random::uniform(n - i);
      std::swap(order[i], order[i + r]);
    }
    sharedOrder().digits = order;
  }
  auto container = keyContainerView();
  if (!container) return;
  auto del = delButton();
  auto done = doneButton();
  size_t next = 0;
  // Subviews other than delete and done take the shuffled digits in subview order; any beyond the
  // tenth get no title and tag 0.
  for (const auto& key : container->subviews()) {
    if (key == del || key == done) continue;
    const std::string digit = next < order.size() ? order[next] : std::string();
    ++next;
    if (auto button = std::dynamic_pointer_cast<Button>(key)) {
      button->setTitle(digit);
      button->titleLabel()->setText(digit);
    }
    // The tag is what didClickNumber sends, so it has to match the title.
    key->setTag(digit.empty() ? 0 : std::stoi(digit));
  }
}

void QVSafeInputKeyboard::didClickNumber(const std::shared_ptr<platform::Object>& sender) {
  auto key = std::dynamic_pointer_cast<View>(sender);
  auto d = delegate();
  if (key && d) d->insertText(std::to_string(key->tag()));
}

void QVSafeInputKeyboard::didDel(const std::shared_ptr<platform::Object>&) {
  if (auto d = delegate()) d->deleteBackward();
}

void QVSafeInputKeyboard::didDone(const std::shared_ptr<platform::Object>&) {
  if (auto d = delegate()) d->finishSafeKeyInput();
}

// ---- field

std::shared_ptr<QVSafeInputTextField> QVSafeInputTextField::create(platform::graphics::Rect frame) {
  auto field = View::make<QVSafeInputTextField>(frame);
  field->attachKeyboard();
  return field;
}

// The keypad can be held elsewhere through safeInputKeyboard(), so its link back to this field is
// cleared here.
QVSafeInputTextField::~QVSafeInputTextField() {
  if (safeInputKeyboard_) safeInputKeyboard_->setDelegate({});
}

void QVSafeInputTextField::awakeFromNib() {
  platform::assertOnMain();
  TextField::awakeFromNib();
  attachKeyboard();
}

void QVSafeInputTextField::attachKeyboard() {
  safeInputKeyboard_ = QVSafeInputKeyboard::viewFromNib();
  if (!safeInputKeyboard_) return;
  safeInputKeyboard_->setDelegate(
      std::weak_ptr<QVSafeKeyInputKeyboardDelegate>(std::static_pointer_cast<QVSafeInputTextField>(shared_from_this())));
  setInputView(safeInputKeyboard_);
}

void QVSafeInputTextField::insertText(const std::string& text) {
  // Through the field's delegate, at the end of the text: a refusal drops it.
  TextField::insertText(text);
}

void QVSafeInputTextField::deleteBackward() {
  std::string t = text();
  if (t.empty()) return;
  size_t end = t.size() - 1;
  while (end > 0 && (static_cast<unsigned char>(t[end]) & 0xC0) == 0x80) --end;
  t.erase(end);
  setText(std::move(t));
  // Tells listeners for editing changes that the text has shrunk.
  sendActionsForControlEvents(platform::ui::control_event::kEditingChanged);
}

void QVSafeInputTextField::finishSafeKeyInput() {
  if (auto d = delegate()) d->shouldReturn(*this);
}
