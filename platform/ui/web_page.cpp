/*
 * Renders HTML pages with litehtml. WebPage owns a Container that answers litehtml's
 * document_container callbacks: it measures text with the platform fonts, paints text,
 * backgrounds, borders and list markers into a BitmapContext, and loads pictures only from files
 * that resolve inside a resources folder. A page is parsed on construction (main thread), laid out
 * by layout(width, viewportHeight), then painted by draw(ctx, clip). During draw, litehtml's
 * set_clip/del_clip calls keep a clip stack that each paint callback applies through Clipped.
 * blocks() walks the laid-out element tree and returns each run of readable text with its tag and
 * rectangle.
 */
#include "platform/ui/web_page.h"

#include <litehtml/litehtml.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <system_error>

#include "platform/foundation/files.h"
#include "platform/foundation/thread_checker.h"
#include "platform/graphics/codec.h"
#include "platform/graphics/font.h"
#include "platform/graphics/line_break.h"
#include "platform/graphics/path.h"

namespace platform::ui {

KUVARO_DEFINE_CLASS(WebPageView, View)

namespace fs = std::filesystem;
using graphics::BitmapContext;
using graphics::Color;
using graphics::Rect;

namespace {

// What a page starts from before its own style: the usual defaults of a
// browser for the elements the app's pages use (blocks, headings, lists,
// emphasis, links, tables, preformatted text).
constexpr const char* kDefaultStyle = R"CSS(
html, body, div, p, h1, h2, h3, h4, h5, h6, ul, ol, dl, dt, dd, blockquote, pre, address,
section, article, header, footer, nav, main, aside, figure, figcaption, form, fieldset, hr, center, menu {
  display: block;
}
head, style, script, title, meta, link, base, template, noscript { display: none; }
body { margin: 8px; }
p, dl, blockquote, figure { margin-top: 1em; margin-bottom: 1em; }
blockquote, figure { margin-left: 40px; margin-right: 40px; }
dd { margin-left: 40px; }
h1 { font-size: 2em; margin-top: .67em; margin-bottom: .67em; font-weight: bold; }
h2 { font-size: 1.5em; margin-top: .83em; margin-bottom: .83em; font-weight: bold; }
h3 { font-size: 1.17em; margin-top: 1em; margin-bottom: 1em; font-weight: bold; }
h4 { margin-top: 1.33em; margin-bottom: 1.33em; font-weight: bold; }
h5 { font-size: .83em; margin-top: 1.67em; margin-bottom: 1.67em; font-weight: bold; }
h6 { font-size: .67em; margin-top: 2.33em; margin-bottom: 2.33em; font-weight: bold; }
ul, ol, menu { margin-top: 1em; margin-bottom: 1em; padding-left: 40px; }
ul, menu { list-style-type: disc; }
ol { list-style-type: decimal; }
ul ul, ol ul { list-style-type: circle; }
ul ul, ul ol, ol ol, ol ul { margin-top: 0; margin-bottom: 0; }
li { display: list-item; }
b, strong, th { font-weight: bold; }
i, em, cite, var, dfn, address { font-style: italic; }
u, ins { text-decoration: underline; }
s, strike, del { text-decoration: line-through; }
a { color: #0000EE; text-decoration: underline; }
pre { white-space: pre; margin-top: 1em; margin-bottom: 1em; }
center { text-align: center; }
hr { margin-top: .5em; margin-bottom: .5em; border-top: 1px solid #808080; }
img { display: inline-block; }
table { display: table; border-spacing: 2px; }
thead { display: table-header-group; }
tbody { display: table-row-group; }
tfoot { display: table-footer-group; }
tr { display: table-row; }
td, th { display: table-cell; padding: 1px; }
caption { display: table-caption; text-align: center; }
)CSS";

// Handed to litehtml as the page default, but create_font ignores face names, so only the size
// below changes what is drawn.
constexpr const char* kDefaultFontName = "sans-serif";
constexpr int kDefaultFontSize = 16;

// Copies the four channels byte for byte, alpha included.
Color colorOf(const litehtml::web_color& c) { return Color::fromBytes(c.red, c.green, c.blue, c.alpha); }

Rect rectOf(const litehtml::position& p) { return {double(p.x), double(p.y), double(p.width), double(p.height)}; }

// One UTF-8 character at `i` (a malformed byte stands alone).
size_t charLength(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxxx gives 4. A
  // continuation byte or 0xF8 and above counts as 1. Example: 0xE4 >> 4 == 14, so 3.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
  // A sequence cut off by the end of the string counts as one byte.
  if (i + n > s.size()) return 1;
  // Every following byte must have the form 10xxxxxx, or the lead byte stands alone.
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

char32_t codePoint(std::string_view s, size_t i, size_t n) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (n == 1) return b;
  // The mask keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4.
  // Example: E4 B8 AD gives 4, then (4<<6)|0x38 = 0x138, then (0x138<<6)|0x2D = 0x4E2D.
  char32_t c = b & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

// Only HTML's ASCII white space. The ideographic space is not in it, which split_text relies on.
bool isSpace(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string percentDecoded(std::string_view s) {
  std::string out;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it is copied as it is. No '+' to space rule. Example:
    // "a%2Fb" gives "a/b".
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The scheme of an address, lower case; empty for a plain path.
std::string schemeOf(std::string_view url) {
  const auto colon = url.find(':');
  // No colon, or a colon first, means a plain path.
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    // Any character outside letters, digits, '+', '-' and '.' before the colon means no scheme. So
    // "a/b:c" gives "". "FILE:x" gives "file".
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return scheme;
}

// The path of a file: URL (any host but the local one refused), unchecked.
std::optional<fs::path> pathOfFileURL(std::string_view url) {
  if (schemeOf(url) != "file") return std::nullopt;
  // schemeOf matched exactly "file", so the colon is at index 4 and the remainder starts at 5.
  std::string_view rest = url.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  // Query and fragment are cut before decoding, so an encoded "%23" stays part of the name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  fs::path path(percentDecoded(rest));
  // Relative forms such as "file:a/b" are refused.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

// `path` with links and ".." resolved, when it lies inside `root`.
std::optional<fs::path> inside(const fs::path& path, const fs::path& root) {
  std::error_code ec;
  // weakly_canonical resolves links in the existing part of the path and folds "." and "..".
  fs::path base = fs::weakly_canonical(root, ec);
  if (ec || base.empty()) return std::nullopt;
  // A trailing slash leaves an empty last component ("/res/"). Dropping it lets the component
  // comparison below match "/res".
  if (base.filename().empty()) base = base.parent_path();
  const fs::path target = fs::weakly_canonical(path, ec);
  if (ec) return std::nullopt;
  // Comparison goes component by component, so "/resources2/x" does not count as inside "/res".
  auto [b, t] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
  // The whole root must prefix the target, and the target must go further: the root folder itself
  // is refused.
  if (b != base.end() || t == target.end()) return std::nullopt;
  return target;
}

}  // namespace

// A file: URL whose path, after links and ".." are resolved, lies strictly under `root`.
std::optional<fs::path> fileInsideFolder(std::string_view url, const fs::path& root) {
  auto path = pathOfFileURL(url);
  if (!path) return std::nullopt;
  return inside(*path, root);
}

// ---- The document container ----

class WebPage::Container final : public litehtml::document_container {
 public:
  Container(std::string baseURL, fs::path resources) : base_(std::move(baseURL)), resources_(std::move(resources)) {
    // The defaults go into the context before any document is made from it, so every page starts
    // from them.
    context_.load_master_stylesheet(kDefaultStyle);
  }

  void load(std::string_view html) {
    // The view may not end in a NUL, so the text is copied for createFromUTF8.
    const std::string text(html);
    document_ = litehtml::document::createFromUTF8(text.c_str(), this, &context_);
  }

  double layout(double width, double viewportHeight) {
    // Sizes are rounded to whole pixels with a floor of 1. Example: layout(319.6, 0) keeps 320 by
    // 1. They are stored even without a document, for get_client_rect and get_media_features.
    width_ = std::max(1, static_cast<int>(std::lround(width)));
    viewportHeight_ = std::max(1, static_cast<int>(std::lround(viewportHeight)));
    if (!document_) return 0;
    // Media queries are evaluated again against the new size before rendering at that width.
    document_->media_changed();
    document_->render(width_);
    return height();
  }

  double width() const { return width_; }
  // A negative height reads as 0.
  double height() const { return document_ ? std::max(0, document_->height()) : 0; }
  const std::string& title() const { return title_; }

  void draw(BitmapContext& ctx, const Rect& clip) {
    if (!document_) return;
    // The area reaches one pixel past the rounded-up size so fractional edges are covered.
    // Example: x 10.5, width 20.2 gives x 10, width 22.
    const litehtml::position area(static_cast<int>(std::floor(clip.minX())), static_cast<int>(std::floor(clip.minY())),
                                  static_cast<int>(std::ceil(clip.width())) + 1,
                                  static_cast<int>(std::ceil(clip.height())) + 1);
    // The clip stack starts empty for each paint, so a clip left unpopped by an earlier draw does
    // not carry over.
    clips_.clear();
    // The context's address travels as litehtml's hdc; every paint callback turns it back into the
    // context with contextOf.
    document_->draw(reinterpret_cast<litehtml::uint_ptr>(&ctx), 0, 0, &area);
  }

  std::vector<Block> blocks() const {
    std::vector<Block> out;
    if (document_ && document_->root()) collectBlocks(document_->root(), out);
    return out;
  }

  // -- litehtml::document_container --

  litehtml::uint_ptr create_font(const litehtml::tchar_t*, int size, int weight, litehtml::font_style italic,
                                 unsigned int decoration, litehtml::font_metrics* fm) override {
    // The face name is ignored and italic is not applied; bold is weight 600 or more. litehtml
    // owns the handle until delete_font.
    auto* handle = new FontHandle{graphics::Font(size, weight >= 600), decoration, 0, 0};
    handle->ascent = static_cast<int>(std::lround(handle->font.ascender()));
    handle->descent = static_cast<int>(std::lround(handle->font.descender()));
    if (fm) {
      fm->ascent = handle->ascent;
      fm->descent = handle->descent;
      fm->height = handle->ascent + handle->descent;
      // The x-height is the top of a rendered 'x', or half the size when that top is not positive.
      const auto x = graphics::detail::renderGlyph(U'x', size, weight >= 600);
      fm->x_height = x.top > 0 ? x.top : size / 2;
      // Italic or decorated text has its spaces drawn too, so an underline runs across them.
      fm->draw_spaces = italic == litehtml::fontStyleItalic || decoration != 0;
    }
    return reinterpret_cast<litehtml::uint_ptr>(handle);
  }

  void delete_font(litehtml::uint_ptr font) override { delete reinterpret_cast<FontHandle*>(font); }

  int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) override {
    // Widths are rounded to whole pixels, as litehtml lays out in integers.
    return static_cast<int>(std::lround(graphics::textWidth(text, fontOf(font).font)));
  }

  void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr font,
                 litehtml::web_color color, const litehtml::position& pos) override {
    auto& ctx = contextOf(hdc);
    const FontHandle& f = fontOf(font);
    Clipped clipped(ctx, clips_);
    // Centred in its box: a text's box is its font's height, a counted list
    // marker's the whole line's.
    const double baseline = pos.y + (pos.height - (f.ascent + f.descent)) / 2.0 + f.ascent;
    // drawText is given the top of the text, which is the baseline less the font's ascender.
    ctx.drawText(text, {double(pos.x), baseline - f.font.ascender()}, f.font, colorOf(color));
    // The line thickness is pointSize/16 rounded, at least 1. Example: 16 gives 1, 40 gives
    // round(2.5) = 3.
    const double thickness = std::max(1.0, std::round(f.font.pointSize() / 16));
    ctx.setFillColor(colorOf(color));
    // Underline sits one thickness below the baseline, line-through at 35% of the ascent above it,
    // and overline at the box's top.
    if (f.decoration & litehtml::font_decoration_underline)
      ctx.fillRect({double(pos.x), baseline + thickness, double(pos.width), thickness});
    if (f.decoration & litehtml::font_decoration_linethrough)
      ctx.fillRect({double(pos.x), baseline - f.ascent * 0.35, double(pos.width), thickness});
    if (f.decoration & litehtml::font_decoration_overline)
      ctx.fillRect({double(pos.x), double(pos.y), double(pos.width), thickness});
  }

  // CSS has 96 pixels to 72 points. Example: 12pt gives 16px.
  int pt_to_px(int pt) const override { return static_cast<int>(std::lround(pt * 96.0 / 72.0)); }
  int get_default_font_size() const override { return kDefaultFontSize; }
  const litehtml::tchar_t* get_default_font_name() const override { return kDefaultFontName; }

  void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override {
    auto& ctx = contextOf(hdc);
    Clipped clipped(ctx, clips_);
    const Rect box = rectOf(marker.pos);
    // A marker image that cannot be resolved or decoded falls through to the drawn shape.
    if (!marker.image.empty()) {
      if (const auto* image = imageFor(marker.image, marker.baseurl ? marker.baseurl : "")) {
        ctx.drawImage(*image, box);
        return;
      }
    }
    ctx.setFillColor(colorOf(marker.color));
    ctx.setStrokeColor(colorOf(marker.color));
    switch (marker.marker_type) {
      case litehtml::list_style_type_none: break;
      case litehtml::list_style_type_circle:
        ctx.setLineWidth(1);
        // The 1-pixel stroke is inset by half its width so it stays inside the marker box.
        ctx.strokeEllipse(box.insetBy(0.5, 0.5));
        break;
      case litehtml::list_style_type_square: ctx.fillRect(box); break;
      case litehtml::list_style_type_disc: ctx.fillEllipse(box); break;
      default:
        // Counted markers come here only when they have no text of their
        // own kind: the item's number.
        if (marker.font) {
          const FontHandle& f = fontOf(marker.font);
          // Every counted style is drawn as a decimal number and a dot. It is right-aligned to the
          // box, with its baseline at the box's bottom less the descent.
          const std::string number = std::to_string(marker.index) + ".";
          const double w = graphics::textWidth(number, f.font);
          ctx.drawText(number, {box.maxX() - w, box.maxY() - f.descent - f.font.ascender()}, f.font,
                       colorOf(marker.color));
        } else {
          // Without a font, a counted marker is drawn as a disc.
          ctx.fillEllipse(box);
        }
        break;
    }
  }

  void load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, bool) override {
    // Only warms the image cache; the redraw flag is not used.
    imageFor(src, baseurl ? baseurl : "");
  }

  void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, litehtml::size& sz) override {
    if (const auto* image = imageFor(src, baseurl ? baseurl : "")) {
      // The size is in points: pixel size over the image's scale. Example: 200 px at scale 2 gives
      // 100.
      sz.width = static_cast<int>(std::lround(image->width() / image->scale()));
      sz.height = static_cast<int>(std::lround(image->height() / image->scale()));
    } else {
      // A picture that cannot be loaded takes no room.
      sz.width = sz.height = 0;
    }
  }

  void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override {
    auto& ctx = contextOf(hdc);
    Clipped clipped(ctx, clips_);
    // The clip box limits both colour and picture. Clipped's destructor undoes it with the rest of
    // the state.
    ctx.clipToRect(rectOf(bg.clip_box));
    if (bg.color.alpha > 0) {
      ctx.setFillColor(colorOf(bg.color));
      // One radius for every corner: the largest horizontal one.
      const int radius = std::max({bg.border_radius.top_left_x, bg.border_radius.top_right_x,
                                   bg.border_radius.bottom_left_x, bg.border_radius.bottom_right_x});
      if (radius > 0) {
        graphics::Path path;
        path.addRoundedRect(rectOf(bg.border_box), radius);
        ctx.fill(path);
      } else {
        ctx.fillRect(rectOf(bg.border_box));
      }
    }
    if (bg.image.empty() || bg.image_size.width <= 0 || bg.image_size.height <= 0) return;
    // An empty bg.baseurl makes imageFor use the page's base.
    const auto* image = imageFor(bg.image, bg.baseurl);
    if (!image) return;
    const double w = bg.image_size.width, h = bg.image_size.height;
    const Rect clip = rectOf(bg.clip_box);
    // The picture's place on the page (litehtml has added the origin box).
    double x0 = bg.position_x, y0 = bg.position_y;
    const bool repeatX =
        bg.repeat == litehtml::background_repeat_repeat || bg.repeat == litehtml::background_repeat_repeat_x;
    const bool repeatY =
        bg.repeat == litehtml::background_repeat_repeat || bg.repeat == litehtml::background_repeat_repeat_y;
    // Tiling starts from the first tile at or before the clip's left edge. Example: x0 130, clip
    // minX 0, width 50: ceil(2.6) = 3, so x0 becomes -20. x0 -70 gives ceil(-1.4) = -1, so x0 also
    // becomes -20.
    if (repeatX) x0 -= std::ceil((x0 - clip.minX()) / w) * w;
    if (repeatY) y0 -= std::ceil((y0 - clip.minY()) / h) * h;
    for (double y = y0; y < clip.maxY(); y += h) {
      for (double x = x0; x < clip.maxX(); x += w) {
        ctx.drawImage(*image, {x, y, w, h});
        // An axis that does not repeat gets a single tile at the given position.
        if (!repeatX) break;
      }
      if (!repeatY) break;
    }
  }

  void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders, const litehtml::position& at,
                    bool) override {
    auto& ctx = contextOf(hdc);
    Clipped clipped(ctx, clips_);
    const Rect r = rectOf(at);
    auto shown = [](const litehtml::border& b) {
      return b.width > 0 && b.style != litehtml::border_style_none && b.style != litehtml::border_style_hidden;
    };
    const int radius = std::max({borders.radius.top_left_x, borders.radius.top_right_x, borders.radius.bottom_left_x,
                                 borders.radius.bottom_right_x});
    const auto& t = borders.top;
    // Uniform means all four sides are shown with the same width and colour.
    const bool uniform = shown(t) && shown(borders.left) && shown(borders.right) && shown(borders.bottom) &&
                         borders.left.width == t.width && borders.right.width == t.width &&
                         borders.bottom.width == t.width && colorOf(borders.left.color) == colorOf(t.color) &&
                         colorOf(borders.right.color) == colorOf(t.color) &&
                         colorOf(borders.bottom.color) == colorOf(t.color);
    if (radius > 0 && uniform) {
      graphics::Path path;
      // A stroke is centred on its path, so the path is inset by half the width and the radius
      // shrinks to match. Example: width 2, radius 6 gives inset 1, radius 5.
      path.addRoundedRect(r.insetBy(t.width / 2.0, t.width / 2.0), std::max(0.0, radius - t.width / 2.0));
      ctx.setStrokeColor(colorOf(t.color));
      ctx.setLineWidth(t.width);
      ctx.stroke(path);
      return;
    }
    // Otherwise each shown side is a solid strip inside the box. Corners overlap, the style only
    // decides whether a side shows, and radii are not drawn.
    auto side = [&](const litehtml::border& b, Rect strip) {
      if (!shown(b)) return;
      ctx.setFillColor(colorOf(b.color));
      ctx.fillRect(strip);
    };
    side(borders.top, {r.minX(), r.minY(), r.width(), double(borders.top.width)});
    side(borders.bottom, {r.minX(), r.maxY() - borders.bottom.width, r.width(), double(borders.bottom.width)});
    side(borders.left, {r.minX(), r.minY(), double(borders.left.width), r.height()});
    side(borders.right, {r.maxX() - borders.right.width, r.minY(), double(borders.right.width), r.height()});
  }

