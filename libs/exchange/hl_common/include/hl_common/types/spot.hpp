#pragma once
// Spot tokens and pairs (the "spotMetaAndAssetCtxs" reply) and one wallet's spot balances
// (the "spotClearinghouseState" reply). Amounts stay decimal text exactly as sent.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <hl_common/types/asset_ctx.hpp>
#include <json_io/read.hpp>
#include <json_io/value.hpp>

namespace hl_common::types {

struct SpotToken {
  std::string name;
  std::uint32_t szDecimals = 0;
  std::uint32_t weiDecimals = 0;
  std::uint32_t index = 0;  // pairs name their tokens by it
  std::string tokenId;
  bool isCanonical = false;
  std::optional<json_io::JsonValue> evmContract;  // any JSON kind, unread; null is none
  std::optional<std::string> fullName;
  std::optional<std::string> deployerTradingFeeShare;
};
JSON_IO_RECORD(SpotToken);

struct SpotPair {
  std::string name;
  std::vector<std::uint32_t> tokens;  // token "index" values: base first, then quote
  std::uint32_t index = 0;
  bool isCanonical = false;
};
JSON_IO_RECORD(SpotPair);

// Both fields default, so {} and [] are valid metadata.
struct SpotMeta {
  std::vector<SpotToken> tokens;
  std::vector<SpotPair> universe;
};
JSON_IO_RECORD(SpotMeta);

struct SpotBalance {
  std::string coin;
  std::uint32_t token = 0;
  std::string total;     // decimal text
  std::string hold;      // decimal text
  std::string entryNtl;  // decimal text
};
JSON_IO_RECORD(SpotBalance);

// The whole "spotClearinghouseState" reply.
struct SpotState {
  std::vector<SpotBalance> balances;
};
JSON_IO_RECORD(SpotState);

// The "spotMetaAndAssetCtxs" reply: [meta, contexts]; the i-th context belongs to the i-th
// pair of the meta's universe. The lengths are not compared here.
using SpotMetaAndAssetCtxs = std::pair<SpotMeta, std::vector<SpotAssetCtx>>;

[[nodiscard]] std::expected<SpotMetaAndAssetCtxs, json_io::ReadError> read_spot_meta_and_asset_ctxs_text(
    std::string_view text);
[[nodiscard]] std::expected<SpotMetaAndAssetCtxs, json_io::ReadError> read_spot_meta_and_asset_ctxs_value(
    const boost::json::value& value);

[[nodiscard]] std::expected<SpotState, json_io::ReadError> read_spot_clearinghouse_state_text(std::string_view text);
[[nodiscard]] std::expected<SpotState, json_io::ReadError> read_spot_clearinghouse_state_value(
    const boost::json::value& value);

}  // namespace hl_common::types
