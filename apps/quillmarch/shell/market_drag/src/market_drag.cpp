#include <json_io/parse.hpp>
#include <json_io/record_io.hpp>
#include <quillmarch/market_drag.hpp>

namespace quillmarch::market_table {

// One flat object: the selection's four fields, then the name shown.
JSON_IO_RECORD_IO(DragMarketSymbol);
JSON_IO_DEFINE_RECORD_IO(DragMarketSymbol, "DragMarketSymbol",
                         JSON_IO_IO_FIELD_KEY(DragMarketSymbol, sel.coin, "coin", Required),
                         JSON_IO_IO_FIELD_KEY(DragMarketSymbol, sel.provider, "provider", Required),
                         JSON_IO_IO_FIELD_KEY(DragMarketSymbol, sel.sz_decimals, "sz_decimals", Required),
                         JSON_IO_IO_FIELD_KEY(DragMarketSymbol, sel.spot, "spot", Required),
                         JSON_IO_IO_FIELD(DragMarketSymbol, display_name, Required))

std::string encode_drag(const DragMarketSymbol& payload) {
  std::string out;
  json_io::Writer w(out);
  write_json(w, payload);
  return out;
}

std::optional<DragMarketSymbol> decode_drag(std::string_view bytes) {
  auto parsed = json_io::parse_value(bytes);
  // Only the object form: a table also reads an array of its members in order.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto read = json_io::from_value<DragMarketSymbol>(*parsed);
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace quillmarch::market_table
