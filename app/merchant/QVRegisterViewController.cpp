/*
 * Runs the merchant registration form, from its set-up through checking every field to sending the
 * application with its photos. configureView wires the text fields, scroll view and city picker to
 * this controller, loads the provinces, and applies a re-submission prefill if prepareWithResubmit
 * came first. Each picked photo is shown on its tile at once and written as a JPEG on a background
 * queue; pendingPhotoWrites_ counts those writes so that didRegister waits for them before it
 * validates and sends. The photo files are removed after an approved reply and when the controller
 * is destroyed. The keyboard observer lives only between appearing and disappearing, and all
 * shared state is touched on the main thread.
 */
#include "app/merchant/QVRegisterViewController.h"

#include <algorithm>
#include <cstdlib>

#include "app/merchant/QVMerchantSupport.h"
#include "app/merchant/QVResourceLoader.h"
#include "app/merchant/QVResourceManager.h"
#include "app/payment/QVReaderBridges.h"
#include "app/server/QVRequestManager.h"
#include "app/ui/QVBlockAlertView.h"
#include "app/ui/QVFlowUtil.h"
#include "app/ui/QVToast.h"
#include "app/util/QVDataUtil.h"
#include "app/util/QVThreadManager.h"
#include "platform/foundation/clock.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/files.h"
#include "platform/foundation/text.h"
#include "platform/graphics/codec.h"
#include "platform/graphics/font.h"
#include "platform/ui/image_picker.h"

using platform::Dictionary;
using platform::Value;
using platform::ui::Button;
using platform::ui::ControlState;
using platform::ui::TextField;

KUVARO_DEFINE_CLASS(QVRegisterViewController, QVViewController)

namespace {

// Subfolder of the application's private directory that holds the written photos, one file per
// tile tag.
constexpr const char* kPhotoFolder = "RegistrationPhotos";
// Distance in points kept between the top of the visible form and the focused field.
constexpr double kFocusMargin = 100;

// Ties a photo tile's button tag to the toast shown when that photo is required but missing;
// didPickPhoto reads the tag from the tapped button, so these tags must match the layout's
// buttons.
struct PhotoRule {
  int64_t tag;
  const char* missing;  // nullptr: optional
};
// The order here is both the order in which missing photos are reported and the order of the
// images sent; 1006 is sent when present but never demanded.
constexpr PhotoRule kPhotos[] = {
    {1001, "请选择身份证正面照片"}, {1002, "请选择身份证背面照片"}, {1003, "请选择手持身份证照片"},
    {1004, "请选择银行卡正面照片"}, {1005, "请选择银行卡背面照片"}, {1006, nullptr},
};

// One merchant type's fee settings: the placeholder and default rate shown, the lowest rate
// accepted, and whether the cap field is shown and sent.
struct FeeRule {
  int64_t merchantType;
  const char* placeholder;
  const char* defaultRate;
  double lowestRate;
  bool capped;
};
// Row 0 answers segment 0 and row 1 answers segment 1 of the merchant-type control; feeRule relies
// on that order.
constexpr FeeRule kFeeRules[] = {
    {QVRegisterViewController::kMerchantTypeStandard, "请输入扣率≥0.45", "0.50", 0.45, false},
    {QVRegisterViewController::kMerchantTypeCapped, "请输入扣率≥0.78", "0.78", 0.78, true},
};

// Any segment other than 1, or no control at all, falls back to the standard rule, so the lookup
// never goes out of range.
const FeeRule& feeRule(const std::shared_ptr<platform::ui::SegmentedControl>& segments) {
  return kFeeRules[segments && segments->selectedSegmentIndex() == 1 ? 1 : 0];
}

// Registers the layout's outlet and action names against this class while static objects are
// initialized, before any form is loaded; the lambda runs once and the bool only anchors it.
const bool kRegisterViewControllerRegistered = [] {
  using C = QVRegisterViewController;
  using platform::ui::registerOutlet;
  registerOutlet("scrollView", &C::setScrollView);
  registerOutlet("cityPicker", &C::setCityPicker);
  registerOutlet("resubmitHintView", &C::setResubmitHintView);
  registerOutlet("resubmitHintLabel", &C::setResubmitHintLabel);
  registerOutlet("merchantTypeSegmentedControl", &C::setMerchantTypeSegmentedControl);
  registerOutlet("feeRateTextField", &C::setFeeRateTextField);
  registerOutlet("feeMaxAmountLabel", &C::setFeeMaxAmountLabel);
  registerOutlet("feeMaxAmountTextField", &C::setFeeMaxAmountTextField);
  registerOutlet("feeMaxAmountImageView", &C::setFeeMaxAmountImageView);
  registerOutlet("corpNameTextField", &C::setCorpNameTextField);
  registerOutlet("personNameTextField", &C::setPersonNameTextField);
  registerOutlet("personCertTextField", &C::setPersonCertTextField);
  registerOutlet("corpAddressTextField", &C::setCorpAddressTextField);
  registerOutlet("mobileTextField", &C::setMobileTextField);
  registerOutlet("smsVerifyButton", &C::setSmsVerifyButton);
  registerOutlet("smsVerifyCodeTextField", &C::setSmsVerifyCodeTextField);
  registerOutlet("passwordTextField", &C::setPasswordTextField);
  registerOutlet("passwordConfirmTextField", &C::setPasswordConfirmTextField);
  registerOutlet("bankAccountTextField", &C::setBankAccountTextField);
  registerOutlet("bankCardTextField", &C::setBankCardTextField);
  registerOutlet("bankTextField", &C::setBankTextField);
  registerOutlet("posNumberTextField", &C::setPosNumberTextField);
  registerOutlet("userAgreementCheckButton", &C::setUserAgreementCheckButton);
  platform::ui::registerAction("merchantTypeDidChange:", &C::merchantTypeDidChange);
  platform::ui::registerAction("didGetSmsVerifyCode:", &C::didGetSmsVerifyCode);
  platform::ui::registerAction("didPickPhoto:", &C::didPickPhoto);
  platform::ui::registerAction("didChangeUserAgreement:", &C::didChangeUserAgreement);
  platform::ui::registerAction("didReadUserAgreement:", &C::didReadUserAgreement);
  platform::ui::registerAction("didRegister:", &C::didRegister);
  return true;
}();

// These helpers treat a missing outlet as empty text or do nothing, so the checks below need no
// null tests of their own.
std::string textOf(const std::shared_ptr<TextField>& field) { return field ? field->text() : std::string(); }
std::string placeholderOf(const std::shared_ptr<TextField>& field) {
  return field ? field->placeholder() : std::string();
}
void setText(const std::shared_ptr<TextField>& field, std::string text) {
  if (field) field->setText(std::move(text));
}

// The decimal number a text begins with; text that is no number counts as 0, so
// "nan", "inf" and hex floats fail the fee checks instead of slipping past them.
double numberValue(const std::string& text) { return platform::text::doubleValue(text); }

}  // namespace

