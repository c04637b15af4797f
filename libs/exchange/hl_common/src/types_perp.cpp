/*
 * Gives the JSON layer the field tables of the perp metadata records and reads the list of perp
 * dexs from text or from a parsed value. Required fields must be present, while Default ones fall
 * back when missing. PerpMeta has only Default fields, so an empty object is accepted for it.
 */
#include <hl_common/types/perp.hpp>

namespace hl_common::types {

// Both fields are Required, lowerBound first in the array form. The tiers are listed under
// MarginTable, where a missing marginTiers falls back to its default.
JSON_IO_DEFINE_RECORD(MarginTier, "MarginTier", JSON_IO_FIELD(MarginTier, lowerBound, Required),
                      JSON_IO_FIELD(MarginTier, maxLeverage, Required))

JSON_IO_DEFINE_RECORD(MarginTable, "MarginTable", JSON_IO_FIELD(MarginTable, description, Required),
                      JSON_IO_FIELD(MarginTable, marginTiers, Default))

// Optional members default too: the array form may stop once only optional fields remain.
JSON_IO_DEFINE_RECORD(PerpAsset, "PerpAsset", JSON_IO_FIELD(PerpAsset, name, Required),
                      JSON_IO_FIELD(PerpAsset, szDecimals, Required), JSON_IO_FIELD(PerpAsset, maxLeverage, Required),
                      JSON_IO_FIELD(PerpAsset, onlyIsolated, Default), JSON_IO_FIELD(PerpAsset, isDelisted, Default),
                      JSON_IO_FIELD(PerpAsset, marginMode, Default), JSON_IO_FIELD(PerpAsset, marginTableId, Default),
                      JSON_IO_FIELD(PerpAsset, growthMode, Default),
                      JSON_IO_FIELD(PerpAsset, lastGrowthModeChangeTime, Default))

JSON_IO_DEFINE_RECORD(PerpMeta, "PerpMeta", JSON_IO_FIELD(PerpMeta, universe, Default),
                      JSON_IO_FIELD(PerpMeta, marginTables, Default), JSON_IO_FIELD(PerpMeta, collateralToken, Default))

JSON_IO_DEFINE_RECORD(PerpDex, "PerpDex", JSON_IO_FIELD(PerpDex, name, Required),
                      JSON_IO_FIELD(PerpDex, fullName, Required), JSON_IO_FIELD(PerpDex, deployer, Required),
                      JSON_IO_FIELD(PerpDex, oracleUpdater, Default), JSON_IO_FIELD(PerpDex, feeRecipient, Default),
                      JSON_IO_FIELD(PerpDex, assetToStreamingOiCap, Default),
                      JSON_IO_FIELD(PerpDex, assetToFundingMultiplier, Default))

std::expected<PerpDexs, json_io::ReadError> read_perp_dexs_text(std::string_view text) {
  return json_io::from_text<PerpDexs>(text);
}

// Works on a borrowed tree and returns records of its own type, or the one ReadError that stopped
// the reading.
std::expected<PerpDexs, json_io::ReadError> read_perp_dexs_value(const boost::json::value& value) {
  return json_io::from_value<PerpDexs>(value);
}

}  // namespace hl_common::types
