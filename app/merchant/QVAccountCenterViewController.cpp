/*
 * Builds the account centre's record rows from the current user, each row as tall as its wrapped
 * subtitle needs. It puts the share panel from its own nib in place of a marker view, and asks for
 * confirmation before logging out. The password screen checks the three trimmed fields locally,
 * sends the change request, and clears the fields on approval. As the fields' delegate it caps
 * their length and moves the focus from field to field on return. Nib outlets and actions are
 * bound by the names registered below.
 */
#include "app/merchant/QVAccountCenterViewController.h"

#include <algorithm>

#include "app/merchant/QVMerchantSupport.h"
#include "app/model/QVUser.h"
#include "app/server/QVRequestManager.h"
#include "app/shell/QVAppContext.h"
#include "app/ui/QVBlockAlertView.h"
#include "app/ui/QVFlowUtil.h"
#include "app/ui/QVToast.h"
#include "app/ui/QVViewUtil.h"

using platform::Dictionary;
using platform::Value;
using platform::ui::TextField;
using platform::ui::View;

KUVARO_DEFINE_CLASS(QVAccountCenterCell, QVTableViewCell)
KUVARO_DEFINE_CLASS(QVAccountCenterViewController, QVTableViewController)
KUVARO_DEFINE_CLASS(QVChangePasswordViewController, QVViewController)

namespace {

// Registered once during static initialization. The names must match the nibs' outlet and action
// names, or the weak outlet pointers stay empty.
const bool kAccountCenterViewControllerRegistered = [] {
  using A = QVAccountCenterViewController;
  using P = QVChangePasswordViewController;
  platform::ui::registerOutlet("nameLabel", &A::setNameLabel);
  platform::ui::registerOutlet("shareView", &A::setShareView);
  platform::ui::registerAction("didChangePassword:", &A::didChangePassword);
  platform::ui::registerAction("didLogout:", &A::didLogout);
  platform::ui::registerAction("didClickShare:", &A::didClickShare);
  platform::ui::registerOutlet("srcPasswordTextField", &P::setSrcPasswordTextField);
  platform::ui::registerOutlet("passwordTextField", &P::setPasswordTextField);
  platform::ui::registerOutlet("confirmPasswordTextField", &P::setConfirmPasswordTextField);
  platform::ui::registerAction("didConfirm:", &P::didConfirm);
  return true;
}();

// The row height is the subtitle's wrapped height at kSubtitleWidth plus kRowPadding, never less
// than kMinimumRowHeight. For example, a one-line subtitle measuring 13 gives 13 + 33 = 46, which
// is raised to 47; a three-line subtitle measuring 39 gives 72.
std::shared_ptr<QVRowTag> recordRow(const char* title, std::string subtitle) {
  const double measured = QVViewUtil::sizeWithString(subtitle,
                                                     platform::graphics::Font::systemFont(
                                                         QVAccountCenterViewController::kSubtitleFontSize),
                                                     QVAccountCenterViewController::kSubtitleWidth)
                              .height;
  const double height = std::max(QVAccountCenterViewController::kMinimumRowHeight,
                                 measured + QVAccountCenterViewController::kRowPadding);
  // QVAccountCenterCell reads these two keys back in prepareWithTag.
  Dictionary data{{"title", Value(title)}, {"subtitle", Value(std::move(subtitle))}};
  return QVRowTag::rowTagWithTag(0, Value(std::move(data)), height, QVAccountCenterViewController::kCellIdentifier);
}

}  // namespace

// ---- Account centre ----

void QVAccountCenterCell::prepareWithTag(const std::shared_ptr<QVRowTag>& tag) {
  // A tag without dictionary data clears both labels instead of leaving a reused cell's old text.
  const Dictionary* data = tag ? tag->data.dictionary() : nullptr;
  if (auto label = titleLabel()) label->setText(data ? data->get("title").asString() : "");
  if (auto label = subtitleLabel()) label->setText(data ? data->get("subtitle").asString() : "");
}

