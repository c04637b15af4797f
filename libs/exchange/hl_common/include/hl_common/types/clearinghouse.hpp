#pragma once
// A wallet's perpetual account as the clearinghouse reports it. Positions are kept as the
// JSON values received: each consumer reads from them only what it needs.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <json_io/read.hpp>
#include <json_io/value.hpp>

namespace hl_common::types {

struct MarginSummary {
  std::string accountValue;  // decimal texts, kept as sent
  std::string totalNtlPos;
  std::string totalRawUsd;
  std::string totalMarginUsed;
};
JSON_IO_RECORD(MarginSummary);

struct ClearinghouseState {
  MarginSummary marginSummary;
  MarginSummary crossMarginSummary;
  std::string crossMaintenanceMarginUsed;          // decimal text
  std::string withdrawable;                        // decimal text
  std::vector<json_io::JsonValue> assetPositions;  // one unread value per position
  std::uint64_t time = 0;                          // milliseconds since the epoch
};
JSON_IO_RECORD(ClearinghouseState);

// The body of a "clearinghouseState" reply.
[[nodiscard]] std::expected<ClearinghouseState, json_io::ReadError> read_clearinghouse_state_text(
    std::string_view text);
[[nodiscard]] std::expected<ClearinghouseState, json_io::ReadError> read_clearinghouse_state_value(
    const boost::json::value& value);

}  // namespace hl_common::types
