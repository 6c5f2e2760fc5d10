/*
 * Drives the same-day withdrawal flow: a two-row menu, a notice outside the withdrawal hours, and
 * the instant-withdrawal screen. The menu's limits request stores the day's limits in the app
 * context, and both follow-up screens read them from there. The withdrawal screen's first-page
 * reply (tradeList_) feeds the ring chart, the labels and the slider bounds. The slider and the
 * amount field keep each other in step through exact decimals, and the keyboard lift is tracked
 * only while the screen is shown. The withdraw button checks the typed text against the reply and
 * the limits before sending it.
 */
#include "app/merchant/QVWithdrawScreens.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "app/merchant/QVMerchantSupport.h"
#include "app/model/QVT0limitQuery.h"
#include "app/server/QVRequestManager.h"
#include "app/shell/QVAppContext.h"
#include "app/ui/QVFlowUtil.h"
#include "app/ui/QVOutcomeUnknownAlert.h"
#include "app/ui/QVToast.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/text.h"
#include "platform/foundation/thread_checker.h"
#include "platform/ui/application.h"
#include "platform/ui/nib.h"

using platform::Decimal;
using platform::Dictionary;
using platform::Value;
using platform::ui::Button;
using platform::ui::Label;
using platform::ui::TextField;

KUVARO_DEFINE_CLASS(QVWithdrawCell, QVTableViewCell)
KUVARO_DEFINE_CLASS(QVWithdrawViewController, QVTableViewController)
KUVARO_DEFINE_CLASS(QVOutTimeViewController, QVTableViewController,
    .field("timeLabl", &QVOutTimeViewController::timeLabl_))
KUVARO_DEFINE_CLASS(QVTimelyExtractCell, QVTableViewCell)
KUVARO_DEFINE_CLASS(QVTimelyExtractViewController, QVTableViewController)

namespace {

// Runs once during static initialisation and binds nib outlet and action names to the setters of
// the withdrawal screen and its cell. The bool exists only to force the lambda to run.
const bool kWithdrawScreensRegistered = [] {
  using T = QVTimelyExtractViewController;
  using C = QVTimelyExtractCell;
  platform::ui::registerOutlet("bersizerView", &T::setBersizerView);
  platform::ui::registerOutlet("requestWithDraw", &T::setRequestWithDraw);
  platform::ui::registerOutlet("selectMoneyBtn", &T::setSelectMoneyBtn);
  platform::ui::registerOutlet("withdrawPrice", &T::setWithdrawPrice);
  platform::ui::registerOutlet("amountPrice", &T::setAmountPrice);
  platform::ui::registerOutlet("extraSacle", &T::setExtraSacle);
  platform::ui::registerOutlet("totalPrice", &T::setTotalPrice);
  platform::ui::registerOutlet("bersizerLabel", &T::setBersizerLabel);
  platform::ui::registerOutlet("heightlNumber", &T::setHeightlNumber);
  platform::ui::registerOutlet("lowLabel", &T::setLowLabel);
  platform::ui::registerOutlet("moneyToPutOut", &T::setMoneyToPutOut);
  platform::ui::registerOutlet("editTableView", &T::setEditTableView);
  platform::ui::registerOutlet("sliview", &T::setSliview);
  platform::ui::registerAction("proposer:", &T::proposer);
  platform::ui::registerOutlet("amountLabel", &C::setAmountLabel);
  platform::ui::registerOutlet("cardNoLabel", &C::setCardNoLabel);
  platform::ui::registerOutlet("tradeTimeLabel", &C::setTradeTimeLabel);
  return true;
}();

// The whole-hour part of a time text, read by intValue: "9:30" gives 9, "14" gives 14. Everything
// after the first colon is dropped, so minutes never count.
int hourOf(const std::string& text) {
  const auto colon = text.find(':');
  return platform::text::intValue(colon == std::string::npos ? text : text.substr(0, colon));
}

// Goes through the decimal's text, so the float is the nearest one to the printed amount. Used
// only to feed float controls (slider, ring chart), never to check an amount.
float toFloat(const Decimal& d) { return std::strtof(d.toString().c_str(), nullptr); }

// Where a float control stands, as an amount: its value rounded to cents.
// From 131,072 on floats lie more than a cent apart, so a float set from a
// bound may round to a cent past it: the caller clamps to the exact bounds.
Decimal toCents(float v) {
  // Formats the float widened to double with two decimals, so 1234.5678f becomes "1234.57". If
  // parsing fails, the result is a default Decimal.
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(v));
  const auto d = Decimal::parse(text);
  return d ? *d : Decimal();
}

