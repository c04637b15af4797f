#include <charconv>
#include <cstddef>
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

namespace {

// The writer is on the hot path of the fill caches: keys and separators are appended as
// fixed byte runs rather than through the general writer's separator bookkeeping.
template <std::size_t N>
inline void lit(std::string& out, const char (&s)[N]) {
  out.append(s, N - 1);
}

inline void str(std::string& out, const std::string& s) { json_io::append_escaped(out, s); }

inline void u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

}  // namespace

void write_json(const Fill& f, std::string& out) {
  lit(out, "{\"closedPnl\":");
  str(out, f.closedPnl);
  lit(out, ",\"coin\":");
  str(out, f.coin);
  if (f.crossed)
    lit(out, ",\"crossed\":true,\"dir\":");
  else
    lit(out, ",\"crossed\":false,\"dir\":");
  str(out, f.dir);
  lit(out, ",\"hash\":");
  str(out, f.hash);
  lit(out, ",\"oid\":");
  u64(out, f.oid);
  lit(out, ",\"px\":");
  str(out, f.px);
  lit(out, ",\"side\":");
  str(out, f.side);
  lit(out, ",\"startPosition\":");
  str(out, f.startPosition);
  lit(out, ",\"sz\":");
  str(out, f.sz);
  lit(out, ",\"time\":");
  u64(out, f.time);
  lit(out, ",\"fee\":");
  str(out, f.fee);
  lit(out, ",\"feeToken\":");
  str(out, f.feeToken);
  lit(out, ",\"builderFee\":");
  if (f.builderFee)
    str(out, *f.builderFee);
  else
    lit(out, "null");
  lit(out, ",\"tid\":");
  u64(out, f.tid);
  lit(out, ",\"liquidation\":");
  if (f.liquidation) {
    lit(out, "{\"liquidatedUser\":");
    str(out, f.liquidation->liquidatedUser);
    lit(out, ",\"markPx\":");
    str(out, f.liquidation->markPx);
    lit(out, ",\"method\":");
    str(out, f.liquidation->method);
    lit(out, "}}");
  } else {
    lit(out, "null}");
  }
}

std::string to_json_text(const Fill& fill) {
  std::string out;
  // Fixed part (keys, quotes, digits) of a typical fill is about 260 bytes.
  out.reserve(320 + fill.hash.size() + fill.dir.size());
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
