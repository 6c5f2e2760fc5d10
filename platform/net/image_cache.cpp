/*
 * Loads images by URL and keeps the decoded ones in memory. A hit is answered by queueing its
 * delivery on main and returning a task of its own. A miss sends a GET through the HttpClient with
 * the 30 s time-out and the 8 MiB cap; a 2xx reply with a body is decoded on the global queue,
 * stored if the cache still exists, and then delivered on main. The cache is a map from URL to
 * entry plus a recency list, most recent first, whose iterators the entries keep; cost_ is the sum
 * of the entries' costs, kept within capacity_ by evicting from the back of the list.
 */
#include "platform/net/image_cache.h"

#include <atomic>
#include <string>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/single_instance.h"
#include "platform/graphics/codec.h"

namespace platform::net {

namespace {
SingleInstance<ImageCache>& sharedCache() {
  static SingleInstance<ImageCache> slot("ImageCache", &ImageCache::resetForTesting);
  return slot;
}

// Identifiers of answers from memory, apart from those of the client's tasks.
std::atomic<uint64_t> nextHitId{1ull << 62};

// Always queued: an answer from memory comes on main after load() has
// returned its task, as one from the network does.
void deliver(ImageCache::Completion completion, ImageCache::ImagePtr image) {
  if (!completion) return;
  DispatchQueue::main()->async([completion = std::move(completion), image = std::move(image)] { completion(image); });
}
}  // namespace

ImageCache::ImageCache(std::shared_ptr<HttpClient> client, size_t capacityBytes)
    : client_(std::move(client)), capacity_(capacityBytes) {}

std::shared_ptr<ImageCache> ImageCache::shared() { return sharedCache().instance(); }

void ImageCache::resetForTesting() { sharedCache().reset(); }

std::shared_ptr<Task> ImageCache::load(const std::string& url, Completion completion) {
  // cachedImage also moves the URL to the front of the recency list, so a hit counts as a use.
  if (ImagePtr hit = cachedImage(url)) {
    deliver(std::move(completion), std::move(hit));
    // This task holds no transfer, and the image is already queued for delivery by the time it is
    // returned.
    return std::make_shared<Task>(nextHitId.fetch_add(1));
  }
  HttpRequest request = HttpRequest::get(url, kTimeout);
  request.headers.emplace_back("Accept", "image/png, image/jpeg");
  request.maxResponseBytes = kMaxDownloadBytes;
  // The request's completion holds the cache only weakly, so a cache dropped while a download runs
  // is not kept alive by it; the image is then still delivered but not stored.
  std::weak_ptr<ImageCache> weak = weak_from_this();
  // With no client of its own, HttpClient::shared() is read at each load, so a client made after
  // resetForTesting is picked up.
  auto client = client_ ? client_ : HttpClient::shared();
  return client->send(std::move(request), [weak, url, completion = std::move(completion)](
                                              HttpResult result) mutable {
    const HttpResponse* response = result.response ? &*result.response : nullptr;
    // A failure (time-out, cancel included), any status outside 200–299 (a 304 or a 404, say) and
    // an empty body all give nothing.
    if (response == nullptr || response->status < 200 || response->status > 299 ||
        response->body.empty()) {
      deliver(std::move(completion), nullptr);
      return;
    }
    // The body moves into a shared buffer, so capturing it in the decode task copies a pointer
    // rather than the bytes.
    auto bytes = std::make_shared<Bytes>(std::move(result.response->body));
    DispatchQueue::global()->async(
        [weak, url, bytes, completion = std::move(completion)]() mutable {
          ImagePtr image;
          if (auto decoded = graphics::decodeImage(*bytes))
            image = std::make_shared<const graphics::Image>(std::move(*decoded));
          if (image) {
            // Only an image that decoded is stored; bytes that fail to decode never enter the
            // cache.
            if (auto self = weak.lock()) self->store(url, image);
          }
          deliver(std::move(completion), std::move(image));
        });
  });
}

ImageCache::ImagePtr ImageCache::cachedImage(const std::string& url) const {
  MutexLock lock(mutex_);
  auto it = entries_.find(url);
  if (it == entries_.end()) return nullptr;
  // recency_ is mutable so this const lookup can reorder it; splice moves the node without
  // invalidating it, so Entry::position stays right.
  recency_.splice(recency_.begin(), recency_, it->second.position);  // most recent first
  return it->second.image;
}

void ImageCache::store(const std::string& url, ImagePtr image) {
  // The cost is the decoded data's size, e.g. 100×100 pixels at 4 bytes a pixel costs 40,000
  // bytes.
  size_t cost = image->data().size();
  MutexLock lock(mutex_);
  // A URL stored again first drops its old entry, so cost_ does not count both and the list holds
  // the URL once.
  if (auto it = entries_.find(url); it != entries_.end()) {
    cost_ -= it->second.cost;
    recency_.erase(it->second.position);
    entries_.erase(it);
  }
  // With the default capacity of 33,554,432 bytes, a 5000×2000 image (40,000,000 bytes) is not
  // stored, and any older entry for that URL is already gone.
  if (cost > capacity_) return;  // would push out everything and still not fit
  // Entries are evicted from the back, least recently used first: with capacity 100, cost_ 90 and
  // a new cost of 30, entries go until cost_ is at most 70.
  while (cost_ + cost > capacity_ && !recency_.empty()) {
    auto last = entries_.find(recency_.back());
    cost_ -= last->second.cost;
    entries_.erase(last);
    recency_.pop_back();
  }
  recency_.push_front(url);
  entries_.emplace(url, Entry{std::move(image), cost, recency_.begin()});
  cost_ += cost;
}

void ImageCache::removeAll() {
  MutexLock lock(mutex_);
  entries_.clear();
  recency_.clear();
  cost_ = 0;
}

size_t ImageCache::count() const {
  MutexLock lock(mutex_);
  return entries_.size();
}

size_t ImageCache::costInBytes() const {
  MutexLock lock(mutex_);
  return cost_;
}

}  // namespace platform::net
