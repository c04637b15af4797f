// Writing the cache: a fetched window of fills with the range it covers, fills outside any
// range, TWAP history rows, and the overview cache seeded from the candidate fill archive.
#include <algorithm>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <sqlite/sqlite.hpp>

#include <quillmarch/smart_money/cache.hpp>
#include <quillmarch/smart_money_search/history_archive.hpp>
#include <quillmarch/smart_money_search/model.hpp>
#include <unicode_text/unicode_text.hpp>

#include "cache_internal.hpp"

namespace quillmarch::smart_money::cache {

using namespace detail;

// ---- writing --------------------------------------------------------------------------

Result<void> store_fill_window_at_with_coverage(const fs::path& db, std::string_view address, std::uint64_t start_ms,
                                                std::uint64_t end_ms, const std::vector<Fill>& fills,
                                                std::uint64_t updated_ms, bool record_fill_coverage,
                                                bool record_twap_fill_coverage, const std::atomic<bool>& stop) {
  // An empty window or a raised stop flag returns success with nothing written, so success alone
  // does not tell a caller that the fills were stored.
  if (end_ms <= start_ms || stop.load()) return {};
  const std::string addr = normalize(address);
  std::lock_guard lock(db_lock());
  // The flag may have been raised while this call waited for the lock.
  if (stop.load()) return {};
  return with_conn_at(db, [&](sqlite::Connection& conn) -> Result<void> {
    // Fills and coverage share one transaction. Returns before the commit leave it uncommitted, so
    // a range is not recorded as covered without its fills.
    auto tx = sqlite::Transaction::begin(conn);
    if (!tx) return std::unexpected(fmt::format("begin sqlite cache transaction failed: {}", tx.error().text()));
    auto ins = conn.prepare(
        "INSERT OR REPLACE INTO smart_fills (address, tid, time_ms, body, updated_ms) VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!ins) return std::unexpected(fmt::format("prepare cache fill insert failed: {}", ins.error().text()));
    auto ins_zero = conn.prepare(
        "INSERT OR REPLACE INTO smart_zero_tid_fills (address, fill_key, time_ms, body, updated_ms) "
        "VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!ins_zero)
      return std::unexpected(fmt::format("prepare cache zero-tid fill insert failed: {}", ins_zero.error().text()));
    auto updated = ms_i64(updated_ms);
    if (!updated) return std::unexpected(updated.error());
    std::string body;
    for (const auto& fill : fills) {
      // Checked before each fill, so a large window can be given up midway; the rows already
      // inserted go with the uncommitted transaction.
      if (stop.load()) return {};
      body.clear();
      hl_common::types::write_json(fill, body);
      auto time = ms_i64(fill.time);
      if (!time) return std::unexpected(time.error());
      // The trade id picks the table: zero-tid fills cannot be told apart by id, so they have a
      // table of their own with a text key.
      sqlite::Statement& st = fill.tid != 0 ? *ins : *ins_zero;
      st.reset();
      sqlite::Result<void> r;
      if (fill.tid != 0) {
        r = st.bind_all(std::string_view(addr), std::string_view(tid_text(fill.tid)), *time, std::string_view(body),
                        *updated);
      } else {
        // The JSON body serves as both key and content. Storing the same zero-tid fill again
        // replaces its row, while a fill that differs in size, for example, gets its own.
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
    // Each step runs only if the one before it succeeded, so a failed prepare, bind or run ends in
    // the same error message. The statement ends with the call, before the commit.
    auto cover = [&](std::string_view sql, std::string_view what) -> Result<void> {
      auto st = conn.prepare(sql);
      sqlite::Result<void> r;
      if (!st) r = std::unexpected(st.error());
      if (r) r = st->bind_all(std::string_view(addr), *start, *end, *updated);
      if (r) r = st->run();
      if (!r) return std::unexpected(fmt::format("insert {} failed: {}", what, r.error().text()));
      return {};
    };
    // The two kinds of coverage are recorded apart because a window may have been fetched for one
    // of them only.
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
    // The last point where a stop still discards the window.
    if (stop.load()) return {};
    // Both inserts are finalised before the commit, since SQLite refuses to commit while a write
    // statement is still in progress.
    ins = sqlite::Statement{};
    ins_zero = sqlite::Statement{};
    if (auto r = tx->commit(); !r)
      return std::unexpected(fmt::format("commit sqlite cache transaction failed: {}", r.error().text()));
    return {};
  });
}

Result<void> store_uncovered_fills_at(const fs::path& db, std::string_view address, const std::vector<Fill>& fills,
                                      std::uint64_t now) {
  // Must come before front(), which is undefined on an empty vector.
  if (fills.empty()) return {};
  std::uint64_t lo = fills.front().time, hi = fills.front().time;
  for (const auto& f : fills) {
    lo = std::min(lo, f.time);
    hi = std::max(hi, f.time);
  }
  // The end is exclusive, so it lies one past the latest fill: times 250 and 260 give [250, 261).
  // At the largest unsigned value the addition would wrap to 0, hence the test.
  const std::uint64_t end = hi == std::numeric_limits<std::uint64_t>::max() ? hi : hi + 1;
  // The writer needs a flag to watch. This one stays false, so these writes are not stopped
  // midway.
  static const std::atomic<bool> never{false};
  // Both coverage switches are off: single fills do not prove that their whole span was fetched,
  // and marking it covered would hide gaps from later fetches. The window serves here just to pass
  // the writer's empty-range check.
  return store_fill_window_at_with_coverage(db, address, lo, end, fills, now, false, false, never);
}

// The empty case is settled before the clock is read, so a clock error cannot fail a call that has
// nothing to store.
Result<void> store_uncovered_fills(std::string_view address, const std::vector<Fill>& fills) {
  if (fills.empty()) return {};
  auto now = now_ms();
  if (!now) return std::unexpected(now.error());
  return store_uncovered_fills_at(db_path(), address, fills, *now);
}

Result<void> store_twap_history_at(const fs::path& db, std::string_view address,
                                   const std::vector<TwapHistoryRow>& rows, std::uint64_t updated_ms,
                                   const std::atomic<bool>& stop) {
  if (rows.empty() || stop.load()) return {};
  const std::string addr = normalize(address);
  // There is no second stop check right after the lock, because rows is not empty here and the
  // loop tests the flag before its first insert.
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
      // Times below 10^10 are taken as seconds and scaled: 1,700,000,000 becomes
      // 1,700,000,000,000, while 1,600,000,000,000 is kept as milliseconds. As seconds the limit
      // lies in the year 2286.
      const std::uint64_t event = row.time < 10'000'000'000ULL ? row.time * 1000 : row.time;
      auto event_ms = ms_i64(event);
      if (!event_ms) return std::unexpected(event_ms.error());
      // The status column gets a trimmed, lower-case form, so " Finished " is stored as
      // "finished". The body is written from the row itself, not from this form.
      const std::string status = unicode_text::ascii_lower(unicode_text::trim(row.status.status));
      const std::string body = hl_twap_history::to_json_text(row);
      ins->reset();
      auto r = ins->bind_all(std::string_view(addr), std::string_view(tid_text(row.twapId)), *event_ms,
                             std::string_view(status), std::string_view(body), *updated);
      if (r) r = ins->run();
      if (!r)
        return std::unexpected(
            fmt::format("insert cached TWAP history id={} failed: {}", row.twapId, r.error().text()));
    }
    if (stop.load()) return {};
    // As in the fill writer, the insert is finalised before the commit.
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

// The archive's rows as the overview cache's fills and intervals.
struct CandidateArchiveSeed {
  std::vector<smart_money_search::history_archive::CandidateFill> fills;
  std::vector<Interval> coverage;
};

// Reads the archive for one address and converts its coverage. The first error ends the read, so a
// caller gets the whole seed or none of it.
Result<CandidateArchiveSeed> read_candidate_archive(const fs::path& archive, const std::string& address) {
  auto rows = smart_money_search::history_archive::read_candidate_fills(archive, address);
  if (!rows) return std::unexpected(std::move(rows.error()));
  CandidateArchiveSeed seed;
  seed.fills = std::move(rows->fills);
  for (const auto& c : rows->coverage) {
    auto range = candidate_interval_to_overview(address, c.from_ms, c.through_ms, c.left_truncated);
    if (!range) return std::unexpected(range.error());
    // The outer dereference takes the value out of the Result, the inner one out of the optional.
    // An empty optional is a truncated range with nothing left, and it is dropped.
    if (*range) seed.coverage.push_back(**range);
  }
  return seed;
}

}  // namespace

Result<OverviewSeedResult> seed_overview_cache_from_candidate_archive_at(const fs::path& archive, const fs::path& db,
                                                                         std::string_view address, std::uint64_t now) {
  const std::string_view trimmed = unicode_text::trim(address);
  // A blank address is refused before the archive or the cache is touched.
  if (trimmed.empty()) return std::unexpected(std::string("candidate archive seed address is empty"));
  const std::string addr = unicode_text::ascii_lower(trimmed);
  // The archive is read before the lock is taken, so a long read does not hold up other users of
  // the cache, and a bad archive fails before the cache is opened.
  auto seed = read_candidate_archive(archive, addr);
  if (!seed) return std::unexpected(seed.error());

  std::lock_guard lock(db_lock());
  return with_conn_at(db, [&](sqlite::Connection& conn) -> Result<OverviewSeedResult> {
    // An immediate transaction takes SQLite's write lock at once instead of at the first insert.
    auto tx = sqlite::Transaction::begin(conn, sqlite::Transaction::Kind::Immediate);
    if (!tx) return std::unexpected(fmt::format("begin overview cache seed transaction failed: {}", tx.error().text()));
    if (seed->fills.empty() && seed->coverage.empty()) {
      // With neither fills nor coverage the transaction is given up and the default result reports
      // an empty source.
      tx->rollback();
      return OverviewSeedResult{};
    }
    auto now_i = ms_i64(now);
    if (!now_i) return std::unexpected(now_i.error());
    {
      // Seeding uses OR IGNORE where the fetch path uses OR REPLACE: a row already in the cache
      // under the same key keeps its content and update time. The surrounding block ends the
      // statements before the commit.
      auto ins = conn.prepare(
          "INSERT OR IGNORE INTO smart_fills (address, tid, time_ms, body, updated_ms) VALUES (?1, ?2, ?3, ?4, ?5)");
      if (!ins) return std::unexpected(fmt::format("prepare overview fill seed failed: {}", ins.error().text()));
      auto ins_zero = conn.prepare(
          "INSERT OR IGNORE INTO smart_zero_tid_fills (address, fill_key, time_ms, body, updated_ms) "
          "VALUES (?1, ?2, ?3, ?4, ?5)");
      if (!ins_zero)
        return std::unexpected(fmt::format("prepare overview zero-tid fill seed failed: {}", ins_zero.error().text()));
      for (const auto& f : seed->fills) {
        // The archive reader has already settled the identity: a fill with a zero-tid key goes to
        // the text-keyed table, the others go by trade id.
        sqlite::Statement& st = f.zero_tid_key ? *ins_zero : *ins;
        st.reset();
        const std::string_view key = f.zero_tid_key ? std::string_view(*f.zero_tid_key) : std::string_view(f.tid);
        auto r = st.bind_all(std::string_view(addr), key, static_cast<std::int64_t>(f.time_ms),
                             std::string_view(f.raw_json), *now_i);
        if (r) r = st.run();
        if (!r)
          return std::unexpected(
              fmt::format("seed overview fill failed: address={} tid={}: {}", addr, f.tid, r.error().text()));
      }
      // Only fill coverage is seeded. No TWAP coverage is written, so a seeded range does not yet
      // count as covered where both kinds are needed.
      auto cov = conn.prepare(
          "INSERT OR IGNORE INTO smart_fill_coverage (address, start_ms, end_ms, updated_ms) VALUES (?1, ?2, ?3, ?4)");
      if (!cov) return std::unexpected(fmt::format("prepare overview coverage seed failed: {}", cov.error().text()));
      for (const auto& [s, e] : seed->coverage) {
        cov->reset();
        // The casts keep the values, because both bounds passed ms_i64 when the range was
        // converted.
        auto r =
            cov->bind_all(std::string_view(addr), static_cast<std::int64_t>(s), static_cast<std::int64_t>(e), *now_i);
        if (r) r = cov->run();
        if (!r)
          return std::unexpected(fmt::format("seed overview coverage failed: address={} start={} end={}: {}", addr, s,
                                             e, r.error().text()));
      }
    }
    if (auto r = tx->commit(); !r)
      return std::unexpected(fmt::format("commit overview cache seed failed: {}", r.error().text()));
    // The numbers are those of the archive's fills and ranges, not of new rows. A second seeding
    // of the same archive reports them again although OR IGNORE inserts nothing.
    return OverviewSeedResult{OverviewSeedResult::Kind::Seeded, seed->fills.size(), seed->coverage.size()};
  });
}

Result<OverviewSeedResult> seed_overview_cache_from_candidate_archive(const fs::path& archive,
                                                                      std::string_view address) {
  // The time is read once, so the seeded fills and ranges of one call share an update time.
  auto now = now_ms();
  if (!now) return std::unexpected(now.error());
  return seed_overview_cache_from_candidate_archive_at(archive, db_path(), address, *now);
}

}  // namespace quillmarch::smart_money::cache
