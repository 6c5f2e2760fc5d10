/*
 * Serves the photo library from a folder on disk. Groups hold the file paths listed when they were
 * enumerated, while assets and representations read and decode their file again on each call. The
 * permission is one process-wide status under a mutex. enumerateGroups and assetForURL check it on
 * the global queue and, when it is denied or restricted, report kErrorAccessDenied through the
 * failure block instead of answering. Asset URLs are paths relative to folder(), and assetForURL
 * resolves them back.
 */
#include "platform/services/photo_library.h"

#include <algorithm>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/files.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/text.h"
#include "platform/foundation/user_defaults.h"
#include "platform/graphics/codec.h"

namespace platform::photos {
namespace {

constexpr std::string_view kURLPrefix = "assets-library://asset/";
constexpr const char* kSavedPhotosName = "Camera Roll";

Mutex gMutex;
AuthorizationStatus gStatus GUARDED_BY(gMutex) = AuthorizationStatus::authorized;

void registerReset() { Lifecycle::add("PhotoLibrary", &PhotoLibrary::resetForTesting); }

// Only regular files ending in .png, .jpg or .jpeg, in any letter case, count; directories and
// .xmp sidecars are skipped.
bool isPicture(const files::FileInfo& info) {
  if (!info.isRegularFile) return false;
  std::string ext = text::toLower(info.path.extension().string());
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
}

// A folder that cannot be listed gives an empty list, not an error; the order is the one
// files::listDirectory returns.
std::vector<std::filesystem::path> picturesIn(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  if (auto entries = files::listDirectory(dir)) {
    for (const auto& e : *entries)
      if (isPicture(e)) out.push_back(e.path);
  }
  return out;
}

std::optional<graphics::Image> decodeFile(const std::filesystem::path& file) {
  auto bytes = files::readFile(file);
  if (!bytes) return std::nullopt;
  return graphics::decodeImage(*bytes);
}

// The picture scaled so that its longer side is at most `side` pixels.
graphics::Image fitted(const graphics::Image& image, int side) {
  const int longer = std::max(image.width(), image.height());
  if (longer <= side) return image;
  // Example: 2272×1704 with side 1136 gives f = 0.5 and 1136×852. Each side is truncated and kept
  // at least 1 pixel.
  const double f = static_cast<double>(side) / longer;
  return image.resized(std::max(1, static_cast<int>(image.width() * f)), std::max(1, static_cast<int>(image.height() * f)));
}

// notDetermined counts as allowed, like authorized. Restricted and denied call the failure block
// when there is one, and the caller then returns without calling its result block.
bool denied(const PhotoLibrary::FailureBlock& failure) {
  if (PhotoLibrary::authorizationStatus() == AuthorizationStatus::authorized ||
      PhotoLibrary::authorizationStatus() == AuthorizationStatus::notDetermined)
    return false;
  if (failure) failure(Error::withDescription(kErrorDomain, kErrorAccessDenied, "User denied access"));
  return true;
}

}  // namespace

// ---- representation ----

std::string AssetRepresentation::url() const { return Asset(file_).url(); }

int64_t AssetRepresentation::size() const {
  auto info = files::itemInfo(file_);
  // A file that is gone reports 0 bytes.
  return info ? static_cast<int64_t>(info->size) : 0;
}

std::optional<graphics::Image> AssetRepresentation::fullResolutionImage() const { return decodeFile(file_); }

std::optional<graphics::Image> AssetRepresentation::fullScreenImage() const {
  auto image = decodeFile(file_);
  if (!image) return std::nullopt;
  // Uprighted before fitting, so the longer side is measured on the picture as it is shown.
  return fitted(image->upright(), kFullScreenSide);
}

graphics::ImageOrientation AssetRepresentation::orientation() const {
  auto bytes = files::readFile(file_);
  // A file that cannot be read reports up.
  return bytes ? graphics::orientationFromExif(graphics::jpegExifOrientation(*bytes)) : graphics::ImageOrientation::up;
}

Dictionary AssetRepresentation::metadata() const {
  Dictionary out;
  // The sidecar name is the full file name plus ".xmp", so a.jpg reads a.jpg.xmp. Its bytes become
  // the text value unchanged.
  auto sidecar = file_;
  sidecar += ".xmp";
  if (auto xmp = files::readFile(sidecar)) out.set(kAdjustmentXMPKey, Value(std::string(xmp->begin(), xmp->end())));
  return out;
}

// ---- asset ----

std::string Asset::url() const {
  std::error_code ec;
  auto relative = std::filesystem::relative(file_, PhotoLibrary::folder(), ec);
  return std::string(kURLPrefix) + (ec ? file_.filename() : relative).generic_string();
}

std::optional<graphics::Image> Asset::thumbnail() const {
  auto image = decodeFile(file_);
  if (!image) return std::nullopt;
  auto up = image->upright();
  // Example: a 400×300 upright picture gives side 300 and a crop from x 50, y 0, then a 150×150
  // resize. Smaller squares are scaled up.
  const int side = std::min(up.width(), up.height());
  auto square = up.cropped({static_cast<double>((up.width() - side) / 2), static_cast<double>((up.height() - side) / 2),
                            static_cast<double>(side), static_cast<double>(side)});
  return square.resized(kThumbnailSide, kThumbnailSide);
}

std::shared_ptr<AssetRepresentation> Asset::defaultRepresentation() const {
  // nullptr once the file no longer exists.
  return files::exists(file_) ? std::make_shared<AssetRepresentation>(file_) : nullptr;
}

// ---- group ----

std::optional<graphics::Image> AssetsGroup::posterImage() const {
  if (files_.empty()) return std::nullopt;
  // Decodes on each call, so this is also nullopt when the last file no longer decodes.
  return Asset(files_.back()).thumbnail();
}

void AssetsGroup::enumerateAssets(bool reverse,
                                  const std::function<void(std::shared_ptr<Asset>, size_t, bool&)>& block) const {
  bool stop = false;
  for (size_t n = 0; n < files_.size() && !stop; ++n) {
    // The index passed is the file's position in the group, so reverse order counts down: with 3
    // files the block sees 2, 1, 0.
    const size_t i = reverse ? files_.size() - 1 - n : n;
    block(std::make_shared<Asset>(files_[i]), i, stop);
  }
  // This end call comes even after the block set stop, with the index equal to the count.
  block(nullptr, files_.size(), stop);
}

// ---- library ----

std::shared_ptr<PhotoLibrary> PhotoLibrary::shared() {
  // One library for the process, made on first use.
  static auto library = std::make_shared<PhotoLibrary>();
  return library;
}

AuthorizationStatus PhotoLibrary::authorizationStatus() {
  MutexLock lock(gMutex);
  return gStatus;
}

void PhotoLibrary::setAuthorizationStatus(AuthorizationStatus status) {
  registerReset();
  MutexLock lock(gMutex);
  gStatus = status;
}

void PhotoLibrary::resetForTesting() {
  MutexLock lock(gMutex);
  gStatus = AuthorizationStatus::authorized;
}

std::filesystem::path PhotoLibrary::folder() {
  // An empty setting counts as unset.
  if (auto set = UserDefaults::standard()->stringForKey(kFolderKey); set && !set->empty()) return *set;
  return AppHome::root() / "Photos";
}

void PhotoLibrary::enumerateGroups(uint32_t types, GroupBlock block, FailureBlock failure) {
  // The blocks are moved into the task and called on the worker, not on the caller's thread.
  DispatchQueue::global()->async([types, block = std::move(block), failure = std::move(failure)] {
    if (denied(failure)) return;
    const auto root = folder();
    std::vector<std::shared_ptr<AssetsGroup>> groups;
    // Albums are only the direct sub-folders, and each lists only its own top-level pictures.
    if (types & kGroupSavedPhotos) groups.push_back(std::make_shared<AssetsGroup>(kGroupSavedPhotos, kSavedPhotosName, picturesIn(root)));
    if (types & kGroupAlbum) {
      if (auto entries = files::listDirectory(root)) {
        for (const auto& e : *entries)
          if (e.isDirectory) groups.push_back(std::make_shared<AssetsGroup>(kGroupAlbum, e.name, picturesIn(e.path)));
      }
    }
    bool stop = false;
    for (const auto& g : groups) {
      block(g, stop);
      // When the block sets stop, enumeration ends without the nullptr end call.
      if (stop) return;
    }
    block(nullptr, stop);
  });
}

void PhotoLibrary::assetForURL(const std::string& url, AssetBlock result, FailureBlock failure) {
  DispatchQueue::global()->async([url, result = std::move(result), failure = std::move(failure)] {
    if (denied(failure)) return;
    std::shared_ptr<Asset> asset;
    // A URL without the prefix resolves to nullptr rather than calling the failure block.
    if (url.compare(0, kURLPrefix.size(), kURLPrefix) == 0) {
      // A saved photo ("name") or a photo of an album ("album/name"), nothing deeper.
      const std::string relative = url.substr(kURLPrefix.size());
      const size_t slash = relative.find('/');
      std::optional<std::filesystem::path> path;
      if (slash == std::string::npos) {
        // When safeChildPath yields nothing for the album or the name, path stays empty and the
        // result is nullptr.
        path = files::safeChildPath(folder(), relative);
      } else if (auto album = files::safeChildPath(folder(), relative.substr(0, slash))) {
        path = files::safeChildPath(*album, relative.substr(slash + 1));
      }
      if (path) {
        auto info = files::itemInfo(*path);
        // Existing files that are not pictures, such as sidecars or folders, give nullptr as well.
        if (info && isPicture(*info)) asset = std::make_shared<Asset>(*path);
      }
    }
    if (result) result(asset);
  });
}

}  // namespace platform::photos
