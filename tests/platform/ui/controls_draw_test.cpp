// The controls a person reads a value from are drawn, not left blank: the
// picker's and the date picker's wheels, the slider and the spinner.

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/date_format.h"
#include "platform/graphics/font.h"
#include "platform/ui/controls.h"
#include "ui_fixture.h"

namespace platform::ui {
namespace {

using graphics::Image;
using graphics::Pixel;

class ControlsDrawTest : public testing::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    if (!graphics::fontAvailable()) GTEST_SKIP() << "no font installed";
  }
  // `view` drawn alone over white, at the screen's scale.
  static Image drawn(const std::shared_ptr<View>& view) {
    view->setBackgroundColor(Color::white());
    return view->snapshot();
  }
  static Pixel at(const Image& image, double x, double y) {
    return image.pixel(static_cast<int>(x * image.scale()), static_cast<int>(y * image.scale()));
  }
  // The darkest red value in a band of points (255: nothing drawn).
  static int darkest(const Image& image, const Rect& band) {
    int least = 255;
    const double s = image.scale();
    for (int y = std::max(0, static_cast<int>(band.minY() * s)); y < std::min(image.height(), static_cast<int>(band.maxY() * s)); ++y)
      for (int x = std::max(0, static_cast<int>(band.minX() * s)); x < std::min(image.width(), static_cast<int>(band.maxX() * s)); ++x)
        least = std::min<int>(least, image.pixel(x, y).r);
    return least;
  }
  // Runs of columns with ink (red below 160) in a band, gaps narrower than
  // `gap` points joined: the separate texts in the band, left to right.
  static std::vector<std::pair<double, double>> inkRuns(const Image& image, const Rect& band, double gap) {
    std::vector<std::pair<double, double>> runs;
    const double s = image.scale();
    for (int x = std::max(0, static_cast<int>(band.minX() * s)); x < std::min(image.width(), static_cast<int>(band.maxX() * s)); ++x) {
      bool ink = false;
      for (int y = static_cast<int>(band.minY() * s); y < static_cast<int>(band.maxY() * s) && !ink; ++y)
        ink = image.pixel(x, y).r < 160;
      if (!ink) continue;
      if (!runs.empty() && x / s - runs.back().second < gap)
        runs.back().second = (x + 1) / s;
      else
        runs.emplace_back(x / s, (x + 1) / s);
    }
    return runs;
  }
};

// Two columns of rows titled by column and row.
class Wheels : public PickerViewDataSource, public PickerViewDelegate {
 public:
  int numberOfComponents(PickerView&) override { return 2; }
  int numberOfRows(PickerView&, int component) override { return component == 0 ? 3 : 6; }
  std::string titleForRow(PickerView&, int row, int component) override {
    return std::string(component == 0 ? "省" : "市") + std::to_string(row);
  }
};

TEST_F(ControlsDrawTest, APickerShowsEachColumnsSelectedRowWithFainterNeighbours) {
  auto wheels = std::make_shared<Wheels>();
  auto picker = std::make_shared<PickerView>(Rect{0, 0, 320, 216});
  picker->setDataSource(wheels);
  picker->setDelegate(wheels);
  picker->selectRow(0, 0);
  picker->selectRow(3, 1);
  const Image image = drawn(picker);
  const double rowHeight = 44, middle = 108;
  auto row = [&](int column, int offset) {
    return Rect{column * 160.0, middle - rowHeight / 2 + offset * rowHeight + 2, 160, rowHeight - 4};
  };
  for (int column : {0, 1}) {
    SCOPED_TRACE(column);
    EXPECT_LT(darkest(image, row(column, 0)), 60) << "the selected row in black";
    const int below = darkest(image, row(column, 1));
    EXPECT_LT(below, 230) << "the next row shows";
    EXPECT_GT(below, 100) << "fainter than the selected row";
    EXPECT_EQ(inkRuns(image, row(column, 0), 4).size(), 1u) << "one title, centred in its column";
  }
  EXPECT_EQ(darkest(image, row(0, -1)), 255) << "nothing above the first row";
  EXPECT_LT(darkest(image, row(1, -1)), 230) << "the row above the selected one";
  EXPECT_LT(darkest(image, row(1, -2)), 245) << "and the one above it";

  // Another row picked turns the wheel: the title in the middle changes.
  picker->pickRow(1, 0);
  EXPECT_NE(drawn(picker), image);
}

