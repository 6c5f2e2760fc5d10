// The registration form against the local payment server, with a fake of the
// reader bridges and pictures handed to the image picker.

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "app/merchant/QVLoginViewController.h"
#include "app/merchant/QVRegisterViewController.h"
#include "app/payment/QVReaderBridges.h"
#include "app/server/QVRequestManager.h"
#include "app/ui/QVToast.h"
#include "platform/graphics/font.h"
#include "platform/foundation/notification_center.h"
#include "platform/graphics/codec.h"
#include "platform/graphics/context.h"
#include "platform/ui/image_picker.h"
#include "platform/ui/screen_image.h"
#include "support/raw_http_server.h"
#include "merchant_fixture.h"

namespace {

using merchant_testing::MerchantTest;
using platform::ui::describeScreen;
using Picker = platform::ui::ImagePickerController;

// The reader bridges as the form sees them: an ME-series reader with a CSN.
class FakeBridges : public QVReaderBridges {
 public:
  // Empty until the test sets a serial.
  std::optional<std::string> meReaderKsn() const override { return ksn; }
  // The reader the ME-series bridge finds, and the names offered to the ZiriZav bridge.
  void connectMEReader(ConnectCompletion completion) override {
    // The completion runs later on the main queue, so the form only sees the found reader once the
    // app is pumped; the name is copied in when the call is made.
    platform::DispatchQueue::main()->async([completion, name = found] {
      // An empty name goes out with an empty UUID, any other with "UUID-1".
      if (completion) completion(false, std::nullopt, name, name.empty() ? "" : "UUID-1");
    });
  }
  void connectZiriZavReader(const std::string& name, const std::string&, ZiriZavCompletion) override {
    // Only the offered name is recorded; the completion is never called.
    offered.push_back(name);
  }
  std::optional<std::string> ksn;
  // The reader name the ME-series bridge reports, empty for none.
  std::string found;
  // Names offered to the ZiriZav bridge, in order.
  std::vector<std::string> offered;
};

class RegisterTest : public MerchantTest {
 protected:
  static constexpr const char* kNewMobile = "13912345678";

  void TearDown() override {
    // The shared bridges are cleared so that a fake set by one test does not reach the next.
    QVReaderBridges::setShared(nullptr);
    MerchantTest::TearDown();
  }

  // The form is opened the way the login screen's register button opens it, on top of the login.
  std::shared_ptr<QVRegisterViewController> showForm() {
    auto login = showScreen<QVLoginViewController>("QVLoginViewController");
    if (!login) return nullptr;
    login->didRegister(nullptr);
    EXPECT_TRUE(waitForScreen("QVRegisterViewController")) << describeScreen();
    return std::dynamic_pointer_cast<QVRegisterViewController>(nav->topViewController());
  }

  // Every field filled as a valid application, the agreement ticked, no serial.
  static void fillForm(const QVRegisterViewController& form) {
    form.corpNameTextField()->setText("新开小店");
    form.personNameTextField()->setText("王五");
    form.personCertTextField()->setText("110101199001011234");
    form.corpAddressTextField()->setText("北京市东城区一号");
    form.mobileTextField()->setText(kNewMobile);
    form.smsVerifyCodeTextField()->setText("123456");
    form.passwordTextField()->setText("pw123456");
    form.passwordConfirmTextField()->setText("pw123456");
    form.bankAccountTextField()->setText("王五");
    form.bankCardTextField()->setText("6222021234567890123");
    form.bankTextField()->setText("工商银行");
    // Photos and the reader serial are left for each test to add.
    form.userAgreementCheckButton()->setSelected(true);
  }

  static platform::graphics::Image smallPicture() {
    return platform::graphics::Image(40, 30, 1, platform::graphics::Color::fromHex(0x336699));
  }

  // A picture taken for the photo button of `tag` through the sheet's 拍照,
  // or chosen from the library; waits until the file is written.
  void takePhoto(QVRegisterViewController& form, int64_t tag, bool fromLibrary = false,
                 const platform::graphics::Image& picture = smallPicture()) {
    // Photo buttons are found by their tag inside the form's scroll view.
    auto button = std::dynamic_pointer_cast<platform::ui::Button>(form.scrollView()->viewWithTag(tag));
    ASSERT_TRUE(button);
    form.didPickPhoto(button);
    pump();
    // Sheet button 0 takes a picture and button 1 opens the library.
    ASSERT_TRUE(platform::ui::tapAlertButton(fromLibrary ? 1 : 0)) << describeScreen();
    ASSERT_TRUE(pumpUntil("the picker", [] { return Picker::visiblePicker() != nullptr; }));
    advance(1);
    // A tag with a photo already has a path, which stays the same when the photo is taken again,
    // so the wait for a path only runs for a tag's first photo.
    const auto before = form.photoPath(tag);
    ASSERT_TRUE(Picker::visiblePicker()->pickImage(picture));
    advance(1);  // the picker is dismissed, then the photo is written
    if (!before) {
      ASSERT_TRUE(pumpUntil("the photo written", [&] { return form.photoPath(tag).has_value(); }));
    }
  }

