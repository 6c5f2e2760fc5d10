#include <gtest/gtest.h>

#include "app/server/QVMultipartBody.h"
#include "platform/foundation/files.h"
#include "server_test_support.h"

using platform::Bytes;
using platform::Value;

namespace uploads_test {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

const std::string kBoundary = "---------------------------0123456789abcdef0123456789abcdef";

TEST(QVMultipartBodyTest, SignatureBodyIsByteExact) {
  const std::string fixture =
      "-----------------------------0123456789abcdef0123456789abcdef\r\n"
      "Content-Disposition: form-data; name=\"image\"; filename=\"O123.png\"\r\n"
      "Content-Type: image/jpeg\r\n"
      "\r\n"
      "\xFF\xD8JPEG\xFF\xD9"
      "\r\n\r\n"
      "-----------------------------0123456789abcdef0123456789abcdef--";
  EXPECT_EQ(QVMultipartBody::signatureBody(kBoundary, "O123", bytesOf("\xFF\xD8JPEG\xFF\xD9")), bytesOf(fixture));

  std::string boundary = QVMultipartBody::signatureBoundary();
  EXPECT_EQ(boundary.size(), 27u + 32u);
  EXPECT_EQ(boundary.find_first_not_of('-'), 27u);
}

TEST(QVMultipartBodyTest, OrderIdsThatCouldBreakTheHeaderAreUnsafe) {
  for (const char* id : {"", "a\"b", "a\rb", "a\nb", "../x", "a/b", "a\\b"}) {
    EXPECT_FALSE(QVMultipartBody::isSafeOrderId(id)) << id;
  }
  EXPECT_FALSE(QVMultipartBody::isSafeOrderId(std::string_view("a\0b", 3)));
  EXPECT_TRUE(QVMultipartBody::isSafeOrderId("20150630O0001"));
}

class UploadTest : public servertest::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
  }
  std::shared_ptr<QVRequestManager> managerFor(const std::string& base) {
    return std::make_shared<QVRequestManager>(base, base + "/boss");
  }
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
  ASSERT_EQ(hit.contentType.rfind(prefix, 0), 0u);
  std::string boundary = hit.contentType.substr(prefix.size());
  EXPECT_EQ(bytesOf(hit.body), QVMultipartBody::signatureBody(boundary, "O123", jpeg));
  EXPECT_TRUE(tmpIsEmpty());
}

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

// A refused registration shows what its reply's msgcode maps to, whatever
// the status: the local server refuses one for load with msgcode 5 ("注册失败",
// the photos being fine), and a reply that is no JSON has no text. The app
// has no busy text of its own.
TEST_F(UploadTest, ARefusedRegistrationSaysWhatItsMsgcodeMapsToWhateverTheStatus) {
  const struct {
    const char* what;
    const char* status;
    const char* type;
    const char* body;
    std::optional<std::string> message;
  } cases[] = {
      {"refused for load", "503 Service Unavailable", "application/json",
       "{\"flag\":0,\"msg\":\"服务器繁忙，请稍后再试\",\"msgcode\":5}", "注册失败"},
      {"the front's own refusal", "503 Service Unavailable", "text/plain", "Service Unavailable\n", std::nullopt},
      {"the photos did not decode", "200 OK", "application/json", "{\"flag\":0,\"msgcode\":4}", "上传图片失败"},
      {"a code the app does not know", "200 OK", "application/json", "{\"flag\":0,\"msgcode\":10}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    servertest::RawServer server(c.type, c.body, c.status);
    auto manager = managerFor(server.baseURL());
    int calls = 0;
    bool accepted = true;
    std::optional<std::string> message = "unset";
    manager->registerWithParams({{"merName", "小店"}}, {}, false,
                                [&](const QVRequestManager::Response&, bool ok, std::optional<std::string> text,
                                    QVRequestManager::Error) {
                                  ++calls;
                                  accepted = ok;
                                  message = std::move(text);
                                });
    ASSERT_TRUE(pumpUntil("the completion on main", [&] { return calls > 0; }));
    EXPECT_FALSE(accepted);
    EXPECT_EQ(message, c.message);
  }
}

TEST_F(UploadTest, RegistrationNamesPhotosByPositionAndReadsTheJsonReply) {
  servertest::RawServer server("application/json", "{\"flag\": 0, \"msgcode\": 8}");
  auto manager = managerFor(server.baseURL());
  auto docs = platform::AppHome::documents();
  std::vector<std::filesystem::path> photos = {docs / "a.jpg", docs / "missing.jpg", docs / "c.jpg"};
  ASSERT_TRUE(platform::files::writeFileAtomically(photos[0], std::string_view("AAA")));
  ASSERT_TRUE(platform::files::writeFileAtomically(photos[2], std::string_view("CCC")));

  int calls = 0;
  bool accepted = true;
  std::optional<std::string> message;
  manager->registerWithParams({{"merName", "小店"}}, photos, false,
                              [&](const QVRequestManager::Response&, bool ok, std::optional<std::string> text,
                                  QVRequestManager::Error) {
                                ++calls;
                                accepted = ok;
                                message = std::move(text);
                              });
  ASSERT_TRUE(pumpUntil("the upload's completion on main", [&] { return calls > 0; }));
  EXPECT_FALSE(accepted);
  EXPECT_EQ(message, "验证码已过期，请重新获取");
  EXPECT_TRUE(platform::files::exists(photos[0]));  // kept: the registration was not accepted

  auto hits = server.hits();
  ASSERT_EQ(hits.size(), 1u);
  const std::string& body = hits[0].body;
  EXPECT_EQ(hits[0].target, "/boss/merreg/register");
  EXPECT_NE(body.find("name=\"tradeId\"\r\n\r\nREGISTER\r\n"), std::string::npos);
  EXPECT_NE(body.find("name=\"merName\"\r\n\r\n小店\r\n"), std::string::npos);
  EXPECT_NE(body.find("name=\"img0\"; filename=\"1.png\"\r\nContent-Type: image/jpeg; charset=UTF-8\r\n\r\nAAA\r\n"),
            std::string::npos);
  EXPECT_NE(body.find("name=\"img2\"; filename=\"3.png\""), std::string::npos);
  EXPECT_EQ(body.find("name=\"img1\""), std::string::npos);
  EXPECT_TRUE(tmpIsEmpty());
}

}  // namespace uploads_test
