/*
 * Keeps wallets' fills, covered time ranges and TWAP rows in SQLite tables and answers range
 * queries from them. The functions ending in _at work on a given file, and their shorter twins
 * pass db_path(). Directly or through one another, the _at functions normalise the address, take
 * db_lock() and run a lambda through with_conn_at, which hands over the held connection and drops
 * it when the lambda returns an error. Writers use one transaction and leave before its commit on
 * an error or a set stop flag. Ranges are stored as given and duplicates can occur, so the readers
 * merge, intersect, de-duplicate and sort. Seeding checks the whole archive before taking the
 * lock.
 */
#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>
#include <sqlite/sqlite.hpp>

#include <quillmarch/config.hpp>
#include <quillmarch/smart_money/cache.hpp>
#include <quillmarch/smart_money_search/model.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::cache {

namespace fs = std::filesystem;

namespace {

// Run on every newly opened connection, so each statement must be harmless on a file that already
// has the tables. Trade ids are TEXT because an unsigned 64-bit id can exceed SQLite's signed
// integers. Zero-tid fills need a table of their own, since (address, tid) would collapse them all
// into one row. The primary keys compare the address by bytes while the readers use COLLATE
// NOCASE, and SQLite uses an index for such a comparison only if the index has the same collation,
// hence the second set of indexes.
constexpr std::string_view kSchema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
CREATE TABLE IF NOT EXISTS smart_fills (
  address TEXT NOT NULL,
  tid TEXT NOT NULL,
  time_ms INTEGER NOT NULL,
  body TEXT NOT NULL,
  updated_ms INTEGER NOT NULL,
  PRIMARY KEY (address, tid)
);
CREATE INDEX IF NOT EXISTS idx_smart_fills_address_time ON smart_fills(address, time_ms);
CREATE INDEX IF NOT EXISTS idx_smart_fills_address_nocase_time_updated
  ON smart_fills(address COLLATE NOCASE, time_ms, updated_ms);
CREATE TABLE IF NOT EXISTS smart_zero_tid_fills (
  address TEXT NOT NULL,
  fill_key TEXT NOT NULL,
  time_ms INTEGER NOT NULL,
  body TEXT NOT NULL,
  updated_ms INTEGER NOT NULL,
  PRIMARY KEY (address, fill_key)
);
CREATE INDEX IF NOT EXISTS idx_smart_zero_tid_fills_address_time ON smart_zero_tid_fills(address, time_ms);
CREATE INDEX IF NOT EXISTS idx_smart_zero_tid_fills_address_nocase_time_updated
  ON smart_zero_tid_fills(address COLLATE NOCASE, time_ms, updated_ms);
CREATE TABLE IF NOT EXISTS smart_fill_coverage (
  address TEXT NOT NULL,
  start_ms INTEGER NOT NULL,
  end_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL,
  PRIMARY KEY (address, start_ms, end_ms)
);
CREATE INDEX IF NOT EXISTS idx_smart_fill_coverage_address_range ON smart_fill_coverage(address, start_ms, end_ms);
CREATE INDEX IF NOT EXISTS idx_smart_fill_coverage_address_nocase_range
  ON smart_fill_coverage(address COLLATE NOCASE, start_ms, end_ms);
CREATE TABLE IF NOT EXISTS smart_twap_fill_coverage (
  address TEXT NOT NULL,
  start_ms INTEGER NOT NULL,
  end_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL,
  PRIMARY KEY (address, start_ms, end_ms)
);
CREATE INDEX IF NOT EXISTS idx_smart_twap_fill_coverage_address_range
  ON smart_twap_fill_coverage(address, start_ms, end_ms);
CREATE INDEX IF NOT EXISTS idx_smart_twap_fill_coverage_address_nocase_range
  ON smart_twap_fill_coverage(address COLLATE NOCASE, start_ms, end_ms);
CREATE TABLE IF NOT EXISTS smart_twap_history (
  address TEXT NOT NULL,
  twap_id TEXT NOT NULL,
  event_time_ms INTEGER NOT NULL,
  status TEXT NOT NULL,
  body TEXT NOT NULL,
  updated_ms INTEGER NOT NULL,
  PRIMARY KEY (address, twap_id, event_time_ms, status)
);
CREATE INDEX IF NOT EXISTS idx_smart_twap_history_address_nocase_event
  ON smart_twap_history(address COLLATE NOCASE, event_time_ms, twap_id);
)sql";

// Serialises every use of the cache file inside the process: one connection at a time.
std::mutex& db_lock() {
  // The mutex is not recursive: a function that holds it must not call another one here that takes
  // it. That is why latest_missing_window_at and store_uncovered_fills_at leave the locking to the
  // functions they call.
  static std::mutex m;
  return m;
}

// The writers store this form as part of the primary key, so " 0xAB " and "0xab" end up as one
// wallet. A write that skipped it would create a second set of rows for the same address.
std::string normalize(std::string_view address) { return unicode_text::ascii_lower(unicode_text::trim(address)); }

// Opens the file and brings its schema up before anyone sees the connection, so the jobs can rely
// on the tables being there. A failure at any step returns an error text and no connection.
Result<sqlite::Connection> open_conn_at(const fs::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    // An existing directory is no error for create_directories; ec is set only when the directory
    // cannot be made or examined.
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("create cache dir {} failed: {}", path.parent_path().string(), ec.message()));
  }
  sqlite::OpenOptions options;
  // The path is taken as a plain file name, so one that happens to look like a URI is not parsed
  // for parameters.
  options.uri = false;
  auto conn = sqlite::Connection::open(path, options);
  if (!conn) return std::unexpected(fmt::format("open sqlite cache {} failed: {}", path.string(), conn.error().text()));
  if (auto r = conn->exec(kSchema); !r) return std::unexpected(fmt::format("init sqlite cache schema failed: {}", r.error().text()));
  return std::move(*conn);
}

// The cache file's connection, kept open between calls: opening one and running the schema
// script cost more than most calls. Used only under db_lock(), so by one thread at a time. It
// is opened again when the path changes, when the file at the path is no longer the one
// opened (removed or replaced), and after a call that failed. Never destroyed: the cache
// worker thread may still use it while statics go at exit.
struct HeldConn {
  // The path, device and inode together say which file conn belongs to. They mean something only
  // while conn is set; after a reset the old values stay behind and are overwritten at the next
  // successful open.
  fs::path path;
  dev_t dev = 0;
  ino_t ino = 0;
  std::optional<sqlite::Connection> conn;
};
// The first call allocates the object, and later calls return the same one. Initialising the
// static is thread-safe by the language, but the contents are not, which is what db_lock() is for.
HeldConn& held_conn() {
  static auto* held = new HeldConn();
  return *held;
}

// Device and inode name the file itself rather than its path, so a file replaced under the same
// name is noticed. Any stat failure, a missing file included, gives nullopt, which with_conn_at
// takes as a reason to open again.
std::optional<std::pair<dev_t, ino_t>> file_identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::make_pair(st.st_dev, st.st_ino);
}

