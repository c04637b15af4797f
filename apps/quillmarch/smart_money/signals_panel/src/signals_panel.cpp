/*
 * Holds the panel's rules as free functions over the preferences, the loaded lists and the
 * service. build_sources turns the address book and market rows into the lists on offer;
 * visible_markets and candidate_list merge them with what is already chosen, so a choice missing
 * from the lists can still be shown. The edits change a copy of the preferences and hand it to the
 * service, and their failures go to show_error. The status functions rank the panel's errors above
 * the service's own status.
 */
#include <quillmarch/smart_money/signals_panel.hpp>

#include <algorithm>
#include <set>

#include <quillmarch/smart_money.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::smart_money::signals_panel {

namespace {

using market_data::MarketKind;
using market_data::MarketRow;

// Returns a copy, empty when no market is active or it has no entry, so the result stays valid
// while the preferences are edited.
std::vector<std::string> active_market_addresses(const subscription_prefs::SubscriptionPrefs& p) {
  if (p.active_market_id.empty()) return {};
  for (const auto& m : p.markets)
    if (m.market_id == p.active_market_id) return m.addresses;
  return {};
}

// Only `text` is lower-cased here, so a query containing capitals would never match.
bool contains_query(std::string_view text, std::string_view query) {
  return unicode_text::ascii_lower(text).find(query) != std::string::npos;
}

// A spot market is identified by its websocket symbol when one is found, and by its row name
// otherwise. The id can therefore differ from the label, which is why a search looks at both.
std::string market_id(const MarketRow& row) {
  if (row.kind != MarketKind::Spot) return row.name;
  if (auto symbol = market_data::spot_ws_symbol(row.name)) return *symbol;
  return row.name;
}

}  // namespace

bool volume_order(const MarketRow& a, const MarketRow& b) {
  const bool na = std::isnan(a.day_volume);
  const bool nb = std::isnan(b.day_volume);
  // Reached with exactly one NaN, and `a` goes first when `b` is the NaN. Comparing NaN with >
  // directly would make it equivalent to every number and break the ordering that the sort
  // requires.
  if (na != nb) return nb;  // numbers first
  if (!na && a.day_volume != b.day_volume) return a.day_volume > b.day_volume;
  return a.uid() < b.uid();
}

WatchSources build_sources(const address_prefs::AddressBook& book, std::vector<MarketRow> rows) {
  WatchSources out;
  for (const auto& e : book.addresses) {
    std::string note(unicode_text::trim(e.note));
    // A note of blanks only counts as empty after trimming, and the short address then serves as
    // the label.
    out.candidates.push_back(
        {e.address, note.empty() ? short_addr(e.address) : std::move(note), "来自聪明钱概览", true});
  }
  std::stable_sort(rows.begin(), rows.end(), volume_order);
  std::set<std::string> taken;
  for (const auto& row : rows) {
    // The limit counts markets taken, not rows read, so a repeated id does not use up a place.
    if (out.markets.size() >= kSourceMarkets) break;
    std::string id = market_id(row);
    // Rows are already sorted by volume, so of several rows with the same id the one with the
    // largest volume is kept.
    if (!taken.insert(id).second) continue;
    const bool spot = row.kind == MarketKind::Spot;
    out.markets.push_back({std::move(id), spot ? row.name : market_data::market_display_name(row.name), row.icon_name(),
                           row.provider, row.day_volume, static_cast<std::int32_t>(row.sz_decimals),
                           static_cast<std::uint8_t>(spot ? 1 : 0)});
  }
  return out;
}

