// The local payment server over HTTP, talked to by a small client of the test's
// own (httplib's), with RSA and MD5 done here directly through OpenSSL.

#include "sim/paymentserver/payment_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <jpeglib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/date_format.h"
#include "platform/foundation/files.h"
#include "platform/graphics/codec.h"
#include "platform/foundation/hex.h"
#include "platform/foundation/json.h"
#include "sim/paymentserver/server_impl.h"
#include "tests/sim/paymentserver/jpeg_head.h"
#include "tests/sim/paymentserver/libjpeg_picture.h"
#include "tests/sim/paymentserver/raw_client.h"
#include "tests/support/bounded_wait.h"

namespace sim {
namespace {

// ---- the test's own protocol helpers

std::string element(const std::string& xml, const std::string& name) {
  const std::string open = "<" + name + ">";
  const size_t start = xml.find(open);
  if (start == std::string::npos) return "<absent>";
  const size_t end = xml.find("</" + name + ">", start);
  return xml.substr(start + open.size(), end - start - open.size());
}

std::string hexOf(const unsigned char* data, size_t length) {
  return platform::hex::encode(std::span(data, length), platform::hex::Letters::Lower);
}

std::string md5Upper(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  return platform::hex::encode(std::span(digest, length));
}

// PKCS #1 v1.5 under the base64 DER public key, 117-byte chunks, lower-case hex.
std::string encrypt(const std::string& publicKeyBase64, const std::string& plain) {
  std::vector<unsigned char> der(publicKeyBase64.size());
  int length = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(publicKeyBase64.data()),
                               static_cast<int>(publicKeyBase64.size()));
  for (size_t i = publicKeyBase64.size(); i > 0 && publicKeyBase64[i - 1] == '='; --i) --length;
  const unsigned char* p = der.data();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &p, length), EVP_PKEY_free);
  if (!key) return {};
  std::string out;
  for (size_t at = 0; at < plain.size(); at += 117) {
    const size_t n = std::min<size_t>(117, plain.size() - at);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                    EVP_PKEY_CTX_free);
    unsigned char cipher[512];
    size_t cipherLength = sizeof cipher;
    if (EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), cipher, &cipherLength,
                         reinterpret_cast<const unsigned char*>(plain.data() + at), n) != 1) {
      return {};
    }
    out += hexOf(cipher, cipherLength);
  }
  return out;
}

std::string common(const std::string& tradeId, const std::string& seq = "260101010101") {
  return "mbsc_phoneOS=1&mbsc_clientVersion=1.0.0&mbsSeqNo=" + seq + "&tradeId=" + tradeId;
}

class PaymentServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = *platform::files::createUniqueDirectory(std::filesystem::temp_directory_path(), "sandbox-test-");
    startServer();
  }
  void TearDown() override {
    server_.reset();
    platform::Clock::setCurrent(nullptr);
    std::filesystem::remove_all(dir_);
  }
  void startServer() {
    PaymentServerOptions options;
    options.dataDir = dir_ / "data";
    options.demoPassword = "abc12345";
    options.pictureCheck = pictureCheck_;
    server_ = std::make_unique<PaymentServer>(options);
    ASSERT_TRUE(server_->start());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
  }

  std::string get(const std::string& target, int expectedStatus = 200) {
    auto res = client_->Get(target.c_str());
    if (!res) return "<no reply>";
    EXPECT_EQ(res->status, expectedStatus) << target;
    return res->body;
  }

  std::string publicKey() { return element(get("/boss/mobile/merPubData?" + common("UPDATE")), "loginPubkey"); }

  std::string login(const std::string& mobile, const std::string& password) {
    return get("/boss/mobile/merLoginMbs?" + common("LOGIN") + "&loginMobile=" + mobile +
               "&loginPwd=" + encrypt(publicKey(), password) + "&merchantCatagory=COM_MPOS");
  }

  // An ME-series sale as the client sends it: checksum over ksn, track, PIN
  // block, amount, request time and the reader's sequence number.
  std::string sale(const std::string& amount, const std::string& seq, bool rightChecksum = true,
                   const std::string& f55 = "", const std::string& track = "A1B2C3D4") {
    return get(saleTarget(amount, seq, rightChecksum, f55, track));
  }
  std::string saleTarget(const std::string& amount, const std::string& seq, bool rightChecksum = true,
                         const std::string& f55 = "", const std::string& track = "A1B2C3D4") {
    const auto demo = server_->demoMerchant();
    const std::string ksn = "KSN0001", pin = "0F0E0D0C", time = "0101120000";
    std::string md5 = md5Upper(ksn + track + pin + amount + time + seq);
    if (!rightChecksum) md5[0] = md5[0] == 'A' ? 'B' : 'A';
    return "/mer/merGather.do?" + std::string("mbsc_phoneOS=1&mbsc_clientVersion=1.0.0&tradeId=GATHER") +
           "&loginMobile=" + demo.mobile + "&merchantNo=" + demo.merchantNo + "&divNo=" + ksn + "&cardPwd=" + pin +
           "&mbsSeqNo=" + seq + "&requestTime=" + time + "&md5Msg=" + md5 + "&newTransMacFlag=yes&amount=" + amount +
           "&mac=11223344&macFlag=yes&diviDevice=ruvererbox&trackMsg=" + track + (f55.empty() ? "" : "&f55=" + f55);
  }

  // The void of a sale, as the ME-series reader sends it.
  std::string voidSale(const std::string& orderId, const std::string& amount, const std::string& seq) {
    const auto demo = server_->demoMerchant();
    const std::string time = "0101120500";
    return get("/mer/merOrderCancel.do?tradeId=CANCEL&loginMobile=" + demo.mobile + "&merchantNo=" + demo.merchantNo +
               "&divNo=KSN0001&cardPwd=0F0E&mbsSeqNo=" + seq + "&requestTime=" + time + "&md5Msg=" +
               md5Upper("KSN0001A1B20F0E" + amount + time + seq) + "&amount=" + amount + "&orderId=" + orderId +
               "&mac=11&macFlag=yes&diviDevice=ruvererbox&trackMsg=A1B2");
  }

  // The server's deadlines run on the clock it starts with.
  std::shared_ptr<platform::ManualClock> restartOnManualClock() {
    auto clock = std::make_shared<platform::ManualClock>();
    server_.reset();
    platform::Clock::setCurrent(clock);
    startServer();
    return clock;
  }

  // The demo merchant's card trade list of a day ("yyyy-MM-dd"), its first page.
  std::string salesOn(const std::string& day) {
    return get("/boss/mobile/posOrderList?" + common("TRADE_LIST") + "&loginMobile=" +
               server_->demoMerchant().mobile + "&payStatus=0&currPage=1&startDate=" + day + "&endDate=" + day);
  }
  // The three ways a fault is asked for: setFault, the request's own header,
  // the admin path.
  enum class Way { Setter, Header, AdminPath };
  static constexpr Way kWays[] = {Way::Setter, Way::Header, Way::AdminPath};
  static std::string nameOf(Way way) {
    return way == Way::Setter ? "setFault" : way == Way::Header ? "the header" : "the admin path";
  }
  // Asks for the fault (for the next request) that way: the header line the
  // request then carries ("" but for the header way).
  std::string askForFault(Way way, const char* name, PaymentServer::FaultKind kind) {
    if (way == Way::Setter) server_->setFault({kind, "", 0, 1});
    if (way == Way::AdminPath) {
      EXPECT_EQ(get(std::string("/sandbox/fault?kind=") + name + "&count=1"), "ok\n");
    }
    return way == Way::Header ? std::string("X-Kuvaro-Fault: ") + name + "\r\n" : std::string();
  }
  // The reply to a request whose answer a fault spoiled: none at all, its
  // connection closed by the server, when `statusLine` is empty ("" then);
  // else one with that status line.
  static std::string spoiledReply(RawClient& client, std::string_view statusLine) {
    if (statusLine.empty()) {
      EXPECT_FALSE(client.receive(1)) << "a byte of a reply";
      EXPECT_TRUE(client.closedByServer());
      return {};
    }
    std::string reply = client.reply();
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), statusLine);
    return reply;
  }
  std::string tradeList() {
    return salesOn(element(sale("0.01", "999999999999"), "transTime").substr(0, 10));
  }

  // The SMS code request of a registration (the reply carries no code).
  void requestSmsCode(const std::string& mobile) {
    auto res = client_->Get(("/boss/merreg/generateCaptcha?" + common("SHORTMSG") +
                             "&phone_number=" + encrypt(publicKey(), mobile)).c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "");  // the reply carries no code
  }

  // Five small pictures, as the app sends them (img0 to img4).
  static std::vector<std::string> fivePhotos() {
    platform::graphics::Image picture(16, 8, 1, platform::graphics::Color::white());
    const auto jpeg = platform::graphics::encodeJPEG(picture, 0.5);
    return std::vector<std::string>(5, std::string(jpeg.begin(), jpeg.end()));
  }

  // The body of a registration of the mobile number with password "pw123456"
  // and the photos img0, img1 ... in order; `more` adds to the form (or, for
  // a name it already has, comes first and counts).
  static constexpr const char* kRegistrationType = "multipart/form-data; boundary=00112233445566778899aabbccddeeff";
  static std::string registrationBody(const std::string& mobile, const std::string& captcha,
                                      const std::vector<std::string>& photos = fivePhotos(),
                                      const std::vector<std::pair<std::string, std::string>>& more = {}) {
    const std::string b = "00112233445566778899aabbccddeeff";
    std::string body;
    std::vector<std::pair<std::string, std::string>> params = more;
    params.insert(params.end(), {{"tradeId", "REGISTER"}, {"mobileUserName", mobile}, {"mobilePassword", "pw123456"},
                                 {"merchantShortName", "新店"}, {"sn", "SN0009"},
                                 {"accountNo", "6222021234567890123"}, {"captcha", captcha}});
    for (const auto& [key, value] : params) {
      body += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + key + "\"\r\n\r\n" + value + "\r\n";
    }
    for (size_t i = 0; i < photos.size(); ++i) {
      body += "--" + b + "\r\nContent-Disposition: form-data; name=\"img" + std::to_string(i) +
              "\"; filename=\"../" + std::to_string(i + 1) + ".png\"\r\n"
              "Content-Type: image/jpeg; charset=UTF-8\r\n\r\n" + photos[i] + "\r\n";
    }
    return body + "--" + b + "--\r\n";
  }
  // A registration of the mobile number (see registrationBody).
  std::string registerWith(const std::string& mobile, const std::string& captcha,
                           const std::vector<std::string>& photos = fivePhotos(), int* status = nullptr,
                           httplib::Client* client = nullptr) {
    auto res = (client ? client : client_.get())
                   ->Post("/boss/merreg/register", registrationBody(mobile, captcha, photos),
                          kRegistrationType);
    if (status) *status = res ? res->status : -1;
    return res ? res->body : std::string();
  }

  // A signature upload's body as the app builds it: the part's data is the
  // picture and a line break.
  static constexpr const char* kSignatureBoundary = "---------------------------00112233445566778899aabbccddeeff";
  static constexpr const char* kSignatureType =
      "multipart/form-data; boundary=---------------------------00112233445566778899aabbccddeeff";
  static std::string signatureBody(const std::string& fileName, const std::string& picture) {
    const std::string boundary = kSignatureBoundary;
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"" + fileName +
           "\"\r\nContent-Type: image/jpeg\r\n\r\n" + picture + "\r\n\r\n--" + boundary + "--";
  }
  // The same on a connection of its own, not waiting for the reply.
  std::unique_ptr<RawClient> sendSignature(const std::string& orderId, const std::string& picture) {
    auto client = std::make_unique<RawClient>(server_->port());
    const std::string whole = signatureBody(orderId + ".png", picture);
    EXPECT_TRUE(client->send("POST /boss/mobile/signUpload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " +
                             std::string(kSignatureType) + "\r\nContent-Length: " + std::to_string(whole.size()) +
                             "\r\n\r\n" + whole));
    return client;
  }

  // The WeChat interfaces as the app sends them, for any merchant.
  std::string weChatOrder(const std::string& merchantNo, const std::string& amount) {
    const std::string seq = "260101000003";
    return get("/wechat/unifiedPay?" + std::string("mbsc_phoneOS=1&tradeId=WECHAT_UNIFIEDPAY") +
               "&merchantNo=" + merchantNo + "&amount=" + amount + "&mbsSeqNo=" + seq +
               "&md5Msg=" + md5Upper(merchantNo + amount + seq) + "&newTransMacFlag=yes");
  }
  // The payment-code screen's own GETs (no checksum in them).
  // Each with a sequence number of its own unless one is given.
  std::string weChatMicroPay(const std::string& merchantNo, const std::string& mobile, const std::string& amount,
                             const std::string& authCode = kPayerCode, std::string seq = "") {
    if (seq.empty()) seq = std::to_string(20260101120000 + ++microPays_);
    return get("/wechat/mircoPay?merchantNo=" + merchantNo + "&amount=" + amount + "&authCode=" + authCode +
               "&mbsc_phoneOS=1&mbsSeqNo=" + seq + "&loginMobile=" + mobile + "&tradeId=mircoPay");
  }
  std::string weChatConfirm(const std::string& merchantNo, const std::string& referenceNo) {
    return get("/wechat/confirmPay?mbsc_clientVersion=1.1.1&mbsc_phoneOS=1&mbsSeqNo=1"
               "&tradeId=WECHAT_CONFIRMPAY&merchantNo=" + merchantNo + "&referenceNo=" + referenceNo);
  }
  // Each with a sequence number of its own: one sent twice is a refund sent again.
  std::string weChatRefund(const std::string& merchantNo, const std::string& referenceNo) {
    return get(weChatRefundTarget(merchantNo, referenceNo, std::to_string(260101000000 + ++refunds_)));
  }
  static std::string weChatRefundTarget(const std::string& merchantNo, const std::string& referenceNo,
                                        const std::string& seq, const std::string& clientVersion = "1.0.0") {
    return "/wechat/applyRefund?mbsc_phoneOS=1&mbsc_clientVersion=" + clientVersion + "&mbsSeqNo=" + seq +
           "&tradeId=WECHAT_APPLYREFOUND&merchantNo=" + merchantNo + "&referenceNo=" + referenceNo;
  }
  std::string weChatList(const std::string& day) {
    const auto demo = server_->demoMerchant();
    return get("/boss/mobile/wechatOrderList?" + common("WechatTransList") + "&loginMobile=" + demo.mobile +
               "&merchantNo=" + demo.merchantNo + "&payStatus=0&currPage=1&startDate=" + day + "&endDate=" + day);
  }
  std::string weChatDetail(const std::string& orderId) {
    return get("/boss/mobile/wechatOrderDetail?" + common("WechatInfo") + "&orderId=" + orderId);
  }
  // What the app reads of a WeChat reply: the code in the header's message.
  static std::string resultCode(const std::string& reply) { return element(element(reply, "header"), "errMsg"); }

  static constexpr const char* kPayerCode = "134567890123456789";

  std::filesystem::path dir_;
  std::function<bool(std::string_view, const std::atomic<bool>&)> pictureCheck_;  // the server's own when empty
  std::unique_ptr<PaymentServer> server_;
  std::unique_ptr<httplib::Client> client_;
  int64_t microPays_ = 0;
  int64_t refunds_ = 0;
};

