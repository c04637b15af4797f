#pragma once
// Perpetual markets of one venue (with their margin tables) and the builder-deployed venues,
// as the information endpoint sends them. Read only; prices and bounds stay decimal text.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <json_io/read.hpp>

namespace hl_common::types {

struct MarginTier {
  std::string lowerBound;  // decimal text
  std::uint32_t maxLeverage = 0;
};
JSON_IO_RECORD(MarginTier);

struct MarginTable {
  std::string description;
  std::vector<MarginTier> marginTiers;
};
JSON_IO_RECORD(MarginTable);

// One entry of "marginTables": [table id, table], read by position. Ids may repeat.
using MarginTableEntry = std::pair<std::uint32_t, MarginTable>;

struct PerpAsset {
  std::string name;
  std::uint32_t szDecimals = 0;
  std::uint32_t maxLeverage = 0;
  std::optional<bool> onlyIsolated;
  std::optional<bool> isDelisted;
  std::optional<std::string> marginMode;
  std::optional<std::uint32_t> marginTableId;
  std::optional<std::string> growthMode;
  std::optional<std::string> lastGrowthModeChangeTime;  // kept as the text sent
};
JSON_IO_RECORD(PerpAsset);

// Every field defaults, so {} and [] are valid metadata.
struct PerpMeta {
  std::vector<PerpAsset> universe;  // positional: paired with the asset contexts by index
  std::vector<MarginTableEntry> marginTables;
  std::optional<std::uint32_t> collateralToken;
};
JSON_IO_RECORD(PerpMeta);

struct PerpDex {
  std::string name;
  std::string fullName;
  std::string deployer;
  std::optional<std::string> oracleUpdater;
  std::optional<std::string> feeRecipient;
  // (asset name, decimal text) in the order sent; repeated names are kept.
  std::vector<std::pair<std::string, std::string>> assetToStreamingOiCap;
  std::vector<std::pair<std::string, std::string>> assetToFundingMultiplier;
};
JSON_IO_RECORD(PerpDex);

// The "perpDexs" reply: one entry per venue; null (none) stands for the main venue.
using PerpDexs = std::vector<std::optional<PerpDex>>;

[[nodiscard]] std::expected<PerpDexs, json_io::ReadError> read_perp_dexs_text(std::string_view text);
[[nodiscard]] std::expected<PerpDexs, json_io::ReadError> read_perp_dexs_value(const boost::json::value& value);

}  // namespace hl_common::types
