// A tracked wallet's rounds and orders over the chart: the overlay and focus the Smart Money
// panels send (in the chart's own kline_overlay records), the framing of a focused round or
// order, and the round spans and order markers the painter draws, cached under the overlay
// revision.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>

#include <quillmarch/kline_panel.hpp>
#include <unicode_text/unicode_text.hpp>

#include "panel_internal.hpp"

namespace quillmarch::kline_panel {

using namespace detail;
using kline_overlay::Order;
using kline_overlay::OrderFocus;
using kline_overlay::Round;
using kline_overlay::RoundFocus;
using kline_render::OrderMarker;
using kline_render::RoundSpan;

namespace {

// Rejects NaN and infinities as well as zero and negatives, so a price that passes can be averaged
// and plotted.
bool positive_finite(double v) { return std::isfinite(v) && v > 0; }

// Overlay times are unsigned and candle times signed. A value above the signed maximum is capped
// there, since a plain cast would turn a far-future time into a negative one.
std::int64_t to_i64(std::uint64_t v) {
  return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(v);
}
// The way back from candle time to overlay time: negatives become 0 rather than wrapping to a huge
// value.
std::uint64_t to_u64(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// With no wallet set yet the answer is false, so the first wallet to arrive counts as a change.
// Letter case is ignored: "0xAB" and "0xab" are one wallet.
bool same_wallet(const std::optional<std::string>& current, std::string_view wallet) {
  return current && unicode_text::equal_ascii_nocase(*current, wallet);
}

// Times are compared as optionals, so an open round matches only a focus that has no end either. A
// focus with no order ids matches on coin and times alone.
bool matches_focus(const Round& r, const RoundFocus& f) {
  return r.coin == f.coin && r.opened_at_ms == f.span_start_ms && r.closed_at_ms == f.span_end_ms &&
         (f.order_ids.empty() || f.order_ids == r.order_ids);
}

// Fixed notation with 1, 2 or 4 decimals by size; below 0.1 the mantissa with 4 decimals and
// a bare exponent (0.012345 gives "1.2345e-2").
std::string printed(std::chars_format format, int precision, double p) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, p, format, precision);
  // A fixed value too long for the buffer, such as 1e100, gives an empty string, not a truncated
  // number.
  return std::string(buf, r.ec == std::errc() ? r.ptr : buf);
}

std::string marker_price(double p) {
  if (p >= 1000) return printed(std::chars_format::fixed, 1, p);
  if (p >= 10) return printed(std::chars_format::fixed, 2, p);
  if (p >= 0.1) return printed(std::chars_format::fixed, 4, p);
  const std::string s = printed(std::chars_format::scientific, 4, p);
  const auto e = s.find('e');
  if (e == std::string::npos) return s;
  std::string exp = s.substr(e + 1);
  bool negative = false;
  // The library writes a sign and at least two exponent digits ("1.2345e-02"), so both the sign
  // and the zero padding have to be taken apart here.
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
    negative = exp[0] == '-';
    exp.erase(0, 1);
  }
  // "02" becomes "2"; an exponent of nothing but zeros, as for a price of 0, becomes a single "0".
  const auto nz = exp.find_first_not_of('0');
  exp = nz == std::string::npos ? "0" : exp.substr(nz);
  return s.substr(0, e) + "e" + (negative ? "-" : "") + exp;
}

// substr stops at the end of s, so a text shorter than the prefix just compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

// ---- focus and overlay ------------------------------------------------------------------------

void KlinePanel::invalidate_smart_money_visuals() {
  // Neither cache has the focus in its key, so any change to the rounds, the orders, round_focus
  // or order_focus must come through here, or the painter keeps getting the old highlights.
  ++overlay_revision;
  round_cache.reset();
  marker_cache.reset();
}

// Each step returns at once unless a focus for the current coin is still pending, so repeated
// calls do no harm.
void KlinePanel::retry_smart_money_focus() {
  try_focus_smart_money_round();
  try_focus_smart_money_order();
}

