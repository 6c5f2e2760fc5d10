/*
 * Runs the card screen for a sale, a balance inquiry or a void. It lays itself out for the type it
 * was prepared with and links a reader on every appearance: connectME first, and the name that
 * call reports then sends the link on to a ZiriZav connect or an Ostrel open. name_ and uuid_ hold
 * what the link settled on, and family() reads them to route each swipe and commit tap. links_
 * numbers the links so that a stale completion cannot end a newer link. swipeResult_ keeps the
 * card read until a commit uses it or a drop clears it, and committing_ stops a second commit
 * while one is in flight. A ZiriZav sale that goes through also saves a location record built from
 * a reverse-geocoding request.
 */
#include "app/payment/QVSwipeCardViewController.h"

#include <cstdio>

#include "app/model/QVPayResponse.h"
#include "app/model/QVUser.h"
#include "app/payment/QVSwipeCardReaders.h"
#include "app/payment/QVWPADeviceManager.h"
#include "app/server/QVRequestManager.h"
#include "app/server/QVServerSettings.h"
#include "app/shell/QVAppContext.h"
#include "app/ui/QVOutcomeUnknownAlert.h"
#include "app/ui/QVToast.h"
#include "app/util/QVDataUtil.h"
#include "app/util/QVValueUtil.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/json.h"
#include "platform/foundation/log.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/text.h"
#include "platform/foundation/user_defaults.h"
#include "platform/net/http_client.h"
#include "platform/net/url_encoding.h"
#include "platform/services/backend_client.h"
#include "platform/ui/nib.h"

KUVARO_DEFINE_CLASS(QVSwipeCardViewController, QVViewController)

namespace {

// Runs once during static initialization and binds the nib's outlet and action names to the
// setters and handlers, so every name here must match the nib. The bool only exists to make the
// lambda run.
const bool kSwipeCardViewControllerRegistered = [] {
  using C = QVSwipeCardViewController;
  platform::ui::registerOutlet("swipeContainerView", &C::setSwipeContainerView);
  platform::ui::registerOutlet("amountContainerView", &C::setAmountContainerView);
  platform::ui::registerOutlet("accountContainerView", &C::setAccountContainerView);
  platform::ui::registerOutlet("inquiryHintContainerView", &C::setInquiryHintContainerView);
  platform::ui::registerOutlet("nextStepHintLabel", &C::setNextStepHintLabel);
  platform::ui::registerOutlet("amountTitleLabel", &C::setAmountTitleLabel);
  platform::ui::registerOutlet("amountLabel", &C::setAmountLabel);
  platform::ui::registerOutlet("accountTextField", &C::setAccountTextField);
  platform::ui::registerOutlet("swipeButton", &C::setSwipeButton);
  platform::ui::registerOutlet("commitButton", &C::setCommitButton);
  platform::ui::registerAction("didSwipeCard:", &C::didSwipeCard);
  platform::ui::registerAction("didCommit:", &C::didCommit);
  return true;
}();

// Tag for the delayed drop of the card read on the main run loop. handleTradeFailed, swipeME and
// dropCardRead all cancel by this tag, so they must all use the same string.
constexpr const char* kDropOperation = "internalHandleTradeFailed";

// Puts the view's top edge at the other's bottom edge.
void placeBelow(const std::shared_ptr<platform::ui::View>& view, const std::shared_ptr<platform::ui::View>& above) {
  // Only origin.y changes; x, width and height keep their values. If either view is null, nothing
  // moves.
  if (!view || !above) return;
  auto frame = view->frame();
  frame.origin.y = above->frame().maxY();
  view->setFrame(frame);
}

}  // namespace

// Must run before the screen is used, because layOut reads type_ and amount_ and forces the view
// to load. For a void, amount holds "amount,orderId".
void QVSwipeCardViewController::prepareWithType(uint64_t type, const std::string& amount,
                                                std::weak_ptr<QVSwipeCardViewControllerDelegate> delegate) {
  delegate_ = std::move(delegate);
  type_ = type;
  amount_ = amount;
  layOut();
}

// Takes the part before the first comma, or the whole string when there is none. For example,
// "12.50,A123" gives "12.50", and voidOrderId() then gives "A123"; "12.50" alone gives "12.50" and
// an empty order id.
std::string QVSwipeCardViewController::tradeAmount() const { return amount_.substr(0, amount_.find(',')); }

