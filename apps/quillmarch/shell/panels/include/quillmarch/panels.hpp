#pragma once
// The kinds of floating panels. A kind is never stored as a number: panels carry their
// kind's title key, layouts store it, and the sidebar names panels by short ids.
#include <array>
#include <cstdint>
#include <string_view>

namespace quillmarch::panels {

struct PanelKind {
  enum Value : std::uint8_t {
    Kline,
    Trades,
    MarketTable,
    Quote,
    OrderbookLive,
    SmartKline,
    SmartHyperdash,
    SmartDiscovery,
    SmartSignals,
    SmartMoney,
    SmartPositions,
    Trade,
    Audit,
    Footprint,
    Alerts,
    DomHeatmap,
    Liquidations,
    DomLadder,
    FundingRadar,
    Renko,
    NonTime,
    PosWatch,
    Terminal,
    Script,
    Ai,
    Markdown,
    News,
    None  // 27: no kind
  };
  static constexpr std::size_t kCount = 27;

  Value value = None;

  constexpr PanelKind() = default;
  constexpr PanelKind(Value v) : value(v) {}
  constexpr operator Value() const { return value; }

  // Exact, case-sensitive match of a canonical or older title key; None otherwise.
  static PanelKind from_title(std::string_view title);
  // Exact match of a sidebar id; None otherwise.
  static PanelKind from_sidebar(std::string_view id);
  // The canonical title key a new panel of this kind gets; empty for None.
  std::string_view title_key() const;
};

// Canonical title keys in kind order.
extern const std::array<std::string_view, PanelKind::kCount> kCanonicalTitleKeys;

}  // namespace quillmarch::panels
