/*
 * Runs the sqlite wrapper against real database files, each test in its own temporary directory,
 * so no state passes from one test to the next. In each test the directory object is declared
 * before the connections, so C++ closes the connections first and drops the directory last.
 * Results are checked with ASSERT before they are dereferenced where a failure would leave nothing
 * to read. Rows are then read back through a second statement to see what SQLite really stored.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sqlite/sqlite.hpp>
#include <testkit/temp_dir.hpp>

namespace {

using sqlite::Connection;
using sqlite::Transaction;

// A failed open shows up with SQLite's error text. The timeout matters only when two connections
// compete for one file, so most callers keep the default.
Connection open_db(const std::filesystem::path& p, std::chrono::milliseconds busy = sqlite::kDefaultBusyTimeout) {
  auto c = Connection::open(p, {.busy_timeout = busy});
  EXPECT_TRUE(c) << c.error().text();
  return std::move(*c);
}

// An aggregate without GROUP BY yields one row even for an empty table, so the single step must
// find a row. The table has to be called t.
std::int64_t count_rows(Connection& c) {
  auto st = c.prepare("SELECT COUNT(*) FROM t");
  EXPECT_TRUE(st);
  EXPECT_TRUE(*st->step());
  return st->column_int64(0);
}

TEST(Sqlite, BoundTextIsDataNeverSqlAndStatementsAreReused) {
  testkit::TempDir dir;
  auto db = open_db(dir / "a.db");
  ASSERT_TRUE(db.exec("CREATE TABLE t (k TEXT, v REAL, b BLOB, n INTEGER)"));
  auto ins = db.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4)");
  ASSERT_TRUE(ins);
  const std::string evil = "x'); DROP TABLE t; --";
  const std::byte bytes[] = {std::byte{0}, std::byte{0xff}};
  for (int i = 0; i < 3; ++i) {
    // SQLite refuses new bindings on a statement that was stepped and not reset, so the reset
    // comes before the binds.
    ins->reset();
    // Two arguments fill ?1 and ?2. The REAL values are 0, 1.5 and 3.0, so ORDER BY v later
    // returns the rows in insertion order.
    ASSERT_TRUE(ins->bind_all(std::string_view(evil), 1.5 * i));
    // A default span has a null data pointer, which SQLite's plain blob binding would store as
    // NULL; row 0 checks that an empty BLOB arrives instead.
    ASSERT_TRUE(ins->bind_blob(3, i == 0 ? std::span<const std::byte>() : std::span<const std::byte>(bytes)));
    // An empty optional binds NULL, so only the row for i = 1 has no n.
    ASSERT_TRUE(ins->bind(4, i == 1 ? std::optional<std::int64_t>() : std::optional<std::int64_t>(i)));
    ASSERT_TRUE(ins->run());
    EXPECT_EQ(db.changes(), 1);
  }
  auto sel = db.prepare("SELECT k, v, b, n FROM t ORDER BY v");
  ASSERT_TRUE(sel);
  ASSERT_TRUE(*sel->step());
  EXPECT_EQ(sel->column_text(0), evil);
  EXPECT_FALSE(sel->column_is_null(2));  // an empty BLOB, not NULL
  EXPECT_EQ(sel->column_blob(2).size(), 0u);
  ASSERT_TRUE(*sel->step());
  EXPECT_TRUE(sel->column_is_null(3));
  EXPECT_EQ(sel->column_blob(2).size(), 2u);
  ASSERT_TRUE(*sel->step());
  EXPECT_DOUBLE_EQ(sel->column_double(1), 3.0);
  EXPECT_FALSE(*sel->step());
}

// Static bindings read the caller's bytes at each step: a buffer refilled between steps gives
// each row its own content, and clearing the bindings leaves NULL, not the old pointers.
TEST(Sqlite, StaticBindingsReadTheCallersBytesAtEachStep) {
  testkit::TempDir dir;
  auto db = open_db(dir / "a.db");
  ASSERT_TRUE(db.exec("CREATE TABLE t (k TEXT, b BLOB)"));
  auto ins = db.prepare("INSERT INTO t VALUES (?1, ?2)");
  ASSERT_TRUE(ins);
  std::string key;
  std::vector<std::byte> bytes;
  for (int i = 0; i < 3; ++i) {
    // The passes store "a" with no bytes, "bb" with one byte and "ccc" with two. Assigning may
    // move a buffer to new memory, so both are bound again on each pass.
    key.assign(static_cast<std::size_t>(i) + 1, static_cast<char>('a' + i));
    bytes.assign(static_cast<std::size_t>(i), std::byte{static_cast<unsigned char>(i)});
    ASSERT_TRUE(ins->bind_static(1, key));
    ASSERT_TRUE(ins->bind_blob_static(2, bytes));
    ASSERT_TRUE(ins->run());
    ins->reset();
  }
  // In SQLite a reset leaves the bindings in place, so it takes this call to make the fourth row
  // NULL in both columns.
  ins->clear_bindings();
  ASSERT_TRUE(ins->run());
  // The rowid order is the insertion order here. SQLite itself evaluates b IS NULL, which tells an
  // empty BLOB from NULL without relying on the column accessors.
  auto sel = db.prepare("SELECT k, b, b IS NULL FROM t ORDER BY rowid");
  ASSERT_TRUE(sel);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(*sel->step());
    EXPECT_EQ(sel->column_text(0), std::string(static_cast<std::size_t>(i) + 1, static_cast<char>('a' + i)));
    EXPECT_EQ(sel->column_int64(2), 0);  // an empty BLOB too, not NULL
    EXPECT_EQ(sel->column_blob(1).size(), static_cast<std::size_t>(i));
    if (i == 2) {
      EXPECT_EQ(sel->column_blob(1)[1], std::byte{2});
    }
  }
  ASSERT_TRUE(*sel->step());
  EXPECT_TRUE(sel->column_is_null(0));
  EXPECT_TRUE(sel->column_is_null(1));
  EXPECT_FALSE(*sel->step());
}

TEST(Sqlite, TransactionGuardRollsBackUnlessCommitted) {
  testkit::TempDir dir;
  auto db = open_db(dir / "a.db");
  ASSERT_TRUE(db.use_wal());
  ASSERT_TRUE(db.exec("CREATE TABLE t (k INTEGER PRIMARY KEY)"));
  {
    // The inner scope ends the guard's life before the checks that follow, so they see the state
    // after its destructor ran.
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)"));
    EXPECT_TRUE(db.in_transaction());
  }  // dropped without commit
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(count_rows(db), 0);
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (2)"));
    // The repeated key fails this statement alone: SQLite's default conflict handling undoes the
    // statement and leaves the transaction open, so the commit keeps the first row 2.
    EXPECT_FALSE(db.exec("INSERT INTO t VALUES (2)"));  // constraint: the caller decides
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(count_rows(db), 1);
}

TEST(Sqlite, BusyTimeoutWaitsThenReportsLocked) {
  testkit::TempDir dir;
  auto writer = open_db(dir / "a.db");
  // In WAL mode a reader is not blocked by the writer, which the count through the second
  // connection depends on.
  ASSERT_TRUE(writer.use_wal());
  ASSERT_TRUE(writer.exec("CREATE TABLE t (k INTEGER)"));
  auto other = open_db(dir / "a.db", std::chrono::milliseconds(50));
  // Immediate takes the write lock at once. A deferred transaction would hold no lock before its
  // first write, and the other connection's insert would go through.
  auto tx = Transaction::begin(writer, Transaction::Kind::Immediate);
  ASSERT_TRUE(tx);
  // A reader still reads the committed state while the writer holds the lock.
  EXPECT_EQ(count_rows(other), 0);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = other.exec("INSERT INTO t VALUES (1)");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("locked"), std::string::npos) << r.error().text();
  // The bound sits 10 ms under the 50 ms timeout, which leaves slack for how the wait is divided
  // and rounded.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(40));
}

TEST(Sqlite, SchemaQueriesAndUserVersion) {
  testkit::TempDir dir;
  auto db = open_db(dir / "a.db");
  EXPECT_EQ(*db.user_version(), 0);
  ASSERT_TRUE(db.set_user_version(4));
  EXPECT_EQ(*db.user_version(), 4);
  ASSERT_TRUE(db.exec("CREATE TABLE t (a INTEGER, b TEXT)"));
  EXPECT_TRUE(*db.has_table("t"));
  EXPECT_FALSE(*db.has_table("u"));
  EXPECT_TRUE(*db.has_column("t", "b"));
  EXPECT_FALSE(*db.has_column("t", "c"));
  // A missing table is a plain "no" and not an error, since the result is dereferenced without a
  // check.
  EXPECT_FALSE(*db.has_column("u", "a"));
  // SQLite compiles the text while preparing, so the syntax error appears before any step.
  auto bad = db.prepare("SELEC nonsense");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("syntax"), std::string::npos);
  // SQLite can create a database file but not the directories above it.
  auto missing = Connection::open(dir / "no" / "such" / "dir.db");
  EXPECT_FALSE(missing);
}

}  // namespace
