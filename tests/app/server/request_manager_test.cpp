/*
 * Exercises the request manager against a local capture server. The fixture points a manager at
 * the server's base URL, with "/boss" for the management service, so both kinds of interface land
 * in one recorded hit list. Each test scripts replies with answer(), sends an operation through
 * run(), then checks the recorded hits (method, target, client port) and what reached the
 * completion. Pure helpers are checked directly: query encoding and parsing, the time and sequence
 * formatters, URL redaction, server settings, and the static readers tradeOutcome,
 * cardTradeOutcome and replyOutcome that sort a money request's reply into approved, refused,
 * unknown or not sent.
 */
#include <gtest/gtest.h>

#include "app/model/QVFormatUtil.h"
#include "app/model/QVPayResponse.h"
#include "app/model/QVUser.h"
#include "app/util/QVString.h"
#include "app/util/QVValueUtil.h"
#include "platform/foundation/log.h"
#include "platform/net/net_error.h"
#include "server_test_support.h"
#include "support/loopback_port.h"

using platform::Date;
using platform::Dictionary;
using platform::Value;
using servertest::CaptureServer;

namespace {

// Shared successful pay reply: its header's succeed is true and its body carries order O20150630,
// so it reads as an approved card trade with its order in the outcome table and as a QVPayResponse
// bean in the sale test.
constexpr const char* kPayReply =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><reply><header><errCode>0000</errCode><errMsg>成功</errMsg>"
    "<succeed>true</succeed></header><body><orderId>O20150630</orderId><amount>12.50</amount></body></reply>";

// Pairs a capture server with a request manager. ClientTest supplies logIn, pump, pumpUntil and
// the clock that the tests below lean on.
class RequestManagerTest : public servertest::ClientTest {
 protected:
  void SetUp() override {
    // The base setup runs first so whatever ClientTest prepares exists before the manager is
    // built.
    ClientTest::SetUp();
    // Both services resolve to the same capture server, so trade and management interfaces alike
    // show up in server.hits().
    manager = std::make_shared<QVRequestManager>(server.baseURL(), server.baseURL() + "/boss");
  }

  // Sends through the operation and waits for its one completion.
  Delivery run(const std::function<void(QVRequestManager::Completion)>& send) {
    // Delivery records what the completion received, how many times it was called, and whether it
    // ran on the main thread.
    Delivery d;
    send(d.completion());
    // If the completion never comes, the EXPECT records the failure but d is still returned, so
    // the caller's own checks report what did arrive.
    EXPECT_TRUE(pumpUntil("the request's completion on main", [&] { return d.calls > 0; }));
    // One more pump after the first call gives a duplicate completion the chance to land, so the
    // count check below can catch a second call.
    pump();
    EXPECT_EQ(d.calls, 1);
    // Completions must be delivered on main; onMain records the thread of the call.
    EXPECT_TRUE(d.onMain);
    return d;
  }

  // Builds a card read with every field a sale uses, including mac and f55. Tests copy it and
  // blank single fields, as the refusal test does with mac.
  static QVSwipeResult meCardRead() {
    QVSwipeResult r;
    r.ksn = "FF00112233";
    r.trackMsg = "A1B2C3D4";
    r.cardPwd = "0123456789ABCDEF";
    r.amount = "12.50";
    // Equals what mbsSeqFormatter renders for servertest::kStart, the fixture clock's start.
    r.mbsSeqNo = "150630010509";
    r.merchantNo = "888000000000001";
    r.mac = "1122334455667788";
    r.f55 = "9F2608AABB";
    return r;
  }

