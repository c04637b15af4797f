/*
 * Keeps wallet fills and the time spans they cover in a SQLite file, and works out from them where
 * the next fetch may resume. A merge checks the fill times, opens the file, takes the write lock,
 * inserts new fills, and then rewrites the wallet's coverage intervals. The window variant goes on
 * to record the backfill start, reads the window back and judges its completeness before the
 * single commit. The interval functions are pure and touch no file, while the helpers that take a
 * connection rely on the caller for the transaction. Addresses are normalized in the FillArchive
 * methods, so the helpers expect the stored form.
 */
#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <set>
#include <system_error>
#include <unordered_set>

#include <sys/stat.h>

#include <quillmarch/smart_money_search/history_archive.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money_search::history_archive {

namespace fs = std::filesystem;
using model::fill_identity;

namespace {

// Runs on every open, so each statement must be harmless on a file that already has the tables.
// The WAL mode stays with the file, but the synchronous setting belongs to the connection and has
// to be set each time. The fill key is text because fills with trade id 0 are stored under an
// identity string. The interval key (address, covered_from_ms) allows one interval per start,
// which the output of merge_intervals respects.
constexpr std::string_view kSchema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
CREATE TABLE IF NOT EXISTS smart_money_candidate_fills (
  address TEXT NOT NULL,
  tid TEXT NOT NULL,
  time_ms INTEGER NOT NULL,
  raw_json TEXT NOT NULL,
  archived_at_ms INTEGER NOT NULL,
  PRIMARY KEY (address, tid)
);
CREATE INDEX IF NOT EXISTS idx_smart_money_candidate_fills_address_time
  ON smart_money_candidate_fills(address, time_ms);
CREATE TABLE IF NOT EXISTS smart_money_candidate_coverage (
  address TEXT PRIMARY KEY,
  covered_from_ms INTEGER NOT NULL,
  covered_through_ms INTEGER NOT NULL,
  boundary_truncated INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS smart_money_candidate_coverage_intervals (
  address TEXT NOT NULL,
  covered_from_ms INTEGER NOT NULL,
  covered_through_ms INTEGER NOT NULL,
  left_boundary_truncated INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL,
  PRIMARY KEY (address, covered_from_ms)
);
CREATE INDEX IF NOT EXISTS idx_smart_money_candidate_coverage_intervals_address_end
  ON smart_money_candidate_coverage_intervals(address, covered_through_ms);
CREATE TABLE IF NOT EXISTS smart_money_candidate_discovery_state (
  address TEXT PRIMARY KEY,
  attempted_from_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS smart_money_candidate_analysis_runs (
  address TEXT NOT NULL,
  run_id TEXT NOT NULL,
  generated_at_ms INTEGER NOT NULL,
  schema_version INTEGER NOT NULL,
  engine_version INTEGER NOT NULL,
  status TEXT NOT NULL,
  input_checksum TEXT NOT NULL,
  payload_checksum TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  created_at_ms INTEGER NOT NULL,
  PRIMARY KEY (address, run_id)
);
CREATE INDEX IF NOT EXISTS idx_smart_money_candidate_analysis_runs_address_generated
  ON smart_money_candidate_analysis_runs(address, generated_at_ms DESC);
CREATE TABLE IF NOT EXISTS smart_money_candidate_latest_analysis (
  address TEXT PRIMARY KEY,
  run_id TEXT NOT NULL,
  generated_at_ms INTEGER NOT NULL,
  schema_version INTEGER NOT NULL,
  engine_version INTEGER NOT NULL,
  metrics_json TEXT NOT NULL,
  updated_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS smart_money_selected_analysis_runs (
  address TEXT PRIMARY KEY,
  run_id TEXT NOT NULL,
  generated_at_ms INTEGER NOT NULL,
  pinned_at_ms INTEGER NOT NULL
);
)sql";

// A fill is stored only when no row of the address has its key and, for a tid-0 fill, no
// tid-0 row (under "0" or any "zero:" key) holds the identical JSON. Identical JSON means an
// identical time, so that second look-up goes through the (address, time_ms) index instead
// of every tid-0 row of the address. The two checks are separate statements so the insert
// stays a single-row one: an INSERT fed by a SELECT keeps a statement journal of every page
// it touches, which made large batches several times slower.
constexpr std::string_view kInsertFill = R"sql(
INSERT INTO smart_money_candidate_fills (address, tid, time_ms, raw_json, archived_at_ms)
VALUES (?1, ?2, ?3, ?4, ?5)
ON CONFLICT(address, tid) DO NOTHING
)sql";
constexpr std::string_view kFindZeroFill = R"sql(
SELECT 1 FROM smart_money_candidate_fills
WHERE address = ?1 AND time_ms = ?2 AND raw_json = ?3 AND (tid = '0' OR tid LIKE 'zero:%')
LIMIT 1
)sql";

std::string display(const sqlite::Error& e) { return e.message; }

// Binds the parameters from 1 on and runs the statement to its end.
template <class... Args>
sqlite::Result<void> bind_and_run(sqlite::Statement& stmt, const Args&... args) {
  // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
  // comes first. This lets a loop reuse one prepared statement for many rows.
  stmt.reset();
  if (auto b = stmt.bind_all(args...); !b) return b;
  return stmt.run();
}

// Every fill's time must fit the file's signed column; checked before anything is opened so
// a bad batch fails the same way whatever the file holds.
Result<void> check_fill_times(std::span<const Fill> fills) {
  // The first time above the signed 64-bit maximum fails the whole batch. insert_fills relies on
  // this check when it casts times without testing them again.
  for (const Fill& f : fills)
    if (auto t = ms_i64(f.time); !t) return std::unexpected(t.error());
  return {};
}

// Whether a tid-0 row of the address already holds exactly this JSON.
sqlite::Result<bool> zero_fill_stored(sqlite::Statement& find, const std::string& address, std::int64_t time,
                                      const std::string& json) {
  // The previous look-up may have stopped on a found row, which leaves the statement active until
  // this reset.
  find.reset();
  if (auto b = find.bind_all(std::string_view(address), time, std::string_view(json)); !b)
    return std::unexpected(std::move(b.error()));
  return find.step();
}

// Each fill is encoded just before its insert, into buffers reused from fill to fill, so a
// large batch never holds a second copy of itself as JSON text.
Result<void> insert_fills(sqlite::Connection& conn, const std::string& address, std::span<const Fill> fills,
                          std::uint64_t updated_ms) {
  auto stmt = conn.prepare(kInsertFill);
  if (!stmt) return fail("准备成交归档写入失败", display(stmt.error()));
  auto find_zero = conn.prepare(kFindZeroFill);
  if (!find_zero) return fail("准备成交归档写入失败", display(find_zero.error()));
  auto updated = ms_i64(updated_ms);
  if (!updated) return std::unexpected(updated.error());
  std::string json;
  std::string zero_key;
  // A 64-bit number needs at most 20 characters in decimal, so the buffer cannot run out.
  char tid_text[24];
  for (const Fill& f : fills) {
    json.clear();
    hl_common::types::write_json(f, json);
    std::string_view key;
    if (f.tid != 0) {
      const auto end = std::to_chars(tid_text, tid_text + sizeof tid_text, f.tid).ptr;
      // The key is only a view into tid_text or zero_key, and both are overwritten by the next
      // fill, so it must not be kept beyond this pass of the loop.
      key = std::string_view(tid_text, static_cast<std::size_t>(end - tid_text));
    } else {
      zero_key = fill_identity(f);
      key = zero_key;
    }
    const auto time = static_cast<std::int64_t>(f.time);  // checked by check_fill_times
    // The primary key alone would miss some repeats of a tid-0 fill. If a row holds the fill under
    // "0" and the same fill now arrives with its identity as key, the two keys differ and no
    // conflict arises. Comparing the JSON catches it.
    if (f.tid == 0) {
      auto stored = zero_fill_stored(*find_zero, address, time, json);
      if (!stored)
        return fail("归档成交失败: address=" + address + " tid=" + std::string(key), display(stored.error()));
      if (*stored) continue;
    }
    // For a key already present the insert does nothing, so the first stored JSON and its
    // archived_at_ms stay. Fetching overlapping pages again is therefore harmless.
    auto done = bind_and_run(*stmt, std::string_view(address), key, time, std::string_view(json), *updated);
    if (!done) return fail("归档成交失败: address=" + address + " tid=" + std::string(key), display(done.error()));
  }
  return {};
}

// Checks each row while reading, because a negative time or a reversed span would spoil the merge
// that follows. One bad row fails the call, and with it the surrounding merge.
Result<std::vector<AnalysisCoverageInterval>> read_intervals(sqlite::Connection& conn, const std::string& address) {
  auto stmt = conn.prepare(
      "SELECT covered_from_ms, covered_through_ms, left_boundary_truncated FROM "
      "smart_money_candidate_coverage_intervals "
      "WHERE address = ?1 ORDER BY covered_from_ms ASC");
  if (!stmt) return fail("准备成交归档覆盖区间查询失败", display(stmt.error()));
  if (auto b = stmt->bind(1, std::string_view(address)); !b)
    return fail("查询成交归档覆盖区间失败", display(b.error()));
  std::vector<AnalysisCoverageInterval> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail("读取成交归档覆盖区间失败", display(row.error()));
    if (!*row) break;
    auto from = i64_to_ms(stmt->column_int64(0));
    if (!from) return std::unexpected(from.error());
    auto through = i64_to_ms(stmt->column_int64(1));
    if (!through) return std::unexpected(through.error());
    if (*from > *through)
      return fail("归档覆盖区间起点晚于终点: address=" + address + " from=" + std::to_string(*from) +
                  " through=" + std::to_string(*through));
    out.push_back({*from, *through, stmt->column_int64(2) != 0});
  }
  return out;
}

