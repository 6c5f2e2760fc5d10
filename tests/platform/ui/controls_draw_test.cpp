// The controls a person reads a value from are drawn, not left blank: the
// picker's and the date picker's wheels, the slider, the spinner, the
// segmented control and the tab bar; and every view that describes itself
// on the screen also shows something in a picture of it.

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/foundation/date_format.h"
#include "platform/graphics/font.h"
#include "platform/ui/bars.h"
#include "platform/ui/controls.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/scroll_view.h"
#include "ui_fixture.h"

namespace platform::ui {
namespace {

using graphics::Image;
using graphics::Pixel;

// Snapshot pictures are read in points and turned into pixels through the image's scale.
class ControlsDrawTest : public testing::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // Titles need a font to draw, and without one every text check would fail, so the test is
    // skipped instead.
    if (!graphics::fontAvailable()) GTEST_SKIP() << "no font installed";
  }
  // `view` drawn alone over white, at the screen's scale.
  static Image drawn(const std::shared_ptr<View>& view) {
    // A white background makes 255 the value of every untouched pixel, which darkest and inkRuns
    // rely on.
    view->setBackgroundColor(Color::white());
    return view->snapshot();
  }
  static Pixel at(const Image& image, double x, double y) {
    // Points are multiplied by the scale and truncated: at scale 2, point (5, 15) reads pixel (10,
    // 30).
    return image.pixel(static_cast<int>(x * image.scale()), static_cast<int>(y * image.scale()));
  }
  // The darkest red value in a band of points (255: nothing drawn).
  static int darkest(const Image& image, const Rect& band) {
    // Starting at 255 means an empty band, or one that is fully white, reports 255.
    int least = 255;
    const double s = image.scale();
    // The band is clipped to the image on both axes, so only the part of a band that lies inside
    // the picture is read.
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
      // A column joins the last run when it starts less than gap points after that run's end. With
      // gap 4 at scale 2, ink at points 10.0 and 13.5 forms one run (13.5 − 10.5 = 3); ink at 10.0
      // and 15.0 forms two (4.5).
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
  // Column 0 has 3 rows and column 1 has 6, so column 0 has no row above row 0, while column 1 at
  // row 3 has rows 2 and 1 above it.
  int numberOfRows(PickerView&, int component) override { return component == 0 ? 3 : 6; }
  std::string titleForRow(PickerView&, int row, int component) override {
    // Each title is a fixed character per column plus the row number, so every row's title
    // differs.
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
  // The test takes rows to be 44 points high, with the wheel centred at 108, half of the 216-point
  // height.
  const double rowHeight = 44, middle = 108;
  auto row = [&](int column, int offset) {
    // Each band is inset 2 points at the top and bottom so that it does not catch ink from a
    // neighbouring row: row(1, 0) is x 160, y 88, 160 by 40.
    return Rect{column * 160.0, middle - rowHeight / 2 + offset * rowHeight + 2, 160, rowHeight - 4};
  };
  for (int column : {0, 1}) {
    SCOPED_TRACE(column);
    EXPECT_LT(darkest(image, row(column, 0)), 60) << "the selected row in black";
    const int below = darkest(image, row(column, 1));
    EXPECT_LT(below, 230) << "the next row shows";
    EXPECT_GT(below, 100) << "fainter than the selected row";
    // A gap of 4 joins the characters of one title into a single run.
    EXPECT_EQ(inkRuns(image, row(column, 0), 4).size(), 1u) << "one title, centred in its column";
  }
  // Column 0 is on its row 0, so its band above is empty and stays pure white.
  EXPECT_EQ(darkest(image, row(0, -1)), 255) << "nothing above the first row";
  EXPECT_LT(darkest(image, row(1, -1)), 230) << "the row above the selected one";
  // Two rows above in column 1 is row 1, checked with a looser limit than the row directly above.
  EXPECT_LT(darkest(image, row(1, -2)), 245) << "and the one above it";

  // Another row picked turns the wheel: the title in the middle changes.
  picker->pickRow(1, 0);
  // The whole images are compared, so any change in the drawing counts.
  EXPECT_NE(drawn(picker), image);
}

TEST_F(ControlsDrawTest, ADatePickerShowsTheColumnsOfItsModeAtItsDate) {
  // A fixed zone of +8 hours makes the parsed date and the drawn one agree whatever the machine's
  // own zone is.
  DateFormatter::setDefaultTimeZone(TimeZone::fixed(8 * 3600));
  const DateFormatter day("yyyy-MM-dd HH:mm");
  auto picker = std::make_shared<DatePicker>(Rect{0, 0, 320, 216});
  picker->setDate(*day.date("2026-01-05 09:30"));
  // A 40-point band centred on the middle of the 216-point wheel, from y 88 to 128.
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
    // A gap of 14 joins the characters within a column but keeps the columns apart, so the run
    // count equals the number of columns for the mode.
    EXPECT_EQ(inkRuns(image, selectedRow, 14).size(), c.columns);
    EXPECT_LT(darkest(image, selectedRow), 60);
    // offsetBy(0, -44) moves the band up by one row.
    EXPECT_LT(darkest(image, selectedRow.offsetBy(0, -44)), 230) << "the wheel's rows above";
    EXPECT_GT(darkest(image, selectedRow.offsetBy(0, -44)), 100) << "fainter";
    // A day and a minute on, the wheels turn.
    picker->setDate(*day.date("2026-01-06 09:31"));
    EXPECT_NE(drawn(picker), image);
    // The first date is restored so that the next mode starts from the same picture.
    picker->setDate(*day.date("2026-01-05 09:30"));
  }
}

TEST_F(ControlsDrawTest, ASliderFillsItsTrackUpToTheThumbAtItsValue) {
  auto slider = std::make_shared<Slider>(Rect{0, 0, 228, 30});
  slider->setMinimumValue(10);
  // The range runs from 10 to 110, so 35 is (35 − 10) / 100, a quarter of the way.
  slider->setMaximumValue(110);
  slider->setValue(35);  // a quarter: the thumb's centre at 14 + 200 / 4
  Image image = drawn(slider);
  // The samples lie on the track's centre line, y 15: x 5 is left of the thumb, x 220 is right of
  // it, and x 64 is the thumb's centre.
  const Pixel filled = at(image, 5, 15), rest = at(image, 220, 15), thumb = at(image, 64, 15);
  EXPECT_LT(filled.r, 60);
  EXPECT_GT(filled.b, 200) << "the minimum track, blue";
  EXPECT_NEAR(rest.r, 0xB6, 12);
  EXPECT_NEAR(rest.b, 0xB6, 12) << "the rest of the track, grey";
  EXPECT_EQ(thumb, (Pixel{255, 255, 255, 255})) << "the white thumb over the track";
  // A 30-point box centred on x 64, across the top 6 points, where only the thumb's rim can draw.
  EXPECT_LT(darkest(image, {64 - 15, 0, 30, 6}), 235) << "the thumb's rim";
  // At y 4, above the track, nothing is drawn at x 5.
  EXPECT_EQ(at(image, 5, 4), (Pixel{255, 255, 255, 255})) << "a thin track";

  slider->setMinimumTrackTintColor(Color::red());
  // The thumb moves to 14 + 200 × 3/4 = 164, so x 100 now falls in the filled part of the track.
  slider->setValue(85);  // three quarters
  image = drawn(slider);
  EXPECT_EQ(at(image, 100, 15).r, 255);
  EXPECT_LT(at(image, 100, 15).g, 40) << "filled past the old place, in the tint";
  EXPECT_EQ(at(image, 164, 15), (Pixel{255, 255, 255, 255})) << "the thumb moved";
}

TEST_F(ControlsDrawTest, ASpinnerShowsItsSpokesWhileAnimating) {
  auto box = std::make_shared<View>(Rect{0, 0, 60, 60});
  // The black box lets the white spokes stand out; snapshot draws the box with the spinner as its
  // subview.
  box->setBackgroundColor(Color::black());
  auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::white);
  spinner->setFrame({20, 20, 20, 20});
  box->addSubview(spinner);
  // This is the brightest red value anywhere in the picture; 0 means nothing but the black box
  // shows.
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
  // The spinner spans 20 to 40 on both axes. (30, 22.5) lies on the top spoke and (30, 37.5) on
  // the bottom one, each 7.5 points from the centre at (30, 30).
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
  // The gray style's spokes read near mid grey, with red equal to blue.
  EXPECT_NEAR(spoke.r, 128, 20);
  EXPECT_EQ(spoke.r, spoke.b);
}


