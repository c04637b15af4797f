// Reading the cache: a wallet's fills of a range, its TWAP history, the covered ranges and
// the latest window still missing.
#include <algorithm>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <sqlite/sqlite.hpp>

#include <quillmarch/smart_money/cache.hpp>
#include <quillmarch/smart_money_search/model.hpp>
#include <unicode_text/unicode_text.hpp>

#include "cache_internal.hpp"

namespace quillmarch::smart_money::cache {

using namespace detail;

// Works in two stages. Under the lock, both fill tables are read into parallel lists, where index
// i of fills, updated and read_order describes one row. After the lock is released, the rows are
// de-duplicated and ordered in memory through lists of indexes, so a Fill moves only once the
// final places are known.
Result<std::vector<Fill>> load_fills_at(const fs::path& db, std::string_view address, std::uint64_t from_ms,
                                        std::uint64_t to_ms) {
  const std::string addr = normalize(address);
  // Bounds beyond the signed 64-bit range saturate instead of turning negative in the cast, so a
  // to_ms of the largest unsigned value reads as no upper end.
  const auto from =
      static_cast<std::int64_t>(std::min<std::uint64_t>(from_ms, std::numeric_limits<std::int64_t>::max()));
  const auto to = static_cast<std::int64_t>(std::min<std::uint64_t>(to_ms, std::numeric_limits<std::int64_t>::max()));
  LoadedRows rows;
  {
    std::lock_guard lock(db_lock());
    auto loaded = with_conn_at(db, [&](sqlite::Connection& conn) -> Result<void> {
      // Counting both tables first lets the three lists be reserved once. The count and the read
      // run under the same lock on the same connection.
      std::size_t expected = 0;
      for (std::string_view table : {"smart_fills", "smart_zero_tid_fills"}) {
        auto n = count_cached_fill_rows(conn, table, addr, from, to);
        if (!n) return std::unexpected(n.error());
        expected += *n;
      }
      rows.fills.reserve(expected);
      rows.updated.reserve(expected);
      rows.read_order.reserve(expected);
      return load_cached_fill_rows(conn, addr, from, to, rows);
    });
    if (!loaded) return std::unexpected(loaded.error());
  }
  std::vector<Fill>& fills = rows.fills;
  // The move is explicit because fills is a reference into rows; returning it by name would copy
  // the whole list.
  if (already_final(fills)) return std::move(fills);
  // De-duplication by identity without a tree: the rows' places are sorted by identity, then
  // update time, then read order, and the last place of every identity wins (the latest update,
  // of equal updates the row read last). Zero-tid fills are told apart by the writer's bytes,
  // like the zero table's key.
  std::vector<std::string> zero_keys(fills.size());
  for (std::size_t i = 0; i < fills.size(); ++i)
    if (fills[i].tid == 0) zero_keys[i] = hl_common::types::to_json_text(fills[i]);
  // Identity order: trade ids ascending first, then zero-tid keys by bytes.
  const auto identity_cmp = [&](std::uint32_t a, std::uint32_t b) -> int {
    const Fill& x = fills[a];
    const Fill& y = fills[b];
    // Exactly one of the two has trade id zero, and the one with a real id sorts first.
    if ((x.tid == 0) != (y.tid == 0)) return x.tid != 0 ? -1 : 1;
    if (x.tid != y.tid) return x.tid < y.tid ? -1 : 1;
    if (x.tid != 0) return 0;
    const int c = zero_keys[a].compare(zero_keys[b]);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  };
  std::vector<std::uint32_t> order(fills.size());
  for (std::size_t i = 0; i < fills.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  // Read order as the last key settles rows that tie on identity and update time, so the unstable
  // sort still gives a repeatable winner.
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (const int c = identity_cmp(a, b); c != 0) return c < 0;
    if (rows.updated[a] != rows.updated[b]) return rows.updated[a] < rows.updated[b];
    return rows.read_order[a] < rows.read_order[b];
  });
  std::vector<std::uint32_t> kept;
  kept.reserve(order.size());
  std::vector<bool> wins(fills.size(), false);
  // A place wins when the next one has another identity or there is no next. With trade id 7
  // stored at updates 100 and 200, the 200 row sorts last of its run and is kept.
  for (std::size_t k = 0; k < order.size(); ++k)
    if (k + 1 == order.size() || identity_cmp(order[k], order[k + 1]) != 0) {
      kept.push_back(order[k]);
      wins[order[k]] = true;
    }
  // Identity order is the tie-break of equal (time, trade id) pairs.
  std::stable_sort(kept.begin(), kept.end(), [&](std::uint32_t a, std::uint32_t b) {
    const Fill& x = fills[a];
    const Fill& y = fills[b];
    // Trade id zero now sorts ahead of real ids of the same time, the reverse of identity order.
    // Several zero-tid fills of one time compare equal here and keep their text order only because
    // the sort is stable.
    return x.time != y.time ? x.time < y.time : x.tid < y.tid;
  });
  // The winners move to the front in their order, the rest behind them, and are dropped.
  const std::size_t n_kept = kept.size();
  // permute_in_place needs a full permutation, so the losers are appended too. With three rows and
  // winners {2, 0}, kept becomes {2, 0, 1} and the erase then cuts off the last place.
  for (std::size_t i = 0; i < fills.size(); ++i)
    if (!wins[i]) kept.push_back(static_cast<std::uint32_t>(i));
  permute_in_place(fills, kept);
  fills.erase(fills.begin() + static_cast<std::ptrdiff_t>(n_kept), fills.end());
  return std::move(fills);
}

