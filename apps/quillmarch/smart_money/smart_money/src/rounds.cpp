#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <span>
#include <tuple>
#include <unordered_map>

#include <quillmarch/smart_money/fill_ids_by_coin.hpp>
#include <quillmarch/smart_money/rounds.hpp>
#include <quillmarch/smart_money/rows.hpp>
#include <quillmarch/smart_money/twap.hpp>
#include <unicode_text/unicode_text.hpp>

#include "account_fold.hpp"
#include "coin_round_tail.hpp"
#include "distinct_ids.hpp"
#include "fill_index.hpp"
#include "numbers.hpp"
#include "round_fold.hpp"
#include "round_list_facts.hpp"
#include "sequence.hpp"
#include "twap_settled.hpp"

namespace quillmarch::smart_money::data {

namespace {

int hint_rank(std::string_view t) {
  if (t.size() >= 10 && t.starts_with("Liquidated")) return 2;
  if (t == "Long > Short" || t == "Short > Long") return 1;
  return 0;
}

bool opposite(double a, double b) { return (a > 0 && b < 0) || (a < 0 && b > 0); }

}  // namespace

void merge_direction_hint(std::string& hint, std::string_view d) {
  if (d == hint) return;
  const int rd = hint_rank(d), rh = hint_rank(hint);
  if (rd > rh) {
    hint = std::string(d);
  } else if (rd == 0 && rh == 0 && !hint.empty()) {
    hint.clear();
  }
}

std::string classify(std::string_view dir, double start, double end) {
  constexpr double eps = 1e-9;
  if (dir.size() >= 10 && dir.starts_with("Liquidated")) return "强平";
  if (dir == "Open Long") return std::fabs(start) < eps ? "开多" : "加仓(多)";
  if (dir == "Open Short") return std::fabs(start) < eps ? "开空" : "加仓(空)";
  if (dir == "Close Long") return end < eps ? "平多" : "减仓(多)";
  if (dir == "Close Short") return end > -eps ? "平空" : "减仓(空)";
  if (dir == "Long > Short") return "多翻空";
  if (dir == "Short > Long") return "空翻多";
  if (start > eps && end < -eps) return "多翻空";
  if (start < -eps && end > eps) return "空翻多";
  if (std::fabs(start) < eps && end > eps) return "开多";
  if (std::fabs(start) < eps && end < -eps) return "开空";
  if (std::fabs(end) < eps && start > eps) return "平多";
  if (std::fabs(end) < eps && start < -eps) return "平空";
  if (start > eps && end > eps) return end > start ? "加仓(多)" : "减仓(多)";
  if (start < -eps && end < -eps) return end < start ? "加仓(空)" : "减仓(空)";
  return std::string(dir);
}

RoundTrip finish_fill_round(std::string_view coin, FillRoundAccumulator acc, std::optional<std::uint64_t> close_ms,
                            bool partial, const std::optional<CurrentRoundPosition>& current) {
  const bool open = !close_ms && current.has_value();
  RoundTrip r;
  r.coin = std::string(coin);
  r.opened_at_ms = acc.open_ms;
  r.closed_at_ms = close_ms;
  r.entry_px = acc.entry_size > 1e-9 ? acc.entry_notional / acc.entry_size : acc.fallback_entry_px;
  if (!open) r.exit_px = acc.exit_size > 1e-9 ? acc.exit_notional / acc.exit_size : acc.fallback_exit_px;
  if (current) {
    if (current->entry_px) r.entry_px = *current->entry_px;
    r.size = std::fabs(current->size);
    r.entry_notional = current->value ? *current->value : acc.entry_notional;
    r.pnl = open ? current->unrealized_pnl : std::optional<double>(acc.pnl);
    r.is_long = current->size > 0;
  } else {
    r.size = acc.entry_size;
    r.entry_notional = acc.entry_notional;
    r.pnl = acc.pnl;
    r.is_long = acc.is_long;
  }
  r.fees = acc.fee;
  r.order_count = static_cast<std::uint32_t>(acc.ids.size());
  if (!open) r.fill_count = r.order_count;
  r.order_ids = std::move(acc.ids);
  r.is_open = open;
  r.partial = partial;
  r.twap_summary = false;
  return r;
}

namespace {

// A point in an open round is taken only this many fills or more into a walk (or at its
// start, where a walk goes on from one): a walk from an open point made by a live update then
// covers fewer than this many fills and keeps its point, and a new one, whose identities are the
// round's, is made once in so many of the coin's fills rather than on every update.
constexpr std::size_t kOpenPointAfter = 128;

// The rounds of `fills` appended to `out`. `running` and `latest` as `append_coin_fill_rounds`
// takes them: the fold starts from the running position given, with `resume` open (the round
// open at the fills' start, from the point they start at), or else none.
void roundtrips_from_fill_ptrs(std::string_view coin, std::vector<const CompactFill*> fills,
                               const std::optional<CurrentRoundPosition>& current, std::vector<RoundTrip>& out,
                               std::optional<double> running = std::nullopt,
                               std::optional<FillFlatPoint>* latest = nullptr,
                               const std::shared_ptr<const OpenFillRound>& resume = nullptr) {
  const std::size_t first = out.size();
  std::optional<FillRoundAccumulator> acc;
  DistinctIds acc_ids;  // the open round's order ids
  // The open round's ids begin with these, when it is the one the walk went on with; `acc->ids`
  // then holds the ones after them.
  const OpenFillRound* held = nullptr;
  std::size_t round_no = 0;  // rounds opened, the one the walk went on with the first
  std::optional<double> last_end;
  if (resume) {
    acc = resume->sums;
    held = resume.get();
    round_no = 1;
  }
  const auto start_round = [&](std::uint64_t o, std::uint64_t t, double p, double size, bool gap, bool is_long) {
    FillRoundAccumulator a;
    a.ids = {o};
    acc_ids.reset();
    held = nullptr;
    ++round_no;
    a.open_ms = t;
    a.last_ms = t;
    a.fallback_entry_px = p;
    a.fallback_exit_px = p;
    a.entry_size = size;
    a.entry_notional = size * p;
    a.gap = gap;
    a.is_long = is_long;
    acc = std::move(a);
  };
  const auto add_id = [&](std::uint64_t oid) {
    if (held && std::binary_search(held->sorted.begin(), held->sorted.end(), oid)) return;
    acc_ids.add(acc->ids, oid);
  };
  const auto finish = [&](std::optional<std::uint64_t> close_ms, bool partial,
                          const std::optional<CurrentRoundPosition>& at) {
    if (!held) {
      out.push_back(finish_fill_round(coin, std::move(*acc), close_ms, partial, at));
      return;
    }
    const std::vector<std::uint64_t> after = std::move(acc->ids);
    acc->ids.clear();
    RoundTrip r = finish_fill_round(coin, std::move(*acc), close_ms, partial, at);
    r.order_ids = held->ids.extended(after);
    r.order_count = static_cast<std::uint32_t>(r.order_ids.size());
    if (r.fill_count) r.fill_count = r.order_count;
    out.push_back(std::move(r));
  };
  const auto close_at_last = [&]() {
    const std::uint64_t t = acc->last_ms;
    finish(t, true, std::nullopt);
    acc.reset();
  };
  // The latest millisecond start with a round open, taken where a point may be, and the round's
  // sums and number of ids there.
  struct OpenPoint {
    FillFlatPoint point;
    FillRoundAccumulator sums;  // `ids` left empty
    std::size_t ids = 0;
    std::size_t round_no = 0;
  };
  std::optional<OpenPoint> open_point;
  const std::vector<SequenceStep> seq = sequence_fill_steps(std::move(fills), running);
  for (std::size_t k = 0; k < seq.size(); ++k) {
    const SequenceStep& sf = seq[k];
    const CompactFill& f = *sf.fill;
    // A millisecond's first fill with no round open: what comes before it is settled. With one
    // open, the round as it stands there is noted, for a point in it should it stay open.
    if (latest && (k == 0 || seq[k - 1].fill->time_ms != f.time_ms)) {
      const FillFlatPoint point{f.time_ms, sf.expected_start, out.size() - first, seq.size() - k, nullptr};
      if (!acc) {
        *latest = point;
        open_point.reset();
      } else if (k == 0 || k >= kOpenPointAfter) {
        OpenPoint& o = open_point.emplace();
        o.point = point;
        // The sums without the ids, which are noted by their count (the round's ids only grow).
        std::vector<std::uint64_t> ids;
        ids.swap(acc->ids);
        o.sums = *acc;
        acc->ids.swap(ids);
        o.ids = (held ? held->ids.size() : 0) + acc->ids.size();
        o.round_no = round_no;
      }
    }
    const double s = f.start_position;
    const double e = s + signed_size(f.side, f.sz);
    const double p = f.px;
    const std::uint64_t t = f.time_ms;
    const bool flip = !is_flat(s) && !is_flat(e) && opposite(s, e);
    if (sf.start_mismatch) {
      const double prev = sf.expected_start.value_or(0);
      if (!sf.expected_start || is_flat(prev) || is_flat(s) || opposite(prev, s)) {
        if (acc) close_at_last();
      } else if (acc) {
        acc->gap = true;
      }
    }
    if (is_flat(s) && acc) close_at_last();
    if (flip) {
      if (!acc) start_round(f.oid, t, p, std::fabs(s), true, s > 0);
      const double as = std::fabs(s), ae = std::fabs(e);
      const double closing = as + ae > 1e-9 ? f.fee * as / (as + ae) : f.fee;
      const double opening = f.fee - closing;
      acc->exit_notional += as * p;
      acc->exit_size += as;
      acc->pnl += f.closed_pnl;
      acc->fee += closing;
      acc->last_ms = t;
      acc->fallback_exit_px = p;
      add_id(f.oid);
      const bool gap = acc->gap;
      finish(t, gap, std::nullopt);
      start_round(f.oid, t, p, ae, false, e > 0);
      acc->fee = opening;
    } else {
      if (!acc) {
        if (!is_flat(e)) {
          const bool from_flat = is_flat(s);
          start_round(f.oid, t, p, from_flat ? std::fabs(e) : std::fabs(s), !from_flat, from_flat ? e > 0 : s > 0);
        } else if (!is_flat(s)) {
          start_round(f.oid, t, p, std::fabs(s), true, s > 0);
        }
      }
      if (acc) {
        acc->last_ms = t;
        acc->fallback_exit_px = p;
        add_id(f.oid);
        if (!is_flat(s)) {
          const double as = std::fabs(s), ae = std::fabs(e);
          if (ae > as + 1e-9) {
            acc->entry_size += ae - as;
            acc->entry_notional += (ae - as) * p;
          } else if (as > ae + 1e-9) {
            acc->exit_size += as - ae;
            acc->exit_notional += (as - ae) * p;
          }
        }
        acc->pnl += f.closed_pnl;
        acc->fee += f.fee;
        if (is_flat(e)) {
          const bool gap = acc->gap;
          finish(t, gap, std::nullopt);
          acc.reset();
        }
      }
    }
    last_end = e;
  }
  // A point in the round left open, where that round is the one open at the end: the fold goes on
  // from there as it stood.
  if (latest && acc && open_point && open_point->round_no == round_no) {
    FillFlatPoint point = open_point->point;
    if (resume && open_point->point.fills_from == seq.size()) {
      point.open = resume;  // the point the walk went on from: kept as it was
    } else {
      auto o = std::make_shared<OpenFillRound>();
      o->sums = open_point->sums;
      const std::size_t taken = open_point->ids - (held ? held->ids.size() : 0);  // of `acc->ids`
      const std::span<const std::uint64_t> after(acc->ids.data(), taken);
      // Made with room behind the ids: the round's later ones, on this walk and the next ones,
      // are written there rather than the whole list copied.
      o->ids = (held ? held->ids : kline_overlay::OrderIds()).extended(after);
      std::vector<std::uint64_t> added(after.begin(), after.end());
      std::sort(added.begin(), added.end());
      if (held) {
        o->sorted.reserve(held->sorted.size() + added.size());
        std::merge(held->sorted.begin(), held->sorted.end(), added.begin(), added.end(), std::back_inserter(o->sorted));
      } else {
        o->sorted = std::move(added);
      }
      // The round left open takes its ids behind the point's, in their array.
      acc->ids.erase(acc->ids.begin(), acc->ids.begin() + static_cast<std::ptrdiff_t>(taken));
      acc_ids.reset();
      held = o.get();
      point.open = std::move(o);
    }
    *latest = std::move(point);
  }
  if (acc) {
    if (current && !is_flat(current->size) && (current->size > 0) == acc->is_long) {
      bool mismatch = true;
      const double cur = current->size;
      if (last_end && std::isfinite(*last_end) && std::fabs(cur) > 1e-9 && std::fabs(*last_end) > 1e-9 &&
          std::isfinite(cur)) {
        const double a = std::fabs(*last_end), b = std::fabs(cur);
        mismatch = std::fabs(a - b) > std::max(1e-6 * std::max(a, b), 1e-9);
      }
      const bool partial = acc->gap || mismatch;
      finish(std::nullopt, partial, current);
    } else {
      close_at_last();
    }
  }
}

}  // namespace

std::vector<RoundTrip> roundtrips_from_compact_fills_with_current(std::string_view coin,
                                                                  const std::vector<CompactFill>& fills,
                                                                  const std::optional<CurrentRoundPosition>& current) {
  std::vector<const CompactFill*> ptrs(fills.size());
  for (std::size_t i = 0; i < fills.size(); ++i) ptrs[i] = &fills[i];
  std::vector<RoundTrip> out;
  roundtrips_from_fill_ptrs(coin, std::move(ptrs), current, out);
  return out;
}

OrderFold::OrderFold(const CompactFill& first) : hint(first.dir) {
  order.coin = first.coin;
  order.oid = first.oid;
  order.side = first.side;
  order.time = first.time_ms;
  order.start_position = first.start_position;
  order.end_position = first.start_position + signed_size(first.side, first.sz);
}

void OrderFold::add(const CompactFill& f) {
  SmartOrder& o = order;
  const double end = f.start_position + signed_size(f.side, f.sz);
  if (f.time_ms < o.time) {
    o.time = f.time_ms;
    o.side = f.side;
  }
  merge_direction_hint(hint, f.dir);
  if (f.side.size() == 1 && f.side[0] == 'A') {
    o.start_position = std::max(o.start_position, f.start_position);
    o.end_position = std::min(o.end_position, end);
  } else if (is_buy(f.side)) {
    o.start_position = std::min(o.start_position, f.start_position);
    o.end_position = std::max(o.end_position, end);
  }
  o.sz += f.sz;
  notional += f.sz * f.px;
  o.pnl += f.closed_pnl;
  o.fee += f.fee;
  if (f.crossed)
    ++o.taker;
  else
    ++o.maker;
}

SmartOrder OrderFold::finish() const& { return OrderFold(*this).finish(); }

SmartOrder OrderFold::finish() && {
  SmartOrder o = std::move(order);
  o.px = std::fabs(o.sz) > 1e-9 ? notional / o.sz : 0;
  o.direction = classify(hint, o.start_position, o.end_position);
  o.action = std::move(hint);
  return o;
}

std::map<std::string, std::vector<SmartOrder>> build_orders_from_compact_fills(const std::vector<CompactFill>& fills) {
  // A coin is found through one hash of its text; the fills are then grouped by (coin, order
  // id) through a sort of small keys. The fill's place is the last key, so a group keeps its
  // fills in input order and every sum runs in that order.
  std::vector<std::string_view> names;
  std::unordered_map<std::string_view, std::uint32_t, TextHash> coin_slot;
  std::vector<std::tuple<std::uint32_t, std::uint64_t, std::uint32_t>> keys(fills.size());
  for (std::size_t i = 0; i < fills.size(); ++i) {
    const CompactFill& f = fills[i];
    auto [slot, new_coin] = coin_slot.try_emplace(f.coin, static_cast<std::uint32_t>(names.size()));
    if (new_coin) names.push_back(f.coin);
    keys[i] = {slot->second, f.oid, static_cast<std::uint32_t>(i)};
  }
  std::sort(keys.begin(), keys.end());
  std::vector<std::vector<SmartOrder>> by_slot(names.size());
  for (std::size_t k = 0; k < keys.size();) {
    const auto [slot, oid, first] = keys[k];
    OrderFold fold(fills[first]);
    for (; k < keys.size() && std::get<0>(keys[k]) == slot && std::get<1>(keys[k]) == oid; ++k)
      fold.add(fills[std::get<2>(keys[k])]);
    by_slot[slot].push_back(std::move(fold).finish());
  }
  std::vector<std::uint32_t> coin_order(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) coin_order[i] = static_cast<std::uint32_t>(i);
  std::sort(coin_order.begin(), coin_order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return names[a] < names[b]; });
  std::map<std::string, std::vector<SmartOrder>> out;
  for (std::uint32_t slot : coin_order) {
    auto& list = by_slot[slot];
    // Equal first-fill times are ordered by order id so that order rounds never depend on
    // the order in which the fills arrived. A coin's order ids are distinct, so the key is
    // unique and sorting small keys, then moving each order once, gives the same list.
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::size_t>> order_keys(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) order_keys[i] = {list[i].time, list[i].oid, i};
    std::sort(order_keys.begin(), order_keys.end());
    std::vector<SmartOrder> orders;
    orders.reserve(list.size());
    for (const auto& k : order_keys) orders.push_back(std::move(list[std::get<2>(k)]));
    out.emplace_hint(out.end(), std::string(names[slot]), std::move(orders));
  }
  return out;
}