  // Records every request it receives, with its method, target and client port, in arrival order.
  CaptureServer server;
  // Shared so the completions the manager hands out can outlive a single call.
  std::shared_ptr<QVRequestManager> manager;
};

// Each case pairs a dictionary with the exact query text it must encode to.
TEST(QVFormatUtilTest, WritesEveryValueKindAsItsEncodedText) {
  // Cases: a space becomes %20 and an integer its digits; an array repeats its key per element,
  // and an empty array writes nothing. A date is written in whole milliseconds with the fraction
  // cut off, so 1435640709.2569 s gives 1435640709256, not ...257. A nested dictionary becomes
  // percent-encoded JSON. Bytes and a null value are dropped, leaving only f=12.5. UTF-8 text is
  // percent-encoded byte by byte, with + & = escaped. An empty dictionary gives empty text.
  struct Case {
    Dictionary params;
    std::string query;
  } cases[] = {
      {{{"a", "x y"}, {"b", 3}}, "a=x%20y&b=3"},
      {{{"k", platform::Array{Value("1"), Value("2")}}, {"e", platform::Array{}}}, "k=1&k=2"},
      {{{"d", Date{1435640709.2569}}}, "d=1435640709256"},
      {{{"j", Dictionary{{"x", "1"}}}}, "j=%7B%22x%22%3A%221%22%7D"},
      {{{"raw", platform::Bytes{1, 2}}, {"n", Value()}, {"f", 12.5}}, "f=12.5"},
      {{{"t", "中+&="}}, "t=%E4%B8%AD%2B%26%3D"},
      {{}, ""},
  };
  // Equality on the whole string also pins the order of the pairs and the absence of a trailing
  // '&'.
  for (const Case& c : cases) EXPECT_EQ(QVFormatUtil::formatHTTPParams(c.params), c.query);
  // Parsing puts up with a pair without '=', one with two '=', and an empty value, and still
  // decodes a's percent-escape; only a is checked.
  EXPECT_EQ(QVFormatUtil::parseHTTPParams("a=x%20y&bad&b=3=4&c=").get("a"), Value("x y"));
}

// Shows that the request-time text keeps no AM/PM mark: 13:05:09 and 01:05:09 on the same day give
// the same text.
TEST_F(RequestManagerTest, TwelveHourTimeTextsRepeatAfterTwelveHours) {
  Date afternoon = servertest::kStart;  // 13:05:09
  // 12 * 3600 = 43200 seconds back from 13:05:09 is 01:05:09 on the same day.
  Date night{afternoon.secondsSince1970 - 12 * 3600};
  // The afternoon hour 13 is written as 01, so the text matches the night one below.
  EXPECT_EQ(manager->requestTimeFormatter().string(afternoon), "0630010509");
  EXPECT_EQ(manager->requestTimeFormatter().string(night), "0630010509");
  // The sequence number is the request-time text with 15 in front: "15" + "0630010509".
  EXPECT_EQ(manager->mbsSeqFormatter().string(afternoon), "150630010509");
}

TEST_F(RequestManagerTest, MESaleSendsItsQueryAndChecksum) {
  // logIn supplies the 13800138000 that appears as loginMobile in the query below.
  logIn();
  server.answer([](const httplib::Request&, httplib::Response& res) { res.set_content(kPayReply, "text/xml"); });
  // The manager sends everything in the query string of a GET; the card read's fields are renamed
  // on the way, e.g. ksn goes out as divNo.
  Delivery d = run([&](auto c) { manager->payWithResult(meCardRead(), c); });

  // md5 of "FF00112233" "A1B2C3D4" "0123456789ABCDEF" "12.50" "0630010509" "150630010509", upper case.
  const std::string expected = "/mer/merGather.do?mbsc_phoneOS=1&mbsSeqNo=150630010509&mbsc_clientVersion=" +
                               QVString::stringByURLEncoding(QVRequestManager::clientVersion()) +
                               "&tradeId=GATHER&loginMobile=13800138000&merchantNo=888000000000001"
                               "&divNo=FF00112233&cardPwd=0123456789ABCDEF&requestTime=0630010509"
                               "&md5Msg=B76EDAED2FD5F0E303595AC515DDE9CA&newTransMacFlag=yes&amount=12.50"
                               "&mac=1122334455667788&macFlag=yes&diviDevice=ruvererbox&f55=9F2608AABB"
                               "&trackMsg=A1B2C3D4";
  // ASSERT so that indexing hits()[0] below cannot run on an empty list.
  ASSERT_EQ(server.hits().size(), 1u);
  EXPECT_EQ(server.hits()[0].method, "GET");
  // Comparing the full target pins the parameter order, the URL encoding of the client version,
  // and the fixed flags (newTransMacFlag, macFlag, diviDevice) as well as the values.
  EXPECT_EQ(server.hits()[0].target, expected);

  ASSERT_TRUE(d.header);
  EXPECT_TRUE(d.header->succeed);
  // The reply is turned into a QVPayResponse bean; a body of another type or raw text would make
  // the cast null.
  auto pay = std::dynamic_pointer_cast<QVPayResponse>(d.body.object());
  ASSERT_TRUE(pay);
  EXPECT_EQ(pay->orderId, "O20150630");
  EXPECT_FALSE(d.error);
}

TEST_F(RequestManagerTest, ReaderFamiliesWriteNullForMissingValuesInTheirChecksum) {
  logIn();
  server.answer([](const httplib::Request&, httplib::Response& res) { res.set_content(kPayReply, "text/xml"); });
  // Sets no cardPwd, so this family's query carries cardPwd as empty text, per the case below.
  QVSwipeResult zirizav;
  zirizav.divNo = "M368000001";
  zirizav.trackMsg = "A1B2C3D4";
  zirizav.amount = "12.50";  // no PIN block
  // Sets a PIN but no amount; the case below expects cardPwd to go out as given.
  QVSwipeResult ostrel;
  ostrel.divNo = "AC0000001";
  ostrel.trackMsg = "A1B2C3D4";
  ostrel.cardPwd = "PIN";  // a balance inquiry has no amount
  // Each family has its own send call, expected checksum, expected cardPwd, and device name in
  // diviDevice.
  struct Case {
    std::function<void(QVRequestManager::Completion)> send;
    const char* md5;
    const char* cardPwd;
    const char* device;
  } cases[] = {
      {[&](auto c) { manager->payWithResultm368vozav(zirizav, c); }, "8F7504F014C30FD9FC59B8C57DDF3A2C", "",
       "m368vozav"},
      {[&](auto c) { manager->queryBalanceAC0001WithResult(ostrel, c); }, "D2F69FE477676D22131A4DFFDF9D0E3A", "PIN",
       "i30"},
  };
  // Both sends share one server, so each case counts only the hits added by its own send.
  for (const Case& c : cases) {
    size_t before = server.hits().size();
    run(c.send);
    ASSERT_EQ(server.hits().size(), before + 1);
    std::string target = server.hits().back().target;
    // Parses just the part after '?'. If there were no '?', find gives npos, and npos + 1 wraps to
    // 0, so the whole target would be parsed.
    Dictionary query = QVFormatUtil::parseHTTPParams(target.substr(target.find('?') + 1));
    // Streaming the device name labels a failing case.
    EXPECT_EQ(query.get("md5Msg"), Value(c.md5)) << c.device;
    EXPECT_EQ(query.get("cardPwd"), Value(c.cardPwd)) << c.device;
    EXPECT_EQ(query.get("diviDevice"), Value(c.device));
    EXPECT_EQ(query.get("mbsSeqNo"), Value("150630010509"));  // a new one, from the clock
    // Neither read sets f55, and the query then has no f55 key at all rather than an empty one.
    EXPECT_FALSE(query.contains("f55"));
  }
}

// Each case is refused before anything is sent, and the error's domain and code name the reason.
TEST_F(RequestManagerTest, RequestsLackingAValueAreRefusedWithoutSending) {
  logIn();
  QVSwipeResult noMac = meCardRead();
  noMac.mac.clear();
  struct Case {
    std::function<void(QVRequestManager::Completion)> send;
    int64_t code;
  } cases[] = {
      {[&](auto c) { manager->payWithResult(noMac, c); }, QVRequestManager::kErrorMissingValue},
      // No version check yet, so no key to encrypt the password with.
      {[&](auto c) { manager->loginWithMobile("13800138000", "secret", c); }, QVRequestManager::kErrorEncryptionFailed},
      {[&](auto c) { manager->cancelWithResult(meCardRead(), "", c); }, QVRequestManager::kErrorMissingValue},
  };
  // The same Delivery checks run for each case: an error, the expected code, and no header.
  for (const Case& c : cases) {
    Delivery d = run(c.send);
    ASSERT_TRUE(d.error);
    EXPECT_EQ(d.error->domain, QVErrorDomain);
    EXPECT_EQ(d.error->code, c.code);
    // No header means no reply was read, in keeping with nothing sent.
    EXPECT_FALSE(d.header);
  }
  // Checked after all three cases: not one of them reached the server.
  EXPECT_TRUE(server.hits().empty());
}

TEST_F(RequestManagerTest, UnregisteredReplyClassFailsTheRequestInsteadOfHandingOverItsText) {
  logIn();
  server.answer([](const httplib::Request&, httplib::Response& res) { res.set_content(kPayReply, "text/xml"); });
  // The sink may be called off the test thread, so the captured lines are guarded.
  std::mutex linesMutex;
  std::vector<std::string> debugLines;
  // Saved so the global log level can be put back once the request is done, leaving later tests
  // unaffected.
  const platform::log::Level previousLevel = platform::log::level();
  platform::log::setLevel(platform::log::Level::Debug);
  platform::log::setSink([&](platform::log::Level level, std::string_view, std::string_view message) {
    std::lock_guard lock(linesMutex);
    // Only Debug lines are kept; the check below looks for the unknown class name among them.
    if (level == platform::log::Level::Debug) debugLines.emplace_back(message);
  });
  Delivery d = run([&](auto c) { manager->getWithInterface("TRADE_DETAILS", {{"orderId", "O1"}}, "QVNoSuchReply", c); });
  // The sink captures locals by reference, so it is cleared before they can go out of scope and
  // before the level is restored.
  platform::log::setSink(nullptr);
  platform::log::setLevel(previousLevel);

  ASSERT_TRUE(d.error);
  EXPECT_EQ(d.error->domain, QVErrorDomain);
  EXPECT_EQ(d.error->code, QVRequestManager::kErrorUnknownReplyClass);
  // The failure reason carries the class name that could not be found.
  EXPECT_EQ(d.error->userInfo.get(platform::kLocalizedFailureReasonKey), Value("QVNoSuchReply"));
  EXPECT_TRUE(d.body.isNull());
  EXPECT_FALSE(d.header);
  // No hit: the reply class name is checked before the request goes out.
  EXPECT_TRUE(server.hits().empty());
  EXPECT_TRUE(std::any_of(debugLines.begin(), debugLines.end(),
                          [](const std::string& line) { return line.find("QVNoSuchReply") != std::string::npos; }));

  // A registered name reaches the server and comes back as its bean.
  Delivery known = run([&](auto c) { manager->getWithInterface("TRADE_DETAILS", {{"orderId", "O1"}}, "QVPayResponse", c); });
  EXPECT_FALSE(known.error);
  // Exactly one hit in total, because the first, refused request sent nothing.
  EXPECT_EQ(server.hits().size(), 1u);
  EXPECT_TRUE(std::dynamic_pointer_cast<QVPayResponse>(known.body.object()));
}

TEST_F(RequestManagerTest, TransportOutcomes) {
  // A path the handler doesn't match keeps the server's default response.
  server.answer([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/nobody") res.set_content("<reply><header><succeed>true</succeed></header></reply>", "text/xml");
    if (req.path == "/missing") res.status = 404;
    if (req.path == "/garbage") res.set_content("not xml <", "text/plain");
  });
  // With no reply class, the body is handed over as the raw reply text and the header is still
  // parsed.
  Delivery text = run([&](auto c) { manager->getWithURL(server.baseURL() + "/nobody", nullptr, c); });
  ASSERT_TRUE(text.header);
  EXPECT_EQ(text.body, Value("<reply><header><succeed>true</succeed></header></reply>"));

  // With a reply class but no body element, the header comes through while the body stays null.
  Delivery bean = run([&](auto c) {
    manager->getWithURL(server.baseURL() + "/nobody", &QVPayResponse::staticClass(), c);
  });
  EXPECT_TRUE(bean.header);
  EXPECT_TRUE(bean.body.isNull());

  // A 404 is a response, not an error: the status is kept, but no header or body is read.
  Delivery missing = run([&](auto c) { manager->getWithURL(server.baseURL() + "/missing", nullptr, c); });
  ASSERT_TRUE(missing.response);
  EXPECT_EQ(missing.response->status, 404);
  EXPECT_FALSE(missing.header);
  EXPECT_TRUE(missing.body.isNull());
  EXPECT_FALSE(missing.error);

  // Text that doesn't parse as XML fails the request with an error and no header.
  Delivery garbage = run([&](auto c) { manager->getWithURL(server.baseURL() + "/garbage", nullptr, c); });
  EXPECT_FALSE(garbage.header);
  EXPECT_TRUE(garbage.error);

  // Not in the table: no URL, and the HTTP client's bad-URL error.
  EXPECT_FALSE(manager->urlWithInterface("NO_SUCH", {}));
  Delivery unknown = run([&](auto c) { manager->getWithInterface("NO_SUCH", {}, nullptr, c); });
  ASSERT_TRUE(unknown.error);
  // No response means the request failed before any HTTP exchange.
  EXPECT_FALSE(unknown.response);
}

// Only an answer that states its outcome decides a request that moves money:
// a header whose "succeed" says true or false (a 200's, or the server's own
// on a 4xx, as a refusal), and for a card trade a body with the order it
// made. Whatever else comes back after the request went out may follow the
// server's acting on it. A money request follows no redirect: a redirect back
// to the very place would send it again.
TEST_F(RequestManagerTest, OnlyAnAnswerThatStatesItsOutcomeDecidesATrade) {
  using Outcome = QVRequestManager::TradeOutcome;
  // Wraps header content and an optional body element in a reply root.
  auto reply = [](const std::string& header, const std::string& body) {
    return "<reply><header>" + header + "</header>" + body + "</reply>";
  };
  // A body with an order id; cases append or duplicate it to build replies that say two things.
  const std::string order = "<body><orderId>O20150630</orderId><amount>12.50</amount></body>";
  // A reply whose header refuses, with no body; served under 200 and 400 below.
  const std::string refusal = reply("<errCode>9999</errCode><errMsg>拒绝</errMsg><succeed>false</succeed>", "");
  // Each case is one served reply: the path it is served at, the status, the text, and the
  // expected result from both readers.
  struct Case {
    const char* path;
    int status;
    std::string body;
    Outcome outcome;       // tradeOutcome
    Outcome withTheOrder;  // cardTradeOutcome of a sale or void
  } cases[] = {
      {"/approved", 200, kPayReply, Outcome::approved, Outcome::approved},
      {"/approved-without-body", 200, reply("<succeed>true</succeed>", ""), Outcome::approved, Outcome::unknown},
      {"/approved-with-an-empty-body", 200, reply("<succeed>true</succeed>", "<body/>"), Outcome::approved,
       Outcome::unknown},
      {"/approved-without-order", 200, reply("<succeed>1</succeed>", "<body><amount>12.50</amount></body>"),
       Outcome::approved, Outcome::unknown},
      {"/without-succeed", 200, reply("<errCode>0000</errCode><errMsg>成功</errMsg>", order), Outcome::unknown,
       Outcome::unknown},
      {"/succeed-saying-neither", 200, reply("<succeed>yes</succeed>", order), Outcome::unknown, Outcome::unknown},
      {"/refused", 200, refusal, Outcome::refused, Outcome::refused},
      {"/refused-saying-0", 200, reply("<errMsg>余额不足</errMsg><succeed>0</succeed>", ""), Outcome::refused,
       Outcome::refused},
      {"/refused-as-client-error", 400, refusal, Outcome::refused, Outcome::refused},
      {"/client-error-without-succeed", 400, reply("<errMsg>拒绝</errMsg>", ""), Outcome::unknown, Outcome::unknown},
      {"/empty", 200, "", Outcome::unknown, Outcome::unknown},
      {"/unreadable", 200, "<reply><header>", Outcome::unknown, Outcome::unknown},
      {"/redirect", 302, "", Outcome::unknown, Outcome::unknown},
      {"/bad-gateway", 502, "<html>Bad Gateway</html>", Outcome::unknown, Outcome::unknown},
      {"/server-error-with-header", 500, refusal, Outcome::unknown, Outcome::unknown},
      {"/client-error-without-header", 404, "not found", Outcome::unknown, Outcome::unknown},
      // Read without the whitespace around the texts, as a pretty-printed reply has it.
      {"/padded", 200,
       reply("<errMsg>\n  成功\n</errMsg><succeed>\n  true\n</succeed>",
             "<body><orderId>\n  O20150630\n</orderId></body>"),
       Outcome::approved, Outcome::approved},
      {"/order-id-blank", 200, reply("<succeed>true</succeed>", "<body><orderId> </orderId></body>"),
       Outcome::approved, Outcome::unknown},
      // A header that says two things says nothing.
      {"/approved-then-refused", 200, reply("<succeed>true</succeed><succeed>false</succeed>", order),
       Outcome::unknown, Outcome::unknown},
      {"/refused-then-approved", 200, reply("<errMsg>拒绝</errMsg><succeed>false</succeed><succeed>true</succeed>", ""),
       Outcome::unknown, Outcome::unknown},
      {"/approved-then-neither", 200, reply("<succeed>true</succeed><succeed>yes</succeed>", order), Outcome::unknown,
       Outcome::unknown},
      {"/approved-twice", 200, reply("<succeed>true</succeed><succeed> 1 </succeed>", order), Outcome::approved,
       Outcome::approved},
      {"/refused-then-approved-as-client-error", 400,
       reply("<errMsg>拒绝</errMsg><succeed>false</succeed><succeed>true</succeed>", ""), Outcome::unknown,
       Outcome::unknown},
      {"/two-messages", 200, reply("<errMsg>成功</errMsg><errMsg>拒绝</errMsg><succeed>true</succeed>", order),
       Outcome::unknown, Outcome::unknown},
      // One header decides: a second one, in any letter case, before the
      // body or after it, is the reply saying two things.
      {"/approving-then-refusing-header", 200,
       "<reply><header><succeed>true</succeed></header><HEADER><errMsg>拒绝</errMsg><succeed>false</succeed></HEADER>" +
           order + "</reply>",
       Outcome::unknown, Outcome::unknown},
      {"/refusing-then-approving-header", 200,
       "<reply><header><errMsg>拒绝</errMsg><succeed>false</succeed></header><Header><succeed>true</succeed></Header>" +
           order + "</reply>",
       Outcome::unknown, Outcome::unknown},
      {"/the-same-header-after-the-body", 200,
       "<reply><header><succeed>true</succeed></header>" + order + "<header><succeed>true</succeed></header></reply>",
       Outcome::unknown, Outcome::unknown},
      {"/two-refusing-headers-as-client-error", 400,
       "<reply><header><errMsg>拒绝</errMsg><succeed>false</succeed></header><header><succeed>true</succeed></header>"
       "</reply>",
       Outcome::unknown, Outcome::unknown},
      // The body says one thing too: one order id, in one body. The same id
      // twice is one order; two differing, or a second body, and the reply
      // says two things, whatever its header says.
      {"/two-order-ids", 200, reply("<succeed>true</succeed>", "<body><orderId>O1</orderId><orderId>O2</orderId></body>"),
       Outcome::unknown, Outcome::unknown},
      {"/an-empty-order-id-then-one", 200,
       reply("<succeed>true</succeed>", "<body><orderId></orderId><orderId>O1</orderId></body>"), Outcome::unknown,
       Outcome::unknown},
      {"/the-same-order-id-twice", 200,
       reply("<succeed>true</succeed>", "<body><orderId>O1</orderId><amount>1</amount><orderId>\n  O1\n</orderId></body>"),
       Outcome::approved, Outcome::approved},
      {"/a-second-body-with-another-order", 200,
       reply("<succeed>true</succeed>", order + "<BODY><orderId>O2</orderId></BODY>"), Outcome::unknown,
       Outcome::unknown},
      {"/the-same-body-twice", 200, reply("<succeed>true</succeed>", order + order), Outcome::unknown,
       Outcome::unknown},
      {"/a-body-on-each-side-of-the-header", 200,
       "<reply>" + order + "<header><succeed>true</succeed></header><Body><orderId>O2</orderId></Body></reply>",
       Outcome::unknown, Outcome::unknown},
      {"/refused-with-two-order-ids", 200,
       reply("<errMsg>拒绝</errMsg><succeed>false</succeed>", "<body><orderId>O1</orderId><orderId>O2</orderId></body>"),
       Outcome::unknown, Outcome::unknown},
      {"/refused-as-client-error-with-two-order-ids", 400,
       reply("<errMsg>拒绝</errMsg><succeed>false</succeed>", "<body><orderId>O1</orderId><orderId>O2</orderId></body>"),
       Outcome::unknown, Outcome::unknown},
      // A blank of any script is no order.
      {"/order-id-ideographic-space", 200, reply("<succeed>true</succeed>", "<body><orderId>\u3000</orderId></body>"),
       Outcome::approved, Outcome::unknown},
      {"/order-id-no-break-spaces", 200,
       reply("<succeed>true</succeed>", "<body><orderId>\u00a0O20150630\u3000</orderId></body>"), Outcome::approved,
       Outcome::approved},
  };
  // Every case is served from the one handler, chosen by request path.
  server.answer([&cases](const httplib::Request& req, httplib::Response& res) {
    for (const auto& c : cases) {
      if (req.path != c.path) continue;
      res.status = c.status;
      res.set_content(c.body, "text/xml");
      // Back to the very place: a client that follows sends it again.
      if (c.status == 302) res.set_header("Location", req.target);
    }
  });
  // SCOPED_TRACE tags each failure with the case's path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const size_t before = server.hits().size();
    // Sends with the fourth argument true; the hit count below shows that even the 302 that points
    // back at itself reaches the server only once.
    Delivery d = run([&](auto done) {
      manager->getWithURL(server.baseURL() + c.path, &QVPayResponse::staticClass(), done, true);
    });
    // Read as the request asked its body, whatever the status.
    EXPECT_EQ(QVRequestManager::tradeOutcome(d.response, d.header.get(), d.error,
                                             QVRequestManager::AnswerRule::succeedFlag, &QVPayResponse::staticClass()),
              c.outcome);
    // The CardReply::order rule also demands a single, non-blank order id, which is why an
    // approved header without one gives unknown.
    EXPECT_EQ(QVRequestManager::cardTradeOutcome(d.response, d.header.get(), d.body, d.error,
                                                 QVRequestManager::CardReply::order),
              c.withTheOrder);
    // Checked for every case, so a followed redirect or a retry would show up as an extra hit.
    EXPECT_EQ(server.hits().size(), before + 1) << "the server had it once";
  }