// Stops the countdown, drops every notification token still held, and deletes the photo files, so
// a form that is left without sending leaves no photos on disk.
QVRegisterViewController::~QVRegisterViewController() {
  if (auto timer = smsVerifyCodeTimer_.lock()) timer->invalidate();
  for (auto token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
  if (keyboardObserver_) platform::NotificationCenter::defaultCenter().removeObserver(*keyboardObserver_);
  removePhotos();
}

// Empty when there is no private base directory or the folder cannot be created; storePhoto then
// shows the photo without writing it, and validation later reports that photo as missing.
std::optional<std::filesystem::path> QVRegisterViewController::photoDirectory() {
  auto base = QVResourceLoader::applicationPrivateDirectory();
  if (!base) return std::nullopt;
  auto dir = *base / kPhotoFolder;
  if (!platform::files::createDirectory(dir, platform::files::Protection::Private)) return std::nullopt;
  return dir;
}

// ---- set-up ----

void QVRegisterViewController::configureView() {
  // The base set-up runs first so the outlets exist before they are wired here.
  QVViewController::configureView();
  setTitle("商户注册");
  qv_merchant::addBackItem(selfAs<QVRegisterViewController>());
  auto self = selfAs<QVRegisterViewController>();
  std::weak_ptr<QVRegisterViewController> weak = self;

  for (auto field : {feeRateTextField(), feeMaxAmountTextField(), corpNameTextField(), personNameTextField(),
                     personCertTextField(), corpAddressTextField(), mobileTextField(), smsVerifyCodeTextField(),
                     passwordTextField(), passwordConfirmTextField(), bankAccountTextField(), bankCardTextField(),
                     bankTextField(), posNumberTextField()}) {
    // One delegate for every field lets shouldBeginEditing and the keyboard handling track
    // whichever field has focus.
    if (field) field->setDelegate(std::weak_ptr<platform::ui::TextFieldDelegate>(self));
  }
  if (auto scroll = scrollView()) scroll->setScrollDelegate(std::weak_ptr<platform::ui::ScrollViewDelegate>(self));

  // 1. Provinces; the first is selected.
  provinces_ = QVResourceManager::defaultManager()->provinces();
  // An empty province list leaves no province selected; the city column then has no rows and
  // validation asks for a city.
  selectedProvince_ = provinces_.empty() ? nullptr : provinces_.front();
  if (auto picker = cityPicker()) {
    picker->setDataSource(std::weak_ptr<platform::ui::PickerViewDataSource>(self));
    picker->setDelegate(std::weak_ptr<platform::ui::PickerViewDelegate>(self));
    picker->reloadAllComponents();
  }
  // 2. The reader bridges' notifications.
  auto& center = platform::NotificationCenter::defaultCenter();
  // Tokens are kept so the destructor can remove them; the blocks hold the form weakly and do
  // nothing once it is gone.
  observers_.push_back(center.addObserver(QVMKDeviceDidConnectNotification, nullptr, [weak](const platform::Notification&) {
    if (auto screen = weak.lock()) screen->didMKDevicePlug();
  }));
  observers_.push_back(center.addObserver(QVGetDeviceKSNNotification, nullptr, [weak](const platform::Notification& n) {
    if (auto screen = weak.lock()) screen->getDeviceKSN(n.userInfo.get(QVDeviceKSNKey).asString());
  }));
  // 3. The ME-series reader; a reader it found is offered to the ZiriZav
  // bridge, which links every name its manager links and refuses the others.
  QVReaderBridges::shared()->connectMEReader(
      [](bool, std::optional<platform::Error>, std::string name, std::string identifier) {
        if (!identifier.empty()) QVReaderBridges::shared()->connectZiriZavReader(name, identifier, {});
      });
  // 4. and 5. Fee rules of the type the layout selects, then the default texts.
  merchantTypeDidChange(nullptr);
  setText(feeRateTextField(), "0.50");
  setText(feeMaxAmountTextField(), "40");
  // From here on prepareWithResubmit applies its prefill at once; before this, the prefill waits
  // for the call just below.
  configured_ = true;
  if (isResubmit_) applyResubmit();
}

void QVRegisterViewController::viewDidAppear(bool animated) {
  QVViewController::viewDidAppear(animated);
  // A second appearance without a disappearance in between must not add a second observer.
  if (keyboardObserver_) return;
  std::weak_ptr<QVRegisterViewController> weak = selfAs<QVRegisterViewController>();
  keyboardObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      platform::ui::kKeyboardWillChangeFrameNotification, nullptr, [weak](const platform::Notification& n) {
        if (auto screen = weak.lock()) screen->keyboardWillChangeFrame(n);
      });
}