std::vector<std::shared_ptr<QVRowTag>> QVAccountCenterViewController::rowTagsForUser(const QVUser* user) {
  // A default-constructed user stands in for a null one, so each row shows that user's empty
  // field.
  const QVUser empty;
  const QVUser& u = user ? *user : empty;
  // With a bank name, the card row reads bank："number; without one, it shows only the number.
  const std::string card = u.cardBank.empty() ? u.payCardNo : u.cardBank + "：" + u.payCardNo;
  // Five record rows in this fixed order, then a plain row of zero height at the end.
  return {
      recordRow("联系人：", u.contacts),
      recordRow("收据显示姓名：", u.posName),
      recordRow("经营地址：", u.posAddr),
      recordRow("收款银行卡号：", card),
      recordRow("商户号：", u.merchantNo),
      QVRowTag::rowTagWithTag(0, Value(), 0, "QVTableViewCell"),
  };
}

void QVAccountCenterViewController::configureView() {
  QVTableViewController::configureView();
  // Runs before the table check, so the share panel is installed even when there is no table view.
  installSharePanel();
  if (!tableView()) return;
  qv_merchant::addBackItem(selfAs<QVAccountCenterViewController>());
  auto user = QVAppContext::sharedInstance()->currentUser();
  if (auto label = nameLabel()) label->setText(user ? user->posName : "");
  // The rows are rebuilt from the current user on every configuration.
  setRowTags(rowTagsForUser(user.get()), 0);
  reloadData();
}

void QVAccountCenterViewController::didChangePassword(const std::shared_ptr<Object>&) {
  QVFlowUtil::startChangePasswordWithNavigationController(navigationController(), true);
}

void QVAccountCenterViewController::didLogout(const std::shared_ptr<Object>&) {
  // No title: systems from 8 on want an empty title text, earlier ones none,
  // which are the same thing here.
  auto alert = std::make_shared<QVBlockAlertView>("", "您确定要退出登录吗？");
  // addButtonWithTitle returns the new button's index, so 取消 becomes the cancel button and 退出登录 is
  // the other button, whose block runs the logout.
  alert->setCancelButtonIndex(alert->addButtonWithTitle("取消"));
  alert->addButtonWithTitle("退出登录");
  alert->setBlockForOk([] {
    // The remembered login name is cleared before the logout flow starts.
    QVAppContext::sharedInstance()->setLoginUserName(std::nullopt);
    QVFlowUtil::logout();
  });
  alert->show();
}

void QVAccountCenterViewController::installSharePanel() {
  // When the outlet already holds a share panel (on a later call, or when the nib itself holds the
  // panel), only the delegate is set again.
  auto panel = std::dynamic_pointer_cast<QVShareView>(shareView());
  if (!panel) {
    auto marker = shareView();
    auto parent = marker ? marker->superview() : nullptr;
    // Without a marker inside a superview there is nowhere to put the panel, and no delegate is
    // set.
    if (!parent) return;
    panel = QVShareView::viewFromNib();
    if (!panel) return;
    // The marker gives the place, width and look; the panel keeps its own
    // height, which fits its five rows.
    const auto at = marker->frame();
    panel->setFrame({at.origin.x, at.origin.y, at.size.width, panel->frame().size.height});
    panel->setAutoresizingMask(marker->autoresizingMask());
    panel->setHidden(marker->isHidden());
    panel->setAlpha(marker->alpha());
    // The panel is inserted above the marker before the marker is removed, so the panel takes the
    // marker's place among its siblings.
    parent->insertSubviewAbove(panel, marker);
    marker->removeFromSuperview();
    // From now on the outlet points at the panel, so later calls take the first branch.
    shareView_ = panel;
  }
  // The panel holds this screen only through a weak pointer.
  panel->setDelegate(std::weak_ptr<QVShareViewDelegate>(selfAs<QVAccountCenterViewController>()));
}

