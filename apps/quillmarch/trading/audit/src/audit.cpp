/*
 * Keeps an SQLite log in which one row holds a signed request and, later, its response. The slot
 * opens the database on first use, creating or upgrading the table, and then lends the store to
 * callers under a mutex. A caller first gets a row id from the request insert, then hands that id
 * back to fill in the outcome. Both writes check that the path still leads to the opened file. The
 * health latch is separate from the rows: a failed write returns an error, and it is up to the
 * caller to close the latch, which then stays closed.
 */
#include <atomic>
#include <mutex>
#include <system_error>

#include <sys/stat.h>

#include <log_sink/log_sink.hpp>
#include <quillmarch/audit.hpp>
#include <quillmarch/config.hpp>
#include <sqlite/sqlite.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::audit {
namespace {

constexpr std::string_view kTarget = "quillmarch::audit";

// Has neither proposal_id nor credential_id: open adds both through ALTER TABLE, so a new file and
// an older one reach the same columns by the same route. The response columns allow NULL because
// they are empty until record_response runs. AUTOINCREMENT keeps ids from being reused, so an id
// names one request.
constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS order_audit ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "ts_ms INTEGER NOT NULL, "
    "source TEXT NOT NULL, "
    "kind TEXT NOT NULL, "
    "coin TEXT NOT NULL, "
    "side TEXT NOT NULL, "
    "price TEXT NOT NULL, "
    "size TEXT NOT NULL, "
    "reduce_only INTEGER NOT NULL, "
    "cloid TEXT, "
    "request_json TEXT NOT NULL, "
    "response_json TEXT, "
    "ok INTEGER, "
    "error TEXT)";

// Partial index: the same proposal id may appear on rows of other kinds, but a second 'place' row
// with it makes the insert fail, and the caller gets an error instead of a row id. Rows without a
// proposal id are not restricted.
constexpr std::string_view kCreateIndex =
    "CREATE UNIQUE INDEX IF NOT EXISTS order_audit_canonical_proposal ON order_audit(proposal_id) "
    "WHERE proposal_id IS NOT NULL AND kind = 'place'";

constexpr std::string_view kInsert =
    "INSERT INTO order_audit (ts_ms, source, kind, coin, side, price, size, reduce_only, cloid, request_json, "
    "proposal_id, credential_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";

constexpr std::string_view kUpdate = "UPDATE order_audit SET ok = ?1, response_json = ?2, error = ?3 WHERE id = ?4";

// Newest first. The order of the columns fixes the indexes 0 to 12 read in recent_rows, so change
// both together.
constexpr std::string_view kRecent =
    "SELECT id, ts_ms, source, kind, coin, side, price, size, cloid, proposal_id, credential_id, ok, error "
    "FROM order_audit ORDER BY id DESC LIMIT ?1";

std::string err_text(const sqlite::Error& e) { return e.text(); }

// Column names are this file's constants, never outside text.
std::expected<void, std::string> add_column_if_missing(sqlite::Connection& db, std::string_view name) {
  // table_info yields one row per column, with the name in field 1. Looking there first makes the
  // migration repeatable, since adding a column that exists is an SQL error.
  auto st = db.prepare("PRAGMA table_info(order_audit)");
  if (!st) return std::unexpected(err_text(st.error()));
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(err_text(row.error()));
    if (!*row) break;
    if (st->column_text(1) == name) return {};
  }
  *st = sqlite::Statement();
  std::string sql = "ALTER TABLE order_audit ADD COLUMN ";
  sql += name;
  sql += " TEXT";
  if (auto r = db.exec(sql); !r) return std::unexpected(err_text(r.error()));
  return {};
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Keeps NULL apart from an empty string, and copies the text because SQLite's own buffer lasts
// only until the statement steps or resets.
std::optional<std::string> opt_text(const sqlite::Statement& st, int col) {
  if (st.column_is_null(col)) return std::nullopt;
  return std::string(st.column_text(col));
}

// The device and inode `path` names now; none when it names nothing.
std::optional<std::pair<dev_t, ino_t>> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

}  // namespace

