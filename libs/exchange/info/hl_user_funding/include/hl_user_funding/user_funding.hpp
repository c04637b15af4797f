#pragma once
// A wallet's funding payments from a start time.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <hl_common/info.hpp>
#include <hl_common/types/funding.hpp>

namespace hl_user_funding {

using Reply = std::vector<hl_common::types::FundingUpdate>;

// {"type":"userFunding","user":..,"startTime":..}, then "endTime" when given.
hl_common::info::Request<Reply> user_funding_with_end_time(hl_common::Network network, std::string_view user,
                                                           std::uint64_t start_time,
                                                           std::optional<std::uint64_t> end_time);

}  // namespace hl_user_funding
