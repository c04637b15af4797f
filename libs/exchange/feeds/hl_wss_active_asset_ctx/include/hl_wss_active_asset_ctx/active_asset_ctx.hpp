#pragma once
// The data of one "activeAssetCtx" feed message: a market's live context, kept unread.
#include <string>

#include <json_io/read.hpp>
#include <json_io/value.hpp>

namespace hl_wss_active_asset_ctx {

struct ActiveAssetCtx {
  std::string coin;
  json_io::JsonValue ctx;  // consumers look keys up ("openInterest", "funding" ...); may be null
};
JSON_IO_RECORD(ActiveAssetCtx);

}  // namespace hl_wss_active_asset_ctx