  void takeRequiredPhotos(QVRegisterViewController& form) {
    // Tags 1001 to 1005; the even ones (1002 and 1004) come from the library and the odd ones from
    // the camera, so both ways are used.
    for (int64_t tag = 1001; tag <= 1005; ++tag) takePhoto(form, tag, tag % 2 == 0);
  }

  std::shared_ptr<QVMerchantInfo> lookUp(const std::string& mobile) {
    std::shared_ptr<QVMerchantInfo> found;
    bool done = false;
    // The reply comes back through the callback; the app is pumped until it has run, and a bean
    // that is not a QVMerchantInfo gives null.
    QVRequestManager::defaultManager()->getInfoWithMobile(
        mobile, [&](const QVRequestManager::Response&, std::shared_ptr<QVBean> bean, QVRequestManager::Error) {
          found = std::dynamic_pointer_cast<QVMerchantInfo>(bean);
          done = true;
        });
    EXPECT_TRUE(pumpUntil("the lookup", [&] { return done; }));
    return found;
  }

  std::string toastOfSending(QVRegisterViewController& form) {
    form.didRegister(nullptr);
    pump();
    // The screen is described while the toast is still up.
    std::string shown = describeScreen();
    // Three seconds pass so that the toast is gone before the next send.
    advance(3);  // the toast goes
    return shown;
  }
};

TEST_F(RegisterTest, FeeRatesAndCapsFollowTheMerchantType) {
  auto form = showForm();
  ASSERT_TRUE(form);
  fillForm(*form);
  takeRequiredPhotos(*form);
  const std::string rateWrong = "扣率输入错误，请重新输入", capWrong = "封顶扣费输入错误，请重新输入";
  const std::string passed = "请重新插入设备获取机具编号";  // the next check: the fee rules held
  struct Case {
    int segment;
    const char* rate;
    const char* cap;
    std::string toast;
  };
  // Segment 0 takes a rate from 0.45 to 100 with no cap; segment 1 takes 0.78 to 100 and a cap of
  // at least 30. For example 0.44 is below 0.45 and 29.99 below 30, so both are refused; an empty
  // rate or cap is refused too.
  const Case cases[] = {
      {0, "0.45", "", passed},       {0, "0.44", "", rateWrong},     {0, "100", "", passed},
      {0, "100.01", "", rateWrong},  {0, "abc", "", rateWrong},      {0, "", "", rateWrong},
      {1, "0.78", "40", passed},     {1, "0.77", "40", rateWrong},   {1, "100", "40", passed},
      {1, "100.01", "40", rateWrong}, {1, "0.78", "30", passed},     {1, "0.78", "29.99", capWrong},
      {1, "0.78", "", capWrong},
      // Text that is no decimal number counts as 0, whatever strtod makes of it.
      {0, "nan", "", rateWrong},     {0, "0x1F", "", rateWrong},     {0, "inf", "", rateWrong},
      {1, "0.78", "inf", capWrong},  {1, "0.78", "nan", capWrong},   {1, "0.78", "0x1F", capWrong},
  };
  for (const Case& c : cases) {
    form->merchantTypeSegmentedControl()->tapSegment(c.segment);
    form->feeRateTextField()->setText(c.rate);
    form->feeMaxAmountTextField()->setText(c.cap);
    // The expected toast text need only appear somewhere in the screen's description.
    EXPECT_NE(toastOfSending(*form).find(c.toast), std::string::npos) << c.segment << " " << c.rate << " " << c.cap;
  }
}

TEST_F(RegisterTest, SetUpAndTypeSwitchWriteTheDefaultsAndPasswordsStopAtEight) {
  auto form = showForm();
  ASSERT_TRUE(form);
  // On set-up segment 0 is chosen: rate 0.50, and the cap field holds 40 but is hidden.
  EXPECT_EQ(form->feeRateTextField()->text(), "0.50");
  EXPECT_EQ(form->feeMaxAmountTextField()->text(), "40");
  EXPECT_TRUE(form->feeMaxAmountTextField()->isHidden());
  form->feeRateTextField()->setText("1.5");
  form->merchantTypeSegmentedControl()->tapSegment(1);
  EXPECT_EQ(form->feeRateTextField()->text(), "0.78") << "a switch overwrites a typed rate";
  EXPECT_EQ(form->feeRateTextField()->placeholder(), "请输入扣率≥0.78");
  EXPECT_FALSE(form->feeMaxAmountTextField()->isHidden());
  form->merchantTypeSegmentedControl()->tapSegment(0);
  EXPECT_EQ(form->feeRateTextField()->text(), "0.50");

  for (auto field : {form->passwordTextField(), form->passwordConfirmTextField()}) {
    // The nine keys are inserted one at a time, the way a keyboard would type them.
    for (char key : std::string("123456789")) field->insertText(std::string(1, key));
    EXPECT_EQ(field->text(), "12345678") << "a 9th key is refused";
  }
}

TEST_F(RegisterTest, ChecksRunInOrderAndBlanksCountAsEmpty) {
  auto form = showForm();
  ASSERT_TRUE(form);
  fillForm(*form);
  takeRequiredPhotos(*form);
  // A typed serial is set so that a missing serial does not stop the checks that come before it.
  form->posNumberTextField()->setText("SN-HAND-TYPED");
  struct Case {
    std::function<void(QVRegisterViewController&)> spoil;
    std::string toast;
  };
  // Each case spoils one field and expects that field's message; blanks made of spaces count as
  // empty, and a blank confirmation asks for the password again.
  const Case cases[] = {
      {[](auto& f) { f.corpNameTextField()->setText("  "); }, "请输入商户名称"},
      {[](auto& f) { f.passwordConfirmTextField()->setText(" "); }, "请输入登录密码（8位以内）"},
      {[](auto& f) { f.passwordConfirmTextField()->setText("pw654321"); }, "两次密码不一致"},
      {[](auto& f) { f.posNumberTextField()->setText(""); }, "请重新插入设备获取机具编号"},
      {[](auto& f) { f.userAgreementCheckButton()->setSelected(false); }, "请同意用户协议"},
  };
  for (const Case& c : cases) {
    // The form is filled again before each case, so only one field is spoiled at a time.
    fillForm(*form);
    form->posNumberTextField()->setText("SN-HAND-TYPED");
    c.spoil(*form);
    EXPECT_NE(toastOfSending(*form).find(c.toast), std::string::npos) << c.toast;
  }
  // One tap on the box agrees again.
  fillForm(*form);
  form->userAgreementCheckButton()->setSelected(false);
  // A tap on the box while it is off turns it on.
  form->didChangeUserAgreement(nullptr);
  EXPECT_TRUE(form->userAgreementCheckButton()->isSelected());
}

TEST_F(RegisterTest, TheSmsButtonCountsDownAndStopsWithTheForm) {
  startServer();
  auto form = showForm();
  ASSERT_TRUE(form);
  auto button = form->smsVerifyButton();
  // A ten-digit number and an eleven-digit one that starts with 2 are both refused, and the button
  // stays on.
  for (const char* bad : {"1380013800", "23800138000"}) {
    form->mobileTextField()->setText(bad);
    form->didGetSmsVerifyCode(button);
    pump();
    EXPECT_TRUE(screenShows("请输入正确的手机号码")) << bad;
    EXPECT_TRUE(button->isEnabled());
    advance(3);
  }
  // A leading space is allowed in front of a valid number.
  form->mobileTextField()->setText(std::string(" ") + kNewMobile);
  form->didGetSmsVerifyCode(button);
  EXPECT_FALSE(button->isEnabled());
  // The request is answered before the clock moves past its time-out.
  EXPECT_TRUE(pumpUntil("the code in the outbox", [&] { return server->smsCodeFor(kNewMobile).has_value(); }));
  advance(1);
  // One second into the countdown the title shows 59.
  EXPECT_EQ(button->titleForState(platform::ui::ControlState::disabled), "已发送(59)");
  advance(58);
  EXPECT_FALSE(button->isEnabled());
  advance(2);
  // Still off at 59 seconds, on again at 61.
  EXPECT_TRUE(button->isEnabled());

  // Popped mid-countdown: no further tick reaches the form.
  form->didGetSmsVerifyCode(button);
  advance(2);
  // Kept only to check that the form is freed once it is popped and released.
  std::weak_ptr<QVRegisterViewController> weak = form;
  const std::string title = button->titleForState(platform::ui::ControlState::disabled);
  nav->popViewController(false);
  form.reset();
  advance(1);
  EXPECT_TRUE(weak.expired());
  advance(5);
  // The title stays as it was when the form was popped, so no tick changed it afterwards.
  EXPECT_EQ(button->titleForState(platform::ui::ControlState::disabled), title);
}

// While its code is being sent, 获取验证码 is drawn as the disabled button it
// is, paler than when it can be tapped, and as before once it can again.
TEST_F(RegisterTest, TheSmsButtonIsDrawnDisabledWhileItsCodeIsSent) {
  startServer();
  auto form = showForm();
  ASSERT_TRUE(form);
  auto button = form->smsVerifyButton();
  form->scrollView()->setContentOffset({0, 300});
  // A point of the button's background, beside its title, on the screen's picture.
  auto background = [&] {
    // A point near the button's corner, converted to window points and then scaled to the
    // picture's pixels.
    const auto at = button->convertPoint({4, 4}, nullptr);
    const auto screen = platform::ui::renderScreen();
    return screen.pixel(static_cast<int>(at.x * screen.scale()), static_cast<int>(at.y * screen.scale()));
  };
  const auto enabled = background();
  form->mobileTextField()->setText(kNewMobile);
  form->didGetSmsVerifyCode(button);
  ASSERT_FALSE(button->isEnabled());
  const auto disabled = background();
  // Green and blue each rise by more than 60 while the button is off.
  EXPECT_GT(disabled.g, enabled.g + 60) << "paler while disabled";
  EXPECT_GT(disabled.b, enabled.b + 60);
  EXPECT_TRUE(pumpUntil("the code in the outbox", [&] { return server->smsCodeFor(kNewMobile).has_value(); }));
  // One more second than the 60-second countdown.
  advance(61);
  ASSERT_TRUE(button->isEnabled());
  // Once on again, the background matches the first pixel read exactly.
  EXPECT_EQ(background(), enabled);
}

TEST_F(RegisterTest, PhotosArePrivateJpegFilesThatGoWithTheForm) {
  auto form = showForm();
  ASSERT_TRUE(form);
  takePhoto(*form, 1003);
  auto path = form->photoPath(1003);
  ASSERT_TRUE(path);
  // The file is named after its tag and lies in the form's photo folder.
  EXPECT_EQ(path->filename(), "1003.jpg");
  EXPECT_EQ(path->parent_path(), QVRegisterViewController::photoDirectory());
  struct stat info {};
  ASSERT_EQ(::stat(path->c_str(), &info), 0);
  // Only the owner may read and write the file, and only the owner may enter the folder.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path->parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  auto bytes = platform::files::readFile(*path);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(platform::graphics::sniffImageFormat(*bytes), platform::graphics::ImageFormat::jpeg);
  // The bytes equal the picture encoded at the form's JPEG quality, so the picture is written as
  // it was picked.
  EXPECT_EQ(*bytes, platform::graphics::encodeJPEG(smallPicture(), QVRegisterViewController::kJPEGQuality));

  // A cancelled pick keeps the photo.
  auto button = std::dynamic_pointer_cast<platform::ui::Button>(form->scrollView()->viewWithTag(1003));
  form->didPickPhoto(button);
  pump();
  ASSERT_TRUE(platform::ui::tapAlertButton(0));
  ASSERT_TRUE(pumpUntil("the picker", [] { return Picker::visiblePicker() != nullptr; }));
  // Cancelling the picker leaves the earlier photo and its path in place.
  Picker::visiblePicker()->cancel();
  advance(1);
  EXPECT_EQ(form->photoPath(1003), path);
  EXPECT_TRUE(platform::files::exists(*path));
  EXPECT_FALSE(Picker::visiblePicker());

  // Leaving the form deletes its photos.
  nav->popViewController(false);
  form.reset();
  advance(1);
  // Popping the form and releasing it removes the photo file.
  EXPECT_FALSE(platform::files::exists(*path));
}

// A tile's caption stays centred in its tile, before and after its photo is
// chosen, whether the photo is smaller than the tile or shrunk to it.
TEST_F(RegisterTest, PhotoCaptionsStayCentredInTheirTiles) {
  using platform::graphics::Image;
  auto form = showForm();
  ASSERT_TRUE(form);
  struct Case {
    int64_t tag;
    std::optional<Image> picture;  // white, so that only the caption inks the tile
  } cases[] = {{1001, std::nullopt},
               {1002, Image(40, 30, 1, platform::graphics::Color::white())},
               {1003, Image(640, 480, 1, platform::graphics::Color::white())}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    if (c.picture) takePhoto(*form, c.tag, false, *c.picture);
    auto button = std::dynamic_pointer_cast<platform::ui::Button>(form->scrollView()->viewWithTag(c.tag));
    ASSERT_TRUE(button);
    // The tile drawn alone, with a tile's width of room on either side.
    const double width = button->bounds().width(), height = button->bounds().height();
    // Three tiles wide at scale 2, moved one tile to the right, so the tile is drawn in the middle
    // third and any ink that runs past its sides still lands in the picture.
    platform::graphics::BitmapContext ctx({3 * width, height}, 2);
    ctx.translateBy(width, 0);
    button->renderInContext(ctx);
    const Image& drawn = ctx.image();
    int inkLeft = drawn.width(), inkRight = -1;
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x) {
        const auto p = drawn.pixel(x, y);
        // Ink is any drawn pixel with red below 150; the white photos have red 255, so only the
        // caption counts.
        if (p.a > 0 && p.r < 150) inkLeft = std::min(inkLeft, x), inkRight = std::max(inkRight, x);
      }
    ASSERT_GE(inkRight, 0) << "no caption drawn";
    // Pixels are turned into points by halving, minus the one-tile offset; the right edge takes
    // inkRight + 1. With a tile 80 wide, ink starting at pixel 180 gives 90 − 80 = 10 points.
    const double left = inkLeft / 2.0 - width, right = (inkRight + 1) / 2.0 - width;
    EXPECT_GT(left, 0) << "the caption leaves its tile on the left";
    EXPECT_LT(right, width) << "the caption leaves its tile on the right";
    // The caption's centre must lie within 2 points of the tile's centre.
    EXPECT_NEAR((left + right) / 2, width / 2, 2) << "from " << left << " to " << right;
  }
}