std::string QVSwipeCardViewController::voidOrderId() const {
  const size_t comma = amount_.find(',');
  return comma == std::string::npos ? std::string() : amount_.substr(comma + 1);
}

// With labelToo, the title label's text is set directly as well as the button title.
void QVSwipeCardViewController::setCommitTitle(const std::string& title, bool labelToo) {
  auto button = commitButton();
  if (!button) return;
  if (labelToo && button->titleLabel()) button->titleLabel()->setText(title);
  button->setTitle(title);
}

void QVSwipeCardViewController::layOut() {
  // Called only for its side effect: the outlets used below are null until the view has loaded.
  view();  // the outlets are bound with the view
  auto amountRow = amountContainerView();
  auto cardRow = accountContainerView();
  auto hint = inquiryHintContainerView();
  auto setText = [](const std::shared_ptr<platform::ui::Label>& label, const std::string& text) {
    if (label) label->setText(text);
  };
  // Only a balance inquiry hides the amount row; every other type shows it.
  if (amountRow) amountRow->setHidden(type_ == kBalanceType);
  switch (type_) {
    case kSaleType: {
      setTitle("刷卡消费");
      setText(nextStepHintLabel(), "读取成功后输入密码进入下一步");
      setText(amountTitleLabel(), "刷卡金额：");
      std::string shown = "¥ " + amount_;
      // Merchant type 5300 adds the fee rate, and 5072 adds the rate and the cap. Both need their
      // fields to be non-empty; otherwise only the plain amount is shown.
      if (auto user = QVAppContext::sharedInstance()->currentUser(); user && !user->merchantType.empty()) {
        if (user->merchantType == "5300" && !user->feeRate.empty()) {
          shown = "¥ " + amount_ + " 扣点（扣率：" + user->feeRate + "）";
        } else if (user->merchantType == "5072" && !user->feeRate.empty() && !user->feeMaxAmount.empty()) {
          shown = "¥ " + amount_ + " 封顶（扣率：" + user->feeRate + " 封顶扣费：" + user->feeMaxAmount + "元）";
        }
      }
      setText(amountLabel(), shown);
      if (auto button = commitButton()) button->setTitle("付款");
      placeBelow(cardRow, amountRow);
      if (hint) hint->setHidden(true);
      break;
    }
    case kBalanceType:
      setTitle("余额查询");
      setText(nextStepHintLabel(), "读取成功后输入密码进入下一步");
      setCommitTitle("查询", true);
      // The amount row is hidden here, so the card row moves up under the swipe row and the
      // inquiry hint goes under the card row.
      placeBelow(cardRow, swipeContainerView());
      placeBelow(hint, cardRow);
      if (hint) hint->setHidden(false);
      break;
    case kVoidType:
      setTitle("付款撤销");
      setText(nextStepHintLabel(), "读取成功后输入密码进入撤销");
      setText(amountTitleLabel(), "撤销金额：");
      // A void shows only the amount part, never the order id after the comma.
      setText(amountLabel(), "¥ " + tradeAmount());
      setCommitTitle("撤销", true);
      placeBelow(cardRow, amountRow);
      if (hint) hint->setHidden(true);
      break;
    default:
      // An unknown type sets no title or texts and keeps whatever the nib holds.
      placeBelow(cardRow, amountRow);
      break;
  }
}

void QVSwipeCardViewController::setAccountText(const std::string& text) {
  if (auto field = accountTextField()) field->setText(text);
}

// Clears only the commit guard; the read itself was already reset before the delegate was asked.
void QVSwipeCardViewController::handleTradeSucceeded() { committing_ = false; }

void QVSwipeCardViewController::handleTradeFailed() {
  committing_ = false;
  auto loop = platform::RunLoop::main();
  // Cancels first, so at most one drop is ever queued: a second failure restarts the kDropDelay
  // wait instead of adding another drop.
  loop->cancelPerforms(this, kDropOperation);
  std::weak_ptr<QVSwipeCardViewController> weak = selfAs<QVSwipeCardViewController>();
  dropPending_ = true;
  loop->performAfter(
      this, kDropOperation,
      [weak] {
        // Held weakly, so a screen that has gone before the delay ends is not kept alive and
        // nothing runs.
        if (auto self = weak.lock()) self->internalHandleTradeFailed();
      },
      platform::fromSeconds(kDropDelay));
}