std::map<std::string, std::vector<SmartOrder>> build_orders_from_fills(
    const std::vector<hl_common::types::Fill>& fills) {
  std::vector<CompactFill> compact;
  compact.reserve(fills.size());
  for (const auto& f : fills) compact.push_back(compact_fill(f));
  return build_orders_from_compact_fills(compact);
}

namespace {

struct OrderRound {
  std::uint64_t open_ms = 0;
  bool is_long = false;
  double entry_size = 0;
  double entry_notional = 0;
  double fallback_px = 0;
  double closed_size = 0;
  double exit_notional = 0;
  double pnl = 0;
  double fee = 0;
  std::vector<std::uint64_t> ids;
};

OrderRound new_order_round(const SmartOrder& o, double e, double fee) {
  OrderRound r;
  r.open_ms = o.time;
  r.is_long = e > 0;
  r.entry_size = std::fabs(e);
  r.entry_notional = std::fabs(e) * o.px;
  r.fallback_px = o.px;
  r.fee = fee;
  return r;
}

}  // namespace

namespace {

// One order of the closed-round walk over a coin's orders: `cur` is the round open before it
// (none while the coin is flat, or before the first order that opens one). `closed(round, o)`
// takes each round the order closes whole. Without `kIds` the rounds keep no order ids: their
// figures need none.
template <bool kIds, class Closed>
void closed_round_step(std::optional<OrderRound>& cur, const SmartOrder& o, Closed&& closed) {
  const double s = o.start_position, e = o.end_position;
  const double as = std::fabs(s), ae = std::fabs(e);
  const bool flip = !is_flat(s) && !is_flat(e) && opposite(s, e);
  double fee = o.fee;
  double opening_fee = 0;
  if (flip) {
    fee = as + ae > 0 ? as * o.fee / (as + ae) : o.fee;
    opening_fee = o.fee - fee;
  }
  if (is_flat(s) && !is_flat(e)) {
    cur = new_order_round(o, e, 0);
  } else if (!cur) {
    if (flip) {
      cur = new_order_round(o, e, opening_fee);
      if constexpr (kIds) cur->ids = {o.oid};
    }
    return;
  } else if (flip) {
    cur->closed_size += as;
    cur->exit_notional += as * o.px;
  } else {
    if (ae > as + 1e-9) {
      cur->entry_size += ae - as;
      cur->entry_notional += (ae - as) * o.px;
    } else if (ae < as - 1e-9) {
      cur->closed_size += as - ae;
      cur->exit_notional += (as - ae) * o.px;
    }
  }
  if constexpr (kIds) cur->ids.push_back(o.oid);
  cur->fee += fee;
  cur->pnl += o.pnl;
  if (!flip && !is_flat(e)) return;
  const OrderRound& r = *cur;
  if (std::isfinite(r.entry_size) && r.closed_size > 1e-9 && r.entry_size > 1e-9 && std::isfinite(r.closed_size) &&
      std::fabs(r.entry_size - r.closed_size) <= std::max(1e-6 * std::max(r.entry_size, r.closed_size), 1e-9))
    closed(r, o);
  cur.reset();
  if (flip) {
    cur = new_order_round(o, e, opening_fee);
    if constexpr (kIds) cur->ids = {o.oid};
  }
}

}  // namespace