void QVRegisterViewController::viewWillDisappear(bool animated) {
  QVViewController::viewWillDisappear(animated);
  // Removing here stops keyboard moves from scrolling a form that is off screen; the next
  // appearance adds the observer again.
  if (keyboardObserver_) platform::NotificationCenter::defaultCenter().removeObserver(*keyboardObserver_);
  keyboardObserver_.reset();
}

// ---- merchant type and fee ----

void QVRegisterViewController::merchantTypeDidChange(const std::shared_ptr<Object>&) {
  // Showing the cap field is what makes validation check it and registrationParameters send it, so
  // the rule's capped flag drives both through this method.
  const FeeRule& rule = feeRule(merchantTypeSegmentedControl());
  if (auto label = feeMaxAmountLabel()) label->setHidden(!rule.capped);
  if (auto field = feeMaxAmountTextField()) field->setHidden(!rule.capped);
  if (auto field = feeRateTextField()) {
    field->setPlaceholder(rule.placeholder);
    // Switching type replaces whatever rate was typed with the new type's default.
    field->setText(rule.defaultRate);
  }
}

// ---- reader serial ----

void QVRegisterViewController::didMKDevicePlug() {
  // The reader's serial fills the device-number field; with no serial known the field is cleared.
  setText(posNumberTextField(), QVReaderBridges::shared()->meReaderKsn().value_or(""));
}

void QVRegisterViewController::getDeviceKSN(const std::string& ksn) { setText(posNumberTextField(), ksn); }

// ---- SMS code ----

void QVRegisterViewController::didGetSmsVerifyCode(const std::shared_ptr<Object>&) {
  // The number is checked trimmed, so surrounding spaces do not make it fail.
  const std::string mobile = qv_merchant::trimmedText(mobileTextField());
  if (!QVDataUtil::isValidPhone(mobile)) {
    QVToast::showWithText("请输入正确的手机号码");
    return;
  }
  auto button = smsVerifyButton();
  // The button stays disabled for the whole countdown; only the timer's finishing block enables it
  // again.
  if (button) button->setEnabled(false);
  // Time is measured from this start rather than counted per tick, so late ticks still show the
  // true remaining seconds.
  const platform::TimeTicks start = platform::Clock::current().ticks();
  // The timer holds the form weakly: a form that went away stops it.
  std::weak_ptr<QVRegisterViewController> weak = selfAs<QVRegisterViewController>();
  auto timer = QVTimer::scheduledTimerWithTimeInterval(
      1.0,
      [weak, start](platform::Timer&) {
        auto screen = weak.lock();
        // Returning true ends the timer once the form is gone.
        if (!screen) return true;
        const double elapsed = platform::toSeconds(platform::Clock::current().ticks() - start);
        const double remaining = kSmsCountdownSeconds - elapsed;
        char title[32];
        // The remainder is rounded for display, e.g. 12.4 s into a 60 s countdown gives 47.6 and
        // shows 48.
        std::snprintf(title, sizeof title, "已发送(%.0f)", remaining);
        if (auto b = screen->smsVerifyButton()) b->setTitle(title, ControlState::disabled);
        // The timer ends on the first tick after the countdown has run out.
        return remaining < 0;
      },
      {}, static_cast<uint64_t>(kSmsCountdownSeconds),
      [weak](bool) {
        if (auto screen = weak.lock())
          if (auto b = screen->smsVerifyButton()) b->setEnabled(true);
      });
  smsVerifyCodeTimer_ = timer;
  // The code goes to the phone; the server checks what is typed.
  QVRequestManager::defaultManager()->requestSmsVerifyCodeWithMobile(
      mobile, [](const QVRequestManager::Response&, std::optional<std::string>, QVRequestManager::Error) {});
}

