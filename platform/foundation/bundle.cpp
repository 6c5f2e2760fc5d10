/*
 * Finds the app's resources folder and reads its Info.plist and the zh-Hans string tables on first
 * use, caching them per Bundle under the Bundle's mutex. String table bytes pass through
 * decodeTable, which yields UTF-8 text from UTF-16 or UTF-8 input. StringsReader, a hand-written
 * scanner, then builds a Dictionary of key/value entries from that text. The main bundle sits in a
 * never-destroyed MainState and is made lazily by main(), from the test path if one was set, else
 * from resolveResources(). Resource and table names pass through safeSubdirectory and
 * files::safeChildPath, and a name they reject gives no path.
 */
#include "platform/foundation/bundle.h"

#include <stdlib.h>

#include <cerrno>

#include "platform/foundation/files.h"
#include "platform/foundation/hex.h"
#include "platform/foundation/log.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/single_instance.h"
#include "platform/foundation/text.h"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTag = "bundle";
constexpr std::string_view kLocalization = "zh-Hans.lproj";

// ---- string tables ----

void appendUtf8(std::string& out, uint32_t cp) {
  // Values above U+10FFFF and lone surrogates become U+FFFD, for example 0xD800 is written as EF
  // BF BD.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The characters allowed in an unquoted key or value.
bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_$+/:.-").find(c) != std::string_view::npos;
}

// Scans a whole string table in one pass over a view of the decoded text. pos_ only moves forward,
// and only the first failure is recorded.
class StringsReader {
 public:
  explicit StringsReader(std::string_view text) : s_(text) {}

  // Each round reads one entry, and blank text or comments up to the end give the finished
  // Dictionary. Empty input gives an empty Dictionary.
  std::optional<Dictionary> run(Error* error) {
    Dictionary out;
    for (;;) {
      if (!skipBlank()) return failed(error);
      if (atEnd()) return out;
      std::string key;
      if (!readToken(key) || !skipBlank()) return failed(error);
      std::string value;
      if (peek() == ';') {
        // The "key"; form maps the key to itself.
        value = key;
      } else {
        if (peek() != '=') return failed(error, "expected '=' after a key");
        ++pos_;
        if (!skipBlank() || !readToken(value) || !skipBlank()) return failed(error);
        if (peek() != ';') return failed(error, "expected ';' after a value");
      }
      // Steps over the ';' that both branches have just checked.
      ++pos_;
      out.set(std::move(key), Value(std::move(value)));
    }
  }

 private:
  bool atEnd() const { return pos_ >= s_.size(); }
  // Gives '\0' past the end, so callers can look ahead without a bounds check.
  char peek(size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }

  bool fail(std::string message) { return failAt(pos_, std::move(message)); }
  bool failAt(size_t pos, std::string message) {
    // Keeps the first message and position only, so an inner message such as "text without closing
    // quote" survives the later failed(error) call that adds none.
    if (message_.empty()) {
      message_ = std::move(message);
      failPos_ = pos;
    }
    return false;
  }

  std::nullopt_t failed(Error* error, std::string message = {}) {
    if (!message.empty()) fail(std::move(message));
    if (error) {
      size_t line = 1;
      for (size_t i = 0; i < failPos_ && i < s_.size(); ++i)
        if (s_[i] == '\n') ++line;
      *error = Error::withDescription(std::string(kFoundationErrorDomain), strings::kStringsCorruptError,
                                      "string table, line " + std::to_string(line) + ": " + message_);
    }
    return std::nullopt;
  }

