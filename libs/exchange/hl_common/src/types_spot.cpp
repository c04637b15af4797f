/*
 * Describes the spot metadata and balance records to the JSON layer and reads two answers, the
 * metadata with its contexts and the account's spot state, each from text or from a parsed value.
 * SpotMeta and SpotState have only Default fields, so an empty object reads as a record with its
 * defaults, not as an error.
 */
#include <hl_common/types/spot.hpp>

namespace hl_common::types {

// The six Required fields come first, so the array form may stop after isCanonical. Keep new
// optional fields behind them.
JSON_IO_DEFINE_RECORD(SpotToken, "SpotToken", JSON_IO_FIELD(SpotToken, name, Required),
                      JSON_IO_FIELD(SpotToken, szDecimals, Required), JSON_IO_FIELD(SpotToken, weiDecimals, Required),
                      JSON_IO_FIELD(SpotToken, index, Required), JSON_IO_FIELD(SpotToken, tokenId, Required),
                      JSON_IO_FIELD(SpotToken, isCanonical, Required), JSON_IO_FIELD(SpotToken, evmContract, Default),
                      JSON_IO_FIELD(SpotToken, fullName, Default),
                      JSON_IO_FIELD(SpotToken, deployerTradingFeeShare, Default))

// "tokens" defaults but "index" after it does not: an array holding only the name fails
// at position 2.
JSON_IO_DEFINE_RECORD(SpotPair, "SpotPair", JSON_IO_FIELD(SpotPair, name, Required),
                      JSON_IO_FIELD(SpotPair, tokens, Default), JSON_IO_FIELD(SpotPair, index, Required),
                      JSON_IO_FIELD(SpotPair, isCanonical, Required))

JSON_IO_DEFINE_RECORD(SpotMeta, "SpotMeta", JSON_IO_FIELD(SpotMeta, tokens, Default),
                      JSON_IO_FIELD(SpotMeta, universe, Default))

JSON_IO_DEFINE_RECORD(SpotBalance, "SpotBalance", JSON_IO_FIELD(SpotBalance, coin, Required),
                      JSON_IO_FIELD(SpotBalance, token, Required), JSON_IO_FIELD(SpotBalance, total, Required),
                      JSON_IO_FIELD(SpotBalance, hold, Required), JSON_IO_FIELD(SpotBalance, entryNtl, Required))

JSON_IO_DEFINE_RECORD(SpotState, "SpotState", JSON_IO_FIELD(SpotState, balances, Default))

std::expected<SpotMetaAndAssetCtxs, json_io::ReadError> read_spot_meta_and_asset_ctxs_text(std::string_view text) {
  return json_io::from_text<SpotMetaAndAssetCtxs>(text);
}

std::expected<SpotMetaAndAssetCtxs, json_io::ReadError> read_spot_meta_and_asset_ctxs_value(
    const boost::json::value& value) {
  return json_io::from_value<SpotMetaAndAssetCtxs>(value);
}

// A missing balances list is not an error here, but a balance that is listed must carry all five
// of its fields.
std::expected<SpotState, json_io::ReadError> read_spot_clearinghouse_state_text(std::string_view text) {
  return json_io::from_text<SpotState>(text);
}

std::expected<SpotState, json_io::ReadError> read_spot_clearinghouse_state_value(const boost::json::value& value) {
  return json_io::from_value<SpotState>(value);
}

}  // namespace hl_common::types