// Runs `job` on the held connection to `path`, opened first when needed; a failed job drops
// the connection, so the next call starts from a fresh one. Call under db_lock().
template <class Job>
auto with_conn_at(const fs::path& path, Job&& job) -> decltype(job(std::declval<sqlite::Connection&>())) {
  // The job must return a Result, because a failed open is passed back in the job's own return
  // type. Statements and transactions the job creates must end with it, since a failed job's
  // connection is closed right after it returns.
  HeldConn& held = held_conn();
  // The file is looked up on every call that finds a held connection. Without this check, a
  // deleted cache file would go on being read and written through the open descriptor, out of
  // sight of anyone who opens the path.
  const auto current = held.conn ? file_identity(path) : std::nullopt;
  if (!held.conn || held.path != path || !current || current->first != held.dev || current->second != held.ino) {
    // The old connection goes first: closing the last one of a file removes its log by name,
    // which must not be the new file's.
    held.conn.reset();
    // If this fails, held.conn is already empty, so the next call tries a fresh open instead of
    // using a connection to the wrong file.
    auto conn = open_conn_at(path);
    if (!conn) return std::unexpected(conn.error());
    // Without the file's identity the next call opens again.
    const auto opened = file_identity(path).value_or(std::make_pair(dev_t{}, ino_t{}));
    held.path = path;
    held.dev = opened.first;
    held.ino = opened.second;
    held.conn = std::move(*conn);
  }
  auto result = job(*held.conn);
  // Only an error drops the connection. A writer that was stopped early returns success, so its
  // connection stays open for the next call.
  if (!result) held.conn.reset();
  return result;
}

std::string tid_text(std::uint64_t tid) { return std::to_string(tid); }

// Returns one table's ranges that overlap [from_ms, to_ms), cut to that range and merged. A stored
// range overlaps when it ends after from_ms and starts before to_ms; one that merely touches a
// bound is left out. The caller holds db_lock() through with_conn_at.
Result<std::vector<Interval>> coverage_intervals_from_conn(sqlite::Connection& conn, std::string_view table,
                                                           const std::string& address, std::uint64_t from_ms,
                                                           std::uint64_t to_ms) {
  // The table name is one of two constants of this file.
  const std::string sql = fmt::format(
      "SELECT start_ms, end_ms FROM {} WHERE address = ?1 COLLATE NOCASE AND end_ms > ?2 AND start_ms < ?3 "
      "ORDER BY start_ms ASC",
      table);
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(fmt::format("prepare coverage query failed: {}", stmt.error().text()));
  // A bound above the largest signed 64-bit value is lowered to it, because a plain cast would
  // turn it negative and change which rows match. The clipping below still uses the caller's own
  // bounds.
  const auto from = static_cast<std::int64_t>(std::min<std::uint64_t>(from_ms, std::numeric_limits<std::int64_t>::max()));
  const auto to = static_cast<std::int64_t>(std::min<std::uint64_t>(to_ms, std::numeric_limits<std::int64_t>::max()));
  if (auto r = stmt->bind_all(std::string_view(address), from, to); !r)
    return std::unexpected(fmt::format("query coverage failed: {}", r.error().text()));
  std::vector<Interval> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(fmt::format("read coverage failed: {}", row.error().text()));
    if (!*row) break;
    const std::int64_t s = stmt->column_int64(0), e = stmt->column_int64(1);
    // Negative values must go before the casts below, which would turn them into huge unsigned
    // times.
    if (s < 0 || e < 0) continue;
    // For a query of [100, 500), a stored row 50 to 200 becomes [100, 200) and a row 400 to 900
    // becomes [400, 500). A row whose end does not lie after its start yields nothing.
    const std::uint64_t a = std::max<std::uint64_t>(static_cast<std::uint64_t>(s), from_ms);
    const std::uint64_t b = std::min<std::uint64_t>(static_cast<std::uint64_t>(e), to_ms);
    if (a < b) out.emplace_back(a, b);
  }
  return merge_intervals(std::move(out));
}

// The cache's fills of one wallet and time range, decoded, with their update times and their
// places in the reading order of the tables one after the other (the ordinary table's rows by
// time, then the zero-tid table's by time), which breaks ties between duplicates.
struct LoadedRows {
  // The three lists run in parallel: index i in each describes the same row. load_fills_at sorts
  // indexes rather than the fills, so the lists must stay in step until the winners are chosen.
  std::vector<Fill> fills;
  std::vector<std::int64_t> updated;
  std::vector<std::uint32_t> read_order;
};

// Shared by the count and the load, so both select the same rows with the same three parameters:
// address, inclusive start, exclusive end. Because the address is compared without case, rows
// stored under two spellings of one wallet both come back, and the same trade can then appear
// twice.
std::string fill_rows_where(std::string_view table) {
  // The table name is one of two constants of this file.
  return fmt::format("FROM {} WHERE address = ?1 COLLATE NOCASE AND time_ms >= ?2 AND time_ms < ?3", table);
}

