/*
 * Maps the account state and its margin summaries to JSON fields, with a text and a value reader
 * that share this one mapping.
 */
#include <hl_common/types/clearinghouse.hpp>

namespace hl_common::types {

// All four fields are Required, so the array form has to hold all four. In ClearinghouseState
// below, assetPositions falls back to its default but time after it does not, so an array without
// its last two elements still fails.
JSON_IO_DEFINE_RECORD(MarginSummary, "MarginSummary", JSON_IO_FIELD(MarginSummary, accountValue, Required),
                      JSON_IO_FIELD(MarginSummary, totalNtlPos, Required),
                      JSON_IO_FIELD(MarginSummary, totalRawUsd, Required),
                      JSON_IO_FIELD(MarginSummary, totalMarginUsed, Required))

JSON_IO_DEFINE_RECORD(ClearinghouseState, "ClearinghouseState",
                      JSON_IO_FIELD(ClearinghouseState, marginSummary, Required),
                      JSON_IO_FIELD(ClearinghouseState, crossMarginSummary, Required),
                      JSON_IO_FIELD(ClearinghouseState, crossMaintenanceMarginUsed, Required),
                      JSON_IO_FIELD(ClearinghouseState, withdrawable, Required),
                      JSON_IO_FIELD(ClearinghouseState, assetPositions, Default),
                      JSON_IO_FIELD(ClearinghouseState, time, Required))

std::expected<ClearinghouseState, json_io::ReadError> read_clearinghouse_state_text(std::string_view text) {
  return json_io::from_text<ClearinghouseState>(text);
}

std::expected<ClearinghouseState, json_io::ReadError> read_clearinghouse_state_value(const boost::json::value& value) {
  return json_io::from_value<ClearinghouseState>(value);
}

}  // namespace hl_common::types
