/*
 * Stores order proposals in an SQLite table and closes each row with its final state.
 * AiProposalAudit::open brings the table up to date, closes rows left open by an earlier run and
 * prepares three statements; record_received inserts with one, record_terminal updates with the
 * second and uses the third to explain an update that matched nothing. A row is open as long as
 * its terminal_state is NULL. AuditSlot puts a single store behind a once flag and a mutex, and
 * the free functions at the end use the process-wide slot.
 */
#include <array>
#include <chrono>
#include <mutex>
#include <system_error>

#include <json_io/read.hpp>
#include <log_sink/log_sink.hpp>
#include <quillmarch/ai_proposal_audit.hpp>
#include <quillmarch/config.hpp>
#include <sqlite/sqlite.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::ai_proposal_audit {
namespace {

constexpr std::string_view kTarget = "quillmarch::ai_proposal_audit";

// Leaves an existing table as it is, so a new column added here would not reach old files; it
// belongs in kAddedColumns.
constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS ai_proposal_audit ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "ts_ms INTEGER NOT NULL, "
    "proposal_id INTEGER, "
    "coin TEXT NOT NULL, "
    "side TEXT NOT NULL, "
    "price TEXT NOT NULL, "
    "size TEXT NOT NULL, "
    "tif TEXT NOT NULL, "
    "reduce_only INTEGER NOT NULL, "
    "model_reason TEXT NOT NULL, "
    "disposition TEXT NOT NULL, "
    "reject_reason TEXT, "
    "cloid TEXT)";

// Added after the thirteen original columns, in this order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kAddedColumns{{
    {"canonical_proposal_id", "TEXT"},
    {"principal_id", "TEXT"},
    {"credential_id", "TEXT"},
    {"received_at_ms", "INTEGER"},
    {"terminal_at_ms", "INTEGER"},
    {"terminal_state", "TEXT"},
    {"order_id", "INTEGER"},
    {"filled_size", "TEXT"},
    {"average_price", "TEXT"},
}};

// Makes a second row for the same canonical id fail on insert. Rows without such an id are left
// out of the index, so any number of them may exist.
constexpr std::string_view kCreateIndex =
    "CREATE UNIQUE INDEX IF NOT EXISTS ai_proposal_audit_canonical_id ON ai_proposal_audit(canonical_proposal_id) "
    "WHERE canonical_proposal_id IS NOT NULL";

// Touches only rows that have a canonical id and no terminal state. Closed rows keep their result
// however often the store is opened.
constexpr std::string_view kReconcile =
    "UPDATE ai_proposal_audit SET disposition = 'abandoned_restart', terminal_state = 'abandoned_restart', "
    "terminal_at_ms = ?1, reject_reason = ?2 "
    "WHERE canonical_proposal_id IS NOT NULL AND terminal_state IS NULL";

// ?1 fills both ts_ms and received_at_ms. The terminal columns are not named and so stay NULL,
// which marks the row as open.
constexpr std::string_view kInsert =
    "INSERT INTO ai_proposal_audit (ts_ms, coin, side, price, size, tif, reduce_only, model_reason, disposition, "
    "canonical_proposal_id, principal_id, credential_id, received_at_ms) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'received', ?9, ?10, ?11, ?1)";

// Existence, ownership and being still open are all tested in the WHERE clause of the update
// itself, so no other writer can get between check and change. The first close wins; a later one
// matches no row.
constexpr std::string_view kClose =
    "UPDATE ai_proposal_audit SET disposition = ?1, terminal_state = ?1, reject_reason = ?2, terminal_at_ms = ?3, "
    "order_id = ?4, filled_size = ?5, average_price = ?6 "
    "WHERE canonical_proposal_id = ?7 AND credential_id = ?8 AND terminal_state IS NULL";

constexpr std::string_view kExplain =
    "SELECT credential_id, terminal_state FROM ai_proposal_audit WHERE canonical_proposal_id = ?1";

// These texts are stored as they stand, so changing one would split old rows from new ones. The
// last is the state that kReconcile writes.
constexpr std::array<std::string_view, 9> kTerminalStates{"submitted", "declined",        "timed_out",
                                                          "cancelled", "revoked",         "gate_rejected",
                                                          "failed",    "outcome_unknown", "abandoned_restart"};

