/*
 * Wraps one platform SQLite handle behind a mutex, so execute, query and lastInsertId run one at a
 * time. Values reach each statement through bindAll, in order, and query returns every row as a
 * map from column name to its text. queryOne and queryInt build on query, and intOf and textOf
 * read single columns from a row.
 */
#include "sim/paymentserver/database.h"

#include <charconv>

#include "platform/foundation/mutex.h"

namespace sim {
namespace {

using platform::store::Statement;

void bindAll(Statement& stmt, const std::vector<Database::Param>& params) {
  for (size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers parameters from 1, so params[0] binds to ?1.
    const int index = static_cast<int>(i) + 1;
    if (const auto* n = std::get_if<int64_t>(&params[i])) {
      stmt.bindInt64(index, *n);
    } else if (const auto* s = std::get_if<std::string>(&params[i])) {
      stmt.bindText(index, *s);
    } else {
      // Only the nullptr_t alternative is left here, and it binds SQL NULL.
      stmt.bindNull(index);
    }
  }
}

}  // namespace

std::unique_ptr<Database> Database::open(const std::filesystem::path& file, platform::Error* error) {
  using platform::store::OpenFlags;
  auto db = platform::store::Database::open(file, OpenFlags::ReadWrite | OpenFlags::Create, error);
  if (!db) return nullptr;
  // A statement that meets a locked file retries for up to 2000 ms before it fails.
  db->setBusyTimeout(std::chrono::milliseconds(2000));
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<Database>(new Database(std::move(db)));
}

Database::~Database() = default;

bool Database::execute(std::string_view sql, const std::vector<Param>& params,
                       platform::Error* error) {
  platform::MutexLock lock(mutex_);
  if (params.empty()) return db_->execute(sql, error);
  auto stmt = db_->prepare(sql, error);
  if (!stmt) return false;
  bindAll(*stmt, params);
  return stmt->run(error);
}

std::vector<Database::Row> Database::query(std::string_view sql, const std::vector<Param>& params) {
  platform::MutexLock lock(mutex_);
  std::vector<Row> rows;
  // A statement that fails to prepare gives no rows, the same result as a query that matches
  // nothing.
  auto stmt = db_->prepare(sql);
  if (!stmt) return rows;
  bindAll(*stmt, params);
  while (stmt->step() == Statement::Step::Row) {
    Row row;
    const int columns = stmt->columnCount();
    // The map is keyed by name, so a repeated column name keeps only its last value.
    for (int c = 0; c < columns; ++c) row[stmt->columnName(c)] = stmt->columnText(c);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<Database::Row> Database::queryOne(std::string_view sql,
                                                const std::vector<Param>& params) {
  // The whole result is read, and only the first row is kept.
  auto rows = query(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

int64_t Database::queryInt(std::string_view sql, const std::vector<Param>& params,
                           int64_t fallback) {
  const auto row = queryOne(sql, params);
  if (!row || row->empty()) return fallback;
  int64_t value = fallback;
  // The map sorts by column name, so this is the first column alphabetically; in a one-column
  // query it is the only one.
  const std::string& text = row->begin()->second;
  // Text that is not a number leaves value at fallback; "12abc" parses its prefix and gives 12.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

int64_t Database::lastInsertId() {
  platform::MutexLock lock(mutex_);
  return db_->lastInsertRowId();
}

int64_t intOf(const Database::Row& row, std::string_view column) {
  const auto it = row.find(column);
  if (it == row.end()) return 0;
  int64_t value = 0;
  std::from_chars(it->second.data(), it->second.data() + it->second.size(), value);
  return value;
}

const std::string& textOf(const Database::Row& row, std::string_view column) {
  // This is static, so a reference to it stays valid after the call returns.
  static const std::string empty;
  const auto it = row.find(column);
  return it == row.end() ? empty : it->second;
}

}  // namespace sim
