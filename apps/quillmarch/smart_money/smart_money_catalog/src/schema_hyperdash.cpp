// The HyperDash curated snapshot: trader summaries, scopes, records and the snapshot itself.
#include <limits>

#include <quillmarch/smart_money_search/catalog/schema.hpp>

namespace quillmarch::smart_money_search::catalog::schema {

// ---- trader summary: the three records that also take the array form -----------------------

JSON_IO_DEFINE_STRICT_RECORD_IO(HyperdashPortfolioPoint, "HyperdashPortfolioPoint",
                                JSON_IO_IO_FIELD(HyperdashPortfolioPoint, timestamp_ms, Required),
                                JSON_IO_IO_FIELD_FINITE(HyperdashPortfolioPoint, reported_value, Required))

JSON_IO_DEFINE_STRICT_RECORD_IO(HyperdashTopAssetSummary, "HyperdashTopAssetSummary",
                                JSON_IO_IO_FIELD(HyperdashTopAssetSummary, reported_pnl, Optional),
                                JSON_IO_IO_FIELD(HyperdashTopAssetSummary, reported_volume, Optional))

JSON_IO_DEFINE_STRICT_RECORD_IO(HyperdashTraderSummary, "HyperdashTraderSummary",
                                JSON_IO_IO_FIELD(HyperdashTraderSummary, label, Optional),
                                JSON_IO_IO_FIELD(HyperdashTraderSummary, verified, Optional),
                                JSON_IO_IO_FIELD(HyperdashTraderSummary, avatar_url, Optional),
                                JSON_IO_IO_FIELD(HyperdashTraderSummary, twitter, Optional),
                                JSON_IO_IO_FIELD(HyperdashTraderSummary, last_trade_at_ms, Optional),
                                JSON_IO_IO_FIELD(HyperdashTraderSummary, last_fill_at_ms, Optional),
                                JSON_IO_IO_FIELD(HyperdashTraderSummary, reported_pnl, Optional),
                                JSON_IO_IO_FIELD(HyperdashTraderSummary, reported_perps_equity, Optional),
                                JSON_IO_IO_FIELD(HyperdashTraderSummary, reported_win_rate_percent, Optional),
                                JSON_IO_IO_FIELD(HyperdashTraderSummary, pnl_cohort, Optional),
                                JSON_IO_IO_FIELD(HyperdashTraderSummary, size_cohort, Optional),
                                JSON_IO_IO_FIELD(HyperdashTraderSummary, total_trades, Optional),
                                JSON_IO_IO_FIELD(HyperdashTraderSummary, total_long_trades, Optional),
                                JSON_IO_IO_FIELD(HyperdashTraderSummary, total_short_trades, Optional),
                                JSON_IO_IO_FIELD(HyperdashTraderSummary, total_winning_trades, Optional),
                                JSON_IO_IO_FIELD(HyperdashTraderSummary, total_losing_trades, Optional),
                                JSON_IO_IO_FIELD(HyperdashTraderSummary, reported_sharpe, Optional),
                                JSON_IO_IO_FIELD(HyperdashTraderSummary, reported_drawdown, Optional),
                                JSON_IO_IO_FIELD(HyperdashTraderSummary, reported_copy_score, Optional),
                                JSON_IO_IO_FIELD(HyperdashTraderSummary, style_tag, Optional),
                                JSON_IO_IO_FIELD(HyperdashTraderSummary, portfolio_graph, Required))

// ---- snapshot ------------------------------------------------------------------------------

JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(HyperdashMarketRef, "HyperdashMarketRef",
                                       JSON_IO_IO_FIELD(HyperdashMarketRef, raw_coin, Required),
                                       JSON_IO_IO_FIELD(HyperdashMarketRef, display_symbol, Optional))

JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(HyperdashFieldMissingCounts, "HyperdashFieldMissingCounts",
                                       JSON_IO_IO_FIELD(HyperdashFieldMissingCounts, display_name, Required),
                                       JSON_IO_IO_FIELD(HyperdashFieldMissingCounts, market, Required),
                                       JSON_IO_IO_FIELD(HyperdashFieldMissingCounts, top_asset_summary, Required),
                                       JSON_IO_IO_FIELD(HyperdashFieldMissingCounts, top_asset_pnl, Required),
                                       JSON_IO_IO_FIELD(HyperdashFieldMissingCounts, top_asset_volume, Required))

JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(HyperdashQueryScope, "HyperdashQueryScope",
                                       JSON_IO_IO_FIELD(HyperdashQueryScope, scope_id, Required),
                                       JSON_IO_IO_FIELD(HyperdashQueryScope, group_id, Required),
                                       JSON_IO_IO_FIELD(HyperdashQueryScope, declared_label, Optional),
                                       JSON_IO_IO_FIELD(HyperdashQueryScope, market, Optional),
                                       JSON_IO_IO_FIELD(HyperdashQueryScope, window, Optional),
                                       JSON_IO_IO_FIELD(HyperdashQueryScope, page_count, Required),
                                       JSON_IO_IO_FIELD(HyperdashQueryScope, imported_rows, Required),
                                       JSON_IO_IO_FIELD(HyperdashQueryScope, expected_rows, Optional),
                                       JSON_IO_IO_FIELD(HyperdashQueryScope, rejected_rows, Required),
                                       JSON_IO_IO_FIELD(HyperdashQueryScope, deduplicated_rows, Required),
                                       JSON_IO_IO_FIELD(HyperdashQueryScope, field_missing_counts, Required),
                                       JSON_IO_IO_FIELD(HyperdashQueryScope, completeness, Required),
                                       JSON_IO_IO_FIELD(HyperdashQueryScope, source_ref, Required))

JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(HyperdashCuratedRecord, "HyperdashCuratedRecord",
                                       JSON_IO_IO_FIELD(HyperdashCuratedRecord, source_record_id, Required),
                                       JSON_IO_IO_FIELD(HyperdashCuratedRecord, scope_id, Required),
                                       JSON_IO_IO_FIELD(HyperdashCuratedRecord, source_ref, Required),
                                       JSON_IO_IO_FIELD(HyperdashCuratedRecord, wallet, Required),
                                       JSON_IO_IO_FIELD(HyperdashCuratedRecord, display_name, Optional),
                                       JSON_IO_IO_FIELD(HyperdashCuratedRecord, market, Optional),
                                       JSON_IO_IO_FIELD(HyperdashCuratedRecord, top_asset_summary, Optional),
                                       JSON_IO_IO_FIELD_OMIT_NONE(HyperdashCuratedRecord, trader_summary, Optional))

JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(HyperdashCuratedSnapshot, "HyperdashCuratedSnapshot",
                                       JSON_IO_IO_FIELD(HyperdashCuratedSnapshot, schema_version, Required),
                                       JSON_IO_IO_FIELD(HyperdashCuratedSnapshot, source_kind, Required),
                                       JSON_IO_IO_FIELD(HyperdashCuratedSnapshot, source_url, Required),
                                       JSON_IO_IO_FIELD(HyperdashCuratedSnapshot, permission_reference, Optional),
                                       JSON_IO_IO_FIELD(HyperdashCuratedSnapshot, source_snapshot_id, Required),
                                       JSON_IO_IO_FIELD(HyperdashCuratedSnapshot, captured_at_ms, Required),
                                       JSON_IO_IO_FIELD(HyperdashCuratedSnapshot, data_cutoff_ms, Required),
                                       JSON_IO_IO_FIELD(HyperdashCuratedSnapshot, completeness, Required),
                                       JSON_IO_IO_FIELD(HyperdashCuratedSnapshot, market_universe_complete, Required),
                                       JSON_IO_IO_FIELD(HyperdashCuratedSnapshot, round_history_complete, Required),
                                       JSON_IO_IO_FIELD(HyperdashCuratedSnapshot, scopes, Required),
                                       JSON_IO_IO_FIELD(HyperdashCuratedSnapshot, records, Required))

// ---- derivations ---------------------------------------------------------------------------

Result<void> count_missing(HyperdashFieldMissingCounts& counts, const HyperdashCuratedRecord& record) {
  // Works on a copy so that a record is counted completely or not at all. If display_name is
  // bumped and the market counter then turns out to be full, the error returns while `counts`
  // still holds its old display_name figure.
  HyperdashFieldMissingCounts next = counts;
  // The largest count a field can hold, 18446744073709551615. Adding one to it would wrap an
  // unsigned counter to 0 without any signal.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Takes the counter by reference, so it changes `next` directly; `name` serves the error text
  // alone. The return type is written out because the two return statements, an error and an empty
  // success, would not deduce to one type.
  auto bump = [](std::uint64_t& c, std::string_view name) -> Result<void> {
    // Tested before the increment, so a full counter is left as it is. A counter at
    // 18446744073709551614 can still go up once, and the call after that fails.
    if (c == kMax) return fail("Hyperdash missing " + std::string(name) + " 计数溢出");
    ++c;
    return {};
  };
  // Counts absence alone and does not look at the content of a name that is there. Each check
  // below follows the same pattern: bump the copy and leave at once if the counter is full.
  if (!record.display_name)
    if (auto r = bump(next.display_name, "display_name"); !r) return r;
  // The same presence test that curated_memberships uses, so a record counted here is one whose
  // membership gets no market_id.
  if (!record.market)
    if (auto r = bump(next.market, "market"); !r) return r;
  // Without a summary there is no PnL or volume either, so all three counters go up. A record
  // lacking name, market and summary therefore adds 1 to each of the five counters.
  if (!record.top_asset_summary) {
    if (auto r = bump(next.top_asset_summary, "top_asset_summary"); !r) return r;
    if (auto r = bump(next.top_asset_pnl, "top_asset_pnl"); !r) return r;
    if (auto r = bump(next.top_asset_volume, "top_asset_volume"); !r) return r;
  } else {
    // The summary is known to be present in this branch, which is what allows the dereference.
    // top_asset_summary is not bumped here, and that tells an empty summary from an absent one: a
    // summary with neither figure adds 1 to PnL and 1 to volume, but 0 to the summary counter.
    if (!record.top_asset_summary->reported_pnl)
      if (auto r = bump(next.top_asset_pnl, "top_asset_pnl"); !r) return r;
    // Independent of the PnL test, since either figure can be missing alone. A summary with PnL
    // but no volume raises top_asset_volume by 1 and nothing else.
    if (!record.top_asset_summary->reported_volume)
      if (auto r = bump(next.top_asset_volume, "top_asset_volume"); !r) return r;
  }
  // The single point where the caller's counters change. It has to stay after the last bump, or an
  // overflow would leave a half-counted record behind.
  counts = next;
  // An empty Result<void> means success. The optional trader_summary has no counter, so its
  // absence leaves no trace in these figures.
  return {};
}

// Reduces the scopes to their worst status, as ranked by severity(). The order of the scopes has
// no effect on the result, and one failed scope is enough to make the whole Failed.
CompletenessStatus aggregate_completeness(std::span<const HyperdashQueryScope> scopes) {
  // Without this exit the loop would not run and the starting value, Complete, would be returned.
  // No scopes means nothing is known, so the answer is Unknown.
  if (scopes.empty()) return CompletenessStatus::Unknown;
  // Complete has severity 0, the lowest, so it survives only if no scope reports anything worse.
  CompletenessStatus worst = CompletenessStatus::Complete;
  // Compares severities, not enumerator values. For scopes Complete, Partial, Unknown the
  // severities are 0, 2, 1: Partial replaces Complete, and Unknown then fails the test, which
  // leaves Partial. The strict comparison skips equal severities, where the status would be the
  // same anyway.
  for (const auto& s : scopes)
    if (severity(s.completeness) > severity(worst)) worst = s.completeness;
  return worst;
}

}  // namespace quillmarch::smart_money_search::catalog::schema
