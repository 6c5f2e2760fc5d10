/*
 * Tests drive the image picker controller and watch what its delegate receives, using Answers as a
 * recording delegate shared through the fixture. Each test builds a picker, sets its source type
 * and delegate, and then works it by calling pickImage directly, by presenting it in a window and
 * tapping its bar button, or by changing device availability through the static setters. Answers
 * keeps only the latest info dictionary and a cancel count, so the loop in the first test sees
 * each pick replace the one before.
 */
#include <memory>
#include <optional>

#include "platform/ui/image_picker.h"
#include "platform/ui/input.h"
#include "ui_fixture.h"

namespace platform::ui {
namespace {

using graphics::Image;
using Source = ImagePickerController::SourceType;

// Records instead of acting: picked is overwritten by each finished pick, and didCancel only
// counts, so nothing here ever dismisses the picker.
struct Answers : ImagePickerControllerDelegate {
  void didFinishPickingMedia(ImagePickerController&, const Dictionary& info) override { picked = info; }
  void didCancel(ImagePickerController&) override { ++cancels; }
  std::optional<Dictionary> picked;
  int cancels = 0;
};

class ImagePickerTest : public testing::UiTest {
 protected:
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
};

TEST_F(ImagePickerTest, APickAnswersTheMediaDictionaryOfItsSource) {
  // The orientation is set so that comparing the edited image with photo.upright() proves the
  // picker applied the orientation, not just copied the original.
  Image photo(4, 2, 1, graphics::Color::white());
  photo.setOrientation(graphics::ImageOrientation::right);
  struct Case {
    Source source;
    bool editing;
    bool hasEdited, hasURL;
  };
  // Camera with editing must yield an edited image and no reference URL; the photo library without
  // editing must yield no edited image but keep the URL given to pickImage.
  for (const Case& c : {Case{Source::camera, true, true, false}, Case{Source::photoLibrary, false, false, true}}) {
    auto picker = std::make_shared<ImagePickerController>();
    picker->setSourceType(c.source);
    picker->setAllowsEditing(c.editing);
    picker->setPickerDelegate(answers);
    ASSERT_TRUE(picker->pickImage(photo, "assets-library://asset/1.JPG"));
    // pickImage must call the delegate before it returns, otherwise there is no dictionary to
    // inspect.
    ASSERT_TRUE(answers->picked);
    const Dictionary& info = *answers->picked;
    EXPECT_EQ(info.get(kPickerMediaType).asString(), kMediaTypeImage);
    EXPECT_EQ(ImageObject::from(info.get(kPickerOriginalImage)), photo) << "the original as taken";
    auto edited = ImageObject::from(info.get(kPickerEditedImage));
    EXPECT_EQ(edited.has_value(), c.hasEdited);
    if (edited) {
      EXPECT_EQ(*edited, photo.upright()) << "the edited picture stands upright";
    }
    EXPECT_EQ(info.contains(kPickerReferenceURL), c.hasURL) << "a taken picture has no library URL";
  }
  // A picker for other media takes no still picture; an empty picture is none.
  auto movies = std::make_shared<ImagePickerController>();
  movies->setMediaTypes({"public.movie"});
  EXPECT_FALSE(movies->pickImage(photo));
  // A default-constructed Image is the empty picture, which even a picker with default settings
  // refuses.
  EXPECT_FALSE(std::make_shared<ImagePickerController>()->pickImage(Image()));
}

TEST_F(ImagePickerTest, IsPresentedLikeAnyScreenAndItsCancelButtonCancels) {
  auto window = std::make_shared<Window>();
  window->setRootViewController(std::make_shared<ViewController>());
  window->makeKeyAndVisible();
  // visiblePicker is static, so this checks the starting state before anything is presented.
  EXPECT_EQ(ImagePickerController::visiblePicker(), nullptr);
  auto picker = std::make_shared<ImagePickerController>();
  picker->setSourceType(Source::camera);
  picker->setPickerDelegate(answers);
  window->rootViewController()->presentViewController(picker, false);
  // Presentation is checked only after pump() has run the pending work.
  pump();
  EXPECT_EQ(ImagePickerController::visiblePicker(), picker);
  // The camera source's title text must appear in the screen description; the whole description is
  // printed on failure.
  EXPECT_NE(describeScreen().find("相机"), std::string::npos) << describeScreen();
  // The cancel control is the right bar button of the picker's top screen.
  auto item = picker->topViewController()->navigationItem()->rightBarButtonItem();
  ASSERT_TRUE(item);
  item->performTap();
  EXPECT_EQ(answers->cancels, 1);
  EXPECT_EQ(ImagePickerController::visiblePicker(), picker) << "the delegate dismisses it, not the picker";
}

TEST_F(ImagePickerTest, SourcesAndCamerasAreDeviceSettings) {
  EXPECT_TRUE(ImagePickerController::isSourceTypeAvailable(Source::camera));
  // Turning the camera source off also makes the rear camera unavailable and leaves the camera
  // with no media types, while the photo library still offers images.
  ImagePickerController::setSourceTypeAvailable(Source::camera, false);
  EXPECT_FALSE(ImagePickerController::isSourceTypeAvailable(Source::camera));
  EXPECT_FALSE(ImagePickerController::isCameraDeviceAvailable(ImagePickerController::CameraDevice::rear));
  EXPECT_TRUE(ImagePickerController::availableMediaTypes(Source::camera).empty());
  EXPECT_EQ(ImagePickerController::availableMediaTypes(Source::photoLibrary),
            (std::vector<std::string>{kMediaTypeImage}));
}

}  // namespace
}  // namespace platform::ui
