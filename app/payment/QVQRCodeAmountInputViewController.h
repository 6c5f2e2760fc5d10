#pragma once
// The WeChat amount keypad: the merchant keys the amount (digits shift in as
// fen), then reveals the two WeChat ways and picks one: show the QR code of an
// order, or scan the payer's payment code. The choice goes to the delegate
// (the collection flow) with the amount text. Main thread only.

#include <memory>
#include <string>

#include "app/ui/QVViewController.h"
#include "platform/ui/controls.h"

class QVQRCodeAmountInputViewController;

// Both operations are optional.
class QVQRCodeAmountInputViewControllerDelegate {
 public:
  virtual ~QVQRCodeAmountInputViewControllerDelegate() = default;
  // Show the QR code of an order of this amount.
  virtual void qrCodeAmountInputViewController(QVQRCodeAmountInputViewController& keypad, const std::string& amount) {}
  // Scan the payer's payment code for this amount.
  virtual void qrCodeReaderViewController(QVQRCodeAmountInputViewController& keypad, const std::string& amount) {}
};

class QVQRCodeAmountInputViewController : public QVViewController {
 public:
  static constexpr const char* kEnterAmountText = "请输入金额";
  // How long the keypad takes to slide away and the choices to appear.
  static constexpr double kRevealDuration = 2;

  void configureView() override;

  std::shared_ptr<QVQRCodeAmountInputViewControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<QVQRCodeAmountInputViewControllerDelegate> d) { delegate_ = std::move(d); }

  // Actions of the nib's keys. A digit key carries its digit as its tag.
  void didClickNumber(const std::shared_ptr<Object>& sender);
  void didClickDel(const std::shared_ptr<Object>& sender);
  void didClickClear(const std::shared_ptr<Object>& sender);
  // Reveals the two choices; a zero amount gets "请输入金额" and the keypad stays.
  void didClickSwipe(const std::shared_ptr<Object>& sender);
  void weChatCad(const std::shared_ptr<Object>& sender);
  void weChatSweep(const std::shared_ptr<Object>& sender);

  // The amount text ("0.00" when there is no label).
  std::string amount() const;

  std::shared_ptr<platform::ui::Label> amountLabel() const { return amountLabel_.lock(); }
  void setAmountLabel(std::weak_ptr<platform::ui::Label> v) { amountLabel_ = std::move(v); }
  std::shared_ptr<platform::ui::View> weChatpayView() const { return weChatpayView_.lock(); }
  void setWeChatpayView(std::weak_ptr<platform::ui::View> v) { weChatpayView_ = std::move(v); }
  std::shared_ptr<platform::ui::View> weChatCadView() const { return weChatCadView_.lock(); }
  void setWeChatCadView(std::weak_ptr<platform::ui::View> v) { weChatCadView_ = std::move(v); }

  KUVARO_CLASS(QVQRCodeAmountInputViewController)

 private:
  void setAmount(std::string text);

  std::weak_ptr<QVQRCodeAmountInputViewControllerDelegate> delegate_;
  std::weak_ptr<platform::ui::Label> amountLabel_;
  std::weak_ptr<platform::ui::View> weChatpayView_;
  std::weak_ptr<platform::ui::View> weChatCadView_;
};