Result<std::optional<AnalysisCoverageInterval>> read_legacy_coverage(sqlite::Connection& conn,
                                                                     const std::string& address) {
  constexpr const char* kContext = "读取旧版成交归档覆盖状态失败";
  auto stmt = conn.prepare(
      "SELECT covered_from_ms, covered_through_ms, boundary_truncated FROM smart_money_candidate_coverage "
      "WHERE address = ?1");
  if (!stmt) return fail(kContext, display(stmt.error()));
  if (auto b = stmt->bind(1, std::string_view(address)); !b) return fail(kContext, display(b.error()));
  auto row = stmt->step();
  if (!row) return fail(kContext, display(row.error()));
  // A missing row and a truncated one give the same answer, no coverage, so a legacy span counts
  // only when its boundary was complete.
  if (!*row || stmt->column_int64(2) != 0) return std::optional<AnalysisCoverageInterval>{};
  auto from = i64_to_ms(stmt->column_int64(0));
  if (!from) return std::unexpected(from.error());
  auto through = i64_to_ms(stmt->column_int64(1));
  if (!through) return std::unexpected(through.error());
  if (*from > *through)
    return fail("旧版归档覆盖区间起点晚于终点: address=" + address + " from=" + std::to_string(*from) +
                " through=" + std::to_string(*through));
  return std::optional<AnalysisCoverageInterval>(AnalysisCoverageInterval{*from, *through, false});
}