// The number a text begins with ("12.5abc" 12.5, "1.2.3" 1.2), 0 when none.
Decimal leadingNumber(const std::string& text) {
  // This pattern matches every text, possibly with an empty match: "abc" matches "" and falls
  // through to the default Decimal.
  static const std::regex kLeading(R"(^\d*(\.\d*)?)");
  std::smatch m;
  if (std::regex_search(text, m, kLeading)) {
    std::string number = m.str();
    // Drops a trailing point, so "12." and "12.abc" both read 12.
    if (!number.empty() && number.back() == '.') number.pop_back();
    if (auto d = Decimal::parse(number)) return *d;
  }
  return Decimal();
}

// Every amount label and the field's text use this two-decimal form.
std::string yuan(const Decimal& d) { return d.toFixed(2); }

}  // namespace

// ---- the menu ----

void QVWithdrawCell::prepareWithTag(const std::shared_ptr<QVRowTag>& tag) {
  // A missing tag or non-dictionary data leaves the title empty and the icon named by an empty
  // name.
  const Dictionary* data = tag ? tag->data.dictionary() : nullptr;
  if (auto label = titleLabel()) label->setText(data ? data->get("title").asString() : "");
  if (auto icon = iconView()) {
    const std::string name = data ? data->get("icon").asString() : "";
    icon->setImage(platform::ui::imageNamed(name));
    icon->setImageName(name);
  }
}

void QVWithdrawViewController::viewDidLoad() {
  platform::assertOnMain();
  QVTableViewController::viewDidLoad();
  qv_merchant::addBackItem(selfAs<QVWithdrawViewController>());
  // Each row carries its title and icon as dictionary data; QVWithdrawCell::prepareWithTag reads
  // them back by the same keys.
  auto row = [](int64_t tag, const char* title, const char* icon) {
    return QVRowTag::rowTagWithTag(tag, Value(Dictionary{{"title", Value(title)}, {"icon", Value(icon)}}),
                                   kRowHeight, "QVWithdrawCell");
  };
  setRowTags({row(kWithdrawRowTag, "提取现金", "cash.png"), row(kRecordsRowTag, "结算记录", "accounts.png")}, 0);
  reloadData();
}

void QVWithdrawViewController::didSelectRow(TableView& table, IndexPath path) {
  // The base handling runs first, then the row's tag picks the action. An index path without a tag
  // does nothing more.
  QVTableViewController::didSelectRow(table, path);
  auto row = tagForIndexPath(path);
  if (!row) return;
  if (row->tag == kWithdrawRowTag) {
    // Opening the withdrawal screen always goes through a fresh limits request; the choice of
    // screen happens in its completion.
    getCurrentTime();
  } else if (row->tag == kRecordsRowTag) {
    // The records row opens its screen directly, with no request of its own.
    QVToast::hideLoadingToast();
    QVFlowUtil::startAccountRecordWithNavigationController(navigationController(), true);
  }
}

bool QVWithdrawViewController::isWithinHours(int hour, const std::string& begin, const std::string& end) {
  // Both ends are included. With begin "9:00" and end "17:30", hour 17 is within (17 > 17 is
  // false) and hour 18 is not, so 17:45 still counts.
  return !(hour > hourOf(end) || hour < hourOf(begin));
}

