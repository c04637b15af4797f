#include <array>

#include <json_io/write.hpp>
#include <quillmarch/smart_money_search/model.hpp>

namespace quillmarch::smart_money_search::model {

namespace {

// Reads one of `texts` into the enumeration value of the same index.
template <class E, std::size_t N>
bool read_variant(json_io::Reader& r, E& v, const std::array<std::string_view, N>& texts) {
  std::string text;
  if (!r.read_string(text, "variant identifier")) return false;
  for (std::size_t i = 0; i < N; ++i)
    if (texts[i] == text) {
      v = static_cast<E>(i);
      return true;
    }
  std::string expected;
  for (std::size_t i = 0; i < N; ++i) expected += (i ? ", `" : "`") + std::string(texts[i]) + "`";
  return r.fail("unknown variant " + json_io::debug_quoted(text) + ", expected one of " + expected);
}

constexpr std::array<std::string_view, 1> kStatusTexts = {"complete"};
constexpr std::array<std::string_view, 2> kProducerTexts = {"local_discovery", "server"};
constexpr std::array<std::string_view, 4> kBiasTexts = {"unknown", "long", "short", "balanced"};

void key_uint(json_io::Writer& w, std::string_view k, std::uint64_t v) {
  w.key(k);
  w.uint(v);
}
void key_num(json_io::Writer& w, std::string_view k, double v) {
  w.key(k);
  w.number(v);
}
void key_str(json_io::Writer& w, std::string_view k, std::string_view v) {
  w.key(k);
  w.string(v);
}
void key_bool(json_io::Writer& w, std::string_view k, bool v) {
  w.key(k);
  w.boolean(v);
}
template <class T>
void key_opt(json_io::Writer& w, std::string_view k, const std::optional<T>& v) {
  w.key(k);
  if (!v)
    w.null();
  else if constexpr (std::is_floating_point_v<T>)
    w.number(*v);
  else
    w.uint(*v);
}
void key_strings(json_io::Writer& w, std::string_view k, const std::vector<std::string>& v) {
  w.key(k);
  w.begin_array();
  for (const auto& s : v) w.string(s);
  w.end_array();
}
void key_uints(json_io::Writer& w, std::string_view k, const std::vector<std::uint64_t>& v) {
  w.key(k);
  w.begin_array();
  for (auto x : v) w.uint(x);
  w.end_array();
}

}  // namespace

bool read_json(json_io::Reader& r, AnalysisRunStatus& v) { return read_variant(r, v, kStatusTexts); }
bool read_json(json_io::Reader& r, AnalysisProducer& v) { return read_variant(r, v, kProducerTexts); }
bool read_json(json_io::Reader& r, AnalysisDirectionBias& v) { return read_variant(r, v, kBiasTexts); }

JSON_IO_DEFINE_RECORD(AnalysisRoundStats, "AnalysisRoundStats", JSON_IO_FIELD(AnalysisRoundStats, n, Default),
                      JSON_IO_FIELD(AnalysisRoundStats, win_rate, Default),
                      JSON_IO_FIELD(AnalysisRoundStats, gross_win, Default),
                      JSON_IO_FIELD(AnalysisRoundStats, gross_loss, Default),
                      JSON_IO_FIELD(AnalysisRoundStats, profit_factor, Default),
                      JSON_IO_FIELD(AnalysisRoundStats, avg_duration_ms, Default),
                      JSON_IO_FIELD(AnalysisRoundStats, duration_is_lower_bound, Default))

JSON_IO_DEFINE_RECORD(AnalysisEngineVersions, "AnalysisEngineVersions",
                      JSON_IO_FIELD(AnalysisEngineVersions, orders, Default),
                      JSON_IO_FIELD(AnalysisEngineVersions, rounds, Default),
                      JSON_IO_FIELD(AnalysisEngineVersions, metrics, Default),
                      JSON_IO_FIELD(AnalysisEngineVersions, strategy_facts, Default))

JSON_IO_DEFINE_RECORD(AnalysisCoverageInterval, "AnalysisCoverageInterval",
                      JSON_IO_FIELD(AnalysisCoverageInterval, from_ms, Default),
                      JSON_IO_FIELD(AnalysisCoverageInterval, through_ms, Default),
                      JSON_IO_FIELD(AnalysisCoverageInterval, left_boundary_truncated, Default))

JSON_IO_DEFINE_RECORD(AnalysisCoverageGap, "AnalysisCoverageGap", JSON_IO_FIELD(AnalysisCoverageGap, from_ms, Default),
                      JSON_IO_FIELD(AnalysisCoverageGap, through_ms, Default),
                      JSON_IO_FIELD(AnalysisCoverageGap, reason, Default))

JSON_IO_DEFINE_RECORD(
    AnalysisSource, "AnalysisSource", JSON_IO_FIELD(AnalysisSource, requested_from_ms, Default),
    JSON_IO_FIELD(AnalysisSource, requested_through_ms, Default),
    JSON_IO_FIELD(AnalysisSource, observed_from_ms, Default),
    JSON_IO_FIELD(AnalysisSource, observed_through_ms, Default), JSON_IO_FIELD(AnalysisSource, fill_count, Default),
    JSON_IO_FIELD(AnalysisSource, fill_tids, Default), JSON_IO_FIELD(AnalysisSource, fill_ids, Default),
    JSON_IO_FIELD(AnalysisSource, input_checksum, Default), JSON_IO_FIELD(AnalysisSource, coverage_intervals, Default),
    JSON_IO_FIELD(AnalysisSource, known_gaps, Default), JSON_IO_FIELD(AnalysisSource, history_truncated, Default))

JSON_IO_DEFINE_RECORD(AnalysisOrder, "AnalysisOrder", JSON_IO_FIELD(AnalysisOrder, time, Default),
                      JSON_IO_FIELD(AnalysisOrder, coin, Default), JSON_IO_FIELD(AnalysisOrder, oid, Default),
                      JSON_IO_FIELD(AnalysisOrder, side, Default), JSON_IO_FIELD(AnalysisOrder, action, Default),
                      JSON_IO_FIELD(AnalysisOrder, px, Default), JSON_IO_FIELD(AnalysisOrder, sz, Default),
                      JSON_IO_FIELD(AnalysisOrder, start_position, Default),
                      JSON_IO_FIELD(AnalysisOrder, end_position, Default), JSON_IO_FIELD(AnalysisOrder, pnl, Default),
                      JSON_IO_FIELD(AnalysisOrder, fee, Default), JSON_IO_FIELD(AnalysisOrder, taker, Default),
                      JSON_IO_FIELD(AnalysisOrder, maker, Default))

JSON_IO_DEFINE_RECORD(AnalysisRound, "AnalysisRound", JSON_IO_FIELD(AnalysisRound, coin, Default),
                      JSON_IO_FIELD(AnalysisRound, open, Default),
                      JSON_IO_FIELD_KEY(AnalysisRound, long_, "long", Default),
                      JSON_IO_FIELD(AnalysisRound, open_time, Default),
                      JSON_IO_FIELD(AnalysisRound, close_time, Default),
                      JSON_IO_FIELD(AnalysisRound, order_ids, Default), JSON_IO_FIELD(AnalysisRound, entry, Default),
                      JSON_IO_FIELD(AnalysisRound, exit, Default), JSON_IO_FIELD(AnalysisRound, qty, Default),
                      JSON_IO_FIELD(AnalysisRound, notional, Default), JSON_IO_FIELD(AnalysisRound, pnl, Default),
                      JSON_IO_FIELD(AnalysisRound, fee, Default), JSON_IO_FIELD(AnalysisRound, order_count, Default))

JSON_IO_DEFINE_RECORD(AnalysisCoinSummary, "AnalysisCoinSummary", JSON_IO_FIELD(AnalysisCoinSummary, coin, Default),
                      JSON_IO_FIELD(AnalysisCoinSummary, realized_pnl, Default),
                      JSON_IO_FIELD(AnalysisCoinSummary, fee, Default),
                      JSON_IO_FIELD(AnalysisCoinSummary, volume, Default),
                      JSON_IO_FIELD(AnalysisCoinSummary, order_count, Default),
                      JSON_IO_FIELD(AnalysisCoinSummary, round_stats, Default))

JSON_IO_DEFINE_RECORD(AnalysisAccountSummary, "AnalysisAccountSummary",
                      JSON_IO_FIELD(AnalysisAccountSummary, first_time, Default),
                      JSON_IO_FIELD(AnalysisAccountSummary, last_time, Default),
                      JSON_IO_FIELD(AnalysisAccountSummary, coin_count, Default),
                      JSON_IO_FIELD(AnalysisAccountSummary, order_count, Default),
                      JSON_IO_FIELD(AnalysisAccountSummary, realized_pnl, Default),
                      JSON_IO_FIELD(AnalysisAccountSummary, total_fee, Default),
                      JSON_IO_FIELD(AnalysisAccountSummary, net_pnl, Default),
                      JSON_IO_FIELD(AnalysisAccountSummary, volume, Default),
                      JSON_IO_FIELD(AnalysisAccountSummary, active_days, Default),
                      JSON_IO_FIELD(AnalysisAccountSummary, round_count, Default),
                      JSON_IO_FIELD(AnalysisAccountSummary, win_rate, Default),
                      JSON_IO_FIELD(AnalysisAccountSummary, profit_factor, Default),
                      JSON_IO_FIELD(AnalysisAccountSummary, gross_win, Default),
                      JSON_IO_FIELD(AnalysisAccountSummary, gross_loss, Default))

JSON_IO_DEFINE_RECORD(AnalysisStrategyFacts, "AnalysisStrategyFacts",
                      JSON_IO_FIELD(AnalysisStrategyFacts, tempo, Default),
                      JSON_IO_FIELD(AnalysisStrategyFacts, median_closed_holding_ms, Default),
                      JSON_IO_FIELD(AnalysisStrategyFacts, top_markets, Default),
                      JSON_IO_FIELD(AnalysisStrategyFacts, taker_ratio, Default),
                      JSON_IO_FIELD(AnalysisStrategyFacts, direction_bias, Default),
                      JSON_IO_FIELD(AnalysisStrategyFacts, long_closed_rounds, Default),
                      JSON_IO_FIELD(AnalysisStrategyFacts, short_closed_rounds, Default))

JSON_IO_DEFINE_RECORD(AnalysisRankingSnapshot, "AnalysisRankingSnapshot",
                      JSON_IO_FIELD(AnalysisRankingSnapshot, score, Default),
                      JSON_IO_FIELD(AnalysisRankingSnapshot, qualified, Default),
                      JSON_IO_FIELD(AnalysisRankingSnapshot, rejected_reasons, Default))

JSON_IO_DEFINE_RECORD(AnalysisRun, "AnalysisRun", JSON_IO_FIELD(AnalysisRun, schema_version, Default),
                      JSON_IO_FIELD(AnalysisRun, engine_version, Default), JSON_IO_FIELD(AnalysisRun, engines, Default),
                      JSON_IO_FIELD(AnalysisRun, run_id, Default), JSON_IO_FIELD(AnalysisRun, address, Default),
                      JSON_IO_FIELD(AnalysisRun, address_name, Default),
                      JSON_IO_FIELD(AnalysisRun, generated_at_ms, Default), JSON_IO_FIELD(AnalysisRun, status, Default),
                      JSON_IO_FIELD(AnalysisRun, producer, Default), JSON_IO_FIELD(AnalysisRun, source, Default),
                      JSON_IO_FIELD(AnalysisRun, orders_by_coin, Default), JSON_IO_FIELD(AnalysisRun, rounds, Default),
                      JSON_IO_FIELD(AnalysisRun, metrics, Default),
                      JSON_IO_FIELD(AnalysisRun, account_summary, Default),
                      JSON_IO_FIELD(AnalysisRun, coin_summaries, Default),
                      JSON_IO_FIELD(AnalysisRun, strategy_facts, Default), JSON_IO_FIELD(AnalysisRun, ranking, Default))

void write_json(json_io::Writer& w, const AnalysisRoundStats& v) {
  w.begin_object();
  key_uint(w, "n", v.n);
  key_num(w, "win_rate", v.win_rate);
  key_num(w, "gross_win", v.gross_win);
  key_num(w, "gross_loss", v.gross_loss);
  key_opt(w, "profit_factor", v.profit_factor);
  key_num(w, "avg_duration_ms", v.avg_duration_ms);
  key_bool(w, "duration_is_lower_bound", v.duration_is_lower_bound);
  w.end_object();
}

void write_json(json_io::Writer& w, const AnalysisCoverageInterval& v) {
  w.begin_object();
  key_uint(w, "from_ms", v.from_ms);
  key_uint(w, "through_ms", v.through_ms);
  key_bool(w, "left_boundary_truncated", v.left_boundary_truncated);
  w.end_object();
}

void write_json(json_io::Writer& w, const AnalysisCoverageGap& v) {
  w.begin_object();
  key_uint(w, "from_ms", v.from_ms);
  key_uint(w, "through_ms", v.through_ms);
  key_str(w, "reason", v.reason);
  w.end_object();
}

void write_json(json_io::Writer& w, const AnalysisOrder& v) {
  w.begin_object();
  key_uint(w, "time", v.time);
  key_str(w, "coin", v.coin);
  key_uint(w, "oid", v.oid);
  key_str(w, "side", v.side);
  key_str(w, "action", v.action);
  key_num(w, "px", v.px);
  key_num(w, "sz", v.sz);
  key_num(w, "start_position", v.start_position);
  key_num(w, "end_position", v.end_position);
  key_num(w, "pnl", v.pnl);
  key_num(w, "fee", v.fee);
  key_uint(w, "taker", v.taker);
  key_uint(w, "maker", v.maker);
  w.end_object();
}

void write_json(json_io::Writer& w, const AnalysisRound& v) {
  w.begin_object();
  key_str(w, "coin", v.coin);
  key_bool(w, "open", v.open);
  key_bool(w, "long", v.long_);
  key_opt(w, "open_time", v.open_time);
  key_opt(w, "close_time", v.close_time);
  key_uints(w, "order_ids", v.order_ids);
  key_num(w, "entry", v.entry);
  key_opt(w, "exit", v.exit);
  key_opt(w, "qty", v.qty);
  key_opt(w, "notional", v.notional);
  key_opt(w, "pnl", v.pnl);
  key_opt(w, "fee", v.fee);
  key_opt(w, "order_count", v.order_count);
  w.end_object();
}

void write_json(json_io::Writer& w, const AnalysisStrategyFacts& v) {
  w.begin_object();
  key_str(w, "tempo", to_text(v.tempo));
  key_opt(w, "median_closed_holding_ms", v.median_closed_holding_ms);
  key_strings(w, "top_markets", v.top_markets);
  key_opt(w, "taker_ratio", v.taker_ratio);
  w.end_object();
}

void write_json(json_io::Writer& w, const AnalysisRun& v) {
  w.begin_object();
  key_uint(w, "schema_version", v.schema_version);
  key_uint(w, "engine_version", v.engine_version);
  w.key("engines");
  w.begin_object();
  key_uint(w, "orders", v.engines.orders);
  key_uint(w, "rounds", v.engines.rounds);
  key_uint(w, "metrics", v.engines.metrics);
  key_uint(w, "strategy_facts", v.engines.strategy_facts);
  w.end_object();
  key_str(w, "run_id", v.run_id);
  key_str(w, "address", v.address);
  key_str(w, "address_name", v.address_name);
  key_uint(w, "generated_at_ms", v.generated_at_ms);
  key_str(w, "status", kStatusTexts[static_cast<std::size_t>(v.status)]);
  key_str(w, "producer", kProducerTexts[static_cast<std::size_t>(v.producer)]);

  const AnalysisSource& s = v.source;
  w.key("source");
  w.begin_object();
  key_uint(w, "requested_from_ms", s.requested_from_ms);
  key_uint(w, "requested_through_ms", s.requested_through_ms);
  key_opt(w, "observed_from_ms", s.observed_from_ms);
  key_opt(w, "observed_through_ms", s.observed_through_ms);
  key_uint(w, "fill_count", s.fill_count);
  key_uints(w, "fill_tids", s.fill_tids);
  key_strings(w, "fill_ids", s.fill_ids);
  key_str(w, "input_checksum", s.input_checksum);
  w.key("coverage_intervals");
  w.begin_array();
  for (const auto& i : s.coverage_intervals) write_json(w, i);
  w.end_array();
  w.key("known_gaps");
  w.begin_array();
  for (const auto& g : s.known_gaps) write_json(w, g);
  w.end_array();
  key_bool(w, "history_truncated", s.history_truncated);
  w.end_object();

  w.key("orders_by_coin");
  w.begin_object();
  for (const auto& [coin, orders] : v.orders_by_coin) {
    w.key(coin);
    w.begin_array();
    for (const auto& o : orders) write_json(w, o);
    w.end_array();
  }
  w.end_object();
  w.key("rounds");
  w.begin_array();
  for (const auto& r : v.rounds) write_json(w, r);
  w.end_array();
  w.key("metrics");
  write_json(w, v.metrics);

  const AnalysisAccountSummary& a = v.account_summary;
  w.key("account_summary");
  w.begin_object();
  key_opt(w, "first_time", a.first_time);
  key_opt(w, "last_time", a.last_time);
  key_uint(w, "coin_count", a.coin_count);
  key_uint(w, "order_count", a.order_count);
  key_num(w, "realized_pnl", a.realized_pnl);
  key_num(w, "total_fee", a.total_fee);
  key_num(w, "net_pnl", a.net_pnl);
  key_num(w, "volume", a.volume);
  key_uint(w, "active_days", a.active_days);
  key_uint(w, "round_count", a.round_count);
  key_opt(w, "win_rate", a.win_rate);
  key_opt(w, "profit_factor", a.profit_factor);
  key_num(w, "gross_win", a.gross_win);
  key_num(w, "gross_loss", a.gross_loss);
  w.end_object();

  w.key("coin_summaries");
  w.begin_array();
  for (const auto& c : v.coin_summaries) {
    w.begin_object();
    key_str(w, "coin", c.coin);
    key_num(w, "realized_pnl", c.realized_pnl);
    key_num(w, "fee", c.fee);
    key_num(w, "volume", c.volume);
    key_uint(w, "order_count", c.order_count);
    w.key("round_stats");
    if (c.round_stats)
      write_json(w, *c.round_stats);
    else
      w.null();
    w.end_object();
  }
  w.end_array();
  w.key("strategy_facts");
  write_json(w, v.strategy_facts);
  w.key("ranking");
  w.begin_object();
  key_num(w, "score", v.ranking.score);
  key_bool(w, "qualified", v.ranking.qualified);
  key_strings(w, "rejected_reasons", v.ranking.rejected_reasons);
  w.end_object();
  w.end_object();
}

std::string to_compact_json(const AnalysisRun& run) {
  std::string out;
  json_io::Writer w(out);
  write_json(w, run);
  return out;
}

}  // namespace quillmarch::smart_money_search::model