  // No reply: unknown once the request went out, else it never left.
  kuvaro::testing::RawHttpServer hangingUp;
  hangingUp.hangUp();
  Delivery cut = run([&](auto done) { manager->getWithURL(hangingUp.url("/x"), nullptr, done, true); });
  // The request left but no answer came, so the trade may have happened: unknown.
  EXPECT_EQ(QVRequestManager::tradeOutcome(cut.response, cut.header.get(), cut.error), Outcome::unknown);
  // A loopback port with nothing listening, so the connection is refused before anything is sent.
  const std::string refused = "http://127.0.0.1:" + std::to_string(kuvaro::testing::unusedLoopbackPort()) + "/x";
  Delivery never = run([&](auto done) { manager->getWithURL(refused, nullptr, done, true); });
  // A request that never connected decided nothing at the server, so it reads as not sent, not as
  // unknown.
  EXPECT_EQ(QVRequestManager::tradeOutcome(never.response, never.header.get(), never.error), Outcome::notSent);
}

// A balance inquiry moves no money, but an approval without the balance is
// no answer to show; and a WeChat request is decided by its result code.
TEST_F(RequestManagerTest, ABalanceNeedsItsBalanceAndAWeChatAnswerItsResultCode) {
  using Outcome = QVRequestManager::TradeOutcome;
  using Rule = QVRequestManager::AnswerRule;
  // Builds an approved inquiry whose body holds the given balance text; a case can slip in
  // "</balance><balance>" to state it twice.
  auto approvedBalance = [](const std::string& balance) {
    return "<r><header><errMsg>成功</errMsg><succeed>true</succeed></header><body><balance>" + balance +
           "</balance></body></r>";
  };
  // Puts the same text in errCode and errMsg. The /paid and /code-missing cases show that the
  // WeChat rule reads errMsg: an errCode of 00 without an errMsg decides nothing.
  auto code = [](const std::string& resultCode, const std::string& succeed) {
    return "<r><header><errCode>" + resultCode + "</errCode><errMsg>" + resultCode + "</errMsg><succeed>" + succeed +
           "</succeed></header></r>";
  };
  // Each case gets two verdicts: as a card balance inquiry, and under the WeChat result-code rule.
  struct Case {
    const char* path;
    int status;
    std::string body;
    Outcome balance;  // cardTradeOutcome of an inquiry
    Outcome weChat;   // tradeOutcome under the WeChat rule
  } cases[] = {
      // A card trade's "成功" under a true flag is no WeChat code the screens know.
      {"/balance", 200,
       "<r><header><errMsg>成功</errMsg><succeed>true</succeed></header><body><balance>8.00</balance></body></r>",
       Outcome::approved, Outcome::unknown},
      {"/balance-empty", 200, "<r><header><succeed>true</succeed></header><body><balance/></body></r>",
       Outcome::unknown, Outcome::unknown},
      {"/balance-padded", 200, approvedBalance("\n  1234.56\n"), Outcome::approved, Outcome::unknown},
      {"/balance-whole", 200, approvedBalance("123"), Outcome::approved, Outcome::unknown},
      {"/balance-letters", 200, approvedBalance("abc"), Outcome::unknown, Outcome::unknown},
      {"/balance-negative", 200, approvedBalance("-1"), Outcome::unknown, Outcome::unknown},
      {"/balance-point-only", 200, approvedBalance("1."), Outcome::unknown, Outcome::unknown},
      {"/balance-blank", 200, approvedBalance(" "), Outcome::unknown, Outcome::unknown},
      // Stated twice, a balance says one thing only when it is the same.
      {"/two-balances", 200, approvedBalance("8.00</balance><balance>9.00"), Outcome::unknown, Outcome::unknown},
      {"/the-same-balance-twice", 200, approvedBalance("8.00</balance><balance>\n  8.00\n"), Outcome::approved,
       Outcome::unknown},
      {"/a-second-body-with-another-balance", 200,
       "<r><header><succeed>true</succeed></header><body><balance>8.00</balance></body><BODY><balance>9.00</balance>"
       "</BODY></r>",
       Outcome::unknown, Outcome::unknown},
      {"/paid", 200, "<r><header><errCode>00</errCode><errMsg>00</errMsg></header></r>", Outcome::unknown,
       Outcome::approved},
      {"/password-needed", 200, "<r><header><errMsg>W4</errMsg><succeed>true</succeed></header></r>",
       Outcome::unknown, Outcome::refused},
      {"/code-empty", 200, "<r><header><errCode>00</errCode><errMsg></errMsg><succeed>true</succeed></header></r>",
       Outcome::unknown, Outcome::unknown},
      {"/code-missing", 200, "<r><header><errCode>00</errCode><succeed>true</succeed></header></r>",
       Outcome::unknown, Outcome::unknown},
      {"/code-refused-as-client-error", 400, "<r><header><errMsg>W1</errMsg></header></r>", Outcome::unknown,
       Outcome::refused},
      // The code read without the whitespace around it.
      {"/paid-padded", 200, code("\n  00\n", "true"), Outcome::unknown, Outcome::approved},
      {"/paid-spaced", 200, "<r><header><errMsg> 00</errMsg></header></r>", Outcome::unknown, Outcome::approved},
      // A code the screens do not know under a true flag may be a payment made.
      {"/zero-under-true", 200, code("0", "true"), Outcome::unknown, Outcome::unknown},
      {"/odd-code-under-true", 200, code("Z9", "true"), Outcome::unknown, Outcome::unknown},
      {"/odd-code-under-false", 200, code("Z9", "false"), Outcome::refused, Outcome::refused},
      // Without a flag to go by, only the codes the screens handle decide:
      // another may be a payment made.
      {"/odd-code-without-succeed", 200, "<r><header><errMsg>Z9</errMsg></header></r>", Outcome::unknown,
       Outcome::unknown},
      {"/odd-code-under-neither", 200, code("Z9", "maybe"), Outcome::unknown, Outcome::unknown},
      {"/w3-without-succeed", 200, "<r><header><errMsg>W3</errMsg></header></r>", Outcome::unknown,
       Outcome::unknown},
      {"/w3-under-true", 200, code("W3", "true"), Outcome::unknown, Outcome::unknown},
      {"/failed-without-succeed", 200, "<r><header><errMsg>W1</errMsg></header></r>", Outcome::unknown,
       Outcome::refused},
      {"/not-paid-yet-under-neither", 200, code("W2", "maybe"), Outcome::unknown, Outcome::refused},
      // A known code keeps its meaning under either flag; "00" must not be denied by it.
      {"/not-paid-yet-under-true", 200, code("W2", "true"), Outcome::unknown, Outcome::refused},
      {"/paid-under-false", 200, code("00", "false"), Outcome::refused, Outcome::unknown},
      // Two codes that differ, two flags that differ: no answer.
      {"/paid-then-failed", 200, "<r><header><errMsg>00</errMsg><errMsg>W1</errMsg></header></r>", Outcome::unknown,
       Outcome::unknown},
      {"/failed-then-paid", 200, "<r><header><errMsg>W1</errMsg><errMsg>00</errMsg></header></r>", Outcome::unknown,
       Outcome::unknown},
      {"/paid-twice", 200, "<r><header><errMsg>00</errMsg><errMsg> 00 </errMsg></header></r>", Outcome::unknown,
       Outcome::approved},
      {"/paid-under-two-flags", 200,
       "<r><header><errMsg>00</errMsg><succeed>true</succeed><succeed>false</succeed></header></r>",
       Outcome::unknown, Outcome::unknown},
      {"/two-codes-refused-as-client-error", 400, "<r><header><errMsg>W1</errMsg><errMsg>00</errMsg></header></r>",
       Outcome::unknown, Outcome::unknown},
      {"/paid-then-a-failing-header", 200,
       "<r><header><errMsg>00</errMsg><succeed>true</succeed></header><Header><errMsg>W1</errMsg><succeed>false"
       "</succeed></Header></r>",
       Outcome::unknown, Outcome::unknown},
      {"/failed-then-a-paying-header-as-client-error", 400,
       "<r><header><errMsg>W1</errMsg></header><header><errMsg>00</errMsg></header></r>", Outcome::unknown,
       Outcome::unknown},
  };
  // Same dispatch by path as the trade table, with no redirect case here.
  server.answer([&cases](const httplib::Request& req, httplib::Response& res) {
    for (const auto& c : cases) {
      if (req.path != c.path) continue;
      res.status = c.status;
      res.set_content(c.body, "text/xml");
    }
  });
  // Each reply is read three ways below: as a card balance inquiry, under the WeChat rule, and by
  // a screen reading the raw reply itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Delivery d = run([&](auto done) {
      manager->getWithURL(server.baseURL() + c.path, &QVBalanceResponse::staticClass(), done, true);
    });
    // Under the balance rule only a plain non-negative number decides: 8.00, 123 and padded
    // 1234.56 pass, while blank, letters, -1, "1." and two different balances give unknown.
    EXPECT_EQ(QVRequestManager::cardTradeOutcome(d.response, d.header.get(), d.body, d.error,
                                                 QVRequestManager::CardReply::balance),
              c.balance);
    // The WeChat rule ignores the body and reads only the header's code and flag.
    EXPECT_EQ(QVRequestManager::tradeOutcome(d.response, d.header.get(), d.error, Rule::weChatCode), c.weChat);
    // A WeChat screen's own request reads the reply itself, whatever its
    // status, with the same reader: the same outcome.
    std::shared_ptr<QVHeader> read;
    // Parses the raw body text into a header whatever the status; with no response, read stays
    // null.
    if (d.response) QVXmlUtil::objectWithData(d.response->bodyText(), &read, nullptr);
    // Both readers must give the same verdict, so one rule governs a reply whether the manager or
    // the screen parses it.
    EXPECT_EQ(QVRequestManager::replyOutcome(d.response, read.get(), d.error, Rule::weChatCode), c.weChat);
  }
}

