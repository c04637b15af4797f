/*
 * Turns a stored analysis run into a snapshot, or returns the message of the first check that
 * failed. Versions are checked early because the rules for fill identities differ between them.
 * Orders, rounds and coin summaries are then copied and counted, and the counts must agree with
 * the run's own summary before the account figures are taken over as recorded. Those figures are
 * not worked out again here: the code in analysis_tail.cpp adds later changes on top of them, from
 * the cutoff time set at the end.
 */
#include <quillmarch/smart_money/analysis_run.hpp>

#include <algorithm>

#include <quillmarch/smart_money/analysis_tail.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::data {

namespace model = smart_money_search::model;

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The search stops at the first pair of neighbours that does not rise, so 3, 5, 5 fails on its
// equal pair, and an empty or one-element list passes.
template <class T>
bool strictly_increasing(const std::vector<T>& v) {
  return std::adjacent_find(v.begin(), v.end(), [](const T& a, const T& b) { return !(a < b); }) == v.end();
}

std::optional<std::string> fill_identity_error(const model::AnalysisRun& run) {
  const auto& src = run.source;
  // Version 3 keeps non-zero trade ids and the identities of fills with a zero one in two lists
  // that together make up the count: 5 entries in fill_tids and 2 in fill_ids need a fill_count of
  // 7. Older versions put every identity in fill_tids.
  if (run.engine_version == 3) {
    if (src.fill_count != src.fill_tids.size() + src.fill_ids.size())
      return "analysis_run fill_count 与非零 TID/零 TID 身份总数不一致";
    if (std::ranges::find(src.fill_tids, 0u) != src.fill_tids.end() || !strictly_increasing(src.fill_tids))
      return "当前 analysis_run fill_tids 必须非零、严格递增且无重复";
    if (!std::ranges::all_of(src.fill_ids, [](const std::string& id) { return model::is_zero_fill_identity(id); }) ||
        !strictly_increasing(src.fill_ids))
      return "当前 analysis_run fill_ids 必须是规范零 TID 身份、严格递增且无重复";
    return std::nullopt;
  }
  if (!src.fill_ids.empty()) return "旧版 analysis_run 不应包含 fill_ids";
  if (src.fill_count != src.fill_tids.size()) return "analysis_run fill_count 与旧版 tid 集合不一致";
  if (!strictly_increasing(src.fill_tids)) return "旧版 analysis_run fill_tids 必须严格递增且无重复";
  return std::nullopt;
}

SmartOrder order_of(const model::AnalysisOrder& a) {
  SmartOrder o;
  o.time = a.time;
  o.coin = a.coin;
  o.oid = a.oid;
  o.side = a.side;
  // A run keeps the direction label of each order; the hint is derived from it.
  o.direction = a.action;
  // A label the hint table does not list, such as 强平, gives an empty action; direction still holds
  // the label.
  o.action = std::string(live::merged_action_direction_hint::hint(a.action));
  o.px = a.px;
  o.sz = a.sz;
  o.start_position = a.start_position;
  o.end_position = a.end_position;
  o.pnl = a.pnl;
  o.fee = a.fee;
  o.taker = a.taker;
  o.maker = a.maker;
  return o;
}

RoundTrip round_of(const model::AnalysisRound& a) {
  RoundTrip r;
  r.coin = a.coin;
  r.opened_at_ms = a.open_time;
  r.closed_at_ms = a.close_time;
  r.size = a.qty;
  r.entry_px = a.entry;
  r.exit_px = a.exit;
  r.entry_notional = a.notional;
  r.pnl = a.pnl;
  r.fees = a.fee;
  r.order_ids = a.order_ids;
  // Only a run without a count falls back to the number of ids; a recorded count stands even when
  // it differs from the list.
  r.order_count = a.order_count.value_or(static_cast<std::uint32_t>(a.order_ids.size()));
  r.is_open = a.open;
  r.is_long = a.long_;
  return r;
}

CoinSummary coin_summary_of(const model::AnalysisCoinSummary& a) {
  CoinSummary c;
  c.coin = a.coin;
  c.stats = a.round_stats;
  c.realized_pnl = a.realized_pnl;
  c.fees = a.fee;
  c.volume = a.volume;
  c.order_count = a.order_count;
  return c;
}

}  // namespace