  void set_caption(const litehtml::tchar_t* caption) override { title_ = caption ? caption : ""; }
  void set_base_url(const litehtml::tchar_t* url) override {
    // An empty or missing base keeps the one given to the constructor.
    if (url && *url) base_ = url;
  }
  // Links, anchor clicks and cursors need nothing here.
  void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
  void on_anchor_click(const litehtml::tchar_t*, const litehtml::element::ptr&) override {}
  void set_cursor(const litehtml::tchar_t*) override {}

  void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override {
    bool wordStart = true;
    // Works byte by byte, and a word starts after any white-space byte. Example: capitalize turns
    // "hello world" into "Hello World".
    for (char& c : text) {
      const auto u = static_cast<unsigned char>(c);
      if (tt == litehtml::text_transform_uppercase || (tt == litehtml::text_transform_capitalize && wordStart))
        c = static_cast<char>(std::toupper(u));
      else if (tt == litehtml::text_transform_lowercase)
        c = static_cast<char>(std::tolower(u));
      wordStart = std::isspace(u) != 0;
    }
  }

  // Style sheets of other files are not read: the app's pages carry their own.
  void import_css(litehtml::tstring&, const litehtml::tstring&, litehtml::tstring&) override {}

  // Corner radii are ignored. An axis litehtml marks invalid gets a span reaching far both ways,
  // so only the other axis clips.
  void set_clip(const litehtml::position& pos, const litehtml::border_radiuses&, bool validX, bool validY) override {
    constexpr double kFar = 1e7;
    Rect r = rectOf(pos);
    if (!validX) r = {-kFar, r.minY(), 2 * kFar, r.height()};
    if (!validY) r = {r.minX(), -kFar, r.width(), 2 * kFar};
    clips_.push_back(r);
  }
  void del_clip() override {
    // A del_clip without a matching set_clip is ignored.
    if (!clips_.empty()) clips_.pop_back();
  }

