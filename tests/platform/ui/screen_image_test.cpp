/*
 * Renders the key window and checks its pixels: a PNG written at screen size times scale, a
 * button's oversized image clipped to the button, popups over a dimmed screen, and the keyboard
 * shown only while a field is edited. The fixture's white root view is the baseline that every
 * non-white pixel is measured against. at() turns points into pixels through the image's scale.
 */
#include "platform/ui/screen_image.h"

#include <unistd.h>

#include <filesystem>

#include "platform/foundation/files.h"
#include "platform/graphics/codec.h"
#include "platform/ui/controls.h"
#include "platform/ui/view_controller.h"
#include "ui_fixture.h"

namespace platform::ui {
namespace {

using graphics::Image;
using graphics::Pixel;

class ScreenImageTest : public testing::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    window = std::make_shared<Window>();
    root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    root->view()->setBackgroundColor(Color::white());
  }
  // Truncates after scaling, so at scale 2 the point (30, 320) reads pixel (60, 640).
  static Pixel at(const Image& image, double x, double y) {
    return image.pixel(static_cast<int>(x * image.scale()), static_cast<int>(y * image.scale()));
  }
  std::shared_ptr<Window> window;
  std::shared_ptr<ViewController> root;
};

TEST_F(ScreenImageTest, WritesTheKeyWindowAtTheScreensPixelSize) {
  Screen::setSizeForTesting({320, 480});
  Screen::setScaleForTesting(2);
  auto box = View::make({10, 300, 40, 40});
  box->setBackgroundColor(Color::red());
  root->view()->addSubview(box);

  const auto folder = std::filesystem::temp_directory_path() / ("kuvaro-screen-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::string error;
  ASSERT_TRUE(writeScreenPng((folder / "screen.png").string(), &error)) << error;
  auto bytes = files::readFile(folder / "screen.png");
  ASSERT_TRUE(bytes);
  // Decoding at scale 2 lets at() map points as the screen did; at scale 1, (30, 320) would land
  // on white.
  auto image = graphics::decodePNG(*bytes, 2);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width(), 640);
  EXPECT_EQ(image->height(), 960);
  // (30, 320) is inside the box at x 10–50, y 300–340; (100, 320) is to its right on the white
  // root view.
  EXPECT_EQ(at(*image, 30, 320), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(at(*image, 100, 320), (Pixel{255, 255, 255, 255}));

  // A missing folder fails the write and fills error rather than creating the path.
  EXPECT_FALSE(writeScreenPng((folder / "missing" / "screen.png").string(), &error));
  EXPECT_FALSE(error.empty());
  std::filesystem::remove_all(folder);
}

TEST_F(ScreenImageTest, AButtonsImageLargerThanTheButtonStaysWithinIt) {
  Screen::setScaleForTesting(1);
  auto button = Button::make(Button::Type::custom, {50, 50, 100, 40});
  button->setImage(Image(300, 200, 1, Color::red()));
  root->view()->addSubview(button);
  const Image picture = root->view()->snapshot();
  // The button spans x 50–150 and y 50–90. Its centre is red, and one point beyond each edge stays
  // white.
  EXPECT_EQ(at(picture, 100, 70), (Pixel{255, 0, 0, 255}));
  for (auto [x, y] : {std::pair{20.0, 70.0}, {100.0, 30.0}, {100.0, 120.0}, {180.0, 70.0}})
    EXPECT_EQ(at(picture, x, y), (Pixel{255, 255, 255, 255})) << x << "," << y;
}

TEST_F(ScreenImageTest, AlertsAndSheetsLieOverTheDimmedScreen) {
  struct Case {
    const char* what;
    std::shared_ptr<AlertLike> popup;
    double panelY;  // a point inside its panel, clear of its texts
  };
  auto alert = std::make_shared<AlertView>("提示", "网络错误");
  alert->addButtonWithTitle("取消");
  alert->addButtonWithTitle("重试");
  auto sheet = std::make_shared<ActionSheet>("");
  sheet->addButtonWithTitle("拍照");
  sheet->setCancelButtonIndex(sheet->addButtonWithTitle("取消"));
  const Case cases[] = {{"alert", alert, 284}, {"sheet", sheet, 486}};
  for (const auto& c : cases) {
    Application::shared()->presentAlert(c.popup);
    const Image screen = renderScreen();
    const Pixel dimmed = at(screen, 4, 100), panel = at(screen, 30, c.panelY);
    // White under 40 % black is 255 × 0.6 = 153; the tolerance of 2 allows for rounding.
    EXPECT_NEAR(dimmed.r, 153, 2) << c.what << ": white under 40 % black";
    EXPECT_GT(panel.r, 240) << c.what;
    Application::shared()->dismissAlert(c.popup.get());
  }
}

TEST_F(ScreenImageTest, TheKeyboardLiesAcrossTheBottomWhileAFieldIsEdited) {
  Screen::setScaleForTesting(1);
  auto field = std::make_shared<TextField>(Rect{10, 100, 200, 30});
  root->view()->addSubview(field);
  auto pad = View::make({0, 0, 320, 180});
  pad->setBackgroundColor(Color::red());
  struct Case {
    const char* what;
    std::shared_ptr<View> inputView;
    double top;  // where the keyboard begins
  };
  // Each keyboard sits at the bottom of the 568-point screen, so its top is 568 minus its height.
  const Case cases[] = {{"the system keys", nullptr, 568 - kKeyboardHeight}, {"an input view", pad, 568 - 180}};
  const Pixel keyboard = at(renderScreen(), 2, 560);
  EXPECT_EQ(keyboard, (Pixel{255, 255, 255, 255})) << "no keyboard before editing";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    field->setInputView(c.inputView);
    ASSERT_TRUE(field->becomeFirstResponder());
    const Image screen = renderScreen();
    // White just above the top and not white just below places the keyboard's edge within two
    // points.
    EXPECT_EQ(at(screen, 2, c.top - 1), (Pixel{255, 255, 255, 255}));
    EXPECT_NE(at(screen, 2, c.top + 1), (Pixel{255, 255, 255, 255}));
    if (c.inputView) {
      EXPECT_EQ(at(screen, 160, c.top + 90), (Pixel{255, 0, 0, 255}));
    }
    ASSERT_TRUE(field->resignFirstResponder());
    // After resigning, the keyboard is gone and the same point is white again.
    EXPECT_EQ(at(renderScreen(), 2, c.top + 1), (Pixel{255, 255, 255, 255})) << "gone with the editing";
  }
}

}  // namespace
}  // namespace platform::ui
