// Fill rows as the cache stores them: identities, both fill tables read together in stored
// order, coverage intervals, and the times and ranges the rows hold.
#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>
#include <sqlite/sqlite.hpp>

#include <quillmarch/smart_money/cache.hpp>
#include <quillmarch/smart_money_search/model.hpp>

#include "cache_internal.hpp"

namespace quillmarch::smart_money::cache {

namespace detail {

namespace {

// The placeholders are shared by each statement built on this text: ?1 is the address, ?2 the
// first millisecond and ?3 the end, which is left out of the range. Callers must bind them in that
// order. The row count and the row cursor both use it, so a count covers the same rows a load
// steps through, damaged ones included.
std::string fill_rows_where(std::string_view table) {
  // The table name is always one of the cache's own two constants.
  return fmt::format("FROM {} WHERE address = ?1 COLLATE NOCASE AND time_ms >= ?2 AND time_ms < ?3", table);
}

// One table's rows of the range in stored-time order, a row at a time.
struct RowCursor {
  std::string_view table;
  std::uint32_t first_place = 0;  // reading-order place of the table's first row
  sqlite::Statement stmt;
  bool has_row = false;
  std::int64_t time = 0;
  // Counts decoded rows, not stepped ones, so a damaged row uses up no place.
  std::uint32_t read = 0;

