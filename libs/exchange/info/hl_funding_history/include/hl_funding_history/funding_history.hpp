#pragma once
// The funding-rate history of one market from a start time, optionally up to an end time.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <hl_common/info.hpp>
#include <hl_common/types/funding.hpp>

namespace hl_funding_history {

using Reply = std::vector<hl_common::types::FundingHistoryEntry>;

// {"type":"fundingHistory","coin":..,"startTime":..}
hl_common::info::Request<Reply> funding_history(hl_common::Network network, std::string_view coin,
                                                std::uint64_t start_time);
// "endTime" follows "startTime" when given.
hl_common::info::Request<Reply> funding_history_with_end_time(hl_common::Network network, std::string_view coin,
                                                              std::uint64_t start_time,
                                                              std::optional<std::uint64_t> end_time);

}  // namespace hl_funding_history