// Only a request whose second copy would act again, or count again (the
// balance inquiry's PIN try), pays for a connection of its own: the reads
// share the kept-alive one. (The signature upload, which
// shares it too, is shown against the local server: this one's parser takes
// no multipart body without a line end after its last boundary.)
TEST_F(RequestManagerTest, OnlyARequestSentOnceTakesAConnectionOfItsOwn) {
  // logIn comes first so the sale and the other signed-in requests can go out.
  logIn();
  server.answer([](const httplib::Request&, httplib::Response& res) { res.set_content(kPayReply, "text/xml"); });
  using Send = std::function<void(QVRequestManager::Completion)>;
  // Each case names the request, whether it must get a connection of its own, and how to send it;
  // the order matters, because ports are matched to cases by index.
  const struct {
    const char* what;
    bool ownConnection;
    Send send;
  } cases[] = {
      {"a version check", false, [&](auto c) { manager->checkUpdateWithCompletion(c); }},
      {"a sale", true, [&](auto c) { manager->payWithResult(meCardRead(), c); }},
      {"a balance inquiry", true, [&](auto c) { manager->queryBalanceWithResult(meCardRead(), c); }},
      {"a WeChat order", true, [&](auto c) { manager->wechatUnifiedPay("1.00", c); }},
      {"a trade list", false, [&](auto c) { manager->queryTradeListWithStatus(0, 1, "2015-06-30", "2015-06-30", c); }},
      {"a registration", true,
       [&](auto c) {
         // Adapts the registration's own callback to a Completion, passing a null header and an
         // empty body on.
         manager->registerWithParams({{"merName", "小店"}}, {}, false,
                                     [c](const auto& r, auto, auto, auto e) { c(r, nullptr, {}, e); });
       }},
      {"a trade detail", false, [&](auto c) { manager->queryTradeDetailWithOrderId("O20150630", c); }},
      {"a WeChat confirmation", false, [&](auto c) { manager->wechatMakeSureUnifiedPay("R20150630", c); }},
      {"a master key", false, [&](auto c) { manager->downloadMasterKeyWithKsn("FF00112233", c); }},
      {"a merchant lookup", false,
       [&](auto c) { manager->getInfoWithMobile("13800138000", [c](const auto& r, auto, auto e) { c(r, nullptr, {}, e); }); }},
  };
  // Each send must add exactly one hit; &c - cases is the case's index, so after case 0 there
  // should be 1 hit.
  for (const auto& c : cases) {
    run(c.send);
    ASSERT_EQ(server.hits().size(), static_cast<size_t>(&c - cases + 1)) << c.what << " went out";
  }
  // The client-side port of each hit, in the same order as the cases.
  const auto ports = server.ports();
  for (size_t i = 0; i < ports.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    if (cases[i].ownConnection) {
      // A port that appears only once among all hits was used by this request alone.
      EXPECT_EQ(std::count(ports.begin(), ports.end(), ports[i]), 1) << "on a connection of its own";
    } else {
      // The first case, the version check, is itself a shared one, so its port is the kept-alive
      // connection the other reads reuse.
      EXPECT_EQ(ports[i], ports[0]) << "on the first request's kept-alive connection";
    }
  }
}

