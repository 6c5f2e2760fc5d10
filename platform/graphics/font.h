#pragma once
// Fonts and text layout. Glyphs come from one font file through FreeType: the
// file named by the KUVARO_FONT environment variable, else WenQuanYi Micro Hei
// (covers Chinese and Latin), else DejaVu Sans. Sizes are in points; one point
// is one pixel at scale 1. Bold is drawn by thickening the outlines, the CJK
// font having no bold face.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics/geometry.h"

namespace platform::graphics {

inline constexpr std::string_view kFontPathEnvironment = "KUVARO_FONT";
inline constexpr std::string_view kDefaultFontPath = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
inline constexpr std::string_view kFallbackFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The file text is drawn with: KUVARO_FONT when set and readable, else the
// default, else the fallback.
std::string defaultFontPath();
// Replaces the font file (a setting); an empty path goes back to
// defaultFontPath(). Cached glyphs are dropped.
void setFontPath(std::string path);
std::string fontPath();
// True when a font file could be opened; without one, text measures zero
// and draws nothing.
bool fontAvailable();

class Font {
 public:
  explicit Font(double pointSize = 17, bool bold = false);
  static Font systemFont(double pointSize) { return Font(pointSize, false); }
  static Font boldSystemFont(double pointSize) { return Font(pointSize, true); }

  double pointSize() const { return size_; }
  bool bold() const { return bold_; }
  Font withSize(double pointSize) const { return Font(pointSize, bold_); }

  // Distance from the top of a line to its baseline, and from the baseline
  // down to the lowest descent (positive), in points.
  double ascender() const;
  double descender() const;
  // ascender() + descender(): the advance from one line to the next.
  double lineHeight() const;

  friend bool operator==(const Font&, const Font&) = default;

 private:
  double size_;
  bool bold_;
};

enum class TextAlignment { left, center, right };

enum class LineBreakMode {
  wordWrap,      // break after spaces and around Chinese characters; a word
                 // longer than the line breaks between characters
  charWrap,      // break between any two characters
  truncateTail,  // word wrap, and the last line allowed ends in "…" when text is left over
  clip,          // word wrap, left-over text is dropped
};

struct TextLine {
  std::string text;  // the characters of the line, without the line break
  double width = 0;  // in points
};

// Width of one line of text (line breaks are not interpreted), in points.
double textWidth(std::string_view utf8, const Font& font);

// Lines of `utf8` within `maxWidth` points ("\n" always breaks a line);
// `maxLines` 0 means no limit. A width that is not positive means no
// wrapping. Malformed UTF-8 shows as U+FFFD.
std::vector<TextLine> layoutText(std::string_view utf8, const Font& font, double maxWidth,
                                 int maxLines = 0, LineBreakMode mode = LineBreakMode::wordWrap);

// Size of the text laid out as above: the widest line × lines × line height.
Size measureText(std::string_view utf8, const Font& font, double maxWidth = 0, int maxLines = 0,
                 LineBreakMode mode = LineBreakMode::wordWrap);

namespace detail {

// A rendered glyph: 8-bit coverage, `left`/`top` from the pen position on the
// baseline to the bitmap's top-left pixel (y up for `top`).
struct GlyphBitmap {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<uint8_t> coverage;
};

// Decodes UTF-8; each malformed byte gives U+FFFD.
std::vector<char32_t> decodeUtf8(std::string_view text);
// Advance of one character in points.
double advance(char32_t c, const Font& font);
// The glyph rendered at `pixelSize` pixels per em.
GlyphBitmap renderGlyph(char32_t c, double pixelSize, bool bold);

}  // namespace detail

}  // namespace platform::graphics