TEST_F(ControlsDrawTest, ADatePickerShowsTheColumnsOfItsModeAtItsDate) {
  DateFormatter::setDefaultTimeZone(TimeZone::fixed(8 * 3600));
  const DateFormatter day("yyyy-MM-dd HH:mm");
  auto picker = std::make_shared<DatePicker>(Rect{0, 0, 320, 216});
  picker->setDate(*day.date("2026-01-05 09:30"));
  const Rect selectedRow{0, 108 - 20, 320, 40};
  struct Case {
    DatePicker::Mode mode;
    size_t columns;  // 2026年 1月 5日; 09 30; 1月5日 周一 09 30; 9 小时 30 分钟
  } cases[] = {{DatePicker::Mode::date, 3},
               {DatePicker::Mode::time, 2},
               {DatePicker::Mode::dateAndTime, 3},
               {DatePicker::Mode::countDownTimer, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    picker->setMode(c.mode);
    const Image image = drawn(picker);
    EXPECT_EQ(inkRuns(image, selectedRow, 14).size(), c.columns);
    EXPECT_LT(darkest(image, selectedRow), 60);
    EXPECT_LT(darkest(image, selectedRow.offsetBy(0, -44)), 230) << "the wheel's rows above";
    EXPECT_GT(darkest(image, selectedRow.offsetBy(0, -44)), 100) << "fainter";
    // A day and a minute on, the wheels turn.
    picker->setDate(*day.date("2026-01-06 09:31"));
    EXPECT_NE(drawn(picker), image);
    picker->setDate(*day.date("2026-01-05 09:30"));
  }
}

TEST_F(ControlsDrawTest, ASliderFillsItsTrackUpToTheThumbAtItsValue) {
  auto slider = std::make_shared<Slider>(Rect{0, 0, 228, 30});
  slider->setMinimumValue(10);
  slider->setMaximumValue(110);
  slider->setValue(35);  // a quarter: the thumb's centre at 14 + 200 / 4
  Image image = drawn(slider);
  const Pixel filled = at(image, 5, 15), rest = at(image, 220, 15), thumb = at(image, 64, 15);
  EXPECT_LT(filled.r, 60);
  EXPECT_GT(filled.b, 200) << "the minimum track, blue";
  EXPECT_NEAR(rest.r, 0xB6, 12);
  EXPECT_NEAR(rest.b, 0xB6, 12) << "the rest of the track, grey";
  EXPECT_EQ(thumb, (Pixel{255, 255, 255, 255})) << "the white thumb over the track";
  EXPECT_LT(darkest(image, {64 - 15, 0, 30, 6}), 235) << "the thumb's rim";
  EXPECT_EQ(at(image, 5, 4), (Pixel{255, 255, 255, 255})) << "a thin track";

  slider->setMinimumTrackTintColor(Color::red());
  slider->setValue(85);  // three quarters
  image = drawn(slider);
  EXPECT_EQ(at(image, 100, 15).r, 255);
  EXPECT_LT(at(image, 100, 15).g, 40) << "filled past the old place, in the tint";
  EXPECT_EQ(at(image, 164, 15), (Pixel{255, 255, 255, 255})) << "the thumb moved";
}

TEST_F(ControlsDrawTest, ASpinnerShowsItsSpokesWhileAnimating) {
  auto box = std::make_shared<View>(Rect{0, 0, 60, 60});
  box->setBackgroundColor(Color::black());
  auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::white);
  spinner->setFrame({20, 20, 20, 20});
  box->addSubview(spinner);
  auto lightest = [&] {
    const Image image = box->snapshot();
    int most = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) most = std::max<int>(most, image.pixel(x, y).r);
    return most;
  };
  auto spokeAt = [&](double x, double y) { return at(box->snapshot(), x, y).r; };
  EXPECT_EQ(lightest(), 0) << "stopped: hidden";
  spinner->startAnimating();
  EXPECT_GT(lightest(), 200) << "white spokes";
  EXPECT_GT(spokeAt(30, 22.5), 200) << "the leading spoke at the top";
  EXPECT_EQ(spokeAt(30, 30), 0) << "a ring: nothing at the centre";
  EXPECT_GT(spokeAt(30, 37.5), 40) << "the spoke opposite, fainter";
  EXPECT_LT(spokeAt(30, 37.5), spokeAt(30, 22.5));
  spinner->stopAnimating();
  EXPECT_EQ(lightest(), 0) << "stopped again: hidden";
  spinner->setHidesWhenStopped(false);
  EXPECT_GT(lightest(), 200) << "shown still when it does not hide";

  // The gray style draws grey spokes over a light box.
  box->setBackgroundColor(Color::white());
  spinner->setStyle(ActivityIndicatorView::Style::gray);
  spinner->startAnimating();
  const Pixel spoke = at(box->snapshot(), 30, 22.5);
  EXPECT_NEAR(spoke.r, 128, 20);
  EXPECT_EQ(spoke.r, spoke.b);
}

}  // namespace
}  // namespace platform::ui
