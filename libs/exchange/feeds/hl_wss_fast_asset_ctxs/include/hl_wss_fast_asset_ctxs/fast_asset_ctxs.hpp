#pragma once
// The "fastAssetCtxs" channel: the mark and mid price of every market, sent either as a JSON
// object or as that object's text compressed (raw DEFLATE) and base64-encoded.
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <hl_common/error.hpp>
#include <json_io/read.hpp>
#include <json_io/value.hpp>

namespace json_io {
class Writer;
}

namespace hl_wss_fast_asset_ctxs {

struct FastAssetCtx {
  std::optional<json_io::JsonValue> markPx;  // normally decimal text; absent and null read as none
  std::optional<json_io::JsonValue> midPx;
};
JSON_IO_RECORD(FastAssetCtx);

// Market key to context, read as json_io reads any map: a key given twice keeps its last
// value; the order is not significant.
using FastAssetCtxMap = std::map<std::string, FastAssetCtx>;

// The largest inflated text accepted from the compressed form. The real payload is tens of
// kilobytes; the cap keeps a compressed bomb (from the feed or from an MCP caller) from
// exhausting memory.
inline constexpr std::size_t kMaxInflatedBytes = 8u << 20;

// A JSON string is decoded as the compressed form; an object is read as the map; anything
// else gives Json.
[[nodiscard]] std::expected<FastAssetCtxMap, hl_common::error::Error> decode_fast_asset_ctxs_value(
    const json_io::JsonValue& data);

// The compressed form: base64 (standard alphabet, padding required), then raw DEFLATE, then
// UTF-8 JSON text. Base64 and DEFLATE failures give Protocol "fastAssetCtxs base64 decode
// failed: ..." and "fastAssetCtxs deflate decode failed: ..."; bad JSON gives Json.
[[nodiscard]] std::expected<FastAssetCtxMap, hl_common::error::Error> decode_fast_asset_ctxs_payload(
    std::string_view text, std::size_t max_inflated = kMaxInflatedBytes);

// {"markPx":…,"midPx":…} with a missing value written as null.
void write_fast_asset_ctx(json_io::Writer& w, const FastAssetCtx& ctx);
std::string fast_asset_ctx_json(const FastAssetCtx& ctx);

}  // namespace hl_wss_fast_asset_ctxs
