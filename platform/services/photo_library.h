#pragma once
// The device's photo library: albums (groups) with a type and a name, photos
// (assets) with a URL, a thumbnail and a default representation (full
// resolution and full-screen images, scale, orientation, byte size,
// metadata), lookup by URL, and the person's permission.
//
// Its content is a folder of PNG and JPEG files given by a setting (the
// user default kFolderKey, else "Photos" in the app home): the files at the
// top are the saved photos (type 16, named "Camera Roll"), each sub-folder is
// an album of its own (type 2, named like the folder), files in name order.
// A sidecar "<file>.xmp" holds the photo's "AdjustmentXMP" metadata entry (an
// edit saved by another app; nothing here applies it).
//
// Enumerations and lookups answer on a worker thread, as the phone's library
// does; callers hand their results to the main queue. Permission is a setting
// (granted unless said otherwise); without it nothing is enumerated and the
// failure block gets the reason.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"
#include "platform/graphics/image.h"

namespace platform::photos {

inline constexpr const char* kFolderKey = "platform.photos.folder";
inline constexpr const char* kErrorDomain = "platform.photos";
inline constexpr int64_t kErrorAccessDenied = -3311;
// Group types (bits), as the phone numbers them.
inline constexpr uint32_t kGroupAlbum = 1u << 1;
inline constexpr uint32_t kGroupSavedPhotos = 1u << 4;
inline constexpr uint32_t kGroupAll = 0xFFFFFFFFu;
inline constexpr const char* kAdjustmentXMPKey = "AdjustmentXMP";
// Side of a thumbnail and longest side of a full-screen image, in pixels.
inline constexpr int kThumbnailSide = 150;
inline constexpr int kFullScreenSide = 1136;

enum class AuthorizationStatus { notDetermined, restricted, denied, authorized };

class AssetRepresentation {
 public:
  explicit AssetRepresentation(std::filesystem::path file) : file_(std::move(file)) {}
  std::string url() const;
  std::string filename() const { return file_.filename().string(); }
  // The file's size in bytes.
  int64_t size() const;
  // The picture as stored (orientation from its EXIF tag); none when the
  // file no longer decodes.
  std::optional<graphics::Image> fullResolutionImage() const;
  // Upright, at most kFullScreenSide pixels on its longer side.
  std::optional<graphics::Image> fullScreenImage() const;
  double scale() const { return 1; }
  graphics::ImageOrientation orientation() const;
  // {"AdjustmentXMP": text} when the photo has a saved edit.
  Dictionary metadata() const;

 private:
  std::filesystem::path file_;
};

class Asset {
 public:
  explicit Asset(std::filesystem::path file) : file_(std::move(file)) {}
  // "assets-library://asset/<path in the library>"
  std::string url() const;
  // A square of kThumbnailSide pixels cut from the upright picture's middle.
  std::optional<graphics::Image> thumbnail() const;
  std::shared_ptr<AssetRepresentation> defaultRepresentation() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

class AssetsGroup {
 public:
  AssetsGroup(uint32_t type, std::string name, std::vector<std::filesystem::path> files)
      : type_(type), name_(std::move(name)), files_(std::move(files)) {}
  uint32_t type() const { return type_; }
  const std::string& name() const { return name_; }
  size_t numberOfAssets() const { return files_.size(); }
  // The thumbnail of the last photo; none for an empty album.
  std::optional<graphics::Image> posterImage() const;
  // Each asset with its index, first to last or last to first; the block may
  // set stop. Then once with nullptr (the end). On the calling thread.
  void enumerateAssets(bool reverse, const std::function<void(std::shared_ptr<Asset>, size_t, bool& stop)>& block) const;

 private:
  uint32_t type_;
  std::string name_;
  std::vector<std::filesystem::path> files_;
};

class PhotoLibrary {
 public:
  using GroupBlock = std::function<void(std::shared_ptr<AssetsGroup> group, bool& stop)>;
  using AssetBlock = std::function<void(std::shared_ptr<Asset> asset)>;
  using FailureBlock = std::function<void(const Error& error)>;

  static std::shared_ptr<PhotoLibrary> shared();
  static AuthorizationStatus authorizationStatus();
  static void setAuthorizationStatus(AuthorizationStatus status);
  static void resetForTesting();

  // The folder the library shows (the setting, else Photos in the app home).
  static std::filesystem::path folder();

  // The groups of the types asked for, saved photos first, then the albums
  // in name order, and then once nullptr; on a worker thread.
  void enumerateGroups(uint32_t types, GroupBlock block, FailureBlock failure = {});
  // The asset of the URL, or nullptr when there is none (deleted); on a
  // worker thread.
  void assetForURL(const std::string& url, AssetBlock result, FailureBlock failure = {});
};

}  // namespace platform::photos