void QVWithdrawViewController::getCurrentTime() {
  std::weak_ptr<QVWithdrawViewController> weak = selfAs<QVWithdrawViewController>();
  QVRequestManager::defaultManager()->usableLimitQueryCompletion(
      [weak](const QVRequestManager::Response&, std::shared_ptr<QVHeader> header, Value body,
             QVRequestManager::Error) {
        // The body is used only if it decodes as a limits object; any other body counts as a
        // failure.
        auto limits = std::dynamic_pointer_cast<QVT0limitQuery>(body.object());
        // Only a successful reply counts: an error reply's body is no limit.
        if (!header || !header->succeed || !limits) {
          QVToast::showNetworkErrorWithHeader(header.get());
          return;
        }
        // Errors are shown even after the menu has gone. Limits are stored, and a screen opened,
        // only while the menu still lives.
        auto screen = weak.lock();
        if (!screen) return;
        // Stored before either screen opens, because both screens read it from the context in
        // their own setup.
        QVAppContext::sharedInstance()->setT0limitQuery(limits);
        // The hour comes from the "HH" (24-hour) form of now, so it lies from 0 to 23, as
        // isWithinHours expects.
        screen->hour_ =
            platform::text::intValue(platform::DateFormatter("HH").string(platform::Clock::current().now()));
        auto nav = screen->navigationController();
        if (!isWithinHours(screen->hour_, limits->settleTimeBegin, limits->settleTimeEnd)) {
          QVFlowUtil::startOutTimeWithNavigationController(nav, true);
        } else {
          QVToast::hideLoadingToast();
          QVFlowUtil::startTimelyExtractWithNavigationController(nav, true);
        }
      });
}

void QVOutTimeViewController::viewDidLoad() {
  platform::assertOnMain();
  QVTableViewController::viewDidLoad();
  qv_merchant::addBackItem(selfAs<QVOutTimeViewController>());
  // Reads the limits the menu just stored; without them both times show as empty text.
  auto limits = QVAppContext::sharedInstance()->t0limitQuery();
  const std::string begin = limits ? limits->settleTimeBegin : "";
  const std::string end = limits ? limits->settleTimeEnd : "";
  // The markers are part of the text, whatever the hours are.
  if (timeLabl_) timeLabl_->setText("每日提现时间" + begin + "AM - " + end + "PM");
}

// ---- the withdrawal screen ----

void QVTimelyExtractCell::prepareWithTag(const std::shared_ptr<QVRowTag>& tag) {
  auto item = tag ? std::dynamic_pointer_cast<QVTimelyExtract>(tag->data.object()) : nullptr;
  // Cells are reused, so the click flag and the ID are reset on every fill; a missing item leaves
  // the ID and the labels empty.
  isClick = false;
  ID = item ? item->id : "";
  if (auto icon = iconView()) {
    icon->setImage(platform::ui::imageNamed("chooseG.png"));
    icon->setImageName("chooseG.png");
  }
  if (auto label = amountLabel()) label->setText(item ? item->amount : "");
  if (auto label = tradeTimeLabel()) label->setText(item ? item->transTime : "");
}

std::shared_ptr<QVT0limitQuery> QVTimelyExtractViewController::limits() const {
  auto limits = QVAppContext::sharedInstance()->t0limitQuery();
  // Never returns null: without stored limits a fresh, default-built query stands in, so callers
  // may read its amounts directly.
  return limits ? limits : std::make_shared<QVT0limitQuery>();
}

QVTimelyExtractViewController::~QVTimelyExtractViewController() {
  // Covers a screen destroyed while still shown; viewWillDisappear otherwise removes and clears
  // the token first.
  if (keyboardObserver_) platform::NotificationCenter::defaultCenter().removeObserver(*keyboardObserver_);
}

