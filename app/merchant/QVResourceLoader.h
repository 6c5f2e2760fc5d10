#pragma once
// Copies resource files from the app bundle into the app's private resource
// folder (<Library>/<bundle>/Resource) and refreshes a copy when the bundle
// carries a newer version of it.
//
// Versions: the bundle's "ResourceVersion.plist" maps a file name with its
// extension ("db_weather.db") to the version shipped; the resource folder's
// "ResourceVersion.plist" maps it to the version of the copy made (a missing
// key counts as 0). A copy older than the bundle's is replaced, atomically,
// so a reader sees the old file or the new one, never a part.
//
// Names and relative paths come from callers: an absolute path, a ".." (or
// "." or empty) component or a NUL byte is refused (nullopt), so nothing is
// read or written outside the bundle and the resource folder.
// Thread-safe.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

class QVResourceLoader {
 public:
  static constexpr std::string_view kVersionFileName = "ResourceVersion.plist";

  // The bundle's version of the file (0 when not listed).
  static int64_t originResourceVersionForKey(std::string_view key);
  // The copies' version list (read once per process).
  static platform::Dictionary resourceVersion();
  // Writes the copies' list to the resource folder; false when it cannot.
  static bool saveResourceVersion();
  // The resource folder, created when missing; nullopt when it cannot be.
  static std::optional<std::filesystem::path> resourceDirectoryURL();
  // The app's private folder: the folder named after the bundle in Library.
  static std::optional<std::filesystem::path> applicationPrivateDirectory();

  // The up-to-date copy of the bundle's top-level file "<name>.<extension>";
  // the bundle's own file when copying fails; nullopt when the bundle has
  // none, the name is unsafe or there is no resource folder.
  static std::optional<std::filesystem::path> URLForResource(std::string_view name, std::string_view extension);
  // The same for "folder/.../name.ext": the copy lives in that sub-folder of
  // the resource folder; the source is the bundle's top-level "name.ext".
  static std::optional<std::filesystem::path> URLForResourceWithRelativePath(std::string_view relativePath);

  // Forgets both version lists. Tests only.
  static void resetForTesting();
};
