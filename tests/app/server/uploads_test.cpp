/*
 * Checks the merchant signature upload and the registration upload against a local RawServer that
 * records each request it gets. The signature tests fix the exact multipart bytes that
 * QVMultipartBody builds and which order ids it refuses. They also check that
 * signUploadWithJPEGData posts that body with no query and leaves nothing in the temporary folder.
 * signUploadStands and the registration table decide which replies count as success, refusal or an
 * unknown outcome. The last test checks how registerWithParams names its parts and which photos it
 * keeps.
 */
#include <gtest/gtest.h>

#include "app/server/QVMultipartBody.h"
#include "platform/foundation/files.h"
#include "server_test_support.h"
#include "support/loopback_port.h"

using platform::Bytes;
using platform::Value;

namespace uploads_test {

// Copies each char as one byte with no encoding step, so escapes such as \xFF reach the body as
// single bytes.
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// This is 27 dashes and then 32 hex digits, the same shape signatureBoundary must produce. Each
// boundary line in the fixture adds two more dashes in front.
const std::string kBoundary = "---------------------------0123456789abcdef0123456789abcdef";

TEST(QVMultipartBodyTest, SignatureBodyIsByteExact) {
  // The expected layout is the opening boundary line, then the part headers with the order id plus
  // ".png" as the filename, then a blank line and the raw image bytes. An extra blank line comes
  // before the closing delimiter, which ends in "--" with no trailing CRLF.
  const std::string fixture =
      "-----------------------------0123456789abcdef0123456789abcdef\r\n"
      "Content-Disposition: form-data; name=\"image\"; filename=\"O123.png\"\r\n"
      "Content-Type: image/jpeg\r\n"
      "\r\n"
      "\xFF\xD8JPEG\xFF\xD9"
      "\r\n\r\n"
      "-----------------------------0123456789abcdef0123456789abcdef--";
  // The boundary is passed in, so the bytes are fully fixed and can be compared as a whole.
  EXPECT_EQ(QVMultipartBody::signatureBody(kBoundary, "O123", bytesOf("\xFF\xD8JPEG\xFF\xD9")), bytesOf(fixture));

  // A fresh boundary must be 59 characters long, with exactly 27 leading dashes: position 27 is
  // the first character that is not a dash.
  std::string boundary = QVMultipartBody::signatureBoundary();
  EXPECT_EQ(boundary.size(), 27u + 32u);
  EXPECT_EQ(boundary.find_first_not_of('-'), 27u);
}

TEST(QVMultipartBodyTest, OrderIdsThatCouldBreakTheHeaderAreUnsafe) {
  // Each of these could end the quoted filename, split a header line or leave the folder if pasted
  // into the part header. The empty id is refused too.
  for (const char* id : {"", "a\"b", "a\rb", "a\nb", "../x", "a/b", "a\\b"}) {
    EXPECT_FALSE(QVMultipartBody::isSafeOrderId(id)) << id;
  }
  // Built with an explicit length so the NUL stays inside the view instead of ending the string
  // after "a".
  EXPECT_FALSE(QVMultipartBody::isSafeOrderId(std::string_view("a\0b", 3)));
  EXPECT_TRUE(QVMultipartBody::isSafeOrderId("20150630O0001"));
}

// Shared base for the upload tests. ClientTest supplies pumpUntil and pump, which the tests use to
// wait for completions delivered on main.
class UploadTest : public servertest::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
  }
  // The manager gets the server root and the root plus "/boss". The targets checked below show
  // that both uploads land under "/boss".
  std::shared_ptr<QVRequestManager> managerFor(const std::string& base) {
    return std::make_shared<QVRequestManager>(base, base + "/boss");
  }
  // True only when the temporary folder can be listed and holds nothing, so a failed listing also
  // fails the check. Each upload test uses it to show that its body file was removed.
  bool tmpIsEmpty() const {
    auto entries = platform::files::listDirectory(platform::AppHome::temporary());
    return entries && entries->empty();
  }
};

