#pragma once
#include <optional>

#include <hl_wss_l2book/ws_book.hpp>

namespace quillmarch::dom_heatmap_data {

// 10^-d for the most decimals d (trailing zeros ignored) among the book's finite positive
// level prices; none when no price counts.
std::optional<double> derive_tick_from_book(const hl_wss_l2book::WsBook& book);

}  // namespace quillmarch::dom_heatmap_data