// A tile's caption stays readable over any photo: its letters contrast with
// what lies around them at least 4.5 to 1 (relative luminance), on a white,
// a blue bank card's and a black photo alike.
TEST_F(RegisterTest, PhotoCaptionsStayReadableOverThePhoto) {
  using platform::graphics::BitmapContext;
  using platform::graphics::Color;
  using platform::graphics::Image;
  using platform::graphics::Pixel;
  auto form = showForm();
  ASSERT_TRUE(form);
  auto luminance = [](Pixel p) {
    auto linear = [](uint8_t v) {
      const double c = v / 255.0;
      // The sRGB transfer curve turns each 8-bit channel into linear light.
      return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // Relative luminance weights the linear channels 0.2126, 0.7152 and 0.0722.
    return 0.2126 * linear(p.r) + 0.7152 * linear(p.g) + 0.0722 * linear(p.b);
  };
  const uint32_t photos[] = {0xFFFFFF, 0x2A5CAA, 0x000000};
  for (uint32_t colour : photos) {
    SCOPED_TRACE(colour);
    // The same tile gets a new photo each time, in place of the last one.
    takePhoto(*form, 1004, false, Image(640, 480, 1, Color::fromHex(colour)));
    auto button = std::dynamic_pointer_cast<platform::ui::Button>(form->scrollView()->viewWithTag(1004));
    ASSERT_TRUE(button);
    BitmapContext tile(button->bounds().size, 2);
    button->renderInContext(tile);
    // Where the caption's letters lie: the same caption drawn black on white.
    auto caption = button->titleLabel();
    // A copy of the caption with the same frame, text, font and alignment gives the letters' shape
    // without the photo under them.
    platform::ui::Label letters(caption->frame());
    letters.setText(caption->text());
    letters.setFont(caption->font());
    letters.setTextAlignment(caption->textAlignment());
    BitmapContext mask(button->bounds().size, 2, true);
    // Moved to the caption's origin, so the letters land where the caption lies in the tile.
    mask.translateBy(caption->frame().origin.x, caption->frame().origin.y);
    letters.renderInContext(mask);
    // The box around every mask pixel that is not pure white.
    int left = mask.image().width(), right = -1, top = mask.image().height(), bottom = -1;
    for (int y = 0; y < mask.image().height(); ++y)
      for (int x = 0; x < mask.image().width(); ++x)
        if (mask.image().pixel(x, y).r < 255)
          left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    ASSERT_GE(right, 0) << "no caption";
    double ink = 0, around = 0;
    int inkCount = 0, aroundCount = 0;
    // The box is grown by 2 pixels on each side to take in what lies around the letters, clamped
    // to the picture.
    for (int y = std::max(0, top - 2); y <= std::min(tile.image().height() - 1, bottom + 2); ++y)
      for (int x = std::max(0, left - 2); x <= std::min(tile.image().width() - 1, right + 2); ++x) {
        const uint8_t m = mask.image().pixel(x, y).r;
        const double l = luminance(tile.image().pixel(x, y));
        // Mask values below 40 are the letters' cores and 255 is what lies around them; the
        // blended edges in between are left out of both.
        if (m < 40) ink += l, ++inkCount;
        if (m == 255) around += l, ++aroundCount;
      }
    ASSERT_GT(inkCount, 20);
    ASSERT_GT(aroundCount, 20);
    ink /= inkCount;
    around /= aroundCount;
    // The contrast ratio is (lighter + 0.05) / (darker + 0.05): pure white on pure black gives
    // 1.05 / 0.05 = 21.
    const double contrast = (std::max(ink, around) + 0.05) / (std::min(ink, around) + 0.05);
    EXPECT_GE(contrast, 4.5) << "letters " << ink << ", around them " << around;
  }
}

TEST_F(RegisterTest, TheReaderSerialComesFromTheBridgesLastOneWins) {
  auto bridges = std::make_shared<FakeBridges>();
  bridges->ksn = "CSN0001";
  QVReaderBridges::setShared(bridges);
  auto form = showForm();
  ASSERT_TRUE(form);
  auto& center = platform::NotificationCenter::defaultCenter();
  // On connect the form reads the bridge's serial into the field.
  center.post(QVMKDeviceDidConnectNotification);
  EXPECT_EQ(form->posNumberTextField()->text(), "CSN0001");
  // A serial posted in the notification's user info replaces the one in the field.
  center.post(QVGetDeviceKSNNotification, nullptr, {{QVDeviceKSNKey, platform::Value("12345")}});
  EXPECT_EQ(form->posNumberTextField()->text(), "12345");
  bridges->ksn = "CSN0002";
  // A later connect takes the serial the bridge holds at that time.
  center.post(QVMKDeviceDidConnectNotification);
  EXPECT_EQ(form->posNumberTextField()->text(), "CSN0002");
}

// The form asks the reader found for its serial: the ZiriZav bridge is
// offered every reader, and takes the names its manager links (not only
// "M368" ones).
TEST_F(RegisterTest, TheReaderFoundIsOfferedToTheZiriZavBridgeForItsSerial) {
  // An empty name stands for no reader found, and then nothing is offered.
  for (const char* name : {"M360-0001", "M368-0001", ""}) {
    SCOPED_TRACE(name);
    auto bridges = std::make_shared<FakeBridges>();
    bridges->found = name;
    QVReaderBridges::setShared(bridges);
    auto form = showForm();
    ASSERT_TRUE(form);
    // The bridge's completion was queued for later, so it runs on this pump.
    pump();
    EXPECT_EQ(bridges->offered, *name ? std::vector<std::string>{name} : std::vector<std::string>{});
    // Back to the login before the next reader, so each case opens a new form.
    nav->popToRootViewController(false);
    advance(1);
  }
}

TEST_F(RegisterTest, AWrongCodeEndsInTheServersMessageAndARightOneRegisters) {
  startServer();
  auto form = showForm();
  ASSERT_TRUE(form);
  fillForm(*form);
  form->posNumberTextField()->setText("SN-NEW-0001");
  // A province change starts at its first city, and that city is sent.
  auto picker = form->cityPicker();
  ASSERT_GT(picker->numberOfRows(0), 1);
  picker->pickRow(0, 0);
  picker->pickRow(picker->numberOfRows(1) - 1, 1);
  // Picking the first province and its last city, then another province, must bring the city back
  // to row 0.
  picker->pickRow(1, 0);
  EXPECT_EQ(picker->selectedRowInComponent(1), 0);
  // The expected city is read before the photos are taken and the form is sent.
  const std::string city = form->selectedProvince()->cities[0]->name;

  takeRequiredPhotos(*form);
  form->didGetSmsVerifyCode(form->smsVerifyButton());
  ASSERT_TRUE(pumpUntil("the code in the outbox", [&] { return server->smsCodeFor(kNewMobile).has_value(); }));
  const std::string code = *server->smsCodeFor(kNewMobile);
  // Any code other than the one sent will do: 000000, or 111111 if the server happened to send
  // 000000.
  form->smsVerifyCodeTextField()->setText(code == "000000" ? "111111" : "000000");
  form->didRegister(nullptr);
  auto alert = waitForAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->alertTitle(), "注册失败");
  EXPECT_EQ(alert->alertMessage(), "请输入正确的验证码");
  platform::ui::tapAlertButton(0);
  // The photos stay after a refused send.
  EXPECT_TRUE(platform::files::exists(*form->photoPath(1001))) << "kept for another try";

  form->smsVerifyCodeTextField()->setText(code);
  const auto photo = *form->photoPath(1001);
  form->didRegister(nullptr);
  ASSERT_TRUE(pumpUntil("注册成功", [&] { return screenShows("注册成功"); })) << describeScreen();
  // The success toast shows on the form before it leaves.
  EXPECT_EQ(topName(), "QVRegisterViewController");
  advance(0.5);
  EXPECT_TRUE(waitForScreen("QVLoginViewController"));
  // Half a second later the login is back on top and the form's photos are gone.
  EXPECT_FALSE(platform::files::exists(photo));
  auto merchant = lookUp(kNewMobile);
  ASSERT_TRUE(merchant);
  EXPECT_EQ(merchant->city, city);
  EXPECT_EQ(merchant->merchantName, "新开小店");
  size_t photos = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home / "sandbox" / "uploads"))
    photos += entry.is_regular_file() ? 1 : 0;
  // The server holds one upload for each of the five required photos.
  EXPECT_EQ(photos, 5u);
}