// Clears the shown card number and the stored read. Unlike dropCardRead, it leaves the Ostrel read
// state alone.
void QVSwipeCardViewController::internalHandleTradeFailed() {
  dropPending_ = false;
  setAccountText("");
  swipeResult_.reset();
}

// Drops the read at once and cancels any queued delayed drop, so that a drop left over from an
// earlier failure cannot later wipe a new read.
void QVSwipeCardViewController::dropCardRead() {
  platform::RunLoop::main()->cancelPerforms(this, kDropOperation);
  internalHandleTradeFailed();
  ostrelRead_ = QVSwipeResult();
  ostrelReadFilled_ = false;
  ostrelReadStarted_ = false;
}

// Any type other than a void is worded as a sale, and the alert points the merchant to the trade
// records.
void QVSwipeCardScreen::tellTradeOutcomeUnknown(uint64_t type) {
  const bool isVoid = type == kVoidType;
  QVOutcomeUnknownAlert::show(isVoid ? "撤销" : "消费", "“交易管理”的交易记录", isVoid ? "重新撤销" : "重新刷卡");
}

void QVSwipeCardScreen::endTradeWithoutOrder(uint64_t type, QVRequestManager::TradeOutcome outcome,
                                             const QVHeader* header, QVSwipeCardScreen* swipe) {
  using Outcome = QVRequestManager::TradeOutcome;
  // A refusal, or a request that never left, gets the network error toast built from the header;
  // every other outcome gets the outcome-unknown alert.
  if (outcome == Outcome::refused || outcome == Outcome::notSent) QVToast::showNetworkErrorWithHeader(header);
  else tellTradeOutcomeUnknown(type);
  // swipe may be null, in which case no delayed drop is queued.
  if (swipe) swipe->handleTradeFailed();
}

// A count of zero or less gives an empty string.
std::string QVSwipeCardViewController::stringWithString(const std::string& text, int64_t times) {
  std::string out;
  for (int64_t i = 0; i < times; ++i) out += text;
  return out;
}

// Counts UTF-16 units. Seven or fewer come back unchanged; longer text keeps its first four and
// last four units around six stars. For example, "6222021234567890" becomes "6222******7890", and
// "12345678" becomes "1234******5678", which is longer than the input.
std::string QVSwipeCardViewController::format4n4(const std::string& text) {
  namespace t = platform::text;
  const size_t length = t::utf16Length(text);
  if (length <= 7) return text;
  return t::utf16Substring(text, 0, 4) + stringWithString("*", 6) + t::utf16Substring(text, length - 4);
}

std::string QVSwipeCardViewController::formatDateString(int64_t value) {
  char out[32];
  // Pads values below ten with a zero: 5 gives "05" and 12 gives "12".
  std::snprintf(out, sizeof out, value < 10 ? "0%lld" : "%lld", static_cast<long long>(value));
  return out;
}

// ---- reader choice and card read

// By the rules the link itself follows: an Ostrel name first, then every name
// the ZiriZav manager links.
QVSwipeCardViewController::Family QVSwipeCardViewController::family() const {
  // Decided from name_ alone: "AC000" anywhere in the name means Ostrel. An empty name falls
  // through to ME.
  if (name_.find("AC000") != std::string::npos) return Family::Ostrel;
  if (QVWPADeviceManager::isPeripheralKnown(name_)) return Family::ZiriZav;
  return Family::ME;
}

void QVSwipeCardViewController::viewWillAppear(bool animated) {
  QVViewController::viewWillAppear(animated);
  // The delegate is set before the link starts, so the reports of an Ostrel open on this link
  // reach this screen.
  QVSwipeCardReaders::shared()->setOstrelDelegate(ostrelListener());
  // Every appearance starts a new link and begins with an empty Ostrel read.
  getLinkTheTermation();
  ostrelRead_ = QVSwipeResult();
  ostrelReadFilled_ = false;
  ostrelReadStarted_ = false;
}

