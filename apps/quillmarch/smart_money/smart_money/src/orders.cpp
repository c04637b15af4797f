// Historical order rows, positions from an account state and live spot balances.
#include <algorithm>
#include <cmath>
#include <set>

#include <boost/json.hpp>

#include <decimal/decimal.hpp>
#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/rounds.hpp>
#include <quillmarch/smart_money/rows.hpp>
#include <unicode_text/unicode_text.hpp>

#include "numbers.hpp"

namespace quillmarch::smart_money::data {

// ---- historical orders -------------------------------------------------------------------

std::string normalized_stored_historical_status(std::string_view s) {
  // Every label this returns maps to itself, so running it on a stored row a second time changes
  // nothing, and merge_rows can use a difference as the sign of a real change. Triggered orders
  // count as resting. Text that matches nothing here, the empty string included, reads as
  // cancelled.
  if (s == "open" || s == "挂单中" || s == "triggered" || s == "已触发") return "挂单中";
  if (s == "filled" || s == "完成成交" || s == "完全成交") return "完全成交";
  if (s == "部分成交") return "部分成交";
  if (s == "expired" || s == "已过期" || s == "已经过期") return "已经过期";
  return "已取消";
}

// Takes the exchange's status text. Open, triggered and filled must match exactly, while expiry is
// found as a part of the text in either case, so "fooExpired" reads as expired. The partly filled
// label is never given here, because a status alone does not show it;
// reconcile_historical_order_statuses works it out from fills and current orders.
std::string historical_status_label(std::string_view s) {
  std::string label;
  if (s == "triggered" || s == "open")
    label = "挂单中";
  else if (s == "filled")
    label = "完全成交";
  else if (unicode_text::ascii_lower(s).find("expired") != std::string::npos)
    label = "已经过期";
  else
    label = "已取消";
  return normalized_stored_historical_status(label);
}

SmartHistoricalOrder historical_order_row(const hl_common::types::HistoricalOrder& h) {
  const auto& o = h.order;
  SmartHistoricalOrder row;
  row.coin = o.coin;
  row.side_label = order_side_label(o.side);
  row.type_label = order_type_label(o.orderType, o.tif ? std::optional<std::string_view>(*o.tif) : std::nullopt);
  row.status_label = historical_status_label(h.status);
  row.order_time_ms = o.timestamp;
  // The row's time is never before the order's own, even when the status carries an earlier
  // timestamp.
  row.time_ms = std::max(h.statusTimestamp, o.timestamp);
  row.oid = o.oid;
  row.price = parse_or_zero(o.limitPx);
  // The size is the order's original one; `sz` stands in only when the original is empty text.
  // Unparsable numbers become 0 here and in the price.
  row.size = parse_or_zero(o.origSz.empty() ? o.sz : o.origSz);
  row.reduce_only = o.reduceOnly;
  // "Alo" is the exchange's add-liquidity-only time in force. An order without a time in force is
  // not post-only.
  row.post_only = o.tif && *o.tif == "Alo";
  return row;
}

namespace {

constexpr std::string_view kResting = "挂单中";

// Rows can reach the merge without passing through historical_order_row, so the later of the two
// times is taken again here.
std::uint64_t effective_time(const SmartHistoricalOrder& r) { return std::max(r.order_time_ms, r.time_ms); }

// Borrows the coin text of a row: it is valid only while the rows are neither moved nor erased and
// their coins stay unchanged. The lookups below order these by order id alone, not by the
// defaulted comparison, which would put the coin first.
struct CoinOid {
  std::string_view coin;
  std::uint64_t oid;
  auto operator<=>(const CoinOid&) const = default;
};

// Merges incoming rows into `rows`, one for each (coin, order id), and returns whether anything
// was touched on the way. `take(k)` is called exactly once for each k, in rising order, which is
// what lets the overload for an rvalue list move its rows out.
template <class Take>
bool merge_rows(std::vector<SmartHistoricalOrder>& rows, std::size_t incoming_count, Take take) {
  bool changed = false;
  const std::size_t before = rows.size();
  // Transient rows go before the index is built, since erasing later would shift the places it
  // holds.
  std::erase_if(rows, [](const SmartHistoricalOrder& r) { return r.transient; });
  changed |= rows.size() != before;
  for (auto& r : rows) {
    std::string n = normalized_stored_historical_status(r.status_label);
    if (n != r.status_label) {
      r.status_label = std::move(n);
      changed = true;
    }
  }
  // Index of the stored rows by (coin, order id); appended rows join it.
  std::map<std::pair<std::string, std::uint64_t>, std::size_t> index;
  // try_emplace keeps the first place where stored rows share a key, so incoming rows are compared
  // with that one.
  for (std::size_t i = 0; i < rows.size(); ++i) index.try_emplace({rows[i].coin, rows[i].oid}, i);
  for (std::size_t k = 0; k < incoming_count; ++k) {
    SmartHistoricalOrder in = take(k);
    if (in.transient) continue;
    in.status_label = normalized_stored_historical_status(in.status_label);
    auto it = index.find({in.coin, in.oid});
    if (it == index.end()) {
      // The place is noted before the push, while rows.size() is still the place the new row will
      // get. A second incoming row with the same key then meets this one instead of being added
      // again.
      index.emplace(std::pair{in.coin, in.oid}, rows.size());
      rows.push_back(std::move(in));
      changed = true;
      continue;
    }
    SmartHistoricalOrder& found = rows[it->second];
    const auto old_t = effective_time(found), new_t = effective_time(in);
    // A resting row gives way to one of the same time or later. A finished row gives way only to a
    // later one, or at the same time to one with the same status. With both at 1000, a stored
    // resting row is replaced by a filled one, but a stored filled row is not replaced by a
    // resting one.
    const bool wins = found.status_label == kResting
                          ? new_t >= old_t
                          : new_t > old_t || (new_t == old_t && found.status_label == in.status_label);
    if (wins && !(found == in)) {
      // The replacement has the same coin and order id, so the index entry still points to the
      // right row.
      found = std::move(in);
      changed = true;
    }
  }
  const std::size_t kept = rows.size();
  // Resting rows are dropped only after the merge, so that an open row and the later end of the
  // same order can meet on one entry. The index is out of date from here on.
  std::erase_if(rows, [](const SmartHistoricalOrder& r) { return r.status_label == kResting; });
  changed |= rows.size() != kept;
  // Newest order first; rows with the same order time keep their places. Without a change the sort
  // is skipped and the rows stay in the order they came in.
  if (changed)
    std::stable_sort(rows.begin(), rows.end(), [](const SmartHistoricalOrder& a, const SmartHistoricalOrder& b) {
      return a.order_time_ms > b.order_time_ms;
    });
  return changed;
}

}  // namespace

bool merge_historical_order_rows(std::vector<SmartHistoricalOrder>& rows,
                                 const std::vector<SmartHistoricalOrder>& incoming) {
  return merge_rows(rows, incoming.size(), [&](std::size_t k) { return incoming[k]; });
}

bool merge_historical_order_rows(std::vector<SmartHistoricalOrder>& rows,
                                 std::vector<SmartHistoricalOrder>&& incoming) {
  // The incoming rows are left moved from, so the caller must not read them afterwards.
  return merge_rows(rows, incoming.size(), [&](std::size_t k) { return std::move(incoming[k]); });
}

bool merge_historical_order_rows(std::vector<SmartHistoricalOrder>& rows,
                                 const std::vector<hl_common::types::HistoricalOrder>& incoming) {
  // Each exchange order is turned into a row only when the merge asks for it, so no second list is
  // built.
  return merge_rows(rows, incoming.size(), [&](std::size_t k) { return historical_order_row(incoming[k]); });
}

// Settles the status of rows that are not plainly finished, by asking whether their order shows up
// among the snapshot's fills or current orders. Returns whether a row was dropped or relabelled.
bool reconcile_historical_order_statuses(SmartMoneySnapshot& s) {
  const std::size_t before = s.historical_orders.size();
  // This must come before `wanted` is filled, as its entries point into the rows' coin texts.
  std::erase_if(s.historical_orders, [](const SmartHistoricalOrder& r) { return r.transient; });
  bool changed = s.historical_orders.size() != before;
  if (s.historical_orders.empty()) return changed;
  // Only the rows' own (coin, order id) pairs are asked about: they are few, the fills and
  // orders many, so the fills and orders are looked up in the rows' pairs rather than indexed.
  std::vector<CoinOid> wanted;
  wanted.reserve(s.historical_orders.size());
  for (const auto& r : s.historical_orders) wanted.push_back({r.coin, r.oid});
  // Sorting by order id puts equal ids next to each other, so a binary search finds the run and
  // the coin is then compared inside it.
  std::sort(wanted.begin(), wanted.end(), [](const CoinOid& a, const CoinOid& b) { return a.oid < b.oid; });
  std::vector<bool> found(wanted.size(), false);
  // Counts the entries not yet found. At zero the walks over fills and orders stop early.
  std::size_t missing = wanted.size();
  const auto mark = [&](std::string_view coin, std::uint64_t oid) {
    auto it = std::lower_bound(wanted.begin(), wanted.end(), oid,
                               [](const CoinOid& w, std::uint64_t v) { return w.oid < v; });
    // Goes through the whole run without stopping at a match: rows that share a pair have an entry
    // each, and each must be marked for `known` to be right whichever it meets first.
    for (; it != wanted.end() && it->oid == oid; ++it) {
      const auto i = static_cast<std::size_t>(it - wanted.begin());
      if (!found[i] && it->coin == coin) {
        found[i] = true;
        --missing;
      }
    }
  };
  for (auto it = s.fills.begin(); missing && it != s.fills.end(); ++it) mark(it->second.coin, it->second.oid);
  for (auto cit = s.orders_by_coin.begin(); missing && cit != s.orders_by_coin.end(); ++cit)
    for (const auto& o : cit->second) mark(o.coin, o.oid);
  const auto known = [&](const SmartHistoricalOrder& r) {
    auto it = std::lower_bound(wanted.begin(), wanted.end(), r.oid,
                               [](const CoinOid& w, std::uint64_t v) { return w.oid < v; });
    for (; it != wanted.end() && it->oid == r.oid; ++it)
      if (it->coin == r.coin) return static_cast<bool>(found[static_cast<std::size_t>(it - wanted.begin())]);
    return false;
  };
  for (auto& r : s.historical_orders) {
    std::string n = normalized_stored_historical_status(r.status_label);
    // Filled, partly filled and expired stand as they are. Resting and cancelled are judged anew:
    // a cancelled row with order id 7 becomes partly filled if a fill of the same coin has order
    // id 7, and a resting row without any trace becomes cancelled.
    if (n != "完全成交" && n != "部分成交" && n != "已经过期") n = known(r) ? "部分成交" : "已取消";
    if (n != r.status_label) {
      r.status_label = std::move(n);
      changed = true;
    }
  }
  return changed;
}

// ---- positions ---------------------------------------------------------------------------

namespace {

// Reads text only: a missing key, a JSON number or unparsable text all give 0. Use number_or_text
// where an absent value must be told apart from zero.
double string_number(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || !v->is_string()) return 0;
  const auto& s = v->get_string();
  return parse_or_zero(std::string_view(s.data(), s.size()));
}

// A JSON number or a parsable text.
std::optional<double> number_or_text(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v) return std::nullopt;
  if (v->is_int64()) return static_cast<double>(v->get_int64());
  if (v->is_uint64()) return static_cast<double>(v->get_uint64());
  if (v->is_double()) return v->get_double();
  if (v->is_string()) {
    const auto& s = v->get_string();
    return decimal::parse_f64(unicode_text::trim(std::string_view(s.data(), s.size())));
  }
  return std::nullopt;
}

}  // namespace