std::unexpected<std::string> fail(const sqlite::Error& e) { return std::unexpected(e.text()); }

// Accepts sizes from 1 to 256; the field name only goes into the error text. Unlike the proposal
// id, the value has no fixed format.
std::expected<void, std::string> validate_id_field(std::string_view field, std::string_view value) {
  if (value.empty() || value.size() > 256 || unicode_text::has_control(value))
    return std::unexpected(std::string(field) + " must contain 1..=256 non-control characters");
  return {};
}

// Column names and types are this file's constants, never outside text.
std::expected<void, std::string> add_column_if_missing(sqlite::Connection& db, std::string_view name,
                                                       std::string_view type) {
  {
    // The inner block ends the reading statement before the table is altered. Column 1 of
    // table_info is the column's name.
    auto st = db.prepare("PRAGMA table_info(ai_proposal_audit)");
    if (!st) return fail(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      // No further row: the name was not found and the column has to be added.
      if (!*row) break;
      // Already present counts as success, which lets open() run the same list on every start.
      if (st->column_text(1) == name) return {};
    }
  }
  // SQL parameters cannot stand for names or types, so the statement is put together as text.
  std::string sql = "ALTER TABLE ai_proposal_audit ADD COLUMN ";
  sql += name;
  sql += ' ';
  sql += type;
  if (auto r = db.exec(sql); !r) return fail(r.error());
  return {};
}

}  // namespace

std::uint64_t now_ms() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // Without this check a clock set before 1970 would turn into a huge unsigned number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::expected<void, std::string> validate_canonical_proposal_id(std::string_view id) {
  bool ok = id.size() == 32;
  // Once false, ok stays false, so a wrong length is not repaired by valid digits. The ranges are
  // written out to avoid any influence of the locale.
  for (char c : id) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
  if (!ok) return std::unexpected(std::string("canonical proposal_id must be exactly 32 hexadecimal characters"));
  return {};
}

bool is_terminal_state_text(std::string_view state) {
  for (auto s : kTerminalStates)
    if (s == state) return true;
  return false;
}

// Everything a store owns, kept on the heap so that moving an AiProposalAudit leaves the
// connection and its statements in place. A moved-from object has no Impl and must not be used for
// recording.
struct AiProposalAudit::Impl {
  Clock clock;
  sqlite::Connection db;
  sqlite::Statement insert;
  sqlite::Statement close;
  sqlite::Statement explain;
  ~Impl() {
    // Statements are released while the connection still exists, because SQLite expects them
    // finalized before it is closed.
    insert = {};
    close = {};
    explain = {};
  }
};

AiProposalAudit::AiProposalAudit(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the header, because destroying the unique_ptr needs the complete Impl.
AiProposalAudit::AiProposalAudit(AiProposalAudit&&) noexcept = default;
AiProposalAudit& AiProposalAudit::operator=(AiProposalAudit&&) noexcept = default;
AiProposalAudit::~AiProposalAudit() = default;

// The order of steps matters: table, added columns, index, leftover rows, version, statements.
// Each step relies on the ones before it, and the first failure ends the call with its text,
// releasing the half-built Impl. No store is handed out unless all of it worked.
std::expected<AiProposalAudit, std::string> AiProposalAudit::open(const std::filesystem::path& path, Clock clock) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);  // a failure shows when opening
  auto impl = std::make_unique<Impl>();
  // An empty clock means the system clock; tests can pass their own to fix the closing time of
  // leftover rows.
  impl->clock = clock ? std::move(clock) : Clock(&now_ms);
  // The timeout lets a call wait up to five seconds for a lock held by another connection before
  // it fails.
  auto conn = sqlite::Connection::open(path, {.uri = false, .busy_timeout = std::chrono::milliseconds(5000)});
  if (!conn) return fail(conn.error());
  impl->db = std::move(*conn);
  auto& db = impl->db;
  {
    auto st = db.prepare("PRAGMA journal_mode = WAL");
    if (!st) return fail(st.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    const std::string mode = *row ? std::string(st->column_text(0)) : std::string();
    if (mode != "wal") return std::unexpected("journal_mode stayed " + mode + ", not wal");
  }
  if (auto r = db.exec(kCreateTable); !r) return fail(r.error());
  // A new table goes through this too, since kCreateTable has only the original columns; all nine
  // are then added one by one.
  for (const auto& [name, type] : kAddedColumns)
    if (auto r = add_column_if_missing(db, name, type); !r) return std::unexpected(r.error());
  // Only possible now: the index refers to canonical_proposal_id, one of the added columns.
  if (auto r = db.exec(kCreateIndex); !r) return fail(r.error());
  {
    auto st = db.prepare(kReconcile);
    if (!st) return fail(st.error());
    auto b = st->bind(1, static_cast<std::int64_t>(impl->clock()));
    // Each bind runs only if the one before succeeded, so b ends up with the first error.
    if (b) b = st->bind(2, kRestartReason);
    if (!b) return fail(b.error());
    if (auto r = st->run(); !r) return fail(r.error());
  }
  // Set after the migration and the closing of leftover rows, so a failure in those steps leaves
  // the old number in the file.
  if (auto r = db.set_user_version(2); !r) return fail(r.error());
  // Prepared after the migration, because SQLite checks column names when it compiles a statement.
  auto ins = db.prepare(kInsert);
  if (!ins) return fail(ins.error());
  auto cls = db.prepare(kClose);
  if (!cls) return fail(cls.error());
  auto exp = db.prepare(kExplain);
  if (!exp) return fail(exp.error());
  impl->insert = std::move(*ins);
  impl->close = std::move(*cls);
  impl->explain = std::move(*exp);
  return AiProposalAudit(std::move(impl));
}

