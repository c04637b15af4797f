#pragma once
// The "candleSnapshot" request: candles of one market over a time range.
#include <cstdint>
#include <string_view>
#include <vector>

#include <hl_candle_snapshot/candle.hpp>
#include <hl_common/info.hpp>

namespace hl_candle_snapshot {

// {"type":"candleSnapshot","req":{"coin","interval","startTime","endTime"}}. Nothing is
// checked or adjusted; the number of candles per reply is the exchange's.
hl_common::info::Request<std::vector<Candle>> candle_snapshot(hl_common::Network network, std::string_view coin,
                                                              std::string_view interval, std::uint64_t start_time,
                                                              std::uint64_t end_time);

}  // namespace hl_candle_snapshot
