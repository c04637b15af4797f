/*
 * Keeps a snapshot made from an analysis run up to date without its full history. New fills, or
 * the state of a fresh fetch, are merged into a coin's orders by order id, and each change is kept
 * as the order before and after, so that account and coin totals take only the difference. Where a
 * coin's open tail starts is noted before its rounds are touched; the tail is then rebuilt from
 * the orders from there on, adding newly closed rounds and replacing the open one. Spot rounds and
 * order statuses are refreshed after that, and the spot refresh also sorts the rounds.
 */
#include <quillmarch/smart_money/analysis_tail.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>

#include <quillmarch/smart_money/fill_ids_by_coin.hpp>
#include <quillmarch/smart_money/rounds.hpp>
#include <quillmarch/smart_money/rows.hpp>
#include <quillmarch/smart_money/twap.hpp>

namespace quillmarch::smart_money::live {

using data::SmartMoneySnapshot;
using data::SmartOrder;

namespace {

constexpr std::uint64_t kDayMs = 86'400'000;

// An order before and after one change; with no previous the order is new and counts in full
// towards the totals.
struct Delta {
  std::optional<SmartOrder> previous;
  SmartOrder current;
};

std::optional<std::uint64_t> earliest_open_round(const SmartMoneySnapshot& s, std::string_view coin) {
  std::optional<std::uint64_t> out;
  for (const auto& r : s.rounds)
    if (r.is_open && r.coin == coin && r.opened_at_ms && (!out || *r.opened_at_ms < *out)) out = r.opened_at_ms;
  return out;
}

void sort_by_first_fill(std::vector<SmartOrder>& list) {
  // New orders are mostly the latest: a list still in order is not sorted (nor its records
  // moved) again.
  const auto by_time = [](const SmartOrder& a, const SmartOrder& b) { return a.time < b.time; };
  if (std::is_sorted(list.begin(), list.end(), by_time)) return;
  // Stable, so that orders starting at the same time keep the order the list had.
  std::stable_sort(list.begin(), list.end(), [](const SmartOrder& a, const SmartOrder& b) { return a.time < b.time; });
}

// Adds an empty summary when the coin has none. The reference points into the vector and is good
// only until the next summary is added.
data::CoinSummary& coin_summary(SmartMoneySnapshot& s, std::string_view coin) {
  for (auto& c : s.coin_summaries)
    if (c.coin == coin) return c;
  data::CoinSummary fresh;
  fresh.coin = std::string(coin);
  s.coin_summaries.push_back(std::move(fresh));
  return s.coin_summaries.back();
}

// Wins of 30 against losses of 10 give 3; wins with no loss above the flat threshold give
// infinity; with neither there is no factor.
std::optional<double> profit_factor(double gross_win, double gross_loss) {
  if (gross_loss > data::kFlatEps) return gross_win / gross_loss;
  if (gross_win > 0) return std::numeric_limits<double>::infinity();
  return std::nullopt;
}

std::uint64_t fill_count(const SmartOrder& o) { return std::uint64_t{o.taker} + std::uint64_t{o.maker}; }

// Applies the deltas of one coin and remembers where its open tail starts.
void apply_deltas(SmartMoneySnapshot& s, const std::string& coin, const std::vector<Delta>& deltas,
                  std::vector<std::pair<std::string, std::uint64_t>>& remembered) {
  if (deltas.empty()) return;
  // Taken before any rebuild replaces the open round. With none open the tail starts at the
  // earliest changed order; the deltas are not empty here, so start is set by the time it is read
  // below.
  auto start = earliest_open_round(s, coin);
  if (!start) {
    for (const auto& d : deltas)
      if (!start || d.current.time < *start) start = d.current.time;
  }
  for (const auto& d : deltas) apply_order_delta(s, coin, d.previous, d.current);
  remembered.emplace_back(coin, *start);
}

}  // namespace

// ---- direction hints and order merge ----------------------------------------------------

std::string_view merged_action_direction_hint::hint(std::string_view label) {
  // Adding to or reducing a position gives the same hint as opening or closing it, so two parts of
  // one order labelled 开多 and 加仓(多) agree when merged. Other labels, such as 强平, give an empty
  // hint.
  if (label == "开多" || label == "加仓(多)") return "Open Long";
  if (label == "平多" || label == "减仓(多)") return "Close Long";
  if (label == "开空" || label == "加仓(空)") return "Open Short";
  if (label == "平空" || label == "减仓(空)") return "Close Short";
  if (label == "多翻空") return "Long > Short";
  if (label == "空翻多") return "Short > Long";
  return {};
}

void merge_order(SmartOrder& e, const SmartOrder& n) {
  static constexpr std::string_view kLiquidation = "强平";
  const bool liquidation = e.direction == kLiquidation || n.direction == kLiquidation;
  const std::string_view he = merged_action_direction_hint::hint(e.direction);
  const std::string_view hn = merged_action_direction_hint::hint(n.direction);
  auto flip = [](std::string_view h) { return h == "Long > Short" || h == "Short > Long"; };
  std::string_view merged;
  // A flip on either part outranks the other label, since the whole order then crossed from one
  // side to the other. Parts that disagree without a flip leave the hint empty, and classify is
  // given the merged positions to go by.
  if (flip(he))
    merged = he;
  else if (flip(hn))
    merged = hn;
  else if (he == hn)
    merged = he;
  const double total = e.sz + n.sz;
  // Weighted by size and worked out before e.sz changes: 2 at 100 and 1 at 130 give 330 / 3 = 110.
  // A total of 0 leaves the price as it was instead of dividing by it.
  if (total > 0) e.px = (e.px * e.sz + n.px * n.sz) / total;
  e.sz = total;
  e.pnl += n.pnl;
  e.fee += n.fee;
  e.taker += n.taker;
  e.maker += n.maker;
  // The earlier part gives the order its time and side, and must do so before the side picks the
  // position rule below.
  if (n.time < e.time) {
    e.time = n.time;
    e.side = n.side;
  }
  // std::fmax and std::fmin pass over a value that is not a number.
  if (e.side == "A") {
    // On this side the position falls, so the order runs from the highest start to the lowest end:
    // 5 to 3 and 3 to 0 become 5 to 0, whichever part comes first.
    e.start_position = std::fmax(e.start_position, n.start_position);
    e.end_position = std::fmin(e.end_position, n.end_position);
  } else if (e.side == "B") {
    e.start_position = std::fmin(e.start_position, n.start_position);
    e.end_position = std::fmax(e.end_position, n.end_position);
  }
  e.action = std::string(merged);
  e.direction = liquidation ? std::string(kLiquidation) : data::classify(merged, e.start_position, e.end_position);
}

bool merge_funding_ledger_rows(std::vector<data::FundingLedgerRow>& rows,
                               std::vector<data::FundingLedgerRow> incoming) {
  const auto same = [](const data::FundingLedgerRow& a, const data::FundingLedgerRow& b) {
    return a.time_ms == b.time_ms && a.kind_label == b.kind_label && a.coin == b.coin && a.amount == b.amount;
  };
  std::multimap<std::uint64_t, std::size_t> by_time;
  for (std::size_t i = 0; i < rows.size(); ++i) by_time.emplace(rows[i].time_ms, i);
  bool appended = false;
  for (auto& r : incoming) {
    auto [lo, hi] = by_time.equal_range(r.time_ms);
    if (std::any_of(lo, hi, [&](const auto& e) { return same(rows[e.second], r); })) continue;
    // Indexed at the place the row is about to take, so a repeat later in the same batch is found
    // too. The indices hold only until the sort below.
    by_time.emplace(r.time_ms, rows.size());
    rows.push_back(std::move(r));
    appended = true;
  }
  std::stable_sort(rows.begin(), rows.end(), [](const data::FundingLedgerRow& a, const data::FundingLedgerRow& b) {
    return a.time_ms > b.time_ms;
  });
  if (!rows.empty()) {
    const std::uint64_t newest = rows.front().time_ms;
    // The window is counted back from the newest row, not the clock, and stops at 0 because the
    // unsigned subtraction would wrap. A row exactly at the cut stays.
    const std::uint64_t cut = newest > kLedgerKeepMs ? newest - kLedgerKeepMs : 0;
    std::erase_if(rows, [cut](const data::FundingLedgerRow& r) { return r.time_ms < cut; });
  }
  return appended;
}

std::vector<hl_common::types::Fill> collect_new_cached_fills(SmartMoneySnapshot& s,
                                                             const std::vector<hl_common::types::Fill>& fills) {
  if (!s.analysis) {
    // One pass over both sets adds the seen identities the cached set lacks (usually none).
    s.cached_fill_ids.insert_all(s.fill_ids);
  }
  // Measured before this batch joins the set, since the batch's size is added separately below.
  const std::uint64_t earlier = s.cached_fill_ids.size();
  std::vector<hl_common::types::Fill> fresh;
  // The batch's new identities go into the cached set in one merge afterwards: one by one, each
  // would move the set's later identities.
  data::FillIdSet added;
  for (const auto& f : fills) {
    const std::uint64_t id = data::fill_identity(f);
    if (s.cached_fill_ids.contains(id) || !added.insert(id).second) continue;
    fresh.push_back(f);
  }
  if (fresh.empty()) return fresh;
  s.cached_fill_ids.insert_all(added);
  // The stored count may be behind the set: a count of 0 with 500 cached ids and 3 new fills gives
  // 503.
  const std::uint64_t base = std::max(s.raw_fill_count, earlier);
  const std::uint64_t n = fresh.size();
  s.raw_fill_count =
      base > std::numeric_limits<std::uint64_t>::max() - n ? std::numeric_limits<std::uint64_t>::max() : base + n;
  return fresh;
}

// ---- totals -----------------------------------------------------------------------------

void apply_order_delta(SmartMoneySnapshot& s, std::string_view coin, const std::optional<SmartOrder>& p,
                       const SmartOrder& c) {
  // Only the growth is added: an order going from 2 at 100 to 3 at 110 adds 330 - 200 = 130 of
  // volume. A new order has nothing to subtract.
  const double notional = c.px * c.sz - (p ? p->px * p->sz : 0.0);
  const double pnl = c.pnl - (p ? p->pnl : 0.0);
  const double fee = c.fee - (p ? p->fee : 0.0);
  auto& a = s.account;
  a.realized_pnl += pnl;
  a.fees += fee;
  a.net_pnl = a.realized_pnl - a.fees;
  a.volume += notional;
  if (!p) {
    a.order_count += 1;
    // A day counts once: only an order on a later UTC day than the last activity held so far
    // adds one (a set of the days seen would forget the run's days and every earlier update).
    if (!a.last_order_ms || c.time / kDayMs > *a.last_order_ms / kDayMs) a.active_days += 1;
  }
  a.first_order_ms = a.first_order_ms ? std::min(*a.first_order_ms, c.time) : c.time;
  // Moved only after the day test above, which compares with the last time before this order.
  a.last_order_ms = a.last_order_ms ? std::max(*a.last_order_ms, c.time) : c.time;
  auto& summary = coin_summary(s, coin);
  summary.realized_pnl += pnl;
  summary.fees += fee;
  summary.volume += notional;
  if (!p) summary.order_count += 1;
}

namespace {

// `rebuild_analysis_open_tail` without the closing sort: a caller rebuilding the tails of many
// coins sorts the rounds once at the end. The sort is stable and rounds of different coins never
// tie, so one sort at the end gives the order a sort after every coin gives.
void rebuild_open_tail_unsorted(SmartMoneySnapshot& s, std::string_view coin, std::uint64_t open_start_ms) {
  const auto list = s.orders_by_coin.find(std::string(coin));
  if (list == s.orders_by_coin.end()) return;
  std::vector<SmartOrder> tail;
  for (const auto& o : list->second)
    if (o.time >= open_start_ms) tail.push_back(o);
  if (tail.empty()) return;

  std::set<std::vector<std::uint64_t>> known;
  // A round is recognised by its order ids, so one that closed before and falls in the tail again
  // is not counted twice.
  for (const auto& r : s.rounds)
    if (!r.is_open && r.coin == coin) known.insert(r.order_ids);
  std::vector<data::RoundTrip> added;
  for (auto& r : data::closed_roundtrips(coin, tail))
    if (!known.contains(r.order_ids)) added.push_back(std::move(r));
  erase_if(s.rounds, [&](const data::RoundTrip& r) { return r.is_open && r.coin == coin; });

  auto& a = s.account;
  data::CoinSummary* summary = nullptr;
  for (auto& c : s.coin_summaries)
    if (c.coin == coin) summary = &c;
  for (const auto& r : added) {
    const double pnl = r.pnl.value_or(0.0);
    const bool win = pnl > 0;
    {
      const auto n = a.round_count;
      // Only the rate is stored, so the wins are recovered from it: 0.6 over 5 rounds gives 3, and
      // one more win makes 4 / 6. Rounding takes off the error of the stored fraction. A round
      // with a pnl of 0 is not a win.
      const double wins = std::round(a.win_rate.value_or(0.0) * static_cast<double>(n)) + (win ? 1 : 0);
      if (win)
        a.gross_win += pnl;
      else
        a.gross_loss += std::fabs(pnl);
      a.win_rate = wins / static_cast<double>(n + 1);
      a.round_count = n + 1;
      a.profit_factor = profit_factor(a.gross_win, a.gross_loss);
    }
    if (summary) {
      if (!summary->stats) summary->stats = data::AnalysisRoundStats{};
      auto& st = *summary->stats;
      const auto n = st.n;
      const double wins = std::round(st.win_rate * static_cast<double>(n)) + (win ? 1 : 0);
      // A missing or reversed time counts as a hold of 0 but still weighs in the mean.
      double hold = 0;
      if (r.opened_at_ms && r.closed_at_ms && *r.closed_at_ms >= *r.opened_at_ms)
        hold = static_cast<double>(*r.closed_at_ms - *r.opened_at_ms);
      // Running mean: 100 over 3 rounds and a new hold of 200 give 500 / 4 = 125.
      st.avg_duration_ms = (st.avg_duration_ms * static_cast<double>(n) + hold) / static_cast<double>(n + 1);
      if (win)
        st.gross_win += pnl;
      else
        st.gross_loss += std::fabs(pnl);
      st.win_rate = wins / static_cast<double>(n + 1);
      st.n = n + 1;
      st.profit_factor = profit_factor(st.gross_win, st.gross_loss);
    }
  }
  s.rounds.insert(s.rounds.end(), added.begin(), added.end());
  if (!a.win_rate) a.win_rate = 0.0;

  std::optional<data::PositionSnapshot> position;
  if (auto p = s.positions.find(std::string(coin)); p != s.positions.end()) position = p->second;
  // The old open round was removed above, so when nothing is open now the coin is left without
  // one.
  if (auto open = data::open_roundtrip(coin, tail, position)) s.rounds.push_back(std::move(*open));
}

}  // namespace

void rebuild_analysis_open_tail(SmartMoneySnapshot& s, std::string_view coin, std::uint64_t open_start_ms) {
  rebuild_open_tail_unsorted(s, coin, open_start_ms);
  data::sort_rounds(s.rounds);
}

// ---- live fills -------------------------------------------------------------------------

bool apply_analysis_fills(SmartMoneySnapshot& s, const std::vector<hl_common::types::Fill>& fills, bool recorded,
                          bool spot) {
  if (!s.analysis) return recorded;  // callers send only analysis snapshots here
  const std::uint64_t cutoff = s.analysis->cutoff_ms;
  std::vector<hl_common::types::Fill> kept;
  for (const auto& f : fills) {
    if (f.time <= cutoff) continue;
    const std::uint64_t id = data::fill_identity(f);
    if (!s.fill_ids.insert(id).second) continue;
    data::put_fill(s, id, data::compact_fill(f));
    kept.push_back(f);
  }
  if (kept.empty()) return recorded;
  if (spot) data::apply_live_spot_fill_balances(s, kept);

  std::vector<std::pair<std::string, std::uint64_t>> remembered;
  for (auto& [coin, orders] : data::build_orders_from_fills(kept)) {
    if (orders.empty()) continue;
    // Where the coin's open tail starts: its open round, else its first new order.
    auto start = earliest_open_round(s, coin);
    if (!start) start = std::ranges::min_element(orders, {}, &SmartOrder::time)->time;
    std::vector<SmartOrder> list;
    // The list leaves the map here and must be stored again below, or the coin would lose its
    // orders.
    if (auto it = s.orders_by_coin.find(coin); it != s.orders_by_coin.end()) list = it->second.take();
    std::vector<Delta> deltas;
    for (const auto& n : orders) {
      auto same = std::ranges::find(list, n.oid, &SmartOrder::oid);
      if (same != list.end()) {
        Delta d{*same, {}};
        // n holds only the new fills of the order, so it is added to the held one; d has already
        // copied the state before.
        merge_order(*same, n);
        d.current = *same;
        deltas.push_back(std::move(d));
      } else {
        list.push_back(n);
        deltas.push_back({std::nullopt, n});
      }
    }
    sort_by_first_fill(list);
    s.orders_by_coin[coin] = std::move(list);
    for (const auto& d : deltas) apply_order_delta(s, coin, d.previous, d.current);
    remembered.emplace_back(coin, *start);
  }
  for (const auto& [coin, start] : remembered) rebuild_open_tail_unsorted(s, coin, start);
  // refresh_spot_fill_rounds below sorts the rounds once for every coin.

  data::sort_coin_summaries(s.coin_summaries);
  s.account.coin_count = s.coin_summaries.size();
  s.account.total_pnl =
      s.account.unrealized_pnl ? std::optional<double>(*s.account.unrealized_pnl + s.account.net_pnl) : std::nullopt;
  data::refresh_spot_fill_rounds(s);
  data::refresh_twap_summary_rounds(s);
  data::reconcile_historical_order_statuses(s);
  return true;
}

// ---- live state of a fresh fetch --------------------------------------------------------

bool merge_analysis_live_tail(SmartMoneySnapshot& t, const SmartMoneySnapshot& src, const data::LiveStateChanges& ch) {
  if (ch.fills) {
    t.cached_fill_ids.insert_all(src.cached_fill_ids);
    t.raw_fill_count = std::max({t.raw_fill_count, src.raw_fill_count, std::uint64_t{t.cached_fill_ids.size()}});
    for (const auto& [id, f] : src.fills) data::add_fill(t, id, f);
    data::merge_live_spot_balance_authority(t, src);
    if (t.analysis) {
      const std::uint64_t cutoff = t.analysis->cutoff_ms;
      std::vector<std::pair<std::string, std::uint64_t>> remembered;
      for (const auto& [coin, incoming] : src.orders_by_coin) {
        std::vector<SmartOrder> list;
        const auto held = t.orders_by_coin.find(coin);
        if (held != t.orders_by_coin.end()) list = held->second.take();
        std::vector<Delta> deltas;
        for (const auto& o : incoming) {
          auto same = std::ranges::find(list, o.oid, &SmartOrder::oid);
          if (same != list.end()) {
            const auto nin = fill_count(o), nst = fill_count(*same);
            // Here the incoming order is a whole one, so the fuller of the two is kept instead of
            // adding them together. Merging the same source again changes no order: equal fills
            // and equal size make no delta.
            if (nin > nst || (nin == nst && o.sz > same->sz)) {
              deltas.push_back({*same, o});
              *same = o;
            }
          } else if (o.time > cutoff) {
            // An order up to the cutoff that the held list lacks is left out, as the run's totals
            // are taken to cover that time.
            list.push_back(o);
            deltas.push_back({std::nullopt, o});
          }
        }
        sort_by_first_fill(list);
        // A held list was taken out above and goes back even when empty; a coin not held gets an
        // entry only if it has orders.
        if (held != t.orders_by_coin.end() || !list.empty()) t.orders_by_coin[coin] = std::move(list);
        apply_deltas(t, coin, deltas, remembered);
      }
      // refresh_spot_fill_rounds below sorts the rounds once for every coin.
      for (const auto& [coin, start] : remembered) rebuild_open_tail_unsorted(t, coin, start);
    }
    t.fill_ids.insert_all(src.fill_ids);
    data::refresh_spot_fill_rounds(t);
  }
  if (ch.positions) {
    t.positions = src.positions;
    // Spot rows are kept and the others replaced, so a position update leaves the spot value
    // alone.
    std::erase_if(t.asset_summaries, [](const data::AssetSummaryRow& r) { return r.label != "Spot 资产"; });
    for (const auto& r : src.asset_summaries)
      if (r.label != "Spot 资产") t.asset_summaries.push_back(r);
  }
  if (ch.orders) {
    t.open_orders = src.open_orders;
    data::merge_historical_order_rows(t.historical_orders, src.historical_orders);
  }
  if (ch.ledger) merge_funding_ledger_rows(t.ledger_rows, src.ledger_rows);
  if (ch.market_contexts) data::merge_live_market_contexts(t, src.positions);
  if (t.perp_dexes.empty()) t.perp_dexes = src.perp_dexes;
  if (t.market_universes.empty()) t.market_universes = src.market_universes;
  if (ch.fills || ch.positions || ch.market_contexts) data::overlay_analysis_positions(t);
  return data::reconcile_historical_order_statuses(t);
}

}  // namespace quillmarch::smart_money::live
