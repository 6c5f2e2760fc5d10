// The requests that do not fit the XML GET: the two multipart uploads, the SMS
// code (plain text), the Ostrel slip data and the merchant lookup (JSON).

#include "app/model/QVJsonUtil.h"
#include "app/model/QVPayResponse.h"
#include "app/server/QVMultipartBody.h"
#include "app/server/QVRequestManager.h"
#include "app/server/QVRequestSupport.h"
#include "app/util/QVString.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/files.h"
#include "platform/foundation/log.h"
#include "platform/foundation/text.h"
#include "platform/graphics/codec.h"
#include "platform/net/net_error.h"
#include "platform/net/url_encoding.h"

using platform::Bytes;
using platform::Dictionary;
using platform::Value;
using qvrequest::refusal;

namespace {

constexpr std::string_view kLogTag = "QVRequestManager";
constexpr double kSignatureJPEGQuality = 0.25;

// The body file goes to the app's private temporary folder (mode 0600).
std::optional<std::filesystem::path> writeBodyFile(std::string_view prefix, const Bytes& body) {
  auto file = platform::files::createTemporaryFile(prefix, ".body");
  if (!file) return std::nullopt;
  if (!platform::files::writeFileAtomically(*file, body, platform::files::Protection::Private)) {
    platform::files::remove(*file);
    return std::nullopt;
  }
  return file;
}

}  // namespace

QVRequestManager::TradeOutcome QVRequestManager::registrationOutcome(const Response& response, Error& error,
                                                                     std::optional<std::string>* message) {
  if (!response) {
    return error && platform::net::requestWasSent(*error) ? TradeOutcome::unknown : TradeOutcome::notSent;
  }
  // Whatever the status: the registration's own refusal for load is a 503
  // with its flag and msgcode (5), while a reply that states no flag may come
  // after the server stored the application.
  // Empty data keeps the connection's error; data the JSON reader cannot
  // read gives its error.
  if (response->body.empty()) return TradeOutcome::unknown;
  platform::Error unreadable;
  // The reader keeps a repeated key's last value: a flag or a code stated
  // twice with values that differ would decide by whichever came last.
  std::vector<std::string> conflicting;
  auto reply = QVJsonUtil::objectWithData(response->body, &unreadable, {.conflictingKeys = &conflicting});
  if (!unreadable.domain.empty()) error = unreadable;
  const Dictionary* d = reply ? reply->dictionary() : nullptr;
  if (!d || !d->get("flag").isInt()) return TradeOutcome::unknown;
  for (const std::string& key : conflicting) {
    if (key == "flag" || key == "msgcode") return TradeOutcome::unknown;
  }
  if (message) *message = registrationMessageWithCode(QVDictionary::integerForKey(*d, "msgcode"));
  return d->get("flag").asInt() == 1 ? TradeOutcome::approved : TradeOutcome::refused;
}

std::optional<std::string> QVRequestManager::registrationMessageWithCode(int64_t msgcode) {
  static const char* const kMessages[] = {
      "手机号已被使用", "终端不存在", "终端已被使用", "上传图片失败",          "注册失败",
      "请先获取验证码", "请输入正确的验证码", "验证码已过期，请重新获取", "商户名称已存在",
  };
  if (msgcode < 1 || msgcode > 9) return std::nullopt;
  return std::string(kMessages[msgcode - 1]);
}

void QVRequestManager::postMultipart(std::string_view interfaceName, const std::filesystem::path& bodyFile,
                                     const std::string& boundary, bool capitalKeepAlive,
                                     std::function<void(platform::net::HttpResult)> done) {
  const Value& url = interfaceDictionary_.get(interfaceName);
  auto request = platform::net::HttpRequest::postFile(url.asString(), bodyFile.string(),
                                                      platform::fromSeconds(kUploadTimeoutSeconds));
  request.headers = {{"connection", capitalKeepAlive ? "Keep-Alive" : "keep-alive"},
                     {"Charset", "UTF-8"},
                     {"Content-Type", "multipart/form-data; boundary=" + boundary}};
  // A registration is stored once: a second copy would find its SMS code
  // used and be refused. The signature upload is not marked: its order keeps
  // one signature, so a second copy changes nothing.
  request.sendOnce = sendsOnce(interfaceName);
  // Both uploads stand on their own address's answer. A redirect followed
  // would hand over another page's: a Wi-Fi portal's 200 after a GET that
  // carried nothing, or after a 307 that sent the signed slip to the portal.
  request.followsRedirects = false;
  platform::log::debug(kLogTag, "POST " + redactedURL(url.asString()));
  client()->send(std::move(request), std::move(done));
}

