#pragma once
// The candle intervals the exchange serves, in one table for every part that names them.
#include <cstdint>
#include <optional>
#include <string_view>

namespace hl_candle_snapshot {

// Length of an interval in milliseconds ("1M" counts 30 days) for the fourteen names "1m"
// … "1M", matched byte for byte; absent for any other name.
std::optional<std::uint64_t> interval_length_ms(std::string_view name);
// Whether `name` is one of the fourteen interval names.
bool is_interval(std::string_view name);

}  // namespace hl_candle_snapshot
