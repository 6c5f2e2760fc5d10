#pragma once
// The balance overlay: card number and balance over the whole window, faded
// in when shown and faded out by a tap anywhere on it. Loaded from its nib.
// Main thread only.

#include <memory>
#include <string>

#include "platform/ui/controls.h"
#include "platform/ui/view.h"

class QVBalanceInquiryMaskView : public platform::ui::View {
 public:
  static constexpr double kFadeDuration = 0.35;

  static std::shared_ptr<QVBalanceInquiryMaskView> viewFromNib();

  // "卡号：<card>" and "¥ <balance>"; the overlay covers the application's
  // window, on top of everything, and fades in.
  void showWithCardNo(const std::string& cardNo, const std::string& amount);
  // Fades out, then leaves the window.
  void didTap(const std::shared_ptr<platform::Object>& sender);

  std::shared_ptr<platform::ui::Label> cardNoLabel() const { return cardNoLabel_.lock(); }
  void setCardNoLabel(std::weak_ptr<platform::ui::Label> v) { cardNoLabel_ = std::move(v); }
  std::shared_ptr<platform::ui::Label> amountLabel() const { return amountLabel_.lock(); }
  void setAmountLabel(std::weak_ptr<platform::ui::Label> v) { amountLabel_ = std::move(v); }

  KUVARO_CLASS(QVBalanceInquiryMaskView)

 private:
  std::weak_ptr<platform::ui::Label> cardNoLabel_;
  std::weak_ptr<platform::ui::Label> amountLabel_;
};