// ---- signature upload -------------------------------------------------------

void QVRequestManager::signUploadWithImage(const platform::graphics::Image& image, const std::string& orderId,
                                           DataCompletion completion) {
  signUploadWithJPEGData(platform::graphics::encodeJPEG(image, kSignatureJPEGQuality), orderId, std::move(completion));
}

bool QVRequestManager::signUploadStands(const Response& response) {
  if (!response || response->status != 200) return false;
  std::shared_ptr<QVHeader> header;
  QVXmlUtil::objectWithData(response->bodyText(), &header, nullptr);
  if (!header) return true;
  // The one rule decides what the header says: a refusal does not stand,
  // nor a reply that says two things, which the rule leaves undecided; a
  // header that states no outcome says one thing and stands.
  return header->saysOneThing() && tradeOutcome(response, header.get(), std::nullopt) != TradeOutcome::refused;
}

void QVRequestManager::signUploadWithJPEGData(const Bytes& jpeg, const std::string& orderId,
                                              DataCompletion completion) {
  auto fail = [&completion](int64_t code, std::string_view reason) {
    platform::DispatchQueue::main()->async([completion = std::move(completion), error = refusal(code, reason)] {
      if (completion) completion(std::nullopt, {}, error);
    });
  };
  // The order id names the part's file inside a quoted header value.
  if (!QVMultipartBody::isSafeOrderId(orderId)) return fail(kErrorUnsafeOrderId, "orderId");
  if (jpeg.empty()) return fail(kErrorBodyFile, "image");
  std::string boundary = QVMultipartBody::signatureBoundary();
  auto file = writeBodyFile("sign_", QVMultipartBody::signatureBody(boundary, orderId, jpeg));
  if (!file) return fail(kErrorBodyFile, "body");
  postMultipart("UPLOAD_SIGN", *file, boundary, true,
                [file = *file, completion = std::move(completion)](platform::net::HttpResult result) {
                  Bytes data = result.response ? result.response->body : Bytes{};
                  if (completion) completion(result.response, std::move(data), result.error);
                  platform::files::remove(file);
                });
}

// ---- registration -------------------------------------------------------------

void QVRequestManager::registerWithParams(const Dictionary& params, const std::vector<std::filesystem::path>& images,
                                          bool isResubmit, RegisterCompletion completion) {
  std::string interfaceName = isResubmit ? "RE_REGISTER" : "REGISTER";
  auto self = shared_from_this();
  // The body (photos included) is built off the main thread.
  platform::DispatchQueue::global()->async([self, interfaceName, params, images,
                                            completion = std::move(completion)]() mutable {
    std::string boundary = QVMultipartBody::registrationBoundary();
    auto body = QVMultipartBody::registrationBody(boundary, self->preprocessWithInterface(interfaceName, params), images);
    std::optional<std::filesystem::path> file;
    int64_t failure = 0;
    if (!body) {
      failure = kErrorUnsafeParameterName;
    } else if (!(file = writeBodyFile("register_", *body))) {
      failure = kErrorBodyFile;
    }
    platform::DispatchQueue::main()->async([self, interfaceName, boundary, file, failure, images,
                                            completion = std::move(completion)]() mutable {
      if (failure) {
        if (completion) completion(std::nullopt, TradeOutcome::notSent, std::nullopt, refusal(failure, "body"));
        return;
      }
      self->postMultipart(interfaceName, *file, boundary, false,
                          [file = *file, images, completion = std::move(completion)](platform::net::HttpResult result) {
                            Error error = result.error;
                            std::optional<std::string> message;
                            const TradeOutcome outcome = registrationOutcome(result.response, error, &message);
                            if (completion) completion(result.response, outcome, std::move(message), std::move(error));
                            // The photos were only kept until the server took them.
                            if (outcome == TradeOutcome::approved) {
                              for (const auto& image : images) platform::files::remove(image);
                            }
                            platform::files::remove(file);
                          });
    });
  });
}

// ---- SMS code -----------------------------------------------------------------

