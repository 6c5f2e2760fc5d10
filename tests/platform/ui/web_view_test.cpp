// The web view shows pages: laid out with their own style, drawn, sized for
// scrolling and described block by block; of files it reads only the app's own.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/graphics/codec.h"
#include "platform/graphics/font.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/web_page.h"
#include "support/source_root.h"
#include "ui_fixture.h"

namespace platform::ui {
namespace {

namespace fs = std::filesystem;
using graphics::Image;
using graphics::Pixel;

class WebViewTest : public testing::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // Text drawing needs an installed font, so without one each test is skipped instead of
    // failing.
    if (!graphics::fontAvailable()) GTEST_SKIP() << "no font installed";
  }

  // Pixels of `image` within `band` (points) that `match` accepts.
  template <typename Match>
  static int count(const Image& image, const Rect& band, Match match) {
    int n = 0;
    const double s = image.scale();
    // The band is scaled from points to pixels and truncated. Pixels outside the image are
    // skipped, so a band may run past its edges.
    for (int y = static_cast<int>(band.minY() * s); y < static_cast<int>(band.maxY() * s); ++y)
      for (int x = static_cast<int>(band.minX() * s); x < static_cast<int>(band.maxX() * s); ++x)
        if (x >= 0 && y >= 0 && x < image.width() && y < image.height() && match(image.pixel(x, y))) ++n;
    return n;
  }
};

// Records load outcomes in order, each failure with its code, so a test compares the whole
// sequence as one string.
struct Events : WebViewDelegate {
  std::vector<std::string> seen;
  void didFinishLoad(WebView&) override { seen.push_back("finish"); }
  void didFailLoad(WebView&, const Error& e) override { seen.push_back("fail " + std::to_string(e.code)); }
};

TEST_F(WebViewTest, TheHelpPageIsDrawnWithItsStyleHeadingListMarkersAndText) {
  const fs::path page = kuvaro::testing::sourceRoot() / "resources/help.html";
  const auto html = files::readTextFile(page);
  ASSERT_TRUE(html);
  auto web = View::make<WebView>(Rect{0, 0, 320, 568});
  // The page's own path is passed along with its text. pump then runs the loop so the snapshot
  // shows the finished layout.
  web->loadHTMLString(*html, page.string());
  pump();
  const Image image = web->snapshot();
  // near(want, by) accepts pixels whose red, green and blue each lie within by of want.
  auto near = [](Pixel want, int by) {
    return [want, by](Pixel p) {
      return std::abs(p.r - want.r) <= by && std::abs(p.g - want.g) <= by && std::abs(p.b - want.b) <= by;
    };
  };
  // body { background: #F2F2F2; padding: 16px } around everything.
  EXPECT_GT(count(image, {0, 0, 320, 12}, near({0xF2, 0xF2, 0xF2, 255}, 2)), 320 * 12 * 9 / 10);
  // h1 { color: #E8473C }: its red glyphs in the heading's band.
  EXPECT_GT(count(image, {16, 12, 200, 30}, near({0xE8, 0x47, 0x3C, 255}, 40)), 100);
  // Text and list numbers in #333333 fall below 120 in every channel.
  auto dark = [](Pixel p) { return p.r < 120 && p.g < 120 && p.b < 120; };
  // The first list's numbers sit left of its items (ol { padding-left: 20px }).
  EXPECT_GT(count(image, {16, 70, 20, 60}, dark), 20);
  // The items' text in #333333.
  EXPECT_GT(count(image, {36, 70, 268, 200}, dark), 2000);
}