// The count serves only to reserve space in load_fills_at. Count and load are separate statements,
// so a write from another process between them can change the number; the lists then grow as
// usual.
Result<std::size_t> count_cached_fill_rows(sqlite::Connection& conn, std::string_view table, const std::string& address,
                                           std::int64_t from, std::int64_t to) {
  auto stmt = conn.prepare("SELECT count(*) " + fill_rows_where(table));
  if (!stmt) return std::unexpected(fmt::format("prepare count fills of {} failed: {}", table, stmt.error().text()));
  // Holds the outcome of bind and step alike, so that either failure ends in the one error text
  // below. The starting false is a value, not an error.
  sqlite::Result<bool> row = false;
  if (auto r = stmt->bind_all(std::string_view(address), from, to); !r)
    row = std::unexpected(r.error());
  else
    row = stmt->step();
  if (!row) return std::unexpected(fmt::format("count cached fills of {} failed: {}", table, row.error().text()));
  const std::int64_t n = *row ? stmt->column_int64(0) : 0;
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// One table's rows of the range in stored-time order, a row at a time.
struct RowCursor {
  // The cursor always stands on a row not yet consumed, or has has_row false at the end. The
  // caller reads the columns first and then calls next(), because SQLite's column text stays valid
  // only until the statement steps again.
  std::string_view table;
  std::uint32_t first_place = 0;  // reading-order place of the table's first row
  sqlite::Statement stmt;
  bool has_row = false;
  std::int64_t time = 0;
  std::uint32_t read = 0;

  // Prepares and binds the query and steps to the first row, so after a successful open has_row
  // already tells whether the table has anything in the range. Rows of equal time come oldest
  // update first, which makes a later read_order mean a later update among them.
  Result<void> open(sqlite::Connection& conn, const std::string& address, std::int64_t from, std::int64_t to) {
    auto st = conn.prepare("SELECT body, updated_ms, time_ms " + fill_rows_where(table) +
                           " ORDER BY time_ms ASC, updated_ms ASC");
    if (!st) return std::unexpected(fmt::format("prepare load fills from {} failed: {}", table, st.error().text()));
    stmt = std::move(*st);
    if (auto r = stmt.bind_all(std::string_view(address), from, to); !r)
      return std::unexpected(fmt::format("query cached fills from {} failed: {}", table, r.error().text()));
    return next();
  }
  // Reaching the end is a success with has_row false; an error is returned only when the step
  // itself fails. The time is copied out here because the merge compares it with the other
  // cursor's before the row is consumed.
  Result<void> next() {
    auto row = stmt.step();
    if (!row) return std::unexpected(fmt::format("read cached fill from {} failed: {}", table, row.error().text()));
    has_row = *row;
    if (has_row) time = stmt.column_int64(2);
    return {};
  }
};

// Reads both tables at once, merged by stored time (zero-tid rows first at equal times, as
// they sort), so that the list usually comes out in its final order and no fill has to move
// again.
Result<void> load_cached_fill_rows(sqlite::Connection& conn, const std::string& address, std::int64_t from,
                                   std::int64_t to, LoadedRows& out) {
  // Places of ordinary rows count from 0 and those of zero-tid rows from 2^31. Every zero-tid row
  // therefore ranks after every ordinary one in read_order, although the loop below interleaves
  // them, as long as the ordinary rows number fewer than 2^31.
  RowCursor ordinary{"smart_fills", 0};
  RowCursor zero{"smart_zero_tid_fills", std::uint32_t{1} << 31};
  if (auto r = ordinary.open(conn, address, from, to); !r) return r;
  if (auto r = zero.open(conn, address, from, to); !r) return r;
  while (ordinary.has_row || zero.has_row) {
    // Takes the cursor with the earlier time, and the zero-tid one on a tie, since tid 0 sorts
    // before any other id. With ordinary times 10, 30 and zero-tid times 10, 20 the order is zero
    // 10, ordinary 10, zero 20, ordinary 30.
    RowCursor& c = !ordinary.has_row ? zero : !zero.has_row ? ordinary : zero.time <= ordinary.time ? zero : ordinary;
    // Decoded straight from the row's text: a year of fills is never held twice.
    auto fill = hl_common::types::read_fill_text(c.stmt.column_text(0));
    if (fill) {  // a damaged row is skipped
      out.fills.push_back(std::move(*fill));
      out.updated.push_back(c.stmt.column_int64(1));
      // Only decoded rows take a place, so the numbering has no holes for damaged ones. The three
      // pushes belong together, as the lists are parallel.
      out.read_order.push_back(c.first_place + c.read++);
    }
    // Runs for damaged rows as well; if the step were skipped for them, the loop would stay on the
    // same row for ever.
    if (auto r = c.next(); !r) return r;
  }
  return {};
}

// True when the rows as read are already the answer: every identity once, in (time, trade id)
// order with zero-tid fills of one time in text order. The usual case, which then needs no
// sorting and no moving.
bool already_final(const std::vector<Fill>& fills) {
  // Neighbours show whether the order is right, but not whether a trade id returns at another
  // time, so the nonzero ids are collected for a check of their own. Zero-tid fills need no such
  // check: the time is part of their JSON text, so two equal ones have the same time and stand
  // side by side in a sorted list.
  std::vector<std::uint64_t> tids;
  tids.reserve(fills.size());
  bool tids_rising = true;
  std::string a, b;
  for (std::size_t i = 0; i < fills.size(); ++i) {
    const Fill& y = fills[i];
    if (y.tid != 0) {
      // Strictly rising ids cannot repeat, which saves the sort at the end. Ids 5, 9, 7 clear the
      // flag but turn out distinct after sorting, so the list is still final; 5, 9, 5 sorts to 5,
      // 5, 9 and is not.
      if (!tids.empty() && tids.back() >= y.tid) tids_rising = false;
      tids.push_back(y.tid);
    }
    if (i == 0) continue;
    const Fill& x = fills[i - 1];
    if (x.time != y.time) {
      if (x.time > y.time) return false;
      continue;
    }
    if (x.tid != y.tid) {
      if (x.tid > y.tid) return false;
      continue;
    }
    if (x.tid != 0) return false;  // one trade id twice
    // The two buffers are reused over the whole loop, and JSON is written only for neighbouring
    // zero-tid fills of the same time, the one case in which time and trade id cannot decide.
    a.clear();
    b.clear();
    hl_common::types::write_json(x, a);
    hl_common::types::write_json(y, b);
    if (!(a < b)) return false;  // out of text order, or one zero-tid fill twice
  }
  if (tids_rising) return true;
  std::sort(tids.begin(), tids.end());
  return std::adjacent_find(tids.begin(), tids.end()) == tids.end();
}

// Puts the item at src[i] at place i for every i (src is a permutation): each item moves once,
// along the permutation's cycles, and no second list is allocated.
template <class T>
void permute_in_place(std::vector<T>& items, const std::vector<std::uint32_t>& src) {
  // With items A, B, C and src 2, 0, 1 the result is C, A, B: A is held, C moves to place 0, B to
  // place 2, and A goes to place 1, where src names the start of the cycle. A src with a repeated
  // or missing index would lose items or never close a cycle.
  std::vector<bool> placed(items.size(), false);
  for (std::size_t i = 0; i < src.size(); ++i) {
    // Skips places already filled by an earlier cycle, which would otherwise be walked again and
    // disturbed, and items that are already where they belong.
    if (placed[i] || src[i] == i) continue;
    T held = std::move(items[i]);
    std::size_t j = i;
    for (;;) {
      const std::size_t from = src[j];
      placed[j] = true;
      if (from == i) {
        items[j] = std::move(held);
        break;
      }
      items[j] = std::move(items[from]);
      j = from;
    }
  }
}

// Turns the archive's inclusive pair into the cache's half-open range. 1000 through 2000 becomes
// [1000, 2001); when truncated, the first millisecond is not claimed and the result is [1001,
// 2001). An empty optional means a valid row that covers nothing, while an error means the row
// itself is bad.
Result<std::optional<Interval>> candidate_interval_to_overview(const std::string& address, std::int64_t from,
                                                               std::int64_t through, bool truncated) {
  if (from < 0) return std::unexpected(fmt::format("candidate coverage has negative start: address={} start={}", address, from));
  if (through < 0) return std::unexpected(fmt::format("candidate coverage has negative end: address={} end={}", address, through));
  if (from > through)
    return std::unexpected(
        fmt::format("candidate coverage start exceeds end: address={} start={} end={}", address, from, through));
  const std::uint64_t start = static_cast<std::uint64_t>(from) + (truncated ? 1 : 0);
  // The addition is done unsigned, so the largest signed time does not overflow here; ms_i64 then
  // rejects it because the exclusive end no longer fits the column.
  const std::uint64_t end = static_cast<std::uint64_t>(through) + 1;
  if (auto r = ms_i64(start); !r) return std::unexpected(r.error());
  if (auto r = ms_i64(end); !r) return std::unexpected(r.error());
  // Reached when a truncated range is one millisecond long: 1000 through 1000 gives start 1001,
  // and nothing is left to claim.
  if (start > static_cast<std::uint64_t>(through)) return std::optional<Interval>{};
  return std::optional<Interval>{Interval{start, end}};
}

}  // namespace