void QVSwipeCardViewController::viewWillDisappear(bool animated) {
  QVViewController::viewWillDisappear(animated);
  isPrintfSuccess_ = false;
  ostrelAwaiting_ = false;
  // Only a screen whose reader is ZiriZav disconnects. Clearing the Ostrel delegate stops reports
  // from reaching a screen that is no longer shown.
  if (family() == Family::ZiriZav) QVSwipeCardReaders::shared()->disconnectZiriZav();
  QVSwipeCardReaders::shared()->setOstrelDelegate({});
}

void QVSwipeCardViewController::showConnected() {
  // A void keeps the commit title that layOut gave it.
  if (type_ == kBalanceType) setCommitTitle("查询", true);
  else if (type_ == kSaleType) setCommitTitle("付款", true);
  QVToast::showWithText("设备已连接，可以开始刷卡操作");
}

void QVSwipeCardViewController::getLinkTheTermation() {
  // Each link gets a new number. linkEnded ignores any completion whose number is no longer
  // links_, so an overtaken link cannot end the one that replaced it or fire its pending swipe.
  const uint64_t link = ++links_;
  linking_ = true;
  std::weak_ptr<QVSwipeCardViewController> weak = selfAs<QVSwipeCardViewController>();
  QVSwipeCardReaders::shared()->connectME([weak, link](bool, std::optional<platform::Error> error, std::string name,
                                                       std::string uuid) {
    // The loading toast is hidden even when the screen has already gone.
    QVToast::hideLoadingToast();
    auto self = weak.lock();
    if (!self) return;
    if (QVSwipeCardReaders::choiceCancelled(error)) {
      // The merchant cancelled the choice among several readers: no reader,
      // and no other family to try. A swipe tapped while the choice was up
      // waited for a reader the merchant declined, so it goes with the link:
      // going on with it would only put the choice up again.
      self->name_.clear();
      self->uuid_.clear();
      if (link == self->links_) self->swipeWhenLinked_ = false;
      self->linkEnded(link);
      return;
    }
    // Any name without "AC000", an empty one included, is offered to the ZiriZav connect, which
    // sorts out whether it is a ZiriZav reader.
    if (name.find("AC000") == std::string::npos) {
      QVSwipeCardReaders::shared()->connectZiriZav(
          name, uuid, [weak, name, uuid, link](bool success, std::optional<platform::Error> error) {
            auto self = weak.lock();
            if (!self) return;
            // A successful connect keeps both name and uuid, so the next swipe and commit find a
            // link.
            if (success) {
              self->name_ = name;
              self->uuid_ = uuid;
              self->showConnected();
            } else if (QVWPADeviceManager::isPeripheralKnown(name)) {
              // A ZiriZav reader whose link did not come up, however it
              // failed (an error without a text of its own, or none,
              // included): the screen says so instead of reading, and the
              // next tap links it again.
              self->name_ = name;
              // The uuid is cleared so that swipeZiriZav and commitZiriZav link again on the next
              // tap. The name is kept so that family() still reads ZiriZav.
              self->uuid_.clear();
              if (link == self->links_) self->swipeWhenLinked_ = false;
              std::string text;
              // Only the error's own description text is shown; without one, the manager's stock
              // connect-failed text is used.
              if (error && error->userInfo.contains(platform::kLocalizedDescriptionKey))
                text = error->localizedDescription();
              QVToast::showWithText(text.empty() ? QVWPADeviceManager::kConnectFailedText : text);
            } else {
              // Not a ZiriZav reader (none was found, or its name is not
              // one): the reader goes on to its own family, without a word.
              self->name_.clear();
              self->uuid_.clear();
            }
            // Every ZiriZav outcome ends the link here. The Ostrel branch below instead hands the
            // link number on to openOstrel.
            self->linkEnded(link);
          });
      return;
    }
    self->name_ = name;
    self->uuid_ = uuid;
    self->openOstrel(link);
  });
}

void QVSwipeCardViewController::linkEnded(uint64_t link) {
  // A stale link changes nothing. swipeWhenLinked_ is cleared before the call, so the queued swipe
  // runs exactly once, and with linking_ already false it goes straight to the reader family.
  if (link != links_) return;
  linking_ = false;
  if (!swipeWhenLinked_) return;
  swipeWhenLinked_ = false;
  didSwipeCard(nullptr);
}

