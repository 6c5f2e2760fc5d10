/*
 * Pulls every merchant screen, cell and response model into the link and registers each one by
 * name, so the nib loader and name-based pushes can find them. The loop body does nothing, because
 * evaluating each staticClass() is the whole effect. After the merchant classes, the album picker
 * and the payment screens register their own classes. Calling this again only touches the same
 * class tables again.
 */
#include "app/merchant/QVMerchantScreens.h"

#include "app/merchant/QVAccountCenterViewController.h"
#include "app/merchant/QVAccountRecordViewController.h"
#include "app/merchant/QVAlbumPickerViewController.h"
#include "app/merchant/QVDrawCircleView.h"
#include "app/merchant/QVInfoPages.h"
#include "app/merchant/QVLoginViewController.h"
#include "app/merchant/QVRegisterViewController.h"
#include "app/merchant/QVResourceManager.h"
#include "app/merchant/QVTradeDetailViewController.h"
#include "app/merchant/QVTradeListViewController.h"
#include "app/merchant/QVWithdrawScreens.h"
#include "app/model/QVRecordResponses.h"
#include "app/model/QVT0limitQuery.h"
#include "app/model/QVTradeResponses.h"
#include "app/payment/QVPaymentScreens.h"

// A class that is opened only by its name from a nib or a push must be in this list, so adding
// such a screen means adding its staticClass() entry here. Call this before any merchant screen is
// opened by name.
void registerMerchantScreens() {
  // Touching each class's table pulls in its source file (and with it the
  // file's outlet and action registrations) and registers the class by name.
  for (const platform::ClassInfo* cls : {
           &QVLoginViewController::staticClass(),
           &QVAccountCenterViewController::staticClass(),
           &QVAccountCenterCell::staticClass(),
           &QVChangePasswordViewController::staticClass(),
           &QVHelpViewController::staticClass(),
           &QVHelpCell::staticClass(),
           &QVHelpHeaderCell::staticClass(),
           &QVInfoViewController::staticClass(),
           &QVInfoCell::staticClass(),
           &QVAboutViewController::staticClass(),
           &QVUserAgreementViewController::staticClass(),
           &QVRegisterViewController::staticClass(),
           &QVHelpSection::staticClass(),
           &QVHelpQuestion::staticClass(),
           // The records: trade list and detail, withdrawal, settlements.
           &QVTradeListViewController::staticClass(),
           &QVTradeListCell::staticClass(),
           &QVWeChatTradeListCell::staticClass(),
           &QVTradeDetailViewController::staticClass(),
           &QVTradeDetailSignCell::staticClass(),
           &QVTransactionDetailViewController::staticClass(),
           &QVWithdrawViewController::staticClass(),
           &QVWithdrawCell::staticClass(),
           &QVOutTimeViewController::staticClass(),
           &QVTimelyExtractViewController::staticClass(),
           &QVTimelyExtractCell::staticClass(),
           &QVDrawCircleView::staticClass(),
           &QVAccountRecordViewController::staticClass(),
           &QVAccountRecortCell::staticClass(),
           &QVTradeListResponse::staticClass(),
           &QVTradeListItem::staticClass(),
           &QVTradeDetailResponse::staticClass(),
           &QVT0limitQuery::staticClass(),
           &QVTimelyExtractResponse::staticClass(),
           &QVTimelyExtract::staticClass(),
           &QVGetCashResponse::staticClass(),
           &QVAccountRecortResponse::staticClass(),
           &QVAccountRecort::staticClass(),
       }) {
    (void)cls;
  }
  // The album picker's storyboard and cells.
  registerAlbumScreens();
  // The records open the WeChat trade detail and its cells by name.
  registerPaymentScreens();
}