void QVRequestManager::requestSmsVerifyCodeWithMobile(const std::string& mobile, TextCompletion completion) {
  auto fail = [&completion](int64_t code, std::string_view reason) {
    platform::DispatchQueue::main()->async([completion = std::move(completion), error = refusal(code, reason)] {
      if (completion) completion(std::nullopt, std::nullopt, error);
    });
  };
  if (mobile.empty()) return fail(kErrorMissingValue, "phone_number");
  // The mobile number is never sent in the clear.
  auto cipher = qvrequest::encryptedWithLoginKey(mobile);
  if (!cipher) return fail(kErrorEncryptionFailed, "phone_number");
  auto url = urlWithInterface("SHORTMSG", {{"phone_number", *cipher}});
  platform::log::debug(kLogTag, "GET " + redactedURL(url.value_or("")));
  auto request = platform::net::HttpRequest::get(url.value_or(""), platform::fromSeconds(kRequestTimeoutSeconds));
  // Each copy that reaches the server sends the merchant another code.
  request.sendOnce = sendsOnce("SHORTMSG");
  client()->send(std::move(request),
                 [completion = std::move(completion)](platform::net::HttpResult result) {
                   std::optional<std::string> text;
                   if (result.response && !result.response->body.empty()) text = result.response->bodyText();
                   if (completion) completion(result.response, std::move(text), result.error);
                 });
}

// ---- Ostrel slip data -----------------------------------------------------------

void QVRequestManager::queryAC0001PrintInfoWIth(const std::string& orderNumber, Completion completion) {
  std::string url = interfaceDictionary_.get("ORDERDETAIL").asString() +
                    "?order_number=" + platform::net::percentEncode(orderNumber);
  platform::log::debug(kLogTag, "GET " + redactedURL(url));
  client()->send(platform::net::HttpRequest::get(url, platform::fromSeconds(kRequestTimeoutSeconds)),
                 [completion = std::move(completion)](platform::net::HttpResult result) {
                   std::shared_ptr<QVAC0001QueryResponse> slip;
                   if (result.response && result.response->status == 200) {
                     auto reply = QVJsonUtil::objectWithData(result.response->body);
                     if (reply && reply->dictionary()) {
                       slip = std::make_shared<QVAC0001QueryResponse>();
                       slip->fillWithOrderDetail(*reply->dictionary());
                     }
                   }
                   if (completion) completion(std::nullopt, nullptr, Value(std::shared_ptr<platform::Object>(slip)), std::nullopt);
                 });
}

// ---- merchant lookup --------------------------------------------------------------

void QVRequestManager::getInfoWithMobile(const std::string& mobile, MerchantCompletion completion) {
  auto url = urlWithInterface("GETBACK", {{"mobileUserName", mobile}});
  platform::log::debug(kLogTag, "GET " + redactedURL(url.value_or("")));
  client()->send(
      platform::net::HttpRequest::get(url.value_or(""), platform::fromSeconds(kRequestTimeoutSeconds)),
      [completion = std::move(completion)](platform::net::HttpResult result) {
        Error error = result.error;
        std::shared_ptr<QVBean> merchant;
        if (result.response && result.response->status == 200 && !result.response->body.empty()) {
          Bytes data = result.response->body;
          if (platform::text::equalsIgnoreCase(result.response->textEncodingName(), "gbk")) {
            if (auto utf8 = platform::text::decode(data, platform::text::Encoding::GB18030)) {
              data.assign(utf8->begin(), utf8->end());
            }
          }
          platform::Error jsonError;
          auto reply = QVJsonUtil::objectWithData(data, &jsonError);
          if (!reply) {
            error = jsonError;
          } else if (const Dictionary* d = reply->dictionary()) {
            const Value& flag = d->get("flag");
            const Value& info = d->get("merchant");
            const Value& msg = d->get("msg");
            const platform::ClassInfo* cls = platform::ClassInfo::named("QVMerchantInfo");
            if (flag.isNumber() && flag.asInt() == 0 && info.isDictionary() && info.size() > 0) {
              if (cls) merchant = QVBean::create(*cls);
              if (merchant) {
                merchant->initWithJsonValue(*info.dictionary());
                merchant->setValueForKey("flag", flag);
              }
            } else if (msg.isString() && !msg.string()->empty()) {
              error = QVError::errorWithDomain(std::string(kHumanReadableErrorDomain), flag.asInt(), *msg.string(), *d);
            }
          }
        }
        if (completion) completion(result.response, std::move(merchant), std::move(error));
      });
}
