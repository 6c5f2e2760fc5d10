#pragma once
// The coordinator of an entity store: one SQLite file kept in the shape of a
// model, shared by the contexts that work on it.
//
// Each entity is a table of its name with a row number "_pk" and one column
// per attribute. Opening a store brings it up to the model: missing tables
// and columns are added and existing rows kept (the migration a grown model
// needs; a column the model no longer has is left alone). A file that cannot
// be opened as such a store is deleted and made anew once: the store is taken
// to be a cache of what can be had again, and a log line says so (without
// anything the file held).
//
// Every statement goes through here, one caller at a time, with values
// bound: the SQL text holds only identifiers from the model.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/foundation/mutex.h"
#include "platform/foundation/value.h"
#include "platform/store/model.h"
#include "platform/store/sqlite.h"

namespace platform::store {

class Coordinator {
 public:
  explicit Coordinator(std::shared_ptr<const Model> model);
  Coordinator(const Coordinator&) = delete;
  Coordinator& operator=(const Coordinator&) = delete;

  const std::shared_ptr<const Model>& model() const { return model_; }

  // Opens the store at `path` (made when missing), as described above. False
  // and the error of the second attempt when it cannot be had even anew.
  bool addStore(const std::filesystem::path& path, Error* error = nullptr);
  bool hasStore() const;
  std::filesystem::path storePath() const;

  // ---- used by the contexts

  struct Row {
    int64_t primaryKey = 0;
    Dictionary values;  // every attribute, transformable ones turned back
  };
  // The rows matching a resolved predicate (all without one), by row number.
  std::optional<std::vector<Row>> fetchRows(const Entity& entity, const std::optional<Predicate>& resolved,
                                            Error* error = nullptr);
  std::optional<Row> fetchRow(const Entity& entity, int64_t primaryKey, Error* error = nullptr);
  std::optional<int64_t> countRows(const Entity& entity, const std::optional<Predicate>& resolved,
                                   Error* error = nullptr);

  struct Changes {
    struct Insert {
      const Entity* entity;
      Dictionary values;
    };
    struct Update {
      const Entity* entity;
      int64_t primaryKey;
      Dictionary values;  // the changed attributes only
    };
    struct Delete {
      const Entity* entity;
      int64_t primaryKey;
    };
    std::vector<Insert> inserts;
    std::vector<Update> updates;
    std::vector<Delete> deletes;
    bool empty() const { return inserts.empty() && updates.empty() && deletes.empty(); }
  };
  // All or nothing, in one transaction; the row numbers of the inserts, in
  // their order.
  std::optional<std::vector<int64_t>> apply(const Changes& changes, Error* error = nullptr);

 private:
  bool openLocked(const std::filesystem::path& path, Error* error) REQUIRES(mutex_);

  const std::shared_ptr<const Model> model_;
  mutable Mutex mutex_;
  std::unique_ptr<Database> db_ GUARDED_BY(mutex_) PT_GUARDED_BY(mutex_);
  std::filesystem::path path_ GUARDED_BY(mutex_);
};

}  // namespace platform::store
