#include <quillmarch/smart_money/chart_overlay.hpp>

#include <algorithm>
#include <span>

namespace quillmarch::smart_money {

kline_overlay::Round chart_round(const data::RoundTrip& round) {
  kline_overlay::Round r;
  r.coin = round.coin;
  r.opened_at_ms = round.opened_at_ms;
  r.closed_at_ms = round.closed_at_ms;
  r.entry_px = round.entry_px;
  r.exit_px = round.exit_px;
  r.pnl = round.pnl;
  r.order_ids = round.order_ids;
  r.is_open = round.is_open;
  r.partial = round.partial;
  r.twap_summary = round.twap_summary;
  r.is_long = round.is_long;
  return r;
}

kline_overlay::Order chart_order(const data::SmartOrder& order) {
  kline_overlay::Order o;
  o.time = order.time;
  o.coin = order.coin;
  o.oid = order.oid;
  o.side = order.side;
  o.direction = order.direction;
  o.px = order.px;
  o.sz = order.sz;
  o.start_position = order.start_position;
  return o;
}

kline_overlay::RoundFocus chart_focus(const SmartMoneyRoundFocus& focus) {
  return {focus.span_start_ms, focus.span_end_ms, focus.wallet, focus.note, focus.coin, focus.order_ids};
}

kline_overlay::OrderFocus chart_focus(const SmartMoneyOrderFocus& focus) {
  return {focus.wallet, focus.note, focus.coin, focus.time_ms, focus.oid};
}

namespace {

template <class To, class From, class Convert>
std::vector<To> converted(std::span<const From> from, Convert convert) {
  std::vector<To> out;
  out.reserve(from.size());
  for (const auto& x : from) out.push_back(convert(x));
  return out;
}

template <class T>
std::span<const T> items(const std::shared_ptr<const std::vector<T>>& list) {
  return list ? std::span<const T>(*list) : std::span<const T>();
}

// The fields `chart_round` and `chart_order` copy, compared without making the records.
bool same(const kline_overlay::Round& c, const data::RoundTrip& r) {
  return c.coin == r.coin && c.opened_at_ms == r.opened_at_ms && c.closed_at_ms == r.closed_at_ms &&
         c.entry_px == r.entry_px && c.exit_px == r.exit_px && c.pnl == r.pnl && c.order_ids == r.order_ids &&
         c.is_open == r.is_open && c.partial == r.partial && c.twap_summary == r.twap_summary && c.is_long == r.is_long;
}
bool same(const kline_overlay::Order& c, const data::SmartOrder& o) {
  return c.time == o.time && c.coin == o.coin && c.oid == o.oid && c.side == o.side && c.direction == o.direction &&
         c.px == o.px && c.sz == o.sz && c.start_position == o.start_position;
}

// The list made before when it is still held and equal to `from`, else `from` converted (and
// remembered).
template <class To, class From, class Convert>
std::shared_ptr<const std::vector<To>> reused(std::span<const From> from, std::weak_ptr<const std::vector<To>>& last,
                                              Convert convert) {
  if (auto was = last.lock(); was && std::equal(was->begin(), was->end(), from.begin(), from.end(),
                                                [](const To& c, const From& x) { return same(c, x); }))
    return was;
  auto made = std::make_shared<const std::vector<To>>(converted<To>(from, convert));
  last = made;
  return made;
}

}  // namespace

kline_overlay::Overlay chart_overlay(const SmartMoneyChartOverlay& overlay) {
  kline_overlay::Overlay out;
  out.wallet = overlay.wallet;
  out.note = overlay.note;
  out.rounds = converted<kline_overlay::Round>(items(overlay.rounds), chart_round);
  for (const auto& [coin, orders] : overlay.orders_by_coin)
    out.orders_by_coin.emplace(coin, converted<kline_overlay::Order>(items(orders), chart_order));
  if (overlay.focus) out.focus = chart_focus(*overlay.focus);
  return out;
}

kline_overlay::Overlay ChartOverlayConverter::operator()(const SmartMoneyChartOverlay& overlay) {
  kline_overlay::Overlay out;
  out.wallet = overlay.wallet;
  out.note = overlay.note;

  const std::span<const data::RoundTrip> rounds = items(overlay.rounds);
  const std::size_t chunks = (rounds.size() + kRoundChunk - 1) / kRoundChunk;
  rounds_.resize(chunks);
  std::vector<kline_overlay::ChunkedList<kline_overlay::Round>::Chunk> made(chunks);
  for (std::size_t k = 0; k < chunks; ++k) {  // k counts from the oldest chunk
    const std::size_t end = rounds.size() - k * kRoundChunk;
    const std::size_t begin = end > kRoundChunk ? end - kRoundChunk : 0;
    made[chunks - 1 - k] = reused<kline_overlay::Round>(rounds.subspan(begin, end - begin), rounds_[k], chart_round);
  }
  out.rounds = kline_overlay::ChunkedList<kline_overlay::Round>(std::move(made));

  decltype(orders_) kept;
  for (const auto& [coin, orders] : overlay.orders_by_coin) {
    auto& last = kept[coin];
    if (auto it = orders_.find(coin); it != orders_.end()) last = std::move(it->second);
    auto list = reused<kline_overlay::Order>(items(orders), last, chart_order);
    out.orders_by_coin.emplace(coin, list->empty() ? kline_overlay::SharedList<kline_overlay::Order>()
                                                   : kline_overlay::SharedList<kline_overlay::Order>(std::move(list)));
  }
  orders_ = std::move(kept);
  if (overlay.focus) out.focus = chart_focus(*overlay.focus);
  return out;
}
}  // namespace quillmarch::smart_money