TEST_F(RequestManagerTest, TimesOutAfterThirtySecondsOfTheClock) {
  // Holds the server's handler so no reply can arrive before the clock decides.
  auto release = std::make_shared<kuvaro::testing::Flag>();
  server.answer([release](const httplib::Request&, httplib::Response& res) {
    release->waitFor("the test to let the held reply go");
    res.set_content(kPayReply, "text/xml");
  });
  Delivery d;
  manager->checkUpdateWithCompletion(d.completion());
  // Waiting until the request is at the server means the clock is advanced only after it is in
  // flight.
  ASSERT_TRUE(server.waitForHits(1, "the version check at the server"));
  // At 29 of the 30 seconds the request is still pending.
  clock->advance(29);
  pump();
  EXPECT_EQ(d.calls, 0);
  // The 30th second reaches the limit, and the timeout is delivered through the completion on
  // main.
  clock->advance(1);
  ASSERT_TRUE(pumpUntil("the request's completion on main", [&] { return d.calls > 0; }));
  // The held reply is let go only after the completion, so the timeout came from the clock and not
  // from an answer.
  release->set();
  ASSERT_TRUE(d.error);
  // The error is the network layer's timedOut code, not a manager error.
  EXPECT_TRUE(platform::net::isError(*d.error, platform::net::ErrorCode::timedOut));
  EXPECT_FALSE(d.header);
}

