#pragma once
// One candle of the "candleSnapshot" reply (a list of them). Prices and volume must be JSON
// strings here; the live candle feed's own record is the lenient one.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <json_io/read.hpp>

namespace hl_candle_snapshot {

// Single-letter keys in ASCII order; "T" and "t" are different fields.
struct Candle {
  std::uint64_t T = 0;  // close time of the interval, ms
  std::string c;        // close, decimal text
  std::string h;        // high
  std::string i;        // interval name ("1m", "1h" ...)
  std::string l;        // low
  std::uint64_t n = 0;  // number of trades
  std::string o;        // open
  std::string s;        // coin
  std::uint64_t t = 0;  // open time, ms; the chart places the bar here
  std::string v;        // volume
};
JSON_IO_RECORD(Candle);

[[nodiscard]] std::expected<std::vector<Candle>, json_io::ReadError> read_candles_text(std::string_view text);
[[nodiscard]] std::expected<std::vector<Candle>, json_io::ReadError> read_candles_value(
    const boost::json::value& value);

}  // namespace hl_candle_snapshot
