/*
 * Wraps SQLite's C handles in move-only owners and turns its result codes into Result values.
 * Connection::open yields the handle, prepare compiles a Statement on it, and a Transaction drives
 * BEGIN, COMMIT and ROLLBACK through exec. Statements and transactions hold plain pointers to
 * their connection, so it must outlive their use, and a Connection must stay at its address while
 * a Transaction refers to it. Failures are turned into an Error that owns its message text,
 * because SQLite's own buffer changes with later calls.
 */
#include <utility>

#include <sqlite3.h>

#include <sqlite/sqlite.hpp>

namespace sqlite {

namespace {

// The comparison needs rc to be an extended code. A unique violation is 2067 in extended form and
// 19 in primary form; passing 19 would miss the match and give the generic text instead of the one
// naming the column. A null db also gets the generic text.
Error make_error(sqlite3* db, int rc) {
  Error e;
  e.code = rc;
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  // The connection's message belongs to its last call; a code without one gets its generic text.
  e.message = msg != nullptr && sqlite3_extended_errcode(db) == rc ? msg : sqlite3_errstr(rc);
  return e;
}

Result<void> check(sqlite3* db, int rc) {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(make_error(db, rc));
}

// A null pointer would bind NULL; an empty BLOB needs a real one.
const void* blob_pointer(std::span<const std::byte> bytes) {
  // Static storage, because bind_blob_static leaves SQLite holding this address after the call
  // returns.
  static const std::byte kEmpty{};
  return bytes.empty() ? static_cast<const void*>(&kEmpty) : bytes.data();
}

}  // namespace

Result<void> initialize() { return check(nullptr, sqlite3_initialize()); }

// ---- Statement --------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(std::exchange(other.db_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The old statement is finalized before its pointer is overwritten, or it would leak and hold
    // back the close of its connection.
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Error Statement::last_error(int rc) const { return make_error(db_, rc); }

Result<void> Statement::bind(int index, std::int64_t value) {
  return check(db_, sqlite3_bind_int64(stmt_, index, value));
}
Result<void> Statement::bind(int index, double value) { return check(db_, sqlite3_bind_double(stmt_, index, value)); }
Result<void> Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text before the call returns, so a temporary may be
  // passed. The explicit length means no terminator is needed.
  return check(db_, sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Result<void> Statement::bind_blob(int index, std::span<const std::byte> bytes) {
  return check(db_, sqlite3_bind_blob64(stmt_, index, blob_pointer(bytes), bytes.size(), SQLITE_TRANSIENT));
}
Result<void> Statement::bind_static(int index, std::string_view text) {
  return check(db_, sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
}
Result<void> Statement::bind_blob_static(int index, std::span<const std::byte> bytes) {
  return check(db_, sqlite3_bind_blob64(stmt_, index, blob_pointer(bytes), bytes.size(), SQLITE_STATIC));
}
void Statement::clear_bindings() noexcept {
  // sqlite3_reset leaves bindings in place, so resetting alone does not release the pointers of
  // static bindings.
  if (stmt_ != nullptr) sqlite3_clear_bindings(stmt_);
}
Result<void> Statement::bind_null(int index) { return check(db_, sqlite3_bind_null(stmt_, index)); }
Result<void> Statement::bind(int index, std::optional<std::int64_t> value) {
  return value ? bind(index, *value) : bind_null(index);
}
Result<void> Statement::bind(int index, std::optional<double> value) {
  return value ? bind(index, *value) : bind_null(index);
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Anything but a row or the end is a failure, a lock still held after the busy timeout included.
  // The code is read from the connection at once, before another call on it can replace it.
  return std::unexpected(last_error(sqlite3_extended_errcode(db_)));
}

// Rows, if there are some, are stepped over and dropped. The statement is not reset at the end:
// SQLite refuses new bindings with SQLITE_MISUSE until reset is called.
Result<void> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) return {};
  }
}

void Statement::reset() noexcept {
  // The returned code is dropped because it repeats the failure of the last step, which step has
  // already reported.
  if (stmt_ != nullptr) sqlite3_reset(stmt_);
}

int Statement::column_count() const noexcept { return sqlite3_column_count(stmt_); }
// Ask this before reading the column as another type: SQLite leaves the reported type undefined
// after a conversion.
bool Statement::column_is_null(int column) const noexcept { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
std::int64_t Statement::column_int64(int column) const noexcept { return sqlite3_column_int64(stmt_, column); }
double Statement::column_double(int column) const noexcept { return sqlite3_column_double(stmt_, column); }
std::string_view Statement::column_text(int column) const noexcept {
  const auto* p = sqlite3_column_text(stmt_, column);
  // The length is asked for after the text, since fetching the text may convert the value: an
  // integer 42 becomes "42" and then counts 2 bytes. A NULL column gives an empty view, so
  // column_is_null is needed to tell it from an empty string.
  const int n = sqlite3_column_bytes(stmt_, column);
  if (p == nullptr) return {};
  return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)};
}
std::span<const std::byte> Statement::column_blob(int column) const noexcept {
  const void* p = sqlite3_column_blob(stmt_, column);
  const int n = sqlite3_column_bytes(stmt_, column);
  // SQLite returns a null pointer for a zero-length BLOB as well as for NULL; both become an empty
  // span.
  if (p == nullptr) return {};
  return {static_cast<const std::byte*>(p), static_cast<std::size_t>(n)};
}