void QVTimelyExtractViewController::configureView() {
  QVTableViewController::configureView();
  // Without a table nothing is set up and no request is made.
  if (!tableView()) return;
  qv_merchant::addBackItem(selfAs<QVTimelyExtractViewController>());
  // The range is today only, with both ends the same yyyy-MM-dd text; status 0 is sent with it.
  startDate_ = endDate_ = getCurrentTime();
  transStatus_ = 0;
  reloadWithCompletion(nullptr);
}

void QVTimelyExtractViewController::viewDidLoad() {
  platform::assertOnMain();
  QVTableViewController::viewDidLoad();
  std::weak_ptr<QVTimelyExtractViewController> weak = selfAs<QVTimelyExtractViewController>();
  if (auto slider = sliview()) {
    // The controls hold only weak references to the screen, so a control outliving it calls
    // nothing.
    slider->addTarget(platform::ui::control_event::kValueChanged, [weak](platform::ui::Control&) {
      if (auto s = weak.lock()) s->sliviewChagende();
    });
  }
  if (auto field = moneyToPutOut()) {
    // The screen is the field's delegate so that didBeginEditing can attach the keyboard bar.
    field->setDelegate(std::weak_ptr<platform::ui::TextFieldDelegate>(selfAs<QVTimelyExtractViewController>()));
    field->addTarget(platform::ui::control_event::kEditingChanged, [weak](platform::ui::Control&) {
      if (auto s = weak.lock()) s->textfiledChagende();
    });
  }
}

void QVTimelyExtractViewController::viewDidAppear(bool animated) {
  QVTableViewController::viewDidAppear(animated);
  // Repeated appearances without a disappearance in between register only one observer.
  if (keyboardObserver_) return;
  std::weak_ptr<QVTimelyExtractViewController> weak = selfAs<QVTimelyExtractViewController>();
  keyboardObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      platform::ui::kKeyboardWillChangeFrameNotification, nullptr, [weak](const platform::Notification& n) {
        if (auto screen = weak.lock()) screen->keyboardWillChangeFrame(n);
      });
}

void QVTimelyExtractViewController::viewWillDisappear(bool animated) {
  QVTableViewController::viewWillDisappear(animated);
  if (keyboardObserver_) platform::NotificationCenter::defaultCenter().removeObserver(*keyboardObserver_);
  // The token is cleared so that the next viewDidAppear registers a new observer.
  keyboardObserver_.reset();
  // Unheard from now on, the keyboard's going leaves the screen at rest.
  if (auto root = viewIfLoaded(); root && keyboardLift_ != 0) {
    auto frame = root->frame();
    frame.origin.y += keyboardLift_;
    root->setFrame(frame);
  }
  keyboardLift_ = 0;
}

void QVTimelyExtractViewController::keyboardWillChangeFrame(const platform::Notification& notification) {
  const auto change = platform::ui::keyboardFrameChange(notification);
  auto root = viewIfLoaded();
  // Nothing moves while the view is off-window or the notification carries no frame change.
  if (!change || !root || !root->window()) return;
  double lift = 0;
  auto field = moneyToPutOut();
  if (field && field->isFirstResponder() && !change->hides()) {
    // Where the field's foot lies with the screen at rest (the window fills
    // the screen, so its points are the keyboard's).
    const double foot = field->convertRect(field->bounds(), nullptr).maxY() + keyboardLift_;
    // A keyboard that already clears the field, including the gap, gives 0, never a downward
    // shift.
    lift = std::max(0.0, foot + kKeyboardGap - change->endFrame.minY());
  }
  // An unchanged lift starts no animation.
  if (lift == keyboardLift_) return;
  // The move is the difference between the old and new lift: from 0 to 108 moves the root by -108
  // (up), and back to 0 moves it by +108.
  const double by = keyboardLift_ - lift;
  keyboardLift_ = lift;
  std::weak_ptr<platform::ui::View> weakRoot = root;
  // The move uses the keyboard's own duration and options, so the screen moves with the keyboard.
  platform::ui::View::animate(change->duration, 0, change->options, [weakRoot, by] {
    if (auto v = weakRoot.lock()) {
      auto frame = v->frame();
      frame.origin.y += by;
      v->setFrame(frame);
    }
  });
}