  // White space and comments; false on a comment that never ends.
  bool skipBlank() {
    while (!atEnd()) {
      char c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (c == '/' && peek(1) == '*') {
        size_t end = s_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) return fail("comment without end");
        pos_ = end + 2;
      } else if (c == '/' && peek(1) == '/') {
        size_t end = s_.find('\n', pos_);
        // A line comment that runs to the end of the text is not an error.
        pos_ = end == std::string_view::npos ? s_.size() : end + 1;
      } else {
        break;
      }
    }
    return true;
  }

  bool readToken(std::string& out) {
    if (peek() == '"') return readQuoted(out);
    size_t start = pos_;
    while (!atEnd() && isWordChar(peek())) ++pos_;
    // An empty run means the next character cannot start a token, and the message tells end of
    // text apart from a stray character.
    if (pos_ == start) return fail(atEnd() ? "unexpected end" : "unexpected character");
    out.assign(s_.substr(start, pos_ - start));
    return true;
  }

  bool readQuoted(std::string& out) {
    // The opening quote's offset is kept so that an unclosed text is reported on the line where it
    // began.
    const size_t start = pos_++;  // the opening quote
    while (!atEnd()) {
      char c = s_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      // A backslash as the last character leaves the loop and reports the text as unclosed.
      if (atEnd()) break;
      if (!readEscape(out)) return false;
    }
    return failAt(start, "text without closing quote");
  }

  bool readEscape(std::string& out) {
    char c = s_[pos_++];
    switch (c) {
      case 'n': out += '\n'; return true;
      case 't': out += '\t'; return true;
      case 'r': out += '\r'; return true;
      case 'a': out += '\a'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'v': out += '\v'; return true;
      case 'U':
      case 'u': return readUnicode(out);
      default: break;
    }
    if (c >= '0' && c <= '7') {
      uint32_t cp = static_cast<uint32_t>(c - '0');
      // Takes up to three octal digits in all, so \101 gives 65 ('A') and \777 gives 511, written
      // as two UTF-8 bytes.
      for (int i = 0; i < 2 && peek() >= '0' && peek() <= '7'; ++i) cp = cp * 8 + static_cast<uint32_t>(s_[pos_++] - '0');
      appendUtf8(out, cp);
      return true;
    }
    out += c;  // \" \\ \' and any other character stand for themselves
    return true;
  }

  std::optional<uint32_t> hexUnit() {
    uint32_t v = 0;
    int digits = 0;
    for (; digits < 4 && hex::digitValue(peek()) >= 0; ++digits) v = v * 16 + static_cast<uint32_t>(hex::digitValue(s_[pos_++]));
    if (digits == 0) return std::nullopt;
    return v;
  }

  bool readUnicode(std::string& out) {
    auto unit = hexUnit();
    if (!unit) return fail("\\U without hex digits");
    uint32_t cp = *unit;
    if (cp >= 0xD800 && cp <= 0xDBFF && peek() == '\\' && (peek(1) == 'U' || peek(1) == 'u')) {
      size_t save = pos_;
      pos_ += 2;
      auto low = hexUnit();
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
      } else {
        pos_ = save;  // not a pair: the high half alone becomes U+FFFD
      }
    }
    // A lone low surrogate reaches appendUtf8 unchanged and also becomes U+FFFD.
    appendUtf8(out, cp);
    return true;
  }

  std::string_view s_;
  size_t pos_ = 0;
  std::string message_;
  size_t failPos_ = 0;
};

std::optional<std::string> decodeTable(const Bytes& data, Error* error) {
  auto bad = [&](const char* what) -> std::optional<std::string> {
    if (error)
      *error = Error::withDescription(std::string(kFoundationErrorDomain), strings::kStringsCorruptError,
                                      std::string("string table: ") + what);
    return std::nullopt;
  };
  size_t n = data.size();
  // A leading FF FE selects little-endian UTF-16 and FE FF big-endian, and the two mark bytes are
  // not decoded.
  if (n >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) {
    // UTF-16 input must be whole 2-byte units.
    if (n % 2 != 0) return bad("UTF-16 of odd length");
    auto enc = data[0] == 0xFF ? text::Encoding::UTF16LE : text::Encoding::UTF16BE;
    auto decoded = text::decode(data.data() + 2, n - 2, enc);
    if (!decoded) return bad("invalid UTF-16");
    return decoded;
  }
  // Without a UTF-16 mark the bytes must be UTF-8, and a leading EF BB BF mark is dropped.
  size_t skip = (n >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) ? 3 : 0;
  std::string out(data.begin() + static_cast<std::ptrdiff_t>(skip), data.end());
  if (!text::isValidUtf8(out)) return bad("invalid UTF-8");
  return out;
}

// ---- the main bundle ----

struct MainState {
  Mutex mutex;
  // Created on the first main() call and dropped by the two testing calls.
  std::shared_ptr<Bundle> bundle GUARDED_BY(mutex);
  // When set, main() uses this folder instead of resolveResources().
  std::optional<fs::path> testPath GUARDED_BY(mutex);
};

MainState& mainState() {
  static MainState* const state = keptInstance(new MainState, "Bundle", &Bundle::resetForTesting);
  return *state;
}

fs::path resolveResources() {
  if (const char* env = ::getenv("KUVARO_RESOURCES"); env && *env) return env;
  std::error_code ec;
  // When the link cannot be read, ec is set and besideBuild stays empty.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  fs::path besideBuild;
  if (!ec && exe.has_parent_path())
    besideBuild = (exe.parent_path() / ".." / ".." / "resources").lexically_normal();
  if (!besideBuild.empty() && files::isDirectory(besideBuild)) return besideBuild;
  // This file is platform/foundation/bundle.cpp of the source tree.
  fs::path source = fs::path(__FILE__).parent_path().parent_path().parent_path() / "resources";
  // Used only when the path recorded in __FILE__ is absolute and names an existing folder.
  if (source.is_absolute() && files::isDirectory(source)) return source;
  return besideBuild.empty() ? source : besideBuild;
}

