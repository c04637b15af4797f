/*
 * Translates between panel kinds and the strings that name them. Title keys sit in an array
 * indexed by the kind's number, while older titles and sidebar ids are alias tables in which
 * several strings may lead to one kind. Lookups are linear, exact comparisons that give None when
 * nothing matches, and titles and sidebar ids are separate sets: "chart" is a sidebar id but no
 * title.
 */
#include <quillmarch/panels.hpp>

namespace quillmarch::panels {

namespace {

// Maps one way, from text to kind; title_key never returns an alias.
struct Alias {
  std::string_view text;
  PanelKind::Value kind;
};

// Titles that earlier versions gave to panels now built as another kind.
constexpr Alias kOlderTitles[] = {
    {"panel_watchlist", PanelKind::MarketTable},    {"panel_orderbook", PanelKind::OrderbookLive},
    {"panel_positions", PanelKind::SmartPositions}, {"panel_fills", PanelKind::SmartPositions},
    {"panel_account", PanelKind::SmartPositions},
};

// Four ids open SmartPositions: smart_positions, positions, fills and funding. Note that "funding"
// is not the FundingRadar panel, whose id is "fundrate".
constexpr Alias kSidebarIds[] = {
    {"chart", PanelKind::Kline},
    {"trades", PanelKind::Trades},
    {"markets", PanelKind::MarketTable},
    {"quote", PanelKind::Quote},
    {"depth", PanelKind::OrderbookLive},
    {"smart_chart", PanelKind::SmartKline},
    {"smart_hyperdash", PanelKind::SmartHyperdash},
    {"smart_discovery", PanelKind::SmartDiscovery},
    {"smart_signals", PanelKind::SmartSignals},
    {"smart_money", PanelKind::SmartMoney},
    {"smart_positions", PanelKind::SmartPositions},
    {"positions", PanelKind::SmartPositions},
    {"fills", PanelKind::SmartPositions},
    {"funding", PanelKind::SmartPositions},
    {"trade", PanelKind::Trade},
    {"audit", PanelKind::Audit},
    {"footprint", PanelKind::Footprint},
    {"alerts", PanelKind::Alerts},
    {"heatmap", PanelKind::DomHeatmap},
    {"liquidations", PanelKind::Liquidations},
    {"ladder", PanelKind::DomLadder},
    {"fundrate", PanelKind::FundingRadar},
    {"renko", PanelKind::Renko},
    {"nontime", PanelKind::NonTime},
    {"poswatch", PanelKind::PosWatch},
    {"terminal", PanelKind::Terminal},
    {"script", PanelKind::Script},
    {"ai", PanelKind::Ai},
    {"notes", PanelKind::Markdown},
    {"news", PanelKind::News},
};

}  // namespace

// Must follow the order of PanelKind::Value, since the position is the kind. An entry left out at
// the end would still compile and leave an empty key, which from_title("") would then match
// instead of giving None.
const std::array<std::string_view, PanelKind::kCount> kCanonicalTitleKeys = {
    "panel_kline",
    "panel_trades",
    "panel_market_table",
    "panel_quote",
    "panel_orderbook_live",
    "panel_smart_kline",
    "panel_smart_hyperdash",
    "panel_smart_discovery",
    "panel_smart_signals",
    "panel_smart_money",
    "panel_smart_positions",
    "panel_trade",
    "panel_audit",
    "panel_footprint",
    "panel_alerts",
    "panel_dom_heatmap",
    "panel_liquidations",
    "panel_dom_ladder",
    "panel_funding_radar",
    "panel_renko",
    "panel_nontime",
    "panel_poswatch",
    "panel_terminal",
    "panel_script",
    "panel_ai",
    "panel_markdown",
    "panel_news",
};

PanelKind PanelKind::from_title(std::string_view title) {
  // The index found is the kind itself: "panel_quote" is at 3, which is Quote.
  for (std::size_t i = 0; i < kCount; ++i)
    if (kCanonicalTitleKeys[i] == title) return static_cast<Value>(i);
  // Reached when no canonical key matched, so "panel_fills" becomes SmartPositions, whose
  // title_key is then "panel_smart_positions".
  for (const auto& a : kOlderTitles)
    if (a.text == title) return a.kind;
  return None;
}

PanelKind PanelKind::from_sidebar(std::string_view id) {
  for (const auto& a : kSidebarIds)
    if (a.text == id) return a.kind;
  return None;
}

std::string_view PanelKind::title_key() const {
  // None is 27, equal to kCount, so the bound check turns it into an empty key instead of reading
  // past the array.
  return value < kCount ? kCanonicalTitleKeys[value] : std::string_view{};
}

}  // namespace quillmarch::panels
