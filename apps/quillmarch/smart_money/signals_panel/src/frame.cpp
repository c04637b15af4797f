/*
 * Turns the panel state and the watch service into the finished strings and flags of one paint.
 * build_frame reads both without changing them and builds a new frame on each call, so nothing is
 * cached between paints. The ticked wallets of the active market, found by active_group, feed the
 * count, the wallet text and the step cards. Market and wallet rows come from visible_markets and
 * candidate_list, and activity_row words the recent activities.
 */
#include <quillmarch/smart_money/signals_frame.hpp>

#include <cstdio>

#include <quillmarch/smart_money.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::signals_panel {

namespace {

using signal_engine::ObservedActivity;
using signal_engine::ObservedActivityKind;

// snprintf rounds to the given decimals and never writes past the buffer. The two money formatters
// reject infinite and NaN values before they call this.
std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Returns a reference into `p`, or to the static empty list when no market is active or its entry
// is missing. The result must not outlive `p` or be kept across a change to its markets.
const std::vector<std::string>& active_group(const subscription_prefs::SubscriptionPrefs& p) {
  static const std::vector<std::string> kNone;
  if (p.active_market_id.empty()) return kNone;
  for (const auto& m : p.markets)
    if (m.market_id == p.active_market_id) return m.addresses;
  return kNone;
}

}  // namespace

std::string compact_volume(double v) {
  if (!std::isfinite(v) || v <= 0) return "—";
  // The largest unit is tested first, so each later test can assume a smaller value: 2,500,000
  // fails the first test, passes the second and gives "$2.5M".
  if (v >= 1e9) return "$" + fixed(v / 1e9, 1) + "B";
  if (v >= 1e6) return "$" + fixed(v / 1e6, 1) + "M";
  if (v >= 1e3) return "$" + fixed(v / 1e3, 1) + "K";
  return "$" + fixed(v, 0);
}

std::string format_money(double v) {
  if (!std::isfinite(v)) return "—";
  // The sign goes in front of the dollar mark, so the value is negated before printing: -3.456
  // gives "-$3.46".
  if (v < 0) return "-$" + fixed(-v, 2);
  return "$" + fixed(v, 2);
}

std::size_t selected_count(const subscription_prefs::SubscriptionPrefs& prefs) { return active_group(prefs).size(); }

std::string selected_wallet_text(const subscription_prefs::SubscriptionPrefs& prefs,
                                 const std::optional<WatchSources>& sources) {
  const auto& group = active_group(prefs);
  if (group.empty()) return "尚未勾选（点击下方钱包行即可选择）";
  std::string out;
  for (const auto& address : group) {
    if (!out.empty()) out += "、";
    // Stays null when the lists have not loaded or the wallet is in none of them; the short
    // address then stands alone. The comparison ignores ASCII case, so the same address written in
    // another case still finds its label.
    const WatchCandidate* known = nullptr;
    if (sources)
      for (const auto& c : sources->candidates)
        if (unicode_text::equal_ascii_nocase(c.address, address)) {
          known = &c;
          break;
        }
    out += known ? known->label + "（" + short_addr(address) + "）" : short_addr(address);
  }
  return out;
}

ActivityRow activity_row(const ObservedActivity& a) {
  ActivityRow r;
  r.oid = "oid " + std::to_string(a.oid);
  r.title = a.label + " · " + a.market_id;
  const std::string money = format_money(a.notional);
  switch (a.kind) {
    case ObservedActivityKind::Fill:
    case ObservedActivityKind::Round:
      r.tag = a.kind == ObservedActivityKind::Fill ? "新成交" : "回合完成";
      r.tag_ink = a.kind == ObservedActivityKind::Fill ? Ink::Text : Ink::Gold;
      // Fills and rounds differ in tag and ink but share this text. The fee is taken off the
      // profit here: closed_pnl 12.5 with fee 0.5 shows "$12.00".
      r.detail = std::to_string(a.fill_count) + " 笔成交 · 名义金额 " + money + " · 费后已实现盈亏 " +
                 format_money(a.closed_pnl - a.fee);
      break;
    case ObservedActivityKind::OrderOpened:
      r.tag_ink = Ink::Up;
      if (a.is_twap) {
        r.tag = "新增TWAP";
        r.detail = "TWAP " + std::to_string(a.oid) + " · 计划量 " + fixed(a.size, 6);
      } else {
        r.tag = "新增委托";
        r.detail = "委托价 " + fixed(a.price, 6) + " · 委托量 " + fixed(a.size, 6) + " · 名义金额 " + money;
      }
      break;
    case ObservedActivityKind::OrderCancelled:
      r.tag_ink = Ink::Down;
      // The same fields read differently by case: for an ended TWAP, `size` is the executed amount
      // and `price` the average price, while for a cancelled order they are the remaining amount
      // and the order price.
      if (a.is_twap) {
        r.tag = "终止TWAP";
        r.detail =
            "TWAP " + std::to_string(a.oid) + " · 已执行 " + fixed(a.size, 6) + " · 执行均价 " + fixed(a.price, 6);
      } else {
        r.tag = "取消委托";
        r.detail = "原委托价 " + fixed(a.price, 6) + " · 剩余量 " + fixed(a.size, 6) + " · 名义金额 " + money;
      }
      break;
  }
  return r;
}

