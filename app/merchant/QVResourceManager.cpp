/*
 * Supplies the merchant app's static content through one shared manager. The content is the
 * province and city list, read from a SQLite area database; help sections built by the
 * constructor; a fixed introduction text; and the bundled user agreement. The area database is the
 * shipped file when present. Otherwise it is built once in the caches folder from the bundled SQL
 * source and reused while that source is unchanged. The help beans declare their keyed fields for
 * the bean layer, with classForKey typing the question list. Every content call except
 * provinceDatabasePath asserts the main thread.
 */
#include "app/merchant/QVResourceManager.h"

#include <utility>

#include "app/util/QVString.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/lifecycle.h"
#include "platform/foundation/log.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/single_instance.h"
#include "platform/foundation/thread_checker.h"
#include "platform/store/sqlite.h"

// Maps each key to its member. The element type of the "questions" array comes from
// QVHelpSection::classForKey.
KUVARO_DEFINE_CLASS(QVHelpQuestion, QVBean,
    .field("question", &QVHelpQuestion::question)
    .field("answer", &QVHelpQuestion::answer))

KUVARO_DEFINE_CLASS(QVHelpSection, QVBean,
    .field("title", &QVHelpSection::title)
    .field("questions", &QVHelpSection::questions))

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTag = "QVResourceManager";

platform::SingleInstance<QVResourceManager>& sharedSlot() {
  // A function-local static, so the slot is made on first use and the lazy initialisation is
  // thread-safe under C++ rules.
  static platform::SingleInstance<QVResourceManager> slot("QVResourceManager", &QVResourceManager::resetForTesting);
  return slot;
}

// The models the card-reader software runs on, for the help centre's answer.
constexpr std::pair<const char*, const char*> kCompatiblePhones[] = {
    {"联想", "K800"}, {"联想", "K860"}, {"联想", "A750"}, {"联想", "A789"}, {"联想", "A820"},
    {"联想", "S720"}, {"联想", "S890"}, {"联想", "P700"}, {"联想", "A630"}, {"联想", "A60"},
    {"联想", "S850T"}, {"联想", "A800"}, {"华为", "U8800"}, {"华为", "U8860"}, {"华为", "C8812"},
    {"华为", "G300"}, {"华为", "Y300"}, {"华为", "P1"}, {"华为", "D1"}, {"华为", "G510"},
    {"华为", "G520"}, {"华为", "G610"}, {"华为", "P6-U06"}, {"华为", "Mate"}, {"华为", "G700"},
    {"中兴", "U880"}, {"中兴", "V880"}, {"中兴", "U960"}, {"中兴", "N880E"}, {"中兴", "V970"},
    {"中兴", "U795"}, {"中兴", "U930"}, {"中兴", "V889D"}, {"中兴", "N986"}, {"中兴", "U807"},
    {"三星", "I9100"}, {"三星", "I9300"}, {"三星", "I9220"}, {"三星", "N7100"}, {"三星", "S5830"},
    {"三星", "I9000"}, {"三星", "I8262D"}, {"三星", "I9082"}, {"三星", "S7562"}, {"三星", "I9500"},
    {"三星", "N7102"}, {"三星", "I9308"}, {"三星", "G3818"}, {"三星", "I9128"}, {"三星", "S7572"},
    {"小米", "MI-ONE"}, {"小米", "MI-2"}, {"小米", "MI-2S"}, {"小米", "MI-2A"}, {"小米", "MI-3"},
    {"小米", "HM-1S"}, {"HTC", "G14"}, {"HTC", "G18"}, {"HTC", "G21"}, {"HTC", "T328w"},
    {"HTC", "T328d"}, {"HTC", "One-X"}, {"HTC", "One-S"}, {"HTC", "802w"}, {"HTC", "Desire-HD"},
    {"酷派", "8150"}, {"酷派", "5860"}, {"酷派", "7260"}, {"酷派", "8190"}, {"酷派", "5890"},
    {"酷派", "7295"}, {"酷派", "8720"}, {"酷派", "5950"}, {"摩托罗拉", "ME525"}, {"摩托罗拉", "XT800"},
    {"摩托罗拉", "MT788"}, {"摩托罗拉", "XT910"}, {"摩托罗拉", "XT615"}, {"摩托罗拉", "MT887"},
    {"索尼", "LT26i"}, {"索尼", "LT18i"}, {"索尼", "MT15i"}, {"索尼", "LT29i"}, {"索尼", "L36h"},
    {"索尼", "S39h"}, {"LG", "P990"}, {"LG", "P970"}, {"LG", "E975"}, {"LG", "Nexus4"},
    {"魅族", "M9"}, {"魅族", "MX"}, {"魅族", "MX2"}, {"魅族", "MX3"}, {"OPPO", "X907"},
    {"OPPO", "U705T"}, {"OPPO", "R807"}, {"OPPO", "Find5"}, {"OPPO", "R819T"}, {"OPPO", "R817T"},
    {"vivo", "X1"}, {"vivo", "S7"}, {"vivo", "Y11"}, {"vivo", "X3"}, {"vivo", "Y13"},
    {"金立", "GN205"}, {"金立", "GN868"}, {"金立", "GN708W"}, {"金立", "E3"}, {"海信", "E910"},
    {"海信", "T96"}, {"海信", "EG950"}, {"TCL", "S950"}, {"TCL", "J300"}, {"TCL", "S820"},
    {"夏普", "SH631W"}, {"夏普", "SH8298U"}, {"朵唯", "D820"}, {"朵唯", "S2"}, {"步步高", "X3t"},
    {"大显", "C898"}, {"康佳", "V926"}, {"长虹", "V10"}, {"优思", "U2"}, {"努比亚", "Z5"},
    {"努比亚", "Z5S"}, {"天语", "W700"}, {"天语", "T93"}, {"天语", "V8"}, {"天语", "E8"},
    {"谷歌", "Nexus5"}, {"谷歌", "Nexus7"}, {"联想", "A366T"}, {"华为", "C8813"}, {"中兴", "Q802T"},
    {"三星", "I9152"}, {"K-TOUCH", "W619(AliYun)"},
};