std::string QVTimelyExtractViewController::getCurrentTime() {
  // Today's local date, formatted from the app clock; configureView uses it for both ends of the
  // range.
  currentTime_ = platform::DateFormatter("yyyy-MM-dd").string(platform::Clock::current().now());
  return currentTime_;
}

void QVTimelyExtractViewController::reloadWithCompletion(std::function<void(bool)> completion) {
  QVToast::showLoadingToast();
  std::weak_ptr<QVTimelyExtractViewController> weak = selfAs<QVTimelyExtractViewController>();
  QVRequestManager::defaultManager()->queryTimelyExtractWithStatus(
      transStatus_, 1, Value(startDate_), Value(endDate_),
      [weak, completion](const QVRequestManager::Response&, std::shared_ptr<QVHeader> header, Value body,
                         QVRequestManager::Error) {
        // The toast is hidden whatever the outcome, and even if the screen is gone.
        QVToast::hideLoadingToast();
        auto reply = std::dynamic_pointer_cast<QVTimelyExtractResponse>(body.object());
        const bool succeed = header && header->succeed;
        auto screen = weak.lock();
        if (!succeed || !reply) {
          QVToast::showNetworkErrorWithHeader(header.get());
        } else if (screen) {
          screen->tradeList_ = reply;
          // A further page is offered only when this page holds at least 7 items and the server
          // reports more pages: 6 items on page 1 of 3 gives no more.
          const bool more = reply->items.size() >= 7 && reply->currPage < reply->totalPage;
          // tradeList_ is set before the ring and the labels are rebuilt, because loadBersizerView
          // and reloadData both read it.
          screen->tradeItems_ = reply->items;
          screen->buildTags(more);
          screen->loadBersizerView();
          screen->initmember();
          screen->reloadData();
        }
        // The completion gets the header's success even when the screen has gone or the body did
        // not decode.
        if (completion) completion(succeed);
      });
}

void QVTimelyExtractViewController::loadMore() {
  QVTableViewController::loadMore();
  // Asks for the page after the one last received, and appends its items.
  const int page = tradeList_ ? tradeList_->currPage + 1 : 0;
  QVToast::showLoadingToast();
  std::weak_ptr<QVTimelyExtractViewController> weak = selfAs<QVTimelyExtractViewController>();
  QVRequestManager::defaultManager()->queryTimelyExtractWithStatus(
      transStatus_, page, Value(startDate_), Value(endDate_),
      [weak](const QVRequestManager::Response&, std::shared_ptr<QVHeader> header, Value body,
             QVRequestManager::Error) {
        QVToast::hideLoadingToast();
        auto reply = std::dynamic_pointer_cast<QVTimelyExtractResponse>(body.object());
        if (!header || !header->succeed || !reply) {
          QVToast::showNetworkErrorWithHeader(header.get());
          return;
        }
        auto screen = weak.lock();
        if (!screen) return;
        screen->tradeList_ = reply;
        // Any non-empty page with pages left keeps loading on, whatever its size.
        const bool more = !reply->items.empty() && reply->currPage < reply->totalPage;
        screen->tradeItems_.insert(screen->tradeItems_.end(), reply->items.begin(), reply->items.end());
        screen->buildTags(more);
        screen->reloadData();
      });
}

void QVTimelyExtractViewController::buildTags(bool) {}

void QVTimelyExtractViewController::loadBersizerView() {
  // The old ring is removed first, so each reload leaves a single ring in the holder.
  if (circleView_) circleView_->removeFromSuperview();
  circleView_.reset();
  auto holder = bersizerView();
  if (!holder || !tradeList_) return;
  // The ring is built as floats from the usable and authorised limits, grey and red with width 3,
  // and starts its animation at once.
  circleView_ = QVDrawCircleView::create(holder->bounds(), platform::graphics::Color::gray(0.7f, 0.7f),
                                         platform::graphics::Color::red(), 3, toFloat(tradeList_->usableLimit),
                                         toFloat(tradeList_->authLimit));
  holder->addSubview(circleView_);
  circleView_->play();
}