SignalsFrame build_frame(const PanelState& panel, std::string_view market_query,
                         const local_watch::LocalWatchService& service) {
  using local_watch::LocalWatchStatus;
  const auto& prefs = service.prefs;
  const auto& sources = panel.sources;
  const std::string limit = std::to_string(kWalletLimit);
  // A count above 0 implies an active market, because active_group gives the empty list when no
  // market id is set.
  const std::size_t n = selected_count(prefs);
  const bool active = !prefs.active_market_id.empty();
  const StatusLine status = status_line(service);
  SignalsFrame f;

  // Loaded lists are tested before the loading flag, so a reload goes on showing the counts of the
  // previous lists instead of the reading text.
  f.summary = "选择 1 个币种 + 最多 " + limit + " 个钱包 · ";
  if (sources)
    f.summary += "概览地址簿 " + std::to_string(sources->candidates.size()) + " 个钱包 · 成交额 Top " +
                 std::to_string(sources->markets.size()) + "（现货 + 合约）";
  else if (panel.loading)
    f.summary += "正在读取概览地址簿与全市场…";
  else
    f.summary += "地址簿或市场尚未就绪";
  f.enabled = prefs.enabled;
  f.toggle_label = prefs.enabled ? "停止活动提醒" : "第 3 步：启用提醒";
  const bool stopping = service.status == LocalWatchStatus::Stopping;
  // Refresh waits for a running load as well as for a stopping monitor; the on/off button waits
  // for the stopping monitor alone.
  f.refresh_active = !stopping && !panel.loading;
  f.toggle_active = !stopping;

  const std::string wallets = selected_wallet_text(prefs, sources);
  // The highlight moves on with the choices: card 1 without a market, card 2 with a market and no
  // wallet, card 3 once both exist. With 2 wallets ticked, card 2's detail starts "2/5".
  f.cards[0] = {"选择币种", active ? prefs.active_market_id : "尚未选择", !active, active};
  f.cards[1] = {"勾选钱包", n > 0 ? std::to_string(n) + "/" + limit + " · " + wallets : "0/" + limit + " 个地址",
                active && n == 0, n > 0};
  f.cards[2] = {"启用提醒", status.label, active && n > 0, prefs.enabled};

  f.market_active = active;
  f.current_badge = "当前：" + (active ? prefs.active_market_id : std::string("尚未选择"));
  const std::string total = std::to_string(service.total_wallets);
  // A total of 0 means there is nothing to count. With 3 wallets, 2 connected and 1 baselined, the
  // badge reads "连接 2/3 · 基线 1/3".
  f.connection_badge = service.total_wallets != 0
                           ? "连接 " + std::to_string(service.connected_wallets) + "/" + total + " · 基线 " +
                                 std::to_string(service.baselined_wallets) + "/" + total
                           : "未连接";
  for (auto& l : visible_markets(prefs, sources, market_query)) {
    MarketButton b;
    if (!l.in_top_list)
      b.first_line = l.market.id + " · 已移出成交额 Top 20";
    else if (l.market.label != l.market.id)
      b.first_line = l.market.label + " · " + l.market.id;
    else
      b.first_line = l.market.id;
    b.second_line = std::string(l.market.kind == 1 ? "现货" : "合约") + " · " + compact_volume(l.market.volume_24h);
    b.selected = l.selected;
    // The market is moved out last, since the lines above still read its id, label, kind and
    // volume. The loop works on a returned copy, so the panel's own lists stay intact.
    b.market = std::move(l.market);
    f.markets.push_back(std::move(b));
  }

  f.wallet_subtitle = active ? prefs.active_market_id + " · 已选 " + std::to_string(n) + "/" + limit +
                                   " · 概览地址簿 " + std::to_string(sources ? sources->candidates.size() : 0) + " 个"
                             : "请先完成第 1 步";
  if (active) f.current_wallets = "当前钱包：" + wallets;
  f.wallets_chosen = n > 0;
  for (auto& c : candidate_list(prefs, sources)) {
    // A ticked wallet that left the address book must still react, or it could not be unticked.
    const bool reacts = c.selected || c.candidate.in_address_book;
    f.candidates.push_back({std::move(c.candidate), c.selected, reacts});
  }
  f.candidate_hint = active ? "“聪明钱概览”地址簿暂无可选钱包。请先在概览中添加地址，再点击刷新。"
                            : "先在上方搜索并点击一个币种，例如 BTC 或 xyz:SKHY。";

  for (std::size_t i = 0; i < service.recent.size() && i < kListedActivities; ++i)
    f.activities.push_back(activity_row(service.recent[i]));
  // Counts the rows listed above, not all of service.recent: 75 recent activities read as 60.
  f.activity_subtitle = prefs.enabled ? "运行中 · 最近 " + std::to_string(f.activities.size()) + " 条"
                                      : "选择币种和钱包后，点击右上角“启用提醒”";
  f.strip = signals_panel::status_strip(panel, service);
  return f;
}

}  // namespace quillmarch::smart_money::signals_panel
