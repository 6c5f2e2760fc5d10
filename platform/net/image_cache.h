#pragma once
// The image download cache: loads the image at a URL (PNG or JPEG) and calls
// back once, on the main run loop, with the image or nothing. Decoded images are
// kept in memory by URL, least recently used first out, up to a byte budget
// (4 bytes a pixel). Only 2xx replies are decoded; anything else, a failure, a
// time-out (30 s through the platform clock), a cancel or undecodable bytes
// give nothing. Decoding runs off the main thread.

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/foundation/mutex.h"
#include "platform/graphics/image.h"
#include "platform/net/http_client.h"

namespace platform::net {

class ImageCache : public std::enable_shared_from_this<ImageCache> {
 public:
  using ImagePtr = std::shared_ptr<const graphics::Image>;
  using Completion = std::function<void(ImagePtr image)>;  // nullptr: no image

  static constexpr size_t kDefaultCapacityBytes = 32u << 20;
  static constexpr Duration kTimeout = std::chrono::seconds(30);
  static constexpr size_t kMaxDownloadBytes = 8u << 20;

  // client nullptr: the shared HttpClient of the moment of each load.
  explicit ImageCache(std::shared_ptr<HttpClient> client = nullptr,
                      size_t capacityBytes = kDefaultCapacityBytes);

  static std::shared_ptr<ImageCache> shared();
  static void resetForTesting();

  // A cached image is answered without a request (still through main, later).
  // The task's cancel gives the completion nothing, unless the outcome was
  // decided already.
  std::shared_ptr<Task> load(const std::string& url, Completion completion);

  ImagePtr cachedImage(const std::string& url) const;
  void removeAll();
  size_t count() const;
  size_t costInBytes() const;

 private:
  struct Entry {
    ImagePtr image;
    size_t cost;
    std::list<std::string>::iterator position;
  };
  void store(const std::string& url, ImagePtr image) EXCLUDES(mutex_);

  std::shared_ptr<HttpClient> client_;
  const size_t capacity_;
  mutable Mutex mutex_;
  mutable std::list<std::string> recency_ GUARDED_BY(mutex_);  // most recent first; a lookup reorders it
  std::unordered_map<std::string, Entry> entries_ GUARDED_BY(mutex_);
  size_t cost_ GUARDED_BY(mutex_) = 0;
};

}  // namespace platform::net