std::vector<RoundTrip> closed_roundtrips(std::string_view coin, const OrderRows& orders) {
  std::vector<RoundTrip> out;
  std::optional<OrderRound> cur;
  for (const SmartOrder& o : orders) {
    closed_round_step<true>(cur, o, [&](const OrderRound& r, const SmartOrder& last) {
      RoundTrip rt;
      rt.coin = std::string(coin);
      rt.opened_at_ms = r.open_ms;
      rt.closed_at_ms = last.time;
      rt.exit_px = r.exit_notional / r.closed_size;
      rt.size = r.entry_size;
      rt.entry_notional = r.entry_notional;
      rt.pnl = r.pnl;
      rt.fees = r.fee;
      rt.order_ids = r.ids;
      rt.order_count = static_cast<std::uint32_t>(r.ids.size());
      rt.fill_count = rt.order_count;
      rt.entry_px = r.entry_size > 1e-9 ? r.entry_notional / r.entry_size : r.fallback_px;
      rt.is_long = r.is_long;
      out.push_back(std::move(rt));
    });
  }
  return out;
}

void add_closed_round_figures(const OrderRows& orders, std::size_t from, StatsAccumulator& figures,
                              const std::function<void(std::size_t, const StatsAccumulator&)>& after) {
  std::optional<OrderRound> cur;
  // A closed round as its figures read it: the rest of it is not needed.
  RoundTrip rt;
  for (std::size_t i = from; i < orders.size(); ++i) {
    closed_round_step<false>(cur, orders[i], [&](const OrderRound& r, const SmartOrder& last) {
      rt.opened_at_ms = r.open_ms;
      rt.closed_at_ms = last.time;
      rt.pnl = r.pnl;
      figures.add(rt);
    });
    after(i, figures);
  }
}

