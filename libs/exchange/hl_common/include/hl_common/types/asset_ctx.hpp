#pragma once
// Live market contexts (perpetual and spot) and the "metaAndAssetCtxs" reply. Every price,
// rate, size and volume is decimal text exactly as sent; consumers parse where they compute.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <hl_common/types/perp.hpp>
#include <json_io/read.hpp>

namespace hl_common::types {

struct PerpAssetCtx {
  std::string dayNtlVlm;
  std::string funding;
  std::optional<std::vector<std::string>> impactPxs;  // [] is an empty list, null is none
  std::string markPx;
  std::optional<std::string> midPx;
  std::string openInterest;
  std::string oraclePx;
  std::optional<std::string> premium;
  std::string prevDayPx;
  std::optional<std::string> dayBaseVlm;
};
JSON_IO_RECORD(PerpAssetCtx);

// The four keys of the exchange's spot context that the system uses; others are skipped.
struct SpotAssetCtx {
  std::string dayNtlVlm;
  std::string markPx;
  std::optional<std::string> midPx;
  std::string prevDayPx;
};
JSON_IO_RECORD(SpotAssetCtx);

// The "metaAndAssetCtxs" reply: [meta, contexts]. The i-th context belongs to the i-th
// asset of the meta's universe; the lengths are not compared here.
using MetaAndAssetCtxs = std::pair<PerpMeta, std::vector<PerpAssetCtx>>;

[[nodiscard]] std::expected<MetaAndAssetCtxs, json_io::ReadError> read_meta_and_asset_ctxs_text(std::string_view text);
[[nodiscard]] std::expected<MetaAndAssetCtxs, json_io::ReadError> read_meta_and_asset_ctxs_value(
    const boost::json::value& value);

}  // namespace hl_common::types