TEST_F(WebViewTest, DescribesThePagesTextBlockByBlockOfWhatIsInSight) {
  const std::string body =
      "<h1>标题</h1><p>第一段 <b>加粗</b> 文字</p>"
      "<ul><li>甲</li><li>乙</li></ul><ol><li>一</li><li>二</li></ol>"
      "<div>外面<p>里面</p>后面</div>";
  std::string tail;
  // Thirty more paragraphs make the page taller than the 400-point view, so the last ones begin
  // out of sight.
  for (int i = 1; i <= 30; ++i) tail += "<p>行" + std::to_string(i) + "</p>";
  auto web = View::make<WebView>(Rect{0, 0, 320, 400});
  web->loadHTMLString("<html><head><title>帮助</title></head><body>" + body + tail + "</body></html>");
  pump();
  auto described = [&] {
    ScreenDescription out;
    web->describe(out);
    return out.lines;
  };
  auto lines = described();
  ASSERT_GE(lines.size(), 11u) << ScreenDescription{lines, {}}.text();
  // Line one names the page by its title, and blocks are indented beneath it. List items carry
  // their bullet or number, bold merges into its paragraph, and the div's text splits into two
  // lines around the nested paragraph.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 11),
            (std::vector<std::string>{"web \"帮助\"", "  h1 \"标题\"", "  p \"第一段 加粗 文字\"", "  li \"• 甲\"",
                                      "  li \"• 乙\"", "  li \"1. 一\"", "  li \"2. 二\"", "  div \"外面\"",
                                      "  p \"里面\"", "  div \"后面\"", "  p \"行1\""}));
  EXPECT_NE(lines.back(), "  p \"行30\"") << "below the view";

  // Scrolled to its end, the page's last lines are in sight and its first are not.
  const auto scroll = web->scrollView();
  EXPECT_GT(scroll->contentSize().height, 1000);
  // An offset of content height minus 400 scrolls the view to the very end.
  scroll->setContentOffset({0, scroll->contentSize().height - 400});
  lines = described();
  EXPECT_EQ(lines.front(), "web \"帮助\"");
  EXPECT_EQ(lines.back(), "  p \"行30\"");
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "  h1 \"标题\""), lines.end());
}

TEST_F(WebViewTest, APageFollowsTheViewsWidth) {
  std::string words;
  for (int i = 0; i < 40; ++i) words += "收款帮助";
  auto web = View::make<WebView>(Rect{0, 0, 320, 200});
  web->loadHTMLString("<p>" + words + "</p>");
  pump();
  const double wide = web->scrollView()->contentSize().height;
  // Halving the width should about double the lines; 1.8 leaves room for a part-filled last line.
  web->setFrame({0, 0, 160, 200});
  pump();
  EXPECT_GT(web->scrollView()->contentSize().height, wide * 1.8) << "twice the lines at half the width";
}

// A page breaks lines by the rule labels use. Laid out narrower than any
// character, each line holds one piece the rule does not break, so its lines
// are counted in the page's height.
TEST_F(WebViewTest, APageBreaksLinesWhereLabelsDo) {
  // Zero margins leave only lines in the height, laid out at a width of 1 point.
  auto heightOf = [](const std::string& text) {
    WebPage page("<body style=\"margin:0\"><p style=\"margin:0\">" + text + "</p></body>", "", {});
    return page.layout(1, 480);
  };
  const double line = heightOf("交");
  ASSERT_GT(line, 0);
  // "ab cd" breaks at its space, while "好 。" and "50 %" are expected on one line, so those spaces
  // give no break.
  const struct {
    const char* text;
    int lines;
  } cases[] = {
      {"交易", 2},          {"ab cd", 2},      {"好 。", 1},    {"50 %", 1},
      {"合计￥12", 3},      {"费率50％", 3},   {"人々", 1},     {"交　易", 2},
      {"　　正文", 3},  // a paragraph's indent is kept, as one piece
  };
  // Height over one line's height is a line count; 1e-6 covers only floating-point error.
  for (const auto& c : cases) EXPECT_NEAR(heightOf(c.text) / line, c.lines, 1e-6) << c.text;
}

