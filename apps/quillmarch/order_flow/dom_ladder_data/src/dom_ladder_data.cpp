/*
 * Adds trades to a volume map and a print deque, and turns both, together with a grouped book,
 * into a window of rows around a moving centre. Pruning by time touches the deque alone, so a
 * row's volume can exceed the sum of its buy and sell prints. push_trade and build both rekey
 * first, since the map's keys mean nothing without the step they were made with. build settles the
 * centre before it lays out a row, because depth and prints are placed by their offset from the
 * top tick.
 */
#include <algorithm>
#include <cmath>

#include <quillmarch/dom_ladder_data.hpp>

namespace quillmarch::dom_ladder_data {

using orderbook_flow::shift_index;
using orderbook_flow::Side;

std::optional<std::int64_t> tick_of(double price, double step) {
  return orderbook_flow::bucket_of(price, step, Side::Bid);
}

void Ladder::rekey(double step) {
  if (step == volume_step_) return;
  // Each old tick goes back to its price and is floored on the new step, with ticks that meet
  // summed: 99995 and 99997 at 0.01 both land on 9999 at 0.1. A tick out of range at the new step
  // is dropped.
  if (!volume.empty() && volume_step_ > 0) {
    std::unordered_map<std::int64_t, double> moved;
    moved.reserve(volume.size());
    for (const auto& [tick, v] : volume)
      if (const auto t = tick_of(static_cast<double>(tick) * volume_step_, step)) moved[*t] += v;
    volume = std::move(moved);
  }
  volume_step_ = step;
}

void Ladder::push_trade(const LadderTrade& trade, double step) {
  // Written as a negation so that a NaN step is refused too. A non-finite size would spoil the
  // tick's running total until the next reset.
  if (!(step > 0) || !std::isfinite(trade.size)) return;
  const auto tick = tick_of(trade.price, step);
  if (!tick) return;
  rekey(step);
  volume[*tick] += trade.size;
  trades.push_back(trade);
  while (trades.size() > kMaxTrades) trades.pop_front();
}

void Ladder::prune_before(std::uint64_t threshold) {
  std::erase_if(trades, [threshold](const LadderTrade& t) { return t.time < threshold; });
}

void Ladder::scroll(std::int64_t rows) {
  if (centre) centre = shift_index(*centre, rows);
}

void Ladder::reset() {
  centre.reset();
  trades.clear();
  volume.clear();
}

std::vector<LadderRow> Ladder::build(std::span<const FlowLevel> bids, std::span<const FlowLevel> asks, std::size_t rows,
                                     std::uint64_t now_ms, double step) {
  std::vector<LadderRow> out;
  if (!(step > 0) || !std::isfinite(step) || rows == 0) return out;
  rekey(step);
  // The subtraction is unsigned: without the guard, a clock below the retention would wrap to a
  // huge threshold and drop the prints.
  prune_before(now_ms > retention_ms ? now_ms - retention_ms : 0);

  const auto first_tick = [&](std::span<const FlowLevel> side) -> std::optional<std::int64_t> {
    // Relies on levels coming best first; the first one with a valid tick counts as the best
    // price.
    for (const auto& l : side)
      if (const auto t = tick_of(l.price, step)) return t;
    return std::nullopt;
  };
  const auto best_bid = first_tick(bids);
  const auto best_ask = first_tick(asks);
  const auto half = static_cast<std::int64_t>(std::min<std::size_t>(rows / 2, 1'000'000));
  const std::int64_t margin = edge_margin;
  const auto inside = [&](std::int64_t t) {
    // Both bounds are exclusive. Centre 101 with 31 rows and margin 5 gives 91 and 111, so 110 is
    // inside and 111 is not.
    const std::int64_t lo = shift_index(shift_index(*centre, -half), margin);
    const std::int64_t hi = shift_index(shift_index(*centre, half), -margin);
    return lo < t && t < hi;
  };
  if (best_bid && best_ask) {
    if (!centre || !inside(*best_bid) || !inside(*best_ask)) centre = (*best_bid + *best_ask) / 2;
  } else if (best_bid) {
    if (!centre || !inside(*best_bid)) centre = *best_bid;
  } else if (best_ask) {
    if (!centre || !inside(*best_ask)) centre = *best_ask;
  } else if (!centre) {
    return out;
  }

  const std::int64_t top = shift_index(*centre, half);
  out.resize(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    LadderRow& r = out[i];
    r.tick = shift_index(top, -static_cast<std::int64_t>(i));
    r.price = static_cast<double>(r.tick) * step;
    if (const auto it = volume.find(r.tick); it != volume.end()) r.volume = it->second;
    r.best_bid = best_bid && r.tick == *best_bid;
    r.best_ask = best_ask && r.tick == *best_ask;
  }
  // Only ticks inside the window matter: everything is placed by its offset from the top row,
  // which keeps a build linear and free of hashing per trade.
  const auto slot = [&](std::optional<std::int64_t> t) -> LadderRow* {
    if (!t || *t > top) return nullptr;
    const std::int64_t off = top - *t;
    return off < static_cast<std::int64_t>(rows) ? &out[static_cast<std::size_t>(off)] : nullptr;
  };
  struct Depth {
    double size = 0, delta = 0;
  };
  std::vector<Depth> bid_at(rows), ask_at(rows);
  // Levels are assigned, not summed, so if two share a tick the later one stands.
  for (const auto& l : bids)
    if (LadderRow* r = slot(tick_of(l.price, step)))
      bid_at[static_cast<std::size_t>(r - out.data())] = {l.size, l.delta};
  for (const auto& l : asks)
    if (LadderRow* r = slot(tick_of(l.price, step)))
      ask_at[static_cast<std::size_t>(r - out.data())] = {l.size, l.delta};
  for (std::size_t i = 0; i < rows; ++i) {
    out[i].bid = bid_at[i].size;
    out[i].ask = ask_at[i].size;
    out[i].delta = bid_at[i].size > 0 ? bid_at[i].delta : ask_at[i].delta;
  }
  for (const auto& t : trades) {
    if (LadderRow* r = slot(tick_of(t.price, step))) (t.buy ? r->buy : r->sell) += t.size;
  }
  return out;
}

}  // namespace quillmarch::dom_ladder_data
