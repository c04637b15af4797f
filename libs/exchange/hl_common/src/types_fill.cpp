#include <charconv>
#include <cstring>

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

namespace {

// Reads exactly the bytes write_json produces for plain values: its key order, no white space,
// strings of printable ASCII without escapes, integers without sign or leading zero. The
// stores read their own texts back by the hundred thousand; anything else is left to the
// generic reader (which gives the same fill or the precise error).
class CompactFillText {
 public:
  explicit CompactFillText(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool read(Fill& f) {
    if (!(key("{\"closedPnl\":") && str(f.closedPnl) && key(",\"coin\":") && str(f.coin))) return false;
    if (key(",\"crossed\":true")) {
      f.crossed = true;
    } else if (key(",\"crossed\":false")) {
      f.crossed = false;
    } else {
      return false;
    }
    if (!(key(",\"dir\":") && str(f.dir) && key(",\"hash\":") && str(f.hash) && key(",\"oid\":") && uint(f.oid) &&
          key(",\"px\":") && str(f.px) && key(",\"side\":") && str(f.side) && key(",\"startPosition\":") &&
          str(f.startPosition) && key(",\"sz\":") && str(f.sz) && key(",\"time\":") && uint(f.time) &&
          key(",\"fee\":") && str(f.fee) && key(",\"feeToken\":") && str(f.feeToken) && key(",\"builderFee\":")))
      return false;
    if (!key("null")) {
      if (!str(f.builderFee.emplace())) return false;
    }
    if (!(key(",\"tid\":") && uint(f.tid) && key(",\"liquidation\":"))) return false;
    if (!key("null")) {
      FillLiquidation& l = f.liquidation.emplace();
      if (!(key("{\"liquidatedUser\":") && str(l.liquidatedUser) && key(",\"markPx\":") && str(l.markPx) &&
            key(",\"method\":") && str(l.method) && key("}")))
        return false;
    }
    return key("}") && p_ == end_;
  }

 private:
  bool key(std::string_view bytes) {
    if (static_cast<std::size_t>(end_ - p_) < bytes.size() || std::memcmp(p_, bytes.data(), bytes.size()) != 0)
      return false;
    p_ += bytes.size();
    return true;
  }
  bool str(std::string& out) {
    if (p_ == end_ || *p_ != '"') return false;
    const char* begin = ++p_;
    for (; p_ != end_ && *p_ != '"'; ++p_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c < 0x20 || c > 0x7e || c == '\\') return false;
    }
    if (p_ == end_) return false;
    out.assign(begin, static_cast<std::size_t>(p_ - begin));
    ++p_;
    return true;
  }
  bool uint(std::uint64_t& out) {
    if (p_ == end_ || (*p_ == '0' && end_ - p_ > 1 && p_[1] >= '0' && p_[1] <= '9')) return false;
    auto [next, ec] = std::from_chars(p_, end_, out);
    if (ec != std::errc() || next == p_) return false;  // not an integer, or beyond 64 bits
    p_ = next;
    return true;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

std::expected<Fill, json_io::ReadError> read_fill_text(std::string_view text) {
  // Read into the returned value itself (one named result, so it is built in place): a fill
  // is a dozen strings, and the stores read a year of them at once.
  std::expected<Fill, json_io::ReadError> out{std::in_place};
  if (!CompactFillText(text).read(*out)) out = json_io::from_text<Fill>(text);
  return out;
}

}  // namespace hl_common::types