std::vector<ListedMarket> visible_markets(const subscription_prefs::SubscriptionPrefs& prefs,
                                          const std::optional<WatchSources>& sources, std::string_view query) {
  static const std::vector<AlertMarket> kNone;
  const auto& markets = sources ? sources->markets : kNone;
  auto find = [&](std::string_view id) -> const AlertMarket* {
    for (const auto& m : markets)
      if (m.id == id) return &m;
    return nullptr;
  };
  auto matches = [&](std::string_view id, std::string_view label) {
    return query.empty() || contains_query(id, query) || contains_query(label, query);
  };
  // Pinned markets are those with ticked wallets, plus the active one even while it has none. They
  // are listed whether or not they are in the loaded top list.
  std::vector<std::string> pinned;
  for (const auto& m : prefs.markets)
    if (!m.addresses.empty() || m.market_id == prefs.active_market_id) pinned.push_back(m.market_id);
  // Brings the active market to the front and leaves the others in the order of the preferences.
  std::stable_partition(pinned.begin(), pinned.end(),
                        [&](const std::string& id) { return id == prefs.active_market_id; });
  std::vector<ListedMarket> out;
  auto listed = [&](std::string_view id) {
    return std::ranges::any_of(out, [&](const ListedMarket& l) { return l.market.id == id; });
  };
  // Pinned markets go in before the top list, so the size limit cuts other markets first. With an
  // empty query, 3 distinct pinned markets of which 2 are in a top list of 20 give 3 + 18 = 21
  // entries.
  for (const auto& id : pinned) {
    if (out.size() >= kVisibleMarkets) return out;
    const AlertMarket* found = find(id);
    const bool active = id == prefs.active_market_id;
    // The active market skips the search filter, so typing a query never hides the current choice.
    // A pinned market that is not in the loaded list is matched by its id alone.
    if (!active && !matches(id, found ? std::string_view(found->label) : std::string_view(id))) continue;
    if (listed(id)) continue;
    // Stands in for a market that is not in the loaded list, with its id as label and icon name.
    // The volume of 0 is displayed as "—".
    AlertMarket m = found ? *found : AlertMarket{id, id, id, "Hyperliquid", 0, 5, 0};
    out.push_back({std::move(m), active, found != nullptr});
  }
  for (const auto& m : markets) {
    if (out.size() >= kVisibleMarkets) break;
    // Skips the markets already added as pinned, so an id appears once.
    if (!matches(m.id, m.label) || listed(m.id)) continue;
    out.push_back({m, m.id == prefs.active_market_id, true});
  }
  return out;
}

std::vector<ListedCandidate> candidate_list(const subscription_prefs::SubscriptionPrefs& prefs,
                                            const std::optional<WatchSources>& sources) {
  // Taken from the active market alone; wallets ticked for other markets do not show as selected.
  const std::vector<std::string> ticked = active_market_addresses(prefs);
  auto is_ticked = [&](std::string_view address) {
    const std::string_view a = unicode_text::trim(address);
    return std::ranges::any_of(ticked, [&](const std::string& t) { return unicode_text::equal_ascii_nocase(t, a); });
  };
  std::vector<ListedCandidate> out;
  // Only the first 100 book entries are listed, but the loop below adds ticked ones beyond them.
  // With 130 entries and the 120th ticked, the result has 101 rows.
  if (sources)
    for (std::size_t i = 0; i < sources->candidates.size() && i < kBookCandidates; ++i)
      out.push_back({sources->candidates[i], false});
  for (const auto& address : ticked) {
    if (std::ranges::any_of(out, [&](const ListedCandidate& c) {
          return unicode_text::equal_ascii_nocase(c.candidate.address, address);
        }))
      continue;
    // A ticked wallet missing from `out` is either further down the book, and keeps its label and
    // source, or gone from the book. In the second case a row is made from the address, so the
    // tick stays visible and can be removed.
    const WatchCandidate* known = nullptr;
    if (sources)
      for (const auto& c : sources->candidates)
        if (unicode_text::equal_ascii_nocase(c.address, address)) {
          known = &c;
          break;
        }
    out.push_back(
        {known ? *known
               : WatchCandidate{address, short_addr(address), "已从聪明钱概览移除；选择已保留，点击取消", false},
         false});
  }
  // The rows were added with `selected` false; this one pass sets it for all of them by the same
  // rule.
  for (auto& c : out) c.selected = is_ticked(c.candidate.address);
  return out;
}

StatusLine status_line(const local_watch::LocalWatchService& s) {
  using local_watch::LocalWatchStatus;
  // Connected over total wallets: 2 of 3 while connecting gives "连接中 2/3".
  const std::string counts = std::to_string(s.connected_wallets) + "/" + std::to_string(s.total_wallets);
  switch (s.status) {
    case LocalWatchStatus::Off: return {"未启用", 0};
    case LocalWatchStatus::Waiting: return {"等待完整选择", 0};
    case LocalWatchStatus::Connecting: return {"连接中 " + counts, 1};
    case LocalWatchStatus::Live: return {"实时 " + counts, 2};
    case LocalWatchStatus::Stopping: return {"正在切换连接", 1};
    case LocalWatchStatus::Failed: return {"配置或连接错误", 3};
  }
  // Reached only by a value outside the listed states, which is treated like Off.
  return {"未启用", 0};
}

