#pragma once
// The data of one message of the "userNonFundingLedgerUpdates" feed.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <hl_common/types/funding.hpp>
#include <json_io/read.hpp>

namespace hl_wss_user_non_funding_ledger_updates {

struct UserNonFundingLedgerUpdates {
  std::optional<bool> isSnapshot;
  std::string user;
  std::vector<hl_common::types::NonFundingLedgerUpdate> nonFundingLedgerUpdates;
};
JSON_IO_RECORD(UserNonFundingLedgerUpdates);

// Reads the "data" value of a feed message.
[[nodiscard]] std::expected<UserNonFundingLedgerUpdates, json_io::ReadError> read_user_non_funding_ledger_updates_value(
    const boost::json::value& value);

}  // namespace hl_wss_user_non_funding_ledger_updates