TEST_F(WebViewTest, PicturesComeOnlyFromTheAppsFiles) {
  const fs::path root = fs::temp_directory_path() / ("kuvaro-web-img-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "res");
  // The same 10 by 10 red PNG is written inside res and one level above it, so only its place
  // decides whether it shows.
  const auto red = graphics::encodePNG(Image(10, 10, 1, Color::red()));
  ASSERT_TRUE(files::writeFileAtomically(root / "res/dot.png", Bytes(red.begin(), red.end())));
  ASSERT_TRUE(files::writeFileAtomically(root / "out.png", Bytes(red.begin(), red.end())));
  // res becomes the app's files, the only place pictures may load from.
  Bundle::setMainForTesting(root / "res");
  auto redIn = [&](const std::string& src) {
    auto web = View::make<WebView>(Rect{0, 0, 100, 100});
    web->loadHTMLString("<body style=\"margin:0\"><img src=\"" + src + "\" width=\"10\" height=\"10\"></body>",
                        (root / "res/page.html").string());
    pump();
    // Dividing by the scale squared gives an area in points, so a 10 by 10 picture counts 100 at
    // any scale.
    const Image image = web->snapshot();
    // In points: the picture's place on its line is the layout's business.
    return count(image, {0, 0, 50, 50}, [](Pixel p) { return p.r > 200 && p.g < 50 && p.b < 50; }) /
           (image.scale() * image.scale());
  };
  EXPECT_EQ(redIn("dot.png"), 100);
  EXPECT_EQ(redIn("file://" + (root / "res/dot.png").string()), 100);
  // Climbing out with a relative path, or naming the outside file by URL, shows nothing.
  EXPECT_EQ(redIn("../out.png"), 0);
  EXPECT_EQ(redIn("file://" + (root / "out.png").string()), 0);
  fs::remove_all(root);
}

TEST_F(WebViewTest, OfFilesOnlyTheAppsOwnLoadAndNothingIsFetched) {
  const fs::path root = fs::temp_directory_path() / ("kuvaro-web-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "res/sub");
  // Different titles inside and outside res show which file, if any, was read.
  ASSERT_TRUE(files::writeFileAtomically(root / "res/page.html", std::string("<title>内页</title><p>x</p>")));
  ASSERT_TRUE(files::writeFileAtomically(root / "secret.html", std::string("<title>外面</title><p>x</p>")));
  // link.html lies in res but points outside, so where it leads decides the outcome, not where it
  // sits.
  fs::create_symlink(root / "secret.html", root / "res/link.html");
  Bundle::setMainForTesting(root / "res");
  const std::string r = (root / "res").string();
  const auto outside = std::to_string(kWebFileOutsideResources);
  struct Case {
    std::string url, events, title;
  };
  // Accepted: dot-dot that stays inside, an upper-case scheme with localhost, and a
  // percent-encoded letter. Refused as outside: climbing out, the link, a sibling folder whose
  // name starts with res, another host, and a system path. A missing file inside fails as not
  // found.
  const std::vector<Case> cases = {
      {"file://" + r + "/page.html", "finish", "内页"},
      {"file:" + r + "/sub/../page.html", "finish", "内页"},
      {"FILE://localhost" + r + "/p%61ge.html", "finish", "内页"},
      {"file://" + r + "/../secret.html", "fail " + outside, ""},
      {"file://" + r + "/link.html", "fail " + outside, ""},
      {"file://" + r + "/sub/../../secret.html", "fail " + outside, ""},
      {"file://" + root.string() + "/res2/page.html", "fail " + outside, ""},
      {"file://elsewhere" + r + "/page.html", "fail " + outside, ""},
      {"file:///etc/passwd", "fail " + outside, ""},
      {"file://" + r + "/missing.html", "fail " + std::to_string(kWebFileNotFound), ""},
      // Recorded and left loading: nothing answers, nothing is read.
      {"http://127.0.0.1:9/help.html", "", ""},
  };
  for (const auto& c : cases) {
    auto web = View::make<WebView>(Rect{0, 0, 320, 480});
    auto events = std::make_shared<Events>();
    web->setDelegate(events);
    web->loadRequest(c.url);
    // Outcomes come only from the loop, which advance runs here for 60 seconds of clock.
    EXPECT_TRUE(events->seen.empty()) << c.url << ": never during the call";
    advance(60);
    std::string seen;
    for (const auto& e : events->seen) seen += (seen.empty() ? "" : ", ") + e;
    EXPECT_EQ(seen, c.events) << c.url;
    EXPECT_EQ(web->page() ? web->page()->title() : "", c.title) << c.url;
    // Only the http case, which saw no events, is still loading.
    EXPECT_EQ(web->isLoading(), c.events.empty()) << c.url;
    // Each request is recorded in the history, even failed and unanswered ones.
    EXPECT_EQ(web->loadHistory(), std::vector<std::string>{c.url});
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace platform::ui