// ---- photos ----

void QVRegisterViewController::didPickPhoto(const std::shared_ptr<Object>& sender) {
  auto button = std::dynamic_pointer_cast<Button>(sender);
  if (!button) return;
  // Ending editing first keeps the keyboard from staying over the picker that is about to appear.
  if (auto field = focusedTextField_.lock()) field->resignFirstResponder();
  const int64_t tag = button->tag();
  std::weak_ptr<QVRegisterViewController> weak = selfAs<QVRegisterViewController>();
  std::weak_ptr<Button> weakButton = button;
  // The tag is captured now so the photo lands on the tile that was tapped, even if the button is
  // gone by the time the picker returns.
  auto completion = [weak, weakButton, tag](bool, const Dictionary& info) {
    auto screen = weak.lock();
    if (screen) screen->storePhoto(tag, info, weakButton.lock());
  };
  auto sheet = std::make_shared<QVBlockActionSheet>(std::string());
  sheet->addButtonWithTitle("拍照");
  sheet->addButtonWithTitle("从手机相册选择");
  // The cancel button gets no block, so cancelling does nothing.
  sheet->setCancelButtonIndex(sheet->addButtonWithTitle("取消"));
  sheet->setBlock(
      [weak, completion](QVBlockActionSheet&, int) {
        if (auto screen = weak.lock())
          QVFlowUtil::startPhotoPickerWithPresentingViewController(screen, true, false, true, true, completion);
      },
      0);
  sheet->setBlock(
      [weak, completion](QVBlockActionSheet&, int) {
        if (auto screen = weak.lock())
          QVFlowUtil::startAlbumPickerWithPresentingViewController(screen, true, true, true, completion);
      },
      1);
  showActionSheet(sheet);
}

void QVRegisterViewController::storePhoto(int64_t tag, const Dictionary& info, const std::shared_ptr<Button>& button) {
  using platform::ui::ImageObject;
  auto edited = ImageObject::from(info.get(platform::ui::kPickerEditedImage));
  auto original = ImageObject::from(info.get(platform::ui::kPickerOriginalImage));
  // The edited image is preferred for display; the file written below prefers the original.
  auto shown = edited ? edited : original;
  // A picker dismissed without an image leaves the tile and any earlier stored photo as they were.
  if (!shown) return;  // cancelled
  if (button) {
    button->imageView()->setImage(*shown);
    button->setImage(*shown, ControlState::normal);
    // The photo sits at the tile's left edge (shrunk to the tile). Its caption
    // stays centred in the tile, low down, in white on a dark band of its own
    // that no photo can take the contrast from.
    button->layoutIfNeeded();
    auto caption = button->titleLabel();
    button->setTitleColor(platform::graphics::Color::white());
    caption->setBackgroundColor(platform::graphics::Color::gray(0, 0.6f));
    caption->setCornerRadius(3);
    const platform::graphics::Rect tile = button->bounds();
    const platform::graphics::Size text = platform::graphics::measureText(caption->text(), caption->font());
    // Example: a 100 by 80 tile with a 40 by 16 caption gives a band 48 wide and 18 high, at x 26
    // and y 58, so it stays inside the tile with 4 points to spare at the bottom.
    const double width = std::min(text.width + 8, tile.width() - 4), height = text.height + 2;
    const platform::graphics::Rect band{tile.midX() - width / 2, tile.maxY() - height - 4, width, height};
    // Title insets count from the rect beside the photo.
    const double besidePhoto = button->imageView()->frame().width();
    // Continuing the example with a 30-point image view: insets of 58 top, minus 4 left, 4 bottom
    // and 26 right place the caption exactly on the band.
    button->setTitleEdgeInsets({band.minY() - tile.minY(), band.minX() - tile.minX() - besidePhoto,
                                tile.maxY() - band.maxY(), tile.maxX() - band.maxX()});
  }
  auto dir = photoDirectory();
  if (!dir) return;
  // A photo picked again for the same tile overwrites that tile's file.
  const std::filesystem::path path = *dir / (std::to_string(tag) + ".jpg");
  // The image is drawn upright before it leaves the main thread, so the encoded file does not
  // depend on orientation metadata.
  platform::graphics::Image unedited = (original ? *original : *edited).upright();
  std::weak_ptr<QVRegisterViewController> weak = selfAs<QVRegisterViewController>();
  // Counted before the async work starts, so a didRegister that comes at any point until the write
  // finishes sees the pending write.
  ++pendingPhotoWrites_;
  platform::DispatchQueue::global()->async([weak, tag, path, unedited = std::move(unedited)] {
    auto jpeg = platform::graphics::encodeJPEG(unedited, kJPEGQuality);
    const bool written = !jpeg.empty() &&
                         platform::files::writeFileAtomically(path, jpeg, platform::files::Protection::Private);
    platform::DispatchQueue::main()->async([weak, tag, path, written] {
      auto screen = weak.lock();
      if (!screen) {
        // The destructor has already cleared photoPaths_, so a file finished after that would
        // otherwise stay on disk.
        if (written) platform::files::remove(path);  // the form went away meanwhile
        return;
      }
      // A failed write keeps any earlier path for the tag, and the counter still goes down below.
      if (written) screen->photoPaths_[tag] = path;
      // Only the last outstanding write resumes a deferred send, so the send sees every photo.
      if (--screen->pendingPhotoWrites_ == 0 && screen->registerAfterPhotos_) {
        // A send asked for while photos were still being written goes now.
        screen->registerAfterPhotos_ = false;
        QVToast::hideLoadingToast();
        screen->didRegister(nullptr);
      }
    });
  });
}

