/*
 * Measures, wraps and rasterises text using one FreeType face shared by the whole process.
 * FontEngine, a lazily built singleton, opens the first candidate font file that works and caches
 * two things: advances in font units, and glyph coverage bitmaps keyed by character, size and
 * boldness. All access to it goes through its mutex. Each public function takes that lock and
 * calls the REQUIRES helpers. Layout decodes UTF-8 into Char records that keep their byte offsets,
 * fills their advances under the lock, then splits the text into paragraphs at "\n" and wraps each
 * one with nextLine.
 */
#include "platform/graphics/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <tuple>

#include "platform/foundation/mutex.h"
#include "platform/graphics/line_break.h"

namespace platform::graphics {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kEllipsis = "\u2026";
// Synthetic bold thickens outlines by 1/24 em, the amount FreeType's own
// emboldening uses; the advance grows by the same.
constexpr double kBoldStrength = 1.0 / 24;
constexpr int kTabSpaces = 4;
// When the cache reaches this size it is emptied entirely rather than evicting single entries, so
// at most this many bitmaps are held.
constexpr size_t kMaxCachedGlyphs = 4096;
// Rendering clamps to this many pixels per em, but the cache key keeps the unclamped size.
constexpr double kMaxPixelSize = 1024;

// Only existence as a regular file is checked; the error_code overload returns false instead of
// throwing, and a file that still fails to open is skipped by load().
bool readable(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// C0 controls and DEL get no glyph and zero advance; tab is handled in advanceLocked before this
// test.
bool isControl(char32_t c) { return c < 0x20 || c == 0x7F; }

// The font engine: one FreeType library and face, shared by every thread
// behind one lock (FreeType objects are not thread-safe).
class FontEngine {
 public:
  // A function-local static, constructed on first use with initialisation that is thread-safe
  // since C++11.
  static FontEngine& shared() {
    static FontEngine engine;
    return engine;
  }

  // At exit, when no other thread draws text any more.
  ~FontEngine() NO_THREAD_SAFETY_ANALYSIS {
    closeFace();
    if (library_) FT_Done_FreeType(library_);
  }

  // Every member below expects it held.
  Mutex& mutex() RETURN_CAPABILITY(mutex_) { return mutex_; }

  // Clearing attempted_ makes the next face() or path() call search the candidates again with the
  // new override; the library itself is kept.
  void setPath(std::string path) REQUIRES(mutex_) {
    closeFace();
    overridePath_ = std::move(path);
    attempted_ = false;
  }

  std::string path() REQUIRES(mutex_) {
    load();
    return loadedPath_;
  }

  // Requires the lock. The face, or null when no font file opens.
  FT_Face face() REQUIRES(mutex_) {
    load();
    return face_;
  }

  // Falls back to 1000 when there is no face or it reports zero, so callers never divide by zero.
  double unitsPerEm() REQUIRES(mutex_) { return face_ && face_->units_per_EM ? face_->units_per_EM : 1000.0; }

  // Cached in unscaled font units so one entry serves every point size; a failed lookup is cached
  // as 0 and is not queried again.
  double advanceUnits(char32_t c) REQUIRES(mutex_) {
    auto it = advances_.find(c);
    if (it != advances_.end()) return it->second;
    double units = 0;
    FT_Fixed adv = 0;
    if (face_ && FT_Get_Advance(face_, FT_Get_Char_Index(face_, c), FT_LOAD_NO_SCALE, &adv) == 0)
      units = static_cast<double>(adv);
    advances_.emplace(c, units);
    return units;
  }

  const detail::GlyphBitmap& glyph(char32_t c, double pixelSize, bool bold) REQUIRES(mutex_) {
    // The size is rounded to 1/64 pixel, the 26.6 unit FreeType uses, so 17.0 and 17.005 (1088 and
    // 1088.32) share one entry.
    auto key = std::make_tuple(c, static_cast<long>(std::lround(pixelSize * 64)), bold);
    auto it = glyphs_.find(key);
    if (it != glyphs_.end()) return it->second;
    // Clearing invalidates references handed out earlier; renderGlyph copies the result before
    // releasing the lock.
    if (glyphs_.size() >= kMaxCachedGlyphs) glyphs_.clear();
    return glyphs_.emplace(key, render(c, pixelSize, bold)).first->second;
  }

 private:
  FontEngine() = default;

  void load() REQUIRES(mutex_) {
    // One search per path setting; a failure is not retried until setPath resets the flag.
    if (attempted_) return;
    attempted_ = true;
    if (!library_ && FT_Init_FreeType(&library_) != 0) {
      library_ = nullptr;
      return;
    }
    // Tried in order: the override, defaultFontPath() (which reads the environment), then the two
    // built-in paths; repeats are harmless.
    std::vector<std::string> candidates;
    if (!overridePath_.empty()) candidates.push_back(overridePath_);
    candidates.push_back(defaultFontPath());
    candidates.emplace_back(kDefaultFontPath);
    candidates.emplace_back(kFallbackFontPath);
    for (const std::string& path : candidates) {
      if (!readable(path)) continue;
      // On failure face_ is reset to null so a half-made face is never used.
      if (FT_New_Face(library_, path.c_str(), 0, &face_) == 0) {
        // A Unicode charmap lets FT_Get_Char_Index take code points directly.
        FT_Select_Charmap(face_, FT_ENCODING_UNICODE);
        loadedPath_ = path;
        return;
      }
      face_ = nullptr;
    }
  }

  void closeFace() REQUIRES(mutex_) {
    if (face_) FT_Done_Face(face_);
    face_ = nullptr;
    loadedPath_.clear();
    advances_.clear();
    glyphs_.clear();
  }

  detail::GlyphBitmap render(char32_t c, double pixelSize, bool bold) REQUIRES(mutex_) {
    detail::GlyphBitmap out;
    // The !(x > 0) form also rejects NaN sizes.
    if (!face_ || !(pixelSize > 0) || isControl(c)) return out;
    pixelSize = std::min(pixelSize, kMaxPixelSize);
    auto size26 = static_cast<FT_F26Dot6>(std::lround(pixelSize * 64));
    // At 72 dpi one point equals one pixel, so the 26.6 char size is the pixel size.
    if (FT_Set_Char_Size(face_, 0, size26, 72, 72) != 0) return out;
    // Unhinted outlines keep their shapes at fractional sizes, and skipping embedded bitmaps means
    // emboldening always has an outline to work on.
    if (FT_Load_Glyph(face_, FT_Get_Char_Index(face_, c), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0)
      return out;
    FT_GlyphSlot slot = face_->glyph;
    // The strength in 26.6 units is pixelSize/24 pixels: 24 px gives 64, one pixel.
    if (bold && slot->format == FT_GLYPH_FORMAT_OUTLINE)
      FT_Outline_Embolden(&slot->outline, static_cast<FT_Pos>(std::lround(pixelSize * 64 * kBoldStrength)));
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return out;
    const FT_Bitmap& bm = slot->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return out;
    out.left = slot->bitmap_left;
    out.top = slot->bitmap_top;
    out.width = static_cast<int>(bm.width);
    out.height = static_cast<int>(bm.rows);
    out.coverage.resize(static_cast<size_t>(out.width) * out.height);
    int pitch = bm.pitch;
    for (int y = 0; y < out.height; ++y) {
      // A negative pitch stores rows bottom-up; reading row height-1-y flips them so coverage is
      // always top-down and packed at `width` bytes per row.
      const unsigned char* src = pitch >= 0 ? bm.buffer + static_cast<ptrdiff_t>(y) * pitch
                                            : bm.buffer + static_cast<ptrdiff_t>(out.height - 1 - y) * -pitch;
      std::copy(src, src + out.width, out.coverage.begin() + static_cast<ptrdiff_t>(y) * out.width);
    }
    return out;
  }

  Mutex mutex_;
  FT_Library library_ GUARDED_BY(mutex_) = nullptr;
  FT_Face face_ GUARDED_BY(mutex_) = nullptr;
  bool attempted_ GUARDED_BY(mutex_) = false;
  std::string overridePath_ GUARDED_BY(mutex_);
  std::string loadedPath_ GUARDED_BY(mutex_);
  std::map<char32_t, double> advances_ GUARDED_BY(mutex_);
  std::map<std::tuple<char32_t, long, bool>, detail::GlyphBitmap> glyphs_ GUARDED_BY(mutex_);
};

struct Char {
  char32_t c;
  size_t begin, end;  // bytes in the source text
  double advance;
};

std::vector<Char> decodeWithOffsets(std::string_view s) {
  std::vector<Char> out;
  size_t i = 0;
  while (i < s.size()) {
    auto b0 = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte; a continuation byte or an invalid lead gives 0 and
    // becomes U+FFFD, consuming one byte.
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    char32_t c = kReplacement;
    size_t used = 1;
    if (len == 1) {
      c = b0;
    } else if (len > 1 && i + static_cast<size_t>(len) <= s.size()) {
      // 0x7F >> len keeps the lead byte's payload bits: 5 bits for 2-byte sequences, 4 for 3-byte,
      // 3 for 4-byte.
      char32_t v = b0 & (0x7F >> len);
      bool ok = true;
      for (int k = 1; k < len && ok; ++k) {
        auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        ok = (b & 0xC0) == 0x80;
        v = v << 6 | (b & 0x3F);
      }
      static const char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
      // Overlong forms, values past U+10FFFF and surrogates are rejected; only one byte is
      // consumed then, so "\xE4\x41" yields U+FFFD followed by 'A'.
      if (ok && v >= kMin[len] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
        c = v;
        used = static_cast<size_t>(len);
      }
    }
    // The byte offsets let textOf cut lines straight out of the source string.
    out.push_back({c, i, i + used, 0});
    i += used;
  }
  return out;
}

double advanceLocked(FontEngine& engine, char32_t c, const Font& font) REQUIRES(engine.mutex()) {
  // Tab measures as four spaces in the same font, bold included.
  if (c == '\t') return kTabSpaces * advanceLocked(engine, ' ', font);
  // Calling face() here also triggers the lazy load.
  if (isControl(c) || !engine.face()) return 0;
  double size = font.pointSize();
  // Font units are scaled by size per em: 1024 units at 17 pt with 2048 per em gives 8.5 pt.
  double adv = engine.advanceUnits(c) * size / engine.unitsPerEm();
  return font.bold() ? adv + size * kBoldStrength : adv;
}

struct Range {
  size_t begin, end;
};

// Ends a line: trailing spaces do not count.
size_t trimEnd(const std::vector<Char>& cs, size_t begin, size_t end) {
  while (end > begin && isBlank(cs[end - 1].c)) --end;
  return end;
}

double widthOf(const std::vector<Char>& cs, Range r) {
  double w = 0;
  for (size_t i = r.begin; i < r.end; ++i) w += cs[i].advance;
  return w;
}

// One line starting at `begin` within the paragraph end `stop`, broken where
// the line-break rule allows. Every mode keeps closing punctuation off the
// start of the next line and opening punctuation off the end of this one.
Range nextLine(const std::vector<Char>& cs, size_t begin, size_t stop, double maxWidth,
               LineBreakMode mode) {
  // Without a positive width (NaN included), the whole paragraph is one line.
  if (!(maxWidth > 0)) return {begin, stop};
  double width = 0;
  size_t lastBreak = begin;
  for (size_t j = begin; j < stop; ++j) {
    // A break allowed right before j is recorded before the overflow test, so a word that
    // overflows can move down whole.
    if (j > begin && mayBreakBetween(cs[j - 1].c, cs[j].c)) lastBreak = j;
    // Only non-blank characters overflow, so trailing spaces hang past the edge until trimEnd
    // drops them. The first character is always taken, so every line advances.
    if (j > begin && width + cs[j].advance > maxWidth + 1e-9 && !isBlank(cs[j].c)) {
      if (mode != LineBreakMode::charWrap && lastBreak > begin) return {begin, lastBreak};
      // Between any two characters; a closer at the break takes the
      // character before it along, and an opener before it goes down too,
      // unless that would leave this line empty.
      auto held = [&](size_t at) { return staysTogether(cs[at - 1].c, cs[at].c); };
      size_t end = j;
      while (end > begin + 1 && held(end)) --end;
      // If backing up reaches begin+1 with the pair still held together, the line breaks at j
      // anyway so that it keeps at least one character.
      return {begin, held(end) ? j : end};
    }
    width += cs[j].advance;
  }
  return {begin, stop};
}

std::string textOf(std::string_view s, const std::vector<Char>& cs, Range r) {
  // An empty range, such as a blank line, gives an empty string.
  if (r.end <= r.begin) return {};
  return std::string(s.substr(cs[r.begin].begin, cs[r.end - 1].end - cs[r.begin].begin));
}

}  // namespace

std::string defaultFontPath() {
  if (const char* env = std::getenv(std::string(kFontPathEnvironment).c_str()); env && readable(env))
    return env;
  if (readable(std::string(kDefaultFontPath))) return std::string(kDefaultFontPath);
  // Returned without checking; load() skips it if it cannot be opened.
  return std::string(kFallbackFontPath);
}

void setFontPath(std::string path) {
  FontEngine& engine = FontEngine::shared();
  MutexLock lock(engine.mutex());
  engine.setPath(std::move(path));
}

std::string fontPath() {
  FontEngine& engine = FontEngine::shared();
  MutexLock lock(engine.mutex());
  return engine.path();
}

bool fontAvailable() {
  FontEngine& engine = FontEngine::shared();
  MutexLock lock(engine.mutex());
  return engine.face() != nullptr;
}

// A non-finite or non-positive size is stored as 0, so advances and metrics come out as 0 and
// render() draws nothing.
Font::Font(double pointSize, bool bold)
    : size_(std::isfinite(pointSize) && pointSize > 0 ? pointSize : 0), bold_(bold) {}

double Font::ascender() const {
  FontEngine& engine = FontEngine::shared();
  MutexLock lock(engine.mutex());
  FT_Face face = engine.face();
  return face ? face->ascender * size_ / engine.unitsPerEm() : 0;
}

double Font::descender() const {
  FontEngine& engine = FontEngine::shared();
  MutexLock lock(engine.mutex());
  FT_Face face = engine.face();
  // FreeType's descender is negative; it is negated to give a positive distance.
  return face ? -face->descender * size_ / engine.unitsPerEm() : 0;
}

// Each half takes the lock separately.
double Font::lineHeight() const { return ascender() + descender(); }

double textWidth(std::string_view utf8, const Font& font) {
  FontEngine& engine = FontEngine::shared();
  MutexLock lock(engine.mutex());
  double w = 0;
  for (const Char& ch : decodeWithOffsets(utf8)) w += advanceLocked(engine, ch.c, font);
  return w;
}

std::vector<TextLine> layoutText(std::string_view utf8, const Font& font, double maxWidth,
                                 int maxLines, LineBreakMode mode) {
  // Empty text gives no lines, whereas "\n" alone gives two empty ones.
  if (utf8.empty()) return {};
  std::vector<Char> cs = decodeWithOffsets(utf8);
  {
    FontEngine& engine = FontEngine::shared();
    MutexLock lock(engine.mutex());
    // All advances are filled in one locked pass; the wrapping that follows does not touch the
    // engine.
    for (Char& ch : cs) ch.advance = advanceLocked(engine, ch.c, font);
  }
  std::vector<Range> lines;
  bool leftOver = false;
  size_t i = 0;
  while (true) {
    size_t stop = i;
    while (stop < cs.size() && cs[stop].c != '\n') ++stop;
    // "\r\n" ends a line like "\n".
    size_t paraEnd = (stop > i && cs[stop - 1].c == '\r') ? stop - 1 : stop;
    size_t pos = i;
    // The do-while makes every paragraph, even an empty one, produce at least one line.
    do {
      // The limit is checked before pushing a line, so leftOver means text remains beyond the last
      // allowed line.
      if (maxLines > 0 && static_cast<int>(lines.size()) == maxLines) {
        leftOver = true;
        break;
      }
      Range r = nextLine(cs, pos, paraEnd, maxWidth, mode);
      pos = r.end;
      // pos keeps the untrimmed end. In the word modes the next line skips leading blanks;
      // charWrap keeps them.
      r.end = trimEnd(cs, r.begin, r.end);
      lines.push_back(r);
      if (mode != LineBreakMode::charWrap)
        while (pos < paraEnd && isBlank(cs[pos].c)) ++pos;
    } while (pos < paraEnd);
    if (leftOver || stop >= cs.size()) break;
    i = stop + 1;
  }

  if (leftOver && mode == LineBreakMode::truncateTail && !lines.empty()) {
    // textWidth takes the lock itself, which is why the locked scope above has already closed.
    double ellipsis = textWidth(kEllipsis, font);
    Range& last = lines.back();
    size_t end = last.begin;
    double width = 0;
    bool noLimit = !(maxWidth > 0);
    // The last line is refitted from its start, keeping characters while they plus the ellipsis
    // fit. With width 100 and ellipsis 10, it fills to 90, possibly past its wrapped end up to the
    // newline. With no width limit it keeps its wrapped end.
    while (end < cs.size() && cs[end].c != '\n' &&
           (noLimit ? end < last.end : width + cs[end].advance + ellipsis <= maxWidth + 1e-9))
      width += cs[end++].advance;
    last.end = trimEnd(cs, last.begin, end);
  }

  std::vector<TextLine> out;
  out.reserve(lines.size());
  for (size_t k = 0; k < lines.size(); ++k) {
    TextLine line{textOf(utf8, cs, lines[k]), widthOf(cs, lines[k])};
    // Only the final line gets the ellipsis, and only when text was left over; its width includes
    // it.
    if (leftOver && mode == LineBreakMode::truncateTail && k + 1 == lines.size()) {
      line.text += kEllipsis;
      line.width += textWidth(kEllipsis, font);
    }
    out.push_back(std::move(line));
  }
  return out;
}

Size measureText(std::string_view utf8, const Font& font, double maxWidth, int maxLines,
                 LineBreakMode mode) {
  std::vector<TextLine> lines = layoutText(utf8, font, maxWidth, maxLines, mode);
  double width = 0;
  for (const TextLine& l : lines) width = std::max(width, l.width);
  // Empty lines still add a full line height.
  return {width, static_cast<double>(lines.size()) * font.lineHeight()};
}

namespace detail {

std::vector<char32_t> decodeUtf8(std::string_view text) {
  std::vector<char32_t> out;
  for (const Char& ch : decodeWithOffsets(text)) out.push_back(ch.c);
  return out;
}

double advance(char32_t c, const Font& font) {
  FontEngine& engine = FontEngine::shared();
  MutexLock lock(engine.mutex());
  return advanceLocked(engine, c, font);
}

GlyphBitmap renderGlyph(char32_t c, double pixelSize, bool bold) {
  FontEngine& engine = FontEngine::shared();
  MutexLock lock(engine.mutex());
  // The face is checked first because render() uses face_ directly; the cached bitmap is returned
  // as a copy while the lock is held.
  if (!engine.face()) return {};
  return engine.glyph(c, pixelSize, bold);
}

}  // namespace detail

}  // namespace platform::graphics
