// The location source's authorisation rule and single delivery, and the
// backend client's local datastore and push.

#include <gtest/gtest.h>

#include <atomic>

#include "support/local_http_server.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/run_loop.h"
#include "platform/foundation/user_defaults.h"
#include "platform/net/http_client.h"
#include "platform/services/backend_client.h"
#include "platform/services/location.h"
#include "platform/ui/application.h"
#include "support/manual_clock.h"

namespace location_backend_test {

namespace fs = std::filesystem;
using platform::BackendClient;
using platform::BackendFile;
using platform::BackendObject;
using platform::LocationManager;

class ServicesHomeTest : public kuvaro::testing::FreshProcessTest {
 protected:
  void afterReset() override {
    auto made = platform::files::createUniqueDirectory(fs::temp_directory_path(), "services-home-");
    ASSERT_TRUE(made);
    home = *made;
    platform::AppHome::setRootForTesting(home);
  }
  void beforeTearDown() override { pump(); }
  void afterTearDown() override { fs::remove_all(home); }
  fs::path home;
};

struct Recorder : platform::LocationManagerDelegate {
  std::vector<platform::Location> fixes;
  void didUpdateLocations(LocationManager&, const std::vector<platform::Location>& l) override {
    fixes.insert(fixes.end(), l.begin(), l.end());
  }
};

TEST_F(ServicesHomeTest, FixesComeOnlyWhenTheSystemAllows) {
  struct Case {
    const char* version;
    bool request, granted;
    size_t fixes;
  } cases[] = {{"7.1", false, true, 1}, {"8.0", false, true, 0}, {"8.1", true, true, 1}, {"8.1", true, false, 0}};
  platform::UserDefaults::standard()->setString(platform::kLocationFixDefaultsKey, "31.5, 120.25");
  for (const auto& c : cases) {
    platform::ui::Device::setSystemVersion(c.version);
    LocationManager::setAuthorizationGranted(c.granted);
    auto recorder = std::make_shared<Recorder>();
    auto manager = std::make_shared<LocationManager>();
    manager->setDelegate(recorder);
    if (c.request) manager->requestWhenInUseAuthorization();
    manager->startUpdatingLocation();
    pump();
    pump();
    ASSERT_EQ(recorder->fixes.size(), c.fixes) << c.version;
    if (c.fixes) {
      EXPECT_DOUBLE_EQ(recorder->fixes[0].coordinate.longitude, 120.25);
    }
  }
}

TEST_F(ServicesHomeTest, NoFixFromAMissingOrMalformedSetting) {
  for (const char* text : {"", "31.5", "abc,1", "91,0", "1,2,3"}) {
    platform::UserDefaults::standard()->setString(platform::kLocationFixDefaultsKey, text);
    EXPECT_FALSE(LocationManager::currentFix()) << text;
  }
}

TEST_F(ServicesHomeTest, SavedObjectsOutliveTheProcessWithTheirFiles) {
  auto backend = BackendClient::shared();
  ASSERT_TRUE(backend->enableLocalDatastore());
  auto object = BackendObject::objectWithClassName("log");
  object->setObject("phonenumber", "13800138000'); DROP TABLE objects; --");
  object->setFile("logfile", BackendFile::fileWithName("ios-2015-06-30.txt", {'a', 0, 'b'}));
  ASSERT_TRUE(backend->saveLocally(*object));
  backend->trackAppOpenedWithLaunchOptions({{"UIApplicationLaunchOptionsURLKey", "kuvaro://x"}});
  EXPECT_TRUE(fs::exists(home / "Library" / "Backend" / "datastore.sqlite"));

  BackendClient::resetForTesting();
  auto reopened = BackendClient::shared();
  ASSERT_TRUE(reopened->enableLocalDatastore());
  auto logs = reopened->localObjects("log");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]->objectForKey("phonenumber").asString(), "13800138000'); DROP TABLE objects; --");
  EXPECT_EQ(logs[0]->fileForKey("logfile")->data(), (platform::Bytes{'a', 0, 'b'}));
  auto events = reopened->localEvents(BackendClient::kAppOpenedEvent);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dimensions.get("UIApplicationLaunchOptionsURLKey").asString(), "kuvaro://x");
  EXPECT_EQ(reopened->pendingCount(), 2u) << "nothing is pushed without an endpoint";
}

// The datastore's tables are made in one transaction, and a datastore that
// has them is opened without one: SQLite counts the transactions that
// changed the file in its header (bytes 24-27, big-endian).
TEST_F(ServicesHomeTest, TheDatastoreIsSetUpInOneTransaction) {
  const fs::path file = home / "Library" / "Backend" / "datastore.sqlite";
  auto changes = [&] {
    std::ifstream in(file, std::ios::binary);
    unsigned char header[28] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    return (uint32_t{header[24]} << 24) | (uint32_t{header[25]} << 16) | (uint32_t{header[26]} << 8) | header[27];
  };
  ASSERT_TRUE(BackendClient::shared()->enableLocalDatastore());
  EXPECT_EQ(changes(), 1u);
  BackendClient::resetForTesting();
  ASSERT_TRUE(BackendClient::shared()->enableLocalDatastore());
  EXPECT_EQ(changes(), 1u);
}