std::optional<RoundTrip> open_roundtrip(std::string_view coin, const OrderRows& orders,
                                        const std::optional<PositionSnapshot>& position) {
  return open_roundtrip(coin, orders, position, nullptr);
}

std::optional<RoundTrip> open_roundtrip(std::string_view coin, const OrderRows& orders,
                                        const std::optional<PositionSnapshot>& position, const CoinOrderFold* fold) {
  if (!position || std::fabs(position->size) < 1e-9) return std::nullopt;
  const bool pos_long = position->size > 0;
  // An order that ends flat leaves no round open, whatever came before: the walk starts after
  // the last one, so that it costs the open round's orders rather than the coin's history.
  std::size_t from = orders.size();
  const bool folded = fold && fold->marks && fold->order_count == orders.size();
  if (!folded) {
    while (from > 0 && !is_flat(orders[from - 1].end_position)) --from;
  } else {
    // Nor does an order that opens a round depend on what came before: the walk starts at the
    // last one too, and orders before the fold's last mark are not looked at, the mark saying
    // where the round open there started (a coin that never goes flat walks no history).
    const std::vector<OrderFoldMark>& marks = fold->marks->marks;
    std::optional<std::size_t> start;
    for (std::size_t i = orders.size(); i > marks.size() * kOrderFoldBlock && !start; --i) {
      if (is_flat(orders[i - 1].end_position))
        start = i;
      else if (order_opens_round(orders[i - 1]))
        start = i - 1;
    }
    if (start)
      from = *start;
    else
      from = marks.empty() ? 0 : marks.back().open_from.value_or(orders.size());
  }
  std::optional<OrderRound> cur;
  for (std::size_t i = from; i < orders.size(); ++i) {
    const SmartOrder& o = orders[i];
    const double s = o.start_position, e = o.end_position;
    const double as = std::fabs(s), ae = std::fabs(e);
    const bool flip = !is_flat(s) && !is_flat(e) && opposite(s, e);
    if (flip) {
      const double closing = as + ae > 0 ? as * o.fee / (as + ae) : o.fee;
      cur = new_order_round(o, e, o.fee - closing);
      cur->ids = {o.oid};
      continue;
    }
    if (is_flat(s) && !is_flat(e)) {
      cur = new_order_round(o, e, 0);
    } else if (!cur) {
      continue;
    } else if (ae > as + 1e-9) {
      cur->entry_size += ae - as;
      cur->entry_notional += (ae - as) * o.px;
    }
    cur->ids.push_back(o.oid);
    cur->fee += o.fee;
    if (is_flat(e)) cur.reset();
  }
  RoundTrip r;
  r.coin = std::string(coin);
  r.size = std::fabs(position->size);
  r.entry_notional = position->position_value;
  r.pnl = position->unrealized_pnl;
  r.is_open = true;
  if (cur && cur->is_long == pos_long) {
    r.opened_at_ms = cur->open_ms;
    r.fees = cur->fee;
    r.order_ids = cur->ids;
    r.entry_px = cur->entry_size > 1e-9 ? cur->entry_notional / cur->entry_size : cur->fallback_px;
    r.is_long = cur->is_long;
  } else {
    // The fold keeps the side's orders up to its last mark: a live update walks only those after
    // it, not the coin's whole history, and adds them behind the kept ones, in the room of their
    // array where the update before left the same ids there, so the kept ones are not copied.
    const SideOrderIds* kept = nullptr;
    from = 0;
    if (folded) {
      kept = &fold->marks->sides[pos_long ? 0 : 1];
      from = fold->marks->marks.size() * kOrderFoldBlock;
      r.opened_at_ms = kept->first_ms;
    }
    std::vector<std::uint64_t> ids;
    // Room for every order walked at once: the list grows to the coin's on-side orders without
    // being moved on the way.
    ids.reserve(orders.size() - from);
    for (std::size_t i = from; i < orders.size(); ++i) {
      const SmartOrder& o = orders[i];
      if (!order_on_side(o, pos_long)) continue;
      if (!r.opened_at_ms) r.opened_at_ms = o.time;
      ids.push_back(o.oid);
    }
    if (kept && !kept->ids.empty())
      r.order_ids = kept->ids.extended(ids);
    else
      r.order_ids = ids;
    r.entry_px = position->entry_px;
    r.partial = true;
    r.is_long = pos_long;
  }
  r.order_count = static_cast<std::uint32_t>(r.order_ids.size());
  return r;
}