std::string QVSwipeCardViewController::deviceNotConnectedText(const std::optional<platform::Error>& error) {
  // Prefers the error's own non-empty text; otherwise it uses the "device_not_connected" string
  // from the InfoPlist table.
  if (error && !error->localizedDescription().empty()) return error->localizedDescription();
  return platform::Bundle::main()->localizedString("device_not_connected", "InfoPlist");
}

void QVSwipeCardViewController::didSwipeCard(const std::shared_ptr<Object>&) {
  // Until the link ends the reader's family is not known: the tap waits for
  // it, and says so (a reader switched off keeps a link coming for up to
  // 15 s before it fails). A second tap while it waits starts the link again,
  // so the screen can never be left linking for good.
  if (linking_) {
    // The first tap only queues the swipe. A second tap finds it queued and starts a new link; the
    // new number makes the old link's end a no-op, and the queued flag stays set for the new
    // link's end.
    if (swipeWhenLinked_) getLinkTheTermation();
    swipeWhenLinked_ = true;
    QVToast::showWithText(kLinkingText);
    return;
  }
  switch (family()) {
    case Family::ZiriZav:
      swipeZiriZav();
      break;
    case Family::Ostrel:
      swipeOstrel();
      break;
    case Family::ME:
      swipeME();
      break;
  }
}

void QVSwipeCardViewController::swipeZiriZav() {
  // With no uuid the tap starts a link but does not queue a swipe, so the merchant has to tap
  // again once it is connected.
  if (uuid_.empty()) {
    getLinkTheTermation();
    return;
  }
  QVToast::showWithText("根据刷卡器进行操作");
  setAccountText("");
  std::string amount;
  // A sale or inquiry passes the whole amount_ through QVStringOrZero, and a void passes only its
  // amount part. Any other type starts no read.
  if (type_ == kSaleType || type_ == kBalanceType) amount = QVStringOrZero(amount_);
  else if (type_ == kVoidType) amount = tradeAmount();
  else return;
  std::weak_ptr<QVSwipeCardViewController> weak = selfAs<QVSwipeCardViewController>();
  QVSwipeCardReaders::shared()->swipeZiriZav(
      amount, type_, [weak](bool success, std::shared_ptr<QVSwipeResult> result) {
        QVToast::hideLoadingToast();
        auto self = weak.lock();
        if (!self) return;
        // A read needs both the success flag and a result. The card number is shown masked by
        // format4n4, while the full read is kept for the commit.
        if (success && result) {
          self->setAccountText(format4n4(result->PAN));
          self->swipeResult_ = *result;
          return;
        }
        // Without an error the reason is empty, and the toast shows an empty pair of brackets.
        const std::string reason = result && result->error ? result->error->localizedDescription() : std::string();
        // The reader's link is gone: the next tap links it again, as the
        // message asks, instead of finding no link again.
        if (reason == QVWPADeviceManager::kDisconnectedText) self->uuid_.clear();
        QVToast::showWithText("刷卡失败，请重试[" + reason + "]");
      });
}

void QVSwipeCardViewController::swipeME() {
  // A new read cancels any queued drop, so a delay left over from an earlier failure cannot erase
  // it.
  platform::RunLoop::main()->cancelPerforms(this, kDropOperation);
  dropPending_ = false;
  setAccountText("");
  std::weak_ptr<QVSwipeCardViewController> weak = selfAs<QVSwipeCardViewController>();
  QVSwipeCardReaders::shared()->connectME([weak](bool success, std::optional<platform::Error> error, std::string,
                                                 std::string) {
    auto self = weak.lock();
    if (!self) return;
    if (!success) {
      // The merchant cancelled the reader choice: nothing to say.
      if (!QVSwipeCardReaders::choiceCancelled(error)) QVToast::showWithText(deviceNotConnectedText(error));
      return;
    }
    QVToast::showLoadingToastWithText("请刷卡");
    std::optional<std::string> amount;
    // A balance inquiry sends no amount; every other type sends the amount part only.
    if (self->type_ != kBalanceType) amount = self->tradeAmount();
    QVSwipeCardReaders::shared()->swipeME(amount, [weak](std::shared_ptr<QVSwipeResult> result) {
      QVToast::hideLoadingToast();
      auto self = weak.lock();
      if (!self) return;
      // A read is kept only with a card number, a PIN block (cardPwd) and no error. Otherwise the
      // toast shows the error's code, or 0 when there is no result or no error.
      if (result && !result->cardNo.empty() && !result->cardPwd.empty() && !result->error) {
        self->setAccountText(result->maskedPAN);
        self->swipeResult_ = *result;
        return;
      }
      const int64_t code = result && result->error ? result->error->code : 0;
      QVToast::showWithText("刷卡失败，请重试[" + std::to_string(code) + "]");
    });
  });
}

