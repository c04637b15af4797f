#pragma once
// A thin RAII layer over SQLite. Values come in only as bound parameters; SQL texts are the
// caller's constants. Errors are values carrying SQLite's result code and message. A
// connection and its statements belong to one thread at a time (they are opened without
// SQLite's per-connection mutex).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace sqlite {

struct Error {
  int code = 0;         // SQLite's (extended) result code
  std::string message;  // SQLite's message, or the wrapper's own
  // The message as callers show or log it.
  const std::string& text() const { return message; }
};

template <class T>
using Result = std::expected<T, Error>;

// How long a connection waits for a lock held by another connection before it gives up with
// "database is locked".
inline constexpr std::chrono::milliseconds kDefaultBusyTimeout{5000};

struct OpenOptions {
  bool read_only = false;  // otherwise read-write, created when missing
  bool uri = true;         // file names may be "file:" URIs
  bool no_follow = false;  // refuse a database path that is a symbolic link
  std::chrono::milliseconds busy_timeout = kDefaultBusyTimeout;
};

class Connection;

// Sets up SQLite's process-wide state now, on the calling thread (otherwise the first open
// does it). Setting up reads the environment, so a program that starts a thread which opens
// a database while another thread may still change the environment calls this first.
[[nodiscard]] Result<void> initialize();

// A prepared statement. Parameters are numbered from 1, columns from 0. After the last row
// (or an error) `reset` makes it ready for the next run; the bindings stay until rebound.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  explicit operator bool() const noexcept { return stmt_ != nullptr; }

  [[nodiscard]] Result<void> bind(int index, std::int64_t value);
  [[nodiscard]] Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  [[nodiscard]] Result<void> bind(int index, double value);
  [[nodiscard]] Result<void> bind(int index, std::string_view text);  // copied by SQLite
  [[nodiscard]] Result<void> bind_blob(int index, std::span<const std::byte> bytes);
  [[nodiscard]] Result<void> bind_null(int index);
  [[nodiscard]] Result<void> bind(int index, std::optional<std::int64_t> value);
  [[nodiscard]] Result<void> bind(int index, std::optional<double> value);
  // As `bind` and `bind_blob`, but SQLite keeps a pointer to the caller's bytes instead of a
  // copy: they must stay alive and unchanged through every step that runs with this binding
  // (rebind or `clear_bindings` before they go). For hot write loops.
  [[nodiscard]] Result<void> bind_static(int index, std::string_view text);
  [[nodiscard]] Result<void> bind_blob_static(int index, std::span<const std::byte> bytes);
  // Sets every parameter back to NULL (drops the pointers that static bindings hold).
  void clear_bindings() noexcept;
  // Binds one value per parameter, from 1 on.
  template <class... Args>
  [[nodiscard]] Result<void> bind_all(const Args&... args) {
    int i = 0;
    Result<void> r;
    (void)((r = bind(++i, args), r.has_value()) && ...);
    return r;
  }

  // One step: true when a row is ready, false when the statement has finished.
  [[nodiscard]] Result<bool> step();
  // Steps to the end, for statements without rows.
  [[nodiscard]] Result<void> run();
  // Makes the statement ready to run again (bindings are kept).
  void reset() noexcept;

  int column_count() const noexcept;
  bool column_is_null(int column) const noexcept;
  std::int64_t column_int64(int column) const noexcept;
  double column_double(int column) const noexcept;
  std::string_view column_text(int column) const noexcept;            // valid until the next step
  std::span<const std::byte> column_blob(int column) const noexcept;  // likewise

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, sqlite3* db) noexcept : stmt_(stmt), db_(db) {}
  [[nodiscard]] Error last_error(int rc) const;
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

class Connection {
 public:
  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Closes the connection (statements must be gone first; SQLite defers the close otherwise).
  ~Connection();

  [[nodiscard]] static Result<Connection> open(const std::filesystem::path& path, const OpenOptions& options = {});

  explicit operator bool() const noexcept { return db_ != nullptr; }

  // Runs a script of one or more statements without parameters.
  [[nodiscard]] Result<void> exec(std::string_view sql);
  [[nodiscard]] Result<Statement> prepare(std::string_view sql);

  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const noexcept;
  // False in autocommit mode, true inside an open transaction.
  bool in_transaction() const noexcept;

  // The "user_version" pragma.
  [[nodiscard]] Result<std::int64_t> user_version();
  [[nodiscard]] Result<void> set_user_version(std::int64_t version);
  // "journal_mode" = WAL (an error when the file stays in another mode) and
  // "synchronous" = NORMAL, the pair every database of the project uses.
  [[nodiscard]] Result<void> use_wal();
  // Writes the log back into the database file and truncates it.
  [[nodiscard]] Result<void> checkpoint_truncate();
  // Whether `table` has a column named `column` (false for a missing table).
  [[nodiscard]] Result<bool> has_column(std::string_view table, std::string_view column);
  // Whether a table of that name exists.
  [[nodiscard]] Result<bool> has_table(std::string_view table);

 private:
  [[nodiscard]] Error last_error(int rc) const;
  sqlite3* db_ = nullptr;
};

// A transaction that rolls back unless committed. Begun deferred or immediate (immediate takes
// the write lock at once, so a busy database is noticed at the start, not midway).
class Transaction {
 public:
  enum class Kind { Deferred, Immediate };
  [[nodiscard]] static Result<Transaction> begin(Connection& conn, Kind kind = Kind::Deferred);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Rolls back when neither committed nor rolled back (and the connection is still inside the
  // transaction: SQLite may already have rolled it back after an error).
  ~Transaction();

  [[nodiscard]] Result<void> commit();
  void rollback() noexcept;

 private:
  explicit Transaction(Connection* conn) noexcept : conn_(conn) {}
  Connection* conn_ = nullptr;
};

}  // namespace sqlite
