#pragma once
// A wallet's ledger updates other than funding (deposits, transfers, liquidations ...).
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <hl_common/info.hpp>
#include <hl_common/types/funding.hpp>

namespace hl_user_non_funding_ledger_updates {

using Reply = std::vector<hl_common::types::NonFundingLedgerUpdate>;

// {"type":"userNonFundingLedgerUpdates","user":..,"startTime":..}, then "endTime" when given.
hl_common::info::Request<Reply> user_non_funding_ledger_updates_with_end_time(hl_common::Network network,
                                                                              std::string_view user,
                                                                              std::uint64_t start_time,
                                                                              std::optional<std::uint64_t> end_time);

}  // namespace hl_user_non_funding_ledger_updates
