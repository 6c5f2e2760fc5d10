#pragma once
// Small helpers the merchant screens share: outlet binders for weak outlets,
// trimmed field texts, the length rule of the text fields, and the toast of a
// feature that a later version brings.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/foundation/object.h"
#include "platform/foundation/text.h"
#include "app/ui/QVToast.h"
#include "app/ui/QVViewController.h"
#include "platform/ui/bars.h"
#include "platform/ui/controls.h"
#include "platform/ui/nib.h"

namespace qv_merchant {

// The field's text without white space and line ends at either end; "" without a field.
inline std::string trimmedText(const std::shared_ptr<platform::ui::TextField>& field) {
  return field ? platform::text::trim(field->text()) : std::string();
}

// Whether the field's text, with `length` units at `location` replaced, stays
// within `maxLength` UTF-16 units. A change that would go beyond is refused
// whole rather than cut.
inline bool fitsAfterChange(const platform::ui::TextField& field, size_t location, size_t length,
                            const std::string& replacement, size_t maxLength) {
  const size_t current = platform::text::utf16Length(field.text());
  const size_t start = location > current ? current : location;
  const size_t removed = length > current - start ? current - start : length;
  return current - removed + platform::text::utf16Length(replacement) <= maxLength;
}

// What a control of a feature that this build does not have yet says when
// tapped (the registration, the payment screens ...).
inline constexpr const char* kLaterVersionText = "此功能将在后续版本提供";
inline void showLaterVersionToast() { QVToast::showWithText(kLaterVersionText); }

// A "返回" item on the left of the screen's navigation bar that runs the
// screen's back action (pop, hide the side view, or dismiss).
inline void addBackItem(const std::shared_ptr<QVViewController>& screen) {
  std::weak_ptr<QVViewController> weak = screen;
  screen->navigationItem()->setLeftBarButtonItem(
      std::make_shared<platform::ui::BarButtonItem>("返回", [weak](platform::ui::BarButtonItem&) {
        if (auto s = weak.lock()) s->backButtonDidClick(nullptr);
      }));
}

}  // namespace qv_merchant
