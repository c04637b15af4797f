/*
 * Reads candle lists from JSON text or from an already parsed value, both through the one field
 * table defined here. All ten fields are required, so one incomplete candle fails the whole read.
 */
#include <hl_candle_snapshot/candle.hpp>

namespace hl_candle_snapshot {

// A candle may also come as an array, read by position: T first, t ninth.
JSON_IO_DEFINE_RECORD(Candle, "Candle", JSON_IO_FIELD(Candle, T, Required), JSON_IO_FIELD(Candle, c, Required),
                      JSON_IO_FIELD(Candle, h, Required), JSON_IO_FIELD(Candle, i, Required),
                      JSON_IO_FIELD(Candle, l, Required), JSON_IO_FIELD(Candle, n, Required),
                      JSON_IO_FIELD(Candle, o, Required), JSON_IO_FIELD(Candle, s, Required),
                      JSON_IO_FIELD(Candle, t, Required), JSON_IO_FIELD(Candle, v, Required))

std::expected<std::vector<Candle>, json_io::ReadError> read_candles_text(std::string_view text) {
  return json_io::from_text<std::vector<Candle>>(text);
}

std::expected<std::vector<Candle>, json_io::ReadError> read_candles_value(const boost::json::value& value) {
  return json_io::from_value<std::vector<Candle>>(value);
}

}  // namespace hl_candle_snapshot
