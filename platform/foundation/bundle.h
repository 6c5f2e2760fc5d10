#pragma once
// The app bundle: the read-only resources folder the app loads by name (nibs,
// storyboards, images, help pages, property lists, string tables) and its
// Info.plist.
//
// Where the main bundle's resources are, first match wins:
//   1. $KUVARO_RESOURCES when set (used as given, even if it does not exist);
//   2. <folder of the running executable>/../../resources (a build tree's bin/
//      next to the source checkout, e.g. build/bin/kuvaro -> resources/);
//   3. the resources/ folder of the source tree this library was built from;
//   4. otherwise (2), so that lookups simply find nothing.
// Tests use setMainForTesting().
//
// Localized strings come from <resources>/zh-Hans.lproj/<table>.strings, the
// system's only localization.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/error.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/thread_annotations.h"
#include "platform/foundation/value.h"

namespace platform {

namespace strings {

// Error code for malformed string tables (domain kFoundationErrorDomain).
inline constexpr int64_t kStringsCorruptError = 3840;

// Reads a string table in the .strings text form:
//   /* comment */  // comment
//   "key" = "value";   key = value;   "key";   (the last maps the key to itself)
// Quoted texts take the escapes \" \\ \n \t \r \' \a \b \f \v, octal \ooo and
// \Uxxxx / \uxxxx (UTF-16 units, pairs combined). Unquoted words are made of
// letters, digits and _$+/:.- only. The bytes are UTF-8, or UTF-16 when they
// start with a byte-order mark. A later entry replaces an earlier one of the
// same key. Malformed input gives an error naming the line.
std::optional<Dictionary> parse(const Bytes& data, Error* error = nullptr);

}  // namespace strings

class Bundle {
 public:
  static std::shared_ptr<Bundle> main();
  static void setMainForTesting(std::filesystem::path resources);
  // Forgets the main bundle; the next main() applies the rule above again.
  static void resetForTesting();

  explicit Bundle(std::filesystem::path resources);

  const std::filesystem::path& resourcePath() const { return resources_; }

  // Info.plist of the resources folder; empty when missing or unreadable.
  Dictionary infoDictionary() const;
  // The "InfoPlist" string table's entry for the key when it has one, else
  // the info dictionary's value (null when neither has it).
  Value objectForInfoDictionaryKey(std::string_view key) const;
  // The "InfoPlist" string table.
  Dictionary localizedInfoDictionary() const;

  // The resource "<name>.<type>" (type with or without its dot; an empty type
  // means the name is the whole file name) in the subdirectory of the resources
  // folder, then of zh-Hans.lproj. Folders count (compiled models are folders).
  // nullopt when missing or when a part would leave the resources folder.
  std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view type = {},
                                                       std::string_view subdirectory = {}) const;

  // The table's text for the key; when the table or the key is missing, the
  // given value, or the key itself when that value is empty.
  std::string localizedString(std::string_view key, std::string_view table = "Localizable",
                              std::string_view value = {}) const;

 private:
  const Dictionary& tableLocked(std::string_view table) const REQUIRES(mutex_);

  const std::filesystem::path resources_;
  mutable Mutex mutex_;
  mutable std::optional<Dictionary> info_ GUARDED_BY(mutex_);
  mutable std::map<std::string, Dictionary, std::less<>> tables_ GUARDED_BY(mutex_);
};

}  // namespace platform