// ---- Connection -------------------------------------------------------------------------

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Error Connection::last_error(int rc) const { return make_error(db_, rc); }

Result<Connection> Connection::open(const std::filesystem::path& path, const OpenOptions& options) {
  // Extended result codes are switched on from the open itself, so that its own failure already
  // carries one.
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  flags |= options.read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (options.uri) flags |= SQLITE_OPEN_URI;
  if (options.no_follow) flags |= SQLITE_OPEN_NOFOLLOW;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  Connection conn;
  conn.db_ = db;  // closed by the destructor on every path, even when the open failed
  if (rc != SQLITE_OK) {
    // The message is copied into the Error here, before conn is destroyed and closes the handle it
    // comes from. db is null when SQLite could not allocate a handle at all.
    Error e = db != nullptr ? make_error(db, rc) : Error{rc, sqlite3_errstr(rc)};
    return std::unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  // The count is in milliseconds; zero or less turns waiting off, and a locked database then fails
  // at once.
  if (auto r = check(db, sqlite3_busy_timeout(db, static_cast<int>(options.busy_timeout.count()))); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return conn;
}

// Execution stops at the first failing statement. Outside a transaction the statements before it
// have already taken effect.
Result<void> Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string; the scripts are short constants.
  const std::string text(sql);
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  // msg is copied into the Error before sqlite3_free releases it.
  Error e{sqlite3_extended_errcode(db_), msg != nullptr ? msg : sqlite3_errstr(rc)};
  sqlite3_free(msg);
  return std::unexpected(std::move(e));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so sql needs no terminator. Just the first statement of the text is
  // compiled; scripts belong in exec. The persistent flag tells SQLite that the statement will be
  // kept and reused.
  const int rc =
      sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt != nullptr) sqlite3_finalize(stmt);
    return std::unexpected(last_error(sqlite3_extended_errcode(db_)));
  }
  // Text holding nothing but blanks or comments compiles without an error and yields no statement.
  if (stmt == nullptr) return std::unexpected(Error{SQLITE_MISUSE, "empty SQL statement"});
  return Statement(stmt, db_);
}

std::int64_t Connection::changes() const noexcept { return sqlite3_changes64(db_); }

bool Connection::in_transaction() const noexcept { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

Result<std::int64_t> Connection::user_version() {
  auto st = prepare("PRAGMA user_version");
  if (!st) return std::unexpected(std::move(st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(Error{SQLITE_ERROR, "user_version gave no row"});
  return st->column_int64(0);
}

Result<void> Connection::set_user_version(std::int64_t version) {
  // A pragma takes no parameters; the text is built from an integer only.
  return exec("PRAGMA user_version = " + std::to_string(version));
}

Result<void> Connection::use_wal() {
  auto st = prepare("PRAGMA journal_mode = WAL");
  if (!st) return std::unexpected(std::move(st.error()));
  auto row = st->step();
  if (!row) return std::unexpected(std::move(row.error()));
  const std::string mode = *row ? std::string(st->column_text(0)) : std::string();
  st = Statement();
  if (mode != "wal") return std::unexpected(Error{SQLITE_ERROR, "journal_mode stayed " + mode + ", not wal"});
  return exec("PRAGMA synchronous = NORMAL");
}

Result<void> Connection::checkpoint_truncate() {
  // The null name covers every attached database. Readers or a writer in the way are waited for
  // through the busy timeout, after which the result is SQLITE_BUSY.
  return check(db_, sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr));
}

Result<bool> Connection::has_column(std::string_view table, std::string_view column) {
  auto st = prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = st->bind_all(table, column); !b) return std::unexpected(std::move(b.error()));
  return st->step();
}

Result<bool> Connection::has_table(std::string_view table) {
  // Looks in the main database's schema: views, temporary tables and tables of attached databases
  // do not count.
  auto st = prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1");
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = st->bind(1, table); !b) return std::unexpected(std::move(b.error()));
  return st->step();
}

// ---- Transaction ------------------------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& conn, Kind kind) {
  // SQLite does not nest BEGIN, so this fails when conn is already inside a transaction.
  auto r = conn.exec(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!r) return std::unexpected(std::move(r.error()));
  return Transaction(&conn);
}

Transaction::Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}

Transaction::~Transaction() { rollback(); }

Result<void> Transaction::commit() {
  if (conn_ == nullptr) return std::unexpected(Error{SQLITE_MISUSE, "transaction already ended"});
  auto r = conn_->exec("COMMIT");
  if (!r) {
    // A COMMIT that fails, for example with SQLITE_BUSY, can leave the transaction open. Rolling
    // back ends it, while r still holds the commit's error; a second commit then reports
    // SQLITE_MISUSE.
    rollback();
    return r;
  }
  conn_ = nullptr;
  return {};
}

void Transaction::rollback() noexcept {
  // conn_ is cleared first, so a later call, the destructor's included, does nothing.
  Connection* c = std::exchange(conn_, nullptr);
  if (c != nullptr && c->in_transaction()) (void)c->exec("ROLLBACK");
}

}  // namespace sqlite