namespace {

template <class Rounds, class Get>
std::optional<AnalysisRoundStats> stats_over(const Rounds& rounds, Get get) {
  StatsAccumulator acc;
  for (const auto& item : rounds) acc.add(get(item));
  return acc.finish();
}

}  // namespace

std::optional<AnalysisRoundStats> roundtrip_stats_from_rounds(const std::vector<RoundTrip>& rounds) {
  return stats_over(rounds, [](const RoundTrip& r) -> const RoundTrip& { return r; });
}

std::optional<AnalysisRoundStats> roundtrip_stats(const OrderRows& orders) {
  return roundtrip_stats_from_rounds(closed_roundtrips("", orders));
}

void sort_rounds(ChunkedRows<RoundTrip>& rounds) {
  // A list already in order stays as it is, and shared: a stable sort leaves it unchanged.
  if (!std::is_sorted(rounds.begin(), rounds.end(), round_key_less)) sort_rounds(rounds.edit());
}

void sort_rounds(std::vector<RoundTrip>& rounds) {
  // Small keys are sorted instead of the records (a stable sort gives the same order either
  // way), and the records move once; a list already in order is left alone (one look along it
  // first: a live update's new rounds come here twice, sorted the first time).
  if (std::is_sorted(rounds.begin(), rounds.end(), round_key_less)) return;
  struct Key {
    std::uint64_t time;
    const std::string* coin;
    std::uint32_t index;
    bool is_open;
  };
  std::vector<Key> keys;
  keys.reserve(rounds.size());
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    const RoundTrip& r = rounds[i];
    keys.push_back({round_sort_time(r), &r.coin.str(), static_cast<std::uint32_t>(i), r.is_open});
  }
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    return round_sorts_before(a.is_open, a.time, *a.coin, b.is_open, b.time, *b.coin);
  });
  bool in_order = true;
  for (std::size_t i = 0; i < keys.size() && in_order; ++i) in_order = keys[i].index == i;
  if (in_order) return;
  // The records move into place along the permutation's cycles: no second list of a large
  // history is allocated.
  std::vector<bool> placed(rounds.size(), false);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (placed[i] || keys[i].index == i) continue;
    RoundTrip held = std::move(rounds[i]);
    std::size_t j = i;
    for (;;) {
      const std::size_t from = keys[j].index;
      placed[j] = true;
      if (from == i) {
        rounds[j] = std::move(held);
        break;
      }
      rounds[j] = std::move(rounds[from]);
      j = from;
    }
  }
}

