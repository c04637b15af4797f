#pragma once
// A market on its way to a drop target: the selection's four fields and the name shown. Drop
// targets take `sel.coin` as the market. The bytes under `kDragMarketSymbolMime` are one JSON
// object, so drags between windows of the same program carry the whole value.
#include <optional>
#include <string>
#include <string_view>

#include <quillmarch/market_sel.hpp>

namespace quillmarch::market_table {

inline constexpr std::string_view kDragMarketSymbolMime = "application/x-quillmarch-market-symbol";

struct DragMarketSymbol {
  market_sel::MarketSel sel;
  std::string display_name;
  friend bool operator==(const DragMarketSymbol&, const DragMarketSymbol&) = default;
};

std::string encode_drag(const DragMarketSymbol& payload);
// Nothing for bytes that are not a payload (another program's drop, a truncated drag).
std::optional<DragMarketSymbol> decode_drag(std::string_view bytes);

}  // namespace quillmarch::market_table