// A send that comes back without the registration's own answer (a JSON
// object stating its flag) may have been stored: the form says 网络错误, not
// 注册失败, and keeps its photos for the merchant to look and send again.
// The local server stores the application and then loses or spoils its
// reply; the JSON it never sends (no flag, or one that is no integer) comes
// from a peer that answers so.
TEST_F(RegisterTest, ASendWithoutTheServersAnswerShowsTheNetworkError) {
  using Fault = sim::PaymentServer::FaultKind;
  const struct {
    const char* what;
    Fault fault;             // the local server's, when there is no peer's reply
    const char* peerReply;   // JSON a peer answers instead
    bool stored;             // the local server stored the application
  } cases[] = {
      {"the connection cut after storing", Fault::CutAfterActing, nullptr, true},
      {"an empty 200 after storing", Fault::EmptyAfterActing, nullptr, true},
      {"a 500 after storing", Fault::Http500AfterActing, nullptr, true},
      {"a gateway's 502 after storing", Fault::Http502AfterActing, nullptr, true},
      {"a 302 back to the same place after storing", Fault::Redirect302AfterActing, nullptr, true},
      {"the payment server's XML failure header", Fault::FailureHeader, nullptr, false},
      {"a JSON array", Fault::None, "[{\"flag\":1}]", false},
      {"an object without flag", Fault::None, "{}", false},
      {"a flag that is text", Fault::None, "{\"flag\":\"x\",\"msgcode\":4}", false},
      // An answer that states its flag twice, differently, says two things.
      {"a second flag saying the opposite after storing", Fault::TwoFlagsAfterActing, nullptr, true},
      {"a refusal whose second flag approves", Fault::None, "{\"flag\":0,\"msgcode\":7,\"flag\":1}", false},
  };
  startServer();
  auto form = showForm();
  ASSERT_TRUE(form);
  takeRequiredPhotos(*form);
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A different mobile for each row, so each application is new to the server.
    const std::string mobile = "1391234560" + std::to_string(row);
    fillForm(*form);
    form->mobileTextField()->setText(mobile);
    form->corpNameTextField()->setText("新开小店" + std::to_string(row));
    form->posNumberTextField()->setText("SN-LOST-000" + std::to_string(row));
    ++row;
    std::unique_ptr<kuvaro::testing::RawHttpServer> peer;
    if (c.peerReply) {
      peer = std::make_unique<kuvaro::testing::RawHttpServer>("application/json", c.peerReply);
      // The app is pointed at the peer, and the request manager is reset so it takes up the new
      // address.
      QVServerSettings::sharedSettings()->overrideForTesting(QVServerSettings::kUserDefaultServerURL,
                                                             peer->baseURL());
      QVRequestManager::resetForTesting();
    } else {
      form->didGetSmsVerifyCode(form->smsVerifyButton());
      ASSERT_TRUE(pumpUntil("the code in the outbox", [&] { return server->smsCodeFor(mobile).has_value(); }));
      form->smsVerifyCodeTextField()->setText(*server->smsCodeFor(mobile));
      // The local server gets an SMS code for the mobile first, then the fault that spoils the
      // reply to the send.
      server->setFault({c.fault, {}, 0, 1});
    }
    // The count before the send, so that exactly one more request can be checked.
    const int received = server->requestsReceived("/boss/merreg/register");
    form->didRegister(nullptr);
    auto alert = [] { return platform::ui::Application::shared()->topAlert(); };
    // The wait ends on either outcome, and the checks after it tell which one came.
    ASSERT_TRUE(pumpUntil("the send's end", [&] { return screenShows(QVToast::kNetworkErrorText) || alert(); }));
    EXPECT_TRUE(screenShows(QVToast::kNetworkErrorText)) << describeScreen();
    EXPECT_FALSE(alert()) << "no 注册失败 for an application maybe stored";
    if (peer) {
      EXPECT_EQ(peer->hits().size(), 1u) << "sent once";
    } else {
      EXPECT_EQ(server->requestsReceived("/boss/merreg/register"), received + 1) << "sent once";
      // The lookup finds the mobile only where the server stored the application.
      EXPECT_EQ(lookUp(mobile) != nullptr, c.stored);
    }
    EXPECT_EQ(topName(), "QVRegisterViewController") << "the form stays for the merchant to look";
    EXPECT_TRUE(platform::files::exists(*form->photoPath(1001))) << "the photos kept for another send";
    if (alert()) platform::ui::tapAlertButton(0);
    server->clearFault();
    pointAppAtServer();
    QVRequestManager::resetForTesting();
    // The server, its address and the request manager are put back, and the toast and SMS
    // countdown are allowed to run out so the next row starts with the button on.
    advance(QVRegisterViewController::kSmsCountdownSeconds + 1);  // the toast and the countdown end
  }
}