  void get_client_rect(litehtml::position& client) const override {
    // The client area is the layout width by the viewport height.
    client = litehtml::position(0, 0, width_, viewportHeight_);
  }

  std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t*, const litehtml::string_map&,
                                                    const std::shared_ptr<litehtml::document>&) override {
    // nullptr lets litehtml make its own element for every tag.
    return nullptr;
  }

  void get_media_features(litehtml::media_features& media) const override {
    media.type = litehtml::media_type_screen;
    // Media features follow the last layout size. The resolution of 96 matches pt_to_px.
    media.width = media.device_width = width_;
    media.height = media.device_height = viewportHeight_;
    media.color = 8;
    media.color_index = 0;
    media.monochrome = 0;
    media.resolution = 96;
  }

  void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override {
    language = "zh";
    culture = "zh-CN";
  }

  // Litehtml may end a line between any two pieces it is given, and folds
  // each run of white space into one space that it drops at a line's end or
  // start; the pieces are cut where the line-break rule labels use says a line
  // may break. White space is HTML's: the ideographic space is no such space
  // (a run of it is kept, as at the start of a paragraph) and stays in the
  // piece before it, where the rule keeps it. Spaces followed by a character
  // that never starts a line stay inside the piece, as one space.
  void split_text(const char* text, const std::function<void(const litehtml::tchar_t*)>& onWord,
                  const std::function<void(const litehtml::tchar_t*)>& onSpace) override {
    const std::string_view s(text);
    std::string word;
    std::string spaces;  // the white space since the last character (one byte each)
    char32_t previous = 0;
    auto flush = [&] {
      if (!word.empty()) onWord(word.c_str());
      word.clear();
    };
    auto flushSpaces = [&] {
      for (const char space : spaces) onSpace(std::string(1, space).c_str());
      spaces.clear();
    };
    // Each turn reads one UTF-8 character, taking a malformed byte as a character of its own.
    for (size_t i = 0; i < s.size();) {
      const size_t n = charLength(s, i);
      const char32_t c = codePoint(s, i, n);
      i += n;
      if (isSpace(c)) {
        // Every character isSpace accepts is ASCII, so one byte per character.
        spaces += static_cast<char>(c);
        continue;
      }
      if (!spaces.empty()) {
        // Example: with "a b", if a line may break before 'b', then "a" is flushed, " " is sent as
        // a space and 'b' starts a new piece. If not, the piece becomes "a b". Spaces with no word
        // before them are always sent as spaces.
        if (!word.empty() && !graphics::mayBreakBetween(U' ', c)) {
          word += ' ';
          spaces.clear();
        } else {
          flush();
          flushSpaces();
        }
      } else if (!word.empty() && graphics::mayBreakBetween(previous, c)) {
        flush();
      }
      word.append(s.substr(i - n, n));
      previous = c;
    }
    flush();
    flushSpaces();
  }