std::expected<SmartMoneySnapshot, std::string> snapshot_from_analysis_run(const model::AnalysisRun& run,
                                                                          std::string_view address,
                                                                          std::string_view run_id,
                                                                          std::uint64_t expected_generated_at_ms,
                                                                          std::string_view note) {
  using std::to_string;
  if (run.schema_version != 1)
    return std::unexpected("analysis_run schema 不兼容：包=" + to_string(run.schema_version) + " 客户端=1");
  const auto v = run.engine_version;
  const auto& e = run.engines;
  // All four engine versions must equal the run's own, so a run with parts from different versions
  // is refused even when each one is readable.
  if (v < 1 || v > kCurrentAnalysisEngine || e.orders != v || e.rounds != v || e.metrics != v || e.strategy_facts != v)
    return std::unexpected("analysis_run 算法版本不兼容：包=" + to_string(v) +
                           " 客户端可读=1..=" + to_string(kCurrentAnalysisEngine));
  if (!unicode_text::equal_ascii_nocase(run.address, address))
    return std::unexpected(std::string("analysis_run 地址与导入地址不一致"));
  if (run.run_id != run_id) return std::unexpected(std::string("analysis_run id 与发现榜单不一致"));
  if (run.generated_at_ms != expected_generated_at_ms)
    return std::unexpected(std::string("analysis_run 时间与发现榜单不一致"));
  if (auto err = fill_identity_error(run)) return std::unexpected(std::move(*err));

  SmartMoneySnapshot s;
  std::uint64_t orders = 0;
  for (const auto& [coin, list] : run.orders_by_coin) {
    if (unicode_text::trim(coin).empty() ||
        !std::ranges::all_of(list, [&](const model::AnalysisOrder& o) { return o.coin == coin; }))
      return std::unexpected(std::string("analysis_run 订单币种键不一致"));
    auto& out = s.orders_by_coin[coin];
    for (const auto& o : list) out.push_back(order_of(o));
    orders += list.size();
  }
  const auto& acct = run.account_summary;
  if (orders != acct.order_count || orders != run.metrics.order_count)
    return std::unexpected(std::string("analysis_run 订单数量与摘要不一致"));
  std::uint64_t closed = 0;
  for (const auto& r : run.rounds) {
    s.rounds.push_back(round_of(r));
    // Open rounds are copied too but left out of the count: 10 rounds with 1 open need a
    // round_count of 9.
    if (!r.open) ++closed;
  }
  if (closed != acct.round_count || closed != run.metrics.closed_rounds)
    return std::unexpected(std::string("analysis_run 回合数量与摘要不一致"));
  for (const auto& c : run.coin_summaries) s.coin_summaries.push_back(coin_summary_of(c));
  if (run.coin_summaries.size() != acct.coin_count)
    return std::unexpected(std::string("analysis_run 币种数量与摘要不一致"));
  const auto& src = run.source;
  // The cutoff set below is the generation time. A run whose input ended earlier would lose the
  // fills between the two times, because live updates skip everything up to the cutoff.
  if (src.requested_through_ms != expected_generated_at_ms)
    return std::unexpected(std::string("analysis_run 输入截止时间与生成时间不一致"));
  // With no observed end the generation time takes its place, and with no observed start there is
  // no range to check.
  if (src.observed_from_ms && src.observed_through_ms.value_or(expected_generated_at_ms) < *src.observed_from_ms)
    return std::unexpected(std::string("analysis_run 样本时间范围无效"));

  if (src.history_truncated) s.warnings.emplace_back("发现分析的更早历史受官方保留边界限制");
  if (!src.known_gaps.empty())
    s.warnings.push_back("发现分析记录了 " + to_string(src.known_gaps.size()) + " 个历史覆盖缺口");
  std::string addr(unicode_text::trim(address));
  std::ranges::transform(addr, addr.begin(), ascii_lower);
  s.address = addr;
  s.note = std::string(note);
  auto& a = s.account;
  a.address = std::move(addr);
  a.note = s.note;
  a.first_order_ms = acct.first_time ? acct.first_time : src.observed_from_ms;
  a.last_order_ms = acct.last_time ? acct.last_time : src.observed_through_ms;
  a.win_rate = acct.win_rate;
  a.profit_factor = acct.profit_factor;
  a.coin_count = acct.coin_count;
  a.order_count = acct.order_count;
  a.realized_pnl = acct.realized_pnl;
  a.fees = acct.total_fee;
  a.net_pnl = acct.net_pnl;
  a.volume = acct.volume;
  a.active_days = acct.active_days;
  a.round_count = acct.round_count;
  a.gross_win = acct.gross_win;
  a.gross_loss = acct.gross_loss;

  SnapshotAnalysis an;
  an.metrics = run.metrics;
  an.strategy_facts = run.strategy_facts;
  an.run_id = run.run_id;
  an.input_checksum = src.input_checksum;
  an.generated_at_ms = expected_generated_at_ms;
  // apply_analysis_fills skips fills at or before this time as already counted, so it must be the
  // time the run's figures reach.
  an.cutoff_ms = expected_generated_at_ms;
  an.schema_version = 1;
  an.engine_version = v;
  an.producer = run.producer;
  s.analysis = std::move(an);
  // The run's fills are not held in the snapshot, so counting starts at zero; src.fill_count
  // served only the identity check.
  s.raw_fill_count = 0;
  s.history_state = kHistoryPaused;
  s.loading_more = false;
  return s;
}

}  // namespace quillmarch::smart_money::data
