/*
 * Keeps copies of bundle resource files in the private resource folder, with two version lists:
 * the bundle's and the copies'. Each list is read lazily from its plist and cached in a global
 * guarded by one mutex. Both public look-ups check the name, take the lock, then go through
 * copyFor. copyFor compares the two versions, replaces a missing or outdated copy through a
 * scratch file, and records the new version by rewriting the copies' plist. resetForTesting drops
 * both cached lists so the next use reads them again.
 */
#include "app/merchant/QVResourceLoader.h"

#include <mutex>

#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/text.h"

namespace fs = std::filesystem;

namespace {

// The two version lists; a copy made under the lock records its version
// through saveVersionsLocked().
platform::Mutex gMutex;
std::optional<platform::Dictionary> gOrigin GUARDED_BY(gMutex);  // the bundle's list
std::optional<platform::Dictionary> gCopies GUARDED_BY(gMutex);  // the copies' list

// A version may be stored as text or as a number; anything else, such as a missing entry, counts
// as 0.
int64_t versionOf(const platform::Value& v) {
  if (v.isString()) return platform::text::longLongValue(v.asString());
  if (v.isNumber()) return v.asInt();
  return 0;
}

// A missing path, an unreadable file or a plist whose root is not a dictionary all give an empty
// list. An empty bundle list makes every existing copy count as current; an empty copies list
// makes every listed file be copied again.
platform::Dictionary readVersionList(const std::optional<fs::path>& path) {
  if (!path) return {};
  auto text = platform::files::readTextFile(*path);
  if (!text) return {};
  auto value = platform::plist::parse(*text);
  if (!value || !value->dictionary()) return {};
  return *value->dictionary();
}

const platform::Dictionary& originList() REQUIRES(gMutex) {
  if (!gOrigin) {
    gOrigin = readVersionList(platform::Bundle::main()->pathForResource(QVResourceLoader::kVersionFileName));
    platform::Lifecycle::add("QVResourceLoader", &QVResourceLoader::resetForTesting);
  }
  return *gOrigin;
}

// Returned by reference so copyFor can set an entry in the cached dictionary before
// saveVersionsLocked writes it out.
platform::Dictionary& copiesList() REQUIRES(gMutex) {
  if (!gCopies) {
    auto dir = QVResourceLoader::resourceDirectoryURL();
    gCopies = readVersionList(dir ? std::optional(*dir / QVResourceLoader::kVersionFileName) : std::nullopt);
    platform::Lifecycle::add("QVResourceLoader", &QVResourceLoader::resetForTesting);
  }
  return *gCopies;
}

// One plain path component: no separator, no NUL, not "", "." or "..".
bool isSafeComponent(std::string_view part) {
  return !part.empty() && part != "." && part != ".." && part.find('/') == std::string_view::npos &&
         part.find('\0') == std::string_view::npos;
}

// Copies `source` over `target` through a scratch file next to it.
bool replaceWithCopy(const fs::path& source, const fs::path& target) {
  // The scratch file sits in the target's own folder, so the rename stays on one file system and
  // swaps the target in one step. On a failed copy or rename the scratch is removed and the old
  // target is left as it was.
  auto scratch = platform::files::createUniqueFile(target.parent_path(), ".copy-");
  if (!scratch) return false;
  std::error_code ec;
  fs::copy_file(source, *scratch, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(*scratch, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(*scratch, ignored);
    return false;
  }
  return true;
}

// Steps shared by both look-ups: the copy at `target` of the bundle's file
// `fileName`, refreshed when older than the bundle's version.
bool saveVersionsLocked() REQUIRES(gMutex) {
  auto dir = QVResourceLoader::resourceDirectoryURL();
  if (!dir) return false;
  auto text = platform::plist::write(platform::Value(copiesList()));
  return text && platform::files::writeFileAtomically(*dir / QVResourceLoader::kVersionFileName, *text);
}

// Example: the bundle lists 3 and the copies list 2, so the file is copied and 3 is recorded. If
// both list 3 and the target exists, it is returned as is. If both list 3 but the target was
// deleted, it is copied again. A bundle file that is missing or not regular gives nullopt, even
// when an old copy exists.
std::optional<fs::path> copyFor(const std::string& fileName, const fs::path& target) REQUIRES(gMutex) {
  const int64_t bundleVersion = versionOf(originList().get(fileName));
  const int64_t copyVersion = versionOf(copiesList().get(fileName));
  if (copyVersion >= bundleVersion && platform::files::exists(target)) return target;
  auto source = platform::Bundle::main()->pathForResource(fileName);
  if (!source || !fs::is_regular_file(*source)) return std::nullopt;
  if (!replaceWithCopy(*source, target)) return source;
  copiesList().set(fileName, platform::Value(bundleVersion));
  saveVersionsLocked();
  return target;
}

}  // namespace

int64_t QVResourceLoader::originResourceVersionForKey(std::string_view key) {
  platform::MutexLock lock(gMutex);
  return versionOf(originList().get(key));
}

platform::Dictionary QVResourceLoader::resourceVersion() {
  platform::MutexLock lock(gMutex);
  return copiesList();
}

bool QVResourceLoader::saveResourceVersion() {
  platform::MutexLock lock(gMutex);
  return saveVersionsLocked();
}

std::optional<fs::path> QVResourceLoader::applicationPrivateDirectory() {
  auto bundle = platform::Bundle::main();
  std::string name = bundle->objectForInfoDictionaryKey("CFBundleIdentifier").asString();
  // Falls back from the bundle identifier to the bundle name to a fixed name whenever the earlier
  // value is not one plain component.
  if (!isSafeComponent(name)) name = bundle->objectForInfoDictionaryKey("CFBundleName").asString();
  if (!isSafeComponent(name)) name = "Kuvaro";
  const fs::path dir = platform::AppHome::library() / name;
  if (!platform::files::createDirectory(dir, platform::files::Protection::Private)) return std::nullopt;
  return dir;
}

std::optional<fs::path> QVResourceLoader::resourceDirectoryURL() {
  auto privateDir = applicationPrivateDirectory();
  if (!privateDir) return std::nullopt;
  const fs::path dir = *privateDir / "Resource";
  if (!platform::files::createDirectory(dir, platform::files::Protection::Private)) return std::nullopt;
  return dir;
}

std::optional<fs::path> QVResourceLoader::URLForResource(std::string_view name, std::string_view extension) {
  std::string fileName(name);
  if (!extension.empty()) fileName += "." + std::string(extension);
  // Both strings are checked: name ".." with extension "db" joins to "...db", which passes on its
  // own, and a "/" in the extension shows only in the joined name.
  if (!isSafeComponent(name) || !isSafeComponent(fileName)) return std::nullopt;
  platform::MutexLock lock(gMutex);
  auto dir = resourceDirectoryURL();
  if (!dir) return std::nullopt;
  return copyFor(fileName, *dir / fileName);
}

std::optional<fs::path> QVResourceLoader::URLForResourceWithRelativePath(std::string_view relativePath) {
  const fs::path relative{std::string(relativePath)};
  if (relativePath.empty() || relative.is_absolute()) return std::nullopt;
  // Every element is checked: "data/x.db" passes, while "a/../x.db" and "a/" are refused; the last
  // element of "a/" is empty.
  for (const auto& part : relative) {
    if (!isSafeComponent(part.string())) return std::nullopt;
  }
  const std::string fileName = relative.filename().string();
  platform::MutexLock lock(gMutex);
  auto dir = resourceDirectoryURL();
  if (!dir) return std::nullopt;
  // Only the bare file name is looked up in the bundle and used as the version key, so copies with
  // that name in different sub-folders share one entry.
  const fs::path folder = *dir / relative.parent_path();
  if (!platform::files::createDirectory(folder, platform::files::Protection::Private)) return std::nullopt;
  return copyFor(fileName, folder / fileName);
}

void QVResourceLoader::resetForTesting() {
  platform::MutexLock lock(gMutex);
  gOrigin.reset();
  gCopies.reset();
}
