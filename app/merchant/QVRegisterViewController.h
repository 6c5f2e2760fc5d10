#pragma once
// The registration form: a new merchant applies with shop, person and bank
// data, province and city, fee rate and merchant type, five photos of
// identity and bank cards (a sixth is optional), the reader's serial, a
// mobile number confirmed by an SMS code and a password. Everything goes in
// one REGISTER request (RE_REGISTER when the form re-submits a refused
// application prefilled from its record); on success the form returns to
// the login screen. The request layer decides how the send went: a refusal
// or a request that never left shows "注册失败", a send without the
// server's answer the network error; both keep the form.
//
// The SMS code is never kept or compared here: the typed code goes to the
// server, whose answer decides. Picked photos are written as JPEG (quality
// 0.5) into a private folder of the app, named by the photo button's tag;
// they stay while the form lives, so a failed send can be retried, and are
// deleted when the form goes away and after a successful send. The password
// and the SMS code are never logged.
//
// The reader's serial comes from the reader bridges (QVReaderBridges) or is
// typed by hand. Main thread only, apart from writing a photo.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/QVMerchantInfo.h"
#include "app/model/QVProvince.h"
#include "app/ui/QVViewController.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/ui/controls.h"
#include "platform/ui/scroll_view.h"

class QVRegisterViewController : public QVViewController,
                                 public platform::ui::TextFieldDelegate,
                                 public platform::ui::PickerViewDataSource,
                                 public platform::ui::PickerViewDelegate,
                                 public platform::ui::ScrollViewDelegate {
 public:
  // Fee rules of the two merchant types (segments 0 and 1).
  static constexpr int64_t kMerchantTypeStandard = 5300;
  static constexpr int64_t kMerchantTypeCapped = 5072;
  static constexpr double kHighestFeeRate = 100;
  static constexpr double kLowestFeeCap = 30;
  static constexpr size_t kMaxPasswordLength = 8;
  static constexpr double kSmsCountdownSeconds = 60;
  static constexpr double kBackDelaySeconds = 0.5;
  static constexpr double kJPEGQuality = 0.5;
  static constexpr double kHintPadding = 31;
  // Photo buttons: tags 1001 to 1006; the first five are required.
  static constexpr int64_t kFirstPhotoTag = 1001;
  static constexpr int64_t kOptionalPhotoTag = 1006;

  ~QVRegisterViewController() override;

  // The folder the picked photos go to (0700), made when missing.
  static std::optional<std::filesystem::path> photoDirectory();

  void configureView() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  platform::ui::StatusBarAnimation preferredStatusBarUpdateAnimation() const override {
    return platform::ui::StatusBarAnimation::slide;
  }

  // Re-submission of a refused application: fills the form from the record
  // once it is set up (now, when it already is).
  void prepareWithResubmit(const std::shared_ptr<QVMerchantInfo>& info);
  bool isResubmit() const { return isResubmit_; }
  std::shared_ptr<QVMerchantInfo> merchantInfo() const { return merchantInfo_; }

  // Actions.
  void merchantTypeDidChange(const std::shared_ptr<Object>& sender);
  void didGetSmsVerifyCode(const std::shared_ptr<Object>& sender);
  void didPickPhoto(const std::shared_ptr<Object>& sender);
  void didChangeUserAgreement(const std::shared_ptr<Object>& sender);
  void didReadUserAgreement(const std::shared_ptr<Object>& sender);
  void didRegister(const std::shared_ptr<Object>& sender);
  // Notification handlers.
  void didMKDevicePlug();
  void getDeviceKSN(const std::string& ksn);
  void keyboardWillChangeFrame(const platform::Notification& notification);
  void adjustTextField();

  // Text-field delegate.
  bool shouldBeginEditing(platform::ui::TextField& field) override;
  bool shouldEndEditing(platform::ui::TextField& field) override;
  bool shouldReturn(platform::ui::TextField& field) override;
  bool shouldChangeCharacters(platform::ui::TextField& field, size_t location, size_t length,
                              const std::string& replacement) override;
  // Picker.
  int numberOfComponents(platform::ui::PickerView&) override { return 2; }
  int numberOfRows(platform::ui::PickerView&, int component) override;
  std::string titleForRow(platform::ui::PickerView&, int row, int component) override;
  void didSelectRow(platform::ui::PickerView&, int row, int component) override;
  // Scroll view.
  void scrollViewWillBeginDragging(platform::ui::ScrollView& scrollView) override;

  // The file of the photo of a tag, once written.
  std::optional<std::filesystem::path> photoPath(int64_t tag) const;
  const std::vector<std::shared_ptr<QVProvince>>& provinces() const { return provinces_; }
  std::shared_ptr<QVProvince> selectedProvince() const { return selectedProvince_; }

  // Outlets.
#define QV_OUTLET(Type, name, Setter)                                                            \
  std::shared_ptr<platform::ui::Type> name() const { return name##_.lock(); }                   \
  void Setter(std::weak_ptr<platform::ui::Type> v) { name##_ = std::move(v); }                  \
                                                                                                 \
 private:                                                                                        \
  std::weak_ptr<platform::ui::Type> name##_;                                                     \
                                                                                                 \
 public:
  QV_OUTLET(ScrollView, scrollView, setScrollView)
  QV_OUTLET(PickerView, cityPicker, setCityPicker)
  QV_OUTLET(View, resubmitHintView, setResubmitHintView)
  QV_OUTLET(Label, resubmitHintLabel, setResubmitHintLabel)
  QV_OUTLET(SegmentedControl, merchantTypeSegmentedControl, setMerchantTypeSegmentedControl)
  QV_OUTLET(TextField, feeRateTextField, setFeeRateTextField)
  QV_OUTLET(Label, feeMaxAmountLabel, setFeeMaxAmountLabel)
  QV_OUTLET(TextField, feeMaxAmountTextField, setFeeMaxAmountTextField)
  QV_OUTLET(ImageView, feeMaxAmountImageView, setFeeMaxAmountImageView)
  QV_OUTLET(TextField, corpNameTextField, setCorpNameTextField)
  QV_OUTLET(TextField, personNameTextField, setPersonNameTextField)
  QV_OUTLET(TextField, personCertTextField, setPersonCertTextField)
  QV_OUTLET(TextField, corpAddressTextField, setCorpAddressTextField)
  QV_OUTLET(TextField, mobileTextField, setMobileTextField)
  QV_OUTLET(Button, smsVerifyButton, setSmsVerifyButton)
  QV_OUTLET(TextField, smsVerifyCodeTextField, setSmsVerifyCodeTextField)
  QV_OUTLET(TextField, passwordTextField, setPasswordTextField)
  QV_OUTLET(TextField, passwordConfirmTextField, setPasswordConfirmTextField)
  QV_OUTLET(TextField, bankAccountTextField, setBankAccountTextField)
  QV_OUTLET(TextField, bankCardTextField, setBankCardTextField)
  QV_OUTLET(TextField, bankTextField, setBankTextField)
  QV_OUTLET(TextField, posNumberTextField, setPosNumberTextField)
  QV_OUTLET(Button, userAgreementCheckButton, setUserAgreementCheckButton)
#undef QV_OUTLET

  KUVARO_CLASS(QVRegisterViewController)

 private:
  void applyResubmit();
  void selectProvinceRow(int row);
  void storePhoto(int64_t tag, const platform::Dictionary& info, const std::shared_ptr<platform::ui::Button>& button);
  void removePhotos();
  std::optional<std::string> firstValidationFailure() const;
  platform::Dictionary registrationParameters() const;

  std::vector<std::shared_ptr<QVProvince>> provinces_;
  std::shared_ptr<QVProvince> selectedProvince_;
  std::weak_ptr<platform::Timer> smsVerifyCodeTimer_;
  std::weak_ptr<platform::ui::TextField> focusedTextField_;
  std::optional<platform::Notification> keyboardNotification_;
  std::map<int64_t, std::filesystem::path> photoPaths_;
  std::shared_ptr<QVMerchantInfo> merchantInfo_;
  bool isResubmit_ = false;
  bool configured_ = false;
  bool sending_ = false;
  int pendingPhotoWrites_ = 0;
  bool registerAfterPhotos_ = false;
  std::vector<platform::NotificationCenter::Token> observers_;
  std::optional<platform::NotificationCenter::Token> keyboardObserver_;
};