TEST(QVRequestManagerLogTest, RedactsSecretsAndCardNumbers) {
  // loginPwd, trackMsg, phone_number and md5Msg become ***. The 19-digit cardNo keeps its first
  // six and last four digits, with **** in between regardless of how many are hidden. accountNo
  // keeps only its last four behind ****. An empty cardPwd stays empty, and amount is untouched.
  EXPECT_EQ(QVRequestManager::redactedURL("http://h/x?loginPwd=ab12&cardNo=6222021234567890123&trackMsg=AB"
                                          "&amount=1.00&cardPwd=&phone_number=9f&md5Msg=ABC&accountNo=12345678"),
            "http://h/x?loginPwd=***&cardNo=622202****0123&trackMsg=***&amount=1.00&cardPwd="
            "&phone_number=***&md5Msg=***&accountNo=****5678");
}

TEST(QVServerSettingsTest, OneURLServesBothServices) {
  // Built with nullptr, so no stored value exists and the trade URL reads as empty until
  // overridden.
  QVServerSettings settings(nullptr);
  EXPECT_EQ(settings.tradeServiceURL(), "");
  settings.overrideForTesting(QVServerSettings::kUserDefaultServerURL, "http://127.0.0.1:8080/");
  // The trailing slash of the stored URL is trimmed off.
  EXPECT_EQ(settings.tradeServiceURL(), "http://127.0.0.1:8080");
  // With no management URL of its own, it defaults to the trade URL plus /boss.
  EXPECT_EQ(settings.managementServiceURL(), "http://127.0.0.1:8080/boss");
  // An explicit management URL takes precedence over the derived one.
  settings.overrideForTesting(QVServerSettings::kUserDefaultManagementServiceURL, "https://m.example/boss");
  EXPECT_EQ(settings.managementServiceURL(), "https://m.example/boss");

  // The manager builds its interface table from the two URLs it is given.
  QVRequestManager manager(settings.tradeServiceURL(), settings.managementServiceURL());
  // GATHER is a trade interface, on the trade URL; LOGIN is a management one, on the overridden
  // URL.
  EXPECT_EQ(manager.interfaceDictionary().get("GATHER"), Value("http://127.0.0.1:8080/mer/merGather.do"));
  EXPECT_EQ(manager.interfaceDictionary().get("LOGIN"), Value("https://m.example/boss/mobile/merLoginMbs"));
  // The interface table holds exactly 30 entries.
  EXPECT_EQ(manager.interfaceDictionary().size(), 30u);
  // Image paths are joined onto the management URL with a slash.
  EXPECT_EQ(manager.imageURLWithRelativePath("sign/1.png"), "https://m.example/boss/sign/1.png");
}

}  // namespace