// How far a pixel is from blue (0x007AFF): small for the system blue.
bool isBlue(Pixel p) { return p.r < 60 && p.g > 90 && p.g < 160 && p.b > 220; }

// Pixels of the system blue, and of near white, in a band of points.
std::pair<int, int> blueAndWhite(const Image& image, const Rect& band) {
  // Both counts are taken in one pass; no pixel is counted twice, since isBlue needs red below 60
  // and near white needs red above 240.
  int blue = 0, white = 0;
  const double s = image.scale();
  for (int y = static_cast<int>(band.minY() * s); y < static_cast<int>(band.maxY() * s); ++y)
    for (int x = static_cast<int>(band.minX() * s); x < static_cast<int>(band.maxX() * s); ++x) {
      const Pixel p = image.pixel(x, y);
      if (isBlue(p)) ++blue;
      if (p.r > 240 && p.g > 240 && p.b > 240) ++white;
    }
  return {blue, white};
}

TEST_F(ControlsDrawTest, ASegmentedControlFillsTheChosenSegmentWithItsTitleInWhite) {
  auto segments = std::make_shared<SegmentedControl>(std::vector<std::string>{"标准类", "封顶类"});
  segments->setFrame({0, 0, 200, 30});
  segments->setSelectedSegmentIndex(0);
  Image image = drawn(segments);
  // Title boxes centred in each 100-point half of the 200-point control: x 30 to 70 and x 130 to
  // 170, from y 6 to 24.
  const Rect firstTitle{30, 6, 40, 18}, secondTitle{130, 6, 40, 18};
  // x 8 lies inside the first segment and clear of its title.
  EXPECT_TRUE(isBlue(at(image, 8, 15))) << "the chosen segment is filled";
  EXPECT_EQ(at(image, 108, 15), (Pixel{255, 255, 255, 255})) << "the other is not";
  EXPECT_GT(blueAndWhite(image, firstTitle).second, 20) << "the chosen title, white on the fill";
  EXPECT_GT(blueAndWhite(image, secondTitle).first, 20) << "the other title, in blue";
  // Half-point rows at the top and bottom edges fall on the outline.
  EXPECT_TRUE(isBlue(at(image, 150, 0.5))) << "the outline";
  EXPECT_TRUE(isBlue(at(image, 150, 29.5)));
  // x 100 is the seam between the two halves.
  EXPECT_TRUE(isBlue(at(image, 100, 3))) << "the line between the segments";
  // The corner pixel lies outside the rounded outline, so it shows the opaque white background.
  EXPECT_EQ(at(image, 0.2, 0.2).a, 255);
  EXPECT_GT(at(image, 0.2, 0.2).r, 200) << "rounded corners";

  segments->tapSegment(1);  // as "pick … 1" chooses 封顶类
  image = drawn(segments);
  EXPECT_EQ(at(image, 8, 15), (Pixel{255, 255, 255, 255}));
  EXPECT_TRUE(isBlue(at(image, 108, 15)));
  EXPECT_GT(blueAndWhite(image, secondTitle).second, 20);
  EXPECT_GT(blueAndWhite(image, firstTitle).first, 20);

  segments->setTintColor(Color::red());
  image = drawn(segments);
  // With a red tint, the chosen segment (now segment 1) is filled with full red and low green.
  EXPECT_EQ(at(image, 108, 15).r, 255);
  EXPECT_LT(at(image, 108, 15).g, 40) << "the tint fills the chosen segment";
  segments->setEnabled(false);
  // While disabled, green rises above 100, which means the red fill is mixed toward the white
  // page.
  EXPECT_GT(at(drawn(segments), 108, 15).g, 100) << "faded while disabled";
}

