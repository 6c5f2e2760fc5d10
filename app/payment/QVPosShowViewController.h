#pragma once
// The sales slip of a successful sale or void, shown on the phone. The
// cardholder signs through the signature screen; "完成" (or "撤销" for a
// void) hands a picture of the signed slip to the delegate, which uploads it
// and decides when the slip goes. Leaving unsigned asks first. Main thread.

#include <memory>
#include <string>

#include "app/model/QVPayResponse.h"
#include "app/payment/QVPaymentDelegates.h"
#include "app/payment/QVTradeVoidScreens.h"
#include "app/ui/QVViewController.h"
#include "platform/graphics/image.h"
#include "platform/ui/controls.h"

class QVPosShowViewController : public QVViewController,
                                public QVPosShowScreen,
                                public QVHandwritingViewControllerDelegate {
 public:
  static constexpr const char* kSignFirstText = "请签名";
  static constexpr const char* kLeaveQuestion = "交易已经完成，请完成签名";

  // ---- QVPosShowScreen
  // Stores both and fills the slip's fields and the commit button.
  void prepareWithPay(const std::shared_ptr<QVPayResponse>& pay,
                      std::weak_ptr<QVPosShowViewControllerDelegate> delegate) override;
  std::shared_ptr<QVPayResponse> pay() const override { return pay_; }

  void configureView() override;
  platform::ui::StatusBarStyle preferredStatusBarStyle() const override {
    return platform::ui::StatusBarStyle::defaultStyle;
  }

  std::shared_ptr<QVPosShowViewControllerDelegate> delegate() const { return delegate_.lock(); }
  bool hasSign() const { return hasSign_; }
  const platform::graphics::Image& signatureImage() const { return signature_; }

  // Actions: open the signature screen; hand the signed slip over; ask
  // before leaving ("退出" leaves, "留在本页" stays).
  void didClickSign(const std::shared_ptr<Object>& sender);
  void didCommit(const std::shared_ptr<Object>& sender);
  void backButtonDidClick(const std::shared_ptr<Object>& sender);

  // The signature: shown in the signature area, replacing an earlier one.
  void handwritingViewController(QVHandwritingViewController& screen,
                                 const platform::graphics::Image& signature) override;

  // ---- outlets
#define QV_SLIP_LABEL(name, Name)                                                       \
  std::shared_ptr<platform::ui::Label> name() const { return name##_.lock(); }         \
  void set##Name(std::weak_ptr<platform::ui::Label> v) { name##_ = std::move(v); }
  QV_SLIP_LABEL(merchantNameLabel, MerchantNameLabel)
  QV_SLIP_LABEL(merchantNoLabel, MerchantNoLabel)
  QV_SLIP_LABEL(terminalNoLabel, TerminalNoLabel)
  QV_SLIP_LABEL(orderNoLabel, OrderNoLabel)
  QV_SLIP_LABEL(cardNoLabel, CardNoLabel)
  QV_SLIP_LABEL(transTypeLabel, TransTypeLabel)
  QV_SLIP_LABEL(transTimeLabel, TransTimeLabel)
  QV_SLIP_LABEL(referNoLabel, ReferNoLabel)
  QV_SLIP_LABEL(amountLabel, AmountLabel)
#undef QV_SLIP_LABEL
  std::shared_ptr<platform::ui::Button> signatureButton() const { return signatureButton_.lock(); }
  void setSignatureButton(std::weak_ptr<platform::ui::Button> v) { signatureButton_ = std::move(v); }
  std::shared_ptr<platform::ui::Button> commitButton() const { return commitButton_.lock(); }
  void setCommitButton(std::weak_ptr<platform::ui::Button> v) { commitButton_ = std::move(v); }
  std::shared_ptr<platform::ui::View> posContainerView() const { return posContainerView_.lock(); }
  void setPosContainerView(std::weak_ptr<platform::ui::View> v) { posContainerView_ = std::move(v); }

  KUVARO_CLASS(QVPosShowViewController)

 private:
  std::shared_ptr<QVPayResponse> pay_;
  std::weak_ptr<QVPosShowViewControllerDelegate> delegate_;
  bool hasSign_ = false;
  platform::graphics::Image signature_;

  std::weak_ptr<platform::ui::Label> merchantNameLabel_, merchantNoLabel_, terminalNoLabel_, orderNoLabel_,
      cardNoLabel_, transTypeLabel_, transTimeLabel_, referNoLabel_, amountLabel_;
  std::weak_ptr<platform::ui::Button> signatureButton_, commitButton_;
  std::weak_ptr<platform::ui::View> posContainerView_;
};
