/*
 * Folds one live update into a wallet snapshot held by the caller. `apply_tracked` picks a handler
 * by the update's type, and each handler edits the snapshot in place and answers two things:
 * whether the chart overlay must be sent again, and which counter category the update belongs to.
 * Fills and TWAP slices meet in `apply_fills`, which drops fills already known, places orders and
 * then rebuilds the rounds. Handlers that replace a list build the new one from the old first,
 * because fields the update lacks are carried over. Writes to the local cache are queued on the
 * cache's worker and only log their failures.
 */
#include <quillmarch/smart_money/live/apply.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include <boost/json.hpp>
#include <decimal/decimal.hpp>
#include <hl_common/types/asset_ctx.hpp>
#include <hl_common/types/clearinghouse.hpp>
#include <json_io/write.hpp>
#include <quillmarch/smart_money/analysis_tail.hpp>
#include <quillmarch/smart_money/cache.hpp>
#include <quillmarch/smart_money/fetch.hpp>
#include <quillmarch/smart_money/fill_ids_by_coin.hpp>
#include <quillmarch/smart_money/order_list_head.hpp>
#include <quillmarch/smart_money/rounds.hpp>
#include <quillmarch/smart_money/rows.hpp>
#include <quillmarch/smart_money/snapshot.hpp>
#include <quillmarch/smart_money/twap.hpp>
#include <unicode_text/unicode_text.hpp>

#include "fill_order_place.hpp"
#include "shared_fills.hpp"

