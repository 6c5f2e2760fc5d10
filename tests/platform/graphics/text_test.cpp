/*
 * Checks text measuring, drawing and line layout with the configured font. Ink must stay inside
 * the measured rect, scale and bold must change ink as expected, wrapping breaks CJK anywhere and
 * Latin at spaces while keeping punctuation with its neighbour, and bad UTF-8 is replaced. Glyph
 * caching must agree across threads, and the font path setting falls back. Ink means pixels whose
 * red is below 128 on a white canvas.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/graphics/context.h"
#include "platform/graphics/font.h"

using namespace platform::graphics;

namespace {

// A pixel counts when its centre's inside-test equals wantInside, so passing false counts the ink
// outside the rect.
int darkPixels(const Image& img, const Rect& inside, bool wantInside) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixel(x, y).r < 128 && inside.contains(Point{x + 0.5, y + 0.5}) == wantInside) ++n;
  return n;
}

}  // namespace

TEST(Text, ChineseTextDrawsInsideItsMeasuredRect) {
  ASSERT_TRUE(fontAvailable()) << fontPath();
  Font font(16);
  Size size = measureText("交易成功", font);
  EXPECT_NEAR(size.width, 64, 8);  // four full-width characters of about one em
  EXPECT_NEAR(size.height, font.lineHeight(), 1e-9);

  BitmapContext ctx(Size{120, 60}, 1, true);
  Point at{20, 15};
  ctx.drawText("交易成功", at, font, Color::black());
  // drawText takes the point as the top left of the measured box. Growing that box by 2 on each
  // side must leave no ink outside it.
  Rect measured(at, size);
  EXPECT_GT(darkPixels(ctx.image(), measured, true), 40);
  EXPECT_EQ(darkPixels(ctx.image(), measured.insetBy(-2, -2), false), 0);
}

TEST(Text, ScaleTwoRendersTheSameTextTwiceAsLarge) {
  BitmapContext one(Size{80, 30}, 1, true), two(Size{80, 30}, 2, true);
  one.drawText("收款 123", Point{2, 2}, Font(14), Color::black());
  two.drawText("收款 123", Point{2, 2}, Font(14), Color::black());
  int dark1 = darkPixels(one.image(), Rect(0, 0, 80, 30), true);
  int dark2 = darkPixels(two.image(), Rect(0, 0, 160, 60), true);
  // Doubling the scale quadruples the area, so the ink count must land between 3× and 5×.
  EXPECT_GT(dark2, dark1 * 3);
  EXPECT_LT(dark2, dark1 * 5);
}

TEST(Text, BoldIsWiderAndDarker) {
  Font regular(20), bold(20, true);
  EXPECT_GT(textWidth("签名", bold), textWidth("签名", regular));
  BitmapContext a(Size{80, 40}, 1, true), b(Size{80, 40}, 1, true);
  a.drawText("签名", Point{0, 0}, regular, Color::black());
  b.drawText("签名", Point{0, 0}, bold, Color::black());
  EXPECT_GT(darkPixels(b.image(), Rect(0, 0, 80, 40), true),
            darkPixels(a.image(), Rect(0, 0, 80, 40), true));
}

TEST(Text, WrapsChineseAnywhereAndLatinAtSpaces) {
  Font font(10);
  double cjk = textWidth("交", font);
  struct Case {
    const char* text;
    double width;
    int maxLines;
    LineBreakMode mode;
    std::vector<std::string> lines;
  } cases[] = {
      {"交易成功请签名", cjk * 3 + 0.1, 0, LineBreakMode::wordWrap, {"交易成", "功请签", "名"}},
      {"交易成功请签名", cjk * 3 + 0.1, 2, LineBreakMode::wordWrap, {"交易成", "功请签"}},
      {"交易成功请签名", cjk * 3 + 0.1, 2, LineBreakMode::truncateTail, {"交易成", "功请…"}},
      {"第一行\n第二行", 0, 0, LineBreakMode::wordWrap, {"第一行", "第二行"}},
      {"a\r\n\nb", 0, 0, LineBreakMode::wordWrap, {"a", "", "b"}},
      {"", 100, 0, LineBreakMode::wordWrap, {}},
  };
  // A width of cjk × 3 + 0.1 leaves room for three characters. maxLines 2 stops after two lines,
  // and truncateTail swaps the last character for an ellipsis. Width 0 splits only at newlines,
  // and since \r\n counts as one break, the \n after it yields an empty line. Widths are checked
  // only when a limit is given.
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const TextLine& l : layoutText(c.text, font, c.width, c.maxLines, c.mode)) {
      got.push_back(l.text);
      if (c.width > 0) {
        EXPECT_LE(l.width, c.width) << c.text;
      }
    }
    EXPECT_EQ(got, c.lines) << c.text;
  }

  double hello = textWidth("hello", font);
  // The room fits 1.5 words, so each word gets its own line, three lines in all.
  auto words = layoutText("hello world again", font, hello * 1.5);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].text, "hello");
  EXPECT_EQ(words[1].text, "world");
  auto chars = layoutText("hello world", font, hello * 1.5, 0, LineBreakMode::charWrap);
  // charWrap fills the first line past the five bytes of hello and cuts inside world.
  EXPECT_GT(chars[0].text.size(), 5u);  // breaks inside "world"

  Size wrapped = measureText("交易成功请签名", font, cjk * 3 + 0.1);
  EXPECT_NEAR(wrapped.height, 3 * font.lineHeight(), 1e-9);
}

// Closing punctuation never starts a line: the character before it goes down
// with it, in word and character wrapping alike; opening punctuation never
// ends one: it goes down with the character after it. Signs beside a number
// are held to it alike.
TEST(Text, PunctuationStaysWithItsCharacter) {
  Font font(10);
  struct Case {
    const char* text;
    const char* room;  // the line is as wide as this text
    LineBreakMode mode;
    std::vector<std::string> lines;
  } cases[] = {
      {"交易成、功", "交易成", LineBreakMode::wordWrap, {"交易", "成、功"}},
      {"交易成。」好", "交易成", LineBreakMode::wordWrap, {"交易", "成。」", "好"}},
      {"交易成，功", "交易成", LineBreakMode::charWrap, {"交易", "成，功"}},
      {"交易成）", "交易成", LineBreakMode::clip, {"交易", "成）"}},
      {"交易成)", "交易成", LineBreakMode::wordWrap, {"交易", "成)"}},
      {"交易成…", "交易成", LineBreakMode::wordWrap, {"交易", "成…"}},
      {"abc!", "abc", LineBreakMode::charWrap, {"ab", "c!"}},
      {"、、、、", "、、、", LineBreakMode::wordWrap, {"、、、", "、"}},  // nothing to carry down
      {"交易「成功", "交易「", LineBreakMode::wordWrap, {"交易", "「成功"}},
      {"交易《成功", "交易《", LineBreakMode::charWrap, {"交易", "《成功"}},
      {"ab(cd", "ab(", LineBreakMode::charWrap, {"ab", "(cd"}},
      // Nor after spaces, the ideographic space among them.
      {"交易成 。", "交易成", LineBreakMode::wordWrap, {"交易", "成 。"}},
      {"交易成　。", "交易成", LineBreakMode::wordWrap, {"交易", "成　。"}},
      // A currency sign goes down with its amount, a percent sign or an
      // iteration mark with the character before it.
      {"合计￥12", "合计￥", LineBreakMode::wordWrap, {"合计", "￥12"}},
      {"合计$12", "合计$", LineBreakMode::charWrap, {"合计", "$12"}},
      {"费率50％", "费率50", LineBreakMode::wordWrap, {"费率", "50％"}},
      {"人人々", "人人", LineBreakMode::wordWrap, {"人", "人々"}},
  };
  // The room is the width of c.room plus 0.1. For example, 交易成、功 fits 交易成 on one line, but 、 would
  // then start the next, so 成 goes down with it. In 、、、、 every break falls before a closer, so the
  // line is cut where it fits.
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const TextLine& l : layoutText(c.text, font, textWidth(c.room, font) + 0.1, 0, c.mode))
      got.push_back(l.text);
    EXPECT_EQ(got, c.lines) << c.text;
  }
  // Measuring agrees with drawing: the lines are those drawn.
  const double room = textWidth("交易成", font) + 0.1;
  EXPECT_NEAR(measureText("交易成、功", font, room).height, 2 * font.lineHeight(), 1e-9);
  // The widest line, 成、功, sets the measured width.
  EXPECT_NEAR(measureText("交易成、功", font, room).width, textWidth("成、功", font), 1e-9);
}

TEST(Text, MalformedUtf8IsReplacedNotFatal) {
  std::string bad = "ok\xC3\x28\xF0\x9F\x92";
  auto chars = detail::decodeUtf8(bad);
  ASSERT_GE(chars.size(), 4u);
  // The broken sequence after o and k must become U+FFFD. Drawing and measuring the same bytes
  // must not fail, and the width stays positive.
  EXPECT_EQ(chars[2], U'\uFFFD');
  BitmapContext ctx(Size{60, 20}, 1, true);
  ctx.drawText(bad, Point{0, 0}, Font(12), Color::black());
  EXPECT_GT(textWidth(bad, Font(12)), 0);
}

TEST(Text, AlignmentInRect) {
  Font font(12);
  Rect box(0, 0, 100, 20);
  for (auto [align, expectLeft] : {std::pair{TextAlignment::left, true}, std::pair{TextAlignment::right, false}}) {
    BitmapContext ctx(Size{100, 20}, 1, true);
    // One narrow character sits in a 100-wide box: left alignment puts all the ink in the left
    // half, and right alignment puts it all in the right half.
    ctx.drawText("元", box, font, Color::black(), align);
    int leftInk = darkPixels(ctx.image(), Rect(0, 0, 50, 20), true);
    int rightInk = darkPixels(ctx.image(), Rect(50, 0, 50, 20), true);
    EXPECT_EQ(leftInk > 0, expectLeft);
    EXPECT_EQ(rightInk > 0, !expectLeft);
  }
}

TEST(Text, ThreadsShareTheGlyphCache) {
  // Slip pictures may be drawn off the main thread while the UI measures text.
  auto draw = [](double size, Image* out) {
    BitmapContext ctx(Size{120, 30}, 1, true);
    // Sizes 12, 13 and 14 alternate, so both threads fill and read cache entries for several sizes
    // at the same time.
    for (int i = 0; i < 20; ++i) ctx.drawText("交易成功 签名", Point{0, 0}, Font(size + i % 3), Color::black());
    *out = ctx.makeImage();
  };
  Image a, b;
  std::thread ta(draw, 12.0, &a), tb(draw, 12.0, &b);
  ta.join();
  tb.join();
  // Equal images show that both threads got the same glyphs from the shared cache.
  EXPECT_EQ(a, b);
}

TEST(Text, FontFileIsASettingWithFallback) {
  // Kept so the end of the test can check that the setting returns to it.
  std::string initial = fontPath();
  setFontPath("/nonexistent/font.ttf");
  // An unreadable file is not kept; fontPath reports the default path instead.
  EXPECT_EQ(fontPath(), defaultFontPath());  // an unreadable file falls back
  setFontPath(std::string(kFallbackFontPath));
  EXPECT_EQ(fontPath(), kFallbackFontPath);
  EXPECT_GT(textWidth("Sale", Font(12)), 0);
  setFontPath("");
  EXPECT_EQ(fontPath(), initial);
}
