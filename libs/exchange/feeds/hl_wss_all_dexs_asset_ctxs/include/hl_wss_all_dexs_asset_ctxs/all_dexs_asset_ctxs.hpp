#pragma once
// The data of an "allDexsAssetCtxs" feed message: the asset contexts of every venue, unread.
#include <vector>

#include <json_io/read.hpp>
#include <json_io/value.hpp>

namespace hl_wss_all_dexs_asset_ctxs {

struct AllDexsAssetCtxs {
  std::vector<json_io::JsonValue> ctxs;
};
JSON_IO_RECORD(AllDexsAssetCtxs);

}  // namespace hl_wss_all_dexs_asset_ctxs