 private:
  // decoration holds litehtml's decoration bits. ascent and descent are the font's values rounded
  // once at creation.
  struct FontHandle {
    graphics::Font font;
    unsigned decoration;
    int ascent, descent;
  };

  // Applies the clips litehtml set for what follows, undone at the end.
  class Clipped {
   public:
    // Every active clip is applied in turn, so their intersection holds. The state is restored
    // when the scope ends, early returns included.
    Clipped(BitmapContext& ctx, const std::vector<Rect>& clips) : ctx_(ctx) {
      ctx_.saveState();
      for (const auto& r : clips) ctx_.clipToRect(r);
    }
    ~Clipped() { ctx_.restoreState(); }
    Clipped(const Clipped&) = delete;
    Clipped& operator=(const Clipped&) = delete;

   private:
    BitmapContext& ctx_;
  };

  // hdc is the BitmapContext draw passed in. A font handle is the FontHandle from create_font.
  static BitmapContext& contextOf(litehtml::uint_ptr hdc) { return *reinterpret_cast<BitmapContext*>(hdc); }
  static const FontHandle& fontOf(litehtml::uint_ptr font) { return *reinterpret_cast<const FontHandle*>(font); }

  // The picture at `src` (relative to `baseurl`, else to the page), when it
  // is a file inside the resources; decoded once.
  const graphics::Image* imageFor(const std::string& src, const std::string& baseurl) {
    // An empty baseurl means the page's base.
    const auto path = resolve(src, baseurl.empty() ? base_ : baseurl);
    if (!path) return nullptr;
    // The cache key is the resolved path. A failed read or decode is stored as empty, so it is not
    // tried again.
    auto [it, added] = images_.try_emplace(path->string());
    if (added) {
      if (auto bytes = files::readFile(*path)) it->second = graphics::decodeImage(*bytes);
    }
    return it->second ? &*it->second : nullptr;
  }

