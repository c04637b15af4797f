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
  w.key("provider");
  w.string(payload.sel.provider);
  w.key("sz_decimals");
  w.uint(payload.sel.sz_decimals);
  w.key("spot");
  w.boolean(payload.sel.spot);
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
  const auto* provider = o.if_contains("provider");
  const auto* decimals = o.if_contains("sz_decimals");
  const auto* spot = o.if_contains("spot");
  const auto* name = o.if_contains("display_name");
  if (!coin || !coin->is_string() || !provider || !provider->is_string() || !decimals ||
      !(decimals->is_int64() || decimals->is_uint64()) || !spot || !spot->is_bool() || !name || !name->is_string()) {
    return std::nullopt;
  }
  const auto d = decimals->is_int64() ? decimals->as_int64() : -1;
  if (d < 0 || d > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  DragMarketSymbol out;
  out.sel.coin = std::string(coin->as_string());
  out.sel.provider = std::string(provider->as_string());
  out.sel.sz_decimals = static_cast<std::uint32_t>(d);
  out.sel.spot = spot->as_bool();
  out.display_name = std::string(name->as_string());
  return out;
}

}  // namespace quillmarch::market_table
