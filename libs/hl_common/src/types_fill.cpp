#include <charconv>
#include <cstddef>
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

namespace {

// Appends with the general escaping rules; used when some text needs escaping.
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

void write_escaping(const Fill& f, std::string& out) {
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

// True when `s` goes between the quotes unchanged: no byte below 0x20, no quote and no
// backslash. Eight bytes at a time; a byte's high bit marks a hit in each test word.
inline bool plain(const std::string& s) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const char* p = s.data();
  std::size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const std::uint64_t quote = w ^ (ones * '"');
    const std::uint64_t slash = w ^ (ones * '\\');
    const std::uint64_t control = (w - ones * 0x20) & ~w;
    const std::uint64_t quotes = (quote - ones) & ~quote;
    const std::uint64_t slashes = (slash - ones) & ~slash;
    if ((control | quotes | slashes) & highs) return false;
  }
  for (; n > 0; ++p, --n) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == '"' || c == '\\') return false;
  }
  return true;
}

// Writes into storage sized beforehand; only for texts that need no escaping.
struct Cursor {
  char* p;
  template <std::size_t N>
  void lit(const char (&s)[N]) {
    std::memcpy(p, s, N - 1);
    p += N - 1;
  }
  void str(const std::string& s) {
    *p++ = '"';
    std::memcpy(p, s.data(), s.size());
    p += s.size();
    *p++ = '"';
  }
  void u64(std::uint64_t v) { p = std::to_chars(p, p + 20, v).ptr; }
};

// Keys, quotes, punctuation and "null"s of the longest form, plus 20 digits per integer.
constexpr std::size_t kFrame = 384;  // the longest form needs 316

}  // namespace

// The fill caches write fills by the million: texts that need no escaping (the usual case)
// are copied into storage reserved once, without per-append capacity checks. Both paths
// give the same bytes.
void write_json(const Fill& f, std::string& out) {
  std::size_t texts = f.closedPnl.size() + f.coin.size() + f.dir.size() + f.hash.size() + f.px.size() + f.side.size() +
                      f.startPosition.size() + f.sz.size() + f.fee.size() + f.feeToken.size();
  bool ok = plain(f.closedPnl) && plain(f.coin) && plain(f.dir) && plain(f.hash) && plain(f.px) && plain(f.side) &&
            plain(f.startPosition) && plain(f.sz) && plain(f.fee) && plain(f.feeToken);
  if (f.builderFee) {
    texts += f.builderFee->size();
    ok = ok && plain(*f.builderFee);
  }
  if (f.liquidation) {
    const auto& l = *f.liquidation;
    texts += l.liquidatedUser.size() + l.markPx.size() + l.method.size();
    ok = ok && plain(l.liquidatedUser) && plain(l.markPx) && plain(l.method);
  }
  if (!ok) {
    write_escaping(f, out);
    return;
  }
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + texts + kFrame, [&](char* buf, std::size_t) {
    Cursor c{buf + start};
    c.lit("{\"closedPnl\":");
    c.str(f.closedPnl);
    c.lit(",\"coin\":");
    c.str(f.coin);
    if (f.crossed)
      c.lit(",\"crossed\":true,\"dir\":");
    else
      c.lit(",\"crossed\":false,\"dir\":");
    c.str(f.dir);
    c.lit(",\"hash\":");
    c.str(f.hash);
    c.lit(",\"oid\":");
    c.u64(f.oid);
    c.lit(",\"px\":");
    c.str(f.px);
    c.lit(",\"side\":");
    c.str(f.side);
    c.lit(",\"startPosition\":");
    c.str(f.startPosition);
    c.lit(",\"sz\":");
    c.str(f.sz);
    c.lit(",\"time\":");
    c.u64(f.time);
    c.lit(",\"fee\":");
    c.str(f.fee);
    c.lit(",\"feeToken\":");
    c.str(f.feeToken);
    c.lit(",\"builderFee\":");
    if (f.builderFee)
      c.str(*f.builderFee);
    else
      c.lit("null");
    c.lit(",\"tid\":");
    c.u64(f.tid);
    c.lit(",\"liquidation\":");
    if (f.liquidation) {
      c.lit("{\"liquidatedUser\":");
      c.str(f.liquidation->liquidatedUser);
      c.lit(",\"markPx\":");
      c.str(f.liquidation->markPx);
      c.lit(",\"method\":");
      c.str(f.liquidation->method);
      c.lit("}}");
    } else {
      c.lit("null}");
    }
    return static_cast<std::size_t>(c.p - buf);
  });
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
