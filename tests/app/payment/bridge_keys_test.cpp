// QVKeyManager against a loopback server that answers the key and parameter
// interfaces as each test scripts them: the list texts, the per-item
// downloads, what is stored and what a new process finds.

#include <gtest/gtest.h>

#include <httplib.h>

#include <map>
#include <mutex>

#include "app/model/QVKeyResponses.h"
#include "app/model/QVUser.h"
#include "app/payment/QVKeyManager.h"
#include "app/server/QVServerSettings.h"
#include "app/shell/QVAppContext.h"
#include "support/app_screen_test.h"
#include "support/local_http_server.h"

namespace bridgetest {
namespace {

// Wraps a body in the server's XML reply: ok gives errCode 00 and succeed true, otherwise 99 and
// false. An empty body leaves out the body element, so envelope(false, "") is a bare failure
// header.
std::string envelope(bool ok, const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><response><header><errCode>") + (ok ? "00" : "99") +
         "</errCode><errMsg>m</errMsg><succeed>" + (ok ? "true" : "false") + "</succeed></header>" +
         (body.empty() ? "" : "<body>" + body + "</body>") + "</response>";
}

// Each test scripts replies by key with reply(), then drives QVKeyManager against the loopback
// server, whose URL replaces the default server URL in the settings.
class KeyStoreTest : public kuvaro::testing::AppScreenTest {
 protected:
  void SetUp() override {
    AppScreenTest::SetUp();
    if (HasFatalFailure()) return;
    // One request per connection: the stop then waits for no idle client.
    server.routes().set_keep_alive_max_count(1);
    // Every GET is logged and answered here. The key is the path plus whichever of rid, ind and
    // aid are present, in that fixed order: /mer/icRidDL.do?rid=A000000333&ind=01 becomes
    // "/mer/icRidDL.do rid=A000000333 ind=01". An exact key wins, then the bare path; anything
    // unscripted gets a failure envelope.
    server.routes().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      std::string reply;
      {
        // The handler runs on the server's thread while the test thread calls reply() and sent(),
        // so replies and requests are only touched under this mutex.
        std::lock_guard lock(mutex);
        std::string query = request.path;
        for (const char* key : {"rid", "ind", "aid"})
          if (request.has_param(key)) query += std::string(" ") + key + "=" + request.get_param_value(key);
        requests.push_back(query);
        auto it = replies.find(query);
        if (it == replies.end()) it = replies.find(request.path);
        reply = it == replies.end() ? envelope(false, "") : it->second;
      }
      // The body is set outside the lock; only the lookup needs it.
      response.set_content(reply, "text/xml; charset=UTF-8");
    });
    server.start();
    // Comes after start() so that url() is known; every QVKeyManager request from here on goes to
    // the loopback server.
    QVServerSettings::sharedSettings()->overrideForTesting(QVServerSettings::kUserDefaultServerURL, server.url());
    auto user = std::make_shared<QVUser>();
    user->mobile = "13800138000";
    QVAppContext::sharedInstance()->setCurrentUser(user);
  }
  void TearDown() override {
    // Main's pending work is drained before the server stops, so nothing still posted runs against
    // a stopped server.
    pump();
    server.stop();
    AppScreenTest::TearDown();
  }

  // A later call with the same key replaces the earlier reply, so a test can rescript between
  // loads.
  void reply(const std::string& query, bool ok, const std::string& body) {
    std::lock_guard lock(mutex);
    replies[query] = envelope(ok, body);
  }
  // Returns the logged keys that start with prefix, in arrival order; rfind(prefix, 0) == 0 is a
  // starts-with test.
  std::vector<std::string> sent(const std::string& prefix) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& r : requests)
      if (r.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }
  // Runs one download to its completion.
  bool load(const std::function<void(QVKeyManager::Completion)>& start) {
    // Returns false when the completion reports false, and also when it never comes, because ok
    // keeps its initial false.
    bool done = false, ok = false;
    start([&](bool result, std::optional<platform::Error>) {
      done = true;
      ok = result;
    });
    EXPECT_TRUE(pumpUntil("the download's completion", [&] { return done; }));
    return ok;
  }
  // A CA-key item with fixed fields and the given ind; the restart check reads its modx C1C1 back.
  static std::string ridBody(const std::string& ind) {
    return "<ck>AA</ck><exp>20291231</exp><hashAlg>1</hashAlg><idx>03</idx><ind>" + ind +
           "</ind><modx>C1C1</modx><rid>A000000333</rid><ridAlg>1</ridAlg>";
  }
  static std::string aidBody(const std::string& aid) {
    return "<aid>" + aid + "</aid><asi>0</asi><onlinePin>1</onlinePin><thresholdPercent>0</thresholdPercent>"
           "<thresholdVal>0</thresholdVal>";
  }

  kuvaro::testing::LocalHttpServer server;
  std::mutex mutex;
  std::map<std::string, std::string> replies;
  std::vector<std::string> requests;
};

