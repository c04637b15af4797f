/*
 * Turns raw fills into orders, orders into position rounds, and finished metrics into a verdict
 * with a score. Data moves in one direction: fills merge by coin and order id, action_label names
 * what each merged order did to the position, and a walk over the orders of a coin opens, grows,
 * shrinks and closes rounds. Amounts below kEpsilon count as zero throughout, because positions
 * are sums of doubles and rarely land exactly on it. No state outlives a call, but the round walk
 * and the gap walk both depend on their input being sorted by time beforehand.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include <decimal/decimal.hpp>
#include <quillmarch/smart_money_search/analysis.hpp>

namespace quillmarch::smart_money_search::analysis {

namespace {

// Formats for the reason texts. snprintf bounds the write, so a huge value is cut to 63 characters
// instead of overrunning the buffer.
std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Unparsable text and non-finite values both become nullopt, so one NaN cannot spread through the
// sums of an order.
std::optional<double> finite_number(std::string_view text) {
  auto v = decimal::parse_f64(text);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// Decides which direction text survives when the fills of one order disagree: liquidation over
// flip, flip over everything else.
int direction_rank(std::string_view dir) {
  if (dir.size() >= 10 && dir.starts_with("Liquidated")) return 2;
  if (dir == "Long > Short" || dir == "Short > Long") return 1;
  return 0;
}

// Stops at the largest value, since wrapping would turn a very large count into a small one.
void saturating_increment(std::uint32_t& v) {
  if (v != std::numeric_limits<std::uint32_t>::max()) ++v;
}

}  // namespace

// Tests every filter without returning early, so a rejected address lists all its reasons at once.
// The score is computed even after a rejection.
AnalysisRankingSnapshot assess(const PerformanceMetrics& m, const config::SearchFilters& f) {
  AnalysisRankingSnapshot out;
  auto& reasons = out.rejected_reasons;
  if (f.reject_truncated_history && m.history_truncated) reasons.emplace_back("成交历史或分页存在截断，样本不完整");
  if (m.closed_rounds < f.min_closed_rounds)
    reasons.push_back("闭合回合不足: " + std::to_string(m.closed_rounds) + " < " + std::to_string(f.min_closed_rounds));
  if (m.active_days < f.min_active_days)
    reasons.push_back("活跃天数不足: " + std::to_string(m.active_days) + " < " + std::to_string(f.min_active_days));
  // Adding kEpsilon to the measured side lets a value that equals the limit except for rounding
  // pass.
  if (m.win_rate + kEpsilon < f.min_win_rate)
    reasons.push_back("费后胜率不足: " + fixed(m.win_rate * 100.0, 2) + "% < " + fixed(f.min_win_rate * 100.0, 2) +
                      "%");
  if (m.wilson_lower_bound + kEpsilon < f.min_wilson_lower_bound)
    reasons.push_back("Wilson 下界不足: " + fixed(m.wilson_lower_bound * 100.0, 2) + "% < " +
                      fixed(f.min_wilson_lower_bound * 100.0, 2) + "%");
  // An unset profit factor skips this test. metrics_of leaves it unset when there is practically
  // no loss to divide by, which must not count as a failure.
  if (m.profit_factor && *m.profit_factor + kEpsilon < f.min_profit_factor)
    reasons.push_back("Profit Factor 不足: " + fixed(*m.profit_factor, 2) + " < " + fixed(f.min_profit_factor, 2));
  if (m.net_pnl + kEpsilon < f.min_net_pnl)
    reasons.push_back("费后净收益不足: " + fixed(m.net_pnl, 2) + " < " + fixed(f.min_net_pnl, 2));
  if (m.drawdown_to_net_profit > f.max_drawdown_to_net_profit + kEpsilon)
    reasons.push_back("回撤/净收益过高: " + fixed(m.drawdown_to_net_profit, 2) + " > " +
                      fixed(f.max_drawdown_to_net_profit, 2));
  // The duration filters count as switched on when a minimum median is set or the short-round
  // share is limited below practically 1.
  const bool holding_filters = f.min_median_holding_duration_ms > 0 || f.max_rounds_le_1m_ratio < 0.999999999;
  bool holding_complete = true;
  // If durations are known for fewer rounds than were closed, the median and the ratio cannot be
  // compared fairly. One reason asking for a new search then replaces both comparisons.
  if (m.closed_rounds > 0 && holding_filters && m.holding_duration_rounds != m.closed_rounds) {
    holding_complete = false;
    reasons.emplace_back("持仓时长指标缺失，请重新搜索");
  }
  if (holding_complete) {
    if (m.median_holding_duration_ms < f.min_median_holding_duration_ms)
      reasons.push_back("中位持仓过短: " + fixed(static_cast<double>(m.median_holding_duration_ms) / 60000.0, 1) +
                        "分钟 < " + fixed(static_cast<double>(f.min_median_holding_duration_ms) / 60000.0, 1) + "分钟");
    if (m.rounds_le_1m_ratio > f.max_rounds_le_1m_ratio + kEpsilon)
      reasons.push_back("超短回合过多(≤1分钟): " + fixed(m.rounds_le_1m_ratio * 100.0, 1) + "% > " +
                        fixed(f.max_rounds_le_1m_ratio * 100.0, 1) + "%");
  }
  out.qualified = reasons.empty();

  // Without a profit factor, profit with no real loss earns the cap of 5, and no profit earns 0.
  // The clamp below gives real factors the same ceiling, so one tiny loss cannot inflate the
  // score.
  double pf = m.profit_factor ? *m.profit_factor : (m.gross_profit > kEpsilon && m.closed_rounds > 0 ? 5.0 : 0.0);
  pf = std::clamp(pf, 0.0, 5.0);
  // A net loss counts as 0 here, which keeps log1p inside its domain. The loss still shows through
  // the drawdown term.
  const double net = m.net_pnl > 0.0 ? m.net_pnl : 0.0;
  const double copy = std::clamp(m.copyability_score, 0.0, 100.0);
  // The cap limits this penalty to 30 points. Without it, the 1000000000.0 that metrics_of stores
  // for a drawdown without profit would drown every other term.
  const double dd = std::min(m.drawdown_to_net_profit, 10.0);
  // Example: Wilson bound 0.5, factor 2, 20 rounds, net 1000, copyability 80 and drawdown ratio
  // 0.5 give 50 + 10.99 + 9.13 + 6.91 + 10 - 1.5, about 85.5. The logarithms make further rounds
  // and profit count for less and less.
  double score = 100.0 * m.wilson_lower_bound;
  score = score + 10.0 * std::log1p(pf);
  score = score + 3.0 * std::log1p(static_cast<double>(m.closed_rounds));
  score = score + std::log1p(net);
  score = score + 0.75 * (copy - 66.66666666666667);
  score = score - 3.0 * dd;
  out.score = score;
  return out;
}

// Merges fills that share coin and order id. Prices, sizes and positions arrive as text and are
// parsed here.
std::vector<OrderEvent> aggregate_fill_orders(std::span<const Fill> fills, std::string_view address,
                                              std::string_view address_name) {
  std::map<std::pair<std::string, std::uint64_t>, OrderEvent> orders;
  for (const Fill& fill : fills) {
    const auto px = finite_number(fill.px);
    const auto sz = finite_number(fill.sz);
    const auto start = finite_number(fill.startPosition);
    // Without price, size or start position the fill cannot be placed, so it is dropped whole.
    // Unreadable pnl or fee is counted as 0 instead.
    if (!px || !sz || !start) continue;
    const double pnl = finite_number(fill.closedPnl).value_or(0.0);
    const double fee = finite_number(fill.fee).value_or(0.0);
    // Any side other than a single B or b is treated as a sell.
    const bool buy = fill.side.size() == 1 && (fill.side[0] == 'B' || fill.side[0] == 'b');
    const double size = std::fabs(*sz);
    const double signed_size = buy ? size : -size;
    // The end position is derived from the start and the signed size: start 2 with a sell of 3
    // ends at -1.
    const double end = *start + signed_size;

    auto [it, created] = orders.try_emplace({fill.coin, fill.oid});
    OrderEvent& o = it->second;
    if (created) {
      o.address = address;
      o.address_name = address_name;
      o.time = fill.time;
      o.side = fill.side;
      o.dir = fill.dir;
      o.coin = fill.coin;
      o.oid = fill.oid;
      o.start_position = *start;
      o.end_position = end;
    }
    // Time and side follow the earliest fill, whatever order the fills arrive in.
    if (fill.time < o.time) {
      o.time = fill.time;
      o.side = fill.side;
    }
    // A higher rank replaces the text. Two different ordinary texts clear it, and it then stays
    // empty unless a liquidation or flip arrives, so action_label has to decide from the
    // positions.
    if (fill.dir != o.dir) {
      const int fill_rank = direction_rank(fill.dir);
      const int order_rank = direction_rank(o.dir);
      if (fill_rank > order_rank)
        o.dir = fill.dir;
      else if (fill_rank == 0 && order_rank == 0 && !o.dir.empty())
        o.dir.clear();
    }
    // Buys only raise a position, so the lowest start and highest end span the whole order without
    // relying on fill order. Buys of 2 from 0 and 3 from 2 give start 0 and end 5. Sells mirror
    // this.
    if (buy) {
      o.start_position = std::min(o.start_position, *start);
      o.end_position = std::max(o.end_position, end);
    } else {
      o.start_position = std::max(o.start_position, *start);
      o.end_position = std::min(o.end_position, end);
    }
    o.sz += size;
    o.notional += std::fabs(*px * *sz);
    o.pnl += pnl;
    o.fee += fee;
    o.fill_count += 1;
    saturating_increment(fill.crossed ? o.taker : o.maker);
  }
  std::vector<OrderEvent> out;
  out.reserve(orders.size());
  for (auto& [key, o] : orders) {
    // Size-weighted average price: 2 at 100 and 3 at 110 give 530 / 5 = 106. A size of practically
    // zero gives 0 instead of a division by it.
    o.px = o.sz > kEpsilon ? o.notional / o.sz : 0.0;
    out.push_back(std::move(o));
  }
  // The map yields coin order, so this sort restores time order. Coin and order id settle ties,
  // and as that pair is unique the result is fully determined.
  std::stable_sort(out.begin(), out.end(), [](const OrderEvent& a, const OrderEvent& b) {
    if (a.time != b.time) return a.time < b.time;
    if (a.coin != b.coin) return a.coin < b.coin;
    return a.oid < b.oid;
  });
  return out;
}

// Trusts a known direction text first and uses the positions to tell a full close from a partial
// one, or a fresh open from an addition.
std::string action_label(const OrderEvent& o) {
  const double s = o.start_position;
  const double e = o.end_position;
  const std::string& d = o.dir;
  if (d.size() >= 10 && d.starts_with("Liquidated")) return "强平";
  if (d == "Close Short") return e > -kEpsilon ? "平空" : "减仓(空)";
  if (d == "Long > Short") return "多翻空";
  if (d == "Short > Long") return "空翻多";
  if (d == "Open Long") return std::fabs(s) < kEpsilon ? "开多" : "加仓(多)";
  if (d == "Close Long") return e < kEpsilon ? "平多" : "减仓(多)";
  if (d == "Open Short") return std::fabs(s) < kEpsilon ? "开空" : "加仓(空)";
  // Reached when the text is empty or not one of the known ones. The signs of start and end then
  // decide: 5 to -2 is a flip, 0 to 3 an open, 5 to 2 a reduction.
  if (s > kEpsilon && e < -kEpsilon) return "多翻空";
  if (s < -kEpsilon && e > kEpsilon) return "空翻多";
  if (std::fabs(s) < kEpsilon && e > kEpsilon) return "开多";
  if (std::fabs(s) < kEpsilon && e < -kEpsilon) return "开空";
  if (std::fabs(e) < kEpsilon && s > kEpsilon) return "平多";
  if (std::fabs(e) < kEpsilon && s < -kEpsilon) return "平空";
  if (std::fabs(e) >= kEpsilon && s > kEpsilon && e > kEpsilon) return e > s ? "加仓(多)" : "减仓(多)";
  if (std::fabs(e) >= kEpsilon && s < -kEpsilon && e < -kEpsilon) return e < s ? "加仓(空)" : "减仓(空)";
  // No rule matched, for example when both ends are flat, so the text is returned as it is,
  // possibly empty.
  return d;
}

namespace {

// Running totals of the one round being built for a coin. Entry and exit amounts are kept apart so
// that finish can average each side on its own.
struct OpenRound {
  std::string coin;
  bool long_ = false;
  std::uint64_t open_time = 0;
  std::vector<std::uint64_t> order_ids;
  std::uint32_t count = 0;
  double entry_size = 0;
  double entry_notional = 0;
  double exit_size = 0;
  double exit_notional = 0;
  double pnl = 0;
  double fee = 0;

  void add_order(std::uint64_t oid) {
    // Compares with the last id alone, which catches an order repeated back to back.
    if (!order_ids.empty() && order_ids.back() == oid) return;
    order_ids.push_back(oid);
    if (count != std::numeric_limits<std::uint32_t>::max()) ++count;
  }

  // A missing close time marks the round as still open and leaves its exit price unset, even after
  // partial exits.
  AnalysisRound finish(std::optional<std::uint64_t> close_time) const {
    AnalysisRound r;
    r.coin = coin;
    r.open = !close_time;
    r.long_ = long_;
    r.open_time = open_time;
    r.close_time = close_time;
    r.order_ids = order_ids;
    r.entry = entry_size > kEpsilon ? entry_notional / entry_size : 0.0;
    if (close_time && exit_size > kEpsilon) r.exit = exit_notional / exit_size;
    r.qty = entry_size;
    r.notional = entry_notional;
    r.pnl = pnl;
    r.fee = fee;
    r.order_count = count;
    return r;
  }
};

// Starts a round from the order that leaves size e held, counting all of e at that order's price.
// pnl and fee stay 0 because a flip and a plain open assign them differently.
OpenRound open_round(const std::string& coin, const AnalysisOrder& o, double e) {
  OpenRound r;
  r.coin = coin;
  r.order_ids = {o.oid};
  r.count = 1;
  r.open_time = o.time;
  r.long_ = o.end_position > 0;
  r.entry_size = e;
  r.entry_notional = e * o.px;
  return r;
}

}  // namespace

// Each list must be in time order. At most one round is open per coin, and `current` starts empty
// for every coin.
std::vector<AnalysisRound> rebuild_analysis_rounds(
    const std::map<std::string, std::vector<AnalysisOrder>>& orders_by_coin) {
  std::vector<AnalysisRound> rounds;
  for (const auto& [coin, orders] : orders_by_coin) {
    std::optional<OpenRound> current;
    for (const AnalysisOrder& o : orders) {
      const double s = std::fabs(o.start_position);
      const double e = std::fabs(o.end_position);
      const double p = o.px;
      // A flip needs real size on both ends with opposite signs. One order then closes a round and
      // opens the next.
      const bool flip =
          s >= kEpsilon && e >= kEpsilon && std::signbit(o.start_position) != std::signbit(o.end_position);
      if (flip) {
        // Splits the fee by size: from 3 to -1 with fee 0.8, the closing part takes 0.6 and the
        // new round 0.2.
        const double closing_fee = s + e > kEpsilon ? o.fee * s / (s + e) : o.fee;
        if (current) {
          current->add_order(o.oid);
          current->exit_notional += s * p;
          current->exit_size += s;
          // The whole pnl goes to the round being closed, since opening a position realizes
          // nothing. That is why the new round starts with pnl 0.
          current->pnl += o.pnl;
          current->fee += closing_fee;
          rounds.push_back(current->finish(o.time));
        }
        current = open_round(coin, o, e);
        current->pnl = 0.0;
        current->fee = o.fee - closing_fee;
      } else if (!current && s < kEpsilon && e >= kEpsilon) {
        // A plain round starts from flat. Orders on a position already held when the list begins
        // are skipped until it goes flat or flips, as its entry is unknown.
        current = open_round(coin, o, e);
        current->pnl = o.pnl;
        current->fee = o.fee;
      } else if (current) {
        current->add_order(o.oid);
        if (s >= kEpsilon) {
          // Growth adds to the entry and shrinkage to the exit, by the difference alone: 5 to 2
          // adds 3 to the exit size.
          if (e > s + kEpsilon) {
            current->entry_notional += (e - s) * p;
            current->entry_size += e - s;
          } else if (e < s - kEpsilon) {
            current->exit_notional += (s - e) * p;
            current->exit_size += s - e;
          }
        }
        current->pnl += o.pnl;
        current->fee += o.fee;
        // Back to flat, so the round is complete, and the reset lets the next order open a new
        // one.
        if (e < kEpsilon) {
          rounds.push_back(current->finish(o.time));
          current.reset();
        }
      }
    }
    // What is left after the last order is a position still held.
    if (current) rounds.push_back(current->finish(std::nullopt));
  }
  const auto key = [](const AnalysisRound& r) -> std::uint64_t {
    if (r.close_time) return *r.close_time;
    if (r.open_time) return *r.open_time;
    return 0;
  };
  // Open rounds come first, then the newest, then by coin. Stability matters: rounds of one coin
  // with equal times keep their closing order, which build_analysis_run relies on.
  std::stable_sort(rounds.begin(), rounds.end(), [&](const AnalysisRound& a, const AnalysisRound& b) {
    if (a.open != b.open) return a.open;
    if (key(a) != key(b)) return key(a) > key(b);
    return a.coin < b.coin;
  });
  return rounds;
}

// Lists the parts of the window that no interval covers, with both ends inclusive. Intervals must
// be sorted by start, because c, the first millisecond not yet covered, moves only forward. Window
// 100..200 with 100..120 and 150..300 gives the gap 121..149.
std::vector<AnalysisCoverageGap> coverage_gaps(std::uint64_t from_ms, std::uint64_t through_ms,
                                               const std::vector<AnalysisCoverageInterval>& intervals) {
  std::vector<AnalysisCoverageGap> gaps;
  // A reversed window yields one gap that names the problem, so the caller never sees it as fully
  // covered.
  if (through_ms < from_ms) {
    gaps.push_back({from_ms, through_ms, std::string(model::kGapInvalidWindow)});
    return gaps;
  }
  std::uint64_t c = from_ms;
  bool past_end = false;
  for (const auto& iv : intervals) {
    // Intervals wholly behind the cursor or past the window have nothing to add. Skipping the
    // former also keeps c from moving backwards.
    if (iv.through_ms < c || iv.from_ms > through_ms) continue;
    if (iv.from_ms > c) gaps.push_back({c, iv.from_ms - 1, std::string(model::kGapNotCovered)});
    // Marks a single millisecond at the start of an interval whose left edge was cut off. An
    // interval that begins before the window is not marked.
    if (iv.from_ms >= from_ms && iv.left_boundary_truncated)
      gaps.push_back({iv.from_ms, iv.from_ms, std::string(model::kGapLeftBoundaryTruncated)});
    if (iv.through_ms == std::numeric_limits<std::uint64_t>::max()) {
      // The cursor saturates at the largest value: nothing after it is left to cover.
      c = iv.through_ms;
      past_end = true;
      break;
    }
    c = iv.through_ms + 1;
    // The window is covered to its end, so no trailing gap may follow.
    if (c > through_ms) {
      past_end = true;
      break;
    }
  }
  if (!past_end && c <= through_ms) gaps.push_back({c, through_ms, std::string(model::kGapNotCovered)});
  return gaps;
}

}  // namespace quillmarch::smart_money_search::analysis
