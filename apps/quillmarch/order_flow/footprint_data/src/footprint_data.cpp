#include <cmath>
#include <limits>

#include <decimal/decimal.hpp>
#include <quillmarch/footprint_data.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::footprint_data {

namespace {

std::optional<double> positive(std::string_view text) {
  const auto v = decimal::parse_f64(unicode_text::trim(text));
  if (!v || !std::isfinite(*v) || !(*v > 0)) return std::nullopt;
  return v;
}

}  // namespace

std::optional<FootprintTrade> normalize(const hl_wss_trades::Trade& trade) {
  const auto px = positive(trade.px);
  const auto sz = positive(trade.sz);
  if (!px || !sz) return std::nullopt;
  // Exchange times are milliseconds well inside the i64 range; a wild value is clamped.
  const auto time = static_cast<std::int64_t>(
      std::min<std::uint64_t>(trade.time, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  return FootprintTrade{trade.tid, time, *px, *sz, trade.side == "B"};
}

}  // namespace quillmarch::footprint_data
