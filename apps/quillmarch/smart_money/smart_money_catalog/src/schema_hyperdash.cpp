// The HyperDash curated snapshot: trader summaries, scopes, records and the snapshot itself.
#include <limits>

#include <quillmarch/smart_money_search/catalog/schema.hpp>

#include "record_io.hpp"

namespace quillmarch::smart_money_search::catalog::schema {

using detail::Out;

// ---- trader summary: the three records that also take the array form -----------------------

JSON_IO_DEFINE_STRICT_RECORD(HyperdashPortfolioPoint, "HyperdashPortfolioPoint",
                             JSON_IO_FIELD(HyperdashPortfolioPoint, timestamp_ms, Required),
                             JSON_IO_FIELD(HyperdashPortfolioPoint, reported_value, Required))

bool write_record(json_io::Writer& w, const HyperdashPortfolioPoint& v) {
  Out o{w};
  w.begin_object();
  o.u64("timestamp_ms", v.timestamp_ms);
  o.num("reported_value", v.reported_value);
  w.end_object();
  return o.ok;
}

JSON_IO_DEFINE_STRICT_RECORD(HyperdashTopAssetSummary, "HyperdashTopAssetSummary",
                             JSON_IO_FIELD(HyperdashTopAssetSummary, reported_pnl, Optional),
                             JSON_IO_FIELD(HyperdashTopAssetSummary, reported_volume, Optional))

bool write_record(json_io::Writer& w, const HyperdashTopAssetSummary& v) {
  Out o{w};
  w.begin_object();
  o.opt_num("reported_pnl", v.reported_pnl);
  o.opt_num("reported_volume", v.reported_volume);
  w.end_object();
  return o.ok;
}

JSON_IO_DEFINE_STRICT_RECORD(HyperdashTraderSummary, "HyperdashTraderSummary",
                             JSON_IO_FIELD(HyperdashTraderSummary, label, Optional),
                             JSON_IO_FIELD(HyperdashTraderSummary, verified, Optional),
                             JSON_IO_FIELD(HyperdashTraderSummary, avatar_url, Optional),
                             JSON_IO_FIELD(HyperdashTraderSummary, twitter, Optional),
                             JSON_IO_FIELD(HyperdashTraderSummary, last_trade_at_ms, Optional),
                             JSON_IO_FIELD(HyperdashTraderSummary, last_fill_at_ms, Optional),
                             JSON_IO_FIELD(HyperdashTraderSummary, reported_pnl, Optional),
                             JSON_IO_FIELD(HyperdashTraderSummary, reported_perps_equity, Optional),
                             JSON_IO_FIELD(HyperdashTraderSummary, reported_win_rate_percent, Optional),
                             JSON_IO_FIELD(HyperdashTraderSummary, pnl_cohort, Optional),
                             JSON_IO_FIELD(HyperdashTraderSummary, size_cohort, Optional),
                             JSON_IO_FIELD(HyperdashTraderSummary, total_trades, Optional),
                             JSON_IO_FIELD(HyperdashTraderSummary, total_long_trades, Optional),
                             JSON_IO_FIELD(HyperdashTraderSummary, total_short_trades, Optional),
                             JSON_IO_FIELD(HyperdashTraderSummary, total_winning_trades, Optional),
                             JSON_IO_FIELD(HyperdashTraderSummary, total_losing_trades, Optional),
                             JSON_IO_FIELD(HyperdashTraderSummary, reported_sharpe, Optional),
                             JSON_IO_FIELD(HyperdashTraderSummary, reported_drawdown, Optional),
                             JSON_IO_FIELD(HyperdashTraderSummary, reported_copy_score, Optional),
                             JSON_IO_FIELD(HyperdashTraderSummary, style_tag, Optional),
                             JSON_IO_FIELD(HyperdashTraderSummary, portfolio_graph, Required))

bool write_record(json_io::Writer& w, const HyperdashTraderSummary& v) {
  Out o{w};
  w.begin_object();
  o.opt_str("label", v.label);
  o.opt_bool("verified", v.verified);
  o.opt_str("avatar_url", v.avatar_url);
  o.opt_str("twitter", v.twitter);
  o.opt_u64("last_trade_at_ms", v.last_trade_at_ms);
  o.opt_u64("last_fill_at_ms", v.last_fill_at_ms);
  o.opt_num("reported_pnl", v.reported_pnl);
  o.opt_num("reported_perps_equity", v.reported_perps_equity);
  o.opt_num("reported_win_rate_percent", v.reported_win_rate_percent);
  o.opt_str("pnl_cohort", v.pnl_cohort);
  o.opt_str("size_cohort", v.size_cohort);
  o.opt_u64("total_trades", v.total_trades);
  o.opt_u64("total_long_trades", v.total_long_trades);
  o.opt_u64("total_short_trades", v.total_short_trades);
  o.opt_u64("total_winning_trades", v.total_winning_trades);
  o.opt_u64("total_losing_trades", v.total_losing_trades);
  o.opt_num("reported_sharpe", v.reported_sharpe);
  o.opt_num("reported_drawdown", v.reported_drawdown);
  o.opt_num("reported_copy_score", v.reported_copy_score);
  o.opt_str("style_tag", v.style_tag);
  o.recs("portfolio_graph", v.portfolio_graph);
  w.end_object();
  return o.ok;
}

// ---- snapshot ------------------------------------------------------------------------------

CATALOG_DEFINE_OBJECT_RECORD(HyperdashMarketRef, "HyperdashMarketRef",
                             JSON_IO_FIELD(HyperdashMarketRef, raw_coin, Required),
                             JSON_IO_FIELD(HyperdashMarketRef, display_symbol, Optional))

bool write_record(json_io::Writer& w, const HyperdashMarketRef& v) {
  Out o{w};
  w.begin_object();
  o.str("raw_coin", v.raw_coin);
  o.opt_str("display_symbol", v.display_symbol);
  w.end_object();
  return o.ok;
}

CATALOG_DEFINE_OBJECT_RECORD(HyperdashFieldMissingCounts, "HyperdashFieldMissingCounts",
                             JSON_IO_FIELD(HyperdashFieldMissingCounts, display_name, Required),
                             JSON_IO_FIELD(HyperdashFieldMissingCounts, market, Required),
                             JSON_IO_FIELD(HyperdashFieldMissingCounts, top_asset_summary, Required),
                             JSON_IO_FIELD(HyperdashFieldMissingCounts, top_asset_pnl, Required),
                             JSON_IO_FIELD(HyperdashFieldMissingCounts, top_asset_volume, Required))

bool write_record(json_io::Writer& w, const HyperdashFieldMissingCounts& v) {
  Out o{w};
  w.begin_object();
  o.u64("display_name", v.display_name);
  o.u64("market", v.market);
  o.u64("top_asset_summary", v.top_asset_summary);
  o.u64("top_asset_pnl", v.top_asset_pnl);
  o.u64("top_asset_volume", v.top_asset_volume);
  w.end_object();
  return o.ok;
}

CATALOG_DEFINE_OBJECT_RECORD(HyperdashQueryScope, "HyperdashQueryScope",
                             JSON_IO_FIELD(HyperdashQueryScope, scope_id, Required),
                             JSON_IO_FIELD(HyperdashQueryScope, group_id, Required),
                             JSON_IO_FIELD(HyperdashQueryScope, declared_label, Optional),
                             JSON_IO_FIELD(HyperdashQueryScope, market, Optional),
                             JSON_IO_FIELD(HyperdashQueryScope, window, Optional),
                             JSON_IO_FIELD(HyperdashQueryScope, page_count, Required),
                             JSON_IO_FIELD(HyperdashQueryScope, imported_rows, Required),
                             JSON_IO_FIELD(HyperdashQueryScope, expected_rows, Optional),
                             JSON_IO_FIELD(HyperdashQueryScope, rejected_rows, Required),
                             JSON_IO_FIELD(HyperdashQueryScope, deduplicated_rows, Required),
                             JSON_IO_FIELD(HyperdashQueryScope, field_missing_counts, Required),
                             JSON_IO_FIELD(HyperdashQueryScope, completeness, Required),
                             JSON_IO_FIELD(HyperdashQueryScope, source_ref, Required))

bool write_record(json_io::Writer& w, const HyperdashQueryScope& v) {
  Out o{w};
  w.begin_object();
  o.str("scope_id", v.scope_id);
  o.str("group_id", v.group_id);
  o.opt_str("declared_label", v.declared_label);
  o.opt_str("market", v.market);
  o.opt_str("window", v.window);
  o.u64("page_count", v.page_count);
  o.u64("imported_rows", v.imported_rows);
  o.opt_u64("expected_rows", v.expected_rows);
  o.u64("rejected_rows", v.rejected_rows);
  o.u64("deduplicated_rows", v.deduplicated_rows);
  o.rec("field_missing_counts", v.field_missing_counts);
  o.str("completeness", to_text(v.completeness));
  o.str("source_ref", v.source_ref);
  w.end_object();
  return o.ok;
}

CATALOG_DEFINE_OBJECT_RECORD(HyperdashCuratedRecord, "HyperdashCuratedRecord",
                             JSON_IO_FIELD(HyperdashCuratedRecord, source_record_id, Required),
                             JSON_IO_FIELD(HyperdashCuratedRecord, scope_id, Required),
                             JSON_IO_FIELD(HyperdashCuratedRecord, source_ref, Required),
                             JSON_IO_FIELD(HyperdashCuratedRecord, wallet, Required),
                             JSON_IO_FIELD(HyperdashCuratedRecord, display_name, Optional),
                             JSON_IO_FIELD(HyperdashCuratedRecord, market, Optional),
                             JSON_IO_FIELD(HyperdashCuratedRecord, top_asset_summary, Optional),
                             JSON_IO_FIELD(HyperdashCuratedRecord, trader_summary, Optional))

bool write_record(json_io::Writer& w, const HyperdashCuratedRecord& v) {
  Out o{w};
  w.begin_object();
  o.str("source_record_id", v.source_record_id);
  o.str("scope_id", v.scope_id);
  o.str("source_ref", v.source_ref);
  o.str("wallet", v.wallet);
  o.opt_str("display_name", v.display_name);
  o.opt_rec("market", v.market);
  o.opt_rec("top_asset_summary", v.top_asset_summary);
  if (v.trader_summary) o.rec("trader_summary", *v.trader_summary);
  w.end_object();
  return o.ok;
}

CATALOG_DEFINE_OBJECT_RECORD(HyperdashCuratedSnapshot, "HyperdashCuratedSnapshot",
                             JSON_IO_FIELD(HyperdashCuratedSnapshot, schema_version, Required),
                             JSON_IO_FIELD(HyperdashCuratedSnapshot, source_kind, Required),
                             JSON_IO_FIELD(HyperdashCuratedSnapshot, source_url, Required),
                             JSON_IO_FIELD(HyperdashCuratedSnapshot, permission_reference, Optional),
                             JSON_IO_FIELD(HyperdashCuratedSnapshot, source_snapshot_id, Required),
                             JSON_IO_FIELD(HyperdashCuratedSnapshot, captured_at_ms, Required),
                             JSON_IO_FIELD(HyperdashCuratedSnapshot, data_cutoff_ms, Required),
                             JSON_IO_FIELD(HyperdashCuratedSnapshot, completeness, Required),
                             JSON_IO_FIELD(HyperdashCuratedSnapshot, market_universe_complete, Required),
                             JSON_IO_FIELD(HyperdashCuratedSnapshot, round_history_complete, Required),
                             JSON_IO_FIELD(HyperdashCuratedSnapshot, scopes, Required),
                             JSON_IO_FIELD(HyperdashCuratedSnapshot, records, Required))

bool write_record(json_io::Writer& w, const HyperdashCuratedSnapshot& v) {
  Out o{w};
  w.begin_object();
  o.u64("schema_version", v.schema_version);
  o.str("source_kind", to_text(v.source_kind));
  o.str("source_url", v.source_url);
  o.opt_str("permission_reference", v.permission_reference);
  o.str("source_snapshot_id", v.source_snapshot_id);
  o.u64("captured_at_ms", v.captured_at_ms);
  o.u64("data_cutoff_ms", v.data_cutoff_ms);
  o.str("completeness", to_text(v.completeness));
  o.boolean("market_universe_complete", v.market_universe_complete);
  o.boolean("round_history_complete", v.round_history_complete);
  o.recs("scopes", v.scopes);
  o.recs("records", v.records);
  w.end_object();
  return o.ok;
}

// ---- derivations ---------------------------------------------------------------------------

Result<void> count_missing(HyperdashFieldMissingCounts& counts, const HyperdashCuratedRecord& record) {
  HyperdashFieldMissingCounts next = counts;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  auto bump = [](std::uint64_t& c, std::string_view name) -> Result<void> {
    if (c == kMax) return fail("Hyperdash missing " + std::string(name) + " 计数溢出");
    ++c;
    return {};
  };
  if (!record.display_name)
    if (auto r = bump(next.display_name, "display_name"); !r) return r;
  if (!record.market)
    if (auto r = bump(next.market, "market"); !r) return r;
  if (!record.top_asset_summary) {
    if (auto r = bump(next.top_asset_summary, "top_asset_summary"); !r) return r;
    if (auto r = bump(next.top_asset_pnl, "top_asset_pnl"); !r) return r;
    if (auto r = bump(next.top_asset_volume, "top_asset_volume"); !r) return r;
  } else {
    if (!record.top_asset_summary->reported_pnl)
      if (auto r = bump(next.top_asset_pnl, "top_asset_pnl"); !r) return r;
    if (!record.top_asset_summary->reported_volume)
      if (auto r = bump(next.top_asset_volume, "top_asset_volume"); !r) return r;
  }
  counts = next;
  return {};
}

CompletenessStatus aggregate_completeness(std::span<const HyperdashQueryScope> scopes) {
  if (scopes.empty()) return CompletenessStatus::Unknown;
  CompletenessStatus worst = CompletenessStatus::Complete;
  for (const auto& s : scopes)
    if (severity(s.completeness) > severity(worst)) worst = s.completeness;
  return worst;
}

}  // namespace quillmarch::smart_money_search::catalog::schema