// A disabled button reads as one: drawn faded, its background with it, and in
// the title colour of its disabled state, whether it is a filled button (the
// registration's 获取验证码 while its code is sent) or a title alone.
TEST_F(ControlsDrawTest, ADisabledButtonIsDrawnFaded) {
  // On a white page, enabled then disabled.
  auto drawnBoth = [](const std::shared_ptr<Button>& button) {
    // A white page the size of the button sits behind it, so faded colours blend toward white and
    // can be checked as numbers.
    auto page = std::make_shared<View>(button->frame());
    page->setBackgroundColor(Color::white());
    page->addSubview(button);
    const Image enabled = page->snapshot();
    // The same page is snapshotted before and after disabling; the pair holds the enabled picture
    // first.
    button->setEnabled(false);
    return std::make_pair(enabled, page->snapshot());
  };
  const Rect title{10, 8, 100, 24};

  auto filled = Button::make(Button::Type::custom, {0, 0, 120, 40});
  filled->setTitle("获取验证码");
  filled->setTitleColor(Color::white());
  filled->setTitleColor(Color::fromHex(0xEEEEEE), ControlState::disabled);
  filled->setBackgroundColor(Color::fromHex(0xE8473C));
  auto [enabled, disabled] = drawnBoth(filled);
  // The point (4, 4) lies outside the title, so it shows only the background colour.
  EXPECT_EQ(at(enabled, 4, 4), (Pixel{0xE8, 0x47, 0x3C, 255}));
  const Pixel faded = at(disabled, 4, 4);
  // The test expects half opacity over white, which gives each channel's midpoint with 255: red
  // 0xE8 = 232 gives (232 + 255) / 2 = 243, and green 71 gives 163.
  EXPECT_NEAR(faded.r, (0xE8 + 255) / 2, 2) << "the background faded over the page";
  EXPECT_NEAR(faded.g, (0x47 + 255) / 2, 2);

  auto plain = Button::make(Button::Type::system, {0, 0, 120, 40});
  plain->setTitle("重新发送");
  std::tie(enabled, disabled) = drawnBoth(plain);
  // An enabled system button's title draws dark enough to fall below 60.
  EXPECT_LT(darkest(enabled, title), 60) << "the title in full";
  EXPECT_GT(darkest(disabled, title), 100) << "the title faded";
}