// The zero-tid key is the same text that the writers put into fill_key, so an identity computed
// here matches the stored row. Any change to the JSON writer's output would make old and new
// copies of one zero-tid fill look different.
Result<CachedFillIdentity> cached_fill_identity(const Fill& fill) {
  if (fill.tid != 0) return CachedFillIdentity{false, fill.tid, {}};
  return CachedFillIdentity{true, 0, hl_common::types::to_json_text(fill)};
}

fs::path db_path() { return config::config_dir() / "smart_money" / "smart_money.sqlite3"; }

// Sorts by start and then grows the last range while the next one begins inside it or exactly at
// its end. [20, 30), [10, 20), [40, 50) gives [10, 30), [40, 50). Empty and inverted ranges are
// dropped, so the result is sorted and disjoint with a real gap between neighbours.
std::vector<Interval> merge_intervals(std::vector<Interval> ranges) {
  std::stable_sort(ranges.begin(), ranges.end(), [](const Interval& a, const Interval& b) { return a.first < b.first; });
  std::vector<Interval> out;
  for (const auto& r : ranges) {
    if (r.second <= r.first) continue;
    // Equality counts as joined because the ends are exclusive: a range ending at 20 and one
    // starting at 20 leave no millisecond between them. The max matters when the next range lies
    // wholly inside the last one.
    if (!out.empty() && r.first <= out.back().second) {
      out.back().second = std::max(out.back().second, r.second);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

// The gate for times bound for INTEGER columns, which are signed 64-bit. Anything from 2^63
// upwards is an error rather than a negative number in the table, where range queries would no
// longer find it.
Result<std::int64_t> ms_i64(std::uint64_t value) {
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(fmt::format("timestamp out of sqlite range: {}", value));
  return static_cast<std::int64_t>(value);
}

Result<std::uint64_t> now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 is reported as an error, since the negative count would become an
  // enormous unsigned time in the cast below.
  if (since.count() < 0) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(-since).count();
    return std::unexpected(fmt::format("system clock before unix epoch: {}ms", ms));
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  if (ms < 0) return std::unexpected(std::string("current timestamp out of u64 range"));
  return static_cast<std::uint64_t>(ms);
}

// ---- reading --------------------------------------------------------------------------

Result<std::vector<Fill>> load_fills_at(const fs::path& db, std::string_view address, std::uint64_t from_ms,
                                        std::uint64_t to_ms) {
  // Reads and decodes under the lock, then de-duplicates and sorts after releasing it, so other
  // cache calls do not wait for the sorting. The result holds each identity once, ordered by time,
  // then trade id, with zero-tid fills of one time in text order.
  const std::string addr = normalize(address);
  const auto from =
      static_cast<std::int64_t>(std::min<std::uint64_t>(from_ms, std::numeric_limits<std::int64_t>::max()));
  const auto to = static_cast<std::int64_t>(std::min<std::uint64_t>(to_ms, std::numeric_limits<std::int64_t>::max()));
  LoadedRows rows;
  {
    std::lock_guard lock(db_lock());
    auto loaded = with_conn_at(db, [&](sqlite::Connection& conn) -> Result<void> {
      std::size_t expected = 0;
      for (std::string_view table : {"smart_fills", "smart_zero_tid_fills"}) {
        auto n = count_cached_fill_rows(conn, table, addr, from, to);
        if (!n) return std::unexpected(n.error());
        expected += *n;
      }
      // Sizing all three lists up front avoids regrowth, which would for a moment need room for
      // the old and the new block of a long fill history.
      rows.fills.reserve(expected);
      rows.updated.reserve(expected);
      rows.read_order.reserve(expected);
      return load_cached_fill_rows(conn, addr, from, to, rows);
    });
    if (!loaded) return std::unexpected(loaded.error());
  }
  std::vector<Fill>& fills = rows.fills;
  if (already_final(fills)) return std::move(fills);
  // De-duplication by identity without a tree: the rows' places are sorted by identity, then
  // update time, then read order, and the last place of every identity wins (the latest update,
  // of equal updates the row read last). Zero-tid fills are told apart by the writer's bytes,
  // like the zero table's key.
  std::vector<std::string> zero_keys(fills.size());
  // Keys are built only for zero-tid fills. The other entries stay empty, and identity_cmp returns
  // before it looks at them.
  for (std::size_t i = 0; i < fills.size(); ++i)
    if (fills[i].tid == 0) zero_keys[i] = hl_common::types::to_json_text(fills[i]);
  // Identity order: trade ids ascending first, then zero-tid keys by bytes.
  const auto identity_cmp = [&](std::uint32_t a, std::uint32_t b) -> int {
    const Fill& x = fills[a];
    const Fill& y = fills[b];
    // Exactly one of the two has trade id 0, and the nonzero one goes first. This is the order of
    // CachedFillIdentity, not of the final list, where tid 0 comes first within a time.
    if ((x.tid == 0) != (y.tid == 0)) return x.tid != 0 ? -1 : 1;
    if (x.tid != y.tid) return x.tid < y.tid ? -1 : 1;
    if (x.tid != 0) return 0;
    const int c = zero_keys[a].compare(zero_keys[b]);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  };
  std::vector<std::uint32_t> order(fills.size());
  for (std::size_t i = 0; i < fills.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  // Brings the copies of each identity together with the winner last. If trade 7 was stored with
  // update times 200 and 100, its places are sorted to 100, 200 and the copy from 200 is kept.
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (const int c = identity_cmp(a, b); c != 0) return c < 0;
    if (rows.updated[a] != rows.updated[b]) return rows.updated[a] < rows.updated[b];
    return rows.read_order[a] < rows.read_order[b];
  });
  std::vector<std::uint32_t> kept;
  kept.reserve(order.size());
  std::vector<bool> wins(fills.size(), false);
  // A place is the last of its identity when the list ends or the next place has another identity.
  // Such places go to kept and are marked in wins, so that the losers can be found afterwards.
  for (std::size_t k = 0; k < order.size(); ++k)
    if (k + 1 == order.size() || identity_cmp(order[k], order[k + 1]) != 0) {
      kept.push_back(order[k]);
      wins[order[k]] = true;
    }
  // Identity order is the tie-break of equal (time, trade id) pairs.
  std::stable_sort(kept.begin(), kept.end(), [&](std::uint32_t a, std::uint32_t b) {
    const Fill& x = fills[a];
    const Fill& y = fills[b];
    return x.time != y.time ? x.time < y.time : x.tid < y.tid;
  });
  // The winners move to the front in their order, the rest behind them, and are dropped.
  const std::size_t n_kept = kept.size();
  // permute_in_place needs every index exactly once, so the losing places are appended behind the
  // winners to complete the permutation. With winners 2, 0 out of four rows, kept becomes 2, 0, 1,
  // 3 and the erase below leaves the first two.
  for (std::size_t i = 0; i < fills.size(); ++i)
    if (!wins[i]) kept.push_back(static_cast<std::uint32_t>(i));
  permute_in_place(fills, kept);
  fills.erase(fills.begin() + static_cast<std::ptrdiff_t>(n_kept), fills.end());
  return std::move(fills);
}

Result<std::vector<Fill>> load_fills(std::string_view address, std::uint64_t from_ms, std::uint64_t to_ms) {
  return load_fills_at(db_path(), address, from_ms, to_ms);
}

Result<std::vector<TwapHistoryRow>> load_twap_history_at(const fs::path& db, std::string_view address) {
  // Only the JSON bodies are fetched under the lock and decoding follows after it. A body that
  // does not decode is left out without an error, so the result can be shorter than the table.
  const std::string addr = normalize(address);
  std::vector<std::string> bodies;
  {
    std::lock_guard lock(db_lock());
    auto loaded = with_conn_at(db, [&](sqlite::Connection& conn) -> Result<void> {
      auto stmt = conn.prepare(
          "SELECT body FROM smart_twap_history WHERE address = ?1 COLLATE NOCASE "
          "ORDER BY event_time_ms ASC, twap_id ASC, status ASC");
      if (!stmt) return std::unexpected(fmt::format("prepare load TWAP history failed: {}", stmt.error().text()));
      if (auto r = stmt->bind(1, std::string_view(addr)); !r)
        return std::unexpected(fmt::format("query TWAP history failed: {}", r.error().text()));
      for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(fmt::format("read TWAP history failed: {}", row.error().text()));
        if (!*row) break;
        // Copied into a string at once, because SQLite's text for the column is gone after the
        // next step.
        bodies.emplace_back(stmt->column_text(0));
      }
      return {};
    });
    if (!loaded) return std::unexpected(loaded.error());
  }
  std::vector<TwapHistoryRow> out;
  for (const auto& body : bodies) {
    auto row = hl_twap_history::read_twap_history_row_text(body);
    if (row) out.push_back(std::move(*row));
  }
  return out;
}