// Entries are numbered from 1 in table order, each appended as " <number> <brand> <model>" after
// the fixed heading.
std::string compatiblePhonesAnswer() {
  std::string text = "支付软件支持Android 2.2以上的大部分Android系统手机； 兼容机器列表: 序号 品牌 手机型号";
  int number = 0;
  for (const auto& [brand, model] : kCompatiblePhones) {
    text += " " + std::to_string(++number) + " " + brand + " " + model;
  }
  return text;
}

// Keeps the given order of the question/answer pairs, moving each into QVHelpQuestion::make.
std::shared_ptr<QVHelpSection> section(std::string title,
                                       std::vector<std::pair<std::string, std::string>> questions) {
  auto s = std::make_shared<QVHelpSection>();
  s->title = std::move(title);
  for (auto& [q, a] : questions) s->questions.push_back(QVHelpQuestion::make(std::move(q), std::move(a)));
  return s;
}

// Runs the SQL source into a new database file at `target` (written next to
// it first, then moved in, so a reader never sees half a database).
bool buildDatabase(const std::string& sql, const fs::path& target) {
  // The scratch file gets a "db_weather-" prefix and a ".building" suffix in the target's folder.
  // If the open fails, ok stays false and the scratch is removed, the same as when the SQL or the
  // rename fails. So the target either appears complete or not at all.
  auto scratch = platform::files::createUniqueFile(target.parent_path(), "db_weather-", ".building");
  if (!scratch) return false;
  bool ok = false;
  if (auto db = platform::store::Database::open(*scratch, platform::store::OpenFlags::ReadWrite)) {
    platform::Error error;
    ok = db->execute(sql, &error);
    if (!ok) platform::log::error(kLogTag, "area database source failed: " + error.localizedDescription());
  }
  std::error_code ec;
  if (ok) {
    fs::rename(*scratch, target, ec);
    ok = !ec;
  }
  if (!ok) fs::remove(*scratch, ec);
  return ok;
}

}  // namespace