// Gives nothing when the value is not an object, has no position object or coin text, or holds no
// size. Fields that are absent or out of range otherwise keep their defaults.
std::optional<PositionSnapshot> position_from_value_with_dex(const json_io::JsonValue& value,
                                                             std::optional<std::string_view> dex) {
  const auto* outer = value.get().if_object();
  if (!outer) return std::nullopt;
  const auto* pv = outer->if_contains("position");
  const auto* pos = pv ? pv->if_object() : nullptr;
  if (!pos) return std::nullopt;
  const auto* coin = pos->if_contains("coin");
  if (!coin || !coin->is_string()) return std::nullopt;
  PositionSnapshot p;
  const auto& c = coin->get_string();
  p.coin = coin_with_dex(std::string_view(c.data(), c.size()), dex);
  p.size = string_number(*pos, "szi");
  // Drops closed positions, and also those whose size could not be read, as that gives 0. It also
  // keeps the division by the size below from dividing by zero.
  if (std::fabs(p.size) < 1e-9) return std::nullopt;
  p.position_value = string_number(*pos, "positionValue");
  p.entry_px = string_number(*pos, "entryPx");
  p.unrealized_pnl = string_number(*pos, "unrealizedPnl");
  const double mark = string_number(*pos, "markPx");
  if (std::isfinite(mark) && mark > 1e-9) {
    p.mark_px = mark;
  } else if (std::isfinite(p.position_value) && std::fabs(p.position_value / p.size) > 1e-9) {
    // Without a usable mark price it is derived from the value: a position value of 3000 at size
    // -2 gives 1500. The absolute value removes the sign of a short.
    p.mark_px = std::fabs(p.position_value / p.size);
  }
  if (const auto* lev = pos->if_contains("leverage"); lev && lev->is_object()) {
    const auto& lo = lev->get_object();
    if (const auto* v = lo.if_contains("value")) {
      // Boost.JSON can hold a whole number as signed or unsigned, so both kinds are accepted, each
      // within 32 bits before the cast.
      if (v->is_uint64() && v->get_uint64() <= UINT32_MAX) {
        p.leverage_value = static_cast<std::uint32_t>(v->get_uint64());
      } else if (v->is_int64() && v->get_int64() >= 0 && v->get_int64() <= UINT32_MAX) {
        p.leverage_value = static_cast<std::uint32_t>(v->get_int64());
      } else if (v->is_string()) {
        const auto& s = v->get_string();
        std::string_view t(s.data(), s.size());
        // One leading plus is allowed, so "+20" gives 20. The digits check then refuses "++20",
        // "-5" and "1.5", which leave the leverage unset.
        if (t.starts_with("+")) t.remove_prefix(1);
        const bool digits =
            !t.empty() && std::all_of(t.begin(), t.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
        if (digits)
          if (auto n = decimal::parse_u32(t)) p.leverage_value = *n;
      }
    }
    if (const auto* t = lo.if_contains("type"); t && t->is_string())
      p.leverage_type = std::string(t->get_string().data(), t->get_string().size());
  }
  if (auto liq = number_or_text(*pos, "liquidationPx"); liq && std::isfinite(*liq) && *liq > 1e-9)
    p.liquidation_px = *liq;
  // A margin of 0 is kept as a real value, whereas a liquidation price has to be above 1e-9 to
  // count.
  if (auto m = number_or_text(*pos, "marginUsed"); m && std::isfinite(*m) && *m >= 0) p.margin_used = *m;
  return p;
}

std::map<std::string, PositionSnapshot> positions_from_clearinghouse_with_dex(
    const hl_common::types::ClearinghouseState& state, std::optional<std::string_view> dex) {
  // Keyed by the coin name with its dex applied. If a coin comes twice, the later entry replaces
  // the earlier.
  std::map<std::string, PositionSnapshot> out;
  for (const auto& v : state.assetPositions)
    if (auto p = position_from_value_with_dex(v, dex)) out.insert_or_assign(p->coin, std::move(*p));
  return out;
}

// ---- live spot balances ------------------------------------------------------------------

namespace {

bool near_any(const std::vector<double>& list, double v) {
  return std::any_of(list.begin(), list.end(), [&](double x) { return std::fabs(x - v) <= 1e-6; });
}

// The pointer leads into the vector: adding or erasing rows makes it invalid.
SpotAssetRow* find_spot_row(std::vector<SpotAssetRow>& rows, std::string_view name) {
  for (auto& r : rows)
    if (unicode_text::equal_ascii_nocase(r.coin, name)) return &r;
  return nullptr;
}

const SpotAssetRow* find_spot_row(const std::vector<SpotAssetRow>& rows, std::string_view name) {
  for (const auto& r : rows)
    if (unicode_text::equal_ascii_nocase(r.coin, name)) return &r;
  return nullptr;
}

}  // namespace

// Plays live fills onto the spot balances. For each base token the snapshot keeps an authority:
// the time and balance of the last fill applied, and the earlier balances it supersedes. These let
// repeated or late fills be recognised and let merge_live_spot_balance_authority correct a stale
// snapshot.
void apply_live_spot_fill_balances(SmartMoneySnapshot& s, const std::vector<hl_common::types::Fill>& fills) {
  std::map<std::string, std::vector<CompactFill>> by_token;
  for (const auto& f : fills)
    if (is_spot_coin(f.coin)) by_token[spot_base_asset_name(f.coin)].push_back(compact_fill(f));
  for (auto& [token, list] : by_token) {
    for (const SequencedFill& sf : sequence_round_fills(list)) {
      const CompactFill& f = sf.fill;
      const double st = f.start_position;
      // Any side other than "B" counts as a sale and lowers the balance.
      const double d = f.side == "B" ? f.sz : -f.sz;
      const double n = st + d;
      const std::uint64_t t = f.time_ms;
      std::vector<double> superseded;
      if (auto ait = s.spot_balance_authority.find(token); ait != s.spot_balance_authority.end()) {
        LiveSpotBalanceAuthority& a = ait->second;
        superseded = a.superseded;
        if (t <= a.as_of_ms) {
          // The fill ends at a balance already superseded, so it lies earlier in the same chain.
          // With 10 superseded, an older fill from 8 to 10 only adds 8 to the list; the balance
          // shown stays.
          if (near_any(superseded, n)) {
            if (!near_any(a.superseded, st)) a.superseded.push_back(st);
            continue;
          }
          if (t < a.as_of_ms) continue;
          const SpotAssetRow* row = find_spot_row(s.spot_assets, token);
          // Within the same millisecond time cannot order the fills, so one is applied only if it
          // starts from the total now shown, a missing row counting as 0.
          if (!(std::fabs((row ? row->total : 0.0) - st) <= 1e-6)) continue;
        }
      }
      if (n >= -1e-9 && std::isfinite(n)) {
        std::string name = smart_money::market_display_name(f.coin);
        if (auto slash = name.find('/'); slash != std::string::npos) name.resize(slash);
        SpotAssetRow* row = find_spot_row(s.spot_assets, name);
        if (std::fabs(n) < 1e-9) {
          // A balance down to zero removes the row. `row` may point to erased storage after this
          // and is not used again.
          std::erase_if(s.spot_assets,
                        [&](const SpotAssetRow& r) { return unicode_text::equal_ascii_nocase(r.coin, name); });
        } else {
          // The held cost can be carried on only when the row shows the very balance this fill
          // started from.
          const bool in_sync = row && std::fabs(row->total - st) <= 1e-6;
          const double old_hold = row ? std::max(row->hold, 0.0) : 0.0;
          double entry = 0;
          if (f.side == "B") {
            const double bought = std::max(f.px * f.sz, 0.0);
            // With 10 held at a cost of 100, buying 5 at 12 gives 160. If the row is out of step,
            // only a purchase from an empty balance has a known cost; otherwise it stays 0.
            if (in_sync && std::isfinite(row->entry_notional))
              entry = bought + row->entry_notional;
            else if (std::fabs(st) < 1e-9)
              entry = bought;
          } else if (in_sync && std::fabs(st) >= 1e-9 && std::isfinite(row->entry_notional)) {
            // A sale keeps the cost in proportion: selling 4 of 10 that cost 100 leaves 60. The
            // cap at 1 keeps a sale from raising the cost.
            entry = row->entry_notional * std::min(std::fabs(n) / std::fabs(st), 1.0);
          }
          // The amount on hold cannot exceed what is left: a hold of 8 with 6 left becomes 6, and
          // 0 is available.
          const double hold = std::min(old_hold, std::max(n, 0.0));
          SpotAssetRow updated{name, n, n - hold, hold, entry};
          if (row)
            *row = std::move(updated);
          else
            s.spot_assets.push_back(std::move(updated));
        }
      }
      if (!near_any(superseded, st)) superseded.push_back(st);
      // The earlier balances are carried into the new authority, since this replaces the old entry
      // whole.
      s.spot_balance_authority.insert_or_assign(token, LiveSpotBalanceAuthority{std::move(superseded), t, n});
    }
  }
  refresh_spot_asset_summary(s);
}

// True when the target still shows a balance the authority has superseded. With 10 superseded and
// 12 as the balance, a target total of 10 is overridden, while 11 is unknown to the chain and is
// left alone. A target authority with a later time blocks this; an equal time does not.
bool live_spot_authority_overrides_target(const SmartMoneySnapshot& target, std::string_view token,
                                          const LiveSpotBalanceAuthority& authority) {
  if (auto it = target.spot_balance_authority.find(std::string(token));
      it != target.spot_balance_authority.end() && it->second.as_of_ms > authority.as_of_ms)
    return false;
  const SpotAssetRow* row = find_spot_row(target.spot_assets, token);
  const double x = row ? row->total : 0.0;
  if (!near_any(authority.superseded, x)) return false;
  // A balance can return to an earlier value, as in 10, 12, 10. The total is then both superseded
  // and current, and nothing needs replacing.
  return !(std::fabs(x - authority.balance) <= 1e-6);
}

void merge_live_spot_balance_authority(SmartMoneySnapshot& target, const SmartMoneySnapshot& source) {
  for (const auto& [token, authority] : source.spot_balance_authority) {
    if (!live_spot_authority_overrides_target(target, token, authority)) continue;
    std::erase_if(target.spot_assets,
                  [&](const SpotAssetRow& r) { return unicode_text::equal_ascii_nocase(r.coin, token); });
    // No row in the source means the token was sold out there, so it stays removed from the
    // target.
    if (const SpotAssetRow* row = find_spot_row(source.spot_assets, token)) target.spot_assets.push_back(*row);
    target.spot_balance_authority.insert_or_assign(token, authority);
  }
  refresh_spot_asset_summary(target);
}

}  // namespace quillmarch::smart_money::data