TEST_F(PaymentServerTest, VersionCheckHandsOutThePublicKeyThatLoginDecryptsWith) {
  const std::string reply = get("/boss/mobile/merPubData?" + common("UPDATE") + "&appName=com.Orlenta");
  EXPECT_EQ(element(reply, "succeed"), "true");
  EXPECT_EQ(element(reply, "downFlag"), "0");
  EXPECT_EQ(element(reply, "loginPubkey"), server_->publicKeyText());
  EXPECT_EQ(element(element(reply, "header"), "timeStamp").size(), 14u);
  EXPECT_EQ(std::filesystem::status(dir_ / "data" / "rsa_private_key.pem").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const auto demo = server_->demoMerchant();
  const std::string ok = login(demo.mobile, "abc12345");
  EXPECT_EQ(element(ok, "succeed"), "true");
  EXPECT_EQ(element(ok, "merchantNo"), demo.merchantNo);
  EXPECT_EQ(element(ok, "openStatus"), "1");

  const std::string wrong = login(demo.mobile, "abc12346");
  EXPECT_EQ(element(wrong, "succeed"), "false");
  EXPECT_EQ(element(wrong, "errMsg"), "用户名或密码错误");
  EXPECT_EQ(element(wrong, "body"), "<absent>");
  const std::string garbage = get("/boss/mobile/merLoginMbs?" + common("LOGIN") + "&loginMobile=" +
                                  demo.mobile + "&loginPwd=abcd");
  EXPECT_EQ(element(garbage, "succeed"), "false");

  // The key pair survives a restart: the same public key is handed out.
  const std::string key = server_->publicKeyText();
  server_.reset();
  startServer();
  EXPECT_EQ(server_->publicKeyText(), key);
  EXPECT_EQ(element(login(demo.mobile, "abc12345"), "succeed"), "true");
}

TEST_F(PaymentServerTest, RefusedMerchantIsRefusedByTheServer) {
  const auto demo = server_->demoMerchant();
  ASSERT_TRUE(server_->setOpenStatus(demo.mobile, "3"));
  const std::string reply = login(demo.mobile, "abc12345");
  EXPECT_EQ(element(reply, "succeed"), "false");
  EXPECT_EQ(element(reply, "errMsg"), "审核失败，请联系客服");
  EXPECT_EQ(element(sale("1.00", "260101000001"), "succeed"), "false");
}

TEST_F(PaymentServerTest, ChecksumIsCheckedAndASaleShowsInListAndDetail) {
  const std::string bad = sale("12.34", "260101000001", false);
  EXPECT_EQ(element(bad, "succeed"), "false");
  EXPECT_EQ(element(bad, "errCode"), "1002");
  EXPECT_EQ(element(bad, "errMsg"), "校验失败");

  const std::string ok = sale("12.34", "260101000001");
  ASSERT_EQ(element(ok, "succeed"), "true") << ok;
  const std::string orderId = element(ok, "orderId");
  EXPECT_EQ(element(ok, "amount"), "12.34");
  EXPECT_EQ(element(ok, "cardNo").substr(6, 6), "******");
  // The same request again is a replay, not a second sale.
  EXPECT_EQ(element(sale("12.34", "260101000001"), "orderId"), orderId);

  const std::string list = tradeList();
  EXPECT_NE(list.find("<orderId>" + orderId + "</orderId>"), std::string::npos);
  EXPECT_EQ(element(list, "allCount"), "2");

  const std::string detail = get("/boss/mobile/posOrderDetail?" + common("TRADE_DETAILS") + "&orderId=" + orderId);
  EXPECT_EQ(element(detail, "amount"), "12.34");
  EXPECT_EQ(element(detail, "payStatus"), "已成功");
  EXPECT_EQ(element(detail, "allowCancel"), "true");

  // The void names the sale and carries its amount; afterwards the sale is voided.
  const std::string voided = voidSale(orderId, "12.34", "260101000009");
  EXPECT_EQ(element(voided, "succeed"), "true") << voided;
  EXPECT_EQ(element(voided, "transType"), "撤销");
  const std::string after = get("/boss/mobile/posOrderDetail?" + common("TRADE_DETAILS") + "&orderId=" + orderId);
  EXPECT_EQ(element(after, "payStatus"), "已撤销");
  EXPECT_EQ(element(after, "allowCancel"), "false");
}

TEST_F(PaymentServerTest, TheSlipDataOfAChipSaleCarriesItsField55) {
  const std::string chip = element(sale("8.00", "260101000003", true, "9F2608A1B2C3D4E5F60718"), "orderId");
  const std::string stripe = element(sale("9.00", "260101000004"), "orderId");
  const auto slipF55 = [&](const std::string& orderId) {
    const auto slip = platform::json::parse(get("/boss/transfer/orderDetail?order_number=" + orderId));
    return slip && slip->dictionary() ? slip->dictionary()->get("F55").asString() : std::string("no slip");
  };
  EXPECT_EQ(slipF55(chip), "9F2608A1B2C3D4E5F60718");
  EXPECT_EQ(slipF55(stripe), "");
}

TEST_F(PaymentServerTest, SignatureUploadKeepsOneWholePicturePerOrder) {
  // The server's time limits stand still: a starved machine cuts no upload.
  restartOnManualClock();
  const std::string orderId = element(sale("5.00", "260101000002"), "orderId");
  const auto& body = signatureBody;
  const std::string type = kSignatureType;
  struct Outcome {
    int status;
    std::string errMsg;
  };
  auto upload = [&](const std::string& fileName, const std::string& picture) {
    httplib::Headers headers{{"connection", "Keep-Alive"}, {"Charset", "UTF-8"}};
    auto res = client_->Post("/boss/mobile/signUpload", headers, body(fileName, picture), type.c_str());
    return res ? Outcome{res->status, element(res->body, "errMsg")} : Outcome{-1, ""};
  };
  auto picture = [](uint8_t gray) {
    platform::graphics::Image slip(64, 32, 1, platform::graphics::Color::fromBytes(gray, gray, gray));
    const auto jpeg = platform::graphics::encodeJPEG(slip, 0.25);
    return std::string(jpeg.begin(), jpeg.end());
  };
  auto stored = [&] {
    std::vector<std::string> files;
    if (std::filesystem::exists(dir_ / "data" / "signs")) {
      for (const auto& entry : std::filesystem::directory_iterator(dir_ / "data" / "signs")) {
        files.push_back(entry.path().filename().string());
      }
    }
    return files;
  };
  auto shown = [&] {
    const std::string detail = get("/boss/mobile/posOrderDetail?" + common("TRADE_DETAILS") + "&orderId=" + orderId);
    const std::string path = element(detail, "mobilePhoneSignPath");
    return path.empty() ? std::string("none") : get("/boss" + path);
  };
  const std::string first = picture(40), second = picture(200);

  const struct {
    const char* what;
    std::string fileName, picture;
    int status;
    const char* errMsg;
  } refused[] = {
      {"1 MB of zeros", orderId + ".png", std::string(1024 * 1024, '\0'), 400, "签名图片无法识别"},
      {"a picture cut short", orderId + ".png", first.substr(0, first.size() / 2), 400, "签名图片无法识别"},
      {"a path for a name", "../../etc/" + orderId + ".png", first, 400, "订单号错误"},
      {"an unknown order", "20990101000000000001.png", first, 404, "订单不存在"},
      // Decoded, it held a thread for minutes.
      {"2 MB in 20000 scans", orderId + ".png", jpeg_test::progressiveJpeg(7071, 1, 20000), 400, "签名图片无法识别"},
  };
  for (const auto& c : refused) {
    const Outcome outcome = upload(c.fileName, c.picture);
    EXPECT_EQ(outcome.status, c.status) << c.what;
    EXPECT_EQ(outcome.errMsg, c.errMsg) << c.what;
  }
  // One over the limit is refused at its head, before its body is sent (a
  // client that sends it all without reading meets a closed connection).
  RawClient large(server_->port());
  ASSERT_TRUE(large.send("POST /boss/mobile/signUpload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
                         "\r\nContent-Length: " + std::to_string(body(orderId + ".png", std::string(10 << 20, '\0')).size()) +
                         "\r\n\r\n"));
  const std::string tooLarge = large.reply();
  EXPECT_EQ(tooLarge.rfind("HTTP/1.1 413", 0), 0u) << tooLarge.substr(0, 80);
  EXPECT_EQ(element(tooLarge, "errMsg"), "签名图片不能超过2MB");
  EXPECT_EQ(stored(), std::vector<std::string>{}) << "nothing refused is kept";
  EXPECT_EQ(shown(), "none");

  EXPECT_EQ(upload(orderId + ".png", first).status, 200);
  EXPECT_EQ(shown(), first + "\r\n");
  EXPECT_EQ(upload(orderId + ".png", second).status, 200);
  EXPECT_EQ(shown(), second + "\r\n") << "a new signature replaces the old one";
  EXPECT_EQ(stored(), std::vector<std::string>{orderId + "-sign.jpg"});

  // An upload whose connection is cut halfway changes nothing.
  const std::string whole = body(orderId + ".png", first);
  RawClient cut(server_->port());
  ASSERT_TRUE(cut.send("POST /boss/mobile/signUpload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
                       "\r\nContent-Length: " + std::to_string(whole.size()) + "\r\n\r\n" +
                       whole.substr(0, whole.size() / 2)));
  cut.finishSending();
  EXPECT_TRUE(cut.closedByServer());
  EXPECT_EQ(stored(), std::vector<std::string>{orderId + "-sign.jpg"});
  EXPECT_EQ(shown(), second + "\r\n");
  EXPECT_EQ(get("/boss/signs/..%2Fsandbox.sqlite3", 404), "");
}

TEST_F(PaymentServerTest, RegistrationNeedsTheSmsCodeTheServerSent) {
  auto clock = std::make_shared<platform::ManualClock>();
  platform::Clock::setCurrent(clock);
  const std::string mobile = "13912345678";

  EXPECT_EQ(registerWith(mobile, "000000"), "{\"flag\":0,\"msgcode\":6}");
  requestSmsCode(mobile);
  const auto code = server_->smsCodeFor(mobile);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(code->size(), 6u);
  EXPECT_EQ(registerWith(mobile, *code == "000000" ? "111111" : "000000"), "{\"flag\":0,\"msgcode\":7}");
  clock->advance(301);
  EXPECT_EQ(registerWith(mobile, *code), "{\"flag\":0,\"msgcode\":8}");

  requestSmsCode(mobile);
  EXPECT_EQ(registerWith(mobile, *server_->smsCodeFor(mobile)), "{\"flag\":1,\"msgcode\":0}");
  EXPECT_EQ(element(login(mobile, "pw123456"), "succeed"), "true");
  // The photos are kept under names the server made, inside the data folder.
  size_t photos = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "data" / "uploads")) {
    photos += entry.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(photos, 5u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "1.png"));
}

