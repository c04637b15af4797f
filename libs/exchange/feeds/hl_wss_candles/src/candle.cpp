/*
 * Turns candle JSON into Candle records whose prices and volume are decimal text whichever way
 * they were sent. parse_candle_data picks list or single form, the record table drives the field
 * reads, and the decimal fields go through read_string_or_number. That reader and string_or_number
 * share number_text and wrong_kind, so both give the same text and the same message.
 */
#include <boost/json/value.hpp>

#include <hl_wss_candles/candle.hpp>
#include <json_io/write.hpp>

namespace hl_wss_candles {

namespace {

std::optional<std::string> number_text(const boost::json::value& v) {
  if (v.is_uint64()) return std::to_string(v.get_uint64());
  if (v.is_int64()) return std::to_string(v.get_int64());
  // A double keeps its mark as one: 100.0 gives "100.0", not "100".
  if (v.is_double()) return json_io::format_float(v.get_double());
  return std::nullopt;
}

std::string wrong_kind(const json_io::JsonValue& v) { return "expected string or number, got " + v.to_compact(); }

}  // namespace

bool read_string_or_number(json_io::Reader& r, std::string& out) {
  json_io::Kind k = json_io::Kind::Null;
  if (!r.peek(k)) return false;
  // A string is read straight into the field; other kinds are first taken whole, so that the error
  // can quote them.
  if (k == json_io::Kind::String) return r.read_string(out, "a string");
  json_io::JsonValue raw;
  if (!r.read_raw(raw)) return false;
  if (auto text = number_text(raw.get())) {
    out = std::move(*text);
    return true;
  }
  return r.fail(wrong_kind(raw));
}

std::expected<std::string, json_io::ReadError> string_or_number(const json_io::JsonValue& value) {
  const auto& v = value.get();
  if (v.is_string()) return std::string(v.get_string());
  if (auto text = number_text(v)) return std::move(*text);
  // There is no text position to report for a value already parsed, hence the zeros.
  return std::unexpected(json_io::ReadError{wrong_kind(value), 0, 0});
}

// Makes a table entry whose JSON key is the member's own name. The lambda captures nothing and
// gets the record as void*, so the entry is valid only in Candle's table.
#define CANDLE_DECIMAL(member, presence)                                                                         \
  ::json_io::Field {                                                                                             \
#member, ::json_io::Presence::presence,                                                                      \
        [](::json_io::Reader & r, void* p) { return read_string_or_number(r, static_cast<Candle*>(p)->member); } \
  }

// The order here also assigns the elements of the array form, so moving an entry would change
// which element fills it.
JSON_IO_DEFINE_RECORD(Candle, "Candle", JSON_IO_FIELD(Candle, T, Required), CANDLE_DECIMAL(c, Required),
                      CANDLE_DECIMAL(h, Required), JSON_IO_FIELD(Candle, i, Required), CANDLE_DECIMAL(l, Required),
                      JSON_IO_FIELD(Candle, n, Required), CANDLE_DECIMAL(o, Required),
                      JSON_IO_FIELD(Candle, s, Required), JSON_IO_FIELD(Candle, t, Required),
                      CANDLE_DECIMAL(v, Required))

std::expected<std::vector<Candle>, hl_common::error::Error> parse_candle_data(json_io::JsonValue data) {
  using hl_common::error::Error;
  // An array is taken as a list even when its elements look like one candle's fields; an empty one
  // gives no candles.
  if (data.get().is_array()) {
    auto list = json_io::from_value<std::vector<Candle>>(data.get());
    if (!list) return std::unexpected(Error(std::move(list.error())));
    return std::move(*list);
  }
  auto one = json_io::from_value<Candle>(data.get());
  if (!one) return std::unexpected(Error(std::move(one.error())));
  std::vector<Candle> out;
  out.push_back(std::move(*one));
  return out;
}

}  // namespace hl_wss_candles