TEST_F(ControlsDrawTest, ATabBarShowsEachItemsPictureAndTitleTheChosenOneTinted) {
  auto bar = std::make_shared<TabBar>();
  bar->setFrame({0, 0, 300, 49});
  // A plain black picture; the checks below expect the bar to redraw it grey for the other items
  // and in the tint for the chosen one.
  const Image square(20, 20, 1, Color::black());
  std::vector<std::shared_ptr<TabBarItem>> items;
  // Three items share 300 points, so the items are centred at 50, 150 and 250.
  for (const char* title : {"收款", "交易", "设置"}) items.push_back(std::make_shared<TabBarItem>(title, square));
  bar->setItems(items);
  bar->setSelectedItem(items[1]);
  Image image = bar->snapshot();
  const Pixel background = at(image, 2, 25);
  EXPECT_EQ(background.r, 0xF7) << "the bar's light grey";
  // At y 0.2 the top pixel row is darker than the background: that row is the hairline.
  EXPECT_LT(at(image, 2, 0.2).r, 0xF7) << "under a hairline";
  // y 19 falls inside each item's picture.
  const Pixel other = at(image, 50, 19), chosen = at(image, 150, 19), last = at(image, 250, 19);
  EXPECT_TRUE(isBlue(chosen)) << "the chosen item's picture in the tint";
  EXPECT_NEAR(other.r, 0x92, 8);
  EXPECT_EQ(other.r, other.b) << "the others grey";
  EXPECT_EQ(other, last);
  const Rect titles{0, 36, 300, 12};
  const auto runs = inkRuns(image, titles, 6);
  ASSERT_EQ(runs.size(), 3u) << "a title under each picture";
  // Each title run's midpoint must lie within 4 points of its item's centre, 50 + 100 × i.
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR((runs[i].first + runs[i].second) / 2, 50 + 100 * i, 4);
  EXPECT_GT(blueAndWhite(image, {100, 36, 100, 12}).first, 10) << "the chosen title in the tint";
  // The first title, which is not chosen, has no tinted pixels.
  EXPECT_EQ(blueAndWhite(image, {0, 36, 100, 12}).first, 0);

  bar->setTintColor(Color::black());  // as the app's appearance sets it
  bar->setSelectedItem(items[2]);
  image = bar->snapshot();
  // With a black tint and the third item chosen, that item's picture turns dark.
  EXPECT_LT(at(image, 250, 19).r, 30) << "the chosen item in the tint";
  // The item chosen before goes back to grey.
  EXPECT_NEAR(at(image, 150, 19).r, 0x92, 8);
}