namespace quillmarch::smart_money::live {

namespace types = hl_common::types;
using data::SmartMoneySnapshot;

namespace {

// The newline is joined on first so that a line leaves in a single write: the cache worker logs
// through here too, and separate writes could mix with output from other threads.
void live_log(const std::string& line) {
  const std::string text = line + '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// Gives none for unreadable text and also for infinities and NaN, so the sums and comparisons made
// with the result stay finite on the way in.
std::optional<double> parse_trimmed(std::string_view text) {
  auto v = decimal::parse_f64(unicode_text::trim(text));
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}
// For figures that are shown or summed, where unreadable text may count as 0. Code that must tell
// a missing value from a zero uses `parse_trimmed`.
double parse_or_zero(std::string_view text) { return parse_trimmed(text).value_or(0.0); }

// "xyz:CL" gives "xyz" and "BTC" gives an empty text, which stands for the main venue. Nothing is
// trimmed or lower-cased, so venues are compared exactly. The result points into `coin` and must
// not outlive it.
std::string_view venue_prefix(std::string_view coin) {
  const auto colon = coin.find(':');
  return colon == std::string_view::npos ? std::string_view{} : coin.substr(0, colon);
}

// The room left is tested before adding, because an unsigned sum would wrap to a small number; at
// the maximum the value simply stays there.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t wall_ms() { return smart_money::wall_now_ms(); }

// ---- TWAP slices ------------------------------------------------------------------------

bool buffer_pending_slice(SmartMoneySnapshot& s, std::uint64_t twap_id, std::uint64_t fill_id, double size,
                          double notional) {
  // True only when a new slice was stored. The id limit is checked only for an id not yet held, so
  // with 64 ids pending a 65th is refused while the held ones still take slices.
  auto it = s.pending_twap_slice_fills.find(twap_id);
  if (it == s.pending_twap_slice_fills.end()) {
    if (s.pending_twap_slice_fills.size() >= kPendingTwapIds) return false;
    it = s.pending_twap_slice_fills.emplace(twap_id, data::SliceFills{}).first;
  }
  auto& slices = it->second;
  // A fill seen before is refused, so a slice delivered twice does not count twice towards its
  // TWAP.
  if (slices.size() >= kPendingSlicesPerTwap || slices.contains(fill_id)) return false;
  slices.emplace(fill_id, data::SliceAmount{size, notional});
  return true;
}

// Each slice is used twice: as an ordinary fill for `apply_fills`, and as evidence of how far its
// TWAP has run. A slice with an unreadable or non-positive size or price is left out of the
// evidence but still goes on as a fill.
std::pair<bool, std::uint8_t> apply_twap_slice_fills(SmartMoneySnapshot& s, const update::TwapSliceFills& u) {
  bool evidence = false;
  std::vector<types::Fill> fills;
  fills.reserve(u.fills.size());
  for (const auto& slice : u.fills) {
    fills.push_back(slice.fill);
    const auto size = parse_trimmed(slice.fill.sz);
    const auto px = parse_trimmed(slice.fill.px);
    if (!size || !px || *size <= 0 || *px <= 0) continue;
    const double notional = *size * *px;
    // Two finite positive factors can still overflow to infinity or underflow to 0 (1e-200 times
    // 1e-200 gives 0), so the product needs its own check.
    if (!std::isfinite(notional) || notional == 0) continue;
    const std::uint64_t id = data::fill_identity(slice.fill);
    if (auto a = s.active_twaps.find(slice.twapId); a != s.active_twaps.end()) {
      // The call stands left of `||` on purpose: with `evidence` first, the slices after the first
      // accepted one would be skipped.
      evidence = data::apply_active_twap_slice_evidence(a->second, id, *size, notional) || evidence;
    } else {
      // The TWAP is not known as active yet, so the slice waits under its id until a history row
      // or a state brings the TWAP.
      evidence = buffer_pending_slice(s, slice.twapId, id, *size, notional) || evidence;
    }
  }
  const bool fills_changed = apply_fills(s, fills);
  const bool changed = evidence || fills_changed;
  // New evidence decides the category even when fills changed too, as the slice category already
  // counts both as fills and as orders.
  return {changed, evidence ? kCategoryTwapSliceFills : fills_changed ? kCategoryFills : kCategoryNothing};
}

// ---- TWAP history and states ------------------------------------------------------------

void store_twap_history_in_background(const std::string& address, std::vector<hl_twap_history::TwapHistoryRow> rows) {
  // The time is read before queueing, so the rows carry the moment they arrived and not the moment
  // the worker gets to them.
  const std::uint64_t now = wall_ms();
  smart_money::run_on_cache_thread([address, rows = std::move(rows), now] {
    // Static, so the flag is still there whenever the worker runs the job; it stays false.
    static const std::atomic<bool> never{false};
    auto r = cache::store_twap_history(address, rows, now, never);
    if (!r) live_log("[smart_money live] persist TWAP history failed address=" + address + ": " + r.error());
  });
}

// The latest row of each id decides: an active status adds the TWAP, another status removes it.
// The merged history is walked in full even when this update added nothing, so the active set is
// brought in line with it each time.
std::pair<bool, std::uint8_t> apply_twap_history(SmartMoneySnapshot& s, const update::TwapHistory& u) {
  const bool history_changed = data::merge_twap_history_rows(s.twap_history, u.rows);
  bool changed = false;
  for (const auto& [id, row] : data::latest_twap_history_rows(s.twap_history)) {
    if (data::twap_status_is_active(row.status.status)) {
      const std::string venue(venue_prefix(row.state.coin));
      // Once a venue has sent its own states, that list alone adds TWAPs for the venue; otherwise
      // an old "active" history row would bring back one the list has dropped. An id already held
      // keeps its richer entry with the slice sums.
      if (s.live_twap_dexes.contains(venue) || s.active_twaps.contains(id)) continue;
      data::ActiveTwap a;
      a.venue = venue;
      a.state = row.state;
      a.twap_id = id;
      s.active_twaps.emplace(id, std::move(a));
      changed = true;
    } else if (s.active_twaps.erase(id) != 0) {
      changed = true;
    }
  }
  // Runs after the active set has settled, and left of `||` so that it is not skipped when
  // `changed` is already true.
  changed = data::reconcile_pending_twap_slice_fills(s) || changed;
  if (history_changed) {
    // The summaries are merged once, into the fill rounds: merged again into a list the last
    // merge changed, they would miss the fill rounds it took into them (a summary opened again
    // by an open fill round would close beside the position it stands for).
    if (s.analysis)
      data::refresh_twap_summary_rounds(s);
    else
      data::rebuild_snapshot_analytics(s);
    // Only the rows of this update are handed to the cache, not the merged history.
    store_twap_history_in_background(s.address, u.rows);
    return {true, kCategoryOrders};
  }
  return {changed, changed ? kCategoryOrders : kCategoryNothing};
}

// The exchange sends some TWAP amounts as numbers and others as texts: numbers become texts.
void numbers_as_texts(boost::json::value& state) {
  // A value that is not an object is left as it is for the reader to judge. Texts stay untouched,
  // and signed and unsigned integers are separate kinds in Boost.JSON, so both need a branch.
  auto* obj = state.if_object();
  if (!obj) return;
  for (std::string_view key : {"sz", "executedSz", "executedNtl", "stopPx"}) {
    auto it = obj->find(key);
    if (it == obj->end()) continue;
    auto& v = it->value();
    if (v.is_int64())
      v = std::to_string(v.get_int64());
    else if (v.is_uint64())
      v = std::to_string(v.get_uint64());
    else if (v.is_double() && std::isfinite(v.get_double()))
      v = json_io::format_float(v.get_double());
  }
}

// The update is the full list for its venue. `next` starts with the other venues' TWAPs and gains
// the listed ones, so with 5 and 7 held for this venue and only 7 listed, 5 is gone. An empty list
// clears the venue.
std::pair<bool, std::uint8_t> apply_twap_states(SmartMoneySnapshot& s, const update::TwapStates& u) {
  const std::string& venue = u.venue;
  std::map<std::uint64_t, data::ActiveTwap> next;
  for (const auto& [id, a] : s.active_twaps)
    if (a.venue != venue) next.emplace(id, a);
  for (const auto& [id, raw] : u.states) {
    // Works on a copy, since the published update is shared with the other subscribers and must
    // not change.
    boost::json::value value = raw.get();
    numbers_as_texts(value);
    auto state = hl_twap_history::read_twap_state_value(value);
    const auto current = s.active_twaps.find(id);
    const bool current_here = current != s.active_twaps.end() && current->second.venue == venue;
    if (!state) {
      // An entry that cannot be read keeps the TWAP held before; leaving it out of `next` would
      // look as if it had ended.
      if (current_here) next.insert_or_assign(id, current->second);
      continue;
    }
    data::ActiveTwap a;
    a.venue = venue;
    a.state = std::move(*state);
    // The coin gets its venue here, "CL" on "xyz" becoming "xyz:CL", so that it matches the
    // qualified coins used elsewhere in the snapshot.
    a.state.coin = coin_with_dex(a.state.coin, venue);
    a.twap_id = id;
    const auto executed = parse_trimmed(a.state.executedSz);
    a.from_live_slices = executed && *executed != 0;
    // The fresh state knows nothing of the slices gathered so far, so they are carried over from
    // the held entry. The progress is exposed last, once the slice sums are in place.
    if (current_here) {
      const auto& old = current->second;
      data::keep_larger_twap_execution(a.state, old.state);
      a.slice_fills = old.slice_fills;
      a.slice_size = old.slice_size;
      a.slice_notional = old.slice_notional;
      a.from_live_state = old.from_live_state;
      a.from_live_slices = a.from_live_slices || old.from_live_slices;
      data::expose_slice_execution_progress(a);
    }
    next.insert_or_assign(id, std::move(a));
  }
  // The first list from a venue counts as a change even when empty, because from then on history
  // rows no longer add TWAPs for that venue.
  bool changed = s.live_twap_dexes.insert(venue).second;
  // Compared as a whole, so a repeated list with the same content does not cause the chart overlay
  // to be sent again.
  if (next != s.active_twaps) {
    s.active_twaps = std::move(next);
    changed = true;
  }
  changed = data::reconcile_pending_twap_slice_fills(s) || changed;
  return {changed, changed ? kCategoryOrders : kCategoryNothing};
}

// ---- account states ---------------------------------------------------------------------

std::optional<std::string> text_member(const boost::json::object& o, std::initializer_list<std::string_view> keys) {
  // The keys are tried in the order given, and one whose value is not a text is passed over for
  // the next.
  for (auto k : keys)
    if (auto it = o.find(k); it != o.end() && it->value().is_string()) return std::string(it->value().get_string());
  return std::nullopt;
}

// One account state with the venue it belongs to; an empty venue is the main account.
struct VenueState {
  std::string venue;
  types::ClearinghouseState state;
};

// Accepts three shapes: a pair like ["xyz", {…}], an object naming its venue beside a nested
// state, and a bare state. The bare one keeps `default_venue`. None when the state itself cannot
// be read.
std::optional<VenueState> venue_state(const boost::json::value& element, std::string default_venue) {
  const boost::json::value* state = &element;
  std::string venue = std::move(default_venue);
  if (const auto* arr = element.if_array(); arr && arr->size() == 2 && (*arr)[0].is_string()) {
    venue = std::string((*arr)[0].get_string());
    state = &(*arr)[1];
  } else if (const auto* obj = element.if_object()) {
    if (auto v = text_member(*obj, {"dex", "name", "perpDex"})) venue = std::move(*v);
    for (std::string_view k : {"state", "clearinghouseState", "clearinghouse_state"}) {
      if (auto it = obj->find(k); it != obj->end()) {
        state = &it->value();
        break;
      }
    }
  }
  auto read = types::read_clearinghouse_state_value(*state);
  if (!read) return std::nullopt;
  return VenueState{std::move(venue), std::move(*read)};
}

std::string trimmed(std::string_view s) { return std::string(unicode_text::trim(s)); }

// Positions and summary rows are built aside and replace the snapshot's only if at least one state
// could be read. The replacement is whole, so a coin closed on the exchange disappears from the
// positions.
std::pair<bool, std::uint8_t> apply_account_states(SmartMoneySnapshot& s, const update::AccountStates& u) {
  std::map<std::string, data::PositionSnapshot> positions;
  std::vector<data::AssetSummaryRow> rows;
  bool applied = false;
  for (std::size_t i = 0; i < u.states.size(); ++i) {
    std::string default_venue;
    // A state without a name is placed by its index: 0 is the main account and i is `perp_dexes[i
    // - 1]`, so the third state takes the second venue.
    if (i >= 1 && i - 1 < s.perp_dexes.size()) default_venue = s.perp_dexes[i - 1];
    auto vs = venue_state(u.states[i].get(), std::move(default_venue));
    if (!vs) continue;
    // Set before venues without positions are skipped, so an account that has just gone flat still
    // empties the old positions.
    applied = true;
    const bool main = vs->venue.empty();
    auto venue_positions = data::positions_from_clearinghouse_with_dex(
        vs->state, main ? std::nullopt : std::optional<std::string_view>(vs->venue));
    const bool has_positions = !venue_positions.empty();
    for (auto& [coin, p] : venue_positions) positions.insert_or_assign(coin, std::move(p));
    // A side venue without positions gets no rows, while the main account is listed even when
    // flat.
    if (!main && !has_positions) continue;
    const auto& st = vs->state;
    data::AssetSummaryRow row;
    row.label = main ? std::string("Perp 主账户") : "Perp " + vs->venue;
    row.detail = "可提现 " + trimmed(st.withdrawable) + " · 仓位 " + trimmed(st.marginSummary.totalNtlPos) +
                 " · 保证金 " + trimmed(st.marginSummary.totalMarginUsed);
    row.value = parse_or_zero(st.marginSummary.accountValue);
    rows.push_back(std::move(row));
    const double cross = parse_or_zero(st.crossMarginSummary.accountValue);
    const double maintenance = parse_or_zero(st.crossMaintenanceMarginUsed);
    // Guards the division: without a real cross value there is no risk row. With 50 of maintenance
    // margin and a cross value of 1000 the row shows 0.05.
    if (cross > data::kFlatEps) {
      data::AssetSummaryRow risk;
      risk.label = main ? std::string("保证金风险率") : "Perp " + vs->venue + " 保证金风险率";
      risk.detail = "维持保证金 " + trimmed(st.crossMaintenanceMarginUsed) + " / Cross 账户价值 " +
                    trimmed(st.crossMarginSummary.accountValue);
      risk.value = std::max(0.0, maintenance / cross);
      rows.push_back(std::move(risk));
    }
  }
  if (!applied) return {false, kCategoryNothing};
  // -0.0 is the neutral start of a floating-point sum: added to -0.0 it stays -0.0, where a start
  // of 0.0 would turn it into 0.0.
  double unrealized = -0.0;
  for (auto& [coin, p] : positions) {
    if (auto prev = s.positions.find(coin); prev != s.positions.end()) {
      const auto& old = prev->second;
      // The funding rate is carried over unconditionally, as the market contexts update it; the
      // fields below are taken from the old position only when the new state lacks them.
      p.funding_rate = old.funding_rate;
      if (!p.mark_px) p.mark_px = old.mark_px;
      if (!p.liquidation_px) p.liquidation_px = old.liquidation_px;
      if (!p.margin_used) p.margin_used = old.margin_used;
      if (!p.leverage_value) p.leverage_value = old.leverage_value;
      if (!p.leverage_type) p.leverage_type = old.leverage_type;
    }
    unrealized += p.unrealized_pnl;
  }
  rows.push_back({"未实现盈亏", "当前 perp 持仓合计", unrealized});
  // The account states say nothing of spot holdings, so that row is copied from the old list,
  // which must happen before the list is overwritten below.
  for (const auto& r : s.asset_summaries)
    if (r.label == "Spot 资产") rows.push_back(r);
  s.positions = std::move(positions);
  s.asset_summaries = std::move(rows);
  // Most account updates only move the market's figures of the positions held, or change a few
  // coins' positions: only those coins' rounds are worked out again.
  if (s.analysis) {
    data::overlay_analysis_positions(s);
    data::refresh_twap_summary_rounds(s);
  } else {
    data::rebuild_snapshot_analytics_after_positions(s);
    // The rebuild made the TWAP summaries from these positions and merged them into the fill
    // rounds, once (see `apply_twap_history`). Without TWAP rows the refresh lets go of
    // summaries made before.
    if (s.twap_history.empty()) data::refresh_twap_summary_rounds(s);
  }
  return {true, kCategoryAccountStates};
}

// ---- orders -----------------------------------------------------------------------------

std::pair<bool, std::uint8_t> apply_open_orders(SmartMoneySnapshot& s, const update::OpenOrders& u) {
  // What the incoming orders do not supply to a row: its type label, reduce-only mark and carried
  // mark. They are saved by id and coin before the venue's rows are erased.
  struct Kept {
    std::string type_label;
    bool reduce_only = false;
    bool carried = false;
  };
  std::map<std::pair<std::uint64_t, std::string>, Kept> kept;
  for (const auto& o : s.open_orders)
    if (venue_prefix(o.coin) == u.venue)
      kept.insert_or_assign({o.oid, o.coin}, Kept{o.type_label, o.reduce_only, o.carried});
  // The update replaces the venue's whole list, so an order it does not name is gone and an empty
  // list clears the venue. Other venues' orders stay.
  std::erase_if(s.open_orders, [&](const data::SmartOpenOrder& o) { return venue_prefix(o.coin) == u.venue; });
  for (const auto& o : u.orders) {
    data::SmartOpenOrder row;
    row.coin = coin_with_dex(o.coin, u.venue);
    row.side_label = o.side == "B" ? "买入" : "卖出";
    // The label for an order not held before; one already held gets its earlier label back just
    // below.
    row.type_label = "限价";
    if (auto it = kept.find({o.oid, row.coin}); it != kept.end()) {
      row.type_label = it->second.type_label;
      row.reduce_only = it->second.reduce_only;
      row.carried = it->second.carried;
    }
    row.limit_px = parse_or_zero(o.limitPx);
    row.size = parse_or_zero(o.sz);
    row.oid = o.oid;
    row.time_ms = o.timestamp;
    s.open_orders.push_back(std::move(row));
  }
  // Newest first, then by coin; orders equal in both keep the order they had.
  std::stable_sort(s.open_orders.begin(), s.open_orders.end(),
                   [](const data::SmartOpenOrder& a, const data::SmartOpenOrder& b) {
                     if (a.time_ms != b.time_ms) return a.time_ms > b.time_ms;
                     return a.coin < b.coin;
                   });
  // Counts as an order update even when the list came out the same, and does not ask for the chart
  // overlay.
  return {false, kCategoryOrders};
}

std::pair<bool, std::uint8_t> apply_historical_orders(SmartMoneySnapshot& s, const update::HistoricalOrders& u) {
  bool changed = data::merge_historical_order_rows(s.historical_orders, u.orders);
  // Reconciling comes after the merge so that it sees the new rows, and runs even when the merge
  // changed nothing.
  changed = data::reconcile_historical_order_statuses(s) || changed;
  return {false, changed ? kCategoryOrders : kCategoryNothing};
}

// ---- funding and ledger -----------------------------------------------------------------

std::pair<bool, std::uint8_t> add_ledger_rows(SmartMoneySnapshot& s, std::vector<data::FundingLedgerRow> rows) {
  // The shared end of funding and ledger updates. When the merge appends nothing, the category is
  // "nothing" and no counter moves.
  const bool appended = merge_funding_ledger_rows(s.ledger_rows, std::move(rows));
  return {false, appended ? kCategoryFundingLedger : kCategoryNothing};
}

// ---- market contexts --------------------------------------------------------------------

bool ascii_iequal(std::string_view a, std::string_view b) {
  // The sizes are compared first because `std::equal` takes no end for `b` and would read past a
  // shorter one. Only A-Z are folded, so the result does not depend on the locale.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Contexts carry no coin: the k-th one belongs to the k-th name of its venue's universe. An
// element is either a pair like ["xyz", […]] or a bare list placed by its index.
std::pair<bool, std::uint8_t> apply_asset_contexts(SmartMoneySnapshot& s, const update::AssetContexts& u) {
  bool found = false;
  for (std::size_t i = 0; i < u.contexts.size(); ++i) {
    const auto& element = u.contexts[i].get();
    const auto* arr = element.if_array();
    if (!arr) continue;
    std::optional<std::string> name;
    const boost::json::value* list = &element;
    if (arr->size() == 2 && (*arr)[0].is_string() && (*arr)[1].is_array()) {
      name = std::string((*arr)[0].get_string());
      list = &(*arr)[1];
    }
    auto contexts = json_io::from_value<std::vector<types::PerpAssetCtx>>(*list);
    if (!contexts) continue;
    const data::MarketUniverse* universe = nullptr;
    if (name) {
      for (const auto& m : s.market_universes)
        if (ascii_iequal(m.dex, *name)) {
          universe = &m;
          break;
        }
    }
    // Without a name, or with one no universe has, the universe at the same index is used.
    if (!universe && i < s.market_universes.size()) universe = &s.market_universes[i];
    if (!universe) continue;
    const std::string venue = name ? *name : universe->dex;
    // The two lists may differ in length; the shorter one bounds the walk.
    const std::size_t n = std::min(universe->names.size(), contexts->size());
    for (std::size_t k = 0; k < n; ++k) {
      auto it = s.positions.find(coin_with_dex(universe->names[k], venue));
      if (it == s.positions.end()) continue;
      found = true;
      auto& p = it->second;
      const auto& ctx = (*contexts)[k];
      if (auto mark = parse_trimmed(ctx.markPx); mark && *mark > 0) {
        p.mark_px = *mark;
        // The size is signed, so one formula serves both sides: a short of -2 entered at 100 and
        // marked at 90 gives -2 × (90 - 100) = 20. The position value takes the size without its
        // sign, here 180.
        p.unrealized_pnl = p.size * (*mark - p.entry_px);
        p.position_value = *mark * std::fabs(p.size);
      }
      // Funding may be zero or negative, so unlike the mark price any readable value is taken.
      if (auto funding = parse_trimmed(ctx.funding)) p.funding_rate = *funding;
    }
  }
  return {false, found ? kCategoryMarketContexts : kCategoryNothing};
}

}  // namespace

// ---- fills ------------------------------------------------------------------------------

bool record_live_fills_in_local_cache(SmartMoneySnapshot& s, const std::vector<types::Fill>& fills) {
  // The identities join the cached set here, at once, so the same fill arriving again is not
  // queued a second time while the first store is still waiting.
  auto fresh = collect_new_cached_fills(s, fills);
  if (fresh.empty()) return false;
  // The store goes to the cache's worker in order; nothing here depends on its outcome, and
  // a backfill or another process may hold the cache for seconds.
  smart_money::run_on_cache_thread([address = s.address, fresh = std::move(fresh)] {
    auto r = cache::store_uncovered_fills(address, fresh);
    if (!r) live_log("[smart_money live] persist fills failed address=" + address + ": " + r.error());
  });
  return true;
}

namespace {

// Adds to `coins` the spot coins whose holding, as their rounds read it (`spot_round_position`),
// differs between the spot rows `before` and the snapshot's: a coin with fills or a position is
// all that can hold spot rounds.
void add_spot_coins_with_moved_holdings(const SmartMoneySnapshot& s, const std::vector<data::SpotAssetRow>& before,
                                        std::set<std::string>& coins) {
  const auto check = [&](const std::string& coin) {
    if (!data::is_spot_coin(coin) || coins.contains(coin)) return;
    if (data::spot_round_position(before, coin) != data::spot_round_position(s.spot_assets, coin)) coins.insert(coin);
  };
  // Both maps are walked, as a coin may have fills without a position or a position without fills.
  for (const auto& [coin, ids] : s.fill_ids_by_coin) check(coin);
  for (const auto& [coin, p] : s.positions) check(coin);
}

}  // namespace

// Fills go to the cache first, whichever path follows. A snapshot with an analysis hands the rest
// to `apply_analysis_fills`; without one, the fills are indexed here, their orders placed and the
// rounds rebuilt.
bool apply_fills(SmartMoneySnapshot& s, const std::vector<types::Fill>& fills) {
  const bool recorded = record_live_fills_in_local_cache(s, fills);
  if (s.analysis) return apply_analysis_fills(s, fills, recorded, true);
  bool changed = false;
  // Rounds of a snapshot without fills came from its orders: the first fills rebuild them all.
  const bool held_fills = !s.fills.empty();
  std::set<std::string> coins;
  // Where each coin's order list first changed: its sums are worked out again from there on.
  data::OrdersChangedFrom changed_from;
  const auto changed_at = [&](const std::string& coin, std::size_t at) {
    auto [it, fresh] = changed_from.try_emplace(coin, at);
    // The smallest place wins: changes at 7 and then at 3 leave 3, so the sums are redone from the
    // first order touched.
    if (!fresh) it->second = std::min(it->second, at);
  };
  std::map<std::string, data::OrderListHead, std::less<>> heads;
  std::vector<types::Fill> spot;
  for (const auto& f : fills) {
    const std::uint64_t id = data::fill_identity(f);
    // Skips a fill the snapshot already holds, and also one repeated within the same batch.
    if (!s.fill_ids.insert(id).second) continue;
    data::put_fill(s, id, shared_live_fill(id, data::compact_fill(f)));
    changed = true;
    coins.insert(f.coin);
    // Spot fills are set aside for the balances and place no order here.
    if (data::is_spot_coin(f.coin)) {
      spot.push_back(f);
      continue;
    }
    // The fill is turned into an order on its own, then `place_fill_order` works it into the
    // coin's existing list and reports where that list changed.
    auto built = data::build_orders_from_fills(std::vector<types::Fill>{f});
    auto it = built.find(f.coin);
    if (it == built.end() || it->second.empty()) continue;
    const data::SmartOrder& order = it->second.back();
    auto& orders = s.orders_by_coin[f.coin];
    // What the order fold knows of the list as the update found it, kept true as it changes.
    auto [head, fresh] = heads.try_emplace(f.coin);
    // Read once per coin, before this batch first touches its list; later fills of the coin go on
    // with the head as `place_fill_order` left it.
    if (fresh) head->second = data::order_list_head(s, f.coin, orders.size());
    changed_at(f.coin, place_fill_order(orders, order, head->second));
  }
  if (changed) {
    // The spot rows before, when the balances below may move spot rounds of other coins too.
    const bool name_spot = !spot.empty() && held_fills && data::fill_index_covers(s);
    std::vector<data::SpotAssetRow> spot_before;
    if (name_spot) spot_before = s.spot_assets;
    // The balances must move after the old spot rows were copied and before the rebuild, which
    // follows further down.
    data::apply_live_spot_fill_balances(s, spot);
    if (name_spot) add_spot_coins_with_moved_holdings(s, spot_before, coins);
    // The other coins' orders are as they were (a spot fill leaves its coin's orders alone).
    for (const std::string& coin : coins) {
      // The list's size means "nothing changed". A spot coin with 12 orders gets 12, past its last
      // one, while a coin already noted at 4 keeps 4, since the smaller place wins.
      const auto it = s.orders_by_coin.find(coin);
      changed_at(coin, it == s.orders_by_coin.end() ? 0 : it->second.size());
    }
    // The named coins are vouched for as complete only if no spot fill came, or if the coins whose
    // holdings moved were added above.
    if (held_fills)
      data::rebuild_snapshot_analytics_after_fills(s, coins, spot.empty() || name_spot, &changed_from);
    else
      data::rebuild_snapshot_analytics(s);
  }
  // A fill the snapshot already held can still be new to the cache, and that also counts as a
  // change.
  return changed || recorded;
}

// ---- the fold ---------------------------------------------------------------------------

void count_category(data::LiveCounters& c, std::uint8_t category) {
  // The category numbers are not counter indexes: slice fills take number 1 for themselves, so
  // account states, category 2, go to counter 1. Categories without a case move nothing.
  switch (category) {
    case kCategoryFills: ++c[0]; break;
    case kCategoryTwapSliceFills:
      ++c[0];
      ++c[2];
      break;
    case kCategoryAccountStates: ++c[1]; break;
    case kCategoryOrders: ++c[2]; break;
    case kCategoryFundingLedger: ++c[3]; break;
    case kCategoryMarketContexts: ++c[4]; break;
    default: break;
  }
}

std::pair<bool, std::uint8_t> apply_tracked(SmartMoneySnapshot& s, const LiveUpdate& u) {
  const std::size_t tag = u.index();
  // Tags 2 to 8 run from `OrderUpdates` to `StreamDisconnected`. The range depends on the order of
  // the alternatives in `LiveUpdate`, so a new or moved alternative means checking these bounds.
  const bool activity_only = tag >= 2 && tag <= 8;
  if (!activity_only && s.analysis) {
    auto& n = s.analysis->reuse_proof.live_state_refresh;
    // Counted before the update is applied, so an update that turns out to change nothing is
    // counted as well.
    n = saturating_add(n, 1);
  }
  return std::visit(
      [&s](const auto& v) -> std::pair<bool, std::uint8_t> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, update::Fills>) {
          // A true answer may also mean only that a fill was new to the cache, so such an update
          // counts as fills too.
          const bool changed = apply_fills(s, v.fills);
          return {changed, changed ? kCategoryFills : kCategoryNothing};
        } else if constexpr (std::is_same_v<V, update::TwapSliceFills>) {
          return apply_twap_slice_fills(s, v);
        } else if constexpr (std::is_same_v<V, update::TwapHistory>) {
          return apply_twap_history(s, v);
        } else if constexpr (std::is_same_v<V, update::TwapStates>) {
          return apply_twap_states(s, v);
        } else if constexpr (std::is_same_v<V, update::AccountStates>) {
          return apply_account_states(s, v);
        } else if constexpr (std::is_same_v<V, update::OpenOrders>) {
          return apply_open_orders(s, v);
        } else if constexpr (std::is_same_v<V, update::HistoricalOrders>) {
          return apply_historical_orders(s, v);
        } else if constexpr (std::is_same_v<V, update::Fundings>) {
          std::vector<data::FundingLedgerRow> rows;
          for (const auto& f : v.fundings) rows.push_back(data::funding_row(f));
          return add_ledger_rows(s, std::move(rows));
        } else if constexpr (std::is_same_v<V, update::LedgerUpdates>) {
          std::vector<data::FundingLedgerRow> rows;
          for (const auto& l : v.updates) rows.push_back(data::non_funding_row(l));
          return add_ledger_rows(s, std::move(rows));
        } else if constexpr (std::is_same_v<V, update::AssetContexts>) {
          return apply_asset_contexts(s, v);
        } else {
          return {false, kCategoryNothing};  // activity only: the notifications read these
        }
      },
      u);
}

}  // namespace quillmarch::smart_money::live