// Returns true only when the view has moved; on false the caller keeps its focus pending and tries
// again later. That happens while history is still being fetched back to the target, and also when
// the target starts after the newest bar or there are no bars.
bool KlinePanel::frame_target(std::int64_t from, std::int64_t to) {
  const std::int64_t t = from;
  // Once no older history remains the oldest candles are as close as the chart gets.
  const bool covered = (!candles->empty() && t >= candles->front().open_time_ms) ||
                       (oldest_history_ms && t >= *oldest_history_ms) || history_exhausted;
  if (covered) return set_visible_window_around(from, to);
  // Several targets may be waiting at once; the earliest is kept, because history that reaches it
  // covers the later ones too.
  history_target_ms = history_target_ms ? std::min(*history_target_ms, t) : t;
  history_exhausted = false;
  fetch_more_history();
  return false;
}

// A round focus and an order focus exclude each other here: taking the round drops both the shown
// and the pending order focus.
void KlinePanel::set_smart_money_focus(const RoundFocus& focus) {
  if (!same_wallet(smart_money_address, focus.wallet)) {
    smart_money_address = focus.wallet;
    smart_money_note = focus.note;
  }
  // Two copies with different lives: round_focus drives the highlight at once, while the pending
  // one lasts until the round is in the overlay and the candles reach back to it.
  pending_round_focus = focus;
  order_focus.reset();
  pending_order_focus.reset();
  round_focus = focus;
  invalidate_smart_money_visuals();
  try_focus_smart_money_round();
  host_.repaint();
}

// Moves a pending focus to framed_round_focus once its round can be brought into view. It changes
// nothing while the chart shows another coin, so the focus waits for its own.
void KlinePanel::try_focus_smart_money_round() {
  if (!pending_round_focus || pending_round_focus->coin != coin) return;
  // This refers into pending_round_focus, so it must not be used once that has been moved from
  // below.
  const auto& f = *pending_round_focus;
  const auto it = std::find_if(overlay_rounds.begin(), overlay_rounds.end(), [&](const Round& r) {
    // Here the order ids must be equal; an empty list is no wildcard as it is in matches_focus.
    return r.coin == f.coin && r.opened_at_ms == f.span_start_ms && r.closed_at_ms == f.span_end_ms &&
           r.order_ids == f.order_ids;
  });
  // A round with no known start has nothing to frame, and its focus stays pending.
  if (it == overlay_rounds.end() || !it->opened_at_ms) return;
  const std::int64_t from = to_i64(*it->opened_at_ms);
  const auto& bars = shown();
  // A round without a close runs to the newest shown bar, or shrinks to its own start when there
  // are no bars.
  const std::int64_t to = it->closed_at_ms ? to_i64(*it->closed_at_ms) : bars.empty() ? from : bars.back().open_time_ms;
  if (frame_target(from, to)) {
    // The framed focus is remembered so that set_smart_money_overlay can tell a resend from a new
    // request. Moving from an optional leaves it engaged, hence the explicit reset after it.
    framed_round_focus = std::move(pending_round_focus);
    pending_round_focus.reset();
  }
}

// Any round focus stays in place for now; try_focus_smart_money_order replaces it once it finds
// the round the order belongs to.
void KlinePanel::set_smart_money_order_focus(const OrderFocus& focus) {
  if (!same_wallet(smart_money_address, focus.wallet)) {
    smart_money_address = focus.wallet;
    smart_money_note = focus.note;
  }
  pending_order_focus = focus;
  order_focus = focus;
  invalidate_smart_money_visuals();
  try_focus_smart_money_order();
  host_.repaint();
}