  // After success the cursor already stands on its first row, or has has_row false for an empty
  // range, so a caller can compare times at once.
  Result<void> open(sqlite::Connection& conn, const std::string& address, std::int64_t from, std::int64_t to) {
    auto st = conn.prepare("SELECT body, updated_ms, time_ms " + fill_rows_where(table) +
                           " ORDER BY time_ms ASC, updated_ms ASC");
    if (!st) return std::unexpected(fmt::format("prepare load fills from {} failed: {}", table, st.error().text()));
    stmt = std::move(*st);
    if (auto r = stmt.bind_all(std::string_view(address), from, to); !r)
      return std::unexpected(fmt::format("query cached fills from {} failed: {}", table, r.error().text()));
    return next();
  }
  Result<void> next() {
    auto row = stmt.step();
    if (!row) return std::unexpected(fmt::format("read cached fill from {} failed: {}", table, row.error().text()));
    has_row = *row;
    // At the end of the rows time keeps its last value, so it means something only while has_row
    // is true.
    if (has_row) time = stmt.column_int64(2);
    return {};
  }
};

}  // namespace

std::string tid_text(std::uint64_t tid) { return std::to_string(tid); }

// Selects ranges that overlap [from_ms, to_ms), cuts them to that span and returns them sorted and
// disjoint.
Result<std::vector<Interval>> coverage_intervals_from_conn(sqlite::Connection& conn, std::string_view table,
                                                           const std::string& address, std::uint64_t from_ms,
                                                           std::uint64_t to_ms) {
  // The table name is always one of the cache's own two constants.
  const std::string sql = fmt::format(
      "SELECT start_ms, end_ms FROM {} WHERE address = ?1 COLLATE NOCASE AND end_ms > ?2 AND start_ms < ?3 "
      "ORDER BY start_ms ASC",
      table);
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(fmt::format("prepare coverage query failed: {}", stmt.error().text()));
  // Bounds above the signed 64-bit range are lowered to its maximum, not refused, so a caller may
  // pass the largest unsigned value as an open end.
  const auto from =
      static_cast<std::int64_t>(std::min<std::uint64_t>(from_ms, std::numeric_limits<std::int64_t>::max()));
  const auto to = static_cast<std::int64_t>(std::min<std::uint64_t>(to_ms, std::numeric_limits<std::int64_t>::max()));
  if (auto r = stmt->bind_all(std::string_view(address), from, to); !r)
    return std::unexpected(fmt::format("query coverage failed: {}", r.error().text()));
  std::vector<Interval> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(fmt::format("read coverage failed: {}", row.error().text()));
    if (!*row) break;
    const std::int64_t s = stmt->column_int64(0), e = stmt->column_int64(1);
    // A negative bound would turn into a huge unsigned number in the casts below: -5 would become
    // 18446744073709551611. Such a row is skipped and the others still count.
    if (s < 0 || e < 0) continue;
    // Clipping example: a stored [5, 10) asked for with 7 and 8 gives max(5, 7) = 7 and min(10, 8)
    // = 8, so [7, 8).
    const std::uint64_t a = std::max<std::uint64_t>(static_cast<std::uint64_t>(s), from_ms);
    const std::uint64_t b = std::min<std::uint64_t>(static_cast<std::uint64_t>(e), to_ms);
    if (a < b) out.emplace_back(a, b);
  }
  return merge_intervals(std::move(out));
}

Result<std::size_t> count_cached_fill_rows(sqlite::Connection& conn, std::string_view table, const std::string& address,
                                           std::int64_t from, std::int64_t to) {
  auto stmt = conn.prepare("SELECT count(*) " + fill_rows_where(table));
  if (!stmt) return std::unexpected(fmt::format("prepare count fills of {} failed: {}", table, stmt.error().text()));
  // Holds the outcome of either the bind or the step, so both failures leave through the one error
  // return below.
  sqlite::Result<bool> row = false;
  if (auto r = stmt->bind_all(std::string_view(address), from, to); !r)
    row = std::unexpected(r.error());
  else
    row = stmt->step();
  if (!row) return std::unexpected(fmt::format("count cached fills of {} failed: {}", table, row.error().text()));
  const std::int64_t n = *row ? stmt->column_int64(0) : 0;
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

// A two-way merge by time of the ordinary and the zero-tid table. The vectors fills, updated and
// read_order grow together, so one index describes one row in all three. After an error, out keeps
// the rows read so far.
Result<void> load_cached_fill_rows(sqlite::Connection& conn, const std::string& address, std::int64_t from,
                                   std::int64_t to, LoadedRows& out) {
  RowCursor ordinary{"smart_fills", 0};
  // Places of this table start at 2^31, so its rows rank as read after the ordinary ones although
  // the merge mixes them by time. This holds while the ordinary table gives fewer than 2^31 rows.
  RowCursor zero{"smart_zero_tid_fills", std::uint32_t{1} << 31};
  if (auto r = ordinary.open(conn, address, from, to); !r) return r;
  if (auto r = zero.open(conn, address, from, to); !r) return r;
  while (ordinary.has_row || zero.has_row) {
    // On equal times the zero-tid row goes first, because trade id 0 sorts before any other in
    // (time, tid) order.
    RowCursor& c = !ordinary.has_row ? zero : !zero.has_row ? ordinary : zero.time <= ordinary.time ? zero : ordinary;
    // Decoded straight from the row's text: a year of fills is never held twice.
    auto fill = hl_common::types::read_fill_text(c.stmt.column_text(0));
    if (fill) {  // a damaged row is skipped
      out.fills.push_back(std::move(*fill));
      out.updated.push_back(c.stmt.column_int64(1));
      out.read_order.push_back(c.first_place + c.read++);
    }
    // The cursor moves on only after the row's columns have been read, since stepping replaces the
    // current row. Damaged rows must step too, or the loop would not end.
    if (auto r = c.next(); !r) return r;
  }
  return {};
}

// True when the fills rise strictly by time, then trade id, then text for zero-tid fills, and no
// non-zero trade id occurs twice. An empty list is final.
bool already_final(const std::vector<Fill>& fills) {
  std::vector<std::uint64_t> tids;
  tids.reserve(fills.size());
  // Strictly rising trade ids cannot repeat, so the sort at the end is needed only when this turns
  // false.
  bool tids_rising = true;
  std::string a, b;
  for (std::size_t i = 0; i < fills.size(); ++i) {
    const Fill& y = fills[i];
    if (y.tid != 0) {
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
    a.clear();
    b.clear();
    hl_common::types::write_json(x, a);
    hl_common::types::write_json(y, b);
    if (!(a < b)) return false;  // out of text order, or one zero-tid fill twice
  }
  if (tids_rising) return true;
  // Neighbour checks miss repeats at different times: ids 5, 7, 5 at times 1, 2, 3 pass the loop,
  // and sorting to 5, 5, 7 brings the pair together.
  std::sort(tids.begin(), tids.end());
  return std::adjacent_find(tids.begin(), tids.end()) == tids.end();
}

// Turns an archive range with an inclusive end into a half-open one. A truncated range loses its
// first millisecond: 1000 through 1999 becomes [1001, 2000).
Result<std::optional<Interval>> candidate_interval_to_overview(const std::string& address, std::int64_t from,
                                                               std::int64_t through, bool truncated) {
  if (from < 0)
    return std::unexpected(fmt::format("candidate coverage has negative start: address={} start={}", address, from));
  if (through < 0)
    return std::unexpected(fmt::format("candidate coverage has negative end: address={} end={}", address, through));
  if (from > through)
    return std::unexpected(
        fmt::format("candidate coverage start exceeds end: address={} start={} end={}", address, from, through));
  const std::uint64_t start = static_cast<std::uint64_t>(from) + (truncated ? 1 : 0);
  // Added as unsigned, so the largest signed value plus one does not overflow here; the ms_i64
  // check below then refuses it.
  const std::uint64_t end = static_cast<std::uint64_t>(through) + 1;
  if (auto r = ms_i64(start); !r) return std::unexpected(r.error());
  if (auto r = ms_i64(end); !r) return std::unexpected(r.error());
  // A truncated range of one millisecond has nothing left: 3000 through 3000 gives start 3001.
  // That is an empty optional, not an error.
  if (start > static_cast<std::uint64_t>(through)) return std::optional<Interval>{};
  return std::optional<Interval>{Interval{start, end}};
}

}  // namespace detail

// A non-zero trade id identifies a fill by itself. Without one the whole JSON text does, so two
// such fills are the same only if their texts match.
Result<CachedFillIdentity> cached_fill_identity(const Fill& fill) {
  if (fill.tid != 0) return CachedFillIdentity{false, fill.tid, {}};
  return CachedFillIdentity{true, 0, hl_common::types::to_json_text(fill)};
}

std::vector<Interval> merge_intervals(std::vector<Interval> ranges) {
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const Interval& a, const Interval& b) { return a.first < b.first; });
  std::vector<Interval> out;
  for (const auto& r : ranges) {
    if (r.second <= r.first) continue;
    // Input is sorted by start, so only the last output range can meet the next one. The <= also
    // joins touching ranges: [0, 5) and [5, 9) become [0, 9).
    if (!out.empty() && r.first <= out.back().second) {
      // The maximum matters for nested ranges: [2, 3) inside [0, 10) must not shorten it to 3.
      out.back().second = std::max(out.back().second, r.second);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

// Checks that a time fits SQLite's signed 64-bit integers; 2^63 - 1 passes and 2^63 is an error.
Result<std::int64_t> ms_i64(std::uint64_t value) {
  if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(fmt::format("timestamp out of sqlite range: {}", value));
  return static_cast<std::int64_t>(value);
}

Result<std::uint64_t> now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // The sign is tested before rounding to milliseconds, because the cast rounds toward zero and
  // would hide a time less than one millisecond before the epoch.
  if (since.count() < 0) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(-since).count();
    return std::unexpected(fmt::format("system clock before unix epoch: {}ms", ms));
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  if (ms < 0) return std::unexpected(std::string("current timestamp out of u64 range"));
  return static_cast<std::uint64_t>(ms);
}

}  // namespace quillmarch::smart_money::cache