struct Audit::Impl {
  std::filesystem::path path;
  // The file the connection opened. A file deleted or replaced under a running program would
  // take the rows written afterwards with it, so every write first checks that the path still
  // names this file and otherwise fails as an unavailable store does.
  std::pair<dev_t, ino_t> identity{};
  sqlite::Connection db;
  sqlite::Statement insert;
  sqlite::Statement update;
  sqlite::Statement recent;

  // An empty optional compares unequal to a pair, so a path that names nothing counts as a
  // mismatch too.
  bool path_names_open_file() const { return file_identity(path) == identity; }

  ~Impl() {
    // Statements go before the connection.
    insert = {};
    update = {};
    recent = {};
  }
};

// The special members are defined here because Impl is incomplete in the header, and unique_ptr
// needs the full type to destroy it. A moved-from Audit holds a null impl_ and must not be used
// for calls.
Audit::Audit(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Audit::Audit(Audit&&) noexcept = default;
Audit& Audit::operator=(Audit&&) noexcept = default;
Audit::~Audit() = default;

// The order matters: the table must exist before columns are added, proposal_id before the index
// on it, and the full schema before the three statements are prepared. On an early return the
// local statements, declared after impl, are destroyed before the connection it owns.
std::expected<Audit, std::string> Audit::open(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);  // a failure shows when opening
  auto impl = std::make_unique<Impl>();
  auto conn = sqlite::Connection::open(path, {.uri = false, .busy_timeout = std::chrono::milliseconds(5000)});
  if (!conn) return std::unexpected(err_text(conn.error()));
  impl->db = std::move(*conn);
  auto& db = impl->db;
  {
    auto st = db.prepare("PRAGMA journal_mode = WAL");
    if (!st) return std::unexpected(err_text(st.error()));
    auto row = st->step();
    if (!row) return std::unexpected(err_text(row.error()));
    // SQLite can decline the switch without an error and report the mode still in force, so the
    // answer itself is compared. No row gives an empty mode, which is refused as well.
    const std::string mode = *row ? std::string(st->column_text(0)) : std::string();
    if (mode != "wal") return std::unexpected("journal_mode stayed " + mode + ", not wal");
  }
  if (auto r = db.exec(kCreateTable); !r) return std::unexpected(err_text(r.error()));
  if (auto r = add_column_if_missing(db, "proposal_id"); !r) return std::unexpected(r.error());
  if (auto r = add_column_if_missing(db, "credential_id"); !r) return std::unexpected(r.error());
  if (auto r = db.exec(kCreateIndex); !r) return std::unexpected(err_text(r.error()));
  // Stamped on each open; the migration above goes by the columns it finds, not by this number.
  if (auto r = db.set_user_version(2); !r) return std::unexpected(err_text(r.error()));
  auto ins = db.prepare(kInsert);
  if (!ins) return std::unexpected(err_text(ins.error()));
  auto upd = db.prepare(kUpdate);
  if (!upd) return std::unexpected(err_text(upd.error()));
  auto rec = db.prepare(kRecent);
  if (!rec) return std::unexpected(err_text(rec.error()));
  impl->insert = std::move(*ins);
  impl->update = std::move(*upd);
  impl->recent = std::move(*rec);
  // Taken once the connection has written the schema, so it is the file the connection holds.
  auto identity = file_identity(path);
  if (!identity) return std::unexpected("audit file " + path.string() + " vanished while it was opened");
  impl->path = path;
  impl->identity = *identity;
  return Audit(std::move(impl));
}

