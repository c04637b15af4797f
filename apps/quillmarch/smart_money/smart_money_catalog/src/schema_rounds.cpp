// Closed rounds, their order and edge index, and the window metrics computed from them.
#include <algorithm>
#include <cmath>
#include <limits>

#include <quillmarch/smart_money_search/catalog/schema.hpp>

namespace quillmarch::smart_money_search::catalog::schema {

JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(
    ClosedRoundRecord, "ClosedRoundRecord", JSON_IO_IO_FIELD(ClosedRoundRecord, ordinal, Required),
    JSON_IO_IO_FIELD(ClosedRoundRecord, round_id, Required), JSON_IO_IO_FIELD(ClosedRoundRecord, edge_id, Required),
    JSON_IO_IO_FIELD(ClosedRoundRecord, wallet_id, Required), JSON_IO_IO_FIELD(ClosedRoundRecord, market_id, Required),
    JSON_IO_IO_FIELD(ClosedRoundRecord, analysis_run_id, Required),
    JSON_IO_IO_FIELD(ClosedRoundRecord, open_at_ms, Required),
    JSON_IO_IO_FIELD(ClosedRoundRecord, close_at_ms, Required),
    JSON_IO_IO_FIELD(ClosedRoundRecord, holding_ms, Required),
    JSON_IO_IO_FIELD_FINITE(ClosedRoundRecord, entry_price, Required),
    JSON_IO_IO_FIELD(ClosedRoundRecord, exit_price, Optional), JSON_IO_IO_FIELD(ClosedRoundRecord, quantity, Optional),
    JSON_IO_IO_FIELD(ClosedRoundRecord, notional, Optional),
    JSON_IO_IO_FIELD_FINITE(ClosedRoundRecord, realized_pnl, Required),
    JSON_IO_IO_FIELD_FINITE(ClosedRoundRecord, fee, Required),
    JSON_IO_IO_FIELD_FINITE(ClosedRoundRecord, net_pnl, Required),
    JSON_IO_IO_FIELD(ClosedRoundRecord, order_count, Required),
    JSON_IO_IO_FIELD(ClosedRoundRecord, coverage_complete, Required))

JSON_IO_DEFINE_STRICT_OBJECT_RECORD_IO(RoundEdgeIndexEntry, "RoundEdgeIndexEntry",
                                       JSON_IO_IO_FIELD(RoundEdgeIndexEntry, edge_id, Required),
                                       JSON_IO_IO_FIELD(RoundEdgeIndexEntry, round_start_ordinal, Required),
                                       JSON_IO_IO_FIELD(RoundEdgeIndexEntry, round_count, Required))

bool round_order_less(const ClosedRoundRecord& a, const ClosedRoundRecord& b) {
  // Edges ascend, but within one edge the newest close comes first, and round_id settles equal
  // times. The keys built in order_rounds and the strict check in validate_rounds follow the same
  // order, so a change here has to be made in those places too.
  if (int c = a.edge_id.compare(b.edge_id); c != 0) return c < 0;
  if (a.close_at_ms != b.close_at_ms) return a.close_at_ms > b.close_at_ms;
  return a.round_id < b.round_id;
}

void order_rounds(std::vector<ClosedRoundRecord>& rounds) {
  // Small keys are sorted and the records moved once: a record is large to swap, and most
  // comparisons are settled by the edge's rank and the close time without reading the texts.
  if (rounds.size() > std::numeric_limits<std::uint32_t>::max()) {
    // Positions beyond 32 bits would not fit the compact keys used below, so this branch sorts the
    // records themselves into the same order.
    std::ranges::stable_sort(rounds, round_order_less);
  } else {
    // Rounds arrive in runs of one edge; the runs are ranked by their edge id.
    std::vector<std::uint32_t> run_starts;
    // A run start is noted wherever the edge differs from the record before it. One edge may own
    // several runs: edges B, B, A, B give the starts 0, 2 and 3.
    for (std::size_t i = 0; i < rounds.size(); ++i)
      if (i == 0 || rounds[i].edge_id != rounds[i - 1].edge_id) run_starts.push_back(static_cast<std::uint32_t>(i));
    std::vector<std::uint32_t> by_edge(run_starts.size());
    for (std::size_t g = 0; g < by_edge.size(); ++g) by_edge[g] = static_cast<std::uint32_t>(g);
    // Only the first record of each run is read, since the whole run shares its edge id.
    std::ranges::stable_sort(by_edge, [&](std::uint32_t a, std::uint32_t b) {
      return rounds[run_starts[a]].edge_id < rounds[run_starts[b]].edge_id;
    });
    std::vector<std::uint32_t> rank_of_run(run_starts.size());
    std::uint32_t rank = 0;
    for (std::size_t k = 0; k < by_edge.size(); ++k) {
      // The rank grows only when the edge id changes, so separate runs of one edge share a rank
      // and their rounds mix in the sort below. For B, B, A, B the run of A gets rank 0 and both
      // runs of B get rank 1.
      if (k > 0 && rounds[run_starts[by_edge[k]]].edge_id != rounds[run_starts[by_edge[k - 1]]].edge_id) ++rank;
      rank_of_run[by_edge[k]] = rank;
    }
    struct Key {
      std::uint32_t rank;
      std::uint32_t index;
      std::uint64_t close;
    };
    std::vector<Key> keys(rounds.size());
    for (std::size_t g = 0; g < run_starts.size(); ++g) {
      // The last run has no successor and ends at the end of the records.
      const std::size_t end = g + 1 < run_starts.size() ? run_starts[g + 1] : rounds.size();
      for (std::size_t i = run_starts[g]; i < end; ++i)
        keys[i] = {rank_of_run[g], static_cast<std::uint32_t>(i), rounds[i].close_at_ms};
    }
    // This is round_order_less with the edge text replaced by its rank. The round_id texts are
    // read only when both rank and close time tie.
    std::ranges::stable_sort(keys, [&](const Key& a, const Key& b) {
      if (a.rank != b.rank) return a.rank < b.rank;
      if (a.close != b.close) return a.close > b.close;
      return rounds[a.index].round_id < rounds[b.index].round_id;
    });
    std::vector<std::uint32_t> order(rounds.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = keys[i].index;
    keys = {};
    // Position i takes the record at order[i]: each cycle of the permutation is walked once.
    for (std::size_t i = 0; i < order.size(); ++i) {
      // An entry equal to its own position is either already in place or was settled by an earlier
      // cycle.
      if (order[i] == i) continue;
      // Lifting one record out frees its slot, and each following record then moves straight to
      // its final place. With order 2, 0, 1, position 0 takes record 2, position 2 takes record 1,
      // and the held record 0 ends at position 1.
      ClosedRoundRecord held = std::move(rounds[i]);
      std::size_t at = i;
      while (order[at] != i) {
        const std::size_t from = order[at];
        rounds[at] = std::move(rounds[from]);
        // Marking the slot as settled is what keeps the outer loop from walking this cycle again.
        order[at] = static_cast<std::uint32_t>(at);
        at = from;
      }
      rounds[at] = std::move(held);
      order[at] = static_cast<std::uint32_t>(at);
    }
  }
  // Ordinals are given last, from 0, for both branches, because validate_rounds requires each
  // ordinal to equal the record's position.
  for (std::size_t i = 0; i < rounds.size(); ++i) rounds[i].ordinal = i;
}

std::vector<RoundEdgeIndexEntry> round_edge_index(std::span<const ClosedRoundRecord> rounds) {
  std::vector<RoundEdgeIndexEntry> out;
  // Rounds of one edge must already stand together, as order_rounds leaves them; a scattered edge
  // would get several entries. Edges A, A, B give A with start 0 and count 2, then B with start 2
  // and count 1.
  for (std::size_t i = 0; i < rounds.size();) {
    std::size_t j = i + 1;
    while (j < rounds.size() && rounds[j].edge_id == rounds[i].edge_id) ++j;
    out.push_back({rounds[i].edge_id, i, j - i});
    i = j;
  }
  return out;
}

std::vector<const ClosedRoundRecord*> rounds_of_window(const WalletMarketProfile& profile,
                                                       const WalletMarketWindowSummary& window,
                                                       std::span<const ClosedRoundRecord> rounds) {
  // The result points into the caller's records, so it is usable only while those stay alive and
  // unmoved.
  std::vector<const ClosedRoundRecord*> out;
  for (const auto& r : rounds) {
    if (r.edge_id != profile.edge_id) continue;
    if (std::ranges::find(profile.analysis_run_ids, r.analysis_run_id) == profile.analysis_run_ids.end()) continue;
    // Both bounds are inclusive, and an absent bound leaves that side of the window open.
    if (window.sample_from_ms && r.close_at_ms < *window.sample_from_ms) continue;
    if (window.sample_through_ms && r.close_at_ms > *window.sample_through_ms) continue;
    out.push_back(&r);
  }
  // Oldest first, the reverse of the stored order within an edge, because the drawdown in
  // window_metrics follows the running sum through time. The round_id makes the order repeatable
  // when close times are equal.
  std::ranges::sort(out, [](const ClosedRoundRecord* a, const ClosedRoundRecord* b) {
    if (a->close_at_ms != b->close_at_ms) return a->close_at_ms < b->close_at_ms;
    return a->round_id < b->round_id;
  });
  return out;
}

double wilson_lower_bound(std::uint64_t wins, std::uint64_t n) {
  // With no rounds the ratio below would divide by zero, so the bound is 0.
  if (n == 0) return 0;
  const double z = 1.96;
  const double z2 = z * z;
  const double nd = static_cast<double>(n);
  const double p = static_cast<double>(wins) / nd;
  // The lower end of the Wilson score interval at 95 percent pulls small samples down: 1 win of 1
  // gives about 0.207, and 8 of 10 gives about 0.490 rather than 0.8.
  return (p + z2 / (2 * nd) - z * std::sqrt((p * (1 - p) + z2 / (4 * nd)) / nd)) / (1 + z2 / nd);
}

RoundMetrics window_metrics(std::span<const ClosedRoundRecord* const> rounds) {
  RoundMetrics m;
  double sum = 0;
  // The peak starts at 0, not at the first result, so a loss in the very first round already
  // counts as drawdown.
  double peak = 0;
  std::vector<std::uint64_t> holdings;
  holdings.reserve(rounds.size());
  for (const ClosedRoundRecord* r : rounds) {
    m.realized_pnl += r->realized_pnl;
    m.fee += r->fee;
    m.net_pnl += r->net_pnl;
    // A net result exactly at the threshold falls on the loss side. Each round lands in one of the
    // two groups, so wins plus losses equals the number of rounds.
    if (r->net_pnl > kWinThreshold) {
      ++m.wins;
      m.gross_profit += r->net_pnl;
    } else {
      ++m.losses;
      m.gross_loss += std::abs(r->net_pnl);
    }
    sum += r->net_pnl;
    peak = std::max(peak, sum);
    // The peak is raised before the drop is measured, so the drop is never below zero. Net results
    // 5, -3, -4, 6 give sums 5, 2, -2, 4 and a largest drop of 7.
    m.max_drawdown = std::max(m.max_drawdown, peak - sum);
    holdings.push_back(r->holding_ms);
    if (!m.latest_close_at_ms || r->close_at_ms > *m.latest_close_at_ms) m.latest_close_at_ms = r->close_at_ms;
  }
  const std::uint64_t n = rounds.size();
  m.closed_rounds = n;
  // With gross loss at or below the threshold no factor is assigned, which avoids dividing by zero
  // or by a negligible sum.
  if (m.gross_loss > kWinThreshold) m.profit_factor = m.gross_profit / m.gross_loss;
  if (n > 0) m.win_rate = static_cast<double>(m.wins) / static_cast<double>(n);
  m.wilson_lower_bound = wilson_lower_bound(m.wins, n);
  if (n > 0) {
    std::ranges::sort(holdings);
    if (n % 2 == 1) {
      m.median_holding_ms = holdings[n / 2];
    } else {
      const std::uint64_t a = holdings[n / 2 - 1];
      const std::uint64_t b = holdings[n / 2];
      // The mean of the two middle values, rounded down, without forming a + b, which could
      // overflow. For 5 and 8 the shared bits are 0 and the differing bits are 13, so the result
      // is 0 + 6 = 6.
      m.median_holding_ms = (a & b) + ((a ^ b) >> 1);
    }
  }
  return m;
}

}  // namespace quillmarch::smart_money_search::catalog::schema