// Reads the wallet's intervals, merges the new ones in memory, and replaces the stored set as a
// whole. Between the delete and the inserts the wallet has no coverage rows, so this must run
// inside the caller's transaction. The returned list is what was just written, which spares the
// caller a second read.
Result<std::vector<AnalysisCoverageInterval>> merge_coverage(sqlite::Connection& conn, const std::string& address,
                                                             std::span<const Fill> fills, std::uint64_t from_ms,
                                                             std::uint64_t through_ms, bool truncated,
                                                             std::uint64_t updated_ms) {
  // A span of one millisecond, with both ends equal, is allowed. Only a reversed one is refused,
  // before any row is read.
  if (through_ms < from_ms)
    return fail("成交归档请求区间起点晚于终点: " + std::to_string(from_ms) + " > " + std::to_string(through_ms));
  auto existing = read_intervals(conn, address);
  if (!existing) return std::unexpected(existing.error());
  // The legacy row is a fallback for a wallet that has no interval rows yet. The merge then writes
  // it out as an interval, so later merges find rows and skip this step.
  if (existing->empty()) {
    auto legacy = read_legacy_coverage(conn, address);
    if (!legacy) return std::unexpected(legacy.error());
    if (*legacy) existing->push_back(**legacy);
  }
  std::vector<AnalysisCoverageInterval> merged =
      merge_intervals(std::move(*existing), fetched_intervals(fills, from_ms, through_ms, truncated));

  // Old rows have to go because joining removes starts. With 100-200 and 300-400 stored, adding
  // 150-350 yields the single interval 100-400, and the row starting at 300 would otherwise remain
  // beside it.
  auto del = conn.prepare("DELETE FROM smart_money_candidate_coverage_intervals WHERE address = ?1");
  if (!del) return fail("清理成交归档旧覆盖区间失败", display(del.error()));
  if (auto r = bind_and_run(*del, std::string_view(address)); !r)
    return fail("清理成交归档旧覆盖区间失败", display(r.error()));
  auto ins = conn.prepare(
      "INSERT INTO smart_money_candidate_coverage_intervals "
      "(address, covered_from_ms, covered_through_ms, left_boundary_truncated, updated_ms) VALUES (?1, ?2, ?3, ?4, "
      "?5)");
  if (!ins) return fail("准备成交归档覆盖区间写入失败", display(ins.error()));
  auto updated = ms_i64(updated_ms);
  if (!updated) return std::unexpected(updated.error());
  for (const auto& iv : merged) {
    auto from = ms_i64(iv.from_ms);
    if (!from) return std::unexpected(from.error());
    auto through = ms_i64(iv.through_ms);
    if (!through) return std::unexpected(through.error());
    ins->reset();
    const std::int64_t flag = iv.left_boundary_truncated ? 1 : 0;
    auto r = bind_and_run(*ins, std::string_view(address), *from, *through, flag, *updated);
    if (!r)
      return fail("写入成交归档覆盖区间失败: address=" + address + " from=" + std::to_string(iv.from_ms) +
                      " through=" + std::to_string(iv.through_ms),
                  display(r.error()));
  }
  return merged;
}