// Checks the ids, then the file, then inserts and returns the new row's id. Both ids may be
// absent, but one without the other is refused. Nothing is written when a check fails.
std::expected<std::int64_t, std::string> Audit::record_request(const AuditRequest& r) {
  if (r.proposal_id.has_value() != r.credential_id.has_value())
    return std::unexpected(std::string("proposal_id and credential_id must be supplied together"));
  if (r.proposal_id) {
    const auto& p = *r.proposal_id;
    bool good = p.size() == 32;
    for (char c : p) good = good && is_hex(c);
    if (!good) return std::unexpected(std::string("canonical proposal_id must be exactly 32 hexadecimal characters"));
    const auto& c = *r.credential_id;
    if (c.empty() || c.size() > 256 || unicode_text::has_control(c))
      return std::unexpected(std::string("credential_id must contain 1..=256 non-control characters"));
  }
  // One proposal is one order whatever the case of its hexadecimal id: the id is stored in lower
  // case, so the unique index refuses a case variant of an id already placed.
  std::optional<std::string> proposal_id;
  if (r.proposal_id) {
    proposal_id.emplace(*r.proposal_id);
    // Shifts A-F by the distance between the cases: 'C' is 67, and 67 - 65 + 97 gives 99, 'c'.
    // Digits and a-f stay as they are.
    for (char& c : *proposal_id)
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!impl_->path_names_open_file()) return std::unexpected(std::string(kUnavailableText));
  auto& st = impl_->insert;
  // SQLite rejects binding on a statement that has been stepped and not reset. All twelve
  // parameters are bound again on each call, so values left by an earlier call that failed halfway
  // cannot reach a new row.
  st.reset();
  auto opt = [&](int i, const std::optional<std::string_view>& v) { return v ? st.bind(i, *v) : st.bind_null(i); };
  sqlite::Result<void> b = st.bind_all(r.ts_ms, r.source, r.kind, r.coin, r.side, r.price, r.size,
                                       static_cast<std::int64_t>(r.reduce_only ? 1 : 0));
  if (b) b = opt(9, r.cloid);
  if (b) b = st.bind(10, r.request_json);
  if (b) b = proposal_id ? st.bind(11, *proposal_id) : st.bind_null(11);
  if (b) b = opt(12, r.credential_id);
  if (!b) return std::unexpected(err_text(b.error()));
  auto run = st.run();
  // Reset before the result is examined, so the shared statement is released on failure as well.
  st.reset();
  if (!run) return std::unexpected(err_text(run.error()));
  // The rowid is kept per connection, and the slot's mutex stops another insert on this connection
  // from coming between the insert and this query.
  auto id = impl_->db.prepare("SELECT last_insert_rowid()");
  if (!id) return std::unexpected(err_text(id.error()));
  auto row = id->step();
  if (!row) return std::unexpected(err_text(row.error()));
  return id->column_int64(0);
}

// Overwrites all three response columns, storing NULL for an absent text, so a second call for the
// same id replaces the first outcome.
std::expected<void, std::string> Audit::record_response(std::int64_t id, bool ok,
                                                        std::optional<std::string_view> response_json,
                                                        std::optional<std::string_view> error) {
  if (!impl_->path_names_open_file()) return std::unexpected(std::string(kUnavailableText));
  auto& st = impl_->update;
  st.reset();
  sqlite::Result<void> b = st.bind(1, static_cast<std::int64_t>(ok ? 1 : 0));
  if (b) b = response_json ? st.bind(2, *response_json) : st.bind_null(2);
  if (b) b = error ? st.bind(3, *error) : st.bind_null(3);
  if (b) b = st.bind(4, id);
  if (!b) return std::unexpected(err_text(b.error()));
  auto run = st.run();
  st.reset();
  if (!run) return std::unexpected(err_text(run.error()));
  // An UPDATE that matches no row succeeds in SQL, so the change count is what reveals an unknown
  // id.
  if (impl_->db.changes() == 0) return std::unexpected("审计行 " + std::to_string(id) + " 不存在，响应无处回写");
  return {};
}

