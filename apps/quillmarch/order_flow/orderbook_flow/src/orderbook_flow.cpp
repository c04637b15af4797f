/*
 * Turns raw book and trade records into the numbers an order-book panel draws. Text prices and
 * sizes are parsed and filtered first, then book levels are grouped into integer buckets of one
 * price step, and every later stage finds a level again by recomputing its bucket from its price.
 * Size changes come from comparing buckets with the sizes kept from the previous call, so grouping
 * has to run before the delta and heat passes, with the same step. Heat rests on a separate list
 * of trades, weighted afresh on each pass.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <decimal/decimal.hpp>
#include <quillmarch/orderbook_flow.hpp>
#include <saturating/saturating.hpp>
#include <self_tick_lot/format.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::orderbook_flow {

namespace {

// The finite check is separate from parsing because a parsed double can still be infinite or NaN,
// which would spread through every sum built on it.
std::optional<double> finite_number(std::string_view text) {
  const auto v = decimal::parse_f64(unicode_text::trim(text));
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

bool readable(const hl_wss_l2book::WsLevel& l) { return finite_number(l.px) && finite_number(l.sz); }

}  // namespace

orderbook_data::BookView checked_view(const hl_wss_l2book::WsBook& book, std::size_t max_levels) {
  const bool clean = std::all_of(book.levels.begin(), book.levels.end(),
                                 [](const auto& side) { return std::all_of(side.begin(), side.end(), readable); });
  // The usual case passes the book on without copying its levels.
  if (clean) return orderbook_data::map_book(book, max_levels);
  hl_wss_l2book::WsBook kept;
  kept.coin = book.coin;
  kept.time = book.time;
  // Keeping the number of sides preserves their positions, even when a side loses all its levels.
  kept.levels.resize(book.levels.size());
  // The limit counts readable levels only: with a maximum of 2 and an unreadable second level, the
  // first and third are kept.
  for (std::size_t s = 0; s < book.levels.size(); ++s)
    for (const auto& l : book.levels[s])
      if (readable(l) && kept.levels[s].size() < max_levels) kept.levels[s].push_back(l);
  return orderbook_data::map_book(kept, max_levels);
}

std::optional<std::pair<double, double>> trade_numbers(const hl_wss_trades::Trade& trade) {
  const auto px = finite_number(trade.px);
  const auto sz = finite_number(trade.sz);
  if (!px || !sz) return std::nullopt;
  return std::pair{*px, *sz};
}

double pg_multiplier(std::size_t pg_index) { return kPgMultipliers[std::min<std::size_t>(pg_index, 6)]; }

std::optional<double> reference_price(const orderbook_data::BookView& book) {
  // The fallbacks read the front entry as the best one, so they rely on each side being ordered
  // best first.
  if (book.mid) return book.mid;
  if (!book.bids.empty()) return book.bids.front().first;
  if (!book.asks.empty()) return book.asks.front().first;
  return std::nullopt;
}

std::uint32_t price_decimals(const orderbook_data::BookView* book, std::uint32_t sz_decimals, bool spot) {
  if (book)
    if (const auto ref = reference_price(*book)) return self_tick_lot::display_decimals(sz_decimals, spot, *ref);
  const std::uint32_t max = spot ? 8 : 6;
  // The comparison comes first because the subtraction is unsigned and would wrap: 9 size decimals
  // on a perpetual give 0, 2 on a spot market give 8 − 2 = 6.
  return sz_decimals >= max ? 0 : max - sz_decimals;
}

double grouping_step(std::size_t pg_index, std::uint32_t price_decimals) {
  return pg_multiplier(pg_index) * std::pow(10.0, -static_cast<double>(price_decimals));
}

std::optional<std::uint32_t> next_round_dp(std::optional<std::uint32_t> round_dp, std::uint32_t sz_decimals) {
  if (!round_dp) return 0u;
  // With 3 size decimals the cycle runs off, 0, 1, 2, off; the market's own 3 is what off already
  // shows.
  if (*round_dp + 1 < sz_decimals) return *round_dp + 1;
  return std::nullopt;
}

std::uint32_t size_decimals(std::optional<std::uint32_t> round_dp, std::uint32_t sz_decimals) {
  return round_dp ? std::min(*round_dp, sz_decimals) : sz_decimals;
}

std::optional<std::int64_t> bucket_of(double price, double step, Side side) {
  // The 1e-9 absorbs division error at bucket edges: 0.3 / 0.1 is 2.9999999999999996 in doubles,
  // and a bare floor would give 2 instead of 3. It also lets a price rebuilt as step × index
  // return to its own bucket, which the delta lookup needs.
  const double q = side == Side::Bid ? std::floor(price / step + 1e-9) : std::ceil(price / step - 1e-9);
  if (!std::isfinite(q)) return std::nullopt;
  // A finite quotient can still exceed 64 bits, so the conversion saturates and the limit check
  // then rejects it.
  const auto i = saturating::cast<std::int64_t>(q);
  if (i > kIndexLimit || i < -kIndexLimit) return std::nullopt;
  return i;
}

std::int64_t shift_index(std::int64_t index, std::int64_t by) {
  std::int64_t out;
  // A sum overflows only when both operands have the same sign, so the sign of the shift alone
  // tells which limit applies.
  if (__builtin_add_overflow(index, by, &out)) out = by > 0 ? kIndexLimit : -kIndexLimit;
  return std::clamp(out, -kIndexLimit, kIndexLimit);
}

std::vector<FlowLevel> group_side(std::span<const std::pair<double, double>> levels, Side side, std::size_t max_levels,
                                  double step) {
  std::vector<FlowLevel> out;
  // Written as a negated comparison so that a NaN step is refused too.
  if (!(step > 0) || !std::isfinite(step) || max_levels == 0) return out;
  // A book side has a few dozen levels at most: a flat list beats a hash map here.
  std::vector<std::pair<std::int64_t, double>> sums;
  sums.reserve(levels.size());
  for (const auto& [price, size] : levels) {
    if (!std::isfinite(size)) continue;
    const auto b = bucket_of(price, step, side);
    if (!b) continue;
    auto it = std::find_if(sums.begin(), sums.end(), [&](const auto& s) { return s.first == *b; });
    if (it == sums.end())
      sums.emplace_back(*b, size);
    else
      it->second += size;
  }
  if (side == Side::Bid)
    std::sort(sums.begin(), sums.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  else
    std::sort(sums.begin(), sums.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The cut comes after grouping and sorting, so each kept bucket holds the sizes of all its
  // levels, whatever their order in the input.
  const std::size_t n = std::min(max_levels, sums.size());
  out.reserve(n);
  double cum = 0, cum_notional = 0;
  for (std::size_t i = 0; i < n; ++i) {
    FlowLevel l;
    l.price = step * static_cast<double>(sums[i].first);
    l.size = sums[i].second;
    cum += l.size;
    // Notional uses the bucket's price, not the raw prices that fell into it.
    cum_notional += l.price * l.size;
    l.cum_size = cum;
    l.cum_notional = cum_notional;
    out.push_back(l);
  }
  return out;
}

namespace {

DeltaTracker::Sizes snapshot(const std::vector<FlowLevel>& levels, Side side, double step) {
  DeltaTracker::Sizes out;
  out.reserve(levels.size());
  for (const auto& l : levels)
    if (const auto b = bucket_of(l.price, step, side)) out[*b] = l.size;  // a later level wins
  return out;
}

}  // namespace

void DeltaTracker::fill(std::vector<FlowLevel>& levels, const Sizes& previous, Side side, double step) {
  for (auto& l : levels) {
    // A level that vanished gets no entry here, since only the current levels are visited.
    if (previous.empty()) {
      l.delta = l.size;
      continue;
    }
    const auto b = bucket_of(l.price, step, side);
    const auto it = b ? previous.find(*b) : previous.end();
    l.delta = l.size - (it == previous.end() ? 0.0 : it->second);
  }
}

void DeltaTracker::apply(std::vector<FlowLevel>& bids, std::vector<FlowLevel>& asks, double step) {
  // The snapshots hold sizes by bucket, not by row, so a level is still matched after rows above
  // it appear or go.
  Sizes new_bids = snapshot(bids, Side::Bid, step);
  Sizes new_asks = snapshot(asks, Side::Ask, step);
  // Buckets of two steps are different prices: a new step starts over as a reset would.
  if (primed_ && step == step_) {
    fill(bids, bids_, Side::Bid, step);
    fill(asks, asks_, Side::Ask, step);
  } else {
    for (auto& l : bids) l.delta = 0;
    for (auto& l : asks) l.delta = 0;
  }
  // Stored only after both fills, which still need the previous sizes; storing earlier would
  // compare the book with itself and make every delta 0.
  bids_ = std::move(new_bids);
  asks_ = std::move(new_asks);
  step_ = step;
  primed_ = true;
}

void DeltaTracker::clear() {
  bids_.clear();
  asks_.clear();
  step_ = 0;
  primed_ = false;
}

std::string fmt_delta_at(std::uint32_t size_decimals, bool notional, double delta, double price) {
  // NaN compares false with the threshold below, so it has to be caught here.
  if (!std::isfinite(delta)) return {};
  const std::uint32_t decimals = std::min<std::uint32_t>(size_decimals, 3);
  // Hides a change that would round to a signed zero: at 3 decimals the bound is 0.0005, so 0.0004
  // gives no text. The bound applies to the size change even when the notional is shown.
  if (std::fabs(delta) < 0.5 * std::pow(10.0, -static_cast<double>(decimals))) return {};
  const std::string magnitude = notional ? self_tick_lot::format_compact(std::fabs(delta * price))
                                         : self_tick_lot::format_size(decimals, std::fabs(delta));
  return (delta > 0 ? "+" : "-") + magnitude;
}

double big_threshold(std::span<const FlowLevel> bids, std::span<const FlowLevel> asks) {
  const std::size_t n = bids.size() + asks.size();
  if (n <= 4) return std::numeric_limits<double>::infinity();
  std::vector<double> sizes;
  sizes.reserve(n);
  for (const auto& l : bids) sizes.push_back(l.size);
  for (const auto& l : asks) sizes.push_back(l.size);
  // For 24 levels, 0.9 × 24 = 21.6 selects index 21; for 5 to 10 levels the index is the last, so
  // only the largest size qualifies.
  const std::size_t k = std::min(n - 1, static_cast<std::size_t>(std::floor(0.9 * static_cast<double>(n))));
  // Places just the k-th smallest element, which is cheaper than a full sort; the rest stays in no
  // particular order.
  std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(k), sizes.end());
  return sizes[k];
}

void TradeHeat::push(const HeatTrade& trade) {
  trades.push_back(trade);
  while (trades.size() > kMaxTrades) trades.pop_front();
}

void TradeHeat::prune(std::uint64_t now_ms) {
  // Tripling a huge window would overflow, so the span saturates, and the cutoff below then
  // becomes 0 and keeps everything.
  const std::uint64_t span = window_ms > std::numeric_limits<std::uint64_t>::max() / 3
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : 3 * window_ms;
  const std::uint64_t cutoff = now_ms > span ? now_ms - span : 0;
  // Scans the whole list instead of stopping at the first recent trade, so trades need not arrive
  // in time order.
  std::erase_if(trades, [cutoff](const HeatTrade& t) { return t.time < cutoff; });
}

void TradeHeat::apply(std::vector<FlowLevel>& bids, std::vector<FlowLevel>& asks, std::uint64_t now_ms,
                      double step) const {
  const auto zero = [&] {
    for (auto& l : bids) l.heat = 0;
    for (auto& l : asks) l.heat = 0;
  };
  // Heat is cleared on the early exits too, so rows reused from an earlier pass don't keep old
  // values.
  if (trades.empty() || !(step > 0)) return zero();
  const double window = static_cast<double>(std::max<std::uint64_t>(window_ms, 1));
  std::unordered_map<std::int64_t, double> weights;
  weights.reserve(256);
  for (const auto& t : trades) {
    const auto b = bucket_of(t.price, step, Side::Bid);
    if (!b || !std::isfinite(t.size)) continue;
    // A trade stamped later than now counts as age 0; the unsigned subtraction would otherwise
    // wrap to an enormous age.
    const std::uint64_t age = now_ms > t.time ? now_ms - t.time : 0;
    // A trade one window old weighs e^-1, about 0.37 of its size; at three windows, where prune
    // drops it, about 0.05.
    weights[*b] += t.size * std::exp(-static_cast<double>(age) / window);
  }
  double peak = 0;
  // The peak covers all traded buckets, also those with no row, so the hottest visible level can
  // stay below 1.
  for (const auto& [b, w] : weights) peak = std::max(peak, w);
  if (!(peak > 0)) return zero();
  const auto at = [&](std::optional<std::int64_t> b) {
    if (!b) return 0.0;
    const auto it = weights.find(*b);
    return it == weights.end() ? 0.0 : it->second;
  };
  const auto set = [&](FlowLevel& l) {
    const double h = std::max(at(bucket_of(l.price, step, Side::Bid)), at(bucket_of(l.price, step, Side::Ask)));
    l.heat = static_cast<float>(std::clamp(h / peak, 0.0, 1.0));
  };
  for (auto& l : bids) set(l);
  for (auto& l : asks) set(l);
}

}  // namespace quillmarch::orderbook_flow
