#pragma once
// A wallet's funding payments, a market's funding-rate history and a wallet's other ledger
// events, as the information endpoint replies to "userFunding", "fundingHistory" and
// "userNonFundingLedgerUpdates".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json_io/read.hpp>
#include <json_io/value.hpp>

namespace hl_common::types {

// The details of one funding payment.
struct FundingDelta {
  std::string type;  // the exchange's kind of delta, stored as sent
  std::string coin;
  std::string usdc;         // decimal text
  std::string szi;          // decimal text
  std::string fundingRate;  // decimal text
  std::optional<std::uint64_t> nSamples;
};
JSON_IO_RECORD(FundingDelta);

// One funding payment of a wallet; array form is [delta, hash, time].
struct FundingUpdate {
  FundingDelta delta;
  std::string hash;
  std::uint64_t time = 0;  // ms since the epoch
};
JSON_IO_RECORD(FundingUpdate);

// One point of a market's funding-rate history.
struct FundingHistoryEntry {
  std::string coin;
  std::string fundingRate;  // decimal text
  std::string premium;      // decimal text
  std::uint64_t time = 0;   // ms since the epoch
};
JSON_IO_RECORD(FundingHistoryEntry);

// One ledger event other than a funding payment. The delta is kept unread (JSON null
// included): its consumers pick out the members they know.
struct NonFundingLedgerUpdate {
  json_io::JsonValue delta;
  std::string hash;
  std::uint64_t time = 0;  // ms since the epoch
};
JSON_IO_RECORD(NonFundingLedgerUpdate);

// "userFunding" reply.
[[nodiscard]] std::expected<std::vector<FundingUpdate>, json_io::ReadError> read_user_funding_text(
    std::string_view text);
[[nodiscard]] std::expected<std::vector<FundingUpdate>, json_io::ReadError> read_user_funding_value(
    const boost::json::value& value);

// "fundingHistory" reply.
[[nodiscard]] std::expected<std::vector<FundingHistoryEntry>, json_io::ReadError> read_funding_history_text(
    std::string_view text);
[[nodiscard]] std::expected<std::vector<FundingHistoryEntry>, json_io::ReadError> read_funding_history_value(
    const boost::json::value& value);

// "userNonFundingLedgerUpdates" reply.
[[nodiscard]] std::expected<std::vector<NonFundingLedgerUpdate>, json_io::ReadError>
read_user_non_funding_ledger_updates_text(std::string_view text);
[[nodiscard]] std::expected<std::vector<NonFundingLedgerUpdate>, json_io::ReadError>
read_user_non_funding_ledger_updates_value(const boost::json::value& value);

}  // namespace hl_common::types