// An empty result means no photo was written for that tag; a path does not prove the file still
// exists, which is why callers also check the disk.
std::optional<std::filesystem::path> QVRegisterViewController::photoPath(int64_t tag) const {
  auto it = photoPaths_.find(tag);
  if (it == photoPaths_.end()) return std::nullopt;
  return it->second;
}

void QVRegisterViewController::removePhotos() {
  // Removal is by recorded path only, so files never recorded here are left alone.
  for (const auto& [tag, path] : photoPaths_) platform::files::remove(path);
  photoPaths_.clear();
}

// ---- agreement ----

void QVRegisterViewController::didChangeUserAgreement(const std::shared_ptr<Object>&) {
  // The check box keeps its own state in its selected flag; validation reads that flag.
  if (auto box = userAgreementCheckButton()) box->setSelected(!box->isSelected());
}

void QVRegisterViewController::didReadUserAgreement(const std::shared_ptr<Object>&) {
  QVFlowUtil::startUserAgreementWithPresentingViewController(selfAs<QVRegisterViewController>(), true);
}

// ---- sending ----

std::optional<std::string> QVRegisterViewController::firstValidationFailure() const {
  using qv_merchant::trimmedText;
  // The rule follows the segment selected now, so a rate valid for one type can fail for the
  // other, e.g. 0.50 passes the standard minimum of 0.45 but fails the capped minimum of 0.78.
  const FeeRule& rule = feeRule(merchantTypeSegmentedControl());
  const std::string rate = textOf(feeRateTextField());
  if (rate.empty() || numberValue(rate) < rule.lowestRate || numberValue(rate) > kHighestFeeRate)
    return "扣率输入错误，请重新输入";
  // The cap is checked only while its field is shown, which merchantTypeDidChange ties to the
  // capped rule.
  if (auto cap = feeMaxAmountTextField(); cap && !cap->isHidden()) {
    if (cap->text().empty() || numberValue(cap->text()) < kLowestFeeCap) return "封顶扣费输入错误，请重新输入";
  }
  for (const auto& field : {corpNameTextField(), personNameTextField(), personCertTextField()}) {
    // A blank field's own placeholder is the message, so each field's layout text doubles as its
    // prompt.
    if (trimmedText(field).empty()) return placeholderOf(field);
  }
  auto picker = cityPicker();
  // The selected city row must index the selected province's cities; a picker missing or out of
  // step with selectedProvince_ fails as no city.
  const int cityRow = picker ? picker->selectedRowInComponent(1) : -1;
  if (!selectedProvince_ || selectedProvince_->name.empty() || cityRow < 0 ||
      cityRow >= static_cast<int>(selectedProvince_->cities.size()) ||
      selectedProvince_->cities[cityRow]->name.empty()) {
    return "请选择所在城市";
  }
  for (const auto& field : {corpAddressTextField(), mobileTextField(), smsVerifyCodeTextField()}) {
    if (trimmedText(field).empty()) return placeholderOf(field);
  }
  const std::string password = trimmedText(passwordTextField());
  const std::string confirm = trimmedText(passwordConfirmTextField());
  // Both password fields blank or either one blank reports the first field's prompt before any
  // comparison.
  if (password.empty() || confirm.empty()) return placeholderOf(passwordTextField());
  if (password != confirm) return "两次密码不一致";
  for (const auto& field : {bankAccountTextField(), bankCardTextField(), bankTextField()}) {
    if (trimmedText(field).empty()) return placeholderOf(field);
  }
  // The device number is not trimmed, so a field holding only spaces passes this check.
  if (textOf(posNumberTextField()).empty()) return "请重新插入设备获取机具编号";
  // Optional photos are skipped; each required one needs both a recorded path and the file on
  // disk.
  for (const PhotoRule& photo : kPhotos) {
    if (!photo.missing) continue;
    auto path = photoPath(photo.tag);
    if (!path || !platform::files::exists(*path)) return photo.missing;
  }
  // The form goes on only while the box says agreed.
  auto box = userAgreementCheckButton();
  if (!box || !box->isSelected()) return "请同意用户协议";
  return std::nullopt;
}

