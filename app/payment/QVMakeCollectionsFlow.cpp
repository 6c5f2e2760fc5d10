#include "app/payment/QVMakeCollectionsFlow.h"

#include "app/model/QVWeChatResponse.h"
#include "app/payment/QVAmountDigits.h"
#include "app/payment/QVWeChatCodePayViewController.h"
#include "app/payment/QVWeChatConfieViewController.h"
#include "app/server/QVRequestManager.h"
#include "app/ui/QVFlowUtil.h"
#include "app/ui/QVToast.h"

std::shared_ptr<QVMakeCollectionsFlow> QVMakeCollectionsFlow::create() {
  return std::shared_ptr<QVMakeCollectionsFlow>(new QVMakeCollectionsFlow());
}

void QVMakeCollectionsFlow::startWithNavigationControllerForQrScord(
    const std::shared_ptr<platform::ui::NavigationController>& nav, bool animated) {
  QVFlowUtil::startAmountInputWithNavigationControllerQrCode<QVQRCodeAmountInputViewController>(
      nav, std::weak_ptr<QVQRCodeAmountInputViewControllerDelegate>(shared_from_this()), animated);
}

void QVMakeCollectionsFlow::qrCodeAmountInputViewController(QVQRCodeAmountInputViewController& keypad,
                                                            const std::string& amount) {
  QVToast::showLoadingToast();
  std::weak_ptr<platform::ui::NavigationController> nav = keypad.navigationController();
  std::weak_ptr<QVMakeCollectionsFlow> weak = shared_from_this();
  QVRequestManager::defaultManager()->wechatUnifiedPay(
      amount, [weak, nav, amount](const QVRequestManager::Response&, std::shared_ptr<QVHeader> header,
                                  platform::Value body, QVRequestManager::Error) {
        QVToast::hideLoadingToast();
        auto self = weak.lock();
        if (!self) return;
        if (header && header->succeed) {
          // A success without a body still opens the screen, which then shows no code.
          QVFlowUtil::startQrMakeSurePageAmount<QVWeChatConfieViewController>(
              amount, std::dynamic_pointer_cast<QVWeChatResponse>(body.object()), nav.lock(),
              std::weak_ptr<QVMakeCollectionsFlow>(), true);
        } else if (header && header->errMsg == "W0") {
          QVToast::showWithText(kWeChatNotSupportedText);
        } else {
          QVToast::showNetworkErrorWithHeader(header.get());
        }
      });
}

void QVMakeCollectionsFlow::qrCodeReaderViewController(QVQRCodeAmountInputViewController& keypad,
                                                       const std::string& amount) {
  if (QVAmountDigits::fenOf(amount) == 0) {
    QVToast::showWithText(kEnterAmountText);
    return;
  }
  QVFlowUtil::startQrCodeReaderPayAmount<QVWeChatCodePayViewController>(
      amount, keypad.navigationController(), std::weak_ptr<QVMakeCollectionsFlow>(), true);
}
