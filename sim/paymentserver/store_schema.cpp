// The server's tables, the demo merchant and the small look-ups every handler uses.

#include <filesystem>

#include "sim/paymentserver/server_impl.h"

namespace sim {
namespace {

// Every statement is IF NOT EXISTS, so running the schema on each open leaves an existing store
// alone. A table that already exists is never altered here, which is why openStore adds later
// columns itself.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS merchants (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  merchant_no TEXT NOT NULL UNIQUE,
  mobile TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  open_status TEXT NOT NULL,
  pos_name TEXT NOT NULL DEFAULT '',
  contacts TEXT NOT NULL DEFAULT '',
  pos_addr TEXT NOT NULL DEFAULT '',
  card_bank TEXT NOT NULL DEFAULT '',
  pay_card_no TEXT NOT NULL DEFAULT '',   -- masked, never the full number
  account_name TEXT NOT NULL DEFAULT '',
  id_card_no TEXT NOT NULL DEFAULT '',    -- masked
  fee_rate TEXT NOT NULL DEFAULT '',
  merchant_type TEXT NOT NULL DEFAULT '',
  fee_max_amount TEXT NOT NULL DEFAULT '',
  merchant_category TEXT NOT NULL DEFAULT 'COM_MPOS',
  province TEXT NOT NULL DEFAULT '',
  city TEXT NOT NULL DEFAULT '',
  sn TEXT NOT NULL DEFAULT '',
  examination TEXT NOT NULL DEFAULT '',
  created_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS devices (
  sn TEXT PRIMARY KEY,
  merchant_no TEXT NOT NULL,
  terminal_no TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS trades (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  order_id TEXT NOT NULL UNIQUE,
  merchant_no TEXT NOT NULL,
  channel TEXT NOT NULL,                  -- card | wechat
  trans_type TEXT NOT NULL,               -- 消费 | 撤销
  pay_status TEXT NOT NULL,
  amount_fen INTEGER NOT NULL,
  card_no TEXT NOT NULL DEFAULT '',       -- masked stand-in
  card_bank TEXT NOT NULL DEFAULT '',
  card_type TEXT NOT NULL DEFAULT '',
  terminal_no TEXT NOT NULL DEFAULT '',
  div_no TEXT NOT NULL DEFAULT '',
  device TEXT NOT NULL DEFAULT '',
  mbs_seq_no TEXT NOT NULL DEFAULT '',
  bjournal TEXT NOT NULL DEFAULT '',
  reference_no TEXT NOT NULL DEFAULT '',
  wechat_trans_no TEXT NOT NULL DEFAULT '',
  auth_no TEXT NOT NULL DEFAULT '',
  voucher_no TEXT NOT NULL DEFAULT '',
  f23 TEXT NOT NULL DEFAULT '',
  f55 TEXT NOT NULL DEFAULT '',
  scenario TEXT NOT NULL DEFAULT '',
  confirm_count INTEGER NOT NULL DEFAULT 0,
  sign_path TEXT NOT NULL DEFAULT '',
  original_order_id TEXT NOT NULL DEFAULT '',
  trans_time TEXT NOT NULL,
  trans_date TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS trades_by_merchant ON trades(merchant_no, channel, trans_date);
CREATE TABLE IF NOT EXISTS withdrawals (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  merchant_no TEXT NOT NULL,
  cash_fen INTEGER NOT NULL,
  trans_date TEXT NOT NULL,
  created_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS settlements (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  merchant_no TEXT NOT NULL,
  withdrawal_id INTEGER,
  trans_fen INTEGER NOT NULL,
  settle_fen INTEGER NOT NULL,
  fee_fen INTEGER NOT NULL,
  return_rate TEXT NOT NULL,
  status INTEGER NOT NULL,
  settle_type TEXT NOT NULL,
  create_time TEXT NOT NULL,
  create_date TEXT NOT NULL,
  settle_time TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS captchas (
  mobile TEXT PRIMARY KEY,
  code_hash TEXT NOT NULL,                -- never the code itself
  issued_at REAL NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  refused_photos INTEGER NOT NULL DEFAULT 0  -- registrations whose photos did not decode
);
CREATE TABLE IF NOT EXISTS ca_keys (
  rid TEXT NOT NULL,
  ind TEXT NOT NULL,
  modulus TEXT NOT NULL,
  exponent TEXT NOT NULL,
  expiry TEXT NOT NULL,
  hash_alg TEXT NOT NULL,
  rid_alg TEXT NOT NULL,
  checksum TEXT NOT NULL,
  PRIMARY KEY (rid, ind)
);
CREATE TABLE IF NOT EXISTS money_requests (
  request_key TEXT PRIMARY KEY,           -- what names the request (see money_requests.cpp)
  fingerprint TEXT NOT NULL,              -- keyed digest of the request, never card data
  status INTEGER NOT NULL,                -- the reply it got
  content_type TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS uploads (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  merchant_no TEXT NOT NULL,
  kind TEXT NOT NULL,
  file TEXT NOT NULL,
  created_at REAL NOT NULL
);
)sql";

// Sandbox certification-authority keys: random moduli made at first start, with
// their EMV check values, for exercising the download path only.
void seedCaKeys(Database& db) {
  // Keys are made only into an empty table. Once any row exists they are kept, so their moduli and
  // check values stay the same across restarts.
  if (db.queryInt("SELECT COUNT(*) FROM ca_keys") > 0) return;
  for (const char* ind : {"01", "02"}) {
    const std::string rid = "A000000333";
    // A modulus of 128 random bytes, that is 1024 bits.
    std::string modulus = crypto::randomBytes(128);
    // Setting the top bit makes the modulus a full 128 bytes with no leading zero byte.
    modulus[0] = static_cast<char>(modulus[0] | 0x80);
    const std::string exponent = "\x03";
    // The index text becomes a single byte: "01" gives 1 and "02" gives 2.
    const std::string indByte(1, static_cast<char>(std::stoi(ind)));
    // The check value is SHA-1 over the rid's bytes, the index byte, the modulus and the exponent.
    // It is stored as hex like the other fields.
    const std::string check = crypto::sha1(*wire::fromHex(rid) + indByte + modulus + exponent);
    db.execute(
        "INSERT INTO ca_keys (rid, ind, modulus, exponent, expiry, hash_alg, rid_alg, checksum) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {rid, std::string(ind), wire::toHex(modulus, true), wire::toHex(exponent, true),
         std::string("20301231"), std::string("01"), std::string("01"), wire::toHex(check, true)});
  }
}

}  // namespace

bool PaymentServer::Impl::openStore(platform::Error* error) {
  const auto file = options.dataDir / "sandbox.sqlite3";
  db = Database::open(file, error);
  if (!db) return false;
  // A write-ahead log synced at checkpoints: a sale costs no flush to the disk
  // of its own (what a crash of the machine could lose is the sandbox's last
  // moments; a crash of the server loses nothing).
  db->execute("PRAGMA journal_mode = WAL");
  db->execute("PRAGMA synchronous = NORMAL");
  if (!db->execute(kSchema, {}, error)) return false;
  // Stores made before a column was added gain it, with its default: field 55
  // of sales, the refused photos of an SMS code.
  auto addColumn = [&](const char* table, const char* column, const char* definition) {
    for (const auto& row : db->query(std::string("PRAGMA table_info(") + table + ")")) {
      if (textOf(row, "name") == column) return true;
    }
    return db->execute(std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " " + definition, {}, error);
  };
  // Because of short-circuiting, the second column is not tried once the first fails.
  if (!addColumn("trades", "f55", "TEXT NOT NULL DEFAULT ''") ||
      !addColumn("captchas", "refused_photos", "INTEGER NOT NULL DEFAULT 0")) {
    return false;
  }
  // Password hashes and merchant records: readable by the owner only, the
  // log's pages too.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    // Errors are dropped on purpose: the -wal and -shm files may not exist yet, and a missing file
    // must not fail the open.
    std::error_code ignored;
    std::filesystem::permissions(file.string() + suffix,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ignored);
  }
  return true;
}

// There are three cases. If the demo mobile already exists, its merchant is kept and its password
// is reset only when one is configured; otherwise demo.password stays empty. If the store is
// empty, the demo merchant is created. If other merchants exist, there is no demo merchant and
// merchantNo stays empty. The result is then published to `demo`.
void PaymentServer::Impl::seedDemo() {
  platform::MutexLock lock(requestMutex);
  seedCaKeys(*db);
  DemoMerchant seeded;
  seeded.mobile = options.demoMobile;
  if (auto existing = merchantByMobile(options.demoMobile)) {
    seeded.merchantNo = textOf(*existing, "merchant_no");
    if (!options.demoPassword.empty()) {  // the flags reset the demo password
      db->execute("UPDATE merchants SET password_hash = ? WHERE mobile = ?",
                  {crypto::hashPassword(options.demoPassword), options.demoMobile});
      seeded.password = options.demoPassword;
    }
  } else if (db->queryInt("SELECT COUNT(*) FROM merchants") == 0) {
    // Without a configured password, a random six-digit one is made. It is kept only in `demo`;
    // the store holds just its hash.
    seeded.password = options.demoPassword.empty() ? crypto::randomDigits(6) : options.demoPassword;
    seeded.merchantNo = newMerchantNo();
    const double now = nowSeconds();
    db->execute(
        "INSERT INTO merchants (merchant_no, mobile, password_hash, open_status, pos_name, "
        "contacts, pos_addr, card_bank, pay_card_no, account_name, fee_rate, merchant_type, "
        "fee_max_amount, province, city, created_at) "
        "VALUES (?, ?, ?, '1', ?, ?, ?, ?, ?, ?, '0.50', '5300', '40', ?, ?, ?)",
        {seeded.merchantNo, seeded.mobile, crypto::hashPassword(seeded.password),
         std::string("Kuvaro演示商户"), std::string("演示联系人"), std::string("上海市浦东新区演示路1号"),
         std::string("演示银行"), std::string("622202******0001"), std::string("演示联系人"),
         std::string("上海市"), std::string("上海市"), static_cast<int64_t>(now)});
    // One settled withdrawal from yesterday so the settlement records show something.
    const double yesterday = now - 86400;
    // 10000 fen traded, 50 fee at the stored rate 0.005, 9950 settled. It is status 1, settled one
    // hour after creation.
    db->execute(
        "INSERT INTO settlements (merchant_no, withdrawal_id, trans_fen, settle_fen, fee_fen, "
        "return_rate, status, settle_type, create_time, create_date, settle_time) "
        "VALUES (?, NULL, 10000, 9950, 50, '0.005', 1, 'CASH', ?, ?, ?)",
        {seeded.merchantNo, timeText("%Y-%m-%d %H:%M:%S", yesterday),
         timeText("%Y-%m-%d", yesterday), timeText("%Y-%m-%d %H:%M:%S", yesterday + 3600)});
  } else {
    seeded.merchantNo.clear();
  }
  // stateMutex is taken while requestMutex is held, the order the header declares.
  platform::MutexLock state(stateMutex);
  demo = seeded;
}

std::optional<Database::Row> PaymentServer::Impl::merchantByMobile(const std::string& mobile) {
  return db->queryOne("SELECT * FROM merchants WHERE mobile = ?", {mobile});
}

std::optional<Database::Row> PaymentServer::Impl::merchantByNo(const std::string& merchantNo) {
  return db->queryOne("SELECT * FROM merchants WHERE merchant_no = ?", {merchantNo});
}

std::string PaymentServer::Impl::newMerchantNo() {
  // The next id is MAX(id) + 1. Next id 7 gives "8981" + ten zeros + "7", 15 characters. An id
  // longer than 11 digits gets no padding and the result grows longer.
  const int64_t next = db->queryInt("SELECT IFNULL(MAX(id), 0) + 1 FROM merchants");
  std::string digits = std::to_string(next);
  return "8981" + std::string(11 - std::min<size_t>(11, digits.size()), '0') + digits;
}

std::string PaymentServer::Impl::newOrderId() {
  // The current second to fourteen digits, plus the next trade id's last six digits zero-padded.
  // Next id 1234567 gives "...234567", 20 characters in all.
  const int64_t next = db->queryInt("SELECT IFNULL(MAX(id), 0) + 1 FROM trades");
  std::string digits = std::to_string(next % 1000000);
  return nowText("%Y%m%d%H%M%S") + std::string(6 - digits.size(), '0') + digits;
}

std::string PaymentServer::Impl::newDigits(size_t count) { return crypto::randomDigits(count); }

std::optional<Database::Row> PaymentServer::Impl::bindDevice(const std::string& sn,
                                                             const std::string& merchantNo,
                                                             Reply* refusal) {
  // The serial is checked for plain form and a length limit of 40 before any query uses it.
  if (!wire::isPlainId(sn, 40)) {
    *refusal = failure(code::kBadRequest, "终端编号错误");
    return std::nullopt;
  }
  // A known serial returns its row only for the merchant it is bound to. For any other merchant it
  // is refused with kNotAllowed.
  if (auto device = db->queryOne("SELECT * FROM devices WHERE sn = ?", {sn})) {
    if (textOf(*device, "merchant_no") != merchantNo) {
      *refusal = failure(code::kNotAllowed, "终端不属于该商户");
      return std::nullopt;
    }
    return device;
  }
  // A new terminal number is "6" plus the device count + 1, padded to seven digits. With 3 devices
  // bound the next is "60000004".
  const int64_t count = db->queryInt("SELECT COUNT(*) FROM devices");
  std::string digits = std::to_string(count + 1);
  const std::string terminalNo = "6" + std::string(7 - std::min<size_t>(7, digits.size()), '0') + digits;
  db->execute("INSERT INTO devices (sn, merchant_no, terminal_no) VALUES (?, ?, ?)",
              {sn, merchantNo, terminalNo});
  // The row is read back so the caller gets it exactly as stored.
  return db->queryOne("SELECT * FROM devices WHERE sn = ?", {sn});
}

std::string PaymentServer::Impl::deriveKey(const std::string& sn, std::string_view label,
                                           size_t length) const {
  // HMAC-SHA256 of "label|sn" under `secret`. The same serial and label always give the same key
  // while the secret is unchanged.
  std::string key = crypto::hmacSha256(secret, std::string(label) + "|" + sn);
  // The key is cut to `length` bytes, but never past the 32-byte digest. A request for 48 bytes
  // gets 32.
  key.resize(std::min(length, key.size()));
  return key;
}

int64_t PaymentServer::Impl::todaySalesFen(const std::string& merchantNo) {
  // Only successful card sales dated today count. Voids, reversed sales and WeChat trades are left
  // out, and the sum is 0 when there are none.
  return db->queryInt(
      "SELECT IFNULL(SUM(amount_fen), 0) FROM trades WHERE merchant_no = ? AND channel = 'card' "
      "AND trans_type = '消费' AND pay_status = '已成功' AND trans_date = ?",
      {merchantNo, today()});
}

int64_t PaymentServer::Impl::todayWithdrawnFen(const std::string& merchantNo) {
  // Sum of today's withdrawals, 0 when there are none.
  return db->queryInt(
      "SELECT IFNULL(SUM(cash_fen), 0) FROM withdrawals WHERE merchant_no = ? AND trans_date = ?",
      {merchantNo, today()});
}

std::optional<Database::Row> PaymentServer::Impl::activeMerchant(const std::string& merchantNo,
                                                                 const std::string& mobile,
                                                                 Reply* refusal) {
  // A merchant number takes precedence over the mobile. When both are given, the mobile must also
  // match that merchant.
  std::optional<Database::Row> merchant =
      !merchantNo.empty() ? merchantByNo(merchantNo) : merchantByMobile(mobile);
  // Both keys empty, an unknown merchant, or a mobile that does not belong to the named merchant
  // all get the same kNotFound reply.
  if (!merchant || (merchantNo.empty() && mobile.empty()) ||
      (!mobile.empty() && textOf(*merchant, "mobile") != mobile)) {
    *refusal = failure(code::kNotFound, "商户不存在");
    return std::nullopt;
  }
  // Only open_status "3" is refused here; every other status passes.
  if (textOf(*merchant, "open_status") == "3") {
    *refusal = failure(code::kRefused, "审核失败，请联系客服");
    return std::nullopt;
  }
  return merchant;
}

std::optional<std::string> PaymentServer::Impl::decryptText(const std::string& hex) const {
  // Nullopt when the server has no key pair; otherwise the result of decryptHex.
  return rsa ? rsa->decryptHex(hex) : std::nullopt;
}

}  // namespace sim