  std::optional<fs::path> resolve(const std::string& src, const std::string& base) const {
    const std::string scheme = schemeOf(src);
    // File URLs must resolve inside the resources.
    if (scheme == "file") return fileInsideFolder(src, resources_);
    if (!scheme.empty() || src.empty()) return std::nullopt;  // nothing is fetched
    // Query and fragment are dropped before decoding, as for file URLs.
    const std::string decoded = percentDecoded(src.substr(0, src.find_first_of("?#")));
    // A leading slash is taken as an absolute file path and accepted only inside the resources.
    if (!decoded.empty() && decoded.front() == '/') return inside(decoded, resources_);
    std::optional<fs::path> basePath;
    if (schemeOf(base) == "file") basePath = pathOfFileURL(base);
    else if (schemeOf(base).empty() && !base.empty()) basePath = fs::path(base);
    if (!basePath) return std::nullopt;
    const fs::path folder = base.back() == '/' ? *basePath : basePath->parent_path();
    return inside(folder / decoded, resources_);
  }

  // Blocks that hold text directly: their inline content is one block; a
  // block inside them starts its own.
  void collectBlocks(const litehtml::element::ptr& el, std::vector<Block>& out) const {
    // A hidden element and everything under it yield no block.
    if (!el || el->get_display() == litehtml::display_none) return;
    std::string text;
    auto flush = [&] {
      std::string words = collapsed(text);
      text.clear();
      if (words.empty()) return;
      std::string tag = el->get_tagName() ? el->get_tagName() : "";
      // A list item's text is prefixed with its marker as a reader sees it.
      if (el->get_display() == litehtml::display_list_item) words = markerText(el) + words;
      const auto at = el->get_placement();
      out.push_back({tag, std::move(words), rectOf(at)});
    };
    for (size_t i = 0; i < el->get_children_count(); ++i) {
      auto child = el->get_child(static_cast<int>(i));
      // Inline text gathers into the current run. Any other display closes the run and recurses,
      // so text before and after a nested block becomes two blocks of this element.
      if (!child || child->get_display() == litehtml::display_none) continue;
      switch (child->get_display()) {
        case litehtml::display_inline:
        case litehtml::display_inline_text:
        case litehtml::display_inline_block: {
          std::string t;
          child->get_text(t);
          text += t;
          break;
        }
        default:
          flush();
          collectBlocks(child, out);
          break;
      }
    }
    flush();
  }

