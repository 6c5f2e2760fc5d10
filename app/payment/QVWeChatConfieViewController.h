#pragma once
// The QR code of a WeChat order: the payer scans it with WeChat, and the
// merchant then asks the server whether the order has been paid (any number
// of times). "00" returns to the home grid. Built in code. Main thread only.

#include <memory>
#include <string>

#include "app/model/QVWeChatResponse.h"
#include "app/ui/QVViewController.h"
#include "platform/ui/controls.h"

class QVWeChatConfieViewController : public QVViewController {
 public:
  static constexpr const char* kPaidText = "交易成功";
  static constexpr const char* kFailedText = "支付失败，请重新交易";
  static constexpr const char* kNotPaidYetText = "还未进行扫码支付，请用微信进行扫码";
  // The QR code's side, in points.
  static constexpr double kQRCodeSide = 200;

  void viewDidLoad() override;

  // Asks the server whether the order is paid; its result code decides.
  void btnMakeSureOrderClicked(const std::shared_ptr<Object>& sender);

  const std::shared_ptr<QVWeChatResponse>& weChatResponse() const { return weChatResponse_; }
  void setWeChatResponse(std::shared_ptr<QVWeChatResponse> r) { weChatResponse_ = std::move(r); }
  const std::string& amount() const { return amount_; }
  void setAmount(std::string a) { amount_ = std::move(a); }

  std::shared_ptr<platform::ui::Label> totalMoneyLbl() const { return totalMoneyLbl_.lock(); }
  std::shared_ptr<platform::ui::Label> orderIDLbl() const { return orderIDLbl_.lock(); }
  std::shared_ptr<platform::ui::ImageView> orderQRImageView() const { return orderQRImageView_.lock(); }

  KUVARO_CLASS(QVWeChatConfieViewController)

 private:
  void buildView();
  std::string referenceNo() const { return weChatResponse_ ? weChatResponse_->referenceNo : std::string(); }

  std::shared_ptr<QVWeChatResponse> weChatResponse_;
  std::string amount_;
  std::weak_ptr<platform::ui::Label> totalMoneyLbl_, orderIDLbl_;
  std::weak_ptr<platform::ui::ImageView> orderQRImageView_;
};
