#pragma once
// The server's state in SQLite, over the platform's SQLite layer (storage is
// not what the peer tests, so it shares that code). Every statement takes its
// values as bound parameters; SQL text is never built from request data.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/mutex.h"
#include "platform/store/sqlite.h"

namespace sim {

class Database {
 public:
  using Param = std::variant<std::nullptr_t, int64_t, std::string>;
  // One result row: column name to its value as text ("" for NULL).
  using Row = std::map<std::string, std::string, std::less<>>;

  static std::unique_ptr<Database> open(const std::filesystem::path& file,
                                        platform::Error* error = nullptr);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // One statement (or, without parameters, a script of several).
  bool execute(std::string_view sql, const std::vector<Param>& params = {},
               platform::Error* error = nullptr);
  std::vector<Row> query(std::string_view sql, const std::vector<Param>& params = {});
  std::optional<Row> queryOne(std::string_view sql, const std::vector<Param>& params = {});
  // The value of a one-column query as an integer, or fallback when there is no row.
  int64_t queryInt(std::string_view sql, const std::vector<Param>& params = {},
                   int64_t fallback = 0);
  int64_t lastInsertId();

 private:
  explicit Database(std::unique_ptr<platform::store::Database> db) : db_(std::move(db)) {}
  platform::Mutex mutex_;
  std::unique_ptr<platform::store::Database> db_ PT_GUARDED_BY(mutex_);
};

// A row's column as an integer (0 when empty or not a number).
int64_t intOf(const Database::Row& row, std::string_view column);
const std::string& textOf(const Database::Row& row, std::string_view column);

}  // namespace sim