// Remembers the earliest start ever tried for the wallet. With 500 stored, an attempt from 800
// leaves 500, while one from 200 lowers it to 200. The update time moves in either case.
Result<void> mark_discovery_backfill_attempt(sqlite::Connection& conn, const std::string& address,
                                             std::uint64_t attempted_from_ms, std::uint64_t updated_ms) {
  auto from = ms_i64(attempted_from_ms);
  if (!from) return std::unexpected(from.error());
  auto updated = ms_i64(updated_ms);
  if (!updated) return std::unexpected(updated.error());
  auto stmt = conn.prepare(
      "INSERT INTO smart_money_candidate_discovery_state (address, attempted_from_ms, updated_ms) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(address) DO UPDATE SET attempted_from_ms = MIN(attempted_from_ms, excluded.attempted_from_ms), "
      "updated_ms = excluded.updated_ms");
  if (!stmt) return fail("写入发现回补状态失败: " + address, display(stmt.error()));
  if (auto r = bind_and_run(*stmt, std::string_view(address), *from, *updated); !r)
    return fail("写入发现回补状态失败: " + address, display(r.error()));
  return {};
}

// Rows of one millisecond, in the order the file returned them, waiting to be put in fill order.
struct TimeGroup {
  std::int64_t time_ms = 0;
  std::size_t start = 0;                // index of the group's first fill in the output
  std::vector<std::string> identities;  // per fill of the group; empty until needed
  std::unordered_set<std::string> zero_seen;
};

// Puts the group's fills in identity order. Rows arrive in time order, so sorting each
// millisecond by identity gives the (time, identity) order of the whole window.
void finish_group(TimeGroup& group, std::vector<Fill>& out) {
  // The group consists of the fills from group.start to the end of the output. On the very first
  // call it is empty, and the function only resets its state.
  const std::size_t n = out.size() - group.start;
  // A lone fill needs no sorting, so its identity is not computed. For trade-id fills, identities
  // are built only when a millisecond holds several.
  if (n > 1) {
    for (std::size_t i = 0; i < n; ++i)
      if (group.identities[i].empty()) group.identities[i] = fill_identity(out[group.start + i]);
    // Sorting small indexes leaves the fills and their identity strings in place during the
    // comparisons, so position i keeps meaning the same fill in both lists.
    std::vector<std::uint32_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<std::uint32_t>(i);
    // Identities within a millisecond are unique (duplicates were dropped), so the order is total.
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t x, std::uint32_t y) { return group.identities[x] < group.identities[y]; });
    // The fills pass through a second vector because writing them straight into their new places
    // would overwrite some that have not been moved yet.
    std::vector<Fill> sorted;
    sorted.reserve(n);
    for (std::uint32_t i : order) sorted.push_back(std::move(out[group.start + i]));
    std::move(sorted.begin(), sorted.end(), out.begin() + static_cast<std::ptrdiff_t>(group.start));
  }
  group.identities.clear();
  group.zero_seen.clear();
  // The next group begins where this one ends.
  group.start = out.size();
}

// Compares the exact decimal text, so a key such as "007" does not match trade id 7.
bool key_is_tid(std::string_view key, std::uint64_t tid) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, tid);
  return ec == std::errc() && key == std::string_view(buf, static_cast<std::size_t>(end - buf));
}

// The number of rows in the window (an upper bound of its fills: tid-0 repeats are dropped).
Result<std::size_t> count_window_rows(sqlite::Connection& conn, const std::string& address, std::int64_t from,
                                      std::int64_t through) {
  auto stmt = conn.prepare(
      "SELECT COUNT(*) FROM smart_money_candidate_fills WHERE address = ?1 AND time_ms >= ?2 AND time_ms <= ?3");
  if (!stmt) return fail("准备归档成交窗口查询失败", display(stmt.error()));
  if (auto b = stmt->bind_all(std::string_view(address), from, through); !b)
    return fail("查询归档成交窗口失败", display(b.error()));
  auto row = stmt->step();
  if (!row) return fail("读取归档成交行失败", display(row.error()));
  return *row ? static_cast<std::size_t>(std::max<std::int64_t>(stmt->column_int64(0), 0)) : std::size_t{0};
}

