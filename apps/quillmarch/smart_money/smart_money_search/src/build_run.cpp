/*
 * Builds the complete analysis of one address from its fills. Fills are deduplicated and sorted,
 * hashed into a checksum and narrowed to perpetual coins, then become orders, rounds, metrics,
 * coin summaries and strategy facts, in that order because each stage reads the one before.
 * Several stages keep pointers or string views into earlier results instead of copies, so those
 * containers must not change while in use. The run id is composed last from the time, the address
 * and the checksum.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <unordered_set>

#include <quillmarch/smart_money_search/analysis.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money_search::analysis {

namespace {

using model::AnalysisCoinSummary;
using model::AnalysisRun;
using model::AnalysisTempo;

// Starting value and multiplier of 64-bit FNV-1a. Changing either changes every checksum and,
// through it, every run id.
constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
constexpr std::uint64_t kDayMs = 86'400'000;

// Takes the running hash, so a caller can feed one record after another and get the hash of the
// whole sequence. The multiplication is meant to wrap at 64 bits.
std::uint64_t fnv_feed(std::uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) {
    h ^= c;
    h *= kFnvPrime;
  }
  return h;
}

std::string fnv_text(std::uint64_t h) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "fnv1a64:";
  // Starts at the top four bits and keeps leading zeros, so the text has 16 digits for every hash.
  for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(h >> shift) & 0xF];
  return out;
}

// A coin of a perpetual market: not empty, no "@" prefix, no "spot:" prefix, no "/".
bool is_perp_coin(std::string_view raw) {
  const std::string_view coin = unicode_text::trim(raw);
  if (coin.empty() || coin.starts_with('@') || coin.find('/') != std::string_view::npos) return false;
  // The prefix is compared in lower case, so "SPOT:X" is excluded as well.
  if (coin.size() > 4 && unicode_text::ascii_lower(coin.substr(0, 5)) == "spot:") return false;
  return true;
}

// Median of sorted durations; the mean of the two middle values rounds down.
std::uint64_t median_sorted(const std::vector<std::uint64_t>& d) {
  // The list must not be empty: with n at 0 the index n / 2 - 1 would wrap. Both callers check
  // before calling.
  const std::size_t n = d.size();
  if (n % 2 == 1) return d[n / 2];
  const std::uint64_t lo = d[n / 2 - 1];
  const std::uint64_t hi = d[n / 2];
  // Adding half the difference avoids the overflow that lo + hi could cause. For 10 and 15 it
  // gives 12.
  return lo + (hi - lo) / 2;
}

// A close at or before the open gives 0, where plain unsigned subtraction would wrap to an
// enormous duration.
std::uint64_t duration(std::optional<std::uint64_t> open, std::optional<std::uint64_t> close) {
  const std::uint64_t o = open.value_or(0);
  const std::uint64_t c = close.value_or(0);
  return c > o ? c - o : 0;
}

double round_net(const AnalysisRound& r) { return r.pnl.value_or(0.0) - r.fee.value_or(0.0); }

// Upper limits are inclusive: one minute, 15 minutes, 8 hours and 7 days. A median of 900000 is
// Scalping and 900001 is Intraday.
AnalysisTempo tempo_of(std::optional<std::uint64_t> median) {
  if (!median) return AnalysisTempo::Unknown;
  const std::uint64_t m = *median;
  if (m <= 60'000) return AnalysisTempo::UltraFast;
  if (m <= 900'000) return AnalysisTempo::Scalping;
  if (m <= 28'800'000) return AnalysisTempo::Intraday;
  if (m <= 604'800'000) return AnalysisTempo::Swing;
  return AnalysisTempo::Position;
}

// Removes repeated "0x" prefixes too. The address arrives in lower case, so "0X" needs no case of
// its own.
std::string run_id_address(std::string_view address) {
  while (address.starts_with("0x")) address.remove_prefix(2);
  return std::string(address);
}

// The rounds must be closed and in closing order, because the drawdown depends on their sequence.
// With no rounds, just the sample fields and zero counts are set, and no ratio is computed.
PerformanceMetrics metrics_of(const std::vector<const AnalysisRound*>& metric_rounds, std::size_t analysed_fills,
                              std::uint64_t sample_start, std::uint64_t sample_end, std::size_t order_count,
                              std::uint64_t active_days) {
  PerformanceMetrics m;
  m.sample_start_ms = sample_start;
  m.sample_end_ms = sample_end;
  m.fill_count = analysed_fills;
  m.order_count = order_count;
  m.active_days = active_days;
  const std::uint64_t n = metric_rounds.size();
  m.closed_rounds = n;
  m.holding_duration_rounds = n;
  if (n == 0) return m;
  const double nd = static_cast<double>(n);
  std::vector<std::uint64_t> durations;
  durations.reserve(n);
  double running = 0, peak = 0;
  for (const AnalysisRound* r : metric_rounds) {
    const double net = round_net(*r);
    const std::uint64_t d = duration(r->open_time, r->close_time);
    durations.push_back(d);
    // A win needs more than kEpsilon after fees. A round that ends level is therefore a loss in
    // the count below, although it adds practically nothing to either gross sum.
    if (net > kEpsilon) ++m.wins;
    if (net > 0)
      m.gross_profit += net;
    else
      m.gross_loss += std::fabs(net);
    m.net_pnl += net;
    if (d <= 60'000) ++m.rounds_le_1m;
    if (d >= 300'000) ++m.copyable_rounds;
    running += net;
    // The peak starts at 0, so losses before the first profit count as drawdown. Nets of 10, -4,
    // -3 and 5 run through 10, 6, 3 and 8, a drawdown of 7.
    peak = std::max(peak, running);
    m.max_drawdown = std::max(m.max_drawdown, peak - running);
  }
  m.losses = n - m.wins;
  std::sort(durations.begin(), durations.end());
  m.median_holding_duration_ms = median_sorted(durations);
  m.rounds_le_1m_ratio = static_cast<double>(m.rounds_le_1m) / nd;
  m.copyable_round_ratio = static_cast<double>(m.copyable_rounds) / nd;
  // Up to 40 points for a median that reaches ten minutes, 40 for the share of rounds held at
  // least five, and 20 for few rounds of one minute or less. A five-minute median with shares 0.5
  // and 0.25 scores 20 + 20 + 15 = 55.
  const double score = 40.0 * std::min(static_cast<double>(m.median_holding_duration_ms) / 600000.0, 1.0) +
                       40.0 * std::min(m.copyable_round_ratio, 1.0) +
                       20.0 * (1.0 - std::min(m.rounds_le_1m_ratio, 1.0));
  m.copyability_score = std::clamp(score, 0.0, 100.0);
  m.win_rate = static_cast<double>(m.wins) / nd;
  constexpr double z = 1.959963984540054;
  // The square of z, so the two must be changed together.
  constexpr double z2 = 3.8414588206941254;
  const double p = m.win_rate;
  // Lower Wilson bound of the win rate, which discounts small samples: 8 wins of 10 give about
  // 0.49, while 80 of 100 give about 0.71. The clamp below removes rounding that strays outside
  // 0..1.
  const double wilson = (p + z2 / (2.0 * nd) - z * std::sqrt((z2 / (4.0 * nd) + p * (1.0 - p)) / nd)) / (1.0 + z2 / nd);
  m.wilson_lower_bound = std::clamp(wilson, 0.0, 1.0);
  // Stays unset without a real loss. assess skips its filter then and scores a profitable run as
  // if the factor were 5.
  if (m.gross_loss > kEpsilon) m.profit_factor = m.gross_profit / m.gross_loss;
  m.average_win = m.wins > 0 ? m.gross_profit / static_cast<double>(m.wins) : 0.0;
  // Stored as a negative number, while gross_loss itself is positive.
  m.average_loss = m.losses > 0 ? -m.gross_loss / static_cast<double>(m.losses) : 0.0;
  if (m.net_pnl > kEpsilon)
    m.drawdown_to_net_profit = m.max_drawdown / m.net_pnl;
  else if (m.max_drawdown > kEpsilon)
    m.drawdown_to_net_profit = 1000000000.0;
  return m;
}

// Figures for the closed rounds of one coin. Their order is irrelevant here, as there is no
// running total, and an empty list gives nullopt so nothing is divided by zero.
std::optional<model::AnalysisRoundStats> round_stats_of(const std::vector<const AnalysisRound*>& closed) {
  if (closed.empty()) return std::nullopt;
  model::AnalysisRoundStats st;
  st.n = closed.size();
  std::uint64_t wins = 0;
  // The wider type keeps the sum of many 64-bit durations from overflowing.
  unsigned __int128 duration_sum = 0;
  for (const AnalysisRound* r : closed) {
    const double net = round_net(*r);
    if (net > kEpsilon) {
      ++wins;
      st.gross_win += net;
    } else {
      st.gross_loss += std::fabs(net);
    }
    duration_sum += duration(r->open_time, r->close_time);
  }
  const double n = static_cast<double>(st.n);
  st.win_rate = static_cast<double>(wins) / n;
  if (st.gross_loss > kEpsilon) st.profit_factor = st.gross_win / st.gross_loss;
  st.avg_duration_ms = static_cast<double>(duration_sum) / n;
  return st;
}

}  // namespace

std::string fnv1a64_text(std::string_view bytes) { return fnv_text(fnv_feed(kFnvBasis, bytes)); }

AnalysisRun build_analysis_run(std::span<const Fill> fills, std::string_view address, std::string_view address_name,
                               std::uint64_t generated_at_ms, std::uint64_t requested_from_ms,
                               std::uint64_t requested_through_ms, bool history_truncated,
                               std::vector<AnalysisCoverageInterval> coverage) {
  AnalysisRun run;
  // Trimmed and lowered first, so different spellings of one address end up with the same run
  // address and id part.
  run.address = unicode_text::ascii_lower(unicode_text::trim(address));
  run.address_name = std::string(address_name);
  run.generated_at_ms = generated_at_ms;

  // Distinct fills, the first of each identity, in fill order. Each identity is computed once.
  struct Keyed {
    std::string identity;
    // Points into the caller's span, so no fill is copied for deduplication.
    const Fill* fill;
  };
  std::vector<Keyed> distinct;
  distinct.reserve(fills.size());  // never reallocated: `seen` views the identities in place
  {
    // Confined to this block because the sort below moves the identity strings, which could leave
    // these views dangling.
    std::unordered_set<std::string_view> seen;
    seen.reserve(fills.size());
    for (const Fill& f : fills) {
      std::string id = model::fill_identity(f);
      if (seen.contains(id)) continue;
      distinct.push_back({std::move(id), &f});
      // The view is taken from the stored string, since `id` has just been moved from.
      seen.insert(distinct.back().identity);
    }
  }
  // Identity settles equal times, so the checksum does not depend on the order in which distinct
  // fills were passed.
  std::stable_sort(distinct.begin(), distinct.end(), [](const Keyed& a, const Keyed& b) {
    if (a.fill->time != b.fill->time) return a.fill->time < b.fill->time;
    return a.identity < b.identity;
  });

  // Source: identities, checksum, observed times.
  auto& src = run.source;
  src.requested_from_ms = requested_from_ms;
  src.requested_through_ms = requested_through_ms;
  std::uint64_t checksum = kFnvBasis;
  std::string json;
  // The analysed fills: the input itself when it already is distinct, in fill order and all
  // perpetual (the archive's windows are); otherwise a copy of the ones that are.
  bool input_is_analysed = distinct.size() == fills.size();
  // Matching addresses at every index show that neither deduplication nor sorting changed
  // anything, and then the copy can be skipped.
  for (std::size_t i = 0; input_is_analysed && i < distinct.size(); ++i)
    input_is_analysed = distinct[i].fill == &fills[i] && is_perp_coin(fills[i].coin);
  std::vector<Fill> analysed_copy;
  if (!input_is_analysed) analysed_copy.reserve(distinct.size());
  for (const Keyed& k : distinct) {
    const Fill& f = *k.fill;
    // A tid of 0 identifies nothing, so the computed identity is recorded in its place.
    if (f.tid != 0)
      src.fill_tids.push_back(f.tid);
    else
      src.fill_ids.push_back(k.identity);
    json.clear();
    hl_common::types::write_json(f, json);
    // The byte 0xFF does not occur in valid UTF-8, so it separates records without being mistaken
    // for part of one.
    json += '\xFF';
    // The checksum covers every distinct fill, including those of coins that the analysis leaves
    // out.
    checksum = fnv_feed(checksum, json);
    if (!input_is_analysed && is_perp_coin(f.coin)) analysed_copy.push_back(f);
  }
  // May view analysed_copy, which must therefore stay unchanged from here on.
  const std::span<const Fill> analysed = input_is_analysed ? fills : std::span<const Fill>(analysed_copy);
  if (!distinct.empty()) {
    src.observed_from_ms = distinct.front().fill->time;
    src.observed_through_ms = distinct.back().fill->time;
  }
  distinct.clear();
  // std::unique removes only neighbours, hence the sort. Fills with different identities but one
  // tid collapse here, so fill_count can be lower than the number of distinct fills.
  std::sort(src.fill_tids.begin(), src.fill_tids.end());
  src.fill_tids.erase(std::unique(src.fill_tids.begin(), src.fill_tids.end()), src.fill_tids.end());
  std::sort(src.fill_ids.begin(), src.fill_ids.end());
  src.fill_ids.erase(std::unique(src.fill_ids.begin(), src.fill_ids.end()), src.fill_ids.end());
  src.fill_count = src.fill_tids.size() + src.fill_ids.size();
  src.input_checksum = fnv_text(checksum);
  // coverage_gaps needs the intervals by start time. The gaps are taken before the list is moved
  // into the run.
  std::stable_sort(coverage.begin(), coverage.end(), [](const auto& a, const auto& b) {
    if (a.from_ms != b.from_ms) return a.from_ms < b.from_ms;
    return a.through_ms < b.through_ms;
  });
  src.known_gaps = coverage_gaps(requested_from_ms, requested_through_ms, coverage);
  src.coverage_intervals = std::move(coverage);
  // One gap is enough to mark the history as truncated, even if the caller said it was complete.
  src.history_truncated = history_truncated || !src.known_gaps.empty();

  // Orders, labelled, per coin in (time, oid) order.
  const std::vector<OrderEvent> orders = aggregate_fill_orders(analysed, run.address, run.address_name);
  {
    // Counts the orders per coin first so that each list is allocated once. The views refer to
    // `orders`, which is const.
    std::map<std::string_view, std::size_t> per_coin;
    for (const OrderEvent& o : orders) ++per_coin[o.coin];
    for (const auto& [coin, n] : per_coin) run.orders_by_coin[std::string(coin)].reserve(n);
  }
  std::set<std::uint64_t> days;
  std::uint64_t taker = 0, maker = 0;
  auto& acct = run.account_summary;
  for (const OrderEvent& o : orders) {
    AnalysisOrder a;
    a.time = o.time;
    a.coin = o.coin;
    a.oid = o.oid;
    a.side = o.side;
    a.action = action_label(o);
    a.px = o.px;
    a.sz = o.sz;
    a.start_position = o.start_position;
    a.end_position = o.end_position;
    a.pnl = o.pnl;
    a.fee = o.fee;
    a.taker = o.taker;
    a.maker = o.maker;
    run.orders_by_coin[o.coin].push_back(std::move(a));
    // Days are whole multiples of 86400000 ms, and the set counts each one once: 86399999 falls in
    // day 0 and 86400000 in day 1.
    days.insert(o.time / kDayMs);
    taker += o.taker;
    maker += o.maker;
    acct.realized_pnl += o.pnl;
    acct.total_fee += o.fee;
    acct.volume += o.notional;
    // The first order sets the value, which keeps it unset for an empty history instead of showing
    // time 0.
    acct.first_time = acct.first_time ? std::min(*acct.first_time, o.time) : o.time;
    acct.last_time = acct.last_time ? std::max(*acct.last_time, o.time) : o.time;
  }
  for (auto& [coin, list] : run.orders_by_coin)
    std::stable_sort(list.begin(), list.end(), [](const AnalysisOrder& a, const AnalysisOrder& b) {
      if (a.time != b.time) return a.time < b.time;
      return a.oid < b.oid;
    });

  run.rounds = rebuild_analysis_rounds(run.orders_by_coin);

  // Metric rounds: the closed rounds by close time, ties by coin, then in closing order. The
  // rebuilt list already holds equal (close time, coin) rounds in closing order.
  std::vector<const AnalysisRound*> metric_rounds;
  // The pointers reach into run.rounds, so that vector must not be resized or reordered
  // afterwards.
  for (const AnalysisRound& r : run.rounds)
    if (!r.open) metric_rounds.push_back(&r);
  std::stable_sort(metric_rounds.begin(), metric_rounds.end(), [](const AnalysisRound* a, const AnalysisRound* b) {
    const std::uint64_t ca = a->close_time.value_or(0), cb = b->close_time.value_or(0);
    if (ca != cb) return ca < cb;
    return a->coin < b->coin;
  });
  // The analysed fills are in time order, so the first and last bound the sample.
  run.metrics = metrics_of(metric_rounds, analysed.size(), analysed.empty() ? 0 : analysed.front().time,
                           analysed.empty() ? 0 : analysed.back().time, orders.size(), days.size());

  // Coin summaries.
  std::map<std::string_view, std::vector<const AnalysisRound*>> closed_by_coin;
  for (const AnalysisRound& r : run.rounds)
    if (!r.open) closed_by_coin[r.coin].push_back(&r);
  for (const auto& [coin, list] : run.orders_by_coin) {
    AnalysisCoinSummary s;
    s.coin = coin;
    for (const AnalysisOrder& o : list) {
      s.realized_pnl += o.pnl;
      s.fee += o.fee;
      s.volume += std::fabs(o.px * o.sz);
    }
    s.order_count = list.size();
    // A coin without a closed round keeps its statistics unset, which is different from a win rate
    // of 0.
    const auto closed = closed_by_coin.find(coin);
    if (closed != closed_by_coin.end()) s.round_stats = round_stats_of(closed->second);
    run.coin_summaries.push_back(std::move(s));
  }
  std::stable_sort(run.coin_summaries.begin(), run.coin_summaries.end(),
                   [](const AnalysisCoinSummary& a, const AnalysisCoinSummary& b) {
                     // Sorting needs a strict weak ordering, which a NaN breaks under plain
                     // comparison of doubles, so keys are compared. Highest realized pnl comes
                     // first.
                     const auto ka = total_order_key(a.realized_pnl), kb = total_order_key(b.realized_pnl);
                     if (ka != kb) return ka > kb;
                     return a.coin < b.coin;
                   });

  // Account summary.
  const PerformanceMetrics& m = run.metrics;
  acct.coin_count = run.coin_summaries.size();
  acct.order_count = orders.size();
  // Covers every order, including those of rounds still open or never started, so it can differ
  // from the net pnl in the metrics, which counts closed rounds.
  acct.net_pnl = acct.realized_pnl - acct.total_fee;
  acct.active_days = m.active_days;
  acct.round_count = m.closed_rounds;
  if (m.closed_rounds > 0) acct.win_rate = m.win_rate;
  acct.profit_factor = m.profit_factor;
  acct.gross_win = m.gross_profit;
  acct.gross_loss = m.gross_loss;

  // Strategy facts.
  auto& facts = run.strategy_facts;
  std::vector<std::uint64_t> held;
  for (const AnalysisRound& r : run.rounds)
    if (!r.open && r.open_time && r.close_time) held.push_back(duration(r.open_time, r.close_time));
  // With no closed round the median stays unset and the tempo becomes Unknown.
  if (!held.empty()) {
    std::sort(held.begin(), held.end());
    facts.median_closed_holding_ms = median_sorted(held);
  }
  facts.tempo = tempo_of(facts.median_closed_holding_ms);
  {
    // Sorts pointers, so coin_summaries itself keeps its order by pnl.
    std::vector<const AnalysisCoinSummary*> by_volume;
    for (const auto& s : run.coin_summaries) by_volume.push_back(&s);
    std::stable_sort(
        by_volume.begin(), by_volume.end(), [](const AnalysisCoinSummary* a, const AnalysisCoinSummary* b) {
          const auto ka = total_order_key(std::fabs(a->volume)), kb = total_order_key(std::fabs(b->volume));
          if (ka != kb) return ka > kb;
          return a->coin < b->coin;
        });
    for (std::size_t i = 0; i < by_volume.size() && i < 5; ++i) facts.top_markets.push_back(by_volume[i]->coin);
  }
  // Left unset when no fill was counted, which also avoids dividing zero by zero.
  if (taker + maker > 0) facts.taker_ratio = static_cast<double>(taker) / static_cast<double>(taker + maker);

  // These fields depend on the source and the facts, so metrics_of could not fill them.
  run.metrics.history_truncated = src.history_truncated;
  run.metrics.strategy_tempo = facts.tempo;
  run.metrics.top_markets = facts.top_markets;

  // The same fills, address, engine version and generation time give the same id, and a change to
  // any hashed fill gives another.
  run.run_id = "local-v" + std::to_string(model::kAnalysisEngineVersion) + "-" + std::to_string(generated_at_ms) + "-" +
               run_id_address(run.address) + "-" + src.input_checksum;
  return run;
}

}  // namespace quillmarch::smart_money_search::analysis