TEST_F(RegisterTest, ARefusedApplicationIsSentAgainFromItsRecord) {
  startServer();
  ASSERT_TRUE(server->setOpenStatus(kMobile, "3"));
  auto record = lookUp(kMobile);
  ASSERT_TRUE(record);
  record->examinationOptions = "身份证照片不清晰，请重新上传";
  // The test expects this type to select segment 1 of the form.
  record->merchantType = "5072";
  auto resources = QVResourceManager::defaultManager()->provinces();
  ASSERT_GT(resources.size(), 2u);
  const auto& province = resources[2];
  ASSERT_FALSE(province->cities.empty());
  const auto& city = province->cities.back();
  record->province = std::to_string(province->provinceId);  // by number
  record->city = city->name;                               // by name

  auto login = showScreen<QVLoginViewController>("QVLoginViewController");
  ASSERT_TRUE(login);
  auto form = QVFlowUtil::startRegisterAgainWithMerchantInfo<QVRegisterViewController>(record, nav, false);
  ASSERT_TRUE(form);
  advance(1);
  EXPECT_TRUE(form->isResubmit());
  EXPECT_EQ(form->merchantTypeSegmentedControl()->selectedSegmentIndex(), 1);
  EXPECT_EQ(form->feeRateTextField()->text(), "0.78") << "the prefill comes after the set-up's defaults";
  // Province index 2 and its last city are chosen in the picker.
  EXPECT_EQ(form->cityPicker()->selectedRowInComponent(0), 2);
  EXPECT_EQ(form->cityPicker()->selectedRowInComponent(1), static_cast<int>(province->cities.size()) - 1);
  EXPECT_EQ(form->mobileTextField()->text(), kMobile);
  auto hint = form->resubmitHintView();
  EXPECT_FALSE(hint->isHidden());
  const double textHeight = platform::graphics::measureText(record->examinationOptions,
                                                            form->resubmitHintLabel()->font(),
                                                            form->resubmitHintLabel()->bounds().width())
                                .height;
  // The hint is as tall as the measured text plus the form's padding, and the scroll view's top
  // inset is that same height.
  EXPECT_EQ(hint->frame().height(), textHeight + QVRegisterViewController::kHintPadding);
  EXPECT_EQ(form->scrollView()->contentInset().top, hint->frame().height());

  fillForm(*form);
  form->mobileTextField()->setText(kMobile);
  form->corpNameTextField()->setText("重新开张小店");
  form->posNumberTextField()->setText("SN-AGAIN-01");
  // 35 is above the cap minimum of 30 for this type.
  form->feeMaxAmountTextField()->setText("35");
  takeRequiredPhotos(*form);
  form->didGetSmsVerifyCode(form->smsVerifyButton());
  ASSERT_TRUE(pumpUntil("the code in the outbox", [&] { return server->smsCodeFor(kMobile).has_value(); }));
  form->smsVerifyCodeTextField()->setText(*server->smsCodeFor(kMobile));
  form->didRegister(nullptr);
  ASSERT_TRUE(pumpUntil("注册成功", [&] { return screenShows("注册成功"); })) << describeScreen();
  auto again = lookUp(kMobile);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->merchantName, "重新开张小店");
  EXPECT_EQ(again->openStatus, "1") << "the server took it as the re-submission of the refused merchant";
  // The same merchant id shows that the send updated the refused merchant rather than adding a new
  // one.
  EXPECT_EQ(again->merchantId.asInt(), record->merchantId.asInt());
}

}  // namespace
