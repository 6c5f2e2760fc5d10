#include "app/merchant/QVMerchantScreens.h"

#include "app/merchant/QVAccountCenterViewController.h"
#include "app/merchant/QVInfoPages.h"
#include "app/merchant/QVLoginViewController.h"
#include "app/merchant/QVRegisterViewController.h"
#include "app/merchant/QVResourceManager.h"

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
       }) {
    (void)cls;
  }
}
