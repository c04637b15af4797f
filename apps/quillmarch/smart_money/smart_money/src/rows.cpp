/*
 * Turns exchange records for orders, funding, ledger changes and balances into display rows, and
 * merges freshly loaded base data into an existing snapshot. Numeric text goes through
 * parse_or_zero, and the label and format helpers at the top supply the wording the row builders
 * put together. Market contexts are first collected into a map, then applied to positions under
 * the same dex-prefixed keys. The second half keeps two process-wide stores, the market lookup and
 * the size precision map, each behind its own shared mutex: readers share the lock, while
 * installing a lookup or registering universes takes it exclusively.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include <boost/json.hpp>

#include <decimal/decimal.hpp>
#include <quillmarch/market_data.hpp>
#include <quillmarch/smart_money.hpp>
#include <quillmarch/smart_money/rows.hpp>
#include <quillmarch/smart_money/snapshot.hpp>
#include <quillmarch/smart_money/twap.hpp>
#include <self_tick_lot/format.hpp>
#include <unicode_text/unicode_text.hpp>

#include "numbers.hpp"

namespace quillmarch::smart_money::data {

// Fixed notation keeps exponents out of the text: 1e21 becomes a 1 followed by 21 zeros. Without a
// precision argument, to_chars writes the shortest digits that read back as the same double. The
// buffer has room for the largest double, which takes 309 digits before the point.
std::string plain_decimal_text(double v) {
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (res.ec != std::errc{}) return "0";
  return std::string(buf, res.ptr);
}

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An empty list gives "-", so a detail column is never blank.
std::string join_parts(const std::vector<std::string>& parts) {
  if (parts.empty()) return "-";
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += " · ";
    out += parts[i];
  }
  return out;
}

// Five decimals with trailing zeros and point removed; grouped whole number from 1000 up.
std::string five_decimals_trimmed(double x) {
  // Written as a negated comparison so that NaN, which fails every comparison, takes this branch
  // along with large values.
  if (!(std::fabs(x) < 1000)) return self_tick_lot::format_grouped(0, x);
  // With five decimals a point is always present, so stripping zeros stops there and cannot eat
  // into the whole part: 100 goes "100.00000", "100.", "100", and 12.5 ends as "12.5".
  std::string s = self_tick_lot::format_dp(5, x);
  while (!s.empty() && s.back() == '0') s.pop_back();
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

// Accepts surrounding whitespace, then wants exactly a lowercase "0x" plus 40 hex digits of either
// case. The text itself is not changed, so a caller that needs the bare address must trim it too.
bool is_valid_address(std::string_view text) {
  const std::string_view t = unicode_text::trim(text);
  if (t.size() != 42 || !t.starts_with("0x")) return false;
  return std::all_of(t.begin() + 2, t.end(), is_hex);
}

// Counts bytes, whereas short_addr counts characters. The short form is 6 + 3 + 4 = 13 bytes, so
// anything below 13 bytes would not get shorter and is returned whole.
std::string short_address(std::string_view text) {
  if (text.size() < 13) return std::string(text);
  // Cut points inside a multi-byte character would split it: keep such a text whole.
  auto is_cont = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  if (is_cont(6) || is_cont(text.size() - 4)) return std::string(text);
  return std::string(text.substr(0, 6)) + "..." + std::string(text.substr(text.size() - 4));
}

// Puts the sign before the dollar mark and formats the absolute value, with six decimals below 1
// and four from there up.
std::string fmt_usd_like(double x) {
  const double a = std::fabs(x);
  return std::string(x < 0 ? "-$" : "$") + self_tick_lot::format_grouped(a < 1 ? 6 : 4, a);
}

std::string fmt_num(double x) { return five_decimals_trimmed(x); }

std::string order_side_label(std::string_view side) {
  if (side == "B") return "买入";
  if (side == "A") return "卖出";
  return std::string(side);
}

// Tests run in order and the first hit wins. A tif of "Alo" overrides whatever the type says;
// otherwise a blank type is replaced by the tif. Matching is by substring and ignores ASCII case,
// so "Stop Market" gives 市价. Unrecognised text is shown as it came, for example a blank type with
// tif "Gtc" shows "Gtc", and only when both are blank does the label default to 限价.
std::string order_type_label(std::string_view order_type, std::optional<std::string_view> tif) {
  if (tif && *tif == "Alo") return "限价 Maker";
  const bool type_blank = unicode_text::trim(order_type).empty();
  const std::string_view source = type_blank ? tif.value_or("") : order_type;
  const std::string lower = unicode_text::ascii_lower(source);
  if (lower.find("market") != std::string::npos) return "市价";
  if (lower.find("limit") != std::string::npos) return "限价";
  if (lower.find("trigger") != std::string::npos) return "条件";
  if (!unicode_text::trim(source).empty()) return std::string(source);
  return "限价";
}

// Unknown kinds come back unchanged, so a new ledger type still shows up under its raw name.
std::string ledger_kind_label(std::string_view kind) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"funding", "资金费率"},
      {"deposit", "充值"},
      {"withdraw", "提现"},
      {"spotTransfer", "现货划转"},
      {"vaultDeposit", "Vault 存入"},
      {"vaultWithdraw", "Vault 取出"},
      {"internalTransfer", "内部转账"},
      {"accountClassTransfer", "账户类型转账"},
  };
  for (const auto& [k, label] : kTable)
    if (k == kind) return std::string(label);
  return std::string(kind);
}

// A coin that already holds a colon keeps its own prefix, which makes repeated calls harmless. A
// dex that is present but empty still adds the colon, so callers pass nullopt when there is no
// dex.
std::string coin_with_dex(std::string_view coin, std::optional<std::string_view> dex) {
  if (!dex || coin.find(':') != std::string_view::npos) return std::string(coin);
  return std::string(*dex) + ":" + std::string(coin);
}

std::vector<std::string> stable_dedup_dexes(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  // The views point into names, which stays put during the loop; views into out would dangle once
  // the vector reallocates.
  std::set<std::string_view> seen;
  for (const auto& n : names)
    if (seen.insert(n).second) out.push_back(n);
  return out;
}

// Cuts the display name at its first slash, so a pair shown as "ABC/USDC" gives "ABC"; a name
// without a slash is kept whole.
std::string spot_base_asset_name(std::string_view coin) {
  std::string name = smart_money::market_display_name(coin);
  if (auto slash = name.find('/'); slash != std::string::npos) name.resize(slash);
  return name;
}

SmartOpenOrder open_order_row_with_dex(const hl_common::types::FrontendOpenOrder& order,
                                       std::optional<std::string_view> dex) {
  SmartOpenOrder row;
  row.coin = coin_with_dex(order.coin, dex);
  row.side_label = order_side_label(order.side);
  // No tif is passed, so the label rests on the order type alone and a blank type reads 限价.
  row.type_label = order_type_label(order.orderType, std::nullopt);
  row.time_ms = order.timestamp;
  row.oid = order.oid;
  row.limit_px = parse_or_zero(order.limitPx);
  row.size = parse_or_zero(order.sz);
  row.reduce_only = order.reduceOnly;
  return row;
}

FundingLedgerRow funding_row(const hl_common::types::FundingUpdate& update) {
  const auto& d = update.delta;
  const double usdc = parse_or_zero(d.usdc);
  const double szi = parse_or_zero(d.szi);
  const double rate = parse_or_zero(d.fundingRate);
  double notional = 0;
  double payment = 0;
  // A rate near zero would blow up the division, so notional and payment stay 0 and the matching
  // detail parts are left out below.
  if (std::fabs(rate) > 1e-9) {
    notional = std::fabs(usdc / rate);
    payment = rate * notional * (szi >= 0 ? -1.0 : 1.0);
  }
  std::vector<std::string> parts;
  if (std::fabs(szi) > 1e-9) parts.push_back("仓位 " + fmt_num(std::fabs(szi)) + " " + d.coin);
  if (std::fabs(rate) > 1e-9) {
    parts.push_back("价值 $" + self_tick_lot::format_grouped(2, notional));
    const double pct = rate * 100;
    parts.push_back("费率 " + self_tick_lot::format_dp(std::fabs(pct) < 1 ? 5 : 3, pct) + "%");
    parts.push_back("资金费 " + fmt_usd_like(payment));
  }
  FundingLedgerRow row;
  row.amount = usdc;
  row.kind_label = ledger_kind_label(d.type);
  row.coin = d.coin;
  row.detail = join_parts(parts);
  row.hash = update.hash;
  row.time_ms = update.time;
  return row;
}

// Gives strings unchanged and numbers as plain decimals. A non-object, a missing key, null, a
// boolean or a nested value all yield nullopt, which lets callers chain fallbacks; an empty string
// counts as present.
std::optional<std::string> detail_value(const json_io::JsonValue& object, std::string_view key) {
  const auto* obj = object.get().if_object();
  if (!obj) return std::nullopt;
  const auto* v = obj->if_contains(key);
  if (!v) return std::nullopt;
  if (const auto* s = v->if_string()) return std::string(s->data(), s->size());
  if (v->is_int64()) return plain_decimal_text(static_cast<double>(v->get_int64()));
  if (v->is_uint64()) return plain_decimal_text(static_cast<double>(v->get_uint64()));
  if (v->is_double()) return plain_decimal_text(v->get_double());
  return std::nullopt;
}

FundingLedgerRow non_funding_row(const hl_common::types::NonFundingLedgerUpdate& update) {
  const auto& delta = update.delta;
  const std::string kind = detail_value(delta, "type").value_or("ledger");
  std::string coin = detail_value(delta, "coin").value_or(detail_value(delta, "token").value_or("-"));
  // The first field present wins, in the order usdc, amount, fee, even if its text then parses to
  // 0. With none of them, the row keeps its default amount.
  std::optional<std::string> amount_text = detail_value(delta, "usdc");
  if (!amount_text) amount_text = detail_value(delta, "amount");
  if (!amount_text) amount_text = detail_value(delta, "fee");
  std::vector<std::string> parts;
  // The order of this list fixes the order in the detail text, and absent keys are skipped. The
  // field chosen as the amount is repeated here, so a deposit holding only usdc "100" reads
  // "usdc=100".
  for (std::string_view k : {"destination", "source", "fee", "amount", "usdc", "token"})
    if (auto v = detail_value(delta, k)) parts.push_back(std::string(k) + "=" + *v);
  FundingLedgerRow row;
  if (amount_text) row.amount = parse_or_zero(*amount_text);
  row.kind_label = ledger_kind_label(kind);
  row.coin = std::move(coin);
  row.detail = join_parts(parts);
  row.hash = update.hash;
  row.time_ms = update.time;
  return row;
}

SpotAssetRow spot_asset_row(const hl_common::types::SpotBalance& balance) {
  SpotAssetRow row;
  row.coin = balance.coin;
  row.total = parse_or_zero(balance.total);
  row.hold = parse_or_zero(balance.hold);
  row.entry_notional = parse_or_zero(balance.entryNtl);
  row.available = row.total - row.hold;
  return row;
}

// Yields the account row and the unrealised profit row in every case, and the margin risk row only
// when the cross account value can serve as a divisor.
std::vector<AssetSummaryRow> asset_summary_from_state(const hl_common::types::ClearinghouseState& state) {
  std::vector<AssetSummaryRow> rows;
  const auto trimmed = [](const std::string& s) { return std::string(unicode_text::trim(s)); };
  rows.push_back({"Perp 主账户",
                  "可提现 " + trimmed(state.withdrawable) + " · 仓位 " + trimmed(state.marginSummary.totalNtlPos) +
                      " · 保证金 " + trimmed(state.marginSummary.totalMarginUsed),
                  parse_or_zero(state.marginSummary.accountValue)});
  double upnl = 0;
  for (const auto& v : state.assetPositions)
    if (auto p = position_from_value_with_dex(v, std::nullopt)) upnl += p->unrealized_pnl;
  rows.push_back({"未实现盈亏", "当前 perp 持仓合计", upnl});
  const double c = parse_or_zero(state.crossMarginSummary.accountValue);
  const double u = parse_or_zero(state.crossMaintenanceMarginUsed);
  // Zero, negative, NaN and infinite account values are all kept out of the division. A
  // maintenance margin of 50 on an account value of 1000 gives a ratio of 0.05, and a negative
  // ratio is raised to 0.
  if (c > 1e-9 && std::isfinite(c) && std::isfinite(u)) {
    rows.push_back({"保证金风险率",
                    "维持保证金 " + trimmed(state.crossMaintenanceMarginUsed) + " / Cross 账户价值 " +
                        trimmed(state.crossMarginSummary.accountValue),
                    std::max(u / c, 0.0)});
  }
  return rows;
}

void refresh_spot_asset_summary(SmartMoneySnapshot& s) {
  std::stable_sort(s.spot_assets.begin(), s.spot_assets.end(),
                   [](const SpotAssetRow& a, const SpotAssetRow& b) { return a.coin < b.coin; });
  // The old row goes before a new one is added, so repeated calls never pile up duplicates. This
  // comes ahead of the empty check, so selling the last spot asset also removes its summary.
  std::erase_if(s.asset_summaries, [](const AssetSummaryRow& r) { return r.label == "Spot 资产"; });
  if (s.spot_assets.empty()) return;
  double sum = 0;
  for (const auto& r : s.spot_assets) sum += r.entry_notional;
  s.asset_summaries.push_back({"Spot 资产", std::to_string(s.spot_assets.size()) + " 个现货余额", sum});
}

// Names and contexts are matched by index, and surplus entries on either side are ignored. A mark
// price that fails to parse is stored as 0, which apply_market_contexts then treats as no price.
void insert_market_contexts(MarketContexts& map, const std::vector<std::string>& universe_names,
                            const std::vector<hl_common::types::PerpAssetCtx>& contexts,
                            std::optional<std::string_view> dex) {
  const std::size_t n = std::min(universe_names.size(), contexts.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string key = dex ? coin_with_dex(universe_names[i], dex) : universe_names[i];
    map.insert_or_assign(key, std::pair{parse_or_zero(contexts[i].markPx), parse_or_zero(contexts[i].funding)});
  }
}

// Position keys must have the same form as the map keys, dex prefix included, or the position is
// skipped. Unusable marks leave the existing value alone, while a funding rate of 0 is valid and
// overwrites.
void apply_market_contexts(std::map<std::string, PositionSnapshot>& positions, const MarketContexts& map) {
  if (positions.empty()) return;
  if (!map.empty()) {
    for (auto& [key, p] : positions) {
      auto it = map.find(key);
      if (it == map.end()) continue;
      const auto [mark, funding] = it->second;
      if (mark > 1e-9 && std::isfinite(mark)) p.mark_px = mark;
      if (std::isfinite(funding)) p.funding_rate = funding;
    }
  }
  // Runs even with an empty map, and only for positions still lacking a mark: a value of 5000 and
  // a size of 2.5 give 2000. The size check prevents division by zero.
  for (auto& [key, p] : positions)
    if (!p.mark_px && std::isfinite(p.position_value) && std::fabs(p.size) > 1e-9)
      p.mark_px = std::fabs(p.position_value / p.size);
}

// Live fields are replaced by the base, but TWAP history is merged and warnings are appended.
// Fills stay those of s.
SmartMoneySnapshot overlay_snapshot_base(SmartMoneySnapshot s, const SnapshotBase& base) {
  merge_twap_history_rows(s.twap_history, base.twap_history);
  s.active_twaps = base.active_twaps;
  s.live_twap_dexes.clear();
  s.positions = base.positions;
  s.open_orders = base.extras.open_orders;
  s.historical_orders = base.extras.historical_orders;
  s.ledger_rows = base.extras.ledger_rows;
  s.asset_summaries = base.extras.asset_summaries;
  s.spot_assets = base.extras.spot_assets;
  s.warnings.insert(s.warnings.end(), base.extras.warnings.begin(), base.extras.warnings.end());
  s.perp_dexes = base.perp_dexes;
  s.market_universes = base.market_universes;
  overlay_analysis_positions(s);
  // Needs the merged history and the replaced positions, so it must follow the assignments above;
  // the round merge after it then works on this result.
  s.twap_rounds = build_twap_summary_rounds_with_fills(s.twap_history, s.positions, s.fills);
  merge_twap_summary_rounds(s);
  reconcile_historical_order_statuses(s);
  if (s.analysis) {
    auto& n = s.analysis->reuse_proof.live_state_refresh;
    // Stops at the maximum instead of wrapping to 0.
    if (n != UINT64_MAX) ++n;
  }
  return s;
}

}  // namespace quillmarch::smart_money::data

namespace quillmarch::smart_money {

namespace {

// The process's market registry answers unless a test or caller installs another lookup.
MarketLookup registry_lookup() {
  return {[](std::string_view coin) -> std::optional<std::string> { return market_data::market_display_name(coin); },
          [](std::string_view coin) { return market_data::market_selection(coin); }};
}

struct LookupHolder {
  std::shared_mutex mutex;
  MarketLookup lookup = registry_lookup();
};
// Built on first use, and the language makes that initialisation thread-safe.
LookupHolder& lookup_holder() {
  static LookupHolder h;
  return h;
}

// Size precision per market key, shared by every panel; entries are only added or replaced.
struct PrecisionMap {
  std::shared_mutex mutex;
  // std::less<> allows lookup by string_view without building a temporary string.
  std::map<std::string, std::uint32_t, std::less<>> map;
};
PrecisionMap& market_precision() {
  static PrecisionMap m;
  return m;
}

}  // namespace

// Waits for running lookups to finish, then swaps both functions at once. Either may be empty:
// names then fall back to the coin text and selections to nullopt.
void set_market_lookup(MarketLookup lookup) {
  auto& h = lookup_holder();
  std::unique_lock lock(h.mutex);
  h.lookup = std::move(lookup);
}

std::string market_display_name(std::string_view coin) {
  auto& h = lookup_holder();
  std::shared_lock lock(h.mutex);
  // The installed function runs while the shared lock is held, so it must not call
  // set_market_lookup or the two lookup functions here, which lock the same mutex.
  if (h.lookup.display_name)
    if (auto name = h.lookup.display_name(coin)) return *name;
  return std::string(coin);
}

std::optional<orderbook_data::MarketSel> market_selection(std::string_view coin) {
  auto& h = lookup_holder();
  std::shared_lock lock(h.mutex);
  if (h.lookup.selection) return h.lookup.selection(coin);
  return std::nullopt;
}

// Keeps the first six and last four characters, cutting only at character starts so that
// multi-byte text stays intact. The length check ensures that starts[6] and starts[n - 4] exist.
std::string short_addr(std::string_view text) {
  if (unicode_text::char_count(text) <= 12) return std::string(text);
  std::vector<std::size_t> starts;  // byte offset of each character
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    char32_t cp = 0;
    // Advances by at least one byte, so a decode result of 0 cannot loop forever.
    i += std::max<std::size_t>(1, unicode_text::decode_utf8(text, i, cp));
  }
  const std::size_t n = starts.size();
  return std::string(text.substr(0, starts[6])) + "…" + std::string(text.substr(starts[n - 4]));
}

std::string fmt_usd(double x) {
  return std::string(x < 0 ? "-$" : "$") + self_tick_lot::format_grouped(0, std::fabs(x));
}

// Precision drops as the value grows: four decimals below 1, two below 100, none from 100 up.
std::string fmt_usd_prec(double x) {
  if (!std::isfinite(x)) return "-";
  const double a = std::fabs(x);
  return std::string(x < 0 ? "-$" : "$") + self_tick_lot::format_grouped(a < 1 ? 4 : a < 100 ? 2 : 0, a);
}

std::string fmt_qty(double x) {
  if (!(std::fabs(x) < 1000)) return self_tick_lot::format_grouped(0, x);
  return data::fmt_num(x);
}

// A spot coin takes the looked-up selection when there is one. Otherwise, as for perps, one is
// built from the coin text, with five size decimals unless a precision was registered under
// exactly this key.
orderbook_data::MarketSel market_sel_for_coin(std::string_view coin) {
  const bool spot = data::is_spot_coin(coin);
  if (spot)
    if (auto sel = market_selection(coin)) return *sel;
  orderbook_data::MarketSel sel;
  sel.coin = std::string(coin);
  sel.provider = "Hyperliquid";
  sel.sz_decimals = 5;
  {
    auto& m = market_precision();
    std::shared_lock lock(m.mutex);
    if (auto it = m.map.find(coin); it != m.map.end()) sel.sz_decimals = static_cast<std::uint32_t>(it->second);
  }
  sel.spot = spot;
  return sel;
}

void register_market_universes(const std::vector<data::MarketUniverse>& universes) {
  auto& m = market_precision();
  // One exclusive lock spans the whole batch, so readers never see it half registered.
  std::unique_lock lock(m.mutex);
  for (const auto& u : universes) {
    const std::size_t n = std::min(u.names.size(), u.size_decimals.size());
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& name = u.names[i];
      // Follows the key form of coin_with_dex, except that an empty dex means no prefix: dex "abc"
      // with name "XYZ" is stored as "abc:XYZ". Registering a key again replaces its precision.
      std::string key = (u.dex.empty() || name.find(':') != std::string::npos) ? name : u.dex + ":" + name;
      m.map.insert_or_assign(std::move(key), u.size_decimals[i]);
    }
  }
}

}  // namespace quillmarch::smart_money