// Returns at most `limit` rows, or an empty vector for an empty table or a limit of 0; SQLite
// takes a negative limit as no limit. A failure partway discards the rows already read. Unlike the
// writes, it does not check the file's identity.
std::expected<std::vector<AuditRow>, std::string> Audit::recent_rows(std::int64_t limit) {
  auto& st = impl_->recent;
  st.reset();
  if (auto b = st.bind(1, limit); !b) return std::unexpected(err_text(b.error()));
  std::vector<AuditRow> rows;
  for (;;) {
    auto step = st.step();
    if (!step) {
      st.reset();
      return std::unexpected(err_text(step.error()));
    }
    if (!*step) break;
    AuditRow row;
    row.id = st.column_int64(0);
    row.ts_ms = st.column_int64(1);
    row.source = st.column_text(2);
    row.kind = st.column_text(3);
    row.coin = st.column_text(4);
    row.side = st.column_text(5);
    row.price = st.column_text(6);
    row.size = st.column_text(7);
    row.cloid = opt_text(st, 8);
    row.proposal_id = opt_text(st, 9);
    row.credential_id = opt_text(st, 10);
    // Stays unset while the response has not been recorded, which is different from a recorded
    // false.
    if (!st.column_is_null(11)) row.ok = st.column_int64(11) != 0;
    row.error = opt_text(st, 12);
    rows.push_back(std::move(row));
  }
  st.reset();
  return rows;
}

struct AuditSlot::State {
  std::filesystem::path path;
  std::once_flag opened;
  std::mutex lock;
  std::optional<Audit> store;
  std::atomic<bool> healthy{true};

  // A failed open also completes the call_once, so it is logged once and not tried again: the
  // store remains empty for the life of the slot.
  void ensure_open() {
    std::call_once(opened, [this] {
      auto a = Audit::open(path);
      if (a) {
        store.emplace(std::move(*a));
      } else {
        log_sink::error(kTarget, "审计库打开失败——下单/撤单将被拒绝", {{"error", a.error()}});
      }
    });
  }
};

AuditSlot::AuditSlot(std::filesystem::path path) : state_(std::make_unique<State>()) { state_->path = std::move(path); }
AuditSlot::~AuditSlot() = default;

// The mutex is held while `op` runs and is not recursive, so `op` must not use the same slot
// through with() or canonical_healthy(). Latching a failure from inside `op` is fine, as that
// takes no lock.
bool AuditSlot::run(const std::function<void(Audit&)>& op) {
  state_->ensure_open();
  std::lock_guard g(state_->lock);
  if (!state_->store) return false;
  op(*state_->store);
  return true;
}

bool AuditSlot::canonical_healthy() {
  // Tested first, so a closed latch answers without opening the database or waiting for a running
  // operation.
  if (!state_->healthy.load(std::memory_order_acquire)) return false;
  state_->ensure_open();
  std::lock_guard g(state_->lock);
  return state_->store.has_value();
}

void AuditSlot::latch_canonical_failure(std::string_view reason) {
  // The exchange returns the old value, so of several threads failing at once just one sees true
  // and logs. The latch does not stop run(), and rows can still be written after it closes.
  if (state_->healthy.exchange(false, std::memory_order_acq_rel)) {
    log_sink::error(kTarget, "canonical order audit failed; proposal execution latched closed", {{"error", reason}});
  }
}

AuditSlot& process_slot() {
  // Built on the first call, with initialization that is thread-safe in C++; this fixes the path,
  // while the database itself opens at the first use of the slot.
  static AuditSlot slot(quillmarch::config::config_dir() / "audit.db");
  return slot;
}

bool canonical_order_audit_is_healthy() { return process_slot().canonical_healthy(); }
void latch_canonical_order_audit_failure(std::string_view reason) { process_slot().latch_canonical_failure(reason); }

}  // namespace quillmarch::audit
