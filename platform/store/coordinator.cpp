/*
 * Keeps one SQLite database behind a mutex and maps each model entity onto a table of the same
 * name. Each table has an autoincrement primary-key column plus one column per attribute. Opening
 * checks the schema in one transaction and adds missing tables, columns and indexes; a store that
 * cannot be opened is replaced by an empty one. Reads build SELECT or count statements from a
 * resolved predicate and bind parameters by attribute type. apply writes a batch of inserts,
 * updates and deletes in one transaction and returns the new primary keys in insert order.
 */
#include "platform/store/coordinator.h"

#include <set>
#include <string>
#include <utility>

#include "platform/foundation/files.h"
#include "platform/foundation/log.h"
#include "platform/store/failures.h"
#include "platform/store/value_transformer.h"

namespace platform::store {
namespace {

constexpr std::string_view kLogTag = "store";
// The primary-key column of every table made here; opening refuses an existing table that lacks
// it.
constexpr std::string_view kRowColumn = "_pk";
// How long a statement waits on a database locked by another connection before it fails.
constexpr std::chrono::milliseconds kBusyTimeout{5000};

// Names come from a checked model (letters, digits, '_'), so quoting is all
// they need.
std::string sqlName(std::string_view identifier) { return "\"" + std::string(identifier) + "\""; }

// Booleans are stored as 0 or 1 integers and dates as REAL.
const char* columnType(AttributeType type) {
  switch (type) {
    case AttributeType::String: return "TEXT";
    case AttributeType::Integer:
    case AttributeType::Boolean: return "INTEGER";
    case AttributeType::Double:
    case AttributeType::Date: return "REAL";
    case AttributeType::Binary:
    case AttributeType::Transformable: return "BLOB";
  }
  // Reached only for a value outside the enumerators.
  return "BLOB";
}

// Binds a value already normalized for its attribute (transformable ones
// already turned into bytes).
void bindValue(Statement& st, int index, AttributeType type, const Value& value) {
  if (value.isNull()) {
    st.bindNull(index);
    return;
  }
  switch (type) {
    case AttributeType::String: st.bindText(index, value.asString()); break;
    case AttributeType::Integer: st.bindInt64(index, value.asInt()); break;
    case AttributeType::Boolean: st.bindInt64(index, value.asBool() ? 1 : 0); break;
    case AttributeType::Double: st.bindDouble(index, value.asDouble()); break;
    // A Date value binds its seconds field; any other value binds as a double.
    case AttributeType::Date: st.bindDouble(index, value.date() ? value.date()->secondsSince1970 : value.asDouble()); break;
    case AttributeType::Binary:
    case AttributeType::Transformable:
      // A value without bytes in a binary or transformable column binds NULL.
      if (value.bytes())
        st.bindBlob(index, *value.bytes());
      else
        st.bindNull(index);
      break;
  }
}

std::optional<Value> toStored(const Attribute& attribute, const Value& value, Error* error) {
  // Only non-null transformable values are changed; every other value goes to the store as it is.
  if (attribute.type != AttributeType::Transformable || value.isNull()) return value;
  auto transformer = ValueTransformer::valueTransformerForName(attribute.valueTransformerName);
  if (!transformer) {
    fail(error, kValueNotAcceptedCode, "no value transformer named " + attribute.valueTransformerName);
    return std::nullopt;
  }
  auto stored = transformer->transformedValue(value, error);
  // When the transformer returns nothing, its own error stands. A result that is not bytes gets
  // kValueNotAcceptedCode.
  if (!stored || !stored->isBytes()) {
    if (stored) fail(error, kValueNotAcceptedCode, attribute.valueTransformerName + " made no bytes");
    return std::nullopt;
  }
  return stored;
}

Value readColumn(const Statement& st, int column, const Attribute& attribute) {
  // NULL reads as an empty Value for every type.
  if (st.columnIsNull(column)) return Value();
  switch (attribute.type) {
    case AttributeType::String: return Value(st.columnText(column));
    case AttributeType::Integer: return Value(st.columnInt64(column));
    case AttributeType::Boolean: return Value(st.columnInt64(column) != 0);
    case AttributeType::Double: return Value(st.columnDouble(column));
    case AttributeType::Date: return Value(Date{st.columnDouble(column)});
    case AttributeType::Binary: return Value(st.columnBlob(column));
    case AttributeType::Transformable: break;
  }
  // Transformable columns run the named transformer in reverse. A missing or one-way transformer,
  // or a failed reverse, logs a warning and reads as null, so one bad value does not fail the
  // whole fetch.
  auto transformer = ValueTransformer::valueTransformerForName(attribute.valueTransformerName);
  if (!transformer || !transformer->allowsReverseTransformation()) {
    log::warning(kLogTag, "no value transformer " + attribute.valueTransformerName + " to read " + attribute.name);
    return Value();
  }
  Error error;
  auto value = transformer->reverseTransformedValue(Value(st.columnBlob(column)), &error);
  if (!value) {
    log::warning(kLogTag, "a stored " + attribute.name + " does not read back: " + error.localizedDescription());
    return Value();
  }
  return *value;
}

// SQL for a resolved predicate. Every comparison answers 0 or 1, never NULL,
// so "not" and notIn are the plain negations the in-memory evaluation uses.
void appendPredicate(const Entity& entity, const Predicate& p, std::string& sql,
                     std::vector<std::pair<const Attribute*, Value>>& params) {
  using Op = Predicate::Operator;
  switch (p.kind) {
    case Predicate::Kind::And:
    case Predicate::Kind::Or: {
      // An empty And is written as the literal true 1, and an empty Or as the literal false 0.
      if (p.operands.empty()) {
        sql += p.kind == Predicate::Kind::And ? "1" : "0";
        return;
      }
      sql += "(";
      for (size_t i = 0; i < p.operands.size(); ++i) {
        if (i) sql += p.kind == Predicate::Kind::And ? " AND " : " OR ";
        appendPredicate(entity, p.operands[i], sql, params);
      }
      sql += ")";
      return;
    }
    case Predicate::Kind::Not:
      sql += "(NOT ";
      // Not uses only its first operand.
      appendPredicate(entity, p.operands.front(), sql, params);
      sql += ")";
      return;
    case Predicate::Kind::Comparison:
      break;
  }
  const Attribute* attribute = entity.attribute(p.attribute);
  const std::string column = sqlName(p.attribute);
  if (p.op == Op::In || p.op == Op::NotIn) {
    // In and NotIn take an array value. Each element becomes its own `?`, bound with the
    // attribute's type.
    const Array& list = *p.value.array();
    // SQL cannot write an empty IN (), so an empty list is written as a literal: In matches
    // nothing and NotIn matches everything.
    if (list.empty()) {
      sql += p.op == Op::In ? "0" : "1";
      return;
    }
    // Example: age In [1, 2] gives COALESCE("age" IN (?, ?), 0), and NotIn wraps that in (NOT
    // ...). A NULL column makes IN yield NULL, which COALESCE turns into 0.
    sql += p.op == Op::In ? "COALESCE(" : "(NOT COALESCE(";
    sql += column + " IN (";
    for (size_t i = 0; i < list.size(); ++i) {
      sql += i ? ", ?" : "?";
      params.emplace_back(attribute, list[i]);
    }
    sql += p.op == Op::In ? "), 0)" : "), 0))";
    return;
  }
  // IS and IS NOT treat NULL as an ordinary value, so equality with a null parameter matches null
  // columns. The ordering operators yield NULL when either side is null, and COALESCE makes that
  // 0.
  const char* op = "IS";
  switch (p.op) {
    case Op::Equal: op = "IS"; break;
    case Op::NotEqual: op = "IS NOT"; break;
    case Op::Less: op = "<"; break;
    case Op::LessOrEqual: op = "<="; break;
    case Op::Greater: op = ">"; break;
    case Op::GreaterOrEqual: op = ">="; break;
    default: break;
  }
  sql += "COALESCE(" + column + " " + op + " ?, 0)";
  // Parameters are appended in the same left-to-right order as their `?` marks in the SQL.
  params.emplace_back(attribute, p.value);
}

std::string selectColumns(const Entity& entity) {
  // Column 0 is the primary key and column i+1 is attribute i, the layout that readRow relies on.
  std::string sql = "SELECT " + sqlName(kRowColumn);
  for (const auto& a : entity.attributes) sql += ", " + sqlName(a.name);
  return sql + " FROM " + sqlName(entity.name);
}

Coordinator::Row readRow(const Statement& st, const Entity& entity) {
  Coordinator::Row row;
  row.primaryKey = st.columnInt64(0);
  for (size_t i = 0; i < entity.attributes.size(); ++i)
    row.values.appendNew(entity.attributes[i].name, readColumn(st, static_cast<int>(i) + 1, entity.attributes[i]));
  return row;
}

// Removes the database file and its journal, write-ahead-log and shared-memory companions, and
// returns whether any of them was removed.
bool removeStoreFiles(const std::filesystem::path& path) {
  bool removed = false;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::filesystem::path file = path;
    file += suffix;
    // Files only: a folder at the store's path is never taken for a store.
    auto info = files::itemInfo(file);
    // remove comes first in the `||`, so every suffix is tried even after an earlier file has been
    // removed.
    if (info && !info->isDirectory) removed = files::remove(file) || removed;
  }
  return removed;
}

}  // namespace

