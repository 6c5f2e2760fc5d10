// Version check, login, password change, SMS code, registration and the merchant
// look-up.

#include <algorithm>
#include <regex>

#include "platform/foundation/files.h"
#include "platform/foundation/json.h"
#include "sim/paymentserver/jpeg_check.h"
#include "sim/paymentserver/multipart.h"
#include "sim/paymentserver/server_impl.h"

namespace sim {
namespace {

constexpr double kCaptchaLifetimeSeconds = 300;
constexpr int64_t kCaptchaAttempts = 5;
// Registrations whose photos did not decode that one SMS code may carry. A
// person whose phone sent a broken photo tries again once or twice; a client
// sending picture after picture for the server to decode must ask for a new
// code (a message to the phone) every three.
constexpr int64_t kRefusedPhotosPerCode = 3;
constexpr size_t kMaxPasswordLength = 64;

// Registration message codes of the JSON reply.
enum RegisterCode : int64_t {
  kAccepted = 0,
  kMobileUsed = 1,
  kNoTerminal = 2,
  kTerminalUsed = 3,
  kUploadFailed = 4,
  kRegisterFailed = 5,
  kNoCaptcha = 6,
  kWrongCaptcha = 7,
  kCaptchaExpired = 8,
  kNameUsed = 9,
};

Reply registerReply(RegisterCode code) {
  platform::Dictionary reply{{"flag", platform::Value(code == kAccepted ? 1 : 0)},
                             {"msgcode", platform::Value(static_cast<int64_t>(code))}};
  return jsonReply(platform::json::write(platform::Value(std::move(reply))));
}

std::string captchaHash(const std::string& secret, const std::string& mobile,
                        const std::string& code) {
  return wire::toHex(crypto::hmacSha256(secret, "captcha|" + mobile + "|" + code));
}

bool plausiblePassword(const std::string& password) {
  return !password.empty() && password.size() <= kMaxPasswordLength;
}

// Refused for load alone, before its photos were looked at: the merchant is
// to send it again shortly.
Reply registrationBusy() {
  platform::Dictionary reply{{"flag", platform::Value(0)},
                             {"msgcode", platform::Value(static_cast<int64_t>(kRegisterFailed))},
                             {"msg", platform::Value(std::string(kBusyText))}};
  return jsonReply(platform::json::write(platform::Value(std::move(reply))), 503);
}

}  // namespace

Reply registrationTooLarge() {
  Reply reply = registerReply(kUploadFailed);
  reply.status = 413;
  return reply;
}

Reply PaymentServer::Impl::versionCheck(const Request&) {
  bool update = false;
  {
    platform::MutexLock lock(stateMutex);
    update = updateRequired;
  }
  const std::string key = rsa->publicKeyText();
  return success([&](wire::XmlWriter& xml) {
    xml.leaf("version", "1.3.2").leaf("verDesc", "Kuvaro本地支付服务");
    xml.leaf("downFlag", update ? "1" : "0").leaf("loginPubkey", key);
    xml.leaf("hsmMerKeyGroup", "SANDBOX");
    xml.open("items", "id", "mobileChargeAmount");
    for (const auto& [price, amount] : {std::pair{"50", "49.80"}, std::pair{"100", "99.50"}}) {
      xml.open("item").leaf("price", price).leaf("amount", amount).close();
    }
    xml.close();
  });
}

Reply PaymentServer::Impl::login(const Request& request) {
  if (auto missing = requireKeys(request, {"loginMobile", "loginPwd"})) return *missing;
  const auto merchant = merchantByMobile(request.query.value("loginMobile"));
  const auto password = decryptText(request.query.value("loginPwd"));
  // One answer for an unknown number, an unreadable cipher and a wrong password.
  if (!merchant || !password ||
      !crypto::verifyPassword(*password, textOf(*merchant, "password_hash"))) {
    return failure(code::kLogin, "用户名或密码错误");
  }
  if (textOf(*merchant, "open_status") == "3") return failure(code::kRefused, "审核失败，请联系客服");

  const std::string merchantNo = textOf(*merchant, "merchant_no");
  const int64_t count = db->queryInt(
      "SELECT COUNT(*) FROM trades WHERE merchant_no = ? AND channel = 'card' AND "
      "trans_type = '消费' AND pay_status = '已成功' AND trans_date = ?",
      {merchantNo, today()});
  const int64_t total = todaySalesFen(merchantNo);
  const auto& m = *merchant;
  return success([&](wire::XmlWriter& xml) {
    xml.leaf("cardBank", textOf(m, "card_bank")).leaf("commpanyLogo", "");
    xml.leaf("contacts", textOf(m, "contacts")).leaf("merchantNo", merchantNo);
    xml.leaf("mobile", textOf(m, "mobile")).leaf("payCardNo", textOf(m, "pay_card_no"));
    xml.leaf("posAddr", textOf(m, "pos_addr")).leaf("posName", textOf(m, "pos_name"));
    xml.leaf("signFlag", "0").leaf("userRandom", wire::toHex(crypto::randomBytes(4), true));
    xml.leaf("feeRate", textOf(m, "fee_rate")).leaf("merchantType", textOf(m, "merchant_type"));
    xml.leaf("feeMaxAmount", textOf(m, "fee_max_amount"));
    xml.leaf("openStatus", textOf(m, "open_status"));
    xml.leaf("totalAmount", wire::formatFen(total)).leaf("totalCount", std::to_string(count));
    xml.leaf("merchantCatagory", textOf(m, "merchant_category"));
  });
}

Reply PaymentServer::Impl::changePassword(const Request& request) {
  if (auto missing = requireKeys(request, {"loginMobile", "loginPwd", "newLoginPwd"})) return *missing;
  Reply refusal;
  const auto merchant = activeMerchant("", request.query.value("loginMobile"), &refusal);
  if (!merchant) return refusal;
  const auto oldPassword = decryptText(request.query.value("loginPwd"));
  const auto newPassword = decryptText(request.query.value("newLoginPwd"));
  if (!oldPassword || !crypto::verifyPassword(*oldPassword, textOf(*merchant, "password_hash"))) {
    return failure(code::kLogin, "原密码错误");
  }
  if (!newPassword || !plausiblePassword(*newPassword)) return failure(code::kBadRequest, "新密码格式错误");
  db->execute("UPDATE merchants SET password_hash = ? WHERE id = ?",
              {crypto::hashPassword(*newPassword), intOf(*merchant, "id")});
  return success();
}

// The reply carries nothing: the code goes to the merchant's phone (here: the
// sandbox's outbox), and the server checks it when the registration arrives.
Reply PaymentServer::Impl::smsCode(const Request& request) {
  const Reply refused{400, "text/plain; charset=UTF-8", ""};
  const auto mobile = decryptText(request.query.value("phone_number"));
  if (!mobile || !wire::isMobile(*mobile)) return refused;
  const std::string code = crypto::randomDigits(6);
  db->execute(
      "INSERT OR REPLACE INTO captchas (mobile, code_hash, issued_at, attempts) VALUES (?, ?, ?, 0)",
      {*mobile, captchaHash(secret, *mobile, code), static_cast<int64_t>(nowSeconds())});
  platform::MutexLock lock(stateMutex);
  smsOutbox[*mobile] = code;
  return Reply{200, "text/plain; charset=UTF-8", ""};
}

// A registration's form and photos, kept while its photos decode.
struct Application {
  std::vector<multipart::Part> parts;
  std::map<std::string, std::string> params;
  std::vector<const multipart::Part*> images;
  std::string mobile, sn, name;
  // What the form check found: the record a resubmission is for, the password.
  std::optional<Database::Row> record;
  std::string password;