// Reads the wallet's fills with both window ends included, and checks each row's key and time
// against its JSON. The query orders by time alone; the order within a millisecond is made
// afterwards by finish_group. When called from a merge it uses the same connection and
// transaction, so it sees the rows just inserted.
Result<std::vector<Fill>> load_window(sqlite::Connection& conn, const std::string& address, std::uint64_t from_ms,
                                      std::uint64_t through_ms) {
  auto from = ms_i64(from_ms);
  if (!from) return std::unexpected(from.error());
  auto through = ms_i64(through_ms);
  if (!through) return std::unexpected(through.error());
  auto stmt = conn.prepare(
      "SELECT tid, time_ms, raw_json FROM smart_money_candidate_fills "
      "WHERE address = ?1 AND time_ms >= ?2 AND time_ms <= ?3 ORDER BY time_ms ASC");
  if (!stmt) return fail("准备归档成交窗口查询失败", display(stmt.error()));
  if (auto b = stmt->bind_all(std::string_view(address), *from, *through); !b)
    return fail("查询归档成交窗口失败", display(b.error()));
  // Sized once up front: a window of a hundred thousand fills is tens of megabytes, and
  // growing it step by step costs more than the rows' reading and decoding together.
  std::vector<Fill> out;
  auto rows = count_window_rows(conn, address, *from, *through);
  if (!rows) return std::unexpected(rows.error());
  out.reserve(*rows);
  TimeGroup group;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail("读取归档成交行失败", display(row.error()));
    if (!*row) break;
    // This view points into the current row and is used only before the next step. Error messages
    // copy it.
    const std::string_view tid = stmt->column_text(0);
    const std::int64_t time_ms = stmt->column_int64(1);
    auto fill = hl_common::types::read_fill_text(stmt->column_text(2));
    if (!fill)
      return fail("解析归档成交 JSON 失败: address=" + address + " tid=" + std::string(tid), fill.error().to_string());
    // A trade id's identity is unique among the rows (the key repeats it); a tid-0 fill's
    // identity is needed now to check its key and drop repeats.
    std::string identity;
    bool key_matches = false;
    if (fill->tid != 0) {
      key_matches = key_is_tid(tid, fill->tid);
    } else {
      identity = fill_identity(*fill);
      // Rows written under any of the three key forms for trade id 0 stay readable, and so the
      // same fill may appear in more than one row.
      key_matches = tid == "0" || tid == identity || tid == model::legacy_json_zero_fill_identity(*fill);
    }
    if (!key_matches) return fail("归档成交索引与原始 JSON 不一致: address=" + address + " tid=" + std::string(tid));
    auto fill_time = ms_i64(fill->time);
    if (!fill_time)
      return std::unexpected(
          std::move(fill_time.error())
              .context("归档成交索引与原始 JSON 不一致: address=" + address + " tid=" + std::string(tid)));
    if (*fill_time != time_ms)
      return fail("归档成交索引与原始 JSON 不一致: address=" + address + " tid=" + std::string(tid));
    // True on the first row, when group.time_ms holds only its default, and again whenever the
    // millisecond changes.
    if (out.size() == group.start || time_ms != group.time_ms) {
      finish_group(group, out);
      group.time_ms = time_ms;
    }
    // Identical identities mean identical times, so repeats meet within one millisecond; the
    // first row wins.
    if (fill->tid == 0 && !group.zero_seen.insert(identity).second) continue;
    // For a trade-id fill this adds an empty string, which keeps the identities parallel to the
    // fills of the group. finish_group fills the gap if it has to sort.
    group.identities.push_back(std::move(identity));
    out.push_back(std::move(*fill));
  }
  // No later row closes the last millisecond, so it is put in order here.
  finish_group(group, out);
  return out;
}

// Takes the latest of the newest fill, the legacy row's end and the newest interval end. With a
// newest fill at 900, a legacy end of 1000 and an interval end of 1200, the result is 1200. The
// legacy end counts here whatever its truncated flag says. Errors carry only the database message,
// and the callers add their own context.
Result<std::optional<std::uint64_t>> resume_time_from_conn(sqlite::Connection& conn, const std::string& address) {
  auto stmt = conn.prepare(
      "SELECT MAX(value) FROM ("
      "SELECT MAX(time_ms) AS value FROM smart_money_candidate_fills WHERE address = ?1 "
      "UNION ALL SELECT covered_through_ms AS value FROM smart_money_candidate_coverage WHERE address = ?1 "
      "UNION ALL SELECT MAX(covered_through_ms) AS value FROM smart_money_candidate_coverage_intervals "
      "WHERE address = ?1)");
  if (!stmt) return std::unexpected(Error(display(stmt.error())));
  if (auto b = stmt->bind(1, std::string_view(address)); !b) return std::unexpected(Error(display(b.error())));
  auto row = stmt->step();
  if (!row) return std::unexpected(Error(display(row.error())));
  // MAX over no rows is null in SQL, and null parts are ignored by the outer MAX, so null here
  // means that none of the three sources knows the wallet.
  if (!*row || stmt->column_is_null(0)) return std::optional<std::uint64_t>{};
  auto v = i64_to_ms(stmt->column_int64(0));
  if (!v) return std::unexpected(v.error());
  return std::optional<std::uint64_t>(*v);
}

}  // namespace