std::shared_ptr<QVHelpQuestion> QVHelpQuestion::make(std::string question, std::string answer) {
  auto q = std::make_shared<QVHelpQuestion>();
  q->question = std::move(question);
  q->answer = std::move(answer);
  return q;
}

const platform::ClassInfo* QVHelpSection::classForKey(std::string_view key) const {
  return key == "questions" ? &QVHelpQuestion::staticClass() : QVBean::classForKey(key);
}

std::shared_ptr<QVResourceManager> QVResourceManager::defaultManager() {
  return sharedSlot().instance();
}

void QVResourceManager::resetForTesting() { sharedSlot().reset(); }

// buildHelp asserts the main thread, so the first defaultManager call, which constructs the
// manager, must be made there.
QVResourceManager::QVResourceManager() { buildHelp(); }

// When provinceDatabasePath or the open fails, nothing is stored and the next call tries again. A
// failed prepare stores an empty list instead, so there is no retry.
QVResourceManager::Provinces QVResourceManager::provinces() {
  platform::assertOnMain();
  if (!provinces_) loadProvinces();
  return provinces_ ? *provinces_ : Provinces{};
}

void QVResourceManager::loadProvinces() {
  auto path = provinceDatabasePath();
  if (!path) return;
  if (auto list = readProvinces(*path, kProvinceQuery)) provinces_ = std::move(*list);
}

void QVResourceManager::loadProvincesFromOldFormat() {
  auto path = provinceDatabasePath();
  if (!path) return;
  if (auto list = readProvinces(*path, kOldProvinceQuery)) provinces_ = std::move(*list);
}

// Expects rows ordered by province, with columns: province id, province name, city id, city name,
// city number. A new province starts whenever the id differs from the previous row. Example: rows
// (1,A,10), (1,A,11), (2,B,20) give A with two cities and B with one. An id that comes back after
// another one becomes a second province entry. Ids are narrowed from 64 to 32 bits.
std::optional<QVResourceManager::Provinces> QVResourceManager::readProvinces(const fs::path& path,
                                                                            std::string_view statement) {
  auto db = platform::store::Database::open(path, platform::store::OpenFlags::ReadOnly);
  if (!db) return std::nullopt;
  Provinces result;
  platform::Error error;
  auto rows = db->prepare(statement, &error);
  if (!rows) {
    platform::log::error(kLogTag, "area query failed: " + error.localizedDescription());
    return result;
  }
  std::shared_ptr<QVProvince> current;
  while (rows->step() == platform::store::Statement::Step::Row) {
    auto city = std::make_shared<QVCity>();
    city->cityId = static_cast<int32_t>(rows->columnInt64(2));
    city->name = rows->columnText(3);
    city->cityNum = rows->columnText(4);
    const auto provinceId = static_cast<int32_t>(rows->columnInt64(0));
    if (!current || current->provinceId != provinceId) {
      current = std::make_shared<QVProvince>();
      current->provinceId = provinceId;
      current->name = rows->columnText(1);
      result.push_back(current);
    }
    current->cities.push_back(std::move(city));
  }
  return result;
}