void KlinePanel::try_focus_smart_money_order() {
  if (!pending_order_focus || pending_order_focus->coin != coin) return;
  const OrderFocus f = *pending_order_focus;
  // Takes the first round in list order that either lists the order id or spans the order's time,
  // both ends included. With a round from 1000 to 5000, an unlisted order at 5000 still belongs to
  // it; a round without a close has no upper limit.
  const auto it = std::find_if(overlay_rounds.begin(), overlay_rounds.end(), [&](const Round& r) {
    if (r.coin != f.coin) return false;
    if (std::find(r.order_ids.begin(), r.order_ids.end(), f.oid) != r.order_ids.end()) return true;
    return r.opened_at_ms && to_i64(*r.opened_at_ms) <= f.time_ms &&
           !(r.closed_at_ms && to_i64(*r.closed_at_ms) < f.time_ms);
  });
  if (it == overlay_rounds.end()) {
    // With no round to show, the order's own moment is framed. The window has no width, but
    // set_visible_window_around still shows 24 bars, or all of them when there are fewer.
    if (frame_target(f.time_ms, f.time_ms)) pending_order_focus.reset();
    return;
  }
  // The ids of a TWAP summary are left out, so smart_money_markers picks out its orders by the
  // time window and not by id.
  RoundFocus rf{it->opened_at_ms, it->closed_at_ms, f.wallet,
                f.note,           it->coin,         it->twap_summary ? std::vector<std::uint64_t>{} : it->order_ids};
  // The highlight is set before framing is tried, so the round stands out even while older candles
  // are still on their way.
  round_focus = rf;
  invalidate_smart_money_visuals();
  if (!it->opened_at_ms) return;
  const std::int64_t from = to_i64(*it->opened_at_ms);
  const auto& bars = shown();
  const std::int64_t to = it->closed_at_ms ? to_i64(*it->closed_at_ms) : bars.empty() ? from : bars.back().open_time_ms;
  if (frame_target(from, to)) {
    framed_round_focus = std::move(rf);
    pending_order_focus.reset();
  }
}

void KlinePanel::set_smart_money_overlay(kline_overlay::Overlay overlay) {
  // Must be worked out before the next line overwrites the address it compares with.
  const bool wallet_changed = !same_wallet(smart_money_address, overlay.wallet);
  smart_money_address = std::move(overlay.wallet);
  smart_money_note = std::move(overlay.note);
  overlay_rounds = std::move(overlay.rounds);
  overlay_orders = std::move(overlay.orders_by_coin);
  auto& focus = overlay.focus;
  invalidate_smart_money_visuals();
  // An overlay without a focus ends the round focus, but an order focus outlives it as long as the
  // wallet is the same.
  if (!focus) {
    round_focus.reset();
    pending_round_focus.reset();
    history_target_ms.reset();
    if (wallet_changed) {
      order_focus.reset();
      pending_order_focus.reset();
      framed_round_focus.reset();
    }
  } else {
    order_focus.reset();
    pending_order_focus.reset();
    // A periodic resend of the same focus keeps the user's view.
    if (framed_round_focus == focus && pending_round_focus != focus)
      pending_round_focus.reset();
    else
      pending_round_focus = focus;
    // Comes after the comparisons above because it empties the incoming focus. A focus that is
    // still pending stays so even if it was framed before, so a resend cannot cancel a fresh
    // request for the same round.
    round_focus = std::move(focus);
    try_focus_smart_money_round();
  }
  host_.repaint();
}

// Forgetting framed_round_focus matters: otherwise the same focus sent after a clear would pass
// for a resend and not be framed.
void KlinePanel::clear_smart_money_overlay() {
  smart_money_address.reset();
  smart_money_note.reset();
  overlay_rounds.clear();
  overlay_orders.clear();
  round_focus.reset();
  order_focus.reset();
  pending_round_focus.reset();
  pending_order_focus.reset();
  framed_round_focus.reset();
  history_target_ms.reset();
  invalidate_smart_money_visuals();
  host_.repaint();
}

// Returns the buy flag and the below flag, worked out separately. Whole names are tested before
// prefixes, and the below flag needs an exact match, so "减仓(多)" has it and "减仓(空)" has not.
std::pair<bool, bool> KlinePanel::order_marker_attrs(std::string_view label, double value) {
  bool buy = false;
  if (label == "买入" || label == "买入现货") {
    buy = true;
  } else if (label == "卖出" || label == "卖出现货") {
    buy = false;
  } else if (starts_with(label, "加仓")) {
    buy = true;
  } else if (starts_with(label, "减仓")) {
    buy = false;
  } else {
    const bool is_long = label.find("多") != std::string_view::npos;
    const bool is_short = label.find("空") != std::string_view::npos;
    // Exactly one of the two characters settles the flag; with both or neither the sign of value
    // does, zero counting as true.
    buy = is_long != is_short ? is_long : value >= 0;
  }
  static constexpr std::string_view kBelow[] = {"卖出", "卖出现货", "平多", "开空", "多翻空", "减仓(多)", "加仓(空)"};
  const bool below = std::find(std::begin(kBelow), std::end(kBelow), label) != std::end(kBelow);
  return {buy, below};
}