// Checks the ids before touching the statement, so a bad one writes nothing. A repeated proposal
// id passes these checks but breaks the unique index; the caller gets that error and the first row
// stays unchanged.
std::expected<void, std::string> AiProposalAudit::record_received(const Received& r, std::string_view side,
                                                                  std::string_view tif) {
  if (auto v = validate_canonical_proposal_id(r.proposal_id); !v) return v;
  if (auto v = validate_id_field("principal_id", r.identity.principal_id); !v) return v;
  if (auto v = validate_id_field("credential_id", r.identity.credential_id); !v) return v;
  auto& st = impl_->insert;
  st.reset();
  // The arguments stand in the order of ?1 to ?11 in kInsert; swapping two texts would compile and
  // store them in the wrong columns.
  sqlite::Result<void> b = st.bind_all(
      static_cast<std::int64_t>(r.created_at_ms), std::string_view(r.order.coin), side, std::string_view(r.order.price),
      std::string_view(r.order.size), tif, static_cast<std::int64_t>(r.order.reduce_only ? 1 : 0),
      std::string_view(r.order.reason), std::string_view(r.proposal_id), std::string_view(r.identity.principal_id),
      std::string_view(r.identity.credential_id));
  if (!b) return fail(b.error());
  auto run = st.run();
  // Reset before looking at the result, so the statement is ready for the next call after a
  // failure as well.
  st.reset();
  if (!run) return fail(run.error());
  return {};
}