// A progressive picture of 7071 x 7071 pixels in four full-size components,
// in 390 KB: decoding it would hold every coefficient of every block, some
// 400 MB.
std::string costlyJpeg() { return jpeg_test::progressiveJpeg(7071, 4); }

TEST_F(PaymentServerTest, RegistrationNeedsFiveDecodablePictures) {
  const std::string mobile = "13912345679";
  const auto good = fivePhotos();
  struct Case {
    const char* what;
    std::vector<std::string> photos;
  };
  auto with = [&](size_t index, std::string bytes) {
    auto photos = good;
    photos[index] = std::move(bytes);
    return photos;
  };
  const Case cases[] = {
      {"four photos", std::vector<std::string>(good.begin(), good.begin() + 4)},
      {"a part that is no picture", with(2, "JPEGDATA")},
      {"a picture cut short", with(4, good[4].substr(0, good[4].size() / 2))},
      {"a picture too costly to decode", with(3, costlyJpeg())},
  };
  requestSmsCode(mobile);
  const std::string code = *server_->smsCodeFor(mobile);
  for (const Case& c : cases) {
    EXPECT_EQ(registerWith(mobile, code, c.photos), "{\"flag\":0,\"msgcode\":4}") << c.what;
  }
  // Three sets of photos that did not decode (four photos are refused unread)
  // end the code: the next registration needs a new one.
  EXPECT_EQ(registerWith(mobile, code, good), "{\"flag\":0,\"msgcode\":6}");
  requestSmsCode(mobile);
  EXPECT_EQ(registerWith(mobile, *server_->smsCodeFor(mobile), good), "{\"flag\":1,\"msgcode\":0}");
}

// Decodes held by the test: a picture of the costly kind waits for the gate
// (and is then taken as decodable), the others decode as the server's would.
// Shared with the server's threads, which may outlive a failed test's body.
class HeldDecodes {
 public:
  explicit HeldDecodes(std::string costly) : costly_(std::move(costly)) {}
  static std::function<bool(std::string_view, const std::atomic<bool>&)> check(std::shared_ptr<HeldDecodes> held) {
    return [held](std::string_view picture, const std::atomic<bool>&) {
      // A signature's part ends with a line break after the picture.
      if (picture.substr(0, held->costly_.size()) != held->costly_) {
        return picture.size() > 4 && picture.substr(0, 2) == "\xFF\xD8";
      }
      held->entered_.update([&] { ++held->decoding_; });
      held->gate_.waitFor("the test to let decodes end");
      return true;
    };
  }
  bool reach(int count) {
    return entered_.waitFor("costly pictures in the decoder", [&] { return decoding_ >= count; });
  }
  void release() { gate_.set(); }

 private:
  const std::string costly_;
  kuvaro::testing::Signal entered_;
  int decoding_ = 0;  // under entered_'s lock
  kuvaro::testing::Flag gate_;
};

// A costly picture waits for the pool without a request worker: with the four
// slow replies holding theirs and more costly signatures in than workers left,
// the version check and a cheap signature are answered at once; the costly
// ones when their decoding ends.
TEST_F(PaymentServerTest, CostlyPicturesHoldNoWorkerAndCheapOnesAreNeverRefusedForLoad) {
  const std::string costly = jpeg_test::jpegHead(4000, 3000);
  ASSERT_GT(jpeg::decodeCost(costly), PaymentServer::Impl::kCheapDecode);
  auto decodes = std::make_shared<HeldDecodes>(costly);
  pictureCheck_ = HeldDecodes::check(decodes);
  server_.reset();
  startServer();
  struct SlowReplies {
    kuvaro::testing::Signal signal;
    int waiting = 0;  // under signal's lock
    kuvaro::testing::Flag end;
  };
  auto slowReplies = std::make_shared<SlowReplies>();
  server_->setDelayFunction([slowReplies](double) {
    slowReplies->signal.update([&] { ++slowReplies->waiting; });
    slowReplies->end.waitFor("the test to end the slow replies");
  });
  struct Release {
    std::shared_ptr<HeldDecodes> decodes;
    std::shared_ptr<SlowReplies> slowReplies;
    ~Release() {
      decodes->release();
      slowReplies->end.set();
    }
  } releaseOnEveryWayOut{decodes, slowReplies};
  const std::string hogOrder = element(sale("5.00", "260101000021"), "orderId");
  const std::string cashierOrder = element(sale("6.00", "260101000022"), "orderId");

  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<RawClient>(server_->port()));
    ASSERT_TRUE(slow.back()->send("GET /boss/mobile/merPubData?" + common("UPDATE") +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Kuvaro-Fault: slow\r\n\r\n"));
  }
  ASSERT_TRUE(slowReplies->signal.waitFor("four slow replies waiting", [&] { return slowReplies->waiting == 4; }));
  std::vector<std::unique_ptr<RawClient>> hog;
  for (int i = 0; i < 6; ++i) hog.push_back(sendSignature(hogOrder, costly));
  ASSERT_TRUE(decodes->reach(2));

  client_->set_read_timeout(5);
  EXPECT_EQ(element(get("/boss/mobile/merPubData?" + common("UPDATE")), "succeed"), "true");
  platform::graphics::Image slip(160, 100, 1, platform::graphics::Color::white());
  const auto small = platform::graphics::encodeJPEG(slip, 0.25);
  for (int i = 0; i < 3; ++i) {
    auto res = client_->Post("/boss/mobile/signUpload", signatureBody(cashierOrder + ".png", std::string(small.begin(), small.end())),
                             kSignatureType);
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->status, 200) << i;
  }

  decodes->release();
  for (size_t i = 0; i < hog.size(); ++i) EXPECT_EQ(hog[i]->reply().rfind("HTTP/1.1 200", 0), 0u) << i;
  slowReplies->end.set();
  for (size_t i = 0; i < slow.size(); ++i) EXPECT_EQ(slow[i]->reply().rfind("HTTP/1.1 200", 0), 0u) << i;
}

// Refused for load alone, a registration says so in the JSON the app reads
// (its photos were not looked at: not "upload failed"); it comes through once
// the pool has room.
TEST_F(PaymentServerTest, ARegistrationRefusedForLoadSaysTheServerIsBusy) {
  // Five of them cost more than half the pool's budget.
  const std::string photo = jpeg_test::progressiveJpeg(5000, 3, jpeg::kMaxScans - 1);
  ASSERT_GT(5 * jpeg::decodeCost(photo), PaymentServer::Impl::kDecodeBudget / 2);
  auto decodes = std::make_shared<HeldDecodes>(photo);
  pictureCheck_ = HeldDecodes::check(decodes);
  struct Release {
    std::shared_ptr<HeldDecodes> decodes;
    ~Release() { decodes->release(); }
  } releaseOnEveryWayOut{decodes};
  server_.reset();
  startServer();
  const std::vector<std::string> photos(5, photo);
  const std::string first = "13912345670", second = "13912345671";
  requestSmsCode(first);
  requestSmsCode(second);
  const std::string firstCode = *server_->smsCodeFor(first), secondCode = *server_->smsCodeFor(second);
  httplib::Client other("127.0.0.1", server_->port());
  // Its reply is held by this test through the steps below, each bounded on
  // its own: the client's own read limit (5 s) must not end the wait first.
  other.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(3 * kuvaro::testing::kWatchdog));
  kuvaro::testing::Async<std::string> held([&] { return registerWith(first, firstCode, photos, nullptr, &other); });
  ASSERT_TRUE(decodes->reach(1));

  int status = 0;
  const std::string busy = registerWith(second, secondCode, photos, &status);
  EXPECT_EQ(status, 503);
  const auto reply = platform::json::parse(busy);
  ASSERT_TRUE(reply && reply->dictionary()) << busy;
  EXPECT_EQ(reply->dictionary()->get("flag").asInt(), 0);
  EXPECT_EQ(reply->dictionary()->get("msgcode").asInt(), 5) << "registration failed, not the photos";
  EXPECT_EQ(reply->dictionary()->get("msg").asString(), "服务器繁忙，请稍后再试");

  decodes->release();
  EXPECT_EQ(held.get("the held registration"), "{\"flag\":1,\"msgcode\":0}");
}

// A stop ends a picture's decoding under way: the server is down within a
// second, the upload was not answered "200", what was answered before is
// kept, and the data folder is free for a restart. (The picture, decoded a
// hundred times over, takes seconds.)
TEST_F(PaymentServerTest, AStopEndsAPicturesDecodingUnderWayAndTheFolderIsFreeAtOnce) {
  const std::string costly = jpeg_test::progressiveJpeg(3000, 1, jpeg::kMaxScans - 1);
  ASSERT_GT(jpeg::decodeCost(costly), PaymentServer::Impl::kCheapDecode) << "decoded by the pool";
  auto decoding = std::make_shared<kuvaro::testing::Flag>();
  pictureCheck_ = [decoding](std::string_view picture, const std::atomic<bool>& stop) {
    decoding->set();
    for (int i = 0; i < 100; ++i) {
      if (!jpeg::isDecodableJpeg(picture, stop)) return false;
    }
    return true;
  };
  server_.reset();
  startServer();
  const std::string orderId = element(sale("5.00", "260101000031"), "orderId");
  const auto upload = sendSignature(orderId, costly);
  ASSERT_TRUE(decoding->waitFor("the picture's decoding to start"));

  const auto start = std::chrono::steady_clock::now();
  server_->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_NE(upload->reply().rfind("HTTP/1.1 200", 0), 0u);

  startServer();
  const std::string detail = get("/boss/mobile/posOrderDetail?" + common("TRADE_DETAILS") + "&orderId=" + orderId);
  EXPECT_EQ(element(detail, "orderId"), orderId);
  EXPECT_EQ(element(detail, "mobilePhoneSignPath"), "");
}