// ---- round spans and order markers ------------------------------------------------------------

std::shared_ptr<const std::vector<RoundSpan>> KlinePanel::smart_money_rounds() {
  // Needs at least one shown bar, since the newest one is read without a check.
  const auto& bars = shown();
  const std::int64_t newest = bars.back().open_time_ms;
  const double close = bars.back().close;
  const double current = !replay && mark_price && positive_finite(*mark_price) ? *mark_price : close;
  // Comparing bit patterns keeps the cache usable even for a NaN close, which would never equal
  // itself as a number.
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(current);
  if (round_cache && round_cache->coin == coin && round_cache->revision == overlay_revision &&
      round_cache->newest_open == newest && round_cache->price_bits == bits)
    return round_cache->spans;

  const bool replaying = replay.has_value();
  const std::uint64_t T = to_u64(newest);
  auto spans = std::make_shared<std::vector<RoundSpan>>();
  for (const Round& r : overlay_rounds) {
    if (r.coin != coin) continue;
    if (replaying && r.partial && r.is_open) continue;
    // An unknown start becomes time 0, so the span reaches back to the left of the chart.
    const std::uint64_t S = r.opened_at_ms.value_or(0);
    // Live runs to the newest bar at the current price, AtOwn stops at the recorded close, and
    // AtNewest is drawn as finished at the newest bar because no close time is known.
    enum class End { Live, AtOwn, AtNewest } end;
    if (r.partial) {
      end = r.closed_at_ms ? End::AtOwn : (r.is_open && !replaying ? End::Live : End::AtNewest);
    } else if (replaying) {
      // In a replay a close later than the newest replayed bar has not happened yet: with T at
      // 1000, a round closed at 1500 is still drawn as open.
      end = r.closed_at_ms && *r.closed_at_ms <= T ? End::AtOwn : End::Live;
    } else {
      end = r.closed_at_ms ? End::AtOwn : (r.is_open ? End::Live : End::AtNewest);
    }
    // Skips spans that would end before they start, such as a round opened at 1200 when a replay
    // has only reached 1000.
    if (end == End::AtOwn ? *r.closed_at_ms < S : T < S) continue;
    RoundSpan s;
    s.entry_time = S;
    s.entry_price = r.entry_px;
    s.long_side = r.is_long;
    s.approximate = r.partial || r.twap_summary;
    s.focused = round_focus && matches_focus(r, *round_focus);
    const auto price_win = [&](double exit) { return r.is_long ? exit >= r.entry_px : exit <= r.entry_px; };
    if (end == End::Live) {
      s.exit_time = T;
      s.exit_price = replaying ? close : current;
      s.open = true;
      s.win = price_win(s.exit_price);
    } else {
      s.exit_time = end == End::AtOwn ? *r.closed_at_ms : T;
      // Without a usable exit price the span is drawn flat at its entry price.
      s.exit_price = r.exit_px && positive_finite(*r.exit_px) ? *r.exit_px : r.entry_px;
      s.open = false;
      // A recorded profit outranks the prices: a long that left above its entry but booked -3 is
      // no win. Without one the prices decide, and equal prices count as a win.
      s.win = r.pnl ? *r.pnl >= 0 : price_win(s.exit_price);
    }
    spans->push_back(s);
  }
  // Each rebuild makes a new vector, so a painter still holding the previous one keeps a complete,
  // unchanged list.
  round_cache = SmartMoneyRoundCache{coin, overlay_revision, newest, bits, spans};
  return round_cache->spans;
}