// ---- commit

std::string QVSwipeCardViewController::trackMessage(const QVSwipeResult& read, Family family) {
  // For ME, card type 0 joins track 2, eight 'F' characters and track 3, and card type 1 uses
  // track 2 alone. For the other families, type 0 joins the encrypted tracks and type 1 keeps the
  // read's own trackMsg. Any other card type gives empty text.
  if (family == Family::ME) {
    if (read.cardType == 0) return read.secondTrackString + "FFFFFFFF" + read.thirdTrackString;
    if (read.cardType == 1) return read.secondTrackString;
    return {};
  }
  if (read.cardType == 0) return QVStringOrEmpty(read.encTrack2) + read.encTrack3;
  if (read.cardType == 1) return read.trackMsg;
  return {};
}

std::string QVSwipeCardViewController::macInput(const QVSwipeResult& read, const std::string& trackMsg,
                                                const std::string& merchantNo, const std::string& sequenceNo,
                                                const std::string& amount) {
  // Any change to this order or to any of these fields changes the MAC. A balance inquiry passes
  // an empty amount.
  return trackMsg + read.cardPwd + merchantNo + read.ksn + sequenceNo + amount;
}

void QVSwipeCardViewController::didCommit(const std::shared_ptr<Object>&) {
  // While a commit is in flight, further taps do nothing.
  if (committing_) return;
  switch (family()) {
    case Family::ZiriZav:
      commitZiriZav();
      break;
    case Family::Ostrel:
      commitOstrel();
      break;
    case Family::ME:
      commitME();
      break;
  }
}

void QVSwipeCardViewController::commitME() {
  if (!swipeResult_) {
    QVToast::showWithText("请刷卡");
    return;
  }
  if (swipeResult_->cardPwd.empty()) {
    QVToast::showWithText("请重新刷卡");
    return;
  }
  // Set before the connect; every exit that fails below clears it again.
  committing_ = true;
  QVToast::showLoadingToast();
  std::weak_ptr<QVSwipeCardViewController> weak = selfAs<QVSwipeCardViewController>();
  QVSwipeCardReaders::shared()->connectME([weak](bool success, std::optional<platform::Error> error, std::string,
                                                 std::string) {
    auto self = weak.lock();
    if (!self) return;
    if (!success) {
      self->committing_ = false;
      QVToast::hideLoadingToast();
      if (!QVSwipeCardReaders::choiceCancelled(error)) QVToast::showWithText(deviceNotConnectedText(error));
      return;
    }
    // Checked again because the read can be dropped while the connect is pending, for example by a
    // queued delayed drop.
    if (!self->swipeResult_) {
      self->committing_ = false;
      QVToast::hideLoadingToast();
      return;
    }
    // A copy, so the captured values survive the reset of swipeResult_ below.
    QVSwipeResult read = *self->swipeResult_;
    const std::string amount = self->type_ == kBalanceType ? std::string() : self->tradeAmount();
    auto user = QVAppContext::sharedInstance()->currentUser();
    const std::string merchantNo = user ? user->merchantNo : std::string();
    // The same sequence number goes into both the MAC input and the read, so the two match.
    const std::string sequenceNo =
        QVRequestManager::defaultManager()->mbsSeqFormatter().string(platform::Clock::current().now());
    const std::string trackMsg = trackMessage(read, Family::ME);
    const std::string input = macInput(read, trackMsg, merchantNo, sequenceNo, amount);
    QVSwipeCardReaders::shared()->calcMacME(
        input, [weak, read, amount, merchantNo, sequenceNo, trackMsg](std::vector<uint8_t> macBytes) mutable {
          auto self = weak.lock();
          QVToast::hideLoadingToast();
          if (!self) return;
          // No bytes, or a failed hex conversion, leaves mac empty, and that counts as a MAC
          // failure.
          const std::string mac = macBytes.empty() ? std::string() : QVDataUtil::hexStringWithData(macBytes).value_or("");
          if (mac.empty()) {
            self->committing_ = false;
            QVToast::showWithText("mac计算失败");
            return;
          }
          read.amount = amount;
          read.merchantNo = merchantNo;
          read.mbsSeqNo = sequenceNo;
          read.trackMsg = trackMsg;
          read.mac = mac;
          read.macName = "";
          self->setAccountText("");
          // The read is cleared before the delegate is asked, so another commit tap cannot send it
          // again.
          self->swipeResult_.reset();
          // The delegate's request is the commit's from here on, when it sends one.
          auto d = self->delegate();
          // committing_ stays true only when a delegate exists and returns true.
          // handleTradeSucceeded or handleTradeFailed clears it later.
          self->committing_ = d && d->swipeCardViewController(*self, read);
        });
  });
}