TEST_F(PaymentServerTest, FaultSwitches) {
  std::vector<double> delays;
  server_->setDelayFunction([&](double seconds) { delays.push_back(seconds); });
  const std::string target = "/boss/mobile/merPubData?" + common("UPDATE");

  server_->setFault({PaymentServer::FaultKind::Http500, "", 0, 1});
  EXPECT_EQ(get(target, 500), "Internal Server Error");
  EXPECT_EQ(element(get(target), "succeed"), "true");  // a fault for one request only

  server_->setFault({PaymentServer::FaultKind::FailureHeader, "系统维护中", 0, -1});
  const std::string failed = get(target);
  EXPECT_EQ(element(failed, "succeed"), "false");
  EXPECT_EQ(element(failed, "errMsg"), "系统维护中");
  EXPECT_EQ(element(get(target), "errMsg"), "系统维护中");  // until cleared

  server_->setFault({PaymentServer::FaultKind::EmptyBody, "", 0, -1});
  EXPECT_EQ(get(target), "");

  // A refusal that also claims success: its succeed false, then a second one true.
  server_->setFault({PaymentServer::FaultKind::FailureTwoSucceed, "余额不足", 0, 1});
  const std::string lying = element(get(target), "header");
  EXPECT_EQ(element(lying, "errMsg"), "余额不足");
  EXPECT_NE(lying.find("<succeed>false</succeed><succeed>true</succeed>"), std::string::npos) << lying;

  server_->setFault({PaymentServer::FaultKind::Slow, "", 31, -1});
  EXPECT_EQ(element(get(target), "succeed"), "true");
  EXPECT_EQ(delays, std::vector<double>{31});

  server_->clearFault();
  auto res = client_->Get(target.c_str(), httplib::Headers{{"X-Kuvaro-Fault", "500"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(element(get(target), "succeed"), "true");
}

// Faults that act on the request, then spoil its reply: the sale is stored
// and its client hears a 500, a gateway's 502, an empty body, or nothing (its
// connection closed; another kept-alive one goes on). Each kind in the three
// ways of asking, for one request; the next is answered as ever.
TEST_F(PaymentServerTest, AFaultAfterActingStoresTheSaleAndSpoilsOnlyItsReply) {
  restartOnManualClock();  // the kept-alive connections wait as long as the test takes
  const std::string day = element(sale("0.01", "260101000001"), "transTime").substr(0, 10);
  auto storedSales = [&] { return element(salesOn(day), "allCount"); };
  int stored = 1;
  const struct {
    const char* name;
    PaymentServer::FaultKind kind;
    const char* statusLine;  // empty: no reply, the connection closed
    const char* contentType;
    const char* body;
  } kinds[] = {
      {"500-after", PaymentServer::FaultKind::Http500AfterActing, "HTTP/1.1 500 Internal Server Error", "text/plain",
       "Internal Server Error"},
      {"502-after", PaymentServer::FaultKind::Http502AfterActing, "HTTP/1.1 502 Bad Gateway", "text/plain",
       "Bad Gateway"},
      {"empty-after", PaymentServer::FaultKind::EmptyAfterActing, "HTTP/1.1 200 OK", "text/xml", ""},
      {"cut-after", PaymentServer::FaultKind::CutAfterActing, "", "", ""},
  };
  for (const auto& k : kinds) {
    for (const Way way : kWays) {
      SCOPED_TRACE(std::string(k.name) + " asked for by " +
                   nameOf(way));
      RawClient bystander(server_->port());  // kept alive across the spoiled request
      const std::string version = "GET /boss/mobile/merPubData?" + common("UPDATE") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      ASSERT_TRUE(bystander.send(version));
      ASSERT_EQ(bystander.reply().rfind("HTTP/1.1 200", 0), 0u);

      const std::string header = askForFault(way, k.name, k.kind);
      RawClient client(server_->port());
      ASSERT_TRUE(client.send("GET " + saleTarget("3.00", "2601010001" + std::to_string(10 + stored)) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + header + "\r\n"));
      const std::string reply = spoiledReply(client, k.statusLine);
      if (!reply.empty()) {
        EXPECT_NE(reply.find(std::string("Content-Type: ") + k.contentType), std::string::npos) << reply;
        EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), k.body);
      }
      EXPECT_EQ(storedSales(), std::to_string(++stored)) << "the sale is stored";

      ASSERT_TRUE(bystander.send("GET " + saleTarget("4.00", "2601010002" + std::to_string(10 + stored)) +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
      EXPECT_EQ(element(bystander.reply(), "succeed"), "true") << "the next request is answered";
      EXPECT_EQ(storedSales(), std::to_string(++stored));
    }
  }
}

// Faults that act on the request, then answer with a reply that looks like an
// answer and is not: the very reply the server gave (what the request sent
// again is told: a sale and a payment-code collection are replayed, stored
// once) less an element, with one changed or added, or with a second header
// that says otherwise. A reply that is no XML envelope goes as it was. Each
// kind in the three ways of asking, for one request.
TEST_F(PaymentServerTest, AFaultAfterActingCanChangeTheReplyIntoOneThatLooksLikeAnAnswer) {
  restartOnManualClock();  // the kept-alive connections wait as long as the test takes
  const auto demo = server_->demoMerchant();
  // The test's own edits of the first element `name` after "<within>".
  const auto without = [](std::string xml, const std::string& within, const std::string& name) {
    const size_t begin = xml.find("<" + name + ">", xml.find("<" + within + ">"));
    if (begin == std::string::npos) return xml;
    return xml.erase(begin, xml.find("</" + name + ">", begin) + name.size() + 3 - begin);
  };
  const auto emptied = [](std::string xml, const std::string& within, const std::string& name) {
    const size_t begin = xml.find("<" + name + ">", xml.find("<" + within + ">")) + name.size() + 2;
    return xml.erase(begin, xml.find("</" + name + ">", begin) - begin);
  };
  // What the first element `name` after "<within>" holds, replaced; a second
  // one holding `text` after it; what it holds put between whitespace.
  const auto replaced = [](std::string xml, const std::string& within, const std::string& name,
                           const std::string& text) {
    const size_t begin = xml.find("<" + name + ">", xml.find("<" + within + ">")) + name.size() + 2;
    return xml.replace(begin, xml.find("</" + name + ">", begin) - begin, text);
  };
  const auto followed = [](std::string xml, const std::string& within, const std::string& name,
                           const std::string& text) {
    const std::string close = "</" + name + ">";
    const size_t end = xml.find(close, xml.find("<" + within + ">")) + close.size();
    return xml.insert(end, "<" + name + ">" + text + close);
  };
  const auto padded = [](std::string xml, const std::string& within, const std::string& name) {
    const size_t inside = xml.find("<" + within + ">");
    const size_t begin = xml.find("<" + name + ">", inside);
    if (inside == std::string::npos || begin == std::string::npos) return xml;
    xml.insert(xml.find("</" + name + ">", begin), "\n");
    return xml.insert(begin + name.size() + 2, "\n  ");
  };
  // A second header "HEADER" after the first, a copy of it but for its
  // succeed and errMsg.
  const auto secondHeader = [&](std::string xml, const std::string& succeed, const std::string& code) {
    const std::string copy = "<HEADER>" + element(xml, "header") + "</HEADER>";
    return xml.insert(xml.find("</header>") + 9, replaced(replaced(copy, "HEADER", "succeed", succeed), "HEADER",
                                                        "errMsg", code));
  };
  // Another order id than the body's: its last digit one on.
  const auto otherOrder = [](const std::string& xml) {
    std::string id = element(xml, "orderId");
    id.back() = id.back() == '9' ? '0' : static_cast<char>(id.back() + 1);
    return id;
  };
  // A second body "BODY" after the first, a copy of it but for its order id.
  const auto secondBody = [&](std::string xml) {
    std::string copy = "<BODY>" + element(xml, "body") + "</BODY>";
    if (copy.find("<orderId>") != std::string::npos) copy = replaced(copy, "BODY", "orderId", otherOrder(xml));
    return xml.insert(xml.find("</body>") + 7, copy);
  };
  using K = PaymentServer::FaultKind;
  const struct {
    const char* name;
    K kind;
    std::function<std::string(const std::string&)> edit;
  } kinds[] = {
      {"nosucceed-after", K::NoSucceedAfterActing, [&](const std::string& r) { return without(r, "header", "succeed"); }},
      {"nomessage-after", K::NoMessageAfterActing, [&](const std::string& r) { return emptied(r, "header", "errMsg"); }},
      {"nobody-after", K::NoBodyAfterActing, [&](const std::string& r) { return emptied(r, "response", "body"); }},
      {"noorder-after", K::NoOrderAfterActing, [&](const std::string& r) { return without(r, "body", "orderId"); }},
      {"padded-after", K::PaddedAfterActing,
       [&](const std::string& r) {
         std::string out = r;
         for (const char* name : {"errCode", "errMsg", "succeed"}) out = padded(out, "header", name);
         return padded(padded(out, "body", "orderId"), "body", "balance");
       }},
      {"twosucceed-after", K::TwoSucceedAfterActing,
       [&](const std::string& r) { return followed(r, "header", "succeed", "false"); }},
      {"twocodes-after", K::TwoCodesAfterActing,
       [&](const std::string& r) { return followed(r, "header", "errMsg", "W1"); }},
      {"contradict-after", K::ContradictAfterActing,
       [&](const std::string& r) { return replaced(r, "header", "succeed", "false"); }},
      {"oddcode-after", K::OddCodeAfterActing,
       [&](const std::string& r) { return replaced(r, "header", "errMsg", "Z9"); }},
      {"oddcode-nosucceed-after", K::OddCodeNoSucceedAfterActing,
       [&](const std::string& r) { return replaced(without(r, "header", "succeed"), "header", "errMsg", "Z9"); }},
      {"twoheaders-after", K::TwoHeadersAfterActing,
       [&](const std::string& r) { return secondHeader(r, "false", "W1"); }},
      {"twoorders-after", K::TwoOrdersAfterActing,
       [&](const std::string& r) {
         return r.find("<orderId>") == std::string::npos ? r : followed(r, "body", "orderId", otherOrder(r));
       }},
      {"twobodies-after", K::TwoBodiesAfterActing, [&](const std::string& r) { return secondBody(r); }},
  };
  int n = 0;
  const struct {
    const char* what;
    std::function<std::string()> target;  // a new request each time
    bool bodyHoldsOrderId;
  } requests[] = {
      {"a card sale", [&] { return saleTarget("3.00", std::to_string(260101000100 + ++n)); }, true},
      {"a payment-code collection",
       [&] {
         return "/wechat/mircoPay?merchantNo=" + demo.merchantNo + "&amount=2.00&authCode=" + kPayerCode +
                "&mbsc_phoneOS=1&mbsSeqNo=" + std::to_string(20260101130000 + ++n) + "&loginMobile=" +
                demo.mobile + "&tradeId=mircoPay";
       },
       false},
  };
  for (const auto& k : kinds) {
    for (const auto& r : requests) {
      for (const Way way : kWays) {
        SCOPED_TRACE(std::string(k.name) + " on " + r.what + " asked for by " +
                     nameOf(way));
        const std::string header = askForFault(way, k.name, k.kind);
        const std::string target = r.target();
        RawClient client(server_->port());
        ASSERT_TRUE(client.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + header + "\r\n"));
        const std::string reply = client.reply();
        EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.1 200 OK");
        const std::string spoiled = reply.substr(reply.find("\r\n\r\n") + 4);
        const std::string actual = get(target);  // acted on: sent again, it gets its first reply
        ASSERT_EQ(element(element(actual, "header"), "succeed"), "true") << actual;
        const std::string expected = k.edit(actual);
        EXPECT_EQ(spoiled, expected);
        const bool changes = (k.kind != K::NoOrderAfterActing && k.kind != K::TwoOrdersAfterActing) ||
                             r.bodyHoldsOrderId;
        EXPECT_EQ(expected != actual, changes) << "the test's own edit";
      }
    }
    // Not an XML envelope: a JSON refusal goes as it was.
    auto res = client_->Get("/boss/transfer/orderDetail?order_number=20990101000000000001",
                            httplib::Headers{{"X-Kuvaro-Fault", k.name}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body, "{\"msg\":\"订单不存在\"}") << k.name;
  }
}

// The faults after acting apply to every request the server acts on, not
// only to those that move money: a password change is made, a registration
// stored (a new one or a refused one sent again), an SMS code sent, a WeChat
// order made, and then the reply is lost (the connection closed) or spoiled.
TEST_F(PaymentServerTest, AFaultAfterActingAppliesToEveryRequestTheServerActsOn) {
  restartOnManualClock();  // the SMS codes stay fresh while the test runs
  const auto demo = server_->demoMerchant();
  const std::string day = element(sale("0.01", "260101000001"), "transTime").substr(0, 10);
  const auto weChatOrders = [&] { return std::atoi(element(weChatList(day), "allCount").c_str()); };
  const auto lookUp = [&](const std::string& mobile) {
    return get("/boss/merreg/getMer?" + common("GETBACK") + "&mobileUserName=" + mobile);
  };
  int n = 0;
  struct Request {
    std::string head;  // request line and headers, the fault's not yet
    std::string body;
  };
  const auto getRequest = [](const std::string& target) {
    return Request{"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n", ""};
  };
  const auto postRequest = [](const std::string& path, std::string body) {
    return Request{"POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " +
                       std::string(kRegistrationType) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n",
                   std::move(body)};
  };
  const struct {
    const char* what;
    std::function<Request()> request;  // a new one each time, its preconditions met
    std::function<bool()> acted;
  } cases[] = {
      {"a password change",
       [&] {
         const std::string old = n == 0 ? "abc12345" : "new" + std::to_string(n) + "pass";
         return getRequest("/boss/mobile/merUpdateLoginPwd?" + common("CHANGE_PWD") + "&loginMobile=" + demo.mobile +
                           "&loginPwd=" + encrypt(publicKey(), old) + "&newLoginPwd=" +
                           encrypt(publicKey(), "new" + std::to_string(++n) + "pass"));
       },
       [&] { return element(login(demo.mobile, "new" + std::to_string(n) + "pass"), "succeed") == "true"; }},
      {"a registration",
       [&] {
         const std::string mobile = "1391000000" + std::to_string(++n % 10);
         requestSmsCode(mobile);
         return postRequest("/boss/merreg/register",
                            registrationBody(mobile, server_->smsCodeFor(mobile).value_or(""), fivePhotos(),
                                             {{"sn", "SN-A" + std::to_string(n)},
                                              {"merchantShortName", "新店" + std::to_string(n)}}));
       },
       [&] { return lookUp("1391000000" + std::to_string(n % 10)).find("新店" + std::to_string(n)) != std::string::npos; }},
      {"a refused application sent again",
       [&] {
         EXPECT_TRUE(server_->setOpenStatus(demo.mobile, "3"));
         requestSmsCode(demo.mobile);
         return postRequest("/boss/merreg/reSubmit",
                            registrationBody(demo.mobile, server_->smsCodeFor(demo.mobile).value_or(""), fivePhotos(),
                                             {{"tradeId", "RE_REGISTER"},
                                              {"merchantNo", demo.merchantNo},
                                              {"sn", "SN-B" + std::to_string(++n)},
                                              {"merchantShortName", "重开" + std::to_string(n)}}));
       },
       [&] {
         const std::string merchant = lookUp(demo.mobile);
         return merchant.find("重开" + std::to_string(n)) != std::string::npos &&
                merchant.find("\"open_status\":\"1\"") != std::string::npos;
       }},
      {"an SMS code",
       [&] {
         return getRequest("/boss/merreg/generateCaptcha?" + common("SHORTMSG") + "&phone_number=" +
                           encrypt(publicKey(), "1372000000" + std::to_string(++n % 10)));
       },
       [&] { return server_->smsCodeFor("1372000000" + std::to_string(n % 10)).has_value(); }},
      {"a WeChat order",
       [&] {
         n = weChatOrders();
         const std::string seq = "26010100010" + std::to_string(n % 10);
         return getRequest("/wechat/unifiedPay?mbsc_phoneOS=1&tradeId=WECHAT_UNIFIEDPAY&merchantNo=" +
                           demo.merchantNo + "&amount=1.00&mbsSeqNo=" + seq +
                           "&md5Msg=" + md5Upper(demo.merchantNo + "1.00" + seq) + "&newTransMacFlag=yes");
       },
       [&] { return weChatOrders() == n + 1; }},
  };
  const struct {
    const char* name;
    PaymentServer::FaultKind kind;
    const char* statusLine;  // empty: no reply, the connection closed
  } kinds[] = {
      {"cut-after", PaymentServer::FaultKind::CutAfterActing, ""},
      {"500-after", PaymentServer::FaultKind::Http500AfterActing, "HTTP/1.1 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    n = 0;
    for (const auto& k : kinds) {
      SCOPED_TRACE(std::string(k.name) + " after " + c.what);
      const Request request = c.request();
      const std::string header = askForFault(Way::Setter, k.name, k.kind);
      RawClient client(server_->port());
      ASSERT_TRUE(client.send(request.head + header + "\r\n" + request.body));
      spoiledReply(client, k.statusLine);
      EXPECT_TRUE(c.acted()) << "acted on";
    }
  }
}

// A JSON answer that states its flag gets, after the server acted, a second
// flag at its end saying the opposite: an application stored is answered as
// refused, one refused (a wrong code: nothing stored) as stored, to a reader
// that keeps the last. An XML reply goes as it was. Each way of asking.
TEST_F(PaymentServerTest, ASecondFlagAfterActingMakesAJsonAnswerSayTheOpposite) {
  restartOnManualClock();  // the SMS codes stay fresh while the test runs
  int n = 0;
  for (const Way way : kWays) {
    for (const bool rightCode : {true, false}) {
      SCOPED_TRACE(std::string(rightCode ? "a registration" : "a registration with a wrong code") + ", asked for by " +
                   nameOf(way));
      const std::string mobile = "1393000000" + std::to_string(++n);
      requestSmsCode(mobile);
      const std::string code = server_->smsCodeFor(mobile).value_or("");
      const std::string body =
          registrationBody(mobile, rightCode ? code : code == "000000" ? "111111" : "000000", fivePhotos(),
                           {{"sn", "SN-F" + std::to_string(n)}, {"merchantShortName", "二旗" + std::to_string(n)}});
      httplib::Headers headers;
      if (!askForFault(way, "twoflags-after", PaymentServer::FaultKind::TwoFlagsAfterActing).empty()) {
        headers.emplace("X-Kuvaro-Fault", "twoflags-after");
      }
      auto res = client_->Post("/boss/merreg/register", headers, body, kRegistrationType);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(res->body, rightCode ? R"({"flag":1,"msgcode":0,"flag":0})" : R"({"flag":0,"msgcode":7,"flag":1})");
      const std::string merchant = get("/boss/merreg/getMer?" + common("GETBACK") + "&mobileUserName=" + mobile);
      EXPECT_EQ(merchant.find("二旗" + std::to_string(n)) != std::string::npos, rightCode) << merchant;
    }
  }
  const std::string target = saleTarget("3.00", "260101000401");
  auto res = client_->Get(target, httplib::Headers{{"X-Kuvaro-Fault", "twoflags-after"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, get(target)) << "as it was: sent again, a sale gets its first reply";
  EXPECT_EQ(element(element(res->body, "header"), "succeed"), "true");
}

// Before acting, a refusal that a second header after it claims as a
// success: the sale is not stored. Each of the three ways of asking.
TEST_F(PaymentServerTest, ARefusalWithASecondHeaderThatApprovesStoresNothing) {
  restartOnManualClock();
  const std::string day = element(sale("0.01", "260101000001"), "transTime").substr(0, 10);
  int n = 0;
  for (const Way way : kWays) {
    SCOPED_TRACE("failure-twoheaders asked for by " + nameOf(way));
    const std::string header = askForFault(way, "failure-twoheaders", PaymentServer::FaultKind::FailureTwoHeaders);
    RawClient client(server_->port());
    ASSERT_TRUE(client.send("GET " + saleTarget("3.00", std::to_string(260101000300 + ++n)) +
                            " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + header + "\r\n"));
    const std::string reply = client.reply();
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.1 200 OK");
    const std::string body = reply.substr(reply.find("\r\n\r\n") + 4);
    const std::string first = element(body, "header");
    EXPECT_EQ(element(first, "succeed"), "false");
    EXPECT_EQ(element(first, "errMsg"), "服务器内部错误");
    // The same header after it, but approving.
    std::string approving = first;
    approving.replace(approving.find("<errMsg>"), approving.find("</errMsg>") - approving.find("<errMsg>"),
                      "<errMsg>00");
    approving.replace(approving.find("<succeed>false"), 14, "<succeed>true");
    EXPECT_NE(body.find("<header>" + first + "</header><HEADER>" + approving + "</HEADER></response>"),
              std::string::npos)
        << body;
    EXPECT_EQ(element(salesOn(day), "allCount"), "1") << "nothing stored";
  }
}

// A redirect after acting points back at the very request target, as it
// came: the client that follows it sends the request again (a sale is then
// replayed, stored once).
TEST_F(PaymentServerTest, ARedirectAfterActingPointsBackAtTheVeryRequest) {
  restartOnManualClock();
  const std::string day = element(sale("0.01", "260101000001"), "transTime").substr(0, 10);
  auto storedSales = [&] { return element(salesOn(day), "allCount"); };
  int stored = 1;
  const struct {
    const char* name;
    PaymentServer::FaultKind kind;
    const char* statusLine;
  } kinds[] = {
      {"302-after", PaymentServer::FaultKind::Redirect302AfterActing, "HTTP/1.1 302 Found"},
      {"307-after", PaymentServer::FaultKind::Redirect307AfterActing, "HTTP/1.1 307 Temporary Redirect"},
  };
  for (const auto& k : kinds) {
    for (const Way way : kWays) {
      SCOPED_TRACE(std::string(k.name) + " asked for by " +
                   nameOf(way));
      const std::string header = askForFault(way, k.name, k.kind);
      // An escape and a parameter the sale ignores: the target goes back as sent.
      const std::string target = saleTarget("3.00", std::to_string(260101000200 + stored)) + "&memo=a%20b%2Fc";
      RawClient client(server_->port());
      ASSERT_TRUE(client.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + header + "\r\n"));
      const std::string reply = client.reply();
      EXPECT_EQ(reply.substr(0, reply.find("\r\n")), k.statusLine);
      EXPECT_NE(reply.find("\r\nLocation: " + target + "\r\n"), std::string::npos) << reply;
      EXPECT_EQ(storedSales(), std::to_string(++stored)) << "the sale is stored";

      const std::string followed = get(target);
      EXPECT_EQ(element(followed, "succeed"), "true") << followed;
      EXPECT_EQ(storedSales(), std::to_string(stored)) << "and stored once";
    }
  }
}

// Every connection counts as it is accepted, one that never sends too, and a
// kept-alive one once; another process reads the figure on the admin path.
TEST_F(PaymentServerTest, ConnectionsAcceptedCountsEachConnectionOnce) {
  const uint64_t before = server_->connectionsAccepted();
  const std::string version = "GET /boss/mobile/merPubData?" + common("UPDATE") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  {
    RawClient kept(server_->port());
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(kept.send(version));
      ASSERT_EQ(kept.reply().rfind("HTTP/1.1 200", 0), 0u);
    }
  }
  RawClient silent(server_->port());
  // Accepted in order: by this reply the silent one was, and this one.
  RawClient stats(server_->port());
  ASSERT_TRUE(stats.send("GET /sandbox/stats HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const std::string reply = stats.reply();
  EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "connectionsAccepted " + std::to_string(before + 3) + "\n");
  EXPECT_EQ(server_->connectionsAccepted(), before + 3);
}

// A test tells a request that never came from one whose reply was lost.
TEST_F(PaymentServerTest, RequestsReceivedCountsEachPathAsItArrivesACutRequestToo) {
  RawClient cut(server_->port());
  ASSERT_TRUE(cut.send("GET " + saleTarget("5.00", "260101000005") +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Kuvaro-Fault: cut-after\r\n\r\n"));
  ASSERT_TRUE(cut.closedByServer());
  auto res = client_->Get(("/boss/mobile/merPubData?" + common("UPDATE")).c_str(),
                          httplib::Headers{{"X-Kuvaro-Fault", "500"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(server_->requestsReceived("/mer/merGather.do"), 1);
  EXPECT_EQ(server_->requestsReceived("/boss/mobile/merPubData"), 1) << "counted before its fault";
  EXPECT_EQ(server_->requestsReceived("/mer/merOrderCancel.do"), 0);
}

TEST_F(PaymentServerTest, WeChatAnswersByScenario) {
  const auto demo = server_->demoMerchant();
  EXPECT_EQ(resultCode(weChatOrder(demo.merchantNo, "1.00")), "00");
  EXPECT_NE(element(weChatOrder(demo.merchantNo, "1.00"), "unifiedPayUrl"), "");
  EXPECT_EQ(resultCode(weChatOrder(demo.merchantNo, "1.91")), "W0");

  const struct {
    const char* amount;
    const char* authCode;
    const char* result;
  } cases[] = {{"2.00", kPayerCode, "00"}, {"2.92", kPayerCode, "W1"}, {"2.93", kPayerCode, "W2"},
               {"2.95", kPayerCode, "W5"}, {"2.96", kPayerCode, "W3"}, {"2.00", "12345", "W5"}};
  for (const auto& c : cases) {
    EXPECT_EQ(resultCode(weChatMicroPay(demo.merchantNo, demo.mobile, c.amount, c.authCode)), c.result) << c.amount;
  }
  const std::string pending = weChatMicroPay(demo.merchantNo, demo.mobile, "2.94");
  EXPECT_EQ(resultCode(pending), "W4");
  const std::string reference = element(pending, "referenceNo");
  EXPECT_EQ(resultCode(weChatConfirm(demo.merchantNo, reference)), "W2");
  EXPECT_EQ(resultCode(weChatConfirm(demo.merchantNo, reference)), "00");
  EXPECT_EQ(resultCode(weChatConfirm(demo.merchantNo, "00000000000000000000")), "W1");
}

// The client offers the refund only on the day of the trade; the server holds
// to the same rule on its own.
TEST_F(PaymentServerTest, WeChatRefundIsForAPaidTradeOfTodayAndAnswersInTheHeaderCode) {
  auto clock = std::make_shared<platform::ManualClock>();
  platform::Clock::setCurrent(clock);
  const auto demo = server_->demoMerchant();
  clock->stepWallClock(-86400);
  const std::string yesterday = element(weChatMicroPay(demo.merchantNo, demo.mobile, "2.00"), "referenceNo");
  clock->stepWallClock(86400);
  const std::string paid = element(weChatMicroPay(demo.merchantNo, demo.mobile, "3.00"), "referenceNo");
  const std::string pending = element(weChatMicroPay(demo.merchantNo, demo.mobile, "3.94"), "referenceNo");

  const struct {
    std::string referenceNo;
    const char* succeed;
    const char* message;
  } cases[] = {
      {yesterday, "false", "只能退当天的交易"},
      {pending, "false", "该交易不允许退款"},
      {"00000000000000000000", "false", "订单不存在"},
      {paid, "true", "00"},
      {paid, "false", "该交易不允许退款"},  // refunded already
  };
  for (const auto& c : cases) {
    const std::string reply = weChatRefund(demo.merchantNo, c.referenceNo);
    EXPECT_EQ(element(element(reply, "header"), "succeed"), c.succeed) << c.referenceNo;
    EXPECT_EQ(resultCode(reply), c.message) << c.referenceNo;
  }
}

TEST_F(PaymentServerTest, WeChatListAndDetailGiveTheTradeTimeWithSlashes) {
  const auto demo = server_->demoMerchant();
  weChatMicroPay(demo.merchantNo, demo.mobile, "2.00");
  const std::string day = element(sale("0.01", "260101000001"), "transTime").substr(0, 10);  // yyyy-MM-dd
  const std::string list = weChatList(day);
  const std::string listed = element(list, "transTime");
  const std::string detail = weChatDetail(element(list, "orderId"));
  std::string slashed = day;
  slashed[4] = slashed[7] = '/';
  for (const std::string& time : {listed, element(detail, "transTime")}) {
    EXPECT_EQ(time.size(), 19u) << time;
    EXPECT_EQ(time.substr(0, 11), slashed + " ") << time;
  }
  EXPECT_EQ(element(detail, "allowCancel"), "true");
}

TEST_F(PaymentServerTest, WeChatSwitchedOffAnswersW0ForThatMerchantOnly) {
  const auto demo = server_->demoMerchant();
  const std::string otherMobile = "13912345678";
  requestSmsCode(otherMobile);
  ASSERT_EQ(registerWith(otherMobile, *server_->smsCodeFor(otherMobile)), "{\"flag\":1,\"msgcode\":0}");
  const std::string other = element(login(otherMobile, "pw123456"), "merchantNo");
  const std::string paid = element(weChatMicroPay(demo.merchantNo, demo.mobile, "2.00"), "referenceNo");
  const std::string pending = element(weChatMicroPay(demo.merchantNo, demo.mobile, "2.94"), "referenceNo");

  EXPECT_EQ(get("/sandbox/wechat?mobile=" + demo.mobile + "&supported=0"), "ok\n");
  get("/sandbox/wechat?mobile=13700000000&supported=0", 400);
  EXPECT_FALSE(server_->setWeChatSupported("13700000000", false));

  const std::string otherPaid = element(weChatMicroPay(other, otherMobile, "4.00"), "referenceNo");
  const struct {
    const char* what;
    std::string reply;
    const char* code;
  } cases[] = {
      {"order", weChatOrder(demo.merchantNo, "1.00"), "W0"},
      {"micro-pay", weChatMicroPay(demo.merchantNo, demo.mobile, "2.00"), "W0"},
      {"confirm", weChatConfirm(demo.merchantNo, pending), "W0"},
      {"refund", weChatRefund(demo.merchantNo, paid), "W0"},
      {"other's order", weChatOrder(other, "1.00"), "00"},
      {"other's refund", weChatRefund(other, otherPaid), "00"},
  };
  for (const auto& c : cases) EXPECT_EQ(resultCode(c.reply), c.code) << c.what;
  // The records still answer, so the app can show the trade it may not refund.
  const std::string day = element(sale("0.01", "260101000002"), "transTime").substr(0, 10);
  EXPECT_EQ(element(weChatList(day), "succeed"), "true");

  ASSERT_TRUE(server_->setWeChatSupported(demo.mobile, true));
  EXPECT_EQ(resultCode(weChatRefund(demo.merchantNo, paid)), "00");
}


// Voids and reversals as the list's total counts them: a void takes its
// amount off, a reversed sale never took any.
TEST_F(PaymentServerTest, TheListTotalTakesAVoidOffAndCountsNoReversedSale) {
  const std::string sold = sale("12.34", "260101000001");
  const std::string orderId = element(sold, "orderId");
  const std::string day = element(sold, "transTime").substr(0, 10);
  ASSERT_EQ(element(sale("5.00", "260101000002"), "succeed"), "true");
  ASSERT_EQ(element(voidSale(orderId, "12.34", "260101000003"), "succeed"), "true");
  const auto demo = server_->demoMerchant();
  auto total = [&](const char* payStatus) {
    return element(get("/boss/mobile/posOrderList?" + common("TRADE_LIST") + "&loginMobile=" + demo.mobile +
                       "&payStatus=" + payStatus + "&currPage=1&startDate=" + day + "&endDate=" + day),
                   "orderAmount");
  };
  EXPECT_EQ(total("0"), "5.00");
  EXPECT_EQ(total("2"), "-12.34");
  // Ten seeded trades of today: eight sales, a void of 186.38 and a reversed sale of 211.06.
  ASSERT_EQ(get("/sandbox/seed?mobile=" + demo.mobile + "&cardTrades=10&weChatTrades=0&earlierDays=0&settlements=0"),
            "ok\n");
  EXPECT_EQ(total("0"), "976.48");
  EXPECT_EQ(total("3"), "0.00");
}

// The HTTP client sends a request again when its kept-alive connection dies
// under it: the sale it repeats was made, and the cashier must hear so.
TEST_F(PaymentServerTest, ASaleSentAgainGetsItsFirstReplyAndOnlyAnotherRequestIsADuplicate) {
  auto clock = std::make_shared<platform::ManualClock>();
  platform::Clock::setCurrent(clock);
  std::tm oneAm{};
  oneAm.tm_year = 2026 - 1900;
  oneAm.tm_mon = 0;
  oneAm.tm_mday = 2;
  oneAm.tm_hour = 1;
  oneAm.tm_isdst = -1;
  clock->setWallClock(platform::Date{static_cast<double>(std::mktime(&oneAm))});
  const std::string seq = "260102010000";  // yyMMddhhmmss: 01:00:00 on the 12-hour clock

  const std::string first = sale("12.34", seq);
  ASSERT_EQ(element(first, "succeed"), "true") << first;
  EXPECT_EQ(sale("12.34", seq), first);
  const struct {
    const char* what;
    std::string reply;
  } others[] = {
      {"another amount", sale("12.35", seq)},
      {"another card", sale("12.34", seq, true, "", "B1B2C3D4")},
  };
  for (const auto& other : others) {
    EXPECT_EQ(element(other.reply, "errCode"), "1007") << other.what;
    EXPECT_EQ(element(other.reply, "errMsg"), "重复交易") << other.what;
  }

  // At 13:00:00 the reader's sequence number reads the same: a new sale.
  clock->stepWallClock(12 * 3600);
  const std::string afternoon = sale("20.00", seq, true, "", "B1B2C3D4");
  EXPECT_EQ(element(afternoon, "succeed"), "true") << afternoon;
  EXPECT_NE(element(afternoon, "orderId"), element(first, "orderId"));
  const auto demo = server_->demoMerchant();
  const std::string list = get("/boss/mobile/posOrderList?" + common("TRADE_LIST") + "&loginMobile=" + demo.mobile +
                               "&payStatus=0&currPage=1&startDate=2026-01-02&endDate=2026-01-02");
  EXPECT_EQ(element(list, "allCount"), "2");
}

// Eight clients sending a byte a second keep no one else waiting, and each is
// dropped ten seconds after its first byte.
TEST_F(PaymentServerTest, SlowClientsStarveNoOneAndAreDroppedAtTheirDeadline) {
  const auto clock = restartOnManualClock();
  const std::string request = "GET /boss/mobile/merPubData?" + common("UPDATE") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(std::make_unique<RawClient>(server_->port()));
    ASSERT_TRUE(slow.back()->send(request.substr(0, 1)));
  }
  client_->set_read_timeout(2);
  const auto demo = server_->demoMerchant();
  EXPECT_EQ(element(login(demo.mobile, "abc12345"), "succeed"), "true");
  EXPECT_EQ(element(sale("1.00", "260101000001"), "succeed"), "true");
  EXPECT_EQ(element(tradeList(), "succeed"), "true");

  for (size_t second = 1; second < 10; ++second) {
    clock->advance(1);
    for (auto& client : slow) ASSERT_TRUE(client->send(request.substr(second, 1))) << second;
  }
  clock->advance(1.5);
  for (auto& client : slow) EXPECT_TRUE(client->closedByServer());
  EXPECT_EQ(element(get("/boss/mobile/merPubData?" + common("UPDATE")), "succeed"), "true");
}

TEST_F(PaymentServerTest, AKeptAliveConnectionIdlesFiveSecondsAndCarriesAHundredRequestsAtMost) {
  const auto clock = restartOnManualClock();
  const std::string request = "GET /boss/mobile/merPubData?" + common("UPDATE") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  RawClient idle(server_->port());
  ASSERT_TRUE(idle.send(request));
  EXPECT_NE(idle.reply().find("HTTP/1.1 200 OK"), std::string::npos);
  clock->advance(4.5);
  ASSERT_TRUE(idle.send(request));
  EXPECT_NE(idle.reply().find("HTTP/1.1 200 OK"), std::string::npos);
  clock->advance(5.5);
  EXPECT_TRUE(idle.closedByServer());

  RawClient busy(server_->port());
  for (int i = 1; i <= 100; ++i) {
    ASSERT_TRUE(busy.send(request)) << i;
    const std::string reply = busy.reply();
    ASSERT_NE(reply.find("HTTP/1.1 200 OK"), std::string::npos) << i;
    EXPECT_EQ(reply.find("Connection: close") != std::string::npos, i == 100) << i;
  }
  EXPECT_TRUE(busy.closedByServer());
}

// The server runs in this process: its end of a client's connection is one of
// our descriptors (none once the server closed it).
std::vector<int> serverEnds(const RawClient& client, int serverPort) {
  sockaddr_in mine{};
  socklen_t length = sizeof mine;
  if (::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&mine), &length) != 0) return {};
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != serverPort ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || peer.sin_port != mine.sin_port) {
      continue;
    }
    found.push_back(fd);
  }
  return found;
}

// A kept-alive reply written in more than one piece must not wait for the
// client's delayed acknowledgement.
TEST_F(PaymentServerTest, TheServersSocketsSendWithoutDelay) {
  RawClient client(server_->port());
  ASSERT_TRUE(client.send("GET /boss/mobile/merPubData?" + common("UPDATE") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_NE(client.reply(), "");
  const auto ends = serverEnds(client, server_->port());
  ASSERT_EQ(ends.size(), 1u);
  int noDelay = 0;
  socklen_t size = sizeof noDelay;
  ASSERT_EQ(::getsockopt(ends[0], IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
  EXPECT_NE(noDelay, 0);
}

// The front reads what a client sends: nothing one client sends ends the
// server, nor leaves bytes to be served as a request nobody framed.
TEST_F(PaymentServerTest, ATrailerFieldTooLongForTheParserIsRefusedAndTheServerGoesOn) {
  const std::string version = "/boss/mobile/merPubData?" + common("UPDATE");
  for (const size_t length : {size_t{65534}, size_t{70000}}) {
    RawClient client(server_->port());
    ASSERT_TRUE(client.send("GET " + version + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n"
                            "X-Trailer: " + std::string(length, 'a') + "\r\n\r\n"));
    EXPECT_NE(client.reply().find("HTTP/1.1 400 Bad Request"), std::string::npos) << length;
    EXPECT_TRUE(client.closedByServer()) << length;
    EXPECT_EQ(element(get(version), "succeed"), "true") << length;
  }
}

TEST_F(PaymentServerTest, ABodyFramedByAnotherCodingThanChunkedIsRefusedAndItsBytesNeverServed) {
  const std::string version = "GET /boss/mobile/merPubData?" + common("UPDATE") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const char* coding : {"gzip", "identity", "chunked, identity", "chunked, gzip"}) {
    RawClient client(server_->port());
    // Its body is a whole request of its own.
    ASSERT_TRUE(client.send(version + "Transfer-Encoding: " + coding + "\r\n\r\n" + version + "\r\n"));
    EXPECT_NE(client.reply().find("HTTP/1.1 400 Bad Request"), std::string::npos) << coding;
    EXPECT_TRUE(client.closedByServer()) << coding;
  }
}

TEST_F(PaymentServerTest, AHeadReplyHasNoBodyAndAnAbsoluteTargetIsServed) {
  const std::string target = "/boss/mobile/merPubData?" + common("UPDATE");
  RawClient client(server_->port());
  ASSERT_TRUE(client.send("HEAD " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const std::string head = client.head();
  EXPECT_NE(head.find("HTTP/1.1 200 OK"), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Length: "), std::string::npos) << head;
  ASSERT_TRUE(client.send("GET http://127.0.0.1:" + std::to_string(server_->port()) + target +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const std::string reply = client.reply();
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK", 0), 0u) << reply.substr(0, 80);
  EXPECT_NE(reply.find("<succeed>true</succeed>"), std::string::npos);
}

// A chunked body may carry the whole upload limit, but not at a byte now and
// then: after its grace it must keep coming at a minimum pace.
TEST_F(PaymentServerTest, ABodyThatStopsComingIsDroppedAfterItsGraceNotAtTheEndOfItsAllowance) {
  const auto clock = restartOnManualClock();
  RawClient client(server_->port());
  ASSERT_TRUE(client.send("POST /boss/merreg/register HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
                          "Content-Type: multipart/form-data; boundary=b\r\nExpect: 100-continue\r\n\r\n"));
  // The server asks for the body once it has read the head.
  ASSERT_NE(client.head().find("HTTP/1.1 100 Continue"), std::string::npos);
  ASSERT_TRUE(client.send("1\r\nx\r\n"));
  clock->advance(10.5);
  EXPECT_TRUE(client.closedByServer());
}

// Slow connections fill the table: a client sending whole requests still gets
// in, in the place of one of them.
TEST_F(PaymentServerTest, AtTheConnectionCapANewClientTakesTheSlowestOnesPlace) {
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 256; ++i) {
    slow.push_back(std::make_unique<RawClient>(server_->port()));
    ASSERT_TRUE(slow.back()->send("G"));
  }
  client_->set_read_timeout(5);
  EXPECT_EQ(element(get("/boss/mobile/merPubData?" + common("UPDATE")), "succeed"), "true");
}

// Connections silent past their grace make room before an upload that moves,
// however long the upload has been going.
TEST_F(PaymentServerTest, AtTheConnectionCapSilentConnectionsGoBeforeAnUploadThatMoves) {
  const auto clock = restartOnManualClock();
  const std::string version = "GET /boss/mobile/merPubData?" + common("UPDATE") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 255; ++i) {  // each served once, then kept alive and silent
    silent.push_back(std::make_unique<RawClient>(server_->port()));
    ASSERT_TRUE(silent.back()->send(version));
    ASSERT_NE(silent.back()->reply().find("HTTP/1.1 200 OK"), std::string::npos) << i;
  }
  RawClient upload(server_->port());
  const std::string body(200000, 'x');
  ASSERT_TRUE(upload.send("POST /boss/merreg/register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                          "multipart/form-data; boundary=b\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body.substr(0, 100000)));
  clock->advance(2);
  ASSERT_TRUE(upload.send(body.substr(100000, 50000)));
  RawClient newcomer(server_->port());
  ASSERT_TRUE(newcomer.send(version));
  EXPECT_NE(newcomer.reply().find("HTTP/1.1 200 OK"), std::string::npos);
  ASSERT_TRUE(upload.send(body.substr(150000)));
  EXPECT_NE(upload.reply().find("HTTP/1.1 200 OK"), std::string::npos);
}

// A refused request keeps no place: its connection reads what follows for a
// moment only, and may make room for another meanwhile.
TEST_F(PaymentServerTest, ARefusedConnectionIsClosedAfterAMomentAndMakesRoomMeanwhile) {
  const auto clock = restartOnManualClock();
  const std::string refused[] = {
      "GET / HTTP/9.9\r\nHost: 127.0.0.1\r\n\r\n",
      "POST /boss/merreg/register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000000\r\n\r\n"};
  for (const auto& request : refused) {
    RawClient client(server_->port());
    ASSERT_TRUE(client.send(request));
    EXPECT_EQ(client.head().rfind("HTTP/1.1 4", 0), 0u) << request;
    clock->advance(1.5);
    // The server's end goes (the close is handed from its deadline thread to
    // the connection's: bounded in real time).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!serverEnds(client, server_->port()).empty() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(serverEnds(client, server_->port()).empty()) << request;
  }
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 256; ++i) {  // refused, then open and sending nothing
    held.push_back(std::make_unique<RawClient>(server_->port()));
    ASSERT_TRUE(held.back()->send(refused[i % 2]));
    ASSERT_EQ(held.back()->head().rfind("HTTP/1.1 4", 0), 0u) << i;
  }
  RawClient newcomer(server_->port());
  ASSERT_TRUE(newcomer.send("GET /boss/mobile/merPubData?" + common("UPDATE") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_NE(newcomer.reply().find("HTTP/1.1 200 OK"), std::string::npos);
}

// Bodies still coming hold what has come, not what their heads announce, and
// all of them together only so much: past it a body is refused as it comes.
TEST_F(PaymentServerTest, TheBodiesInHandHoldSixtyFourMegabytesAtMost) {
  restartOnManualClock();  // no body here stops long enough to be let go for another
  const std::string head = "POST /boss/merreg/register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                           "multipart/form-data; boundary=b\r\nContent-Length: 16000000\r\n\r\n";
  const std::string piece(64 * 1024, 'x');
  std::vector<std::unique_ptr<RawClient>> uploads;
  size_t refused = 0;
  for (int i = 0; i < 6; ++i) {  // 14 MB each: 84 MB together
    uploads.push_back(std::make_unique<RawClient>(server_->port()));
    RawClient& upload = *uploads.back();
    ASSERT_TRUE(upload.send(head));
    for (size_t sent = 0; sent < 14 * 1000 * 1000; sent += piece.size()) {
      pollfd p{upload.fd(), POLLIN, 0};
      if (::poll(&p, 1, 0) > 0) break;  // answered before the end: refused
      if (!upload.send(piece)) break;
    }
    const bool answered = [&] {
      pollfd p{upload.fd(), POLLIN, 0};
      return ::poll(&p, 1, 1000) > 0;
    }();
    if (!answered) continue;
    EXPECT_EQ(upload.head().rfind("HTTP/1.1 503", 0), 0u) << i;
    ++refused;
  }
  EXPECT_GE(refused, 1u);
  EXPECT_EQ(element(get("/boss/mobile/merPubData?" + common("UPDATE")), "succeed"), "true");
}

TEST_F(PaymentServerTest, SlowFaultsWaitAMinuteAtMostFourAtOnceAndAStopEndsTheirWait) {
  const std::string target = "/boss/mobile/merPubData?" + common("UPDATE");
  std::vector<double> delays;
  server_->setDelayFunction([&](double seconds) { delays.push_back(seconds); });
  for (const char* delay : {"1e9", "-5", "nan"}) {
    auto res = client_->Get(target.c_str(), httplib::Headers{{"X-Kuvaro-Fault", "slow"}, {"X-Kuvaro-Fault-Delay", delay}});
    ASSERT_TRUE(res) << delay;
  }
  EXPECT_EQ(delays, (std::vector<double>{60, 0, 0}));

  server_.reset();
  startServer();  // the server's own wait
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(std::make_unique<RawClient>(server_->port()));
    ASSERT_TRUE(slow.back()->send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Kuvaro-Fault: slow\r\n"
                                  "X-Kuvaro-Fault-Delay: 1e9\r\n\r\n"));
  }
  // Four wait; the others are told at once.
  std::vector<pollfd> fds;
  for (const auto& client : slow) fds.push_back({client->fd(), POLLIN, 0});
  int answered = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (answered < 4 && std::chrono::steady_clock::now() < limit) {
    ASSERT_GE(::poll(fds.data(), fds.size(), 1000), 0);
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      fds[i].fd = -1;
      EXPECT_NE(slow[i]->reply().find("HTTP/1.1 503"), std::string::npos);
      ++answered;
    }
  }
  if (answered != 4) {
    (void)server_.release();  // its workers sleep on: left to the process's end
    FAIL() << answered << " slow requests answered at once";
  }
  client_->set_read_timeout(5);
  EXPECT_EQ(element(get(target), "succeed"), "true");

  auto stopped = std::make_shared<std::promise<void>>();
  auto done = stopped->get_future();
  PaymentServer* server = server_.get();
  std::thread([server, stopped] {
    server->stop();
    stopped->set_value();
  }).detach();
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    (void)server_.release();  // still stopping: left to the process's end
    FAIL() << "stop() waited on the slow replies";
  }
}

// A sale whose slow reply the stop cuts short is refused, not stored: its
// client is told, and a cashier never hears of a failure the server kept.
TEST_F(PaymentServerTest, ASaleWhoseSlowReplyAStopCutsShortIsRefusedAndNotStored) {
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 5; ++i) {
    slow.push_back(std::make_unique<RawClient>(server_->port()));
    ASSERT_TRUE(slow.back()->send("GET " + saleTarget("7.00", "26010100007" + std::to_string(i)) +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Kuvaro-Fault: slow\r\n"
                                  "X-Kuvaro-Fault-Delay: 60\r\n\r\n"));
  }
  // Four wait; the fifth is told at once (which of them it is depends on the
  // order the workers take them), so the four are waiting when it is told.
  std::vector<pollfd> fds;
  for (const auto& client : slow) fds.push_back({client->fd(), POLLIN, 0});
  ASSERT_EQ(::poll(fds.data(), fds.size(), 5000), 1);
  size_t told = 0;
  while (!(fds[told].revents & POLLIN)) ++told;
  EXPECT_NE(slow[told]->reply().find("HTTP/1.1 503"), std::string::npos);
  slow.erase(slow.begin() + static_cast<std::ptrdiff_t>(told));

  server_->stop();
  for (const auto& client : slow) EXPECT_EQ(client->reply().rfind("HTTP/1.1 503", 0), 0u);
  startServer();
  EXPECT_EQ(element(tradeList(), "allCount"), "1") << "the list's own sale alone";
}

// An answer reaches into the front, which takes locks of its own, so the
// server answers with none of its locks held. Here a bare inside of the
// server (its store, no front) answers to the test, whose answer looks from
// another thread which of the server's locks are taken while it runs.
TEST(PaymentServerAnswers, RunWithNoneOfTheServersLocksHeld) {
  const auto dir = *platform::files::createUniqueDirectory(std::filesystem::temp_directory_path(), "sandbox-answers-");
  std::string registration;
  for (const char* part : {"name=\"mobileUserName\"\r\n\r\n13900139000", "name=\"img0\"; filename=\"0.jpg\"\r\n\r\nx",
                           "name=\"img1\"; filename=\"1.jpg\"\r\n\r\nx", "name=\"img2\"; filename=\"2.jpg\"\r\n\r\nx",
                           "name=\"img3\"; filename=\"3.jpg\"\r\n\r\nx", "name=\"img4\"; filename=\"4.jpg\"\r\n\r\nx"}) {
    registration += std::string("--b\r\nContent-Disposition: form-data; ") + part + "\r\n";
  }
  registration += "--b--\r\n";
  struct Case {
    const char* what;
    std::function<void(PaymentServer::Impl&)> setUp;
    Request request;
    const char* fault;  // the request's X-Kuvaro-Fault
    int status;
    std::string body;
  };
  const Request versionCheck{"GET", "/boss/mobile/merPubData", *wire::Query::parse(common("UPDATE")), "", ""};
  const Case cases[] = {
      {"a slow reply refused for load",
       [](PaymentServer::Impl& s) {
         platform::MutexLock lock(s.stateMutex);
         s.slowWaiting = 4;
       },
       versionCheck, "slow", 503, "too many slow replies at once\n"},
      {"a slow reply whose wait the stop cut short",
       [](PaymentServer::Impl& s) {
         platform::MutexLock lock(s.stopMutex);
         s.stopping = true;
       },
       versionCheck, "slow", 503, "the server is stopping\n"},
      {"a reply a fault spoils after acting", [](PaymentServer::Impl&) {},
       Request{"GET", "/nowhere", {}, "", ""}, "502-after", 502, "Bad Gateway"},
      {"a registration its form refuses (no SMS code sent)", [](PaymentServer::Impl&) {},
       Request{"POST", "/boss/merreg/register", {}, "multipart/form-data; boundary=b", registration}, "", 200,
       "{\"flag\":0,\"msgcode\":6}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto inside = std::make_shared<PaymentServer::Impl>();
    inside->options.dataDir = dir;
    ASSERT_TRUE(inside->openStore(nullptr));
    c.setUp(*inside);
    int answers = 0;
    Reply reply;
    std::string taken;  // the locks another thread found taken while the answer ran
    inside->handle(std::make_shared<const Request>(c.request), c.fault, "", "", [&](Reply r) {
      ++answers;
      reply = std::move(r);
      kuvaro::testing::Async<std::string> look([inside] {
        std::string names;
        const std::pair<const char*, platform::Mutex*> locks[] = {
            {"requestMutex", &inside->requestMutex}, {"stateMutex", &inside->stateMutex},
            {"stopMutex", &inside->stopMutex}};
        for (const auto& [name, mutex] : locks) {
          if (mutex->try_lock()) {
            mutex->unlock();
          } else {
            names += std::string(names.empty() ? "" : ", ") + name;
          }
        }
        return names;
      });
      taken = look.get("a look at the server's locks");
    });
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(taken, "") << "taken while the answer ran";
  }
  std::filesystem::remove_all(dir);
}

TEST_F(PaymentServerTest, ASecondServerOnTheSameDataFolderIsRefused) {
  PaymentServerOptions options;
  options.dataDir = dir_ / "data";
  PaymentServer second(options);
  platform::Error error;
  EXPECT_FALSE(second.start(&error));
  EXPECT_NE(error.localizedDescription().find("is in use by another local payment server"), std::string::npos)
      << error.localizedDescription();
  server_->stop();
  EXPECT_TRUE(second.start());
}

// Atomic writes go through a hidden temporary file beside their place; a kill
// in the middle leaves one, which the next start removes.
TEST_F(PaymentServerTest, AFileLeftHalfWrittenIsRemovedAtTheNextStart) {
  server_.reset();
  const auto data = dir_ / "data";
  std::filesystem::create_directories(data / "signs");
  std::filesystem::create_directories(data / "uploads" / "M0001");
  const std::filesystem::path left[] = {data / "signs" / ".O1-sign.jpg.tmp-Ab12Cd",
                                        data / "uploads" / "M0001" / ".img0-0a0b0c0d.jpg.tmp-xYz789",
                                        data / ".sandbox.secret.tmp-QQQQQQ"};
  const std::filesystem::path kept[] = {data / "signs" / "O1-sign.jpg", data / "uploads" / "M0001" / "img0-1.jpg"};
  for (const auto& path : left) std::ofstream(path) << "half";
  for (const auto& path : kept) std::ofstream(path) << "whole";
  startServer();
  for (const auto& path : left) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

// A gray baseline JPEG of the size given, written a line at a time.
std::string grayJpeg(unsigned width, unsigned height) {
  return jpeg_test::libjpegPicture(
      width, height, 1, [](jpeg_compress_struct& info) { jpeg_set_quality(&info, 10, TRUE); },
      [](size_t, unsigned) { return 128; });
}

// Pictures are the costly part of a registration: the code and the form are
// checked first, and a picture too big to hold is refused unread.
TEST_F(PaymentServerTest, RegistrationChecksTheCodeBeforeThePicturesAndRefusesHugeOnes) {
  const std::string mobile = "13912345670";
  requestSmsCode(mobile);
  const std::string code = *server_->smsCodeFor(mobile);
  auto photos = fivePhotos();
  photos[3] = "JPEGDATA";
  EXPECT_EQ(registerWith(mobile, code == "000000" ? "111111" : "000000", photos), "{\"flag\":0,\"msgcode\":7}");
  photos[3] = grayJpeg(8192, 8192);  // 67 million pixels
  EXPECT_EQ(registerWith(mobile, code, photos), "{\"flag\":0,\"msgcode\":4}");
  EXPECT_EQ(registerWith(mobile, code), "{\"flag\":1,\"msgcode\":0}");
}

TEST_F(PaymentServerTest, TheWeChatListTotalCountsPaidOrdersLessRefunds) {
  const auto demo = server_->demoMerchant();
  weChatMicroPay(demo.merchantNo, demo.mobile, "2.00");
  const std::string refunded = element(weChatMicroPay(demo.merchantNo, demo.mobile, "3.00", "134567890123456780"),
                                       "referenceNo");
  ASSERT_EQ(resultCode(weChatRefund(demo.merchantNo, refunded)), "00");
  ASSERT_EQ(resultCode(weChatMicroPay(demo.merchantNo, demo.mobile, "4.94", "134567890123456781")), "W4");
  ASSERT_EQ(resultCode(weChatOrder(demo.merchantNo, "5.00")), "00");  // never paid
  const std::string day = element(sale("0.01", "260101000001"), "transTime").substr(0, 10);
  auto total = [&](const char* payStatus) {
    return element(get("/boss/mobile/wechatOrderList?" + common("WechatTransList") + "&loginMobile=" + demo.mobile +
                       "&merchantNo=" + demo.merchantNo + "&payStatus=" + payStatus + "&currPage=1&startDate=" + day +
                       "&endDate=" + day),
                   "orderAmount");
  };
  EXPECT_EQ(total("0"), "2.00");
  EXPECT_EQ(total("1"), "2.00");
  EXPECT_EQ(total("2"), "-3.00");
}

// The payment-code screen sends its collection again when its connection dies
// under it: the payer pays once, and the cashier hears the first answer.
TEST_F(PaymentServerTest, APaymentCodeCollectionSentAgainGetsItsFirstReply) {
  const auto demo = server_->demoMerchant();
  const std::string seq = "20260101120000";
  const std::string first = weChatMicroPay(demo.merchantNo, demo.mobile, "2.00", kPayerCode, seq);
  ASSERT_EQ(resultCode(first), "00");
  EXPECT_EQ(weChatMicroPay(demo.merchantNo, demo.mobile, "2.00", kPayerCode, seq), first);
  const std::string other = weChatMicroPay(demo.merchantNo, demo.mobile, "2.50", kPayerCode, seq);
  EXPECT_EQ(element(other, "errCode"), "1007");
  EXPECT_EQ(element(other, "errMsg"), "重复交易");
  const std::string day = element(sale("0.01", "260101000001"), "transTime").substr(0, 10);
  EXPECT_EQ(element(weChatList(day), "allCount"), "1");
}

// Two phones of one merchant may withdraw within one second: their requests
// carry the same sequence number and nothing else tells them apart, so each
// is acted on, paid out or refused by the limit, never taken for the other.
TEST_F(PaymentServerTest, WithdrawalsOfOneMerchantInOneSecondAreEachActedOn) {
  const auto demo = server_->demoMerchant();
  ASSERT_EQ(element(sale("100.00", "260101000001"), "succeed"), "true");
  auto withdraw = [&](const std::string& cash) {
    return element(get("/boss/mer/cashReq.do?" + common("GETCASH_LIST", "260101000002") + "&merchantNo=" +
                       demo.merchantNo + "&cash=" + cash),
                   "header");
  };
  auto withdrawn = [&] {
    return element(get("/boss/mer/usableLimitQuery.do?" + common("USABLELIMITQUERY") + "&merchantNo=" +
                       demo.merchantNo),
                   "transSettleAmount");
  };
  const struct {
    const char* cash;
    const char* succeed;
    const char* message;
    const char* withdrawnAfter;
  } steps[] = {
      {"20.00", "true", "成功", "20.00"},
      {"20.00", "true", "成功", "40.00"},  // the same amount: the other phone's
      {"30.00", "true", "成功", "70.00"},  // another amount
      {"40.00", "false", "提现金额超出可提现额度", "70.00"},  // 30.00 left
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.cash);
    const std::string header = withdraw(step.cash);
    EXPECT_EQ(element(header, "succeed"), step.succeed);
    EXPECT_EQ(element(header, "errMsg"), step.message);
    EXPECT_EQ(withdrawn(), step.withdrawnAfter);
  }
}

// Two refunds of one order in one second (two phones, or one sent again):
// the first refunds it, the second is refused as for any refunded order.
TEST_F(PaymentServerTest, ASecondRefundOfAnOrderInTheSameSecondIsRefusedByTheRefundRule) {
  const auto demo = server_->demoMerchant();
  const std::string paid = element(weChatMicroPay(demo.merchantNo, demo.mobile, "3.00"), "referenceNo");
  const std::string target = weChatRefundTarget(demo.merchantNo, paid, "260101000003");
  const std::string first = get(target);
  EXPECT_EQ(element(element(first, "header"), "succeed"), "true") << first;
  EXPECT_EQ(resultCode(first), "00");
  const std::string second = get(target);
  EXPECT_EQ(element(element(second, "header"), "succeed"), "false") << second;
  EXPECT_EQ(resultCode(second), "该交易不允许退款");
  const std::string day = element(sale("0.01", "260101000001"), "transTime").substr(0, 10);
  EXPECT_EQ(element(get("/boss/mobile/wechatOrderList?" + common("WechatTransList") + "&loginMobile=" + demo.mobile +
                        "&merchantNo=" + demo.merchantNo + "&payStatus=2&currPage=1&startDate=" + day +
                        "&endDate=" + day),
                    "orderAmount"),
            "-3.00");
}

// A card sale and both WeChat orders say which is wrong: the amount's form or its size.
TEST_F(PaymentServerTest, AnAmountOverTheLimitIsRefusedSayingSo) {
  const auto demo = server_->demoMerchant();
  int seq = 0;
  const std::pair<const char*, std::function<std::string(const std::string&)>> paths[] = {
      {"card sale", [&](const std::string& amount) { return sale(amount, std::to_string(260101000001 + seq++)); }},
      {"WeChat order", [&](const std::string& amount) { return weChatOrder(demo.merchantNo, amount); }},
      {"payment code", [&](const std::string& amount) { return weChatMicroPay(demo.merchantNo, demo.mobile, amount); }},
  };
  for (const auto& [what, send] : paths) {
    const std::string over = element(send("1000000.01"), "header");
    EXPECT_EQ(element(over, "succeed"), "false") << what;
    EXPECT_EQ(element(over, "errMsg"), "金额超过单笔限额1000000.00元") << what;
    EXPECT_EQ(element(element(send("1.0x"), "header"), "errMsg"), "金额格式错误") << what;
    EXPECT_EQ(element(element(send("0"), "header"), "errMsg"), "金额格式错误") << what;
  }
  EXPECT_EQ(element(sale("1000000.00", "260101000009"), "succeed"), "true");
}

}  // namespace
TEST_F(PaymentServerTest, WithdrawalHoursComeFromTheirSetting) {
  const auto demo = server_->demoMerchant();
  auto limits = [&] {
    return get("/boss/mer/usableLimitQuery.do?" + common("USABLELIMITQUERY") + "&merchantNo=" + demo.merchantNo);
  };
  EXPECT_EQ(element(limits(), "settleTimeBegin"), "0:00") << "the whole day until set";
  EXPECT_EQ(element(limits(), "settleTimeEnd"), "23:59");
  EXPECT_EQ(get("/sandbox/hours?begin=22:00&end=6:00"), "ok\n");
  EXPECT_EQ(element(limits(), "settleTimeBegin"), "22:00");
  EXPECT_EQ(element(limits(), "settleTimeEnd"), "6:00");
  server_->setWithdrawalHours("", "");
  EXPECT_EQ(limits().find("settleTimeBegin"), std::string::npos) << "none set: none given";
  for (const char* bad : {"begin=9h&end=17:00", "begin=9:00", "begin=123:00&end=1:00"}) {
    get(std::string("/sandbox/hours?") + bad, 400);
  }
}

TEST_F(PaymentServerTest, ASeedGivesPagesOfTodayEarlierDaysAndSettlementsOfBothStatuses) {
  const auto demo = server_->demoMerchant();
  get("/sandbox/seed?mobile=13700000000", 400);
  get("/sandbox/seed?mobile=" + demo.mobile + "&cardTrades=many", 400);
  EXPECT_EQ(get("/sandbox/seed?mobile=" + demo.mobile + "&cardTrades=25&weChatTrades=8&earlierDays=2&settlements=4"),
            "ok\n");
  const std::string today = element(sale("0.01", "260101000002"), "transTime").substr(0, 10);
  auto list = [&](const char* path, const char* tradeId, const std::string& start, const char* page) {
    return get(std::string(path) + "?" + common(tradeId) + "&loginMobile=" + demo.mobile + "&merchantNo=" +
               demo.merchantNo + "&payStatus=0&currPage=" + page + "&startDate=" + start + "&endDate=" + today);
  };
  // 25 seeded and the sale above: three pages of ten.
  const std::string first = list("/boss/mobile/posOrderList", "TRADE_LIST", today, "1");
  EXPECT_EQ(element(first, "allCount"), "26");
  EXPECT_EQ(element(first, "totalPage"), "3");
  EXPECT_EQ(element(list("/boss/mobile/posOrderList", "TRADE_LIST", today, "3"), "currPage"), "3");
  EXPECT_EQ(element(list("/boss/mobile/wechatOrderList", "WechatTransList", today, "1"), "allCount"), "8");

  // The earlier days hold a sale, a void and a reversal each, and two WeChat trades.
  const std::string twoDaysAgo = platform::DateFormatter("yyyy-MM-dd")
                                     .string(platform::Date{platform::Clock::current().now().secondsSince1970 - 2 * 86400});
  const std::string wider = list("/boss/mobile/posOrderList", "TRADE_LIST", twoDaysAgo, "1");
  EXPECT_EQ(element(wider, "allCount"), "32");
  EXPECT_GE(std::stoi(element(wider, "reversalCount")), 2 + 2);
  EXPECT_EQ(element(list("/boss/mobile/wechatOrderList", "WechatTransList", twoDaysAgo, "1"), "allCount"), "12");

  const std::string fourDaysAgo = platform::DateFormatter("yyyy-MM-dd")
                                      .string(platform::Date{platform::Clock::current().now().secondsSince1970 - 4 * 86400});
  for (const char* status : {"0", "1"}) {
    const std::string settled = get("/boss/mer/settleMsgQuery.do?" + common("SETTLE_LIST") + "&settleType=CASH&merchantNo=" +
                                    demo.merchantNo + "&currPage=1&startDate=" + fourDaysAgo + "&endDate=" + today +
                                    "&status=" + status);
    EXPECT_NE(settled.find("<status>" + std::string(status) + "</status><settle_type>CASH"), std::string::npos) << settled;
  }
}

TEST_F(PaymentServerTest, TheReverseGeocoderChecksItsKeyAndAddressesOnlyPointsOnItsMap) {
  const std::string key = PaymentServer::kMapServiceKey;
  struct Case {
    std::string query;
    const char* has;
    const char* lacks;
  } cases[] = {
      {"ak=" + key + "&location=31.230400,121.473701&output=json&pois=0&coordtype=wgs84ll",
       "\"formatted_address\"", "\"message\""},
      {"ak=" + key + "&location=0.000000,0.000000&output=json&pois=0&coordtype=wgs84ll", "\"status\":0",
       "formatted_address"},
      {"ak=wrong&location=31.230400,121.473701&output=json", "\"status\":200", "formatted_address"},
      {"ak=" + key + "&location=north&output=json", "\"status\":2", "formatted_address"},
  };
  for (const auto& c : cases) {
    const std::string reply = get("/geocoder/v2/?" + c.query);
    EXPECT_NE(reply.find(c.has), std::string::npos) << c.query << " -> " << reply;
    EXPECT_EQ(reply.find(c.lacks), std::string::npos) << c.query << " -> " << reply;
  }
}

}  // namespace sim
