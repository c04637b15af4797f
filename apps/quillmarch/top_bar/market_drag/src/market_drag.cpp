/*
 * Turns a dragged market into a JSON object with five named fields and back again. Decoding is
 * strict about the fields it reads: each must be present with the expected type, or the whole
 * payload yields nothing, while additional keys are ignored. A key renamed on one side must be
 * renamed on the other, or drops stop decoding.
 */
#include <limits>

#include <json_io/parse.hpp>
#include <json_io/write.hpp>
#include <quillmarch/market_drag.hpp>

namespace quillmarch::market_table {

std::string encode_drag(const DragMarketSymbol& payload) {
  std::string out;
  json_io::Writer w(out);
  w.begin_object();
  w.key("coin");
  w.string(payload.sel.coin);
  w.key("registry_name");
  w.string(payload.sel.registry_name);
  w.key("index");
  w.sint(payload.sel.index);
  w.key("is_spot");
  w.boolean(payload.sel.is_spot);
  w.key("display_name");
  w.string(payload.display_name);
  w.end_object();
  return out;
}

std::optional<DragMarketSymbol> decode_drag(std::string_view bytes) {
  auto parsed = json_io::parse_value(bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& o = parsed->as_object();
  const auto* coin = o.if_contains("coin");
  const auto* registry = o.if_contains("registry_name");
  const auto* index = o.if_contains("index");
  const auto* spot = o.if_contains("is_spot");
  const auto* name = o.if_contains("display_name");
  // Each pointer is tested before its type, so a missing key ends the check without being
  // dereferenced.
  if (!coin || !coin->is_string() || !registry || !registry->is_string() || !index || !index->is_int64() || !spot ||
      !spot->is_bool() || !name || !name->is_string()) {
    return std::nullopt;
  }
  const auto i = index->as_int64();
  // Checked at full width before the cast below: 2147483648 is refused here instead of being
  // narrowed to a different index.
  if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  DragMarketSymbol out;
  out.sel.coin = std::string(coin->as_string());
  out.sel.registry_name = std::string(registry->as_string());
  out.sel.index = static_cast<std::int32_t>(i);
  out.sel.is_spot = spot->as_bool();
  out.display_name = std::string(name->as_string());
  return out;
}

}  // namespace quillmarch::market_table
