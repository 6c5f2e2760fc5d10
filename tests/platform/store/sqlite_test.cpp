/*
 * Checks the SQLite store wrapper against an in-memory database. Values bound through a prepared
 * statement must come back unchanged, a Transaction left without commit must undo its writes, and
 * failures must fill a platform::Error with the SQLite result code and message. Each test opens
 * its own database through memoryDatabase, so no state passes between tests. count runs a COUNT(*)
 * query and returns -1 when the query cannot be prepared or gives no row.
 */
#include "platform/store/sqlite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace store = platform::store;
using platform::Bytes;
using store::OpenFlags;
using Step = store::Statement::Step;

namespace {

// Opening ":memory:" gives a private database that lives only as long as the returned handle.
// EXPECT is used rather than ASSERT because ASSERT can only be used in a function returning void,
// so every caller checks the pointer itself.
std::unique_ptr<store::Database> memoryDatabase() {
  platform::Error error;
  auto db = store::Database::open(":memory:", OpenFlags::ReadWrite | OpenFlags::Create, &error);
  EXPECT_TRUE(db) << error.localizedDescription();
  return db;
}

int64_t count(store::Database& db, std::string_view table) {
  // The table name is pasted into the SQL text, not bound, so only fixed names from the tests go
  // here.
  auto st = db.prepare("SELECT COUNT(*) FROM " + std::string(table));
  EXPECT_TRUE(st);
  // -1 can never be a real count, so a failed prepare or a missing row shows up as a mismatch in
  // the caller's EXPECT_EQ.
  if (!st || st->step() != Step::Row) return -1;
  return st->columnInt64(0);
}

}  // namespace

TEST(SQLiteStore, BoundValuesReadBackExactly) {
  auto db = memoryDatabase();
  ASSERT_TRUE(db);
  // Column n gets NULL and column e an empty blob, so that reading back can tell the two apart.
  ASSERT_TRUE(db->execute("CREATE TABLE t (s TEXT, i INTEGER, d REAL, b BLOB, n TEXT, e BLOB)"));
  // Quotes, a semicolon and a comment marker would break or change a statement built by joining
  // strings; bound as a parameter, the text must be stored exactly as given.
  const std::string text = "O'Brien \"商户\"; DROP TABLE t; --";
  // Zero bytes inside the value check that the blob is stored by its length and not cut at the
  // first zero.
  const Bytes blob{0x00, 0x27, 0x00, 0xFF};
  auto insert = db->prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)");
  ASSERT_TRUE(insert);
  // The bind calls return the statement, so they chain; parameter indexes start at 1.
  insert->bindText(1, text)
      .bindInt64(2, std::numeric_limits<int64_t>::min())
      .bindDouble(3, 0.1)
      .bindBlob(4, blob)
      .bindNull(5)
      .bindBlob(6, Bytes{});
  ASSERT_TRUE(insert->run());
  // The first row in a fresh table gets rowid 1.
  EXPECT_EQ(db->lastInsertRowId(), 1);
  // The same statement again after a reset, with one value changed.
  insert->reset();
  // reset keeps the earlier bindings, so only parameter 2 is rebound and the second row repeats
  // every other value.
  insert->bindInt64(2, std::numeric_limits<int64_t>::max());
  ASSERT_TRUE(insert->run());

  // Both rows hold the same text, so the WHERE clause matches each; ORDER BY rowid returns the min
  // row before the max row.
  auto select = db->prepare("SELECT s, i, d, b, n, e, typeof(e) FROM t WHERE s = ? ORDER BY rowid");
  ASSERT_TRUE(select);
  select->bindText(1, text);
  ASSERT_EQ(select->step(), Step::Row);
  EXPECT_EQ(select->columnName(0), "s");
  EXPECT_EQ(select->columnText(0), text);
  EXPECT_EQ(select->columnInt64(1), std::numeric_limits<int64_t>::min());
  // Exact equality works because the double is stored in a REAL column and read back without any
  // conversion.
  EXPECT_EQ(select->columnDouble(2), 0.1);
  EXPECT_EQ(select->columnBlob(3), blob);
  EXPECT_TRUE(select->columnIsNull(4));
  EXPECT_FALSE(select->columnIsNull(5));
  EXPECT_EQ(select->columnText(6), "blob");  // empty bytes stay a blob, not NULL
  ASSERT_EQ(select->step(), Step::Row);
  EXPECT_EQ(select->columnInt64(1), std::numeric_limits<int64_t>::max());
  // Done after the second row shows that exactly two rows matched.
  EXPECT_EQ(select->step(), Step::Done);
}