// A relative folder path with no way out of its base: nullopt for "..",
// absolute paths and NUL.
std::optional<fs::path> safeSubdirectory(std::string_view sub) {
  fs::path out;
  // NUL and a leading '/' are refused before splitting.
  if (sub.find('\0') != std::string_view::npos || (!sub.empty() && sub.front() == '/')) return std::nullopt;
  size_t start = 0;
  // The <= makes the text after the last '/' one more part, so "a/./b/" gives "a/b", "" gives an
  // empty path and "a/../b" gives nullopt.
  while (start <= sub.size()) {
    size_t end = sub.find('/', start);
    if (end == std::string_view::npos) end = sub.size();
    std::string_view part = sub.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= std::string(part);
    start = end + 1;
  }
  return out;
}

}  // namespace

namespace strings {

std::optional<Dictionary> parse(const Bytes& data, Error* error) {
  auto decoded = decodeTable(data, error);
  if (!decoded) return std::nullopt;
  return StringsReader(*decoded).run(error);
}

}  // namespace strings

std::shared_ptr<Bundle> Bundle::main() {
  MainState& s = mainState();
  MutexLock lock(s.mutex);
  // Built once under the lock, so concurrent first callers share one Bundle.
  if (!s.bundle) s.bundle = std::make_shared<Bundle>(s.testPath ? *s.testPath : resolveResources());
  return s.bundle;
}

void Bundle::setMainForTesting(fs::path resources) {
  MainState& s = mainState();
  MutexLock lock(s.mutex);
  s.testPath = std::move(resources);
  // Holders of the old shared_ptr keep their Bundle; only later main() calls see the new folder.
  s.bundle.reset();
}

void Bundle::resetForTesting() {
  MainState& s = mainState();
  MutexLock lock(s.mutex);
  s.testPath.reset();
  s.bundle.reset();
}

Bundle::Bundle(fs::path resources) : resources_(std::move(resources)) {}

Dictionary Bundle::infoDictionary() const {
  MutexLock lock(mutex_);
  if (!info_) {
    // Emplaced before reading, so a missing or bad Info.plist is cached as empty and not read
    // again. A missing file (ENOENT) is silent, and other read errors are logged.
    info_.emplace();
    Error error;
    fs::path file = resources_ / "Info.plist";
    if (auto bytes = files::readFile(file, &error)) {
      std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      auto value = plist::parse(text, &error);
      if (value && value->dictionary())
        info_ = std::move(*value->dictionary());
      else
        log::warning(kTag, file.string() + " is not a readable dictionary");
    } else if (error.code != ENOENT) {
      log::warning(kTag, "cannot read " + error.localizedDescription());
    }
  }
  return *info_;
}

Value Bundle::objectForInfoDictionaryKey(std::string_view key) const {
  {
    MutexLock lock(mutex_);
    if (const Value* v = tableLocked("InfoPlist").find(key)) return *v;
  }
  return infoDictionary().get(key);
}

Dictionary Bundle::localizedInfoDictionary() const {
  MutexLock lock(mutex_);
  return tableLocked("InfoPlist");
}

std::optional<fs::path> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                std::string_view subdirectory) const {
  std::string file(name);
  // Only one leading dot is dropped, so "png" and ".png" name the same file.
  if (!type.empty() && type.front() == '.') type.remove_prefix(1);
  if (!type.empty()) {
    file += '.';
    file += type;
  }
  auto sub = safeSubdirectory(subdirectory);
  if (!sub) return std::nullopt;
  // The plain folder is tried before the localization folder, and the first that exists wins.
  for (const fs::path& base : {resources_, resources_ / kLocalization}) {
    auto candidate = files::safeChildPath(base / *sub, file);
    // A name the check rejects ends the lookup instead of trying the other folder.
    if (!candidate) return std::nullopt;
    std::error_code ec;
    // A filesystem error while checking counts as not found and throws nothing.
    if (fs::exists(*candidate, ec)) return candidate;
  }
  return std::nullopt;
}

std::string Bundle::localizedString(std::string_view key, std::string_view table, std::string_view value) const {
  MutexLock lock(mutex_);
  const Value* found = tableLocked(table.empty() ? "Localizable" : table).find(key);
  // An entry that is not a string falls back the same way as a missing one.
  if (found && found->string()) return *found->string();
  return std::string(value.empty() ? key : value);
}

// Loads a table on first use and caches it even when empty, so each table file is read at most
// once per Bundle. The returned reference stays valid because std::map never moves its nodes, but
// callers must hold mutex_ while they use it.
const Dictionary& Bundle::tableLocked(std::string_view table) const {
  if (auto it = tables_.find(table); it != tables_.end()) return it->second;
  Dictionary entries;
  // A table name the check rejects is cached as an empty table.
  if (auto file = files::safeChildPath(resources_ / kLocalization, std::string(table) + ".strings")) {
    Error error;
    if (auto bytes = files::readFile(*file, &error)) {
      if (auto parsed = strings::parse(*bytes, &error))
        entries = std::move(*parsed);
      else
        log::warning(kTag, file->string() + ": " + error.localizedDescription());
    } else if (error.code != ENOENT) {
      log::warning(kTag, "cannot read " + error.localizedDescription());
    }
  }
  return tables_.emplace(std::string(table), std::move(entries)).first->second;
}

}  // namespace platform
