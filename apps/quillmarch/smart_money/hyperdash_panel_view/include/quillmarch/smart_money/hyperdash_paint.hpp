#pragma once
// The HyperDash panel's painted parts through the chart's paint sink: trader rows, coin rows
// and the live-position card.
#include <cstdint>
#include <optional>
#include <string>

#include <quillmarch/kline_render.hpp>
#include <quillmarch/smart_money/hyperdash_preview.hpp>

namespace quillmarch::smart_money::hyperdash_panel {

using kline_render::Colour;
using kline_render::PaintSink;

struct Colours {
  Colour text, muted, up, down, gold, line, panel_bg;
  bool dark = true;
};
Colours colours_of(const kline_render::SkinColours& skin, bool dark);

inline constexpr float kTraderRowHeight = 48;
inline constexpr float kAssetRowHeight = 38;
inline constexpr float kCardWidth = 648;

void paint_trader_row(PaintSink& sink, std::size_t index, const HyperdashTrader& trader,
                      const std::optional<std::string>& coin, bool selected, bool hovered, float top, float width,
                      const Colours& c);
void paint_asset_row(PaintSink& sink, const HyperdashAssetAggregate& asset, bool selected, bool hovered, float top,
                     float width, const Colours& c);
// The card for `wallet`; returns its height.
float paint_position_card(PaintSink& sink, const CardView& card, std::string_view wallet, const Colours& c);
float position_card_height(const CardView& card);

}  // namespace quillmarch::smart_money::hyperdash_panel