// Stored rows are keyed by this form, so a look-up with a raw spelling in capitals would find
// nothing.
std::string normalize_address(std::string_view address) {
  return unicode_text::ascii_lower(unicode_text::trim(address));
}

// The largest accepted value is 2^63 - 1. Anything above it is an error, since a cast would turn
// it into a negative time.
Result<std::int64_t> ms_i64(std::uint64_t ms) {
  if (ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return fail("时间戳超出 SQLite 范围: " + std::to_string(ms));
  return static_cast<std::int64_t>(ms);
}

// A negative value is an error and not zero, so a damaged row cannot pass as a very early time.
Result<std::uint64_t> i64_to_ms(std::int64_t value) {
  if (value < 0) return fail("归档中存在负时间戳: " + std::to_string(value));
  return static_cast<std::uint64_t>(value);
}

// Does no trimming, and the prefix must be a lower-case "0x", so text with surrounding spaces or a
// "0X" prefix is refused.
bool is_valid_address(std::string_view text) {
  if (text.size() != 42 || !text.starts_with("0x")) return false;
  return std::all_of(text.begin() + 2, text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

// A complete fetch covers its whole span. A truncated one covers only from its earliest fill on,
// and leaves out each millisecond that reaches kFullPageFills, since more fills may exist there.
// For a truncated fetch of 100-500 with one fill at 200, 2000 at 300 and one at 400, the result is
// 200-299 flagged as truncated on the left, then 301-500 unflagged.
std::vector<AnalysisCoverageInterval> fetched_intervals(std::span<const Fill> fills, std::uint64_t from_ms,
                                                        std::uint64_t through_ms, bool truncated) {
  if (!truncated) return {{from_ms, through_ms, false}};
  // The ordered map matters: the loop below walks the milliseconds upwards and closes one interval
  // at each full one.
  std::map<std::uint64_t, std::size_t> per_time;
  for (const Fill& f : fills)
    if (f.time >= from_ms && f.time <= through_ms) ++per_time[f.time];
  std::vector<AnalysisCoverageInterval> out;
  // A truncated fetch with no fills in its span proves nothing, so it adds no coverage.
  if (per_time.empty()) return out;
  std::uint64_t start = per_time.begin()->first;
  bool flag = true;
  bool done = false;
  for (const auto& [t, count] : per_time) {
    if (count < kFullPageFills || t < start || t > through_ms) continue;
    // When the full millisecond is itself the start, no interval lies before it. The test also
    // keeps t - 1 from wrapping at t = 0.
    if (start < t) out.push_back({start, t - 1, flag});
    // Adding one to the largest value would wrap to 0 and claim coverage from the beginning of
    // time.
    if (t == std::numeric_limits<std::uint64_t>::max()) {
      done = true;
      break;
    }
    start = t + 1;
    // Only the first stretch has an uncertain left end. Later ones begin right after a full
    // millisecond, and the gap there already marks what is missing.
    flag = false;
  }
  // If the last millisecond of the span is full, start lies beyond through_ms and nothing is left
  // to add.
  if (!done && start <= through_ms) out.push_back({start, through_ms, flag});
  return out;
}

// Sorts everything by start and sweeps once, extending the last interval while the next one
// overlaps it. For example, 100-200 unflagged and 150-300 flagged become 100-300 unflagged,
// because the flagged start lies inside time that is already covered.
std::vector<AnalysisCoverageInterval> merge_intervals(std::vector<AnalysisCoverageInterval> all,
                                                      const std::vector<AnalysisCoverageInterval>& added) {
  all.insert(all.end(), added.begin(), added.end());
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    if (a.from_ms != b.from_ms) return a.from_ms < b.from_ms;
    if (a.through_ms != b.through_ms) return a.through_ms < b.through_ms;
    return !a.left_boundary_truncated && b.left_boundary_truncated;
  });
  std::vector<AnalysisCoverageInterval> out;
  for (const auto& iv : all) {
    // Sharing a single millisecond is enough to join. 1-5 and 6-9 stay separate, which preserves a
    // flag on the second one; window_truncated steps across such a border on its own.
    if (!out.empty() && iv.from_ms <= out.back().through_ms) {
      auto& last = out.back();
      // The joined interval keeps the flag of its earliest start. If two begin at the same time,
      // one unflagged interval is enough to clear the flag, since that fetch saw the start
      // completely.
      if (last.from_ms == iv.from_ms)
        last.left_boundary_truncated = last.left_boundary_truncated && iv.left_boundary_truncated;
      last.through_ms = std::max(last.through_ms, iv.through_ms);
    } else {
      out.push_back(iv);
    }
  }
  return out;
}

// Walks the sorted intervals with a cursor at the first millisecond not yet shown to be covered.
// For the window 100-500 and unflagged intervals 50-299 and 300-500, the cursor goes from 100 to
// 300 and the second interval completes the window. If the second began at 301 or were flagged,
// the window would count as truncated.
bool window_truncated(const std::vector<AnalysisCoverageInterval>& merged, std::uint64_t window_from_ms,
                      std::uint64_t window_through_ms) {
  if (window_from_ms > window_through_ms) return true;
  std::uint64_t cursor = window_from_ms;
  for (const auto& iv : merged) {
    if (iv.through_ms < cursor) continue;
    if (iv.from_ms > cursor) return true;
    // A left flag matters only when the interval starts exactly at the cursor. If it starts
    // earlier, the uncertain edge lies before the time still needed.
    if (iv.from_ms == cursor && iv.left_boundary_truncated) return true;
    if (iv.through_ms >= window_through_ms) return false;
    // The addition cannot wrap, because through_ms is below window_through_ms at this point.
    cursor = iv.through_ms + 1;
  }
  // The intervals ran out before the end of the window, which also covers a wallet without any.
  return true;
}

Result<sqlite::Connection> FillArchive::open() const {
  // A bare file name has no parent path, and then there is no folder to create.
  if (const fs::path parent = path_.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail("创建成交归档目录失败: " + parent.string(), ec.message());
  }
  sqlite::OpenOptions options;
  // A plain file name: the file opened is the one the configuration's path check compared.
  options.uri = false;
  // While another connection holds the lock, SQLite waits up to five seconds before it reports the
  // file as busy.
  options.busy_timeout = std::chrono::seconds(5);
  auto conn = sqlite::Connection::open(path_, options);
  if (!conn) return fail("打开成交归档失败: " + path_.string(), display(conn.error()));
  // The methods that only read come through here too, so even asking for a resume time creates a
  // missing file and its tables.
  if (auto r = conn->exec(kSchema); !r) return fail("初始化成交归档失败: " + path_.string(), display(r.error()));
  return std::move(*conn);
}

// The query uses the normalized address, while the error text shows the address as the caller gave
// it.
Result<std::optional<std::uint64_t>> FillArchive::resume_time(std::string_view address) const {
  auto conn = open();
  if (!conn) return std::unexpected(conn.error());
  auto r = resume_time_from_conn(*conn, normalize_address(address));
  if (!r) return std::unexpected(std::move(r.error()).context("读取归档增量水位失败: " + std::string(address)));
  return r;
}

namespace {

// Steps shared by both merges: encode, open, begin, insert, merge the coverage.
struct MergeContext {
  // The order of these members matters: they are destroyed in reverse, so the transaction ends
  // before the connection it runs on is closed.
  sqlite::Connection conn;
  std::optional<sqlite::Transaction> tx;
  std::vector<AnalysisCoverageInterval> merged;
};

Result<void> begin_merge(const FillArchive& archive, MergeContext& ctx, const std::string& address,
                         std::span<const Fill> fills, std::uint64_t from_ms, std::uint64_t through_ms, bool truncated,
                         std::uint64_t updated_ms) {
  // Runs before the open, so a bad fill time neither creates a file nor takes a lock.
  if (auto r = check_fill_times(fills); !r) return r;
  auto conn = archive.open();
  if (!conn) return std::unexpected(conn.error());
  // The connection reaches its final place before the transaction begins on it, so it is not moved
  // while a transaction is running.
  ctx.conn = std::move(*conn);
  // The immediate kind takes the write lock at once. Coverage is read, merged and written back,
  // and without the lock another writer could change the intervals between the read and the write.
  auto tx = sqlite::Transaction::begin(ctx.conn, sqlite::Transaction::Kind::Immediate);
  if (!tx) return fail("开启成交归档事务失败: " + archive.path().string(), display(tx.error()));
  ctx.tx.emplace(std::move(*tx));
  // Fills and coverage share the transaction, so the file never claims a span as covered without
  // holding the fills that came with it.
  if (auto r = insert_fills(ctx.conn, address, fills, updated_ms); !r) return r;
  auto merged = merge_coverage(ctx.conn, address, fills, from_ms, through_ms, truncated, updated_ms);
  if (!merged) return std::unexpected(merged.error());
  ctx.merged = std::move(*merged);
  return {};
}

Result<void> commit(const FillArchive& archive, MergeContext& ctx) {
  if (auto r = ctx.tx->commit(); !r)
    return fail("提交成交归档事务失败: " + archive.path().string(), display(r.error()));
  return {};
}

}  // namespace

Result<void> FillArchive::merge_incremental(std::string_view address, std::span<const Fill> fills,
                                            std::uint64_t from_ms, std::uint64_t through_ms, bool truncated,
                                            std::uint64_t updated_ms) const {
  MergeContext ctx;
  const std::string addr = normalize_address(address);
  if (auto r = begin_merge(*this, ctx, addr, fills, from_ms, through_ms, truncated, updated_ms); !r) return r;
  return commit(*this, ctx);
}

Result<ArchivedFillWindow> FillArchive::merge_and_load_window(std::string_view address, std::span<const Fill> fills,
                                                              std::uint64_t from_ms, std::uint64_t through_ms,
                                                              bool truncated, std::uint64_t window_from_ms,
                                                              std::uint64_t window_through_ms,
                                                              std::uint64_t updated_ms) const {
  MergeContext ctx;
  const std::string addr = normalize_address(address);
  if (auto r = begin_merge(*this, ctx, addr, fills, from_ms, through_ms, truncated, updated_ms); !r)
    return std::unexpected(r.error());
  // Only a fetch that began at or before the window start counts as a backfill of that window. For
  // a window from 1000, a fetch from 800 is recorded as 800, while one from 1200 leaves the record
  // alone. A truncated fetch is recorded as well: the entry says how far back was tried, not what
  // was covered.
  if (from_ms <= window_from_ms)
    if (auto r = mark_discovery_backfill_attempt(ctx.conn, addr, from_ms, updated_ms); !r)
      return std::unexpected(r.error());
  ArchivedFillWindow window;
  // A reversed window yields no fills, and window_truncated reports it as not covered, so the
  // caller gets an empty, truncated result and no error. The fetched fills are still merged.
  if (window_from_ms <= window_through_ms) {
    auto loaded = load_window(ctx.conn, addr, window_from_ms, window_through_ms);
    if (!loaded) return std::unexpected(loaded.error());
    window.fills = std::move(*loaded);
  }
  // Has to come before the next line, which moves the merged intervals out of the context.
  window.truncated = window_truncated(ctx.merged, window_from_ms, window_through_ms);
  window.coverage = std::move(ctx.merged);
  // The commit comes last, so a stored row that fails its check in load_window also undoes the
  // merge. The window is returned only once its data is committed.
  if (auto r = commit(*this, ctx); !r) return std::unexpected(r.error());
  return window;
}

// Answers in two steps: has a backfill reached this window's start, and if so, what is the latest
// archived point. With a recorded start of 800, a window from 1000 gets the resume time, while one
// from 500 gets none, because the time from 500 to 800 was never tried.
Result<std::optional<std::uint64_t>> FillArchive::discovery_resume_time(std::string_view address,
                                                                        std::uint64_t window_from_ms) const {
  auto conn = open();
  if (!conn) return std::unexpected(conn.error());
  const std::string addr = normalize_address(address);
  const std::string context = "读取发现回补状态失败: " + std::string(address);
  auto stmt = conn->prepare("SELECT attempted_from_ms FROM smart_money_candidate_discovery_state WHERE address = ?1");
  if (!stmt) return fail(context, display(stmt.error()));
  if (auto b = stmt->bind(1, std::string_view(addr)); !b) return fail(context, display(b.error()));
  auto row = stmt->step();
  if (!row) return fail(context, display(row.error()));
  // No record means that no backfill was noted for the wallet, even if merge_incremental has
  // already stored fills for it.
  if (!*row) return std::optional<std::uint64_t>{};
  auto attempted = i64_to_ms(stmt->column_int64(0));
  if (!attempted) return std::unexpected(attempted.error());
  if (window_from_ms < *attempted) return std::optional<std::uint64_t>{};
  // The result can still be none here, when an attempt was recorded but neither fills nor coverage
  // were stored.
  auto r = resume_time_from_conn(*conn, addr);
  if (!r) return std::unexpected(std::move(r.error()).context("读取发现任务增量水位失败: " + std::string(address)));
  return r;
}

}  // namespace quillmarch::smart_money_search::history_archive
