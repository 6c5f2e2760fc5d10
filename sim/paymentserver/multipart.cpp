/*
 * Reads multipart/form-data bodies. boundaryOf pulls the boundary out of a Content-Type value, and
 * parse walks a body from one delimiter to the next. Both use parameters, which splits a header
 * value at semicolons into lower-cased names and unquoted values. For each part, parse calls
 * readHead to read the head lines and collect the name, filename and content type, then copies the
 * bytes up to the next CR LF plus delimiter as the part's data. Every failure goes through fail,
 * which writes a reason only when the caller gave a place for it.
 */
#include "sim/paymentserver/multipart.h"

#include <algorithm>
#include <cctype>

namespace sim::multipart {
namespace {

// Each byte is passed to tolower as unsigned char, so bytes above 127 never reach it as negative
// values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Splits "a; b=c; d=\"e;f\"" into its parameters: (name lower-cased, value with
// quotes removed and backslash escapes resolved). The first item (the type or the
// disposition) comes back with an empty value.
std::vector<std::pair<std::string, std::string>> parameters(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && text[j] != ';' && text[j] != '=') ++j;
    std::string name = lower(trim(text.substr(i, j - i)));
    std::string value;
    if (j < text.size() && text[j] == '=') {
      ++j;
      while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
      if (j < text.size() && text[j] == '"') {
        ++j;
        while (j < text.size() && text[j] != '"') {
          // A backslash takes the next byte literally: a"b written with an escaped quote yields
          // a"b. A backslash that is the last byte is kept as it is.
          if (text[j] == '\\' && j + 1 < text.size()) ++j;
          value.push_back(text[j]);
          ++j;
        }
        if (j < text.size()) ++j;  // closing quote
        while (j < text.size() && text[j] != ';') ++j;
      } else {
        const size_t start = j;
        while (j < text.size() && text[j] != ';') ++j;
        value = std::string(trim(text.substr(start, j - start)));
      }
    }
    // Empty names, as from ";;" or a trailing ';', add no entry.
    if (!name.empty()) out.emplace_back(std::move(name), std::move(value));
    // Skips the ';'. At the end of the text, i passes the size and the loop stops.
    i = j + 1;
  }
  return out;
}

bool fail(std::string* reason, const char* why) {
  if (reason) *reason = why;
  return false;
}

// Reads the head lines of one part starting at pos (just after the delimiter
// line); leaves pos at the first data byte.
bool readHead(std::string_view body, size_t& pos, Part& part, std::string* reason) {
  // lines counts only the non-empty head lines. The blank line that ends the head is not counted.
  for (size_t lines = 0;; ++lines) {
    const size_t eol = body.find("\r\n", pos);
    if (eol == std::string_view::npos) return fail(reason, "truncated part head");
    const std::string_view line = body.substr(pos, eol - pos);
    pos = eol + 2;
    if (line.empty()) break;
    // With kMaxHeaders at 8, a ninth head line fails here before it is read.
    if (lines == kMaxHeaders) return fail(reason, "too many head lines");
    if (line.size() > kMaxHeaderLine) return fail(reason, "head line too long");
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return fail(reason, "malformed head line");
    const std::string field = lower(trim(line.substr(0, colon)));
    const std::string_view value = trim(line.substr(colon + 1));
    if (field == "content-disposition") {
      const auto params = parameters(value);
      if (params.empty() || params.front().first != "form-data") {
        return fail(reason, "not form-data");
      }
      for (size_t k = 1; k < params.size(); ++k) {
        // When a name or filename repeats, the later value wins.
        if (params[k].first == "name") part.name = params[k].second;
        if (params[k].first == "filename") part.fileName = params[k].second;
      }
    } else if (field == "content-type") {
      part.contentType = std::string(value);
    }
  }
  // A part whose head has no Content-Disposition, or one without name, is refused.
  if (part.name.empty()) return fail(reason, "part without a name");
  return true;
}

}  // namespace

std::optional<std::string> boundaryOf(std::string_view contentType) {
  const auto params = parameters(contentType);
  if (params.empty() || params.front().first != "multipart/form-data") return std::nullopt;
  for (size_t k = 1; k < params.size(); ++k) {
    if (params[k].first == "boundary") {
      const std::string& b = params[k].second;
      // The 70-character ceiling is the one stated in the header comment: a 71-character boundary
      // gives nullopt.
      if (b.empty() || b.size() > 70) return std::nullopt;
      return b;
    }
  }
  return std::nullopt;
}

std::optional<std::vector<Part>> parse(std::string_view body, std::string_view boundary,
                                       std::string* reason) {
  if (boundary.empty()) {
    fail(reason, "empty boundary");
    return std::nullopt;
  }
  const std::string dash = "--" + std::string(boundary);
  const std::string delimiter = "\r\n" + dash;

  // The first delimiter opens the body, or follows a preamble ending in CR LF.
  size_t pos = 0;
  // The body may open straight with "--boundary", with no CR LF before it.
  if (body.substr(0, dash.size()) == dash) {
    pos = dash.size();
  } else {
    // Otherwise any preamble is skipped up to the first CR LF "--boundary".
    const size_t at = body.find(delimiter);
    if (at == std::string_view::npos) {
      fail(reason, "no opening delimiter");
      return std::nullopt;
    }
    pos = at + delimiter.size();
  }

  std::vector<Part> parts;
  for (;;) {
    // Right after a delimiter, "--" marks the close delimiter.
    if (body.substr(pos, 2) == "--") return parts;  // close delimiter; an epilogue is ignored
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;  // padding
    if (body.substr(pos, 2) != "\r\n") {
      fail(reason, "malformed delimiter line");
      return std::nullopt;
    }
    pos += 2;
    // The count is checked before a part is read, so the 65th part fails.
    if (parts.size() == kMaxParts) {
      fail(reason, "too many parts");
      return std::nullopt;
    }
    Part part;
    if (!readHead(body, pos, part, reason)) return std::nullopt;
    // The CR LF before the next delimiter belongs to that delimiter, so the data excludes it:
    // "x\r\n--b" gives data "x".
    const size_t end = body.find(delimiter, pos);
    if (end == std::string_view::npos) {
      fail(reason, "truncated part data");
      return std::nullopt;
    }
    part.data = std::string(body.substr(pos, end - pos));
    pos = end + delimiter.size();
    parts.push_back(std::move(part));
  }
}

}  // namespace sim::multipart