void QVTimelyExtractViewController::reloadData() {
  // Before the first reply only the table reloads, and labels and slider stay as the nib left
  // them.
  if (const auto& r = tradeList_) {
    const auto l = limits();
    if (auto v = withdrawPrice()) v->setText(yuan(r->usableLimit));
    if (auto v = amountPrice()) v->setText(yuan(r->authLimit));
    // The rate is shown as a percentage with one decimal: 0.003 becomes "额外扣率0.3%".
    if (auto v = extraSacle()) v->setText("额外扣率" + r->returnRate.multiplyByPowerOf10(2).toFixed(1) + "%");
    if (auto v = totalPrice()) v->setText(yuan(r->transAmount));
    if (auto v = lowLabel()) v->setText("￥" + yuan(l->settleMinAmount));
    if (auto v = heightlNumber()) v->setText("￥" + yuan(r->merUsableLimit));
    // A minimum above what may be used keeps the slider usable above it.
    sliderMax_ = l->settleMinAmount > l->usableLimit ? l->settleMinAmount + Decimal::fromInt(1000) : r->merUsableLimit;
    sliderMin_ = l->settleMinAmount;
    if (auto slider = sliview()) {
      // Floats from the exact bounds; withinSliderRange and toCents go back to the exact ones.
      slider->setMaximumValue(toFloat(sliderMax_));
      slider->setMinimumValue(toFloat(sliderMin_));
    }
    if (r->merUsableLimit < l->settleMinAmount) {
      // Nothing can be withdrawn: slider, field and button stay inert on this screen.
      if (auto v = sliview()) v->setUserInteractionEnabled(false);
      if (auto v = moneyToPutOut()) v->setUserInteractionEnabled(false);
      if (auto v = requestWithDraw()) v->setUserInteractionEnabled(false);
    }
  }
  QVTableViewController::reloadData();
}

Decimal QVTimelyExtractViewController::withinSliderRange(Decimal amount) const {
  // Before the list's reply no bounds are known.
  if (!tradeList_) return amount;
  // With bounds 100 and 5000, an amount of 20 becomes 100 and 6000 becomes 5000.
  if (amount < sliderMin_) amount = sliderMin_;
  if (amount > sliderMax_) amount = sliderMax_;
  return amount;
}

void QVTimelyExtractViewController::sliviewChagende() {
  auto slider = sliview();
  auto field = moneyToPutOut();
  if (!slider || !field) return;
  // The slider's float position, rounded to cents and clamped, becomes the field's two-decimal
  // text.
  field->setText(yuan(withinSliderRange(toCents(slider->value()))));
}

void QVTimelyExtractViewController::textfiledChagende() {
  auto slider = sliview();
  auto field = moneyToPutOut();
  if (!slider || !field) return;
  // The label shows the amount itself, clamped to the slider's exact range
  // once it is known: the bound the slider stops at, not the float it holds.
  const Decimal amount = withinSliderRange(leadingNumber(field->text()));
  slider->setValue(toFloat(amount));
  if (auto label = heightlNumber()) label->setText("￥" + yuan(amount));
}

void QVTimelyExtractViewController::didBeginEditing(platform::ui::TextField& field) {
  // A bar above the keyboard whose "隐藏" ends the editing; made anew each time.
  auto bar = std::make_shared<platform::ui::View>(platform::ui::Rect{0, 0, 320, kToolbarHeight});
  bar->setBackgroundColor(platform::graphics::Color::gray(0.95f));
  auto hide = Button::make(Button::Type::system, {250, 0, 60, kToolbarHeight});
  hide->setTitle("隐藏");
  std::weak_ptr<QVTimelyExtractViewController> weak = selfAs<QVTimelyExtractViewController>();
  hide->addTarget(platform::ui::control_event::kTouchUpInside, [weak](platform::ui::Control&) {
    if (auto s = weak.lock()) s->hideKeyboard();
  });
  bar->addSubview(hide);
  field.setInputAccessoryView(bar);
}

