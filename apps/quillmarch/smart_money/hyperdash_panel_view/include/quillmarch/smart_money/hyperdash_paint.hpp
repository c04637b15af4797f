#pragma once
// The HyperDash panel's painted parts through the chart's paint sink: trader rows, coin rows
// and the live-position card.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <quillmarch/kline_render.hpp>
#include <quillmarch/smart_money/hyperdash_preview.hpp>
#include <quillmarch/smart_money/view_parts/painted_selection.hpp>

namespace quillmarch::smart_money::hyperdash_panel {

using kline_render::Colour;
using kline_render::PaintSink;
using view_parts::PaintedSelection;

struct Colours {
  Colour text, muted, up, down, gold, line, panel_bg;
  bool dark = true;
};
Colours colours_of(const kline_render::SkinColours& skin, bool dark);

// Draws the coin's loaded icon into the circle; false, with nothing drawn, while none is
// loaded (the letter badge is drawn then). Without one every coin shows its badge.
using LogoPainter = std::function<bool(std::string_view coin, kline_render::RectF circle)>;

inline constexpr float kTraderRowHeight = 48;
inline constexpr float kAssetRowHeight = 38;
inline constexpr float kCardWidth = 648;

// The trader and coin cells never narrow below these. A list narrower than its row's minimum
// width lays its rows (and its sort cells) out at that width and scrolls sideways; otherwise
// the fixed value cells would take the whole row and leave the names no room at all.
inline constexpr int kTraderNameMinWidth = 64;
inline constexpr int kAssetNameMinWidth = 40;
// Side paddings, the rank, the gap before the value cells, the name and the value cells.
inline constexpr int kTraderRowMinWidth = 2 * 12 + 38 + 8 + kTraderNameMinWidth + kTraderFixedCellsWidth;
// Side paddings, the coin badge, the gap, the coin cell and the three value cells.
inline constexpr int kAssetRowMinWidth = 2 * 12 + 26 + 4 + kAssetNameMinWidth + 48 + 92 + 92;

// With a selection, the rank, the display name, the wallet and the value cells are recorded
// as selectable.
void paint_trader_row(PaintSink& sink, std::size_t index, const HyperdashTrader& trader,
                      const std::optional<std::string>& coin, bool selected, bool hovered, float top, float width,
                      const Colours& c, const LogoPainter& logos = {}, PaintedSelection* selection = nullptr);
// With a selection, a coin row's value cells are recorded as selectable (its label and coin
// stay plain).
void paint_asset_row(PaintSink& sink, const HyperdashAssetAggregate& asset, bool selected, bool hovered, float top,
                     float width, const Colours& c, const LogoPainter& logos = {},
                     PaintedSelection* selection = nullptr);
// The card for `wallet`; returns its height.
float paint_position_card(PaintSink& sink, const CardView& card, std::string_view wallet, const Colours& c,
                          const LogoPainter& logos = {});
float position_card_height(const CardView& card);

}  // namespace quillmarch::smart_money::hyperdash_panel
