#pragma once
// The "userTwapSliceFillsByTime" request: the fills of a wallet's TWAP slices in a window.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <hl_common/info.hpp>
#include <hl_user_twap_slice_fills/twap_slice_fills.hpp>
#include <json_io/value.hpp>

namespace hl_user_twap_slice_fills {

// The body alone: {"type":"userTwapSliceFillsByTime","user":..,"startTime":..}, then "endTime"
// when given; never "aggregateByTime".
json_io::JsonValue user_twap_slice_fills_by_time_body(std::string_view user, std::uint64_t start_time,
                                                      std::optional<std::uint64_t> end_time);

hl_common::info::Request<std::vector<TwapSliceFill>> user_twap_slice_fills_by_time(
    hl_common::Network network, std::string_view user, std::uint64_t start_time, std::optional<std::uint64_t> end_time);

}  // namespace hl_user_twap_slice_fills