  std::string param(const char* key) const {
    const auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
  }
};

void PaymentServer::Impl::registration(std::shared_ptr<const Request> request, bool resubmit, Answer answer) {
  const auto boundary = multipart::boundaryOf(request->contentType);
  if (!boundary) return answer(registerReply(kRegisterFailed));
  auto parts = multipart::parse(request->body, *boundary);
  if (!parts) return answer(registerReply(kRegisterFailed));
  request.reset();  // the parts hold what is needed of it

  auto app = std::make_shared<Application>();
  app->parts = std::move(*parts);
  static const std::regex kImageName("img[0-9]{1,2}");
  for (const auto& part : app->parts) {
    if (part.fileName) {
      if (std::regex_match(part.name, kImageName) && !part.data.empty()) app->images.push_back(&part);
    } else {
      app->params.emplace(part.name, part.data);  // the first of a repeated name counts
    }
  }

  app->mobile = app->param("mobileUserName");
  if (!wire::isMobile(app->mobile)) return answer(registerReply(kRegisterFailed));
  // The five required photos (img0 to img4).
  std::vector<std::string_view> photos;
  for (const char* name : {"img0", "img1", "img2", "img3", "img4"}) {
    const auto it = std::find_if(app->images.begin(), app->images.end(),
                                 [&](const auto* part) { return part->name == name; });
    if (it == app->images.end()) return answer(registerReply(kUploadFailed));
    photos.push_back((*it)->data);
  }

  // The form against the store: the SMS code first, then what the store must
  // allow. Cheap, so it runs before any picture is decoded, and again once they
  // are (the store may have changed meanwhile).
  app->sn = app->param("sn");
  app->name = app->param("merchantShortName");
  auto checkForm = [this, app, resubmit]() -> std::optional<Reply> {
    requestMutex.assertHeld();
    const std::string& mobile = app->mobile;
    // The SMS code: issued for this number, fresh, and typed right.
    const auto captcha = db->queryOne("SELECT * FROM captchas WHERE mobile = ?", {mobile});
    if (!captcha || intOf(*captcha, "attempts") >= kCaptchaAttempts) return registerReply(kNoCaptcha);
    if (nowSeconds() - static_cast<double>(intOf(*captcha, "issued_at")) > kCaptchaLifetimeSeconds) {
      db->execute("DELETE FROM captchas WHERE mobile = ?", {mobile});
      return registerReply(kCaptchaExpired);
    }
    if (captchaHash(secret, mobile, app->param("captcha")) != textOf(*captcha, "code_hash")) {
      db->execute("UPDATE captchas SET attempts = attempts + 1 WHERE mobile = ?", {mobile});
      return registerReply(kWrongCaptcha);
    }
    auto& record = app->record;
    record.reset();
    if (resubmit) {  // only a refused application may come again
      record = app->param("id").empty() ? merchantByNo(app->param("merchantNo"))
                                        : db->queryOne("SELECT * FROM merchants WHERE id = ?", {app->param("id")});
      if (!record || textOf(*record, "open_status") != "3" || textOf(*record, "mobile") != mobile) {
        return registerReply(kRegisterFailed);
      }
    }
    const int64_t selfId = record ? intOf(*record, "id") : -1;
    if (db->queryInt("SELECT COUNT(*) FROM merchants WHERE mobile = ? AND id != ?", {mobile, selfId}) > 0) {
      return registerReply(kMobileUsed);
    }
    if (!wire::isPlainId(app->sn, 40)) return registerReply(kNoTerminal);
    if (app->name.empty()) return registerReply(kRegisterFailed);
    if (db->queryInt("SELECT COUNT(*) FROM merchants WHERE pos_name = ? AND id != ?", {app->name, selfId}) > 0) {
      return registerReply(kNameUsed);
    }
    // The form sends the password as typed; a client that encrypts it is understood too.
    std::string password = app->param("mobilePassword");
    if (wire::isHex(password) && password.size() % 256 == 0) {
      if (auto plain = decryptText(password)) password = std::move(*plain);
    }
    if (!plausiblePassword(password)) return registerReply(kRegisterFailed);
    app->password = std::move(password);
    // A new merchant's number is new: a known terminal is someone else's.
    if (auto device = db->queryOne("SELECT * FROM devices WHERE sn = ?", {app->sn});
        device && (!record || textOf(*device, "merchant_no") != textOf(*record, "merchant_no"))) {
      return registerReply(kTerminalUsed);
    }
    return std::nullopt;
  };
  std::optional<Reply> refusal;
  {
    platform::MutexLock lock(requestMutex);
    refusal = checkForm();
  }
  if (refusal) return answer(std::move(*refusal));  // the lock let go: an answer reaches into the front
  // Once the photos decoded and the form passed again (under the lock).
  auto store = [this, app]() -> Reply {
    requestMutex.assertHeld();
    const auto& record = app->record;
    const int64_t selfId = record ? intOf(*record, "id") : -1;
    const std::string merchantNo = record ? textOf(*record, "merchant_no") : newMerchantNo();

    // Photos: stored under names of our own, whatever the client called them.
    const auto folder = options.dataDir / "uploads" / merchantNo;
    if (!app->images.empty() && !platform::files::createDirectory(folder, platform::files::Protection::Private)) {
      return registerReply(kUploadFailed);
    }
    for (const auto* image : app->images) {
      const std::string file = image->name + "-" + wire::toHex(crypto::randomBytes(4)) + ".jpg";
      const auto path = platform::files::safeChildPath(folder, file);
      if (!path || !platform::files::writeFileAtomically(*path, image->data,
                                                         platform::files::Protection::Private)) {
        return registerReply(kUploadFailed);
      }
      db->execute("INSERT INTO uploads (merchant_no, kind, file, created_at) VALUES (?, ?, ?, ?)",
                  {merchantNo, image->name, path->string(), static_cast<int64_t>(nowSeconds())});
    }

    auto param = [&](const char* key) { return app->param(key); };
    const std::vector<Database::Param> fields = {
        crypto::hashPassword(app->password), app->name, param("lawyer"), param("address"),
        param("bankName"), wire::maskCardNumber(param("accountNo")), param("accountName"),
        wire::maskCardNumber(param("idCardNo")), param("feeRate"), param("merchantType"),
        param("feeMaxAmount"), param("province"), param("city"), app->sn};
    const char* columns =
        "password_hash = ?, pos_name = ?, contacts = ?, pos_addr = ?, card_bank = ?, "
        "pay_card_no = ?, account_name = ?, id_card_no = ?, fee_rate = ?, merchant_type = ?, "
        "fee_max_amount = ?, province = ?, city = ?, sn = ?";
    if (record) {
      std::vector<Database::Param> values = fields;
      values.emplace_back(selfId);
      db->execute(std::string("UPDATE merchants SET open_status = '1', ") + columns + " WHERE id = ?",
                  values);
    } else {
      db->execute(
          "INSERT INTO merchants (merchant_no, mobile, password_hash, open_status, created_at) "
          "VALUES (?, ?, '', '1', ?)",
          {merchantNo, app->mobile, static_cast<int64_t>(nowSeconds())});
      std::vector<Database::Param> values = fields;
      values.emplace_back(merchantNo);
      db->execute(std::string("UPDATE merchants SET ") + columns + " WHERE merchant_no = ?", values);
    }
    db->execute("INSERT OR IGNORE INTO devices (sn, merchant_no, terminal_no) VALUES (?, ?, ?)",
                {app->sn, merchantNo, "7" + crypto::randomDigits(7)});
    db->execute("DELETE FROM captchas WHERE mobile = ?", {app->mobile});  // one use only
    {
      platform::MutexLock lock(stateMutex);
      smsOutbox.erase(app->mobile);
    }
    return registerReply(kAccepted);
  };
  // The photos must all be pictures: decoded without the lock (costly ones
  // away from the request workers), so other clients go on meanwhile. The
  // applicant's number is whose share of the decoding they take.
  const std::string client = "mobile " + app->mobile;
  pictures->check(client, std::move(photos), afterDecode(std::move(answer), [this, app, checkForm, store](jpeg::DecodePool::Verdict verdict) {
    if (verdict == jpeg::DecodePool::Verdict::Busy) return registrationBusy();
    platform::MutexLock lock(requestMutex);
    if (verdict == jpeg::DecodePool::Verdict::Refused) {
      // Counted against the code that came with them, which ends after a few.
      const std::vector<Database::Param> code = {app->mobile, captchaHash(secret, app->mobile, app->param("captcha"))};
      db->execute("UPDATE captchas SET refused_photos = refused_photos + 1 WHERE mobile = ? AND code_hash = ?", code);
      db->execute("DELETE FROM captchas WHERE mobile = ? AND refused_photos >= ?", {app->mobile, kRefusedPhotosPerCode});
      return registerReply(kUploadFailed);
    }
    if (auto refusal = checkForm()) return *refusal;
    return store();
  }));
}

Reply PaymentServer::Impl::merchantLookup(const Request& request) {
  const auto merchant = merchantByMobile(request.query.value("mobileUserName"));
  if (!merchant) {
    platform::Dictionary reply{{"flag", platform::Value(1)}, {"msg", platform::Value("未找到该商户")}};
    return jsonReply(platform::json::write(platform::Value(std::move(reply))));
  }
  const auto& m = *merchant;
  const auto created = static_cast<int64_t>(std::stod("0" + textOf(m, "created_at")) * 1000);
  platform::Dictionary record{
      {"id", platform::Value(intOf(m, "id"))},
      {"merchant_no", platform::Value(textOf(m, "merchant_no"))},
      {"mobile_username", platform::Value(textOf(m, "mobile"))},
      {"merchant_name", platform::Value(textOf(m, "pos_name"))},
      {"merchant_short_name", platform::Value(textOf(m, "pos_name"))},
      {"lawyer", platform::Value(textOf(m, "contacts"))},
      {"id_card_no", platform::Value(textOf(m, "id_card_no"))},
      {"account_no", platform::Value(textOf(m, "pay_card_no"))},
      {"account_name", platform::Value(textOf(m, "account_name"))},
      {"bank_name", platform::Value(textOf(m, "card_bank"))},
      {"address", platform::Value(textOf(m, "pos_addr"))},
      {"province", platform::Value(textOf(m, "province"))},
      {"city", platform::Value(textOf(m, "city"))},
      {"sn", platform::Value(textOf(m, "sn"))},
      {"merchant_type", platform::Value(textOf(m, "merchant_type"))},
      {"open_status", platform::Value(textOf(m, "open_status"))},
      {"examination_options", platform::Value(textOf(m, "examination"))},
      {"create_time", platform::Value(platform::Dictionary{{"time", platform::Value(created)}})},
  };
  platform::Dictionary reply{{"flag", platform::Value(0)},
                             {"merchant", platform::Value(std::move(record))},
                             {"msg", platform::Value("")}};
  return jsonReply(platform::json::write(platform::Value(std::move(reply))));
}

}  // namespace sim
