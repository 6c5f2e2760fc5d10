/*
 * Holds one start-up function that takes the address of each payment class's staticClass() table
 * in an initializer list. The loop body does nothing; the reference alone does the work. It must
 * run once, before any of these screens is loaded by name.
 */
#include "app/payment/QVPaymentScreens.h"

#include "app/model/QVTradeResponses.h"
#include "app/model/QVWeChatResponse.h"
#include "app/model/QVPayResponse.h"
#include "app/payment/QVAmountInputViewController.h"
#include "app/payment/QVBalanceInquiryMaskView.h"
#include "app/payment/QVComfirmViewController.h"
#include "app/payment/QVHandwritingViewController.h"
#include "app/payment/QVPosShowViewController.h"
#include "app/payment/QVQRCodeAmountInputViewController.h"
#include "app/payment/QVQRCodeHelpViewController.h"
#include "app/payment/QVSafeInputKeyboard.h"
#include "app/payment/QVSettingsViewController.h"
#include "app/payment/QVSwipeCardViewController.h"
#include "app/payment/QVTradeDetailCells.h"
#include "app/payment/QVTradeWeChatDetailViewController.h"
#include "app/payment/QVWeChatCodePayViewController.h"
#include "app/payment/QVWeChatConfieViewController.h"

// The order of the list carries no meaning; a class added to the payment screens should be added
// here too, or it may be absent when its nib is loaded by name. The cast to void only keeps the
// unused loop variable from drawing a warning.
void registerPaymentScreens() {
  // Touching each class's table pulls in its source file (and with it the
  // file's outlet and action registrations) and registers the class by name.
  for (const platform::ClassInfo* cls : {
           &QVQRCodeAmountInputViewController::staticClass(),
           &QVWeChatConfieViewController::staticClass(),
           &QVWeChatCodePayViewController::staticClass(),
           &QVComfirmViewController::staticClass(),
           &QVQRCodeHelpViewController::staticClass(),
           &QVSafeInputKeyboard::staticClass(),
           &QVSafeInputTextField::staticClass(),
           &QVTradeWeChatDetailViewController::staticClass(),
           &QVTradeDetailCell::staticClass(),
           &QVTradeDetailWeChatCancelCell::staticClass(),
           &QVWeChatResponse::staticClass(),
           &QVTradeListItem::staticClass(),
           &QVWeChatDetailResponse::staticClass(),
           &QVAmountInputViewController::staticClass(),
           &QVSwipeCardViewController::staticClass(),
           &QVPosShowViewController::staticClass(),
           &QVHandwritingViewController::staticClass(),
           &QVHandwritingView::staticClass(),
           &QVBalanceInquiryMaskView::staticClass(),
           &QVSettingsViewController::staticClass(),
           &QVSettingsCell::staticClass(),
           &QVPayResponse::staticClass(),
           &QVBalanceResponse::staticClass(),
       }) {
    (void)cls;
  }
}