void QVSwipeCardViewController::commitZiriZav() {
  if (uuid_.empty()) {
    getLinkTheTermation();
    return;
  }
  if (!swipeResult_) {
    QVToast::showWithText("请执行刷卡操作");
    return;
  }
  // A reference, so the fields set here stay in the stored read for sendCardRequest and for any
  // later retry.
  QVSwipeResult& read = *swipeResult_;
  read.trackMsg = trackMessage(read, Family::ZiriZav);
  // For card type 0, the PIN block and both random values are copied into the common fields the
  // request reads.
  if (read.cardType == 0) {
    read.cardPwd = read.epb;
    read.pinRandom = read.randomNumberBack;
    read.trackRandom = read.randomNumber;
  }
  const uint64_t type = type_;
  auto manager = QVRequestManager::defaultManager();
  sendCardRequest(
      read, "m368vozav",
      {[manager](QVSwipeResult& r, QVRequestManager::Completion c) { manager->payWithResultm368vozav(r, c); },
       [manager](QVSwipeResult& r, QVRequestManager::Completion c) { manager->queryBalancem368vozavWithResult(r, c); },
       [manager](QVSwipeResult& r, const std::string& order, QVRequestManager::Completion c) {
         manager->M368cancelWithResult(r, order, c);
       }},
      [type](QVSwipeCardViewController& self, const platform::Value& body) {
        // The read is taken again when the answer arrives; if it was dropped in the meantime, an
        // empty read is passed on.
        const QVSwipeResult read = self.swipeResult_.value_or(QVSwipeResult());
        auto d = self.delegate();
        if (type == kBalanceType) {
          // A balance inquiry moves no money, so its read stays.
          if (d) d->M368BlaceswipeCardViewController(self, read, std::dynamic_pointer_cast<QVBalanceResponse>(body.object()));
          return;
        }
        auto pay = std::dynamic_pointer_cast<QVPayResponse>(body.object());
        // The card is charged: the read goes, so neither "退出" on the slip nor
        // another commit sends it twice.
        self.dropCardRead();
        if (type == kSaleType) {
          if (d) d->M368swipeCardViewController(self, read, pay);
          const std::string orderId = pay ? pay->orderId : std::string();
          // The success toast and the location record come half a second later. orderId is empty
          // when there is no pay response. A void saves no location.
          platform::DispatchQueue::main()->after(platform::fromSeconds(0.5), [orderId] {
            QVToast::showWithText("交易成功，请签名");
            comitLocation(orderId);
          });
        } else if (type == kVoidType) {
          if (d) d->M368CancelswipeCardViewController(self, read, pay);
        }
      });
}

