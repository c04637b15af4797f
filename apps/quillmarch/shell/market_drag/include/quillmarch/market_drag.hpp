#pragma once
// A market on its way to a drop target: the selection's four fields and the name shown. Drop
// targets take `sel.coin` as the market. The bytes under `kDragMarketSymbolMime` are one JSON
// object, so drags between windows of the same program carry the whole value.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <quillmarch/market_sel.hpp>

class QWidget;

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

// Makes `target` a drop target for dragged markets, through an event filter owned by `target`
// (its own drag and drop handlers are not needed). A drag carrying `kDragMarketSymbolMime` is
// taken on entering and moving when its bytes are a payload, and refused when they are not;
// a drop of a payload is accepted and hands the selection to `on_drop`, a drop of other bytes
// under that type is refused. Drags of every other type pass on to `target` untouched.
void accept_market_drops(QWidget* target, std::function<void(market_sel::MarketSel)> on_drop);

}  // namespace quillmarch::market_table