Coordinator::Coordinator(std::shared_ptr<const Model> model) : model_(std::move(model)) {}

bool Coordinator::hasStore() const {
  MutexLock lock(mutex_);
  return db_ != nullptr;
}

std::filesystem::path Coordinator::storePath() const {
  MutexLock lock(mutex_);
  return path_;
}

bool Coordinator::addStore(const std::filesystem::path& path, Error* error) {
  MutexLock lock(mutex_);
  if (!model_) {
    fail(error, kModelNotFoundCode, "a store needs a model");
    return false;
  }
  Error first;
  // Holds mutex_ across both attempts. After a failure the store's files are deleted and opening
  // is tried once more, so the error reported is the second attempt's.
  if (openLocked(path, &first)) return true;
  log::warning(kLogTag, "the store " + path.filename().string() + " could not be opened (" +
                            first.localizedDescription() + "); making an empty one in its place");
  removeStoreFiles(path);
  return openLocked(path, error);
}

bool Coordinator::openLocked(const std::filesystem::path& path, Error* error) {
  auto db = Database::open(path, OpenFlags::ReadWrite | OpenFlags::Create, error);
  if (!db) return false;
  db->setBusyTimeout(kBusyTimeout);
  // Opening reads nothing: the first statement finds a file that is no database.
  if (!db->execute("SELECT count(*) FROM sqlite_master", error)) return false;
  {
    // Any failed step returns before the commit and before db_ is set, so a failed open leaves the
    // coordinator as it was.
    Transaction transaction(*db, error);
    if (!transaction.active()) return false;
    for (const Entity& entity : model_->entities()) {
      auto columns = db->prepare("SELECT name FROM pragma_table_info(?)", error);
      if (!columns) return false;
      columns->bindText(1, entity.name);
      std::set<std::string> existing;
      for (;;) {
        const auto step = columns->step(error);
        if (step == Statement::Step::Failed) return false;
        if (step == Statement::Step::Done) break;
        existing.insert(columns->columnText(0));
      }
      if (existing.empty()) {
        std::string sql = "CREATE TABLE " + sqlName(entity.name) + " (" + sqlName(kRowColumn) +
                          " INTEGER PRIMARY KEY AUTOINCREMENT";
        for (const auto& a : entity.attributes) sql += ", " + sqlName(a.name) + " " + columnType(a.type);
        if (!db->execute(sql + ")", error)) return false;
      } else {
        // A table that lacks the primary-key column is refused, not altered.
        if (!existing.contains(std::string(kRowColumn))) {
          fail(error, kModelInvalidCode, "the table " + entity.name + " was not made by this store");
          return false;
        }
        // Attributes new to the model are added as columns. Columns the model no longer has are
        // left in place.
        for (const auto& a : entity.attributes) {
          if (existing.contains(a.name)) continue;
          if (!db->execute("ALTER TABLE " + sqlName(entity.name) + " ADD COLUMN " + sqlName(a.name) + " " +
                               columnType(a.type),
                           error))
            return false;
        }
      }
      for (const auto& a : entity.attributes) {
        if (!a.indexed) continue;
        // Index names join the entity and attribute names, and IF NOT EXISTS keeps a reopen from
        // making an index twice.
        if (!db->execute("CREATE INDEX IF NOT EXISTS " + sqlName("_idx_" + entity.name + "_" + a.name) + " ON " +
                             sqlName(entity.name) + " (" + sqlName(a.name) + ")",
                         error))
          return false;
      }
    }
    if (!transaction.commit(error)) return false;
  }
  // Only a database whose schema passed every check and was committed becomes the open store.
  db_ = std::move(db);
  path_ = path;
  return true;
}