TEST_F(UploadTest, SignatureUploadStreamsAPrivateBodyFileAndRemovesIt) {
  servertest::RawServer server("text/plain", "ok");
  auto manager = managerFor(server.baseURL());
  const Bytes jpeg = bytesOf("\xFF\xD8 tiny \xFF\xD9");
  int calls = 0;
  Bytes reply;
  // The completion gets the HTTP response, the reply bytes and an error. The reply is moved out so
  // it can be checked after pumping.
  manager->signUploadWithJPEGData(jpeg, "O123", [&](const QVRequestManager::Response& r, Bytes data,
                                                    QVRequestManager::Error e) {
    ++calls;
    reply = std::move(data);
    EXPECT_TRUE(r && r->status == 200);
    EXPECT_FALSE(e);
  });
  ASSERT_TRUE(pumpUntil("the upload's completion on main", [&] { return calls > 0; }));
  EXPECT_EQ(reply, bytesOf("ok"));

  auto hits = server.hits();
  ASSERT_EQ(hits.size(), 1u);
  const auto& hit = hits[0];
  EXPECT_EQ(hit.method, "POST");
  EXPECT_EQ(hit.target, "/boss/mobile/signUpload");  // no query at all
  const std::string prefix = "multipart/form-data; boundary=";
  // rfind from position 0 matches only at the start, so this asserts that Content-Type begins with
  // the prefix. The rest of it is the boundary the manager chose.
  ASSERT_EQ(hit.contentType.rfind(prefix, 0), 0u);
  std::string boundary = hit.contentType.substr(prefix.size());
  // The server must have received exactly the bytes that signatureBody builds for that boundary,
  // so going through a file added and dropped nothing.
  EXPECT_EQ(bytesOf(hit.body), QVMultipartBody::signatureBody(boundary, "O123", jpeg));
  EXPECT_TRUE(tmpIsEmpty());
}

// The upload's answer was always read by its status: every 200 lets it
// stand, but for one whose reply refuses it, plainly or by saying two things.
TEST(SignUploadStandsTest, OnlyA200ThatDoesNotRefuseLetsTheSignatureStand) {
  // Wraps a fragment in the reply document shape: a response with one header and an empty body.
  const auto header = [](std::string_view inside) {
    return "<response><header>" + std::string(inside) + "</header><body/></response>";
  };
  const struct {
    const char* what;
    int status;  // 0: no response at all
    std::string body;
    bool stands;
  } cases[] = {
      {"an empty body", 200, "", true},
      {"text that is no reply document", 200, "ok", true},
      {"a header that approves", 200, header("<succeed>true</succeed><errMsg>成功</errMsg>"), true},
      {"a header that states no outcome", 200, header("<errMsg>成功</errMsg>"), true},
      {"a header that refuses", 200, header("<succeed>false</succeed><errMsg>保存签名失败</errMsg>"), false},
      {"a refusal followed by a header that approves", 200,
       "<response><header><succeed>false</succeed></header><HEADER><succeed>true</succeed></HEADER></response>", false},
      {"two succeed that differ", 200, header("<succeed>true</succeed><succeed>false</succeed>"), false},
      {"two bodies", 200, "<response><header><succeed>true</succeed></header><body/><body>x</body></response>", false},
      {"a server error", 500, "", false},
      {"a refusal as a 4xx", 404, header("<succeed>false</succeed><errMsg>订单不存在</errMsg>"), false},
      {"no answer", 0, "", false},
  };
  for (const auto& c : cases) {
    QVRequestManager::Response response;
    // A status of 0 leaves the Response empty, for a request that got no HTTP answer. Any other
    // status becomes a response with that status and the body as bytes.
    if (c.status != 0) response = platform::net::HttpResponse{c.status, {}, bytesOf(c.body), {}};
    // The case name is streamed into the failure message so a failing row names itself.
    EXPECT_EQ(QVRequestManager::signUploadStands(response), c.stands) << c.what;
  }
}

