/*
 * Tests the block-based image picker and the QVFlowUtil starters that present one. The fixture
 * puts a plain QVViewController at the root of a navigation controller, and each test presents a
 * picker from it. recorder() hands out a completion that logs every call into calls. With each
 * call it stores whether any picker was still visible at that moment, which is how the tests tell
 * if the completion ran before or after the dismissal.
 */
#include <memory>
#include <optional>
#include <vector>

#include "app/ui/QVBlockImagePickerViewController.h"
#include "app/ui/QVFlowUtil.h"
#include "app/ui/QVViewController.h"
#include "app_ui_fixture.h"

namespace {

using app_ui_testing::AppUiTest;
using Picker = platform::ui::ImagePickerController;

class BlockImagePickerTest : public AppUiTest {
 protected:
  // The early return keeps startApp from running on a base fixture that already failed. advance(1)
  // lets the new root settle before any test presents on it.
  void SetUp() override {
    AppUiTest::SetUp();
    if (HasFatalFailure()) return;
    auto app = startApp();
    home = std::make_shared<QVViewController>();
    app->setRootViewController(QVFlowUtil::navigationControllerWithRootViewController(home), false);
    advance(1);
  }
  // Null when nothing is visible, and also when the visible picker is not a
  // QVBlockImagePickerViewController, because dynamic_pointer_cast yields null on a type mismatch.
  std::shared_ptr<QVBlockImagePickerViewController> shownPicker() const {
    return std::dynamic_pointer_cast<QVBlockImagePickerViewController>(Picker::visiblePicker());
  }
  struct Call {
    bool cancelled;
    platform::Dictionary info;
    bool pickerStillShown;
  };
  // The visibility flag is read inside the callback, so it shows the picker state at the moment of
  // the call rather than when the test resumes.
  QVFlowUtil::PickerCompletion recorder() {
    return [this](bool cancelled, const platform::Dictionary& info) {
      calls.push_back({cancelled, info, Picker::visiblePicker() != nullptr});
    };
  }
  std::shared_ptr<QVViewController> home;
  std::vector<Call> calls;
  // A 4 by 4 white image at scale 1. Its content never matters; the tests only need some image to
  // pick.
  platform::graphics::Image photo{4, 4, 1, platform::graphics::Color::white()};
};

TEST_F(BlockImagePickerTest, TheCompletionGetsTheWholeDictionaryAndThePickerStays) {
  auto picker = QVBlockImagePickerViewController::create();
  picker->setAllowsEditing(true);
  picker->setCompletion(recorder());
  home->presentViewController(picker, false);
  advance(1);

  // Cancelling is synchronous: the completion has already run by the next line, and its dictionary
  // is empty.
  picker->cancel();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].cancelled);
  EXPECT_TRUE(calls[0].info.empty());
  EXPECT_EQ(shownPicker(), picker) << "a picker with a completion never dismisses itself";

  // The info must carry all four keys. That includes the reference URL passed here and the edited
  // image, since editing was allowed above.
  ASSERT_TRUE(picker->pickImage(photo, "file:///photo.jpg"));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_FALSE(calls[1].cancelled);
  for (const char* key : {platform::ui::kPickerMediaType, platform::ui::kPickerOriginalImage,
                          platform::ui::kPickerEditedImage, platform::ui::kPickerReferenceURL}) {
    EXPECT_TRUE(calls[1].info.contains(key)) << key;
  }
  EXPECT_EQ(shownPicker(), picker);
}

TEST_F(BlockImagePickerTest, WithoutACompletionThePickerDismissesItself) {
  auto picker = QVBlockImagePickerViewController::create();
  home->presentViewController(picker, false);
  advance(1);
  // No completion is set, so the picker takes itself down. The removal needs one advance before
  // shownPicker reports null.
  picker->pickImage(photo);
  advance(1);
  EXPECT_EQ(shownPicker(), nullptr);
}

TEST_F(BlockImagePickerTest, StartersPresentAConfiguredPickerAndCallBackAfterTheDismissal) {
  // An empty completion makes the starter refuse. So does an unavailable camera below, and neither
  // refusal leaves a picker on screen.
  EXPECT_FALSE(QVFlowUtil::startPhotoPickerWithPresentingViewController(home, true, false, true, true, {}));
  Picker::setSourceTypeAvailable(Picker::SourceType::camera, false);
  EXPECT_FALSE(QVFlowUtil::startPhotoPickerWithPresentingViewController(home, true, false, true, true, recorder()));
  EXPECT_EQ(shownPicker(), nullptr);
  // Availability is set back so the camera start below can succeed.
  Picker::setSourceTypeAvailable(Picker::SourceType::camera, true);

  // These arguments give a front camera with editing on and images only, as the checks that follow
  // confirm.
  ASSERT_TRUE(QVFlowUtil::startPhotoPickerWithPresentingViewController(home, true, true, true, true, recorder()));
  advance(1);
  auto camera = shownPicker();
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->sourceType(), Picker::SourceType::camera);
  EXPECT_EQ(camera->cameraDevice(), Picker::CameraDevice::front);
  EXPECT_TRUE(camera->allowsEditing());
  EXPECT_EQ(camera->mediaTypes(), std::vector<std::string>{platform::ui::kMediaTypeImage});
  camera->pickImage(photo);
  advance(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].pickerStillShown) << "auto-dismiss: the completion comes after the dismissal";
  EXPECT_FALSE(calls[0].cancelled);

  // Without auto-dismiss the completion comes at once and the caller dismisses.
  ASSERT_TRUE(QVFlowUtil::startAlbumPickerWithPresentingViewController(home, false, false, true, recorder()));
  advance(1);
  auto library = shownPicker();
  ASSERT_TRUE(library);
  EXPECT_EQ(library->sourceType(), Picker::SourceType::photoLibrary);
  library->cancel();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[1].cancelled);
  EXPECT_TRUE(calls[1].pickerStillShown);
}

}  // namespace