// The list text separates items with |, and each item is rid&ind (escaped as &amp; in XML). Two
// indexes of one rid therefore give two downloads keyed by both rid and ind. The downloads are
// sorted before comparing, so the check does not depend on their order.
TEST_F(KeyStoreTest, TwoIndexesOfOneRidAreTwoDownloadsAndAreStored) {
  reply("/mer/icRidQuery.do", true, "<icRidMsg>|A000000333&amp;01|A000000333&amp;02|</icRidMsg>");
  reply("/mer/icRidDL.do rid=A000000333 ind=01", true, ridBody("01"));
  reply("/mer/icRidDL.do rid=A000000333 ind=02", true, ridBody("02"));
  auto store = std::make_shared<QVKeyManager>();
  EXPECT_TRUE(load([&](auto done) { store->loadRidsWithCompletion(done); }));
  auto downloads = sent("/mer/icRidDL.do");
  std::sort(downloads.begin(), downloads.end());
  EXPECT_EQ(downloads, (std::vector<std::string>{"/mer/icRidDL.do rid=A000000333 ind=01",
                                                 "/mer/icRidDL.do rid=A000000333 ind=02"}));
  ASSERT_EQ(store->rids().size(), 2u);

  // A new process finds them before any download.
  auto again = std::make_shared<QVKeyManager>();
  ASSERT_EQ(again->rids().size(), 2u);
  EXPECT_EQ(again->rids()[0]->modx, "C1C1");
}

// The first load stores A1. The second list names B1 to B3, but B2 is unscripted and gets the
// failure envelope. All three downloads are still asked for (1 + 3 = 4 in all), the load reports
// false, and only A1 stays stored, also for a new manager.
TEST_F(KeyStoreTest, OneFailingApplicationKeepsTheStoredSet) {
  reply("/mer/icAidQuery.do", true, "<icAidMsg>|A1|</icAidMsg>");
  reply("/mer/icAidDL.do aid=A1", true, aidBody("A1"));
  auto store = std::make_shared<QVKeyManager>();
  ASSERT_TRUE(load([&](auto done) { store->loadAidsWithCompletion(done); }));

  reply("/mer/icAidQuery.do", true, "<icAidMsg>|B1|B2|B3|</icAidMsg>");
  reply("/mer/icAidDL.do aid=B1", true, aidBody("B1"));
  reply("/mer/icAidDL.do aid=B3", true, aidBody("B3"));  // B2 answers a failure
  EXPECT_FALSE(load([&](auto done) { store->loadAidsWithCompletion(done); }));
  EXPECT_EQ(sent("/mer/icAidDL.do").size(), 4u);
  ASSERT_EQ(store->aids().size(), 1u);
  EXPECT_EQ(store->aids()[0]->aid, "A1");
  EXPECT_EQ(std::make_shared<QVKeyManager>()->aids()[0]->aid, "A1");
}

// An empty body, an empty list, an item with no &ind, and empty items between bars all end in
// false. None of them leads to any download. One store serves every case.
TEST_F(KeyStoreTest, UnreadableListsEndInFailureWithoutDownloads) {
  struct Case {
    std::string path, body;
  };
  const std::vector<Case> cases = {
      {"/mer/icRidQuery.do", ""},
      {"/mer/icRidQuery.do", "<icRidMsg></icRidMsg>"},
      {"/mer/icRidQuery.do", "<icRidMsg>|A000000333&amp;01|A000000333|</icRidMsg>"},
      {"/mer/icAidQuery.do", "<icAidMsg>||</icAidMsg>"},
      {"/mer/icAidQuery.do", "<icAidMsg>|A1||A2|</icAidMsg>"},
  };
  auto store = std::make_shared<QVKeyManager>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    reply(c.path, true, c.body);
    const bool rids = c.path == "/mer/icRidQuery.do";
    EXPECT_FALSE(load([&](auto done) {
      if (rids) store->loadRidsWithCompletion(done);
      else store->loadAidsWithCompletion(done);
    }));
  }
  EXPECT_TRUE(sent("/mer/icRidDL.do").empty());
  EXPECT_TRUE(sent("/mer/icAidDL.do").empty());
}

// A 40-character master key and a work key are stored, and a new manager finds both. An empty
// masterKey makes the load fail and keeps the stored key. clear() removes the stored key, so a new
// manager has no master key.
TEST_F(KeyStoreTest, MasterAndWorkKeysAreKeptAcrossARestart) {
  reply("/mer/masterKeyDL.do", true, "<ksn>K1</ksn><masterKey>" + std::string(40, 'A') + "</masterKey>");
  reply("/mer/workKeyDL.do", true, "<ksn>K1</ksn><macKey>M</macKey><pinKey>P</pinKey><trackKey>T</trackKey>");
  auto store = std::make_shared<QVKeyManager>();
  EXPECT_TRUE(load([&](auto done) { store->loadMasterKeyWithKsn("K1", done); }));
  EXPECT_TRUE(load([&](auto done) { store->loadWorkKeyWithKsn("K1", done); }));
  auto again = std::make_shared<QVKeyManager>();
  ASSERT_TRUE(again->masterKey());
  EXPECT_EQ(again->masterKey()->masterKey, std::string(40, 'A'));
  ASSERT_TRUE(again->workKey());
  EXPECT_EQ(again->workKey()->pinKey, "P");

  // An empty master key is no download; the stored one stays.
  reply("/mer/masterKeyDL.do", true, "<ksn>K1</ksn><masterKey></masterKey>");
  EXPECT_FALSE(load([&](auto done) { store->loadMasterKeyWithKsn("K1", done); }));
  EXPECT_EQ(store->masterKey()->masterKey, std::string(40, 'A'));
  store->clear();
  EXPECT_FALSE(std::make_shared<QVKeyManager>()->masterKey());
}

}  // namespace
}  // namespace bridgetest