// An order id carrying a quote and CRLF would inject a header into the part. It must be refused
// with kErrorUnsafeOrderId, still through the completion on main, before any temporary file or
// request exists.
TEST_F(UploadTest, UnsafeOrderIdIsRefusedBeforeAnythingIsWritten) {
  servertest::RawServer server("text/plain", "ok");
  auto manager = managerFor(server.baseURL());
  int calls = 0;
  QVRequestManager::Error error;
  manager->signUploadWithJPEGData(bytesOf("jpeg"), "x\"\r\nContent-Type: text/html",
                                  [&](const QVRequestManager::Response&, Bytes, QVRequestManager::Error e) {
                                    ++calls;
                                    error = e;
                                  });
  ASSERT_TRUE(pumpUntil("the upload's completion on main", [&] { return calls > 0; }));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, QVRequestManager::kErrorUnsafeOrderId);
  EXPECT_TRUE(server.hits().empty());
  EXPECT_TRUE(tmpIsEmpty());
}

// A registration is decided by its own answer alone: a JSON object whose
// "flag" is an integer, whatever the status (the local server refuses one
// for load with a 503 and msgcode 5). Any other reply may come after the
// server stored the application, as may a connection lost once it was
// sent: the outcome is unknown, and the photos stay for the merchant to
// look and send again. Only a request that never left is not sent.
TEST_F(UploadTest, ARegistrationIsDecidedOnlyByAJsonObjectThatStatesItsFlag) {
  using Outcome = QVRequestManager::TradeOutcome;
  // Turns an outcome into its name by enum value, so a mismatch prints words and not numbers. The
  // array relies on the order approved, refused, notSent, unknown.
  const auto named = [](Outcome o) {
    constexpr const char* kNames[] = {"approved", "refused", "notSent", "unknown"};
    return kNames[static_cast<int>(o)];
  };
  // With replies, the server answers with the row's status and body. With hangsUp, the connection
  // is dropped once the request was sent. With nobody, the manager is pointed at a loopback port
  // where nothing listens.
  enum class Peer { replies, hangsUp, nobody };
  const std::string xmlFailure =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><response><header><errCode>9001</errCode>"
      "<errMsg>服务器内部错误</errMsg><succeed>false</succeed><timeStamp>20150630130509</timeStamp>"
      "</header></response>";
  // Rows default to a server that replies and to the field name merName, so only the last three
  // rows set peer or parameter. The expected message is the app's text for the msgcode, not the
  // reply's msg. For example, the load refusal carries its own msg yet expects the app's text for
  // code 5, and the unknown code 10 gives no message.
  const struct {
    const char* what;
    const char* status;
    const char* type;
    std::string body;
    Outcome outcome;
    std::optional<std::string> message;
    Peer peer = Peer::replies;
    const char* parameter = "merName";
  } cases[] = {
      {"accepted", "200 OK", "application/json", "{\"flag\":1,\"msgcode\":0}", Outcome::approved, std::nullopt},
      {"refused for load", "503 Service Unavailable", "application/json",
       "{\"flag\":0,\"msg\":\"服务器繁忙，请稍后再试\",\"msgcode\":5}", Outcome::refused, "注册失败"},
      {"the photos did not decode", "200 OK", "application/json", "{\"flag\":0,\"msgcode\":4}", Outcome::refused,
       "上传图片失败"},
      {"a flag other than 1, a code the app does not know", "200 OK", "application/json",
       "{\"flag\":2,\"msgcode\":10}", Outcome::refused, std::nullopt},
      {"an empty 200", "200 OK", "text/xml", "", Outcome::unknown, std::nullopt},
      {"the front's plain-text 503", "503 Service Unavailable", "text/plain", "Service Unavailable\n",
       Outcome::unknown, std::nullopt},
      {"a gateway's page", "502 Bad Gateway", "text/html", "<html><body>Bad Gateway</body></html>",
       Outcome::unknown, std::nullopt},
      {"the payment server's XML failure header", "200 OK", "text/xml", xmlFailure, Outcome::unknown, std::nullopt},
      {"a JSON array", "200 OK", "application/json", "[{\"flag\":1}]", Outcome::unknown, std::nullopt},
      {"a JSON number", "200 OK", "application/json", "1", Outcome::unknown, std::nullopt},
      {"an object without flag", "200 OK", "application/json", "{}", Outcome::unknown, std::nullopt},
      {"a flag that is text", "200 OK", "application/json", "{\"flag\":\"x\",\"msgcode\":4}", Outcome::unknown,
       std::nullopt},
      {"a flag that is the text 1", "200 OK", "application/json", "{\"flag\":\"1\"}", Outcome::unknown,
       std::nullopt},
      {"a flag that is true", "200 OK", "application/json", "{\"flag\":true}", Outcome::unknown, std::nullopt},
      // A flag or a code stated twice with values that differ says two
      // things; the same value twice says one, and a key nothing rests on
      // may say what it likes.
      {"a flag stated as 1, then as 0", "200 OK", "application/json", "{\"flag\":1,\"flag\":0,\"msgcode\":5}",
       Outcome::unknown, std::nullopt},
      {"a flag stated as 0, then as 1", "200 OK", "application/json", "{\"flag\":0,\"msgcode\":7,\"flag\":1}",
       Outcome::unknown, std::nullopt},
      {"a flag stated as 1.0, then as 1", "200 OK", "application/json", "{\"flag\":1.0,\"flag\":1}",
       Outcome::unknown, std::nullopt},
      {"a code stated as 7, then as 8", "200 OK", "application/json", "{\"flag\":0,\"msgcode\":7,\"msgcode\":8}",
       Outcome::unknown, std::nullopt},
      {"the same flag stated twice", "200 OK", "application/json", "{\"flag\":1,\"msgcode\":0,\"flag\":1}",
       Outcome::approved, std::nullopt},
      {"the same refusal stated twice", "200 OK", "application/json",
       "{\"flag\":0,\"msgcode\":7,\"flag\":0,\"msgcode\":7}", Outcome::refused, "请输入正确的验证码"},
      {"a message stated twice", "200 OK", "application/json",
       "{\"flag\":0,\"msgcode\":7,\"msg\":\"a\",\"msg\":\"b\"}", Outcome::refused, "请输入正确的验证码"},
      {"the connection lost once sent", "", "", "", Outcome::unknown, std::nullopt, Peer::hangsUp},
      {"nobody listening", "", "", "", Outcome::notSent, std::nullopt, Peer::nobody},
      {"a parameter name that breaks its part's header", "200 OK", "application/json", "{\"flag\":1}",
       Outcome::notSent, std::nullopt, Peer::replies, "mer\"Name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets its own server, so hits() counts only this row's request.
    servertest::RawServer server(c.type, c.body, c.status);
    if (c.peer == Peer::hangsUp) server.hangUp();
    // A free port from unusedLoopbackPort replaces the server address, so nothing can receive the
    // request.
    const std::string base = c.peer == Peer::nobody
                                 ? "http://127.0.0.1:" + std::to_string(kuvaro::testing::unusedLoopbackPort())
                                 : server.baseURL();
    auto manager = managerFor(base);
    // The photo is written again for each row because an approved row deletes it.
    const auto photo = platform::AppHome::documents() / "1001.jpg";
    ASSERT_TRUE(platform::files::writeFileAtomically(photo, std::string_view("JPEG")));
    int calls = 0;
    Outcome outcome = Outcome::approved;
    // "unset" matches no expected message, so a completion that never sets the text fails every
    // row.
    std::optional<std::string> message = "unset";
    manager->registerWithParams({{c.parameter, "小店"}}, {photo}, false,
                                [&](const QVRequestManager::Response&, Outcome o, std::optional<std::string> text,
                                    QVRequestManager::Error) {
                                  ++calls;
                                  outcome = o;
                                  message = std::move(text);
                                });
    ASSERT_TRUE(pumpUntil("the completion on main", [&] { return calls > 0; }));
    // One more pump after the first completion lets a second call show up, and the next check
    // counts that as a failure.
    pump();
    EXPECT_EQ(calls, 1);
    EXPECT_STREQ(named(outcome), named(c.outcome));
    EXPECT_EQ(message, c.message);
    // Only approval removes the photo. The refused, unknown and notSent outcomes all leave it for
    // another try.
    EXPECT_EQ(platform::files::exists(photo), c.outcome != Outcome::approved) << "deleted only once accepted";
    // A request leaves only when something listens and its field names pass the header check. A
    // quote in the parameter name stops it before any hit.
    const bool sent = c.peer != Peer::nobody && c.outcome != Outcome::notSent;
    EXPECT_EQ(server.hits().size(), sent ? 1u : 0u);
    EXPECT_TRUE(tmpIsEmpty());
  }
}

TEST_F(UploadTest, RegistrationNamesPhotosByPositionAndReadsTheJsonReply) {
  // A reply with flag 0 and msgcode 8 is a refusal, so its message comes from the app's text for
  // code 8.
  servertest::RawServer server("application/json", "{\"flag\": 0, \"msgcode\": 8}");
  auto manager = managerFor(server.baseURL());
  auto docs = platform::AppHome::documents();
  // The middle path is never written, so the request must carry only img0 and img2. Parts are
  // named by their index in the list with the filename counting from 1, and a missing file leaves
  // a gap instead of shifting later photos down.
  std::vector<std::filesystem::path> photos = {docs / "a.jpg", docs / "missing.jpg", docs / "c.jpg"};
  ASSERT_TRUE(platform::files::writeFileAtomically(photos[0], std::string_view("AAA")));
  ASSERT_TRUE(platform::files::writeFileAtomically(photos[2], std::string_view("CCC")));

  int calls = 0;
  auto outcome = QVRequestManager::TradeOutcome::approved;
  std::optional<std::string> message;
  manager->registerWithParams({{"merName", "小店"}}, photos, false,
                              [&](const QVRequestManager::Response&, QVRequestManager::TradeOutcome o,
                                  std::optional<std::string> text, QVRequestManager::Error) {
                                ++calls;
                                outcome = o;
                                message = std::move(text);
                              });
  ASSERT_TRUE(pumpUntil("the upload's completion on main", [&] { return calls > 0; }));
  EXPECT_EQ(outcome, QVRequestManager::TradeOutcome::refused);
  EXPECT_EQ(message, "验证码已过期，请重新获取");
  EXPECT_TRUE(platform::files::exists(photos[0]));  // kept: the registration was not accepted

  auto hits = server.hits();
  ASSERT_EQ(hits.size(), 1u);
  const std::string& body = hits[0].body;
  EXPECT_EQ(hits[0].target, "/boss/merreg/register");
  // Besides the caller's fields, the body carries a tradeId part whose value is REGISTER.
  EXPECT_NE(body.find("name=\"tradeId\"\r\n\r\nREGISTER\r\n"), std::string::npos);
  EXPECT_NE(body.find("name=\"merName\"\r\n\r\n小店\r\n"), std::string::npos);
  // The image part header adds a charset to image/jpeg and names the file by its position, so
  // a.jpg is sent as 1.png.
  EXPECT_NE(body.find("name=\"img0\"; filename=\"1.png\"\r\nContent-Type: image/jpeg; charset=UTF-8\r\n\r\nAAA\r\n"),
            std::string::npos);
  EXPECT_NE(body.find("name=\"img2\"; filename=\"3.png\""), std::string::npos);
  EXPECT_EQ(body.find("name=\"img1\""), std::string::npos);
  EXPECT_TRUE(tmpIsEmpty());
}

}  // namespace uploads_test
