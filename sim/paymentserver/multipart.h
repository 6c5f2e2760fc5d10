#pragma once
// The server's own multipart/form-data reader for the two uploads (the signature
// picture and the registration form). Every read is bounded by the body; a
// truncated or malformed body gives an error, never a crash.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::multipart {

struct Part {
  std::string name;                     // the "name" of Content-Disposition
  std::optional<std::string> fileName;  // the "filename", as sent (never a path for us)
  std::string contentType;              // "" when the part has none
  std::string data;                     // the bytes between the part head and the next delimiter
};

// The boundary parameter of a Content-Type value ("multipart/form-data;
// boundary=..."), quotes removed; nullopt when the type is not multipart/form-data
// or the boundary is missing, empty or longer than 70 characters.
std::optional<std::string> boundaryOf(std::string_view contentType);

// The parts of a body. A part's data ends before the CR LF that precedes the next
// delimiter ("--" + boundary); the body ends with the close delimiter
// ("--" + boundary + "--"). At most kMaxParts parts and kMaxHeaders head lines
// per part; anything else is an error with a reason.
std::optional<std::vector<Part>> parse(std::string_view body, std::string_view boundary,
                                       std::string* reason = nullptr);

constexpr size_t kMaxParts = 64;
constexpr size_t kMaxHeaders = 8;
constexpr size_t kMaxHeaderLine = 2048;

}  // namespace sim::multipart
