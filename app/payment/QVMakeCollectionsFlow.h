#pragma once
// The collection flow: what the home grid starts to take a payment. It leads
// the merchant from the amount keypad to the screen that collects, and hears
// the screens back through their delegate protocols. It keeps no state
// between runs: what it needs travels in the delegate calls.
//
// Here: the two WeChat collections (the payer scans the order's QR code, or
// the merchant scans the payer's payment code). Main thread only.

#include <memory>
#include <string>

#include "app/payment/QVPaymentDelegates.h"
#include "app/payment/QVQRCodeAmountInputViewController.h"
#include "platform/ui/view_controller.h"

class QVMakeCollectionsFlow : public QVQRCodeAmountInputViewControllerDelegate,
                              public std::enable_shared_from_this<QVMakeCollectionsFlow> {
 public:
  static constexpr const char* kEnterAmountText = "请输入金额";
  static constexpr const char* kWeChatNotSupportedText = "该商户不支持微信支付";

  static std::shared_ptr<QVMakeCollectionsFlow> create();

  // The WeChat amount keypad, with this flow as its delegate.
  void startWithNavigationControllerForQrScord(const std::shared_ptr<platform::ui::NavigationController>& nav,
                                               bool animated);

  // Asks the server for a WeChat order of the amount and shows its QR code;
  // a refusal stays on the keypad with the server's message ("W0": not
  // supported for this merchant).
  void qrCodeAmountInputViewController(QVQRCodeAmountInputViewController& keypad, const std::string& amount) override;
  // Opens the payment-code scan for a non-zero amount.
  void qrCodeReaderViewController(QVQRCodeAmountInputViewController& keypad, const std::string& amount) override;

 protected:
  QVMakeCollectionsFlow() = default;
};