  // A list item's marker as a reader sees it, with a space after it.
  static std::string markerText(const litehtml::element::ptr& item) {
    // The property is read with inheritance, defaulting to disc.
    const char* type = item->get_style_property("list-style-type", true, "disc");
    const std::string kind = type ? type : "disc";
    if (kind == "none") return {};
    if (kind == "disc") return "• ";
    if (kind == "circle") return "◦ ";
    if (kind == "square") return "▪ ";
    // Every other style is numbered by the list items before this one among its siblings. Example:
    // the third item gives "3. ".
    int index = 1;
    if (auto parent = item->parent()) {
      for (size_t i = 0; i < parent->get_children_count(); ++i) {
        auto sibling = parent->get_child(static_cast<int>(i));
        if (sibling == item) break;
        if (sibling && sibling->get_display() == litehtml::display_list_item) ++index;
      }
    }
    return std::to_string(index) + ". ";
  }

  // Runs of white space as one space, none at the ends.
  static std::string collapsed(const std::string& text) {
    std::string out;
    bool space = false;
    for (char c : text) {
      if (std::isspace(static_cast<unsigned char>(c))) {
        // A space is noted only after some output, so leading white space is dropped. Trailing
        // white space is never written. Example: "  a \n b " gives "a b".
        space = !out.empty();
        continue;
      }
      if (space) out += ' ';
      space = false;
      out += c;
    }
    return out;
  }