Result<std::vector<TwapHistoryRow>> load_twap_history(std::string_view address) {
  return load_twap_history_at(db_path(), address);
}

Result<std::vector<Interval>> coverage_intervals_at(const fs::path& db, std::string_view address, std::uint64_t from_ms,
                                                    std::uint64_t to_ms) {
  // A moment counts as covered only when both tables cover it, so the two lists are intersected.
  // Both are read under a single hold of the lock, which keeps a write by another thread of this
  // process from falling between the two queries.
  const std::string addr = normalize(address);
  std::vector<Interval> a, b;
  {
    std::lock_guard lock(db_lock());
    auto read = with_conn_at(db, [&](sqlite::Connection& conn) -> Result<void> {
      auto ra = coverage_intervals_from_conn(conn, "smart_fill_coverage", addr, from_ms, to_ms);
      if (!ra) return std::unexpected(ra.error());
      auto rb = coverage_intervals_from_conn(conn, "smart_twap_fill_coverage", addr, from_ms, to_ms);
      if (!rb) return std::unexpected(rb.error());
      a = std::move(*ra);
      b = std::move(*rb);
      return {};
    });
    if (!read) return std::unexpected(read.error());
  }
  std::vector<Interval> out;
  std::size_t i = 0, j = 0;
  // Walks both lists at once, which relies on each being sorted and disjoint after
  // merge_intervals. For [0, 100) against [50, 80), [90, 120) it yields [50, 80) and [90, 100).
  while (i < a.size() && j < b.size()) {
    const std::uint64_t s = std::max(a[i].first, b[j].first);
    const std::uint64_t e = std::min(a[i].second, b[j].second);
    if (s < e) out.emplace_back(s, e);
    // The range that ends first cannot meet anything further on in the other list, so that side
    // advances. On equal ends only the first list moves, and the leftover range of the other then
    // produces no overlap.
    if (a[i].second <= b[j].second) ++i;
    else ++j;
  }
  return merge_intervals(std::move(out));
}

Result<std::vector<Interval>> coverage_intervals(std::string_view address, std::uint64_t from_ms, std::uint64_t to_ms) {
  return coverage_intervals_at(db_path(), address, from_ms, to_ms);
}

Result<std::optional<Interval>> latest_missing_window_at(const fs::path& db, std::string_view address,
                                                         std::uint64_t from_ms, std::uint64_t to_ms,
                                                         std::uint64_t max_span_ms) {
  // An empty or inverted range has nothing missing and is answered without touching the file.
  if (to_ms <= from_ms) return std::optional<Interval>{};
  auto covered = coverage_intervals_at(db, address, from_ms, to_ms);
  if (!covered) return std::unexpected(covered.error());
  // Walks the coverage from its end, with hi as the end of the stretch still unexplained. For [0,
  // 100) covered by [20, 50) and [80, 100), the last range lowers hi to 80, the next ends at 50,
  // before 80, and the gap is [50, 80). A max_span_ms of 10 cuts that to [70, 80), so repeated
  // fetches work backwards in time.
  std::uint64_t hi = to_ms;
  std::optional<std::uint64_t> gap_start;
  for (auto it = covered->rbegin(); it != covered->rend(); ++it) {
    if (it->second < hi) {
      gap_start = std::max(from_ms, it->second);
      break;
    }
    hi = std::min(hi, it->first);
    // Coverage reaches back to from_ms without a break, so nothing is missing.
    if (hi <= from_ms) return std::optional<Interval>{};
  }
  // Without a recorded start the loop found no coverage before hi, so the gap reaches back to
  // from_ms. This includes the case of no coverage at all, where the gap is the whole range.
  const std::uint64_t start_gap = gap_start.value_or(from_ms);
  // The comparison keeps the unsigned subtraction from wrapping when the span is longer than hi
  // itself. A max_span_ms of 0 makes the start equal to hi, and the function then reports no
  // window.
  const std::uint64_t span_start = hi > max_span_ms ? hi - max_span_ms : 0;
  const std::uint64_t start = std::max(start_gap, span_start);
  if (start < hi) return std::optional<Interval>{Interval{start, hi}};
  return std::optional<Interval>{};
}

Result<std::optional<Interval>> latest_missing_window(std::string_view address, std::uint64_t from_ms,
                                                      std::uint64_t to_ms, std::uint64_t max_span_ms) {
  return latest_missing_window_at(db_path(), address, from_ms, to_ms, max_span_ms);
}

// ---- writing --------------------------------------------------------------------------