std::optional<std::vector<Coordinator::Row>> Coordinator::fetchRows(const Entity& entity,
                                                                    const std::optional<Predicate>& resolved,
                                                                    Error* error) {
  // The SQL is built before the lock is taken; binding waits until the statement is prepared.
  std::string sql = selectColumns(entity);
  std::vector<std::pair<const Attribute*, Value>> params;
  if (resolved) {
    sql += " WHERE ";
    appendPredicate(entity, *resolved, sql, params);
  }
  // Rows always come back in primary-key order, which the context's fetch merge relies on.
  sql += " ORDER BY " + sqlName(kRowColumn);
  MutexLock lock(mutex_);
  if (!db_) {
    fail(error, kStoreUnavailableCode, "no store is open");
    return std::nullopt;
  }
  auto st = db_->prepare(sql, error);
  if (!st) return std::nullopt;
  for (size_t i = 0; i < params.size(); ++i)
    bindValue(*st, static_cast<int>(i) + 1, params[i].first->type, params[i].second);
  std::vector<Row> rows;
  for (;;) {
    const auto step = st->step(error);
    if (step == Statement::Step::Failed) return std::nullopt;
    if (step == Statement::Step::Done) return rows;
    rows.push_back(readRow(*st, entity));
  }
}

std::optional<Coordinator::Row> Coordinator::fetchRow(const Entity& entity, int64_t primaryKey, Error* error) {
  MutexLock lock(mutex_);
  if (!db_) {
    fail(error, kStoreUnavailableCode, "no store is open");
    return std::nullopt;
  }
  auto st = db_->prepare(selectColumns(entity) + " WHERE " + sqlName(kRowColumn) + " = ?", error);
  if (!st) return std::nullopt;
  st->bindInt64(1, primaryKey);
  const auto step = st->step(error);
  // A Done step means there is no such row, reported as kObjectNotFoundCode; a Failed step keeps
  // whatever error the step reported.
  if (step == Statement::Step::Row) return readRow(*st, entity);
  if (step == Statement::Step::Done)
    fail(error, kObjectNotFoundCode, "no " + entity.name + " " + std::to_string(primaryKey) + " in the store");
  return std::nullopt;
}