// Precondition: firstValidationFailure has returned nothing, which guarantees a province, a picker
// and an in-range city row for the lookup below.
Dictionary QVRegisterViewController::registrationParameters() const {
  using qv_merchant::trimmedText;
  const FeeRule& rule = feeRule(merchantTypeSegmentedControl());
  auto picker = cityPicker();
  const auto& city = selectedProvince_->cities[picker->selectedRowInComponent(1)];
  Dictionary params{
      {"source", Value("phone")},
      {"merchantShortName", Value(trimmedText(corpNameTextField()))},
      {"mobileUserName", Value(trimmedText(mobileTextField()))},
      {"mobilePassword", Value(trimmedText(passwordTextField()))},
      {"lawyer", Value(trimmedText(personNameTextField()))},
      {"idCardNo", Value(trimmedText(personCertTextField()))},
      {"accountNo", Value(trimmedText(bankCardTextField()))},
      {"accountName", Value(trimmedText(bankAccountTextField()))},
      {"bankName", Value(trimmedText(bankTextField()))},
      {"province", Value(selectedProvince_->name)},
      {"city", Value(city->name)},
      {"feeRate", Value(textOf(feeRateTextField()))},
  };
  // The cap is sent only for the capped type, whatever the hidden field still holds.
  if (rule.capped) params.set("feeMaxAmount", Value(textOf(feeMaxAmountTextField())));
  params.set("merchantType", Value(rule.merchantType));
  params.set("address", Value(trimmedText(corpAddressTextField())));
  params.set("sn", Value(textOf(posNumberTextField())));
  params.set("captcha", Value(trimmedText(smsVerifyCodeTextField())));
  // Only a re-submission carries the existing merchant's id and number, and each only when it has
  // a value.
  if (isResubmit_ && merchantInfo_) {
    if (!merchantInfo_->merchantId.isNull()) params.set("id", merchantInfo_->merchantId);
    if (!merchantInfo_->merchantNo.empty()) params.set("merchantNo", Value(merchantInfo_->merchantNo));
  }
  return params;
}

void QVRegisterViewController::didRegister(const std::shared_ptr<Object>&) {
  // A send already in flight or already waiting for photos ignores further taps.
  if (sending_ || registerAfterPhotos_) return;
  // With photos still being written, the send is deferred; storePhoto calls this method again once
  // the last write finishes, with the loading toast shown meanwhile.
  if (pendingPhotoWrites_ > 0) {
    registerAfterPhotos_ = true;
    QVToast::showLoadingToast();
    return;
  }
  if (auto failure = firstValidationFailure()) {
    QVToast::showWithText(*failure);
    return;
  }
  std::vector<std::filesystem::path> images;
  // Uses the same order as kPhotos, including the optional photo when its file exists.
  for (const PhotoRule& photo : kPhotos) {
    auto path = photoPath(photo.tag);
    if (path && platform::files::exists(*path)) images.push_back(*path);
  }
  // Set only after validation has passed, and cleared in the reply whether or not it succeeds, so
  // the merchant can send again.
  sending_ = true;
  QVToast::showLoadingToast();
  std::weak_ptr<QVRegisterViewController> weak = selfAs<QVRegisterViewController>();
  QVRequestManager::defaultManager()->registerWithParams(
      registrationParameters(), images, isResubmit_,
      [weak](const QVRequestManager::Response&, QVRequestManager::TradeOutcome outcome,
             std::optional<std::string> message, QVRequestManager::Error) {
        using Outcome = QVRequestManager::TradeOutcome;
        // The toast is hidden before the form is looked up, so it never stays shown after the form
        // has gone.
        QVToast::hideLoadingToast();
        auto screen = weak.lock();
        if (!screen) return;
        screen->sending_ = false;
        // Sent, and no reply that states the server's flag (lost, empty, not
        // JSON, no integer flag): the server may have stored the application,
        // so "注册失败" would be untrue. The network error, the form and its
        // photos kept, and the merchant looks before sending again.
        if (outcome == Outcome::unknown) {
          QVToast::showNetworkError();
          return;
        }
        // The server's refusal, with its msgcode's text, or a request that
        // never left.
        if (outcome != Outcome::approved) {
          auto alert = std::make_shared<QVBlockAlertView>("注册失败", message.value_or(""));
          alert->addButtonWithTitle("确定");
          alert->show();
          return;
        }
        screen->removePhotos();  // the request layer took them; nothing stays behind
        QVToast::showWithText("注册成功");
        // The form is left only after a delay so the success text can be read; the weak reference
        // skips the step if the form has gone by then.
        QVThreadManager::executeInMainThread(
            [weak] {
              if (auto s = weak.lock()) s->backButtonDidClick(nullptr);
            },
            kBackDelaySeconds);
      });
}

