#pragma once
// A wallet's fills in a time window.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <hl_common/info.hpp>
#include <hl_common/types/fill.hpp>

namespace hl_user_fills_by_time {

using Reply = std::vector<hl_common::types::Fill>;

// {"type":"userFillsByTime","user":..,"startTime":..}, then "endTime" and "aggregateByTime" when given.
hl_common::info::Request<Reply> user_fills_by_time_with_options(hl_common::Network network, std::string_view user,
                                                                std::uint64_t start_time,
                                                                std::optional<std::uint64_t> end_time,
                                                                std::optional<bool> aggregate_by_time);

}  // namespace hl_user_fills_by_time
