#pragma once
// After a micro-pay answered "W4" (over the payer's password-free limit): the
// payer confirms on the phone with the password, and the merchant asks the
// server, any number of times, whether the payment went through. Only "00"
// leaves the screen (for a new home screen). Built in code. Main thread only.

#include <memory>
#include <string>

#include "app/ui/QVViewController.h"
#include "platform/ui/controls.h"

class QVComfirmViewController : public QVViewController {
 public:
  static constexpr const char* kPaidText = "支付成功";
  static constexpr const char* kFailedText = "支付失败，请退出重新交易";
  static constexpr const char* kNotPaidYetText = "还未进行扫码支付，请用微信进行扫码";
  static constexpr const char* kPasswordNeededText = "超过额度，请用户输入密码后完成交易";
  static constexpr const char* kNotAPaymentCodeText = "请扫描微信支付被扫二维码";

  void viewDidLoad() override;

  // Asks the server whether the payer completed the payment.
  void comfirm();
  void showErrorMsg(const std::string& code);

  const std::string& amount() const { return amount_; }
  void setAmount(std::string a) { amount_ = std::move(a); }
  // The merchant number (the micro-pay screen passes it here).
  const std::string& orderId() const { return orderId_; }
  void setOrderId(std::string o) { orderId_ = std::move(o); }
  // The micro-pay's reference number.
  const std::string& weChatCodeId() const { return weChatCodeId_; }
  void setWeChatCodeId(std::string c) { weChatCodeId_ = std::move(c); }

  std::shared_ptr<platform::ui::Label> money() const { return money_.lock(); }
  std::shared_ptr<platform::ui::Label> merchantNo() const { return merchantNo_.lock(); }

  KUVARO_CLASS(QVComfirmViewController)

 private:
  void buildView();

  std::string amount_, orderId_, weChatCodeId_;
  std::weak_ptr<platform::ui::Label> money_, merchantNo_;
};