Result<std::vector<Fill>> load_fills(std::string_view address, std::uint64_t from_ms, std::uint64_t to_ms) {
  return load_fills_at(db_path(), address, from_ms, to_ms);
}

// Only the raw bodies are collected under the lock; parsing them waits until it is released.
Result<std::vector<TwapHistoryRow>> load_twap_history_at(const fs::path& db, std::string_view address) {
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
        bodies.emplace_back(stmt->column_text(0));
      }
      return {};
    });
    if (!loaded) return std::unexpected(loaded.error());
  }
  std::vector<TwapHistoryRow> out;
  for (const auto& body : bodies) {
    auto row = hl_twap_history::read_twap_history_row_text(body);
    // A body that does not parse is left out, and the remaining rows are still returned.
    if (row) out.push_back(std::move(*row));
  }
  return out;
}

Result<std::vector<TwapHistoryRow>> load_twap_history(std::string_view address) {
  return load_twap_history_at(db_path(), address);
}

// A moment counts as covered only when both coverage tables cover it, so the result is the
// intersection of their intervals.
Result<std::vector<Interval>> coverage_intervals_at(const fs::path& db, std::string_view address, std::uint64_t from_ms,
                                                    std::uint64_t to_ms) {
  const std::string addr = normalize(address);
  std::vector<Interval> a, b;
  {
    // One lock spans both reads, so no other holder of it can change one table between them.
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
  // Two-pointer sweep that relies on both lists ascending without overlaps. For a = {[0, 100)} and
  // b = {[50, 80), [90, 200)} it emits [50, 80), advances b, then emits [90, 100) and ends with a.
  while (i < a.size() && j < b.size()) {
    const std::uint64_t s = std::max(a[i].first, b[j].first);
    const std::uint64_t e = std::min(a[i].second, b[j].second);
    if (s < e) out.emplace_back(s, e);
    // The interval that ends first cannot meet anything later in the other list, so it is the one
    // to leave behind.
    if (a[i].second <= b[j].second)
      ++i;
    else
      ++j;
  }
  return merge_intervals(std::move(out));
}

Result<std::vector<Interval>> coverage_intervals(std::string_view address, std::uint64_t from_ms, std::uint64_t to_ms) {
  return coverage_intervals_at(db_path(), address, from_ms, to_ms);
}

// Walks the covered ranges from newest to oldest, with hi as the end of the part not yet known to
// be covered. From 0 to 100 with [20, 60) and [80, 100) covered and a span of 15, hi drops to 80,
// the gap starts at 60, and the span limit narrows the answer to [65, 80).
Result<std::optional<Interval>> latest_missing_window_at(const fs::path& db, std::string_view address,
                                                         std::uint64_t from_ms, std::uint64_t to_ms,
                                                         std::uint64_t max_span_ms) {
  // An empty or reversed range is a success with no window, not an error.
  if (to_ms <= from_ms) return std::optional<Interval>{};
  auto covered = coverage_intervals_at(db, address, from_ms, to_ms);
  if (!covered) return std::unexpected(covered.error());
  std::uint64_t hi = to_ms;
  std::optional<std::uint64_t> gap_start;
  for (auto it = covered->rbegin(); it != covered->rend(); ++it) {
    if (it->second < hi) {
      gap_start = std::max(from_ms, it->second);
      break;
    }
    hi = std::min(hi, it->first);
    // Coverage reaches back to the start of the range, so nothing is missing.
    if (hi <= from_ms) return std::optional<Interval>{};
  }
  // Without a gap between covered ranges, everything from from_ms up to hi is missing.
  const std::uint64_t start_gap = gap_start.value_or(from_ms);
  // The comparison keeps the unsigned subtraction from wrapping when the span exceeds hi.
  const std::uint64_t span_start = hi > max_span_ms ? hi - max_span_ms : 0;
  const std::uint64_t start = std::max(start_gap, span_start);
  // A max_span_ms of zero makes start equal hi and so yields no window.
  if (start < hi) return std::optional<Interval>{Interval{start, hi}};
  return std::optional<Interval>{};
}

Result<std::optional<Interval>> latest_missing_window(std::string_view address, std::uint64_t from_ms,
                                                      std::uint64_t to_ms, std::uint64_t max_span_ms) {
  return latest_missing_window_at(db_path(), address, from_ms, to_ms, max_span_ms);
}

}  // namespace quillmarch::smart_money::cache
