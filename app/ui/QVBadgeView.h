#pragma once
// A number badge loaded from its nib: the count up to 9, a "more" label from
// 10 on, nothing below 1. Main thread only.

#include <cstdint>
#include <memory>

#include "platform/ui/controls.h"

class QVBadgeView : public platform::ui::View {
 public:
  // The badge of the nib "QVBadgeView"; nullptr when the nib is missing.
  static std::shared_ptr<QVBadgeView> viewFromNib();

  void updateWithBadge(int64_t badge);

  std::shared_ptr<platform::ui::Label> badgeLabel() const { return badgeLabel_.lock(); }
  void setBadgeLabel(std::weak_ptr<platform::ui::Label> l) { badgeLabel_ = std::move(l); }
  // Its text comes from the nib.
  std::shared_ptr<platform::ui::Label> badgeMoreLabel() const { return badgeMoreLabel_.lock(); }
  void setBadgeMoreLabel(std::weak_ptr<platform::ui::Label> l) { badgeMoreLabel_ = std::move(l); }

  KUVARO_CLASS(QVBadgeView)

 private:
  std::weak_ptr<platform::ui::Label> badgeLabel_, badgeMoreLabel_;
};