std::shared_ptr<const std::vector<OrderMarker>> KlinePanel::smart_money_markers() {
  if (marker_cache && marker_cache->coin == coin && marker_cache->interval == interval &&
      marker_cache->revision == overlay_revision)
    return marker_cache->markers;

  auto markers = std::make_shared<std::vector<OrderMarker>>();
  const auto found = overlay_orders.find(coin);
  // An empty list with static life, so that the reference below has something to bind to when the
  // coin has no orders.
  static const kline_overlay::TailList<Order> kNoOrders;
  const kline_overlay::TailList<Order>& orders = found == overlay_orders.end() ? kNoOrders : found->second;
  // The floor of 1 keeps the bucket division below from dividing by zero.
  const std::uint64_t iv = std::max<std::uint64_t>(kline_data::interval_ms(interval), 1);

  const bool order_focused = order_focus && order_focus->coin == coin;
  // The 0 stands for no order, but it could also be an id, so each use of focus_oid tests
  // order_focused first.
  const std::uint64_t focus_oid = order_focused ? order_focus->oid : 0;
  const bool round_here = round_focus && round_focus->coin == coin;
  std::set<std::uint64_t> focus_ids;
  if (round_here) focus_ids.insert(round_focus->order_ids.begin(), round_focus->order_ids.end());
  // The focused round's time range, both ends included; without an end it stays open to the
  // largest time.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> window;
  if (round_here && round_focus->span_start_ms)
    window = {*round_focus->span_start_ms,
              round_focus->span_end_ms.value_or(std::numeric_limits<std::uint64_t>::max())};
  const bool has_focus = order_focused || !focus_ids.empty() || window.has_value();

  const Order* focused_order = nullptr;
  if (order_focused)
    for (const auto& o : orders)
      if (o.oid == focus_oid && positive_finite(o.px)) {
        focused_order = &o;
        break;
      }

  // Groups by (bucket start, direction label bytes), each in list order: one sort of flat
  // entries, as every mark-price change reruns this.
  // Labels are few: each is ranked once in byte order and entries sort by whole numbers.
  struct Entry {
    std::uint64_t bucket;
    std::uint32_t rank;
    std::uint32_t index;
    // A view of the order's own text, so the overlay's orders must not change while the entries
    // are in use.
    std::string_view label;
  };
  std::unordered_map<std::string_view, std::uint32_t> ranks;
  std::vector<Entry> entries;
  entries.reserve(orders.size());
  // The upper bound: one marker per order, an entry and an exit per round, and the focused order.
  markers->reserve(orders.size() + 2 * overlay_rounds.size() + 1);
  for (std::size_t i = 0; i < orders.size(); ++i) {
    const auto& o = orders[i];
    // The focused order gets a marker of its own further down; leaving it in its group would count
    // it twice.
    if (!positive_finite(o.px) || (order_focused && o.oid == focus_oid)) continue;
    ranks.emplace(o.direction, 0);
    // Rounds the time down to its bucket: with an interval of 60000, an order at 125000 falls into
    // 120000.
    entries.push_back({o.time / iv * iv, 0, static_cast<std::uint32_t>(i), o.direction});
  }
  {
    std::vector<std::string_view> labels;
    labels.reserve(ranks.size());
    for (const auto& [label, rank] : ranks) labels.push_back(label);
    std::sort(labels.begin(), labels.end());
    for (std::uint32_t r = 0; r < labels.size(); ++r) ranks[labels[r]] = r;
    for (auto& e : entries) e.rank = ranks[e.label];
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.bucket != b.bucket) return a.bucket < b.bucket;
    if (a.rank != b.rank) return a.rank < b.rank;
    // The index settles ties, which keeps list order under an unstable sort. It matters because
    // the first order of a group supplies the start position for its flags.
    return a.index < b.index;
  });
  for (std::size_t lo = 0; lo < entries.size();) {
    std::size_t hi = lo + 1;
    while (hi < entries.size() && entries[hi].bucket == entries[lo].bucket && entries[hi].rank == entries[lo].rank)
      ++hi;
    const std::span<const Entry> group(entries.data() + lo, hi - lo);
    // Advanced before the body, so that the continue below cannot repeat the same group forever.
    lo = hi;
    // An average weighted by size, with signs ignored: 1 at 100 and 3 at 110 give 430 / 4 = 107.5.
    double total = 0, weighted = 0;
    for (const Entry& e : group) {
      const Order& o = orders[e.index];
      total += std::abs(o.sz);
      weighted += o.px * std::abs(o.sz);
    }
    // Sizes that do not add up to a positive finite total give no meaningful price.
    if (!std::isfinite(total) || total <= 0) continue;
    const double price = weighted / total;
    const std::string_view label = group.front().label;
    OrderMarker m;
    std::tie(m.buy, m.below) = order_marker_attrs(label, orders[group.front().index].start_position);
    // Each of these characters takes 3 bytes in UTF-8, so the cut keeps just the first: four added
    // orders read "加 ×4".
    if (starts_with(label, "加仓") || starts_with(label, "减仓"))
      m.label = std::string(label.substr(0, 3)) + " ×" + std::to_string(group.size());
    else
      m.label = std::string(label) + " " + marker_price(price);
    m.time = group.front().bucket;
    m.price = price;
    // One order inside the focus is enough to highlight the whole group.
    m.focused = std::any_of(group.begin(), group.end(), [&](const Entry& e) {
      const Order& o = orders[e.index];
      return focus_ids.contains(o.oid) || (window && o.time >= window->first && o.time <= window->second);
    });
    m.dimmed = has_focus && !m.focused;
    markers->push_back(std::move(m));
  }

  // Marks where the sorted group markers end; kept as an index because the pushes below may
  // reallocate the vector.
  const std::size_t grouped = markers->size();
  for (const Round& r : overlay_rounds) {
    // A TWAP summary is shown by its average entry and exit, on top of the grouped orders. The
    // exit reverses the sides of the entry. The values are positional, so a new field order in
    // OrderMarker would silently change their meaning.
    if (r.coin != coin || !r.twap_summary) continue;
    const bool in_focus =
        (order_focused && std::find(r.order_ids.begin(), r.order_ids.end(), focus_oid) != r.order_ids.end()) ||
        (round_focus && matches_focus(r, *round_focus));
    if (r.opened_at_ms && positive_finite(r.entry_px))
      markers->push_back({r.is_long ? "TWAP≈买入" : "TWAP≈卖出", *r.opened_at_ms, r.entry_px, r.is_long, !r.is_long,
                          in_focus, false, has_focus && !in_focus});
    if (r.closed_at_ms && r.exit_px && positive_finite(*r.exit_px))
      markers->push_back({r.is_long ? "TWAP≈卖出" : "TWAP≈买入", *r.closed_at_ms, *r.exit_px, !r.is_long, r.is_long,
                          in_focus, false, has_focus && !in_focus});
  }

  if (focused_order) {
    static constexpr std::string_view kBuys[] = {"加仓(多)", "减仓(空)", "买入现货", "买入", "开多", "平空", "空翻多"};
    static constexpr std::string_view kSells[] = {"加仓(空)", "减仓(多)", "卖出现货", "卖出", "开空", "平多", "多翻空"};
    const auto in = [](std::span<const std::string_view> set, std::string_view s) {
      return std::find(set.begin(), set.end(), s) != set.end();
    };
    const Order& o = *focused_order;
    OrderMarker m;
    // A recognised side wins over the direction, which is consulted only for other side values.
    // The two exclusions keep an "A" order out of this branch even when its direction is in the
    // buy list.
    if (o.side == "买入" || o.side == "B" || (o.side != "卖出" && o.side != "A" && in(kBuys, o.direction))) {
      m.label = "买入";
      m.buy = true;
      m.below = false;
    } else if (o.side == "卖出" || o.side == "A" || in(kSells, o.direction)) {
      m.label = "卖出";
      m.buy = false;
      m.below = true;
    } else {
      m.label = o.direction;
      std::tie(m.buy, m.below) = order_marker_attrs(o.direction, o.start_position);
    }
    // The order's exact time, where the group markers sit at the start of their bucket.
    m.time = o.time;
    m.price = o.px;
    m.focused = true;
    m.selected = true;
    markers->push_back(std::move(m));
  }

  // The group markers are already in time order (buckets ascending): sorting the few others and
  // merging them behind equal times is the same as a stable sort of the whole list.
  const auto by_time = [](const OrderMarker& a, const OrderMarker& b) { return a.time < b.time; };
  // Taken only after the last push_back, which could have invalidated it.
  const auto tail = markers->begin() + static_cast<std::ptrdiff_t>(grouped);
  std::stable_sort(tail, markers->end(), by_time);
  std::inplace_merge(markers->begin(), tail, markers->end(), by_time);
  marker_cache = SmartMoneyMarkerCache{coin, interval, overlay_revision, markers};
  return marker_cache->markers;
}

}  // namespace quillmarch::kline_panel