std::optional<int64_t> Coordinator::countRows(const Entity& entity, const std::optional<Predicate>& resolved,
                                              Error* error) {
  std::string sql = "SELECT count(*) FROM " + sqlName(entity.name);
  std::vector<std::pair<const Attribute*, Value>> params;
  if (resolved) {
    sql += " WHERE ";
    appendPredicate(entity, *resolved, sql, params);
  }
  MutexLock lock(mutex_);
  if (!db_) {
    fail(error, kStoreUnavailableCode, "no store is open");
    return std::nullopt;
  }
  auto st = db_->prepare(sql, error);
  if (!st) return std::nullopt;
  for (size_t i = 0; i < params.size(); ++i)
    bindValue(*st, static_cast<int>(i) + 1, params[i].first->type, params[i].second);
  // count(*) always yields exactly one row, so any other step result is treated as a failure.
  if (st->step(error) != Statement::Step::Row) return std::nullopt;
  return st->columnInt64(0);
}

std::optional<std::vector<int64_t>> Coordinator::apply(const Changes& changes, Error* error) {
  MutexLock lock(mutex_);
  if (!db_) {
    fail(error, kStoreUnavailableCode, "no store is open");
    return std::nullopt;
  }
  // Every insert, update and delete shares one transaction, and any early return skips the commit.
  Transaction transaction(*db_, error);
  if (!transaction.active()) return std::nullopt;
  std::vector<int64_t> inserted;
  for (const auto& insert : changes.inserts) {
    const Entity& entity = *insert.entity;
    std::string sql = "INSERT INTO " + sqlName(entity.name);
    // An entity without attributes inserts a row that holds only its primary key.
    if (entity.attributes.empty()) {
      sql += " DEFAULT VALUES";
    } else {
      std::string names, marks;
      for (const auto& a : entity.attributes) {
        names += (names.empty() ? "" : ", ") + sqlName(a.name);
        marks += marks.empty() ? "?" : ", ?";
      }
      sql += " (" + names + ") VALUES (" + marks + ")";
    }
    auto st = db_->prepare(sql, error);
    if (!st) return std::nullopt;
    for (size_t i = 0; i < entity.attributes.size(); ++i) {
      const Attribute& a = entity.attributes[i];
      // Transformable values are turned into bytes first; a failed transform aborts the whole
      // batch.
      auto stored = toStored(a, insert.values.get(a.name), error);
      if (!stored) return std::nullopt;
      bindValue(*st, static_cast<int>(i) + 1, a.type, *stored);
    }
    if (!st->run(error)) return std::nullopt;
    // lastInsertRowId gives the key just assigned, so the keys come back in the same order as
    // changes.inserts.
    inserted.push_back(db_->lastInsertRowId());
  }
  for (const auto& update : changes.updates) {
    const Entity& entity = *update.entity;
    std::vector<std::pair<const Attribute*, Value>> params;
    std::string sets;
    for (const auto& [name, value] : update.values) {
      const Attribute* a = entity.attribute(name);
      // Keys the entity has no attribute for are skipped; an update left with no keys writes
      // nothing.
      if (!a) continue;
      auto stored = toStored(*a, value, error);
      if (!stored) return std::nullopt;
      sets += (sets.empty() ? "" : ", ") + sqlName(a->name) + " = ?";
      params.emplace_back(a, std::move(*stored));
    }
    if (params.empty()) continue;
    auto st = db_->prepare("UPDATE " + sqlName(entity.name) + " SET " + sets + " WHERE " + sqlName(kRowColumn) + " = ?",
                           error);
    if (!st) return std::nullopt;
    for (size_t i = 0; i < params.size(); ++i)
      bindValue(*st, static_cast<int>(i) + 1, params[i].first->type, params[i].second);
    // The primary key binds after the SET parameters, as the last `?`.
    st->bindInt64(static_cast<int>(params.size()) + 1, update.primaryKey);
    if (!st->run(error)) return std::nullopt;
  }
  for (const auto& remove : changes.deletes) {
    auto st = db_->prepare("DELETE FROM " + sqlName(remove.entity->name) + " WHERE " + sqlName(kRowColumn) + " = ?",
                           error);
    if (!st) return std::nullopt;
    st->bindInt64(1, remove.primaryKey);
    if (!st->run(error)) return std::nullopt;
  }
  // Only the commit makes the batch visible; the keys are returned only after it succeeds.
  if (!transaction.commit(error)) return std::nullopt;
  return inserted;
}

}  // namespace platform::store
