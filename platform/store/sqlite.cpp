/*
 * Wraps the SQLite C API: Database owns a connection opened in serialized mode and hands out
 * Statements, each owning one prepared statement, and Transaction runs BEGIN on a Database and
 * ROLLBACK on destruction unless commit succeeded. Every failure becomes an Error of kErrorDomain
 * through errorOf, which prefers SQLite's own message over the generic text for the code. Bind
 * calls return nothing: the first failing bind is held in the Statement, and step reports it
 * instead of running, so a chain of binds needs one check. A Transaction keeps a reference to its
 * Database, which must outlive it.
 */
#include "platform/store/sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <utility>

namespace platform::store {
namespace {

// With no message, the description falls back to sqlite3_errstr, SQLite's generic text for the
// code, as errorOf(SQLITE_MISUSE, nullptr) gets.
Error errorOf(int code, const char* message) {
  return Error::withDescription(std::string(kErrorDomain), code, message ? message : sqlite3_errstr(code));
}

// Reads the connection's latest code and message, so it has to run right after the failing call,
// before another call on the connection replaces them.
Error errorOf(sqlite3* db) { return errorOf(sqlite3_errcode(db), sqlite3_errmsg(db)); }

void set(Error* out, Error error) {
  if (out) *out = std::move(error);
}

}  // namespace

// ---- Database

std::unique_ptr<Database> Database::open(const std::filesystem::path& path, OpenFlags flags, Error* error) {
  // Create is added only together with ReadWrite, so ReadOnly with Create opens an existing file
  // read-only.
  int mode = hasFlag(flags, OpenFlags::ReadWrite) ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  if (hasFlag(flags, OpenFlags::ReadWrite) && hasFlag(flags, OpenFlags::Create)) mode |= SQLITE_OPEN_CREATE;
  sqlite3* db = nullptr;
  // FULLMUTEX opens the connection serialized, which lets several threads share it.
  const int rc = sqlite3_open_v2(path.c_str(), &db, mode | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    set(error, db ? errorOf(db) : errorOf(rc, nullptr));
    sqlite3_close_v2(db);
    return nullptr;
  }
  return std::unique_ptr<Database>(new Database(db));
}

// Statements still alive keep the connection until they are finalized.
Database::~Database() { sqlite3_close_v2(db_); }

void Database::setBusyTimeout(std::chrono::milliseconds timeout) {
  // sqlite3_busy_timeout takes an int of milliseconds, so the count is clamped: a negative
  // duration becomes 0, failing at once, and anything longer waits INT_MAX ms.
  const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX);
  sqlite3_busy_timeout(db_, static_cast<int>(ms));
}

bool Database::execute(std::string_view sql, Error* error) {
  // sqlite3_exec needs NUL-terminated text and a string_view need not end in one, so the text is
  // copied.
  const std::string text(sql);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) set(error, errorOf(rc, message));
  sqlite3_free(message);
  return rc == SQLITE_OK;
}

std::optional<Statement> Database::prepare(std::string_view sql, Error* error) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    set(error, errorOf(db_));
    sqlite3_finalize(stmt);
    return std::nullopt;
  }
  // Text of only whitespace or comments compiles with SQLITE_OK yet yields no statement; that
  // becomes a MISUSE error, so a returned Statement always holds a handle.
  if (!stmt) {
    set(error, errorOf(SQLITE_MISUSE, "no statement in the SQL text"));
    return std::nullopt;
  }
  return Statement(stmt);
}

int64_t Database::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

int64_t Database::changes() const { return sqlite3_changes64(db_); }

Error Database::lastError() const { return errorOf(db_); }

// ---- Statement

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), bindError_(std::move(other.bindError_)) {}

// The held statement is finalized before taking the other's, and the other is left null so its
// destructor finalizes nothing; a self-move changes nothing.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    bindError_ = std::move(other.bindError_);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::noteBind(int rc) {
  if (rc != SQLITE_OK && !bindError_) bindError_ = errorOf(rc, nullptr);
}

Statement& Statement::bindText(int index, std::string_view text) {
  // A null pointer would bind NULL: empty text stays text.
  noteBind(sqlite3_bind_text64(stmt_, index, text.empty() ? "" : text.data(), text.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8));
  return *this;
}

Statement& Statement::bindInt64(int index, int64_t value) {
  noteBind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bindDouble(int index, double value) {
  noteBind(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bindBlob(int index, std::span<const uint8_t> data) {
  // An empty span may carry a null data pointer, which would bind NULL, so a zero-length blob is
  // bound explicitly.
  noteBind(data.empty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                        : sqlite3_bind_blob64(stmt_, index, data.data(), data.size(), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bindNull(int index) {
  noteBind(sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement::Step Statement::step(Error* error) {
  // A recorded bind failure fails every step without running the statement until clearBindings
  // drops it; reset alone keeps it.
  if (bindError_) {
    set(error, *bindError_);
    return Step::Failed;
  }
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return Step::Row;
  if (rc == SQLITE_DONE) return Step::Done;
  set(error, errorOf(sqlite3_db_handle(stmt_)));
  return Step::Failed;
}

bool Statement::run(Error* error) {
  for (;;) {
    switch (step(error)) {
      case Step::Row: continue;
      case Step::Done: return true;
      case Step::Failed: return false;
    }
  }
}

void Statement::reset() { sqlite3_reset(stmt_); }

void Statement::clearBindings() {
  sqlite3_clear_bindings(stmt_);
  bindError_.reset();
}

int Statement::columnCount() const { return sqlite3_column_count(stmt_); }

std::string Statement::columnName(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name ? name : "";
}

bool Statement::columnIsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

int64_t Statement::columnInt64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::columnDouble(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::columnText(int column) const {
  // The pointer first, then its length: the length call may convert the value.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
}

Bytes Statement::columnBlob(int column) const {
  // A NULL column and a zero-length blob both give a null pointer, so both read as empty bytes.
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
  return data ? Bytes(data, data + sqlite3_column_bytes(stmt_, column)) : Bytes();
}

// ---- Transaction

Transaction::Transaction(Database& db, Error* error) : db_(db) { active_ = db_.execute("BEGIN", error); }

Transaction::~Transaction() {
  if (active_) db_.execute("ROLLBACK");
}

bool Transaction::commit(Error* error) {
  if (!active_) {
    set(error, errorOf(SQLITE_MISUSE, "no transaction to commit"));
    return false;
  }
  // active_ stays true after a failed COMMIT, so the destructor then rolls the changes back.
  if (!db_.execute("COMMIT", error)) return false;
  active_ = false;
  return true;
}

}  // namespace platform::store