  litehtml::context context_;  // outlives the document, which refers to it
  std::string title_, base_;
  fs::path resources_;
  // Sizes in use before the first layout.
  int width_ = 320, viewportHeight_ = 480;
  // The clips litehtml has set and not yet removed, innermost last.
  std::vector<Rect> clips_;
  std::map<std::string, std::optional<graphics::Image>> images_;
  // Declared after context_ so it is destroyed first.
  litehtml::document::ptr document_;
};

// ---- WebPage ----

WebPage::WebPage(std::string_view html, std::string baseURL, fs::path resources)
    : container_(std::make_unique<Container>(std::move(baseURL), std::move(resources))) {
  // Construction must happen on the main thread.
  platform::assertOnMain();
  // Parsing happens here, so litehtml may already call create_font and load_image.
  container_->load(html);
}

// Defined here, where Container is a complete type for the unique_ptr.
WebPage::~WebPage() = default;

double WebPage::layout(double width, double viewportHeight) { return container_->layout(width, viewportHeight); }
double WebPage::width() const { return container_->width(); }
double WebPage::height() const { return container_->height(); }
const std::string& WebPage::title() const { return container_->title(); }
void WebPage::draw(BitmapContext& ctx, const Rect& clip) const { container_->draw(ctx, clip); }
std::vector<WebPage::Block> WebPage::blocks() const { return container_->blocks(); }

// ---- WebPageView ----

void WebPageView::draw(BitmapContext& ctx) const {
  // Only the part of the context's clip that lies within the view's bounds is painted.
  if (page_) page_->draw(ctx, ctx.clipBoundingBox().intersection(bounds()));
}

}  // namespace platform::ui