void QVSwipeCardViewController::sendCardRequest(
    QVSwipeResult& read, const std::string& macName, const CardRequests& requests,
    std::function<void(QVSwipeCardViewController&, const platform::Value& body)> accepted) {
  // The whole amount_ is set first; a void replaces it with the amount part before sending.
  read.amount = amount_;
  auto user = QVAppContext::sharedInstance()->currentUser();
  read.merchantNo = user ? user->merchantNo : std::string();
  read.macName = macName;
  QVToast::showLoadingToastWithText("请等待...");
  committing_ = true;
  std::weak_ptr<QVSwipeCardViewController> weak = selfAs<QVSwipeCardViewController>();
  // The type is captured at send time, so the answer is judged by the kind of request that was
  // actually sent.
  auto completion = [weak, type = type_, accepted = std::move(accepted)](
                        const QVRequestManager::Response& response, std::shared_ptr<QVHeader> header,
                        platform::Value body, QVRequestManager::Error error) {
    QVToast::hideLoadingToast();
    auto self = weak.lock();
    // Any answer ends the commit, whatever its outcome.
    if (self) self->committing_ = false;
    using Outcome = QVRequestManager::TradeOutcome;
    const bool inquiry = type == kBalanceType;
    // A balance inquiry is judged as a balance reply; a sale or a void is judged as an order
    // reply.
    const Outcome outcome = QVRequestManager::cardTradeOutcome(
        response, header.get(), body, error,
        inquiry ? QVRequestManager::CardReply::balance : QVRequestManager::CardReply::order);
    if (outcome == Outcome::approved) {
      if (self) accepted(*self, body);
      return;
    }
    if (inquiry) {
      // No money moves: the read stays for another try. A refusal says why;
      // anything else, an approval without its balance included, is the
      // network error, never an empty balance or the header's "成功".
      QVToast::showNetworkErrorWithHeader(header.get());
      return;
    }
    // A sale or void sent and left without an answer that states its
    // outcome, or approved without the order it made, may have charged the
    // card: the read goes, so that the next tap of the commit cannot send it
    // again, and the merchant looks in the records before charging anew. A
    // refusal, or a request that never left, keeps the read for another try.
    if (outcome == Outcome::unknown) {
      // The read is dropped only while the screen still exists, but the alert is shown either way.
      if (self) self->dropCardRead();
      tellTradeOutcomeUnknown(type);
      return;
    }
    // A refusal, or a request that never left, reaching a screen that has gone shows nothing.
    if (!self) return;
    // A refusal says why; one without a header (the server's 4xx, whose
    // header the completion does not carry) or a request that never left
    // reads as the network error.
    QVToast::showNetworkErrorWithHeader(header.get());
  };
  switch (type_) {
    case kSaleType:
      requests.sale(read, completion);
      break;
    case kBalanceType:
      requests.balance(read, completion);
      break;
    case kVoidType:
      read.amount = tradeAmount();
      requests.cancel(read, voidOrderId(), completion);
      break;
    default:
      // An unknown type sends nothing, and the guard and toast set above are undone.
      committing_ = false;
      QVToast::hideLoadingToast();
      break;
  }
}

// ---- location record

void QVSwipeCardViewController::comitLocation(const std::string& orderId) {
  // Builds a reverse-geocoding GET request from the coordinates stored in user defaults, then
  // saves a GeoPoint object whatever the request returns.
  auto defaults = platform::UserDefaults::standard();
  const float latitude = defaults->floatForKey("latitude");
  const float longitude = defaults->floatForKey("longitude");
  auto settings = QVServerSettings::sharedSettings();
  char location[96];
  // Six decimals each, latitude first and longitude second, joined by a comma and then
  // percent-encoded.
  std::snprintf(location, sizeof location, "%f,%f", static_cast<double>(latitude), static_cast<double>(longitude));
  std::string base = settings->mapServiceURL();
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string url = base + "/geocoder/v2/?ak=" + platform::net::percentEncode(settings->mapServiceKey()) +
                          "&location=" + platform::net::percentEncode(location) +
                          "&output=json&pois=0&coordtype=wgs84ll";
  platform::net::HttpClient::shared()->send(
      platform::net::HttpRequest::get(url), [orderId, latitude, longitude](platform::net::HttpResult result) {
        std::string address;
        // Without a response, or with a body that does not parse, the address stays empty and the
        // point is still saved.
        if (result.response) {
          if (auto json = platform::json::parse(result.response->bodyText())) {
            const platform::Value& found = (*json)["result"]["formatted_address"];
            if (found.isString()) address = *found.string();
          }
        }
        auto point = platform::BackendObject::objectWithClassName("GeoPoint");
        // An unknown address is left out, never stored as an absent value.
        if (!address.empty()) point->setObject("area_name", platform::Value(address));
        point->setObject("trade_point", platform::BackendGeoPoint::value(latitude, longitude));
        point->setObject("ref_no", platform::Value(orderId));
        // The save runs in the background; nothing here checks its result.
        platform::BackendClient::shared()->saveInBackground(point);
      });
}
