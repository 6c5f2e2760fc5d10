#pragma once
// The app's home directory and the small file manager the system uses on it.
//
// AppHome is where everything the app keeps lives:
//   <root>/Documents        upload bodies, registration photos
//   <root>/Library          key files, Preferences/ (user defaults), private folders
//   <root>/Library/Caches   log files, download caches
//   <root>/tmp              scratch files
// The root is $KUVARO_HOME, else $XDG_DATA_HOME/kuvaro, else ~/.local/share/kuvaro.
// Each folder is created (with its parents, mode 0700) when it is first asked for.
//
// The file functions answer false / nullopt on failure and fill an optional Error
// (domain kPosixErrorDomain, code = errno); none of them throws.
// Call them qualified (files::exists(p)): unqualified, argument-dependent lookup
// also finds the std::filesystem functions of the same names.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

namespace platform {

class AppHome {
 public:
  static std::filesystem::path root();
  static std::filesystem::path documents();
  static std::filesystem::path library();
  static std::filesystem::path caches();       // Library/Caches
  static std::filesystem::path preferences();  // Library/Preferences
  static std::filesystem::path temporary();    // tmp

  // Tests point the home at a directory of their own; reset returns to the
  // environment's rule.
  static void setRootForTesting(std::filesystem::path root);
  static void resetForTesting();
};

namespace files {

// Normal: files 0644, folders 0755. Private: files 0600, folders 0700 — for
// anything holding keys, settings or personal data.
enum class Protection { Normal, Private };

struct FileInfo {
  std::filesystem::path path;
  std::string name;
  bool isDirectory = false;
  bool isRegularFile = false;
  bool isSymlink = false;  // links are reported, never followed
  uint64_t size = 0;
  // Birth time where the file system records it, else the modification time.
  Date creationDate;
  Date modificationDate;
};

// `name` as a single entry of `folder`, or nullopt when the name could reach
// anywhere else or is no usable file name: empty, ".", "..", containing '/' or
// NUL, or longer than 255 bytes. Use it for every name that comes from outside
// (order ids, image tags, server texts).
std::optional<std::filesystem::path> safeChildPath(const std::filesystem::path& folder,
                                                   std::string_view name);

// Without following a final symbolic link for exists(); isDirectory() follows it.
bool exists(const std::filesystem::path& path);
bool isDirectory(const std::filesystem::path& path);

// Creates the folder and any missing parents. True when it exists as a folder
// afterwards (already being there is success); false when something else is in
// the way.
bool createDirectory(const std::filesystem::path& path, Protection protection = Protection::Normal,
                     Error* error = nullptr);

// Removes a file, a link or a whole folder tree (links are not followed).
// A missing item is a failure (ENOENT).
bool remove(const std::filesystem::path& path, Error* error = nullptr);

// Moves (renames) an item. Fails with EEXIST when the destination exists;
// crosses file systems by copying and removing.
bool move(const std::filesystem::path& from, const std::filesystem::path& to,
          Error* error = nullptr);

// The whole content; nullopt when the file is missing (ENOENT), is a folder or
// cannot be read.
std::optional<Bytes> readFile(const std::filesystem::path& path, Error* error = nullptr);
std::optional<std::string> readTextFile(const std::filesystem::path& path, Error* error = nullptr);

// Writes a temporary file next to `path`, flushes it to disk and renames it over
// `path`, so readers see the old content or the new one, never a part. The
// folder must exist. Nothing is left behind on failure.
bool writeFileAtomically(const std::filesystem::path& path, const Bytes& data,
                         Protection protection = Protection::Normal, Error* error = nullptr);
bool writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         Protection protection = Protection::Normal, Error* error = nullptr);

// One item's facts (the item itself when it is a link); nullopt when missing.
std::optional<FileInfo> itemInfo(const std::filesystem::path& path, Error* error = nullptr);

// The folder's entries (without "." and ".."), sorted by name.
std::optional<std::vector<FileInfo>> listDirectory(const std::filesystem::path& folder,
                                                   Error* error = nullptr);

// Creates a new empty file (mode 0600) named prefix + random characters + suffix
// in `folder` and answers its path. Prefix and suffix must not contain '/'.
std::optional<std::filesystem::path> createUniqueFile(const std::filesystem::path& folder,
                                                      std::string_view prefix,
                                                      std::string_view suffix = {},
                                                      Error* error = nullptr);
// The same in AppHome::temporary().
std::optional<std::filesystem::path> createTemporaryFile(std::string_view prefix,
                                                         std::string_view suffix = {},
                                                         Error* error = nullptr);
// Creates a new empty folder (mode 0700) named prefix + random characters.
std::optional<std::filesystem::path> createUniqueDirectory(const std::filesystem::path& folder,
                                                           std::string_view prefix,
                                                           Error* error = nullptr);

}  // namespace files
}  // namespace platform
