#pragma once
// One candle of the live "candle" feed. Unlike the snapshot reply, the price and volume keys
// may come as JSON strings or numbers; both are kept as decimal text.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <hl_common/error.hpp>
#include <json_io/read.hpp>
#include <json_io/value.hpp>

namespace hl_wss_candles {

// Single-letter keys in ASCII order, which is also the order of the ten-element array form.
struct Candle {
  std::uint64_t T = 0;  // close time, ms
  std::string c;        // close
  std::string h;        // high
  std::string i;        // interval name
  std::string l;        // low
  std::uint64_t n = 0;  // number of trades
  std::string o;        // open
  std::string s;        // coin
  std::uint64_t t = 0;  // open time, ms
  std::string v;        // volume
};
JSON_IO_RECORD(Candle);

// A JSON string unchanged; a number as its shortest decimal text (integers as written);
// anything else fails with "expected string or number, got <compact JSON>".
[[nodiscard]] std::expected<std::string, json_io::ReadError> string_or_number(const json_io::JsonValue& value);
bool read_string_or_number(json_io::Reader& r, std::string& out);

// A candle message's data: an array as a list of candles in order, any other value as one.
[[nodiscard]] std::expected<std::vector<Candle>, hl_common::error::Error> parse_candle_data(json_io::JsonValue data);

}  // namespace hl_wss_candles