// A refusal, or a redirect to a page that answers 200 (a Wi-Fi portal's),
// which is not the endpoint's answer, leaves the entry pending.
TEST_F(ServicesHomeTest, PendingEntriesArePushedOnceTheEndpointTakesThem) {
  kuvaro::testing::LocalHttpServer server;
  std::mutex mutex;
  std::vector<std::string> paths;
  int status = 500;
  int portalVisits = 0;
  const auto portal = [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    ++portalVisits;
    res.set_content("<html><body>Wi-Fi</body></html>", "text/html");
  };
  server.routes().Get("/portal", portal);
  server.routes().Post("/portal", portal);
  server.routes().Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    paths.push_back(req.path + " " + req.get_header_value("X-Backend-Application-Id"));
    if (status / 100 == 3) res.set_redirect("/portal", status);
    else res.status = status;
  });
  server.start();
  const std::string url = server.url();

  auto backend = BackendClient::shared();
  backend->setApplicationId("app-id", "client-key");
  auto pushed = [&](size_t expected) {
    size_t taken = 99;
    backend->pushPending([&](size_t n) { taken = n; });
    return pumpUntil("the push's completion on main", [&] { return taken != 99; }) && taken == expected;
  };
  backend->setEndpoint(url + "/");  // nothing pending yet: no push of its own under way
  auto object = BackendObject::objectWithClassName("GeoPoint");
  object->setObject("latitude", 31.5);
  ASSERT_TRUE(backend->saveLocally(*object));
  for (int refusal : {500, 302, 303, 307}) {
    {
      std::lock_guard lock(mutex);
      status = refusal;
    }
    EXPECT_TRUE(pushed(0)) << refusal << " leaves the entry pending";
    EXPECT_EQ(backend->pendingCount(), 1u);
  }
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(portalVisits, 0) << "no redirect is followed";
    status = 201;
  }
  EXPECT_TRUE(pushed(1));
  EXPECT_EQ(backend->pendingCount(), 0u);
  platform::net::HttpClient::resetForTesting();  // its kept-alive connection would hold the server's stop
  server.stop();
  std::lock_guard lock(mutex);
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.back(), "/classes/GeoPoint app-id");
}

// A backend server that counts the posts and holds each one until the test
// releases it. The flags outlive the server, whose handler waits on them.
struct HeldPushServer {
  kuvaro::testing::Flag arrived, release;
  std::atomic<int> posts{0};
  kuvaro::testing::LocalHttpServer server;

  HeldPushServer() {
    server.routes().Post(".*", [this](const httplib::Request&, httplib::Response& res) {
      ++posts;
      arrived.set();
      release.waitFor("the test to let the held push go");
      res.status = 201;
    });
    server.start();
  }
};

// The shared client pointed at `url` (set before anything is pending, so it
// starts no push of its own) with one object saved and waiting; null when the
// save fails.
std::shared_ptr<BackendClient> backendWithOnePendingEntry(const std::string& url) {
  auto backend = BackendClient::shared();
  backend->setApplicationId("app-id", "client-key");
  backend->setEndpoint(url + "/");
  auto object = BackendObject::objectWithClassName("GeoPoint");
  return backend->saveLocally(*object) ? backend : nullptr;
}

TEST_F(ServicesHomeTest, APushCutOffInFlightLeavesNothingBehind) {
  // The server holds the request until the client is gone; the push chain
  // must then go with the dropped request (LeakSanitizer checks at exit).
  HeldPushServer held;
  auto& [arrived, release, posts, server] = held;
  auto backend = backendWithOnePendingEntry(server.url());
  ASSERT_TRUE(backend);
  bool completed = false;
  backend->pushPending([&](size_t) { completed = true; });
  ASSERT_TRUE(arrived.waitFor("the push at the server"));
  platform::net::HttpClient::resetForTesting();  // drops the transfer without its completion
  release.set();
  server.stop();
  pump();
  EXPECT_FALSE(completed);
  EXPECT_EQ(backend->pendingCount(), 1u) << "the entry stays for a later push";
}

TEST_F(ServicesHomeTest, APushWhileAnotherIsUnderWayPostsNothingTwice) {
  HeldPushServer held;
  auto& [arrived, release, posts, server] = held;
  auto backend = backendWithOnePendingEntry(server.url());
  ASSERT_TRUE(backend);
  size_t first = 99, second = 99;
  backend->pushPending([&](size_t n) { first = n; });
  ASSERT_TRUE(arrived.waitFor("the first push at the server"));
  backend->pushPending([&](size_t n) { second = n; });
  ASSERT_TRUE(pumpUntil("the second push's completion", [&] { return second != 99; }));
  EXPECT_EQ(second, 0u) << "the entry belongs to the push under way";
  release.set();
  ASSERT_TRUE(pumpUntil("the first push's completion", [&] { return first != 99; }));
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(posts.load(), 1);
  EXPECT_EQ(backend->pendingCount(), 0u);
  platform::net::HttpClient::resetForTesting();  // its kept-alive connection would hold the server's stop
  server.stop();
}

}  // namespace location_backend_test