// Order: top-level db_weather.db, then data/db_weather.db, then a database built from
// data/db_weather.sql. The built file's name holds the first 16 characters of the source's MD5
// digest. An edited source gets a new name and is rebuilt, while an existing file with the current
// name is used without checking its contents.
std::optional<fs::path> QVResourceManager::provinceDatabasePath() {
  auto bundle = platform::Bundle::main();
  if (auto shipped = bundle->pathForResource("db_weather", "db")) return shipped;
  if (auto shipped = bundle->pathForResource("db_weather", "db", "data")) return shipped;
  auto source = bundle->pathForResource("db_weather", "sql", "data");
  if (!source) return std::nullopt;
  auto sql = platform::files::readTextFile(*source);
  if (!sql) return std::nullopt;
  auto digest = QVString::stringByMD5Encoding(*sql);
  if (!digest) return std::nullopt;
  const fs::path folder = platform::AppHome::caches() / "Database";
  if (!platform::files::createDirectory(folder)) return std::nullopt;
  const fs::path built = folder / ("db_weather-" + digest->substr(0, 16) + ".db");
  if (platform::files::exists(built)) return built;
  if (!buildDatabase(*sql, built)) return std::nullopt;
  return built;
}

// The answer to the compatible-phones question is assembled from the table when the sections are
// built.
void QVResourceManager::buildHelp() {
  platform::assertOnMain();
  helpSections_ = {
      section("一、移动支付：",
              {{"1.交易款项结算周期是多久？",
                "目前为T+1结算，也就是在消费者刷卡后第一个工作日结算至您的账户，如遇节假日则顺延。"},
               {"2.产品支持哪些卡类型消费？", "Kuvaro手机刷卡器支持银联标识信用卡交易。"}}),
      section("二、余额查询：",
              {{"1.余额查询是否有银行卡限制？信用卡余额查询的结果是那种额度？",
                "借记卡余额查询无限制。信用卡余额查询根据银行及信用卡的不同，查询到的结果为该卡剩余的信用额度或该卡剩余"
                "的现金借款额度，实际结果请以该信用卡的查询结果为准，如有疑问请联系客服。"},
               {"2.余额查询是否收费？", "余额查询功能为不收取手续费。"}}),
      section("三、刷卡器：",
              {{"1.一个账户可以绑定多个刷卡器吗？",
                "不可以。为了交易安全，每个账户在使用时只能同时绑定一个手机刷卡器，若需使用另外的刷卡器，请先解绑。"},
               {"2.支付软件都兼容哪些机型？", compatiblePhonesAnswer()},
               {"3.刷卡器无法识别或没反应怎么办？",
                "请确认连接到的是正确的设备，如果无法确认可通过刷卡器功能按钮先断开连接，再连接刷卡器"},
               {"4.刷卡器遗失了怎么办？",
                "刷卡器遗失并不会泄露您的任何个人信息，刷卡器遗失后，请及时拨打Orlenta客服热线进行人工挂失。"},
               {"5.刷卡时需要哪些技巧？",
                "刷卡时，注意是IC卡还是磁条卡，ic卡插入ic卡槽（右边）正面，磁条卡正面朝下，磁条对准刷卡槽"},
               {"6.交易时出现MAC校验失败，如何操作？", "遇到这种情况，请到设置中更新相关的主密钥和工作密钥"},
               {"7.IC卡无法交易，怎么办？", "ic卡请通过ic卡卡槽进行刷卡，如果刷卡方式正确请到设置中更新公钥和参数。"},
               {"8.为何客户端提示交易不成功，而最后交易却成功扣款？",
                "这种现象是在网络和系统不稳定的时候造成的交易异常。Orlenta会对异常交易人工处理，确保交易成功，内容商也会"
                "根据款项提供相应的服务。"}}),
  };
}

std::string QVResourceManager::corpIntroduce() {
  platform::assertOnMain();
  return "\t\tOrlenta是一家专注于移动支付的科技公司，为小微商户提供手机刷卡收款、余额查询、微信扫码支付与即时提现等服务，"
         "我们以专业的风控体系和贴心的客户服务，让每一位商户都能随时随地安全、便捷地收款。";
}

std::string QVResourceManager::userAgreement() {
  platform::assertOnMain();
  // Read from the bundle's help folder; a missing or unreadable file gives an empty string.
  auto path = platform::Bundle::main()->pathForResource("user_agreement", "txt", "help");
  if (!path) return {};
  return platform::files::readTextFile(*path).value_or(std::string());
}
