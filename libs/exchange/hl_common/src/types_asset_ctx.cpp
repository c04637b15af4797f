/*
 * Lists the fields of the perp and spot context records for the JSON layer and reads the combined
 * answer of metadata and contexts, either from raw text or from a parsed value. The listing order
 * is also the order of the array form, so moving a field changes which element it is read from.
 */
#include <hl_common/types/asset_ctx.hpp>

namespace hl_common::types {

// Optional members default, so a short array form reports the position of the first
// missing required field rather than the number of elements present.
JSON_IO_DEFINE_RECORD(PerpAssetCtx, "PerpAssetCtx", JSON_IO_FIELD(PerpAssetCtx, dayNtlVlm, Required),
                      JSON_IO_FIELD(PerpAssetCtx, funding, Required), JSON_IO_FIELD(PerpAssetCtx, impactPxs, Default),
                      JSON_IO_FIELD(PerpAssetCtx, markPx, Required), JSON_IO_FIELD(PerpAssetCtx, midPx, Default),
                      JSON_IO_FIELD(PerpAssetCtx, openInterest, Required),
                      JSON_IO_FIELD(PerpAssetCtx, oraclePx, Required), JSON_IO_FIELD(PerpAssetCtx, premium, Default),
                      JSON_IO_FIELD(PerpAssetCtx, prevDayPx, Required),
                      JSON_IO_FIELD(PerpAssetCtx, dayBaseVlm, Default))

JSON_IO_DEFINE_RECORD(SpotAssetCtx, "SpotAssetCtx", JSON_IO_FIELD(SpotAssetCtx, dayNtlVlm, Required),
                      JSON_IO_FIELD(SpotAssetCtx, markPx, Required), JSON_IO_FIELD(SpotAssetCtx, midPx, Default),
                      JSON_IO_FIELD(SpotAssetCtx, prevDayPx, Required))

std::expected<MetaAndAssetCtxs, json_io::ReadError> read_meta_and_asset_ctxs_text(std::string_view text) {
  return json_io::from_text<MetaAndAssetCtxs>(text);
}

// For callers that already hold a parsed tree; the value is only read, so the caller may go on
// using it.
std::expected<MetaAndAssetCtxs, json_io::ReadError> read_meta_and_asset_ctxs_value(const boost::json::value& value) {
  return json_io::from_value<MetaAndAssetCtxs>(value);
}

}  // namespace hl_common::types
