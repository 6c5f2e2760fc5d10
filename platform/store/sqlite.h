#pragma once
// A small RAII layer over SQLite: a connection opened with flags, prepared
// statements with bound parameters and typed column reads, transactions that
// roll back unless committed, and the busy time-out.
//
// Failures are platform::Error values of kErrorDomain: the code is SQLite's
// primary result code, the description SQLite's message. Values always travel
// as bound parameters; nothing here pastes values into SQL text.
//
// A connection may be used from several threads (it is opened serialized); a
// statement belongs to one thread at a time, and a caller that interleaves
// statements from several threads keeps its own lock around each use.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/error.h"
#include "platform/foundation/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform::store {

inline constexpr std::string_view kErrorDomain = "platform.store";

enum class OpenFlags : unsigned {
  ReadOnly = 1u << 0,
  ReadWrite = 1u << 1,
  Create = 1u << 2,  // with ReadWrite: make the file when it is missing
};
constexpr OpenFlags operator|(OpenFlags a, OpenFlags b) {
  return static_cast<OpenFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool hasFlag(OpenFlags set, OpenFlags flag) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(flag)) != 0;
}

class Statement;

class Database {
 public:
  // The database at `path` (":memory:" for one that lives in memory); nullptr
  // and the error when it cannot be opened.
  static std::unique_ptr<Database> open(const std::filesystem::path& path, OpenFlags flags,
                                        Error* error = nullptr);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // How long a statement waits for another connection's lock before it fails
  // as busy; zero fails at once.
  void setBusyTimeout(std::chrono::milliseconds timeout);

  // Runs SQL text of one or more statements that take no parameters.
  bool execute(std::string_view sql, Error* error = nullptr);
  // The first statement of the text, ready for binding; nullopt and the error
  // when it does not compile or the text holds no statement.
  std::optional<Statement> prepare(std::string_view sql, Error* error = nullptr);

  // The row id of the latest successful insert on this connection.
  int64_t lastInsertRowId() const;
  // Rows changed by the latest insert, update or delete.
  int64_t changes() const;
  // The connection's latest failure.
  Error lastError() const;

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

class Statement {
 public:
  enum class Step { Row, Done, Failed };

  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  // Parameters count from 1 as in SQL. A bind that fails is reported by the
  // next step.
  Statement& bindText(int index, std::string_view text);
  Statement& bindInt64(int index, int64_t value);
  Statement& bindDouble(int index, double value);
  // An empty blob binds a zero-length blob, not NULL.
  Statement& bindBlob(int index, std::span<const uint8_t> data);
  Statement& bindNull(int index);

  // One step: a row is ready to read, the statement is done, or it failed.
  Step step(Error* error = nullptr);
  // Steps to the end, dropping any rows: true when it finished without failure.
  bool run(Error* error = nullptr);
  // Back to the start to run again; the bound values stay.
  void reset();
  void clearBindings();

  // Columns of the current row count from 0. A NULL reads as 0, "" or empty bytes.
  int columnCount() const;
  std::string columnName(int column) const;
  bool columnIsNull(int column) const;
  int64_t columnInt64(int column) const;
  double columnDouble(int column) const;
  std::string columnText(int column) const;
  Bytes columnBlob(int column) const;

 private:
  friend class Database;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  void noteBind(int rc);
  sqlite3_stmt* stmt_;
  std::optional<Error> bindError_;
};

// BEGIN when made; ROLLBACK when it goes without a successful commit().
class Transaction {
 public:
  // Check with active(): a transaction that could not begin holds nothing.
  explicit Transaction(Database& db, Error* error = nullptr);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool active() const { return active_; }
  // False and the error when the commit fails; the changes are then rolled
  // back when the transaction goes.
  bool commit(Error* error = nullptr);

 private:
  Database& db_;
  bool active_ = false;
};

}  // namespace platform::store