// Closes the row and, if nothing was changed, finds out why. Say credential A opened a proposal
// and closed it as "declined": a second close by A reports that state, a close by B reports that
// it is not the owner, and an id never received reports a missing row.
std::expected<void, std::string> AiProposalAudit::record_terminal(const Terminal& t, std::string_view state) {
  const auto& p = t.proposal;
  if (auto v = validate_canonical_proposal_id(p.proposal_id); !v) return v;
  if (auto v = validate_id_field("credential_id", t.identity.credential_id); !v) return v;
  if (!is_terminal_state_text(state))
    return std::unexpected("invalid canonical terminal state " + json_io::debug_quoted(state));
  auto& st = impl_->close;
  st.reset();
  sqlite::Result<void> b = st.bind(1, state);
  // An absent value is bound as NULL explicitly, since SQLite itself keeps bound values across a
  // reset and a former proposal's text could otherwise end up in this row.
  if (b) b = p.status_message ? st.bind(2, std::string_view(*p.status_message)) : st.bind_null(2);
  if (b) b = st.bind(3, static_cast<std::int64_t>(p.updated_at_ms));
  if (b) b = p.order_id ? st.bind(4, static_cast<std::int64_t>(*p.order_id)) : st.bind_null(4);
  if (b) b = p.filled_size ? st.bind(5, std::string_view(*p.filled_size)) : st.bind_null(5);
  if (b) b = p.average_price ? st.bind(6, std::string_view(*p.average_price)) : st.bind_null(6);
  if (b) b = st.bind(7, std::string_view(p.proposal_id));
  if (b) b = st.bind(8, std::string_view(t.identity.credential_id));
  if (!b) return fail(b.error());
  auto run = st.run();
  st.reset();
  if (!run) return fail(run.error());
  // The unique index allows at most one match, so the count is 1 or 0, and 0 leads on to the
  // explanation below.
  if (impl_->db.changes() == 1) return {};

  auto& ex = impl_->explain;
  ex.reset();
  if (auto eb = ex.bind(1, std::string_view(p.proposal_id)); !eb) return fail(eb.error());
  auto row = ex.step();
  if (!row) {
    ex.reset();
    return fail(row.error());
  }
  if (!*row) {
    ex.reset();
    return std::unexpected("proposal received row " + p.proposal_id + " does not exist");
  }
  // Copied into strings before the reset, because SQLite's column text is valid only until the
  // statement is reset or stepped again.
  const std::string owner = ex.column_is_null(0) ? std::string() : std::string(ex.column_text(0));
  const std::string stored = ex.column_is_null(1) ? std::string("unknown") : std::string(ex.column_text(1));
  // Keeps a missing owner apart from an empty one; a row without a credential belongs to nobody.
  const bool owner_null = ex.column_is_null(0);
  ex.reset();
  // The row exists and the credential matches, so of the three conditions in kClose only the open
  // state can have failed.
  if (!owner_null && owner == t.identity.credential_id)
    return std::unexpected("proposal " + p.proposal_id + " already has terminal state " + stored);
  return std::unexpected(std::string("credential_id does not own the proposal audit row"));
}

// The once flag covers opening and the mutex covers use; the store stays empty if opening failed.
struct AuditSlot::State {
  std::filesystem::path path;
  Clock clock;
  std::once_flag opened;
  std::mutex lock;
  std::optional<AiProposalAudit> store;

  void ensure_open() {
    // Threads that arrive during the first opening wait for it. A failed open also uses up the
    // flag, so it is not tried again and is logged once; the detailed error goes to the log, while
    // callers get kUnavailableText.
    std::call_once(opened, [this] {
      auto a = AiProposalAudit::open(path, clock);
      if (a)
        store.emplace(std::move(*a));
      else
        log_sink::error(kTarget, "提案审计库打开失败——canonical proposal 将 fail-closed", {{"error", a.error()}});
    });
  }
};

AuditSlot::AuditSlot(std::filesystem::path path, Clock clock) : state_(std::make_unique<State>()) {
  state_->path = std::move(path);
  state_->clock = std::move(clock);
}
AuditSlot::~AuditSlot() = default;

std::expected<void, std::string> AuditSlot::with(
    const std::function<std::expected<void, std::string>(AiProposalAudit&)>& op) {
  state_->ensure_open();
  // Operations share one set of prepared statements and the connection's change count, so they
  // must run one at a time. The mutex is not recursive: `op` must not call with() on the same
  // slot.
  std::lock_guard g(state_->lock);
  if (!state_->store) return std::unexpected(std::string(kUnavailableText));
  return op(*state_->store);
}

std::expected<void, std::string> AuditSlot::initialize() {
  // An operation that does nothing: what remains is the opening itself and the check that a store
  // exists.
  return with([](AiProposalAudit&) -> std::expected<void, std::string> { return {}; });
}

AuditSlot& process_slot() {
  // Built on the first call, which C++ makes thread-safe for a local static. That only fixes the
  // path; the file is opened by the first with() or initialize().
  static AuditSlot slot(quillmarch::config::config_dir() / "ai_proposal_audit.db");
  return slot;
}

std::expected<void, std::string> with_ai_proposal_audit(
    const std::function<std::expected<void, std::string>(AiProposalAudit&)>& op) {
  return process_slot().with(op);
}

std::expected<void, std::string> initialize_canonical_proposal_audit() { return process_slot().initialize(); }

}  // namespace quillmarch::ai_proposal_audit