void sort_coin_summaries(std::vector<CoinSummary>& summaries) {
  const auto has_pos = [](const CoinSummary& c) { return c.position && std::fabs(c.position->size) > 1e-9; };
  std::stable_sort(summaries.begin(), summaries.end(), [&](const CoinSummary& a, const CoinSummary& b) {
    if (has_pos(a) != has_pos(b)) return has_pos(a);
    if (auto c = std::strong_order(a.realized_pnl, b.realized_pnl); c != 0) return c > 0;
    return a.coin < b.coin;
  });
}

CoinFillIndex index_fills_by_coin(const FillMap& fills) {
  // The fills come in identity order, so coins interleave and a hash lookup is cheaper than a
  // walk down a tree of coin texts for every fill; the coins are sorted once at the end.
  CoinFillIndex index;
  auto& by_coin = index.coins;
  std::unordered_map<std::string_view, std::size_t, TextHash> slot_of;
  std::string_view last_coin;
  std::vector<const CompactFill*>* last = nullptr;
  for (const auto& [id, f] : fills) {
    if (!last || f.coin != last_coin) {
      auto [it, inserted] = slot_of.try_emplace(f.coin, by_coin.size());
      if (inserted) by_coin.emplace_back(f.coin, std::vector<const CompactFill*>{});
      last = &by_coin[it->second].second;
      last_coin = f.coin;
    }
    last->push_back(&f);
  }
  std::sort(by_coin.begin(), by_coin.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return index;
}

const std::vector<const CompactFill*>& CoinFillIndex::fills_of(std::string_view coin) const {
  static const std::vector<const CompactFill*> kNone;
  auto it = std::lower_bound(coins.begin(), coins.end(), coin,
                             [](const auto& entry, std::string_view c) { return entry.first < c; });
  return it != coins.end() && it->first == coin ? it->second : kNone;
}

std::vector<RoundTrip> exact_fill_rounds(const SmartMoneySnapshot& s) {
  return exact_fill_rounds(s, index_fills_by_coin(s.fills));
}

std::optional<CurrentRoundPosition> spot_round_position(const std::vector<SpotAssetRow>& rows, std::string_view coin) {
  const std::string base = spot_base_asset_name(coin);
  for (const SpotAssetRow& row : rows) {
    if (!unicode_text::equal_ascii_nocase(row.coin, base)) continue;
    if (!std::isfinite(row.total) || std::fabs(row.total) < 1e-9) return std::nullopt;
    CurrentRoundPosition c;
    c.size = row.total;
    if (std::isfinite(row.entry_notional) && std::fabs(row.entry_notional) > 1e-9) {
      c.entry_px = std::fabs(row.entry_notional) / std::fabs(row.total);
      c.value = std::fabs(row.entry_notional);
    }
    return c;
  }
  return std::nullopt;
}

namespace {

// The coin's current holding as its last fill round sees it: the spot balance of its base
// asset, or its perp position.
std::optional<CurrentRoundPosition> current_round_position(const SmartMoneySnapshot& s, const std::string& coin) {
  if (is_spot_coin(coin)) return spot_round_position(s.spot_assets, coin);
  if (auto it = s.positions.find(coin); it != s.positions.end())
    return CurrentRoundPosition{it->second.size, it->second.entry_px, it->second.position_value,
                                it->second.unrealized_pnl};
  return std::nullopt;
}

}  // namespace

std::vector<RoundTrip> exact_fill_rounds(const SmartMoneySnapshot& s, const CoinFillIndex& index,
                                         std::vector<CoinFoldFlatPoint>* flats) {
  std::vector<RoundTrip> out;
  // A round takes at least one fill (a flip closes one round and opens the next), so this is
  // rarely short, and a large history's rounds are not moved again and again as they grow.
  std::size_t fill_count = 0;
  for (const auto& entry : index.coins) fill_count += entry.second.size();
  out.reserve(fill_count + s.positions.size());
  if (flats) {
    flats->clear();
    flats->reserve(index.coins.size());
  }
  for (const auto& [coin_view, fills] : index.coins) {
    const std::string coin(coin_view);
    const std::size_t first = out.size();
    // The fold that makes the rounds notes where the coin last went flat: no second walk.
    std::optional<FillFlatPoint> flat;
    roundtrips_from_fill_ptrs(coin, fills, current_round_position(s, coin), out, std::nullopt, flats ? &flat : nullptr);
    if (flat) flats->push_back({coin_view, &fills, *flat, out.size() - first});
  }
  static const OrderRows kNoOrders;
  // Copies of the coins: the rounds are appended to below, which can move them.
  std::set<std::string, std::less<>> open_coins;
  for (const RoundTrip& r : out)
    if (r.is_open) open_coins.insert(r.coin);
  for (const auto& [coin, pos] : s.positions) {
    if (open_coins.contains(coin)) continue;
    auto it = s.orders_by_coin.find(coin);
    auto r = open_roundtrip(coin, it == s.orders_by_coin.end() ? kNoOrders : it->second, pos);
    if (!r) continue;
    out.push_back(std::move(*r));
    if (!flats) continue;
    const auto flat = std::lower_bound(flats->begin(), flats->end(), std::string_view(coin),
                                       [](const CoinFoldFlatPoint& f, std::string_view c) { return f.coin < c; });
    if (flat != flats->end() && flat->coin == coin) ++flat->rounds;
  }
  sort_rounds(out);
  return out;
}

void append_coin_fill_rounds(const SmartMoneySnapshot& s, const std::string& coin,
                             const std::vector<const CompactFill*>& fills, std::vector<RoundTrip>& out,
                             std::optional<double> running, std::optional<FillFlatPoint>* latest) {
  append_coin_fill_rounds(s, coin, fills, out, running, latest, nullptr);
}

void append_coin_fill_rounds(const SmartMoneySnapshot& s, const std::string& coin,
                             const std::vector<const CompactFill*>& fills, std::vector<RoundTrip>& out,
                             std::optional<double> running, std::optional<FillFlatPoint>* latest,
                             const CoinOrderFold* orders_fold, const std::shared_ptr<const OpenFillRound>& open) {
  const std::size_t first = out.size();
  if (!fills.empty())
    roundtrips_from_fill_ptrs(coin, fills, current_round_position(s, coin), out, running, latest, open);
  const bool has_open = std::any_of(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                                    [](const RoundTrip& r) { return r.is_open; });
  if (has_open) return;
  auto pos = s.positions.find(coin);
  if (pos == s.positions.end()) return;
  static const OrderRows kNoOrders;
  auto it = s.orders_by_coin.find(coin);
  if (auto r = open_roundtrip(coin, it == s.orders_by_coin.end() ? kNoOrders : it->second, pos->second, orders_fold))
    out.push_back(std::move(*r));
}

void refresh_spot_fill_rounds(SmartMoneySnapshot& s) {
  erase_if(s.rounds, [](const RoundTrip& r) { return is_spot_coin(r.coin) && !r.twap_summary; });
  // A coin's fill rounds depend on its own fills and holding alone: only the spot coins' are
  // worked out, not every coin's of a long history.
  std::map<std::string_view, std::vector<const CompactFill*>> spot;
  for (const auto& [id, f] : s.fills)
    if (is_spot_coin(f.coin)) spot[f.coin].push_back(&f);
  for (const auto& [coin, p] : s.positions)
    if (is_spot_coin(coin)) spot.try_emplace(coin);
  for (const auto& [coin, fills] : spot) append_coin_fill_rounds(s, std::string(coin), fills, s.rounds.edit());
  sort_rounds(s.rounds);
}

void apply_fill_round_analytics(SmartMoneySnapshot& s) {
  if (s.analysis) return;
  apply_fill_round_analytics(s, index_fills_by_coin(s.fills));
}

void apply_fill_round_analytics(SmartMoneySnapshot& s, const CoinFillIndex& index,
                                const std::vector<TwapCoinEnd>* ends) {
  if (s.analysis) return;
  if (!s.fills.empty()) {
    // The coins' flat points, so that each coin's first live update works out only the rounds
    // after its own instead of all of them. A live update takes a coin's fills from the fill
    // index: without one covering the table it makes no flat point, and neither does this.
    std::vector<CoinFoldFlatPoint> flats;
    std::vector<RoundTrip> rounds = exact_fill_rounds(s, index, fill_index_covers(s) ? &flats : nullptr);
    adopt_fill_rounds(s, std::move(rounds), flats);
  }
  // The TWAP merge changes the list: the fold is let go first (holding the list, it would make
  // that change copy the whole list) and made again for the merged list, which is then cut into
  // chunks with their facts. The figures are the fill rounds' as the fold found them before the
  // merge; the merge changes only the rounds of the TWAP rounds' coins, whose flat points no
  // longer count the list's rounds and go. A live update of the other coins then works out only
  // theirs (rebuild_snapshot_analytics_after_fills).
  std::shared_ptr<AccountRoundFold> kept;
  std::vector<std::shared_ptr<const CoinRoundTail>> merged_flats;  // the merged coins' points before the merge
  if (!s.twap_rounds.empty()) {
    if (!s.fills.empty() && s.round_fold) {  // the one made above
      std::vector<std::string_view> merged_coins;
      for (const RoundTrip& r : s.twap_rounds) merged_coins.push_back(r.coin.view());
      std::sort(merged_coins.begin(), merged_coins.end());
      kept = std::make_shared<AccountRoundFold>();
      kept->coins = s.round_fold->coins;
      for (const auto& t : s.round_fold->tails)
        (std::binary_search(merged_coins.begin(), merged_coins.end(), std::string_view(t->coin)) ? merged_flats
                                                                                                 : kept->tails)
            .push_back(t);
    }
    s.round_fold.reset();
  }
  std::vector<RoundTrip> open_before;  // the merged coins' open rounds (the merge may replace some)
  if (!merged_flats.empty())
    for (const RoundTrip& r : s.rounds)
      if (r.is_open && std::ranges::any_of(merged_flats, [&](const auto& t) { return r.coin.view() == t->coin; }))
        open_before.push_back(r);
  merge_twap_summary_rounds(s, index);
  if (kept) {
    std::shared_ptr<const RoundListFacts> facts;
    s.rounds = chunked_round_list(s.rounds.take(), facts);
    // A merged coin whose TWAP activity settled before its point keeps it, counted in the merged
    // list (twap_settled.hpp).
    if (!merged_flats.empty() && !s.twap_history.empty()) {
      std::vector<TwapCoinEnd> built;
      if (!ends) {
        std::vector<std::string_view> names;
        for (const auto& t : merged_flats) names.push_back(t->coin);
        build_twap_summary_rounds_with_fills(s.twap_history, s.positions, index, &names, &built);
        ends = &built;
      }
      // The merged coins' summaries that stayed, found on one walk; their counts are the facts'.
      std::vector<std::vector<RoundTrip>> stayed(merged_flats.size());
      for (const RoundTrip& r : s.rounds)
        if (r.twap_summary)
          for (std::size_t i = 0; i < merged_flats.size(); ++i)
            if (r.coin.view() == merged_flats[i]->coin) stayed[i].push_back(r);
      for (std::size_t i = 0; i < merged_flats.size(); ++i) {
        const CoinRoundTail& flat = *merged_flats[i];
        const auto end = std::ranges::find(*ends, flat.coin, &TwapCoinEnd::coin);
        if (end == ends->end()) continue;
        if (auto t = twap_settled_tail(s, flat, index.fills_of(flat.coin), open_before, facts->count_of(flat.coin),
                                       std::move(stayed[i]), s.twap_rounds, *end))
          kept->tails.push_back(std::move(t));
      }
      std::ranges::sort(kept->tails, {}, [](const auto& t) { return std::string_view(t->coin); });
    }
    s.round_facts = std::move(facts);
    kept->list = s.rounds.list();
    s.round_fold = std::move(kept);
  }
  reconcile_historical_order_statuses(s);
}

void adopt_fill_rounds(SmartMoneySnapshot& s, ChunkedRows<RoundTrip> rounds,
                       const std::vector<CoinFoldFlatPoint>& flats) {
  // The list in the chunks a live update's replacement leaves, with the facts it hands on: the
  // first update after a load then reads only the list's front, as every later one does, instead
  // of cutting the whole list into chunks and working out every chunk's facts on the UI thread
  // (about 12 million instructions at 50,000 fills; the whole build takes about 8 million more).
  // A list the TWAP merge goes on to change stays one array it changes in place, and is cut into
  // chunks once merged.
  std::shared_ptr<const RoundListFacts> facts;
  if (s.twap_rounds.empty()) rounds = chunked_round_list(rounds.take(), facts);
  // A coin's rounds before its flat point are its oldest: their sums are taken on the fold's
  // way, in the order the fold adds the coin's rounds up.
  std::vector<CoinSettling> settling;
  settling.reserve(flats.size());
  for (const CoinFoldFlatPoint& f : flats) settling.push_back({f.coin, f.flat.rounds_before, {}});
  std::vector<CoinRoundFold> coins = fold_coin_rounds(rounds, &settling);
  std::vector<std::shared_ptr<const CoinRoundTail>> tails;
  tails.reserve(flats.size());
  for (std::size_t i = 0; i < flats.size(); ++i) {
    const CoinFoldFlatPoint& f = flats[i];
    if (auto tail = whole_build_round_tail(s, f.coin, *f.fills, f.flat, f.rounds, settling[i].settled))
      tails.push_back(std::move(tail));
  }
  s.rounds = std::move(rounds);
  s.round_facts = std::move(facts);
  set_round_figures(s, std::move(coins), std::move(tails));
}

}  // namespace quillmarch::smart_money::data