// ---- re-submission ----

void QVRegisterViewController::prepareWithResubmit(const std::shared_ptr<QVMerchantInfo>& info) {
  // The info is kept either way; registrationParameters later reads its id and number.
  isResubmit_ = true;
  merchantInfo_ = info;
  // The prefill comes after the form's own set-up, so its defaults never undo it.
  if (configured_) applyResubmit();
}

void QVRegisterViewController::applyResubmit() {
  const auto& info = merchantInfo_;
  // No info means nothing to prefill, and the default form stays as set up.
  if (!info) return;
  auto scroll = scrollView();
  auto hint = resubmitHintView();
  auto label = resubmitHintLabel();
  // The hint sits above the content, at a negative y, and the top inset of the same height scrolls
  // it into view at the top.
  if (!info->examinationOptions.empty() && hint && label && scroll) {
    label->setText(info->examinationOptions);
    label->setNumberOfLines(0);
    const double textHeight =
        platform::graphics::measureText(info->examinationOptions, label->font(), label->bounds().width()).height;
    const double height = textHeight + kHintPadding;
    auto frame = hint->frame();
    frame.size.height = height;
    frame.origin.y = -height;
    hint->setFrame(frame);
    hint->setHidden(false);
    scroll->setContentInset({height, 0, 0, 0});
    scroll->setContentOffset({0, -height});
  } else if (scroll) {
    scroll->setContentInset({});
    scroll->setContentOffset({0, 0});
  }
  if (!info->merchantType.empty()) {
    if (auto segments = merchantTypeSegmentedControl())
      segments->setSelectedSegmentIndex(info->merchantType == std::to_string(kMerchantTypeCapped) ? 1 : 0);
    // This also resets the rate to the type's default, because the prefill carries no rate.
    merchantTypeDidChange(nullptr);
  }
  setText(corpNameTextField(), info->merchantName);
  setText(personNameTextField(), info->lawyer);
  setText(personCertTextField(), info->idCardNo);
  const std::string province = platform::text::trim(info->province);
  auto picker = cityPicker();
  if (!province.empty() && picker) {
    // The province may be stored as a name or as a numeric id; e.g. "11" matches a province whose
    // id is 11, and a name matches by its text.
    const long number = std::atol(province.c_str());
    for (size_t row = 0; row < provinces_.size(); ++row) {
      if (provinces_[row]->name != province && provinces_[row]->provinceId != number) continue;
      // Selecting the province first reloads the city column, so the city search below runs over
      // that province's cities.
      selectProvinceRow(static_cast<int>(row));
      const std::string city = platform::text::trim(info->city);
      if (!city.empty()) {
        const long cityNumber = std::atol(city.c_str());
        const auto& cities = selectedProvince_->cities;
        for (size_t c = 0; c < cities.size(); ++c) {
          if (cities[c]->name != city && cities[c]->cityId != cityNumber) continue;
          // A city that is not found leaves the first city selected by selectProvinceRow.
          picker->selectRow(static_cast<int>(c), 1, false);
          break;
        }
      }
      break;
    }
  }
  setText(corpAddressTextField(), info->address);
  setText(mobileTextField(), info->mobileUsername);
  setText(bankAccountTextField(), info->accountName);
  setText(bankCardTextField(), info->accountNo);
  setText(bankTextField(), info->bankName);
  setText(posNumberTextField(), info->sn);
}

// ---- picker ----

int QVRegisterViewController::numberOfRows(platform::ui::PickerView&, int component) {
  // Column 0 lists provinces and column 1 lists the cities of selectedProvince_ only.
  if (component == 0) return static_cast<int>(provinces_.size());
  return selectedProvince_ ? static_cast<int>(selectedProvince_->cities.size()) : 0;
}

