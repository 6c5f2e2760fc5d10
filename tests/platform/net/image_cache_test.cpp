/*
 * Tests the image cache against a loopback server. The server has two routes that serve PNG
 * encodings of 3x2 images and count their hits, one that labels text as image/png, and one that
 * answers 404. loadOnce starts a single load and pumps the main loop until the Delivery completion
 * has run. It then checks that the completion ran exactly once and on main. The tests cover reuse
 * from memory, failed loads that deliver a null image and leave nothing cached, and eviction when
 * the byte budget fits only one image.
 */
#include "platform/net/image_cache.h"

#include <atomic>
#include <string>
#include <vector>

#include "net_test_support.h"
#include "platform/graphics/codec.h"

using platform::RunLoop;
using platform::graphics::Color;
using platform::graphics::Image;
using platform::net::HttpClient;
using platform::net::ImageCache;

namespace {

// Records the completion's calls. onMain turns false for good once any call arrives off the main
// thread. The completion captures this, so a Delivery must outlive its load.
struct Delivery {
  int calls = 0;
  bool onMain = true;
  ImageCache::ImagePtr image;

  ImageCache::Completion completion() {
    return [this](ImageCache::ImagePtr i) {
      ++calls;
      onMain = onMain && RunLoop::isMainThread();
      image = std::move(i);
    };
  }
};

class ImageCacheTest : public nettest::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    red = Image(3, 2, 1, Color{1, 0, 0, 1});
    blue = Image(3, 2, 1, Color{0, 0, 1, 1});
    auto serve = [this](const Image& image) {
      auto png = platform::graphics::encodePNG(image);
      std::string bytes(png.begin(), png.end());
      // Each route encodes its image once during setup and serves those same bytes on every
      // request.
      return [this, bytes](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content(bytes, "image/png");
      };
    };
    server.routes().Get("/red.png", serve(red));
    server.routes().Get("/blue.png", serve(blue));
    server.routes().Get("/text", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("not an image", "image/png");
    });
    server.routes().Get("/gone.png", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("missing", "text/plain");
    });
    server.start();
  }
  void TearDown() override {
    client.reset();
    server.stop();
    NetTest::TearDown();
  }

  ImageCache::ImagePtr loadOnce(ImageCache& cache, const std::string& url) {
    Delivery d;
    cache.load(url, d.completion());
    EXPECT_TRUE(pumpUntil("the image load's completion on main", [&] { return d.calls > 0; }));
    pump();
    EXPECT_EQ(d.calls, 1);
    EXPECT_TRUE(d.onMain);
    return d.image;
  }

  nettest::LocalServer server;
  std::shared_ptr<HttpClient> client = std::make_shared<HttpClient>();
  // Atomic because the handlers that increment it run on the server's threads.
  std::atomic<int> requests{0};
  Image red, blue;
};

TEST_F(ImageCacheTest, LoadsOnceThenAnswersFromMemory) {
  auto cache = std::make_shared<ImageCache>(client);
  auto first = loadOnce(*cache, server.url("/red.png"));
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, red);
  EXPECT_EQ(requests.load(), 1);

  auto again = loadOnce(*cache, server.url("/red.png"));
  // Compares the image pointers, so the cache must hand back the very image it already holds.
  EXPECT_EQ(again, first);  // the same cached image, no second request
  EXPECT_EQ(requests.load(), 1);
}

TEST_F(ImageCacheTest, FailuresGiveNothingOnce) {
  auto cache = std::make_shared<ImageCache>(client);
  for (const std::string& url : {server.url("/gone.png"), server.url("/text"),
                                std::string("ftp://127.0.0.1/x.png")}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(loadOnce(*cache, url));
  }
  EXPECT_EQ(cache->count(), 0u);
}

TEST_F(ImageCacheTest, LeastRecentlyUsedGoesFirstWhenTheBudgetIsFull) {
  // Three by two pixels at 4 bytes each gives 24 bytes, the cost expected for one image. With that
  // budget, loading blue must evict red.
  const size_t oneImage = 3 * 2 * 4;
  auto cache = std::make_shared<ImageCache>(client, oneImage);
  ASSERT_TRUE(loadOnce(*cache, server.url("/red.png")));
  ASSERT_TRUE(loadOnce(*cache, server.url("/blue.png")));
  EXPECT_EQ(cache->count(), 1u);
  EXPECT_EQ(cache->costInBytes(), oneImage);
  EXPECT_FALSE(cache->cachedImage(server.url("/red.png")));
  EXPECT_TRUE(cache->cachedImage(server.url("/blue.png")));
}

}  // namespace
