#include <hl_common/types/fill.hpp>
#include <json_io/write.hpp>

namespace hl_common::types {

JSON_IO_DEFINE_RECORD(FillLiquidation, "FillLiquidation", JSON_IO_FIELD(FillLiquidation, liquidatedUser, Required),
                      JSON_IO_FIELD(FillLiquidation, markPx, Required),
                      JSON_IO_FIELD(FillLiquidation, method, Required))

JSON_IO_DEFINE_RECORD(Fill, "Fill", JSON_IO_FIELD(Fill, closedPnl, Required), JSON_IO_FIELD(Fill, coin, Required),
                      JSON_IO_FIELD(Fill, crossed, Required), JSON_IO_FIELD(Fill, dir, Required),
                      JSON_IO_FIELD(Fill, hash, Required), JSON_IO_FIELD(Fill, oid, Required),
                      JSON_IO_FIELD(Fill, px, Required), JSON_IO_FIELD(Fill, side, Required),
                      JSON_IO_FIELD(Fill, startPosition, Required), JSON_IO_FIELD(Fill, sz, Required),
                      JSON_IO_FIELD(Fill, time, Required), JSON_IO_FIELD(Fill, fee, Required),
                      JSON_IO_FIELD(Fill, feeToken, Required), JSON_IO_FIELD(Fill, builderFee, Default),
                      JSON_IO_FIELD(Fill, tid, Required), JSON_IO_FIELD(Fill, liquidation, Default))

// The stored form: every member in declaration order, no whitespace, absent optional
// members as null. The fill caches hash these bytes, so nothing here may change them.
void write_json(const Fill& f, std::string& out) {
  using json_io::append_escaped;
  using json_io::append_uint;
  out += "{\"closedPnl\":";
  append_escaped(out, f.closedPnl);
  out += ",\"coin\":";
  append_escaped(out, f.coin);
  out += f.crossed ? ",\"crossed\":true,\"dir\":" : ",\"crossed\":false,\"dir\":";
  append_escaped(out, f.dir);
  out += ",\"hash\":";
  append_escaped(out, f.hash);
  out += ",\"oid\":";
  append_uint(out, f.oid);
  out += ",\"px\":";
  append_escaped(out, f.px);
  out += ",\"side\":";
  append_escaped(out, f.side);
  out += ",\"startPosition\":";
  append_escaped(out, f.startPosition);
  out += ",\"sz\":";
  append_escaped(out, f.sz);
  out += ",\"time\":";
  append_uint(out, f.time);
  out += ",\"fee\":";
  append_escaped(out, f.fee);
  out += ",\"feeToken\":";
  append_escaped(out, f.feeToken);
  out += ",\"builderFee\":";
  if (f.builderFee)
    append_escaped(out, *f.builderFee);
  else
    out += "null";
  out += ",\"tid\":";
  append_uint(out, f.tid);
  out += ",\"liquidation\":";
  if (f.liquidation) {
    out += "{\"liquidatedUser\":";
    append_escaped(out, f.liquidation->liquidatedUser);
    out += ",\"markPx\":";
    append_escaped(out, f.liquidation->markPx);
    out += ",\"method\":";
    append_escaped(out, f.liquidation->method);
    out += "}}";
  } else {
    out += "null}";
  }
}

std::string to_json_text(const Fill& fill) {
  std::string out;
  write_json(fill, out);
  return out;
}

std::expected<std::vector<Fill>, json_io::ReadError> read_fills_text(std::string_view text) {
  return json_io::from_text<std::vector<Fill>>(text);
}

std::expected<std::vector<Fill>, json_io::ReadError> read_fills_value(const boost::json::value& value) {
  return json_io::from_value<std::vector<Fill>>(value);
}

std::expected<Fill, json_io::ReadError> read_fill_text(std::string_view text) { return json_io::from_text<Fill>(text); }

}  // namespace hl_common::types
