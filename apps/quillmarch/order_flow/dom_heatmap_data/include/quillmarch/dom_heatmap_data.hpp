#pragma once
// Reading the exchange's book and trade texts for the depth heat map: the price tick a live
// book implies, and the levels and trades whose numbers can be drawn.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <hl_depth_heatmap/heatmap.hpp>
#include <hl_wss_l2book/ws_book.hpp>
#include <hl_wss_trades/trade.hpp>

namespace quillmarch::dom_heatmap_data {

// 10^-d for the most decimals d (trailing zeros ignored) among the book's finite positive
// level prices; none when no price counts.
std::optional<double> derive_tick_from_book(const hl_wss_l2book::WsBook& book);

// The levels whose trimmed price and size texts both read as finite numbers above 0, as
// (price, size) in the side's order; every other level is skipped on its own.
std::vector<hl_depth_heatmap::PriceLevel> positive_levels(const std::vector<hl_wss_l2book::WsLevel>& side);

// The trade stamped with `time_ms` when its trimmed price and size both read as finite numbers
// above 0 (a buy exactly when the side is "B"); none otherwise.
std::optional<hl_depth_heatmap::TapeTrade> positive_trade(const hl_wss_trades::Trade& trade, std::int64_t time_ms);

}  // namespace quillmarch::dom_heatmap_data