void QVAccountCenterViewController::shareViewDidShareWithType(const std::shared_ptr<QVShareView>& shareView,
                                                              int64_t) {
  if (!shareView) return;
  // Every share type fades the panel out over kShareFadeDuration with no delay, then hides it. Its
  // alpha stays at 0, so showing it again also needs the alpha restored.
  View::animate(
      kShareFadeDuration, 0, {}, [shareView] { shareView->setAlpha(0); },
      [shareView](bool) { shareView->setHidden(true); });
}

// ---- Password change ----

void QVChangePasswordViewController::configureView() {
  QVViewController::configureView();
  // This screen becomes the delegate of each field that is present, so the length cap and the
  // return-key focus moves apply to it.
  auto self = std::weak_ptr<platform::ui::TextFieldDelegate>(selfAs<QVChangePasswordViewController>());
  qv_merchant::addBackItem(selfAs<QVChangePasswordViewController>());
  for (const auto& field : {srcPasswordTextField(), passwordTextField(), confirmPasswordTextField()})
    if (field) field->setDelegate(self);
}

void QVChangePasswordViewController::didConfirm(const std::shared_ptr<Object>&) {
  // The texts are trimmed first, so a field holding only spaces counts as empty.
  const std::string current = qv_merchant::trimmedText(srcPasswordTextField());
  const std::string fresh = qv_merchant::trimmedText(passwordTextField());
  const std::string again = qv_merchant::trimmedText(confirmPasswordTextField());
  if (current.empty() || fresh.empty() || again.empty()) {
    QVToast::showWithText("输入的密码不能为空");
    return;
  }
  // Only the new password and its repetition are compared here; the current password is checked by
  // the server.
  if (fresh != again) {
    QVToast::showWithText("两次输入的密码不一致");
    return;
  }
  // The loading toast is hidden at the start of the reply handler, whatever the outcome.
  QVToast::showLoadingToast();
  // Held weakly, so a screen closed before the reply arrives is not kept alive and its fields are
  // not touched.
  std::weak_ptr<QVChangePasswordViewController> weak = selfAs<QVChangePasswordViewController>();
  QVRequestManager::defaultManager()->changePasswordWithOldPassword(
      current, fresh,
      [weak](const QVRequestManager::Response& response, std::shared_ptr<QVHeader> header,
             QVRequestManager::Error error) {
        QVToast::hideLoadingToast();
        // Refused: the server's message; a reply that decides nothing may
        // come after the password was changed: the network error.
        if (QVRequestManager::tradeOutcome(response, header.get(), error) !=
            QVRequestManager::TradeOutcome::approved) {
          QVToast::showNetworkErrorWithHeader(header.get());
          return;
        }
        QVToast::showWithText("修改成功");
        auto screen = weak.lock();
        if (!screen) return;
        // The fields are cleared only on approval; after any other outcome the entries stay for
        // another try.
        for (const auto& field : {screen->srcPasswordTextField(), screen->passwordTextField(),
                                  screen->confirmPasswordTextField()})
          if (field) field->setText("");
      });
}

bool QVChangePasswordViewController::shouldChangeCharacters(TextField& field, size_t location, size_t length,
                                                            const std::string& replacement) {
  // Whether the edit fits is decided by the shared helper, with kMaxPasswordLength (8) as the
  // limit.
  return qv_merchant::fitsAfterChange(field, location, length, replacement, kMaxPasswordLength);
}

bool QVChangePasswordViewController::shouldReturn(TextField& field) {
  // Return moves the focus from the current password to the new one, then to the confirmation.
  // From the confirmation field, or any other field, it dismisses the keyboard instead. Every case
  // returns true.
  std::shared_ptr<TextField> next;
  if (&field == srcPasswordTextField().get()) next = passwordTextField();
  else if (&field == passwordTextField().get()) next = confirmPasswordTextField();
  if (next) {
    next->becomeFirstResponder();
  } else {
    field.resignFirstResponder();
  }
  return true;
}