void show_error(PanelState& panel, const Warn& warn, std::string text) {
  // Stored before the warning goes out, because the model's Warn also repaints and that paint
  // should already show the error.
  panel.error = text;
  if (warn) warn(text);
}

bool select_market(PanelState& panel, local_watch::LocalWatchService& service, const AlertMarket& market,
                   const Warn& warn) {
  // The selection is made on a copy, so a market that `select` rejects leaves the service's
  // preferences as they were.
  subscription_prefs::SubscriptionPrefs next = service.prefs;
  if (auto ok = subscription_prefs::select(next, market.id); !ok) {
    show_error(panel, warn, ok.error());
    return false;
  }
  if (auto ok = service.replace_preferences(std::move(next)); !ok) {
    show_error(panel, warn, ok.error());
    return false;
  }
  // An action error stays on display until a later edit succeeds; reloading the lists does not
  // clear it.
  panel.error.reset();
  return true;
}

void toggle_candidate(PanelState& panel, local_watch::LocalWatchService& service, std::string_view market_id,
                      std::string_view address, const Warn& warn) {
  subscription_prefs::SubscriptionPrefs next = service.prefs;
  const std::string_view trimmed = unicode_text::trim(address);
  const auto group = active_market_addresses(next);
  // An address counts as ticked only if `market_id` is still the active market, so a click meant
  // for another market cannot pass as an untick.
  const bool ticked =
      !next.active_market_id.empty() && next.active_market_id == market_id &&
      std::ranges::any_of(group, [&](const std::string& a) { return unicode_text::equal_ascii_nocase(a, trimmed); });
  const bool candidate = panel.sources && std::ranges::any_of(panel.sources->candidates, [&](const WatchCandidate& c) {
                           return unicode_text::equal_ascii_nocase(c.address, address);
                         });
  // Adding needs the wallet in the loaded address book, while removing needs only the tick. A
  // wallet that left the book can thus be unticked, but not ticked again.
  if (!ticked && !candidate) {
    show_error(panel, warn, "该地址不在“聪明钱概览”地址簿中，不能加入提醒");
    return;
  }
  if (auto ok = subscription_prefs::toggle_for_market(next, market_id, address); !ok) {
    show_error(panel, warn, ok.error());
    return;
  }
  if (auto ok = service.replace_preferences(std::move(next)); !ok) {
    show_error(panel, warn, ok.error());
    return;
  }
  panel.error.reset();
}

void toggle_enabled(PanelState& panel, local_watch::LocalWatchService& service, const Warn& warn) {
  subscription_prefs::SubscriptionPrefs next = service.prefs;
  // The check applies only to switching on. Switching off is allowed even when no wallet is left.
  if (!next.enabled && active_market_addresses(next).empty()) {
    show_error(panel, warn, "请先选择一个市场并勾选至少一个地址");
    return;
  }
  next.enabled = !next.enabled;
  if (auto ok = service.replace_preferences(std::move(next)); !ok) {
    show_error(panel, warn, ok.error());
    return;
  }
  panel.error.reset();
}

StatusLine status_strip(const PanelState& panel, const local_watch::LocalWatchService& service) {
  // An action error hides a load error, which returns to view once an edit succeeds.
  if (panel.error) return {*panel.error, 3};
  if (panel.load_error) return {*panel.load_error, 3};
  return {service.status_text, status_line(service).strip_kind};
}

vorn_mcp::ui_control::UiPanelRuntimeState runtime_state(const PanelState& panel,
                                                        const local_watch::LocalWatchService& service) {
  using vorn_mcp::ui_control::UiRuntimePhase;
  vorn_mcp::ui_control::UiPanelRuntimeState r;
  // Counts all recent activities, without the limit of 60 that the frame applies to its rows.
  r.item_count = service.recent.size();
  r.status = panel.error ? *panel.error : panel.load_error ? *panel.load_error : service.status_text;
  if (!service.prefs.active_market_id.empty()) r.coin = service.prefs.active_market_id;
  // Errors come first, then a running load, which the status strip does not show. The last case
  // casts strip kinds 0 to 3 directly, so the values of UiRuntimePhase must keep the same
  // numbering as StatusLine::strip_kind.
  if (panel.error || panel.load_error)
    r.phase = UiRuntimePhase::Error;
  else if (panel.loading)
    r.phase = UiRuntimePhase::Loading;
  else
    r.phase = static_cast<UiRuntimePhase>(status_line(service).strip_kind);
  return r;
}

}  // namespace quillmarch::smart_money::signals_panel