// A view class that has lines in the screen description shows something
// in a picture of it too, so that `snap` never shows an empty area where
// `screen` lists content. Each class with content, drawn alone: more than
// its background (the commonest colour of its picture) is painted. A view
// whose content comes on the main loop's next pass (the web view's page) has
// it once the loop has run.
struct Described {
  const char* name;
  // make builds the view. Any objects the case must keep alive, such as data sources, go into
  // keep, which the test holds for the whole case.
  std::function<std::shared_ptr<View>(std::vector<std::shared_ptr<void>>& keep)> make;
  // The colour set before the snapshot; only the page control's case uses black.
  Color background = Color::white();
};

class OneRowOneItem : public TableViewDataSource, public CollectionViewDataSource {
 public:
  // Every section has 3 rows and 4 items, whatever section is asked for.
  int numberOfRows(TableView&, int) override { return 3; }
  std::shared_ptr<TableViewCell> cellForRow(TableView&, IndexPath path) override {
    auto cell = std::make_shared<TableViewCell>(TableViewCell::Style::defaultStyle, "row");
    cell->textLabel()->setText("第" + std::to_string(path.row) + "行");
    return cell;
  }
  int numberOfItems(CollectionView&, int) override { return 4; }
  std::shared_ptr<CollectionViewCell> cellForItem(CollectionView&, IndexPath path) override {
    return itemCell("项" + std::to_string(path.row));
  }
  // Static, so that the lone CollectionViewCell case builds its cell the same way the collection
  // view's cells are built.
  static std::shared_ptr<CollectionViewCell> itemCell(const std::string& text) {
    auto cell = std::make_shared<CollectionViewCell>();
    cell->setFrame({0, 0, 80, 40});
    auto label = std::make_shared<Label>(Rect{0, 0, 80, 40});
    label->setText(text);
    cell->contentView()->addSubview(label);
    return cell;
  }
};

