/*
 * Reads and writes XML property lists through libxml2, mapping plist elements to and from Value.
 * parse checks the size, has libxml build a tree with the network off and its error output
 * silenced, then walks it with Reader. write builds a tree under a plist root with Writer and
 * dumps it as indented UTF-8. Both limit nesting to kMaxDepth and report the first error as an
 * Error in kFoundationErrorDomain, with the message under the localized description key. Dates are
 * converted by hand between "YYYY-MM-DDThh:mm:ss[.f]Z" and seconds since 1970.
 */
#include "platform/foundation/plist.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

namespace platform::plist {

namespace {

// Codes in kFoundationErrorDomain.
constexpr int64_t kReadErrorCode = 3840;   // malformed or unsupported document
constexpr int64_t kWriteErrorCode = 3851;  // value with no property-list form
// Depth 0 is the top value and each array or dict adds 1, for reading and writing alike.
constexpr int kMaxDepth = 512;

Error makeError(int64_t code, std::string message) {
  Dictionary info;
  info.set(std::string(kLocalizedDescriptionKey), Value(std::move(message)));
  return Error(std::string(kFoundationErrorDomain), code, std::move(info));
}

void initLibxml() {
  static std::once_flag once;
  // call_once keeps xmlInitParser to a single run even when parse and write race.
  std::call_once(once, [] { xmlInitParser(); });
}

const char* str(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
const xmlChar* xstr(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct CtxtFree {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;
using CtxtPtr = std::unique_ptr<xmlParserCtxt, CtxtFree>;

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isXmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isXmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

// ---------------------------------------------------------------- dates

// Days since 1970-01-01 of a civil date (proleptic Gregorian), and back.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counting March as month 0 puts the leap day last in the year. Example 1970-01-01: y=1969,
  // era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 = 0.
  y -= m <= 2;
  // Floors the division for negative years.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Example z=0: z=719468, era=4, doe=135080, yoe=369, doy=306, mp=10, d=1, m=1, and y becomes
  // 1969+1 = 1970, giving 1970-01-01.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

unsigned daysInMonth(int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // m must be 1 to 12; parseDate checks the month before calling.
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// "2024-01-02T03:04:05Z"; a fraction of a second is written (to the
// microsecond) only when there is one.
std::optional<std::string> formatDate(double seconds) {
  // NaN and infinities have no date form.
  if (!std::isfinite(seconds)) return std::nullopt;
  double whole = std::floor(seconds);
  int64_t micros = static_cast<int64_t>(std::llround((seconds - whole) * 1e6));
  // Bounds the value before the cast to int64_t.
  if (std::fabs(whole) > 4e11) return std::nullopt;  // far outside years 1..9999
  int64_t secs = static_cast<int64_t>(whole);
  // Rounding can give a full second: 0.9999996 rounds to 1000000 microseconds and carries into
  // secs.
  if (micros >= 1000000) {
    secs += 1;
    micros -= 1000000;
  }
  // Floor division: secs=-1 gives days=-1 and rest=86399, that is 1969-12-31T23:59:59.
  int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  int64_t rest = secs - days * 86400;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  // Only four-digit years.
  if (y < 1 || y > 9999) return std::nullopt;
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld",
                        static_cast<long long>(y), m, d, static_cast<long long>(rest / 3600),
                        static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  std::string out(buf, static_cast<size_t>(n));
  if (micros > 0) {
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(micros));
    std::string fraction(buf);
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  out += 'Z';
  return out;
}

// Reads exactly count digits and advances i; fails on a short string or a non-digit.
bool readDigits(std::string_view s, size_t& i, size_t count, int64_t& out) {
  out = 0;
  for (size_t k = 0; k < count; ++k, ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

bool expect(std::string_view s, size_t& i, char c) {
  if (i >= s.size() || s[i] != c) return false;
  ++i;
  return true;
}

std::optional<double> parseDate(std::string_view s) {
  size_t i = 0;
  int64_t y, mo, d, h, mi, se;
  if (!readDigits(s, i, 4, y) || !expect(s, i, '-') || !readDigits(s, i, 2, mo) ||
      !expect(s, i, '-') || !readDigits(s, i, 2, d) || !expect(s, i, 'T') ||
      !readDigits(s, i, 2, h) || !expect(s, i, ':') || !readDigits(s, i, 2, mi) ||
      !expect(s, i, ':') || !readDigits(s, i, 2, se)) {
    return std::nullopt;
  }
  double fraction = 0;
  if (i < s.size() && s[i] == '.') {
    size_t start = i;
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // At most nine fraction digits (the count includes the dot). ".25" reads 25 and is divided by
    // 10^2, giving 0.25.
    if (i == start + 1 || i - start > 10) return std::nullopt;
    std::from_chars(s.data() + start + 1, s.data() + i, fraction);
    fraction /= std::pow(10.0, static_cast<double>(i - start - 1));
  }
  // Only a Z zone, and nothing may follow it.
  if (!expect(s, i, 'Z') || i != s.size()) return std::nullopt;
  // Second 60 and year 0 are refused; checking mo first keeps daysInMonth in range.
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, static_cast<unsigned>(mo)) ||
      h > 23 || mi > 59 || se > 59) {
    return std::nullopt;
  }
  int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
  return static_cast<double>(days * 86400 + h * 3600 + mi * 60 + se) + fraction;
}

// ---------------------------------------------------------------- reading

class Reader {
 public:
  // Holds the first failure message; fail() never overwrites it.
  std::string error;

  std::optional<Value> document(xmlNode* root) {
    if (!root || root->type != XML_ELEMENT_NODE) return fail("no root element");
    // A root other than plist is read as the value itself, so a bare <dict> document is accepted.
    if (std::strcmp(str(root->name), "plist") != 0) return value(root, 0);
    xmlNode* only = nullptr;
    for (xmlNode* c = root->children; c; c = c->next) {
      if (!skippable(c)) {
        if (c->type != XML_ELEMENT_NODE || only) return fail("plist must hold exactly one value");
        only = c;
      }
      // skippable() can record an error and still return true, so the error is checked after each
      // child.
      if (!error.empty()) return std::nullopt;
    }
    if (!only) return fail("empty plist");
    return value(only, 0);
  }

 private:
  std::nullopt_t fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return std::nullopt;
  }

  // White space, comments and processing instructions between elements.
  // Anything else that is not an element is an error (recorded here).
  bool skippable(xmlNode* n) {
    switch (n->type) {
      case XML_COMMENT_NODE:
      case XML_PI_NODE: return true;
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        if (!trimmed(n->content ? str(n->content) : "").empty()) {
          fail("unexpected text between elements");
        }
        return true;
      case XML_ELEMENT_NODE: return false;
      // Returns true with the error set; callers check error right after.
      default: fail("unsupported XML node (entity references are not read)"); return true;
    }
  }

  // The text of a leaf element; nullopt for child elements or entity references.
  std::optional<std::string> text(xmlNode* e) {
    std::string out;
    for (xmlNode* c = e->children; c; c = c->next) {
      switch (c->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
          if (c->content) out += str(c->content);
          break;
        case XML_COMMENT_NODE:
        case XML_PI_NODE: break;
        case XML_ENTITY_REF_NODE: return fail("entity references are not read");
        default: return fail(std::string("unexpected content in <") + str(e->name) + ">");
      }
    }
    return out;
  }

  std::optional<Value> value(xmlNode* e, int depth) {
    if (depth > kMaxDepth) return fail("property list nested too deeply");
    std::string_view name = str(e->name);
    if (name == "dict") return dict(e, depth);
    if (name == "array") return array(e, depth);
    if (name == "true" || name == "false") {
      auto t = text(e);
      if (!t) return std::nullopt;
      // Only white space may stand inside these.
      if (!trimmed(*t).empty()) return fail("<true/> and <false/> hold nothing");
      return Value(name == "true");
    }
    auto t = text(e);
    if (!t) return std::nullopt;
    // A string keeps its white space; integer, real and date trim theirs.
    if (name == "string") return Value(std::move(*t));
    if (name == "integer") return integer(*t);
    if (name == "real") return real(*t);
    if (name == "date") {
      auto d = parseDate(trimmed(*t));
      // The text quoted in messages is cut to 40 characters.
      if (!d) return fail("bad date \"" + std::string(trimmed(*t)).substr(0, 40) + "\"");
      return Value(Date{*d});
    }
    if (name == "data") {
      auto b = base64Decode(*t, true);
      if (!b) return fail("bad base64 in <data>");
      return Value(std::move(*b));
    }
    return fail("unknown element <" + std::string(name).substr(0, 40) + ">");
  }

  std::optional<Value> dict(xmlNode* e, int depth) {
    DictionaryBuilder out;
    std::optional<std::string> key;
    for (xmlNode* c = e->children; c; c = c->next) {
      if (skippable(c)) {
        if (!error.empty()) return std::nullopt;
        continue;
      }
      // With no key pending, the next element must be a key; its text is used untrimmed.
      if (!key) {
        if (std::strcmp(str(c->name), "key") != 0) return fail("dict entry without <key>");
        key = text(c);
        if (!key) return std::nullopt;
        continue;
      }
      if (std::strcmp(str(c->name), "key") == 0) return fail("<key> without a value");
      auto v = value(c, depth + 1);
      if (!v) return std::nullopt;
      out.add(std::move(*key), std::move(*v));
      key.reset();
    }
    // A dict ending on a key fails.
    if (key) return fail("<key> without a value");
    return Value(out.finish());
  }

  std::optional<Value> array(xmlNode* e, int depth) {
    Array out;
    for (xmlNode* c = e->children; c; c = c->next) {
      if (skippable(c)) {
        if (!error.empty()) return std::nullopt;
        continue;
      }
      auto v = value(c, depth + 1);
      if (!v) return std::nullopt;
      out.push_back(std::move(*v));
    }
    return Value(std::move(out));
  }

  std::optional<Value> integer(std::string_view t) {
    t = trimmed(t);
    // from_chars takes no '+', so one is stripped, but not before a '-', which keeps "+-5"
    // failing. "9223372036854775808" overflows and fails.
    if (t.size() > 1 && t.front() == '+' && t[1] != '-') t.remove_prefix(1);
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || ec != std::errc() || ptr != t.data() + t.size()) {
      return fail("bad integer \"" + std::string(t).substr(0, 40) + "\"");
    }
    return Value(v);
  }

  std::optional<Value> real(std::string_view t) {
    t = trimmed(t);
    std::string lower;
    for (char c : t) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // The names are matched without regard to case.
    if (lower == "nan") return Value(std::nan(""));
    if (lower == "inf" || lower == "infinity" || lower == "+inf" || lower == "+infinity")
      return Value(HUGE_VAL);
    if (lower == "-inf" || lower == "-infinity") return Value(-HUGE_VAL);
    bool negative = false;
    // The sign is stripped by hand because from_chars takes no '+'; a second sign, as in "--1",
    // fails below.
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
      negative = t.front() == '-';
      t.remove_prefix(1);
    }
    double v = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || t.front() == '-' || ec == std::errc::invalid_argument ||
        ptr != t.data() + t.size()) {
      return fail("bad real \"" + std::string(t).substr(0, 40) + "\"");
    }
    if (ec == std::errc::result_out_of_range) {
      // from_chars leaves v alone: decide by the exponent's sign.
      bool tiny = t.find("e-") != std::string_view::npos || t.find("E-") != std::string_view::npos;
      // "1e-400" becomes 0.0 and "1e400" becomes infinity, and the sign is applied after.
      v = tiny ? 0.0 : HUGE_VAL;
    }
    return Value(negative ? -v : v);
  }
};

// ---------------------------------------------------------------- writing

// Well-formed UTF-8 made only of characters XML 1.0 allows.
bool isXmlText(std::string_view s) {
  // Decodes each UTF-8 sequence from its lead byte. Truncated sequences, bad continuation bytes,
  // overlong forms (C0 80 decodes to 0, under the minimum 0x80), surrogates, values above 0x10FFFF
  // and code points XML 1.0 forbids all fail.
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static const uint32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                   (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
    if (!allowed) return false;
    i += len;
  }
  return true;
}

std::string formatReal(double d) {
  // These spellings are ones real() reads back.
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-infinity" : "+infinity";
  char buf[64];
  // to_chars without a format gives the shortest text that reads back as the same double.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

class Writer {
 public:
  std::string error;

  // Appends v under parent, recursing into containers, and stops at the first failure with error
  // set; write discards the partial tree.
  bool add(xmlNode* parent, const Value& v, int depth) {
    if (depth > kMaxDepth) return fail("value nested too deeply for a property list");
    switch (v.type()) {
      case Value::Type::Null: return fail("null has no property-list form");
      case Value::Type::Object: return fail("an object handle has no property-list form");
      case Value::Type::Bool:
        return xmlNewChild(parent, nullptr, xstr(v.asBool() ? "true" : "false"), nullptr) != nullptr;
      case Value::Type::Int: return leaf(parent, "integer", std::to_string(v.asInt()));
      case Value::Type::Double: return leaf(parent, "real", formatReal(v.asDouble()));
      case Value::Type::String:
        // Strings and keys that are not XML text are refused so the output can be parsed again.
        if (!isXmlText(*v.string())) return fail("string is not valid UTF-8 XML text");
        return leaf(parent, "string", *v.string());
      case Value::Type::Bytes: return leaf(parent, "data", base64Encode(*v.bytes()));
      case Value::Type::Date: {
        auto text = formatDate(v.date()->secondsSince1970);
        if (!text) return fail("date outside the years 1 to 9999");
        return leaf(parent, "date", *text);
      }
      case Value::Type::Array: {
        xmlNode* node = xmlNewChild(parent, nullptr, xstr("array"), nullptr);
        if (!node) return fail("out of memory");
        for (const Value& e : *v.array()) {
          if (!add(node, e, depth + 1)) return false;
        }
        return true;
      }
      case Value::Type::Dictionary: {
        xmlNode* node = xmlNewChild(parent, nullptr, xstr("dict"), nullptr);
        if (!node) return fail("out of memory");
        for (const auto& [k, e] : *v.dictionary()) {
          if (!isXmlText(k)) return fail("key is not valid UTF-8 XML text");
          // Each key is written just before its value, as Reader's dict() expects.
          if (!leaf(node, "key", k) || !add(node, e, depth + 1)) return false;
        }
        return true;
      }
    }
    return fail("unknown value type");
  }

 private:
  bool fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }

  // xmlNewTextChild escapes markup characters, and CR as a character
  // reference so it survives the parser's line-end normalisation.
  bool leaf(xmlNode* parent, const char* name, const std::string& content) {
    if (!xmlNewTextChild(parent, nullptr, xstr(name), xstr(content.c_str()))) {
      return fail("out of memory");
    }
    return true;
  }
};

}  // namespace

std::optional<Value> parse(std::string_view xml, Error* error) {
  auto failWith = [&](std::string message) -> std::optional<Value> {
    if (error) *error = makeError(kReadErrorCode, std::move(message));
    return std::nullopt;
  };
  // libxml takes the length as an int.
  if (xml.size() > static_cast<size_t>(INT_MAX)) return failWith("property list too large");
  if (xml.empty()) return failWith("empty property list");
  initLibxml();
  CtxtPtr ctxt(xmlNewParserCtxt());
  if (!ctxt) return failWith("out of memory");
  // No network, no external DTD, no entity substitution: the document is read
  // as it stands and nothing outside it is fetched.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
  DocPtr doc(xmlCtxtReadMemory(ctxt.get(), xml.data(), static_cast<int>(xml.size()), nullptr,
                               nullptr, options));
  // A document is refused if libxml gave none or flagged it not well-formed.
  if (!doc || !ctxt->wellFormed) {
    const xmlError* e = xmlCtxtGetLastError(ctxt.get());
    std::string message = e && e->message ? std::string(e->message) : std::string("malformed XML");
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    if (e) message = "line " + std::to_string(e->line) + ": " + message;
    return failWith(message);
  }
  Reader reader;
  auto value = reader.document(xmlDocGetRootElement(doc.get()));
  // A failure with no recorded message gets a generic one.
  if (!value) return failWith(reader.error.empty() ? "malformed property list" : reader.error);
  return value;
}

std::optional<std::string> write(const Value& value, Error* error) {
  initLibxml();
  DocPtr doc(xmlNewDoc(xstr("1.0")));
  if (!doc) {
    if (error) *error = makeError(kWriteErrorCode, "out of memory");
    return std::nullopt;
  }
  xmlNode* root = xmlNewNode(nullptr, xstr("plist"));
  // The plist root carries version="1.0".
  xmlNewProp(root, xstr("version"), xstr("1.0"));
  xmlDocSetRootElement(doc.get(), root);
  Writer writer;
  if (!writer.add(root, value, 0)) {
    if (error) *error = makeError(kWriteErrorCode, writer.error);
    return std::nullopt;
  }
  xmlChar* memory = nullptr;
  int size = 0;
  // The last argument asks for indented output; the encoding is declared as UTF-8.
  xmlDocDumpFormatMemoryEnc(doc.get(), &memory, &size, "UTF-8", 1);
  if (!memory) {
    if (error) *error = makeError(kWriteErrorCode, "could not serialise the property list");
    return std::nullopt;
  }
  std::string out(str(memory), static_cast<size_t>(size));
  // The buffer libxml allocated is freed once it has been copied.
  xmlFree(memory);
  return out;
}

}  // namespace platform::plist