std::string QVRegisterViewController::titleForRow(platform::ui::PickerView&, int row, int component) {
  // Out-of-range rows answer an empty title rather than indexing past the lists.
  if (row < 0) return {};
  if (component == 0) return row < static_cast<int>(provinces_.size()) ? provinces_[row]->name : std::string();
  if (!selectedProvince_ || row >= static_cast<int>(selectedProvince_->cities.size())) return {};
  return selectedProvince_->cities[row]->name;
}

void QVRegisterViewController::didSelectRow(platform::ui::PickerView&, int row, int component) {
  // Only a province change needs handling; a city change is read back from the picker when the
  // form is validated and sent.
  if (component != 0 || row < 0 || row >= static_cast<int>(provinces_.size())) return;
  selectedProvince_ = provinces_[row];
  // A new province starts at its first city, so the city sent is one of its own.
  if (auto picker = cityPicker()) {
    picker->reloadComponent(1);
    picker->selectRow(0, 1, false);
  }
}

// Precondition: row is a valid index into provinces_, since no bounds check is made here.
void QVRegisterViewController::selectProvinceRow(int row) {
  auto picker = cityPicker();
  if (!picker) return;
  picker->selectRow(row, 0, false);
  // selectedProvince_ must change before the city column reloads, because numberOfRows reads it.
  selectedProvince_ = provinces_[row];
  picker->reloadComponent(1);
  picker->selectRow(0, 1, false);
}

// ---- fields and keyboard ----

bool QVRegisterViewController::shouldBeginEditing(TextField& field) {
  // The field is held weakly, so a field removed from the view does not stay focused here.
  focusedTextField_ = std::static_pointer_cast<TextField>(field.shared_from_this());
  // Each field's mark image carries the field's tag times ten, e.g. field 5 lights mark 50.
  if (auto scroll = scrollView())
    if (auto mark = std::dynamic_pointer_cast<platform::ui::ImageView>(scroll->viewWithTag(field.tag() * 10)))
      mark->setHighlighted(true);
  // Scrolls at once if a keyboard notification has already been seen; otherwise the next keyboard
  // change does it.
  adjustTextField();
  return true;
}

bool QVRegisterViewController::shouldEndEditing(TextField& field) {
  // Only the field that has focus clears it, so the end of an older field's editing does not drop
  // a newer field's focus.
  if (focusedTextField_.lock().get() == &field) focusedTextField_.reset();
  if (auto scroll = scrollView())
    if (auto mark = std::dynamic_pointer_cast<platform::ui::ImageView>(scroll->viewWithTag(field.tag() * 10)))
      mark->setHighlighted(false);
  return true;
}

bool QVRegisterViewController::shouldReturn(TextField& field) {
  // These two fields end their groups, so Return closes the keyboard instead of moving on.
  if (&field == personCertTextField().get() || &field == bankTextField().get()) {
    field.resignFirstResponder();
    return true;
  }
  if (auto scroll = scrollView())
    if (auto next = scroll->viewWithTag(field.tag() + 1)) next->becomeFirstResponder();
  return true;
}

bool QVRegisterViewController::shouldChangeCharacters(TextField& field, size_t location, size_t length,
                                                      const std::string& replacement) {
  // Only the password fields are limited in length; every other field accepts any change.
  if (&field == passwordTextField().get() || &field == passwordConfirmTextField().get())
    return qv_merchant::fitsAfterChange(field, location, length, replacement, kMaxPasswordLength);
  return true;
}

void QVRegisterViewController::scrollViewWillBeginDragging(platform::ui::ScrollView& scroll) {
  // Dragging the form closes the keyboard; other scroll views are ignored.
  if (&scroll != scrollView().get()) return;
  if (auto field = focusedTextField_.lock()) field->resignFirstResponder();
}

void QVRegisterViewController::keyboardWillChangeFrame(const platform::Notification& notification) {
  // The last notification is kept so that focusing another field later can scroll without waiting
  // for a new keyboard change.
  keyboardNotification_ = notification;
  adjustTextField();
}

void QVRegisterViewController::adjustTextField() {
  // The focused field goes near the top of the form, above the keyboard.
  if (!keyboardNotification_) return;
  auto field = focusedTextField_.lock();
  auto scroll = scrollView();
  if (!field || !scroll) return;
  // In the scroll view's bounds, which are its content's coordinates.
  const auto inContent = field->convertRect(field->bounds(), scroll.get());
  // Example: a field at y 430 in the content scrolls to offset 330; a field at y 60 would give a
  // negative value and stays at 0.
  const double top = inContent.origin.y - kFocusMargin;
  scroll->setContentOffset({0, top > 0 ? top : 0}, true);
}