void QVTimelyExtractViewController::hideKeyboard() {
  if (auto field = moneyToPutOut()) field->endEditing(true);
}

bool QVTimelyExtractViewController::isAmountText(const std::string& text) {
  // "12" and "12.5" match; "12.", ".5" and "12.345" do not.
  static const std::regex kAmount(R"(^\d+(\.\d{1,2})?$)");
  return std::regex_match(text, kAmount);
}

void QVTimelyExtractViewController::proposer(const std::shared_ptr<Object>&) {
  auto field = moneyToPutOut();
  const std::string text = field ? field->text() : "";
  // Checks run in order: empty text, then form, then the reply's usable limit, then the stored
  // minimum. The first failing check toasts and stops.
  if (text.empty()) {
    QVToast::showWithText("请输入提现金额");
    return;
  }
  // Only a plain amount goes out, as typed ("1.2.3" is no amount).
  if (!isAmountText(text)) {
    QVToast::showWithText("请输入正确金额");
    return;
  }
  // Parsed only after the pattern matched, so the text is plain digits with at most two decimals.
  const Decimal amount = *Decimal::parse(text);
  // Before a reply, a default Decimal is the limit compared against.
  const Decimal usable = tradeList_ ? tradeList_->usableLimit : Decimal();
  if (amount > usable) {
    QVToast::showWithText("提现金额大于最高可提现金额");
    return;
  }
  if (amount < limits()->settleMinAmount) {
    QVToast::showWithText("提现金额需要大于最小提现金额");
    return;
  }
  QVToast::showLoadingToast();
  std::weak_ptr<QVTimelyExtractViewController> weak = selfAs<QVTimelyExtractViewController>();
  // The typed text is sent, not the parsed decimal, so the server gets the same digits the checks
  // saw.
  QVRequestManager::defaultManager()->newqueryGetCashWithCash(
      text, [weak](const QVRequestManager::Response& response, std::shared_ptr<QVHeader> header, Value,
                   QVRequestManager::Error error) {
        QVToast::hideLoadingToast();
        // Decided as every request that moves money. Sent and no answer
        // that states its outcome: the withdrawal may have gone through.
        // The amount goes, so that the next tap of 立即提现 sends nothing
        // until the merchant has looked and types it again.
        using Outcome = QVRequestManager::TradeOutcome;
        // A refusal's body is read as the class the request asked for, as
        // a 200's is.
        const Outcome outcome = QVRequestManager::tradeOutcome(response, header.get(), error,
                                                               QVRequestManager::AnswerRule::succeedFlag,
                                                               &QVGetCashResponse::staticClass());
        if (outcome == Outcome::unknown) {
          if (auto screen = weak.lock(); screen && screen->moneyToPutOut()) {
            screen->moneyToPutOut()->setText("");
            // Resyncs the slider and the label with the now empty field: the leading number of ""
            // is the default, then clamped.
            screen->textfiledChagende();
          }
          return QVOutcomeUnknownAlert::show("提现", "“即时提取”的结算记录", "重新提现");
        }
        // Refused: the server's message (the network error when its refusal
        // came as a 4xx, whose header the completion does not carry); never
        // sent: the network error.
        if (outcome != Outcome::approved) {
          QVToast::showNetworkErrorWithHeader(header.get());
          return;
        }
        // Only an approved outcome reports success and leaves the screen, and only if it still has
        // a navigation controller.
        QVToast::showWithText("提现成功");
        auto screen = weak.lock();
        if (auto nav = screen ? screen->navigationController() : nullptr) nav->popViewController(true);
      });
}