TEST(SQLiteStore, TransactionRollsBackUnlessCommitted) {
  auto db = memoryDatabase();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute("CREATE TABLE t (v INTEGER)"));
  {
    // The transaction begins when it is constructed; leaving this block without commit undoes the
    // insert.
    store::Transaction tx(*db);
    ASSERT_TRUE(tx.active());
    ASSERT_TRUE(db->execute("INSERT INTO t VALUES (1)"));
    // Inside the transaction, the same connection already sees its own uncommitted row.
    EXPECT_EQ(count(*db, "t"), 1);
  }
  // The destructor rolled the insert back.
  EXPECT_EQ(count(*db, "t"), 0);
  {
    store::Transaction tx(*db);
    ASSERT_TRUE(db->execute("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx.commit());
  }
  EXPECT_EQ(count(*db, "t"), 1);
}

TEST(SQLiteStore, FailuresCarrySQLiteMessage) {
  auto db = memoryDatabase();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->execute("CREATE TABLE t (v INTEGER NOT NULL)"));

  platform::Error error;
  // A misspelt keyword fails at prepare time, so prepare gives back a null statement.
  EXPECT_FALSE(db->prepare("SELEC v FROM t", &error));
  EXPECT_EQ(error.domain, store::kErrorDomain);
  EXPECT_EQ(error.code, 1);  // SQLITE_ERROR
  EXPECT_NE(error.localizedDescription().find("syntax error"), std::string::npos) << error.localizedDescription();

  // error is cleared before each case so that a message left from the case before cannot satisfy
  // the next check.
  error = {};
  EXPECT_FALSE(db->execute("INSERT INTO missing VALUES (1)", &error));
  EXPECT_NE(error.localizedDescription().find("no such table: missing"), std::string::npos);

  error = {};
  auto insert = db->prepare("INSERT INTO t VALUES (?)");
  ASSERT_TRUE(insert);
  insert->bindNull(1);
  // The NOT NULL violation surfaces only when the statement runs, not when NULL is bound.
  EXPECT_FALSE(insert->run(&error));
  EXPECT_EQ(error.code, 19);  // SQLITE_CONSTRAINT
  EXPECT_NE(error.localizedDescription().find("NOT NULL"), std::string::npos) << error.localizedDescription();

  error = {};
  // reset and clearBindings together return the statement to a fresh state before the bad bind.
  insert->reset();
  insert->clearBindings();
  insert->bindInt64(7, 1);  // no such parameter: the step reports it
  EXPECT_EQ(insert->step(&error), Step::Failed);
  EXPECT_EQ(error.code, 25);  // SQLITE_RANGE
  // None of the failed inserts left a row behind.
  EXPECT_EQ(count(*db, "t"), 0);

  error = {};
  // ReadOnly without Create, on a path in a folder that does not exist, cannot open. The wording
  // of the message comes from SQLite, so the test only checks that there is one.
  EXPECT_FALSE(store::Database::open("/nonexistent-folder/x.sqlite", OpenFlags::ReadOnly, &error));
  EXPECT_EQ(error.domain, store::kErrorDomain);
  EXPECT_FALSE(error.localizedDescription().empty());
}