Result<void> store_fill_window_at_with_coverage(const fs::path& db, std::string_view address, std::uint64_t start_ms,
                                                std::uint64_t end_ms, const std::vector<Fill>& fills,
                                                std::uint64_t updated_ms, bool record_fill_coverage,
                                                bool record_twap_fill_coverage, const std::atomic<bool>& stop) {
  // An empty window stores nothing at all, not even the fills passed with it, and still reports
  // success. The fills' times are not compared with the window, so a caller that records coverage
  // must pass everything that belongs to it.
  if (end_ms <= start_ms || stop.load()) return {};
  const std::string addr = normalize(address);
  std::lock_guard lock(db_lock());
  // Asked again because waiting for the lock can take as long as another thread's whole write.
  if (stop.load()) return {};
  return with_conn_at(db, [&](sqlite::Connection& conn) -> Result<void> {
    // Fills and coverage share this transaction, so a range is not marked as covered unless its
    // fills are committed with it. Every return before the commit, on an error or a stop, leaves
    // the tables as they were.
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return std::unexpected(fmt::format("begin sqlite cache transaction failed: {}", tx.error().text()));
    auto ins = conn.prepare(
        "INSERT OR REPLACE INTO smart_fills (address, tid, time_ms, body, updated_ms) VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!ins) return std::unexpected(fmt::format("prepare cache fill insert failed: {}", ins.error().text()));
    auto ins_zero = conn.prepare(
        "INSERT OR REPLACE INTO smart_zero_tid_fills (address, fill_key, time_ms, body, updated_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!ins_zero) return std::unexpected(fmt::format("prepare cache zero-tid fill insert failed: {}", ins_zero.error().text()));
    auto updated = ms_i64(updated_ms);
    if (!updated) return std::unexpected(updated.error());
    std::string body;
    for (const auto& fill : fills) {
      // Checked for each fill so that a large window can be abandoned midway. The caller sees
      // success either way and must look at its own flag to know whether the data was stored.
      if (stop.load()) return {};
      body.clear();
      hl_common::types::write_json(fill, body);
      auto time = ms_i64(fill.time);
      if (!time) return std::unexpected(time.error());
      // Trade id 0 does not name a single trade, so such fills go to the table keyed by their
      // text. Both statements are prepared once and reused, hence the reset before each new
      // binding.
      sqlite::Statement& st = fill.tid != 0 ? *ins : *ins_zero;
      st.reset();
      sqlite::Result<void> r;
      if (fill.tid != 0) {
        r = st.bind_all(std::string_view(addr), std::string_view(tid_text(fill.tid)), *time, std::string_view(body), *updated);
      } else {
        // The body is bound twice, as key and as content. Storing an identical fill again
        // therefore replaces its own row and only renews updated_ms.
        r = st.bind_all(std::string_view(addr), std::string_view(body), *time, std::string_view(body), *updated);
      }
      if (r) r = st.run();
      if (!r) return std::unexpected(fmt::format("insert cached fill tid={} failed: {}", fill.tid, r.error().text()));
    }
    if (stop.load()) return {};
    auto start = ms_i64(start_ms);
    if (!start) return std::unexpected(start.error());
    auto end = ms_i64(end_ms);
    if (!end) return std::unexpected(end.error());
    // Writes one coverage row with the window's bounds and returns a single error text whichever
    // step fails; r keeps the first failure and the later steps are skipped. Overlapping windows
    // simply become separate rows, which the readers merge.
    auto cover = [&](std::string_view sql, std::string_view what) -> Result<void> {
      auto st = conn.prepare(sql);
      sqlite::Result<void> r;
      if (!st) r = std::unexpected(st.error());
      if (r) r = st->bind_all(std::string_view(addr), *start, *end, *updated);
      if (r) r = st->run();
      if (!r) return std::unexpected(fmt::format("insert {} failed: {}", what, r.error().text()));
      return {};
    };
    if (record_fill_coverage) {
      if (auto r = cover("INSERT OR REPLACE INTO smart_fill_coverage (address, start_ms, end_ms, updated_ms) "
                         "VALUES (?1, ?2, ?3, ?4)",
                         "fill coverage");
          !r)
        return r;
    }
    if (record_twap_fill_coverage) {
      if (auto r = cover("INSERT OR REPLACE INTO smart_twap_fill_coverage (address, start_ms, end_ms, updated_ms) "
                         "VALUES (?1, ?2, ?3, ?4)",
                         "TWAP fill coverage");
          !r)
        return r;
    }
    // The last point at which a stop still discards everything. Once the commit below succeeds,
    // the window stays stored.
    if (stop.load()) return {};
    // Both insert statements are released first, so that neither is still open on the connection
    // when the transaction is committed.
    ins = sqlite::Statement{};
    ins_zero = sqlite::Statement{};
    if (auto r = tx->commit(); !r)
      return std::unexpected(fmt::format("commit sqlite cache transaction failed: {}", r.error().text()));
    return {};
  });
}

Result<void> store_uncovered_fills_at(const fs::path& db, std::string_view address, const std::vector<Fill>& fills,
                                      std::uint64_t now) {
  if (fills.empty()) return {};
  // The window is derived from the fills only to get past the store's check for an empty one. With
  // both coverage flags false its bounds are not written anywhere.
  std::uint64_t lo = fills.front().time, hi = fills.front().time;
  for (const auto& f : fills) {
    lo = std::min(lo, f.time);
    hi = std::max(hi, f.time);
  }
  // The end is exclusive: a single fill at time 5 gives [5, 6), whereas [5, 5) would be skipped as
  // empty. At the largest unsigned value the addition would wrap to 0, so it is left out there.
  const std::uint64_t end = hi == std::numeric_limits<std::uint64_t>::max() ? hi : hi + 1;
  // The store takes its stop flag by reference, and this one stays false, so such a write is not
  // interrupted.
  static const std::atomic<bool> never{false};
  return store_fill_window_at_with_coverage(db, address, lo, end, fills, now, false, false, never);
}

Result<void> store_uncovered_fills(std::string_view address, const std::vector<Fill>& fills) {
  if (fills.empty()) return {};
  auto now = now_ms();
  if (!now) return std::unexpected(now.error());
  return store_uncovered_fills_at(db_path(), address, fills, *now);
}

Result<void> store_twap_history_at(const fs::path& db, std::string_view address, const std::vector<TwapHistoryRow>& rows,
                                   std::uint64_t updated_ms, const std::atomic<bool>& stop) {
  // Without rows there is nothing to write, so neither the lock nor the file is touched. Later
  // stops work as in the fill writer: success is returned and nothing is committed.
  if (rows.empty() || stop.load()) return {};
  const std::string addr = normalize(address);
  std::lock_guard lock(db_lock());
  return with_conn_at(db, [&](sqlite::Connection& conn) -> Result<void> {
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return std::unexpected(fmt::format("begin TWAP history transaction failed: {}", tx.error().text()));
    auto ins = conn.prepare(
        "INSERT OR REPLACE INTO smart_twap_history (address, twap_id, event_time_ms, status, body, updated_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!ins) return std::unexpected(fmt::format("prepare cache TWAP history insert failed: {}", ins.error().text()));
    auto updated = ms_i64(updated_ms);
    if (!updated) return std::unexpected(updated.error());
    for (const auto& row : rows) {
      if (stop.load()) return {};
      // Times below 10,000,000,000 are taken as seconds and scaled: 2,000,000,000 becomes
      // 2,000,000,000,000, while 10,000,000,000 itself is kept as milliseconds. Only the
      // event_time_ms column gets the scaled value; the JSON body keeps row.time as it came.
      const std::uint64_t event = row.time < 10'000'000'000ULL ? row.time * 1000 : row.time;
      auto event_ms = ms_i64(event);
      if (!event_ms) return std::unexpected(event_ms.error());
      // The status is part of the primary key, so it is brought to one spelling. Otherwise
      // "Finished" and "finished" for the same id and time would be two rows. The body again keeps
      // the original text.
      const std::string status = unicode_text::ascii_lower(unicode_text::trim(row.status.status));
      const std::string body = hl_twap_history::to_json_text(row);
      ins->reset();
      auto r = ins->bind_all(std::string_view(addr), std::string_view(tid_text(row.twapId)), *event_ms,
                             std::string_view(status), std::string_view(body), *updated);
      if (r) r = ins->run();
      if (!r) return std::unexpected(fmt::format("insert cached TWAP history id={} failed: {}", row.twapId, r.error().text()));
    }
    if (stop.load()) return {};
    // Released before the commit for the same reason as in the fill writer.
    ins = sqlite::Statement{};
    if (auto r = tx->commit(); !r)
      return std::unexpected(fmt::format("commit TWAP history transaction failed: {}", r.error().text()));
    return {};
  });
}

Result<void> store_twap_history(std::string_view address, const std::vector<TwapHistoryRow>& rows,
                                std::uint64_t updated_ms, const std::atomic<bool>& stop) {
  return store_twap_history_at(db_path(), address, rows, updated_ms, stop);
}

// ---- seeding --------------------------------------------------------------------------

namespace {

// Reads everything the archive has for one wallet and checks it as it goes. It is strict where
// load_fills_at is lenient: the first fill or range that does not hold together fails the whole
// seed. It uses its own read-only connection, so neither the held connection nor db_lock() is
// involved.
Result<CandidateArchiveSeed> read_candidate_archive(const fs::path& archive, const std::string& address) {
  std::error_code ec;
  // With an error code passed, a path that is missing, cannot be examined or is a directory gives
  // false rather than an exception, and all of these end in the same message.
  if (!fs::is_regular_file(archive, ec))
    return std::unexpected(fmt::format("candidate fill archive does not exist: {}", archive.string()));
  sqlite::OpenOptions options;
  options.read_only = true;
  options.uri = false;
  auto conn = sqlite::Connection::open(archive, options);
  if (!conn) return std::unexpected(fmt::format("open candidate fill archive {} failed: {}", archive.string(), conn.error().text()));
  // The busy timeout is set by the open options (5 s).
  auto tx = sqlite::Transaction::begin(*conn);
  if (!tx) return std::unexpected(fmt::format("begin candidate archive read transaction failed: {}", tx.error().text()));
  auto has = conn->has_table("smart_money_candidate_fills");
  if (!has) return std::unexpected(fmt::format("inspect candidate archive schema failed: {}", has.error().text()));
  if (!*has) return std::unexpected(std::string("candidate archive is missing smart_money_candidate_fills"));

  CandidateArchiveSeed seed;
  {
    auto st = conn->prepare(
        "SELECT tid, time_ms, raw_json FROM smart_money_candidate_fills WHERE address = ?1 "
        "ORDER BY time_ms ASC, tid ASC");
    if (!st) return std::unexpected(fmt::format("prepare candidate fills query failed: {}", st.error().text()));
    if (auto r = st->bind(1, std::string_view(address)); !r)
      return std::unexpected(fmt::format("query candidate fills failed: {}", r.error().text()));
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(fmt::format("read candidate fill failed: {}", row.error().text()));
      if (!*row) break;
      std::string tid(st->column_text(0));
      const std::int64_t time = st->column_int64(1);
      std::string raw(st->column_text(2));
      if (time < 0)
        return std::unexpected(
            fmt::format("candidate fill has negative time: address={} tid={} time={}", address, tid, time));
      // The row's own columns are checked against the decoded JSON below, because the seed writes
      // the columns as key and time and the JSON as body. A mismatch would put a fill under the
      // wrong key or into the wrong range.
      auto fill = hl_common::types::read_fill_text(raw);
      if (!fill)
        return std::unexpected(
            fmt::format("decode candidate fill failed: address={} tid={}: {}", address, tid, fill.error().message));
      bool tid_ok;
      if (fill->tid != 0) {
        tid_ok = tid == tid_text(fill->tid);
      } else {
        // A fill with trade id 0 may be stored under a plain "0" or under either of two computed
        // identities, and all three are accepted. The cache does not reuse this stored text as a
        // key.
        tid_ok = tid == "0" || tid == smart_money_search::model::fill_identity(*fill) ||
                 tid == smart_money_search::model::legacy_json_zero_fill_identity(*fill);
      }
      if (!tid_ok)
        return std::unexpected(fmt::format("candidate fill tid does not match raw JSON: address={} stored_identity={} json_tid={}",
                                           address, tid, fill->tid));
      if (static_cast<std::uint64_t>(time) != fill->time)
        return std::unexpected(fmt::format("candidate fill time does not match raw JSON: address={} tid={} stored={} json={}",
                                           address, tid, time, fill->time));
      ArchivedFill a{std::move(tid), std::move(raw), std::nullopt, static_cast<std::uint64_t>(time)};
      // Built with the same call as the body in store_fill_window_at_with_coverage, so a fill
      // seeded here and the same fill fetched later meet on one key. The raw archive text cannot
      // serve as key, as its formatting may differ.
      if (fill->tid == 0) a.zero_tid_key = hl_common::types::to_json_text(*fill);
      seed.fills.push_back(std::move(a));
    }
  }
  auto has_intervals = conn->has_table("smart_money_candidate_coverage_intervals");
  if (!has_intervals) return std::unexpected(fmt::format("inspect candidate archive schema failed: {}", has_intervals.error().text()));
  // The presence of this table decides, not its rows. If it exists but has nothing for the wallet,
  // no coverage is taken over and the older table is not consulted.
  if (*has_intervals) {
    auto st = conn->prepare(
        "SELECT covered_from_ms, covered_through_ms, left_boundary_truncated FROM "
        "smart_money_candidate_coverage_intervals WHERE address = ?1 ORDER BY covered_from_ms ASC");
    if (!st) return std::unexpected(fmt::format("prepare candidate coverage query failed: {}", st.error().text()));
    if (auto r = st->bind(1, std::string_view(address)); !r)
      return std::unexpected(fmt::format("query candidate coverage failed: {}", r.error().text()));
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(fmt::format("read candidate coverage failed: {}", row.error().text()));
      if (!*row) break;
      auto range = candidate_interval_to_overview(address, st->column_int64(0), st->column_int64(1), st->column_int64(2) != 0);
      if (!range) return std::unexpected(range.error());
      // Ranges that shrank to nothing are passed over; they are valid rows, so the seed goes on.
      if (*range) seed.coverage.push_back(**range);
    }
  } else {
    auto has_legacy = conn->has_table("smart_money_candidate_coverage");
    if (!has_legacy) return std::unexpected(fmt::format("inspect candidate archive schema failed: {}", has_legacy.error().text()));
    if (*has_legacy) {
      auto st = conn->prepare(
          "SELECT covered_from_ms, covered_through_ms, boundary_truncated FROM smart_money_candidate_coverage "
          "WHERE address = ?1");
      // Carries the first failure of prepare, bind or step to the single error below. Testing row
      // asks whether the calls succeeded, while *row tells whether there is a line for this
      // wallet.
      sqlite::Result<bool> row = false;
      if (!st) row = std::unexpected(st.error());
      if (row) {
        if (auto r = st->bind(1, std::string_view(address)); !r) row = std::unexpected(r.error());
      }
      if (row) row = st->step();
      if (!row) return std::unexpected(fmt::format("query legacy candidate coverage failed: {}", row.error().text()));
      // The older table's range counts only when its flag is present and 0. A null or nonzero flag
      // yields no coverage at all, unlike the intervals table, where a truncated range merely
      // loses its first millisecond.
      if (*row && !st->column_is_null(2) && st->column_int64(2) == 0) {
        auto range = candidate_interval_to_overview(address, st->column_int64(0), st->column_int64(1), false);
        if (!range) return std::unexpected(range.error());
        if (*range) seed.coverage.push_back(**range);
      }
    }
  }
  // Nothing was written, so this only ends the read transaction. A failure is still reported and
  // discards the seed.
  if (auto r = tx->commit(); !r)
    return std::unexpected(fmt::format("finish candidate archive read transaction failed: {}", r.error().text()));
  return seed;
}

}  // namespace

Result<OverviewSeedResult> seed_overview_cache_from_candidate_archive_at(const fs::path& archive, const fs::path& db,
                                                                         std::string_view address, std::uint64_t now) {
  // An address of nothing but blanks is refused before any file is opened. The lower-casing below
  // matters for the archive query too, which compares addresses without asking for NOCASE.
  const std::string_view trimmed = unicode_text::trim(address);
  if (trimmed.empty()) return std::unexpected(std::string("candidate archive seed address is empty"));
  const std::string addr = unicode_text::ascii_lower(trimmed);
  // Done before the lock is taken, so a long archive read does not hold up other cache calls, and
  // a bad archive leaves the cache untouched.
  auto seed = read_candidate_archive(archive, addr);
  if (!seed) return std::unexpected(seed.error());

  std::lock_guard lock(db_lock());
  return with_conn_at(db, [&](sqlite::Connection& conn) -> Result<OverviewSeedResult> {
    // Immediate asks SQLite for the write lock at once, so a competing writer shows up here and
    // not halfway through the inserts.
    auto tx = sqlite::Transaction::begin(conn, sqlite::Transaction::Kind::Immediate);
    if (!tx) return std::unexpected(fmt::format("begin overview cache seed transaction failed: {}", tx.error().text()));
    // An archive without anything for the wallet is a normal outcome, reported as SourceEmpty with
    // both counts 0. As it is no error, the held connection is kept.
    if (seed->fills.empty() && seed->coverage.empty()) {
      tx->rollback();
      return OverviewSeedResult{};
    }
    auto now_i = ms_i64(now);
    if (!now_i) return std::unexpected(now_i.error());
    {
      // Rows already in the cache win over the archive's: OR IGNORE skips an existing key, whereas
      // the fetch path uses OR REPLACE. Seeding again therefore neither overwrites fetched fills
      // nor renews their update times.
      auto ins = conn.prepare(
          "INSERT OR IGNORE INTO smart_fills (address, tid, time_ms, body, updated_ms) VALUES (?1, ?2, ?3, ?4, ?5)");
      if (!ins) return std::unexpected(fmt::format("prepare overview fill seed failed: {}", ins.error().text()));
      auto ins_zero = conn.prepare(
          "INSERT OR IGNORE INTO smart_zero_tid_fills (address, fill_key, time_ms, body, updated_ms) "
          "VALUES (?1, ?2, ?3, ?4, ?5)");
      if (!ins_zero) return std::unexpected(fmt::format("prepare overview zero-tid fill seed failed: {}", ins_zero.error().text()));
      for (const auto& f : seed->fills) {
        sqlite::Statement& st = f.zero_tid_key ? *ins_zero : *ins;
        st.reset();
        const std::string_view key = f.zero_tid_key ? std::string_view(*f.zero_tid_key) : std::string_view(f.tid);
        // The cast cannot overflow, since the time was read from the archive as a non-negative
        // signed value. The body is the archive's raw JSON, already decoded once while reading.
        auto r = st.bind_all(std::string_view(addr), key, static_cast<std::int64_t>(f.time_ms), std::string_view(f.raw_json), *now_i);
        if (r) r = st.run();
        if (!r) return std::unexpected(fmt::format("seed overview fill failed: address={} tid={}: {}", addr, f.tid, r.error().text()));
      }
      // Only ordinary fill coverage is claimed. coverage_intervals needs both kinds, so a seed
      // alone does not make a range count as covered there; TWAP slice coverage must come from
      // store_fill_window_at_with_coverage.
      auto cov = conn.prepare(
          "INSERT OR IGNORE INTO smart_fill_coverage (address, start_ms, end_ms, updated_ms) VALUES (?1, ?2, ?3, ?4)");
      if (!cov) return std::unexpected(fmt::format("prepare overview coverage seed failed: {}", cov.error().text()));
      for (const auto& [s, e] : seed->coverage) {
        cov->reset();
        // Both bounds passed ms_i64 in candidate_interval_to_overview, so these casts keep their
        // values.
        auto r = cov->bind_all(std::string_view(addr), static_cast<std::int64_t>(s), static_cast<std::int64_t>(e), *now_i);
        if (r) r = cov->run();
        if (!r)
          return std::unexpected(
              fmt::format("seed overview coverage failed: address={} start={} end={}: {}", addr, s, e, r.error().text()));
      }
    }
    // The block above has ended by now, and the three insert statements with it, so none of them
    // is open at the commit.
    if (auto r = tx->commit(); !r) return std::unexpected(fmt::format("commit overview cache seed failed: {}", r.error().text()));
    // The counts are those of the archive, not of the rows actually added: seeding the same wallet
    // twice from an unchanged archive returns the same numbers both times.
    return OverviewSeedResult{OverviewSeedResult::Kind::Seeded, seed->fills.size(), seed->coverage.size()};
  });
}

Result<OverviewSeedResult> seed_overview_cache_from_candidate_archive(const fs::path& archive, std::string_view address) {
  // The clock is read once, before the archive is opened, so all rows of one seed carry the same
  // update time and a broken clock fails the call early.
  auto now = now_ms();
  if (!now) return std::unexpected(now.error());
  return seed_overview_cache_from_candidate_archive_at(archive, db_path(), address, *now);
}

}  // namespace quillmarch::smart_money::cache
