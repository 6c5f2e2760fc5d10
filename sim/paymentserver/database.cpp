#include "sim/paymentserver/database.h"

#include <sqlite3.h>

#include <charconv>

namespace sim {
namespace {

struct StatementFree {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFree>;

bool bindAll(sqlite3_stmt* stmt, const std::vector<Database::Param>& params) {
  for (size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    if (const auto* n = std::get_if<int64_t>(&params[i])) {
      rc = sqlite3_bind_int64(stmt, index, *n);
    } else if (const auto* s = std::get_if<std::string>(&params[i])) {
      rc = sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(stmt, index);
    }
    if (rc != SQLITE_OK) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<Database> Database::open(const std::filesystem::path& file, platform::Error* error) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    if (error) {
      *error = platform::Error::withDescription("KuvaroSandbox.sqlite", rc,
                                                db ? sqlite3_errmsg(db) : "cannot open database");
    }
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 2000);
  return std::unique_ptr<Database>(new Database(db));
}

Database::~Database() { sqlite3_close(db_); }

platform::Error Database::lastError() const {
  return platform::Error::withDescription("KuvaroSandbox.sqlite", sqlite3_errcode(db_),
                                          sqlite3_errmsg(db_));
}

bool Database::execute(std::string_view sql, const std::vector<Param>& params,
                       platform::Error* error) {
  std::lock_guard lock(mutex_);
  if (params.empty()) {
    const std::string script(sql);
    if (sqlite3_exec(db_, script.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      if (error) *error = lastError();
      return false;
    }
    return true;
  }
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    if (error) *error = lastError();
    return false;
  }
  Statement stmt(raw);
  if (!bindAll(stmt.get(), params) || sqlite3_step(stmt.get()) != SQLITE_DONE) {
    if (error) *error = lastError();
    return false;
  }
  return true;
}

std::vector<Database::Row> Database::query(std::string_view sql, const std::vector<Param>& params) {
  std::lock_guard lock(mutex_);
  std::vector<Row> rows;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    return rows;
  }
  Statement stmt(raw);
  if (!bindAll(stmt.get(), params)) return rows;
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
    Row row;
    const int columns = sqlite3_column_count(stmt.get());
    for (int c = 0; c < columns; ++c) {
      const auto* text = sqlite3_column_text(stmt.get(), c);
      const int length = sqlite3_column_bytes(stmt.get(), c);
      row[sqlite3_column_name(stmt.get(), c)] =
          text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(length))
               : std::string();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<Database::Row> Database::queryOne(std::string_view sql,
                                                const std::vector<Param>& params) {
  auto rows = query(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

int64_t Database::queryInt(std::string_view sql, const std::vector<Param>& params,
                           int64_t fallback) {
  const auto row = queryOne(sql, params);
  if (!row || row->empty()) return fallback;
  int64_t value = fallback;
  const std::string& text = row->begin()->second;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

int64_t Database::lastInsertId() {
  std::lock_guard lock(mutex_);
  return sqlite3_last_insert_rowid(db_);
}

int64_t intOf(const Database::Row& row, std::string_view column) {
  const auto it = row.find(column);
  if (it == row.end()) return 0;
  int64_t value = 0;
  std::from_chars(it->second.data(), it->second.data() + it->second.size(), value);
  return value;
}

const std::string& textOf(const Database::Row& row, std::string_view column) {
  static const std::string empty;
  const auto it = row.find(column);
  return it == row.end() ? empty : it->second;
}

}  // namespace sim
