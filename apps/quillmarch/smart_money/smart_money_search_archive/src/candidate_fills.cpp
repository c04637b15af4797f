// The candidate fill table read for another store's seeding (see read_candidate_fills).
#include <string>
#include <system_error>

#include <fmt/format.h>

#include <hl_common/types/fill.hpp>
#include <quillmarch/smart_money_search/history_archive.hpp>
#include <quillmarch/smart_money_search/model.hpp>
#include <sqlite/sqlite.hpp>

namespace quillmarch::smart_money_search::history_archive {

namespace fs = std::filesystem;

// Stops at the first bad row and returns an error, so a caller gets either all of the wallet's
// rows or none. The address is bound exactly as given, while FillArchive normalizes it before
// storing, so the caller has to pass the trimmed, lower-case form to find rows.
std::expected<CandidateFills, std::string> read_candidate_fills(const fs::path& archive, const std::string& address) {
  std::error_code ec;
  // With an error code passed in, a failed status check also yields false, so a path that cannot
  // be examined gets the same message as a missing file. Checking first keeps that case apart from
  // a failed open.
  if (!fs::is_regular_file(archive, ec))
    return std::unexpected(fmt::format("candidate fill archive does not exist: {}", archive.string()));
  sqlite::OpenOptions options;
  options.read_only = true;
  options.uri = false;
  auto conn = sqlite::Connection::open(archive, options);
  if (!conn)
    return std::unexpected(
        fmt::format("open candidate fill archive {} failed: {}", archive.string(), conn.error().text()));
  // The busy timeout is set by the open options (5 s).
  auto tx = sqlite::Transaction::begin(*conn);
  if (!tx)
    return std::unexpected(fmt::format("begin candidate archive read transaction failed: {}", tx.error().text()));
  // The schema checks, fills and coverage are read inside one transaction, so a merge committed by
  // another connection in between cannot pair old fills with new coverage.
  auto has = conn->has_table("smart_money_candidate_fills");
  if (!has) return std::unexpected(fmt::format("inspect candidate archive schema failed: {}", has.error().text()));
  if (!*has) return std::unexpected(std::string("candidate archive is missing smart_money_candidate_fills"));

  CandidateFills seed;
  {
    // The second sort key is text, so within one millisecond trade id "10" comes before "9".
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
      // The column texts are copied into strings because SQLite's column memory lasts only until
      // the next step, and the rows are kept beyond it.
      std::string tid(st->column_text(0));
      const std::int64_t time = st->column_int64(1);
      std::string raw(st->column_text(2));
      // Negative times are refused here so that the unsigned casts further down keep the value.
      if (time < 0)
        return std::unexpected(
            fmt::format("candidate fill has negative time: address={} tid={} time={}", address, tid, time));
      auto fill = hl_common::types::read_fill_text(raw);
      if (!fill)
        return std::unexpected(
            fmt::format("decode candidate fill failed: address={} tid={}: {}", address, tid, fill.error().message));
      bool tid_ok;
      if (fill->tid != 0) {
        tid_ok = tid == std::to_string(fill->tid);
      } else {
        // A fill with trade id 0 can be stored under three keys: the plain "0", the current
        // identity or the older JSON-based one. A nonzero id must match its plain decimal text.
        tid_ok =
            tid == "0" || tid == model::fill_identity(*fill) || tid == model::legacy_json_zero_fill_identity(*fill);
      }
      if (!tid_ok)
        return std::unexpected(
            fmt::format("candidate fill tid does not match raw JSON: address={} stored_identity={} json_tid={}",
                        address, tid, fill->tid));
      if (static_cast<std::uint64_t>(time) != fill->time)
        return std::unexpected(
            fmt::format("candidate fill time does not match raw JSON: address={} tid={} stored={} json={}", address,
                        tid, time, fill->time));
      // The strings are moved out here, after the last error message that needs them.
      CandidateFill a{std::move(tid), std::move(raw), std::nullopt, static_cast<std::uint64_t>(time)};
      // The key is encoded from the decoded fill and not copied from the stored text, so it does
      // not depend on how the stored JSON was spaced.
      if (fill->tid == 0) a.zero_tid_key = hl_common::types::to_json_text(*fill);
      seed.fills.push_back(std::move(a));
    }
  }
  auto has_intervals = conn->has_table("smart_money_candidate_coverage_intervals");
  if (!has_intervals)
    return std::unexpected(fmt::format("inspect candidate archive schema failed: {}", has_intervals.error().text()));
  // The presence of the interval table decides, not whether it has rows for this wallet. If the
  // table exists but holds nothing for the address, the coverage stays empty and the legacy table
  // is not consulted.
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
      seed.coverage.push_back({st->column_int64(0), st->column_int64(1), st->column_int64(2) != 0});
    }
  } else {
    auto has_legacy = conn->has_table("smart_money_candidate_coverage");
    if (!has_legacy)
      return std::unexpected(fmt::format("inspect candidate archive schema failed: {}", has_legacy.error().text()));
    if (*has_legacy) {
      auto st = conn->prepare(
          "SELECT covered_from_ms, covered_through_ms, boundary_truncated FROM smart_money_candidate_coverage "
          "WHERE address = ?1");
      // Starting from a success value of false lets prepare, bind and step failures flow into one
      // check with one message. Each later stage runs only while no error is held.
      sqlite::Result<bool> row = false;
      if (!st) row = std::unexpected(st.error());
      if (row) {
        if (auto r = st->bind(1, std::string_view(address)); !r) row = std::unexpected(r.error());
      }
      if (row) row = st->step();
      if (!row) return std::unexpected(fmt::format("query legacy candidate coverage failed: {}", row.error().text()));
      // A null flag is treated like a truncated one: no coverage is reported, which claims less
      // than the row might allow.
      if (*row && !st->column_is_null(2) && st->column_int64(2) == 0) {
        seed.coverage.push_back({st->column_int64(0), st->column_int64(1), false});
      }
    }
  }
  // A failed commit discards the rows already collected.
  if (auto r = tx->commit(); !r)
    return std::unexpected(fmt::format("finish candidate archive read transaction failed: {}", r.error().text()));
  return seed;
}

}  // namespace quillmarch::smart_money_search::history_archive