// Each name must equal the class name the view reports, as the test checks.
std::vector<Described> describedViews() {
  return {
      {"Label", [](auto&) { auto v = std::make_shared<Label>(Rect{0, 0, 120, 30}); v->setText("商户类型"); return v; }},
      {"Button",
       [](auto&) {
         auto v = Button::make(Button::Type::system, {0, 0, 120, 40});
         v->setTitle("注册");
         return v;
       }},
      {"TextField",
       [](auto&) { auto v = std::make_shared<TextField>(Rect{0, 0, 200, 30}); v->setText("13800138000"); return v; }},
      {"TextView",
       [](auto&) { auto v = std::make_shared<TextView>(Rect{0, 0, 200, 60}); v->setText("备注"); return v; }},
      {"Switch", [](auto&) { return std::make_shared<Switch>(Rect{0, 0, 51, 31}); }},
      {"SegmentedControl",
       [](auto&) {
         auto v = std::make_shared<SegmentedControl>(std::vector<std::string>{"标准类", "封顶类"});
         v->setFrame({0, 0, 195, 28});
         v->setSelectedSegmentIndex(0);
         return v;
       }},
      {"Slider", [](auto&) { auto v = std::make_shared<Slider>(Rect{0, 0, 200, 30}); v->setValue(0.5f); return v; }},
      {"PageControl",
       [](auto&) {
         auto v = std::make_shared<PageControl>(Rect{0, 0, 120, 20});
         v->setNumberOfPages(6);
         return v;
       },
       Color::black()},
      {"ActivityIndicatorView",
       [](auto&) {
         auto v = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::gray);
         v->startAnimating();
         return v;
       }},
      {"PickerView",
       [](auto& keep) {
         auto wheels = std::make_shared<Wheels>();
         keep.push_back(wheels);
         auto v = std::make_shared<PickerView>(Rect{0, 0, 320, 216});
         v->setDataSource(wheels);
         v->setDelegate(wheels);
         return v;
       }},
      {"DatePicker", [](auto&) { return std::make_shared<DatePicker>(Rect{0, 0, 320, 216}); }},
      {"NavigationBar",
       [](auto&) {
         auto v = std::make_shared<NavigationBar>(Rect{0, 0, 320, 44});
         v->pushItem(std::make_shared<NavigationItem>("登录"));
         // Two pushed items give the bar a back item as well as a title.
         v->pushItem(std::make_shared<NavigationItem>("注册"));  // "back" to 登录
         return v;
       }},
      {"TabBar",
       [](auto&) {
         auto v = std::make_shared<TabBar>();
         v->setItems({std::make_shared<TabBarItem>("收款", Image(20, 20, 1, Color::black())),
                      std::make_shared<TabBarItem>("设置", Image(20, 20, 1, Color::black()))});
         v->setSelectedItem(v->items().front());
         return v;
       }},
      {"TableViewCell",
       [](auto&) {
         auto v = std::make_shared<TableViewCell>(TableViewCell::Style::defaultStyle, "row");
         v->setFrame({0, 0, 320, 44});
         v->textLabel()->setText("交易管理");
         return v;
       }},
      {"TableView",
       [](auto& keep) {
         auto rows = std::make_shared<OneRowOneItem>();
         keep.push_back(rows);
         auto v = std::make_shared<TableView>(Rect{0, 0, 320, 200});
         // The cast picks the TableViewDataSource base, since OneRowOneItem has two data-source
         // bases.
         v->setDataSource(std::static_pointer_cast<TableViewDataSource>(rows));
         v->reloadData();
         return v;
       }},
      {"CollectionViewCell", [](auto&) { return OneRowOneItem::itemCell("即时提取"); }},
      {"CollectionView",
       [](auto& keep) {
         auto rows = std::make_shared<OneRowOneItem>();
         keep.push_back(rows);
         auto v = std::make_shared<CollectionView>(Rect{0, 0, 320, 200});
         // Each cell is 80 by 40, the same size as the frame itemCell gives it.
         v->setItemSize({80, 40});
         v->setDataSource(std::static_pointer_cast<CollectionViewDataSource>(rows));
         v->reloadData();
         return v;
       }},
      {"WebView",
       [](auto&) {
         auto v = std::make_shared<WebView>(Rect{0, 0, 320, 200});
         // The page only shows once the main loop has run, which the test does with pump before
         // drawing.
         v->loadHTMLString("<h1>如何扫码收款</h1><ol><li>输入本次收款金额</li></ol>");
         return v;
       }},
  };
}

TEST_F(ControlsDrawTest, EveryViewThatDescribesItselfShowsMoreThanItsBackground) {
  for (const Described& c : describedViews()) {
    SCOPED_TRACE(c.name);
    std::vector<std::shared_ptr<void>> keep;
    const std::shared_ptr<View> view = c.make(keep);
    // The main loop runs once before describing and drawing, so content that arrives on the next
    // pass is in place.
    pump();
    // A case whose name does not match the class the view reports fails here, rather than testing
    // the wrong class.
    ASSERT_EQ(view->classInfo().name(), std::string(c.name));
    ScreenDescription lines;
    view->describeTree(lines);
    ASSERT_FALSE(lines.lines.empty()) << "the case has content to describe";
    // The background is set after the description is taken and before the snapshot.
    view->setBackgroundColor(c.background);
    const Image image = view->snapshot();
    std::map<uint32_t, int> counts;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const Pixel p = image.pixel(x, y);
        // The key is 0xRRGGBB; alpha is left out, so pixels that differ only in alpha count as one
        // colour.
        ++counts[(uint32_t{p.r} << 16) | (uint32_t{p.g} << 8) | p.b];
      }
    const auto commonest = std::max_element(counts.begin(), counts.end(),
                                            [](const auto& a, const auto& b) { return a.second < b.second; });
    // This counts the pixels not of the commonest colour. At scale 1, a 120 by 30 label has 3600
    // pixels; if 3500 of them are background, 100 are painted, which passes the limit of 40.
    const int painted = image.width() * image.height() - commonest->second;
    EXPECT_GT(painted, 40) << "drawn: " << painted << " pixels besides the background; described as\n"
                           << lines.lines.front();
  }
}

}  // namespace
}  // namespace platform::ui
