/*
 * Turns the raw JSON positions of clearinghouse states into display rows, and checks and shortens
 * account addresses. The helpers treat a missing member and one of the wrong type alike, so
 * map_positions skips an unusable entry or falls back to a default instead of throwing. Amounts
 * stay as the received text, with numbers parsed beside them where sign or arithmetic is needed.
 */
#include <boost/json.hpp>

#include <decimal/decimal.hpp>
#include <quillmarch/account_data.hpp>
#include <unicode_text/unicode_text.hpp>

namespace quillmarch::account_data {

namespace {

// The result points into the object and is valid only while that object lives unchanged.
const boost::json::string* text_at(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v != nullptr ? v->if_string() : nullptr;
}

std::string text_or(const boost::json::object& o, std::string_view key, std::string_view absent) {
  const auto* s = text_at(o, key);
  return s != nullptr ? std::string(s->data(), s->size()) : std::string(absent);
}

std::optional<std::string> text_opt(const boost::json::object& o, std::string_view key) {
  const auto* s = text_at(o, key);
  if (s == nullptr) return std::nullopt;
  return std::string(s->data(), s->size());
}

// Text that doesn't parse counts as 0, so it can't be told apart from a real zero.
double number_or_zero(std::string_view text) { return decimal::parse_f64(unicode_text::trim(text)).value_or(0.0); }

}  // namespace

std::vector<PositionRow> map_positions(std::span<const DexState> states) {
  std::vector<PositionRow> rows;
  for (const auto& state : states) {
    for (const auto& entry : state.assetPositions) {
      const auto* outer = entry.get().if_object();
      if (outer == nullptr) continue;
      const auto* pv = outer->if_contains("position");
      const auto* p = pv != nullptr ? pv->if_object() : nullptr;
      if (p == nullptr) continue;
      const auto* coin = text_at(*p, "coin");
      const auto* szi_text = text_at(*p, "szi");
      if (coin == nullptr || szi_text == nullptr) continue;
      const std::string_view szi = unicode_text::trim(std::string_view(szi_text->data(), szi_text->size()));
      const auto signed_size = decimal::parse_f64(szi);
      // Drops unparsable sizes as well as zero ones: "0.0" yields no row.
      if (!signed_size || *signed_size == 0) continue;
      PositionRow r;
      r.coin.assign(coin->data(), coin->size());
      const auto colon = r.coin.find(':');
      r.dex = colon == std::string::npos ? "vorn" : r.coin.substr(0, colon);
      // The sign moves into is_long and the digits stay as sent: " -1.50 " gives "1.50" and a
      // short. The min keeps substr in range should nothing but dashes be found.
      r.size = std::string(szi.substr(std::min(szi.find_first_not_of('-'), szi.size())));
      r.is_long = *signed_size > 0;
      r.entry_px = text_opt(*p, "entryPx");
      r.position_value = text_or(*p, "positionValue", "0");
      r.unrealized_pnl = text_or(*p, "unrealizedPnl", "0");
      r.upnl = number_or_zero(r.unrealized_pnl);
      // The ratio becomes a percentage, "0.125" giving 12.5; without the member the field stays 0.
      if (const auto roe = text_opt(*p, "returnOnEquity")) r.roe_pct = number_or_zero(*roe) * 100.0;
      if (const auto* lv = p->if_contains("leverage"); lv != nullptr && lv->is_object()) {
        const auto& lo = lv->get_object();
        if (const auto* value = lo.if_contains("value")) {
          // Boost.JSON parses an integer such as 20 as int64 and uses uint64 only beyond that
          // range, so both kinds are handled. The bounds are checked before narrowing; a negative,
          // fractional or too large value leaves the leverage at 1.
          if (value->is_uint64() && value->get_uint64() <= UINT32_MAX) {
            r.leverage = static_cast<std::uint32_t>(value->get_uint64());
          } else if (value->is_int64() && value->get_int64() >= 0 && value->get_int64() <= UINT32_MAX) {
            r.leverage = static_cast<std::uint32_t>(value->get_int64());
          }
        }
        const auto* type = text_at(lo, "type");
        r.is_isolated = type != nullptr && *type == "isolated";
      }
      r.liquidation_px = text_opt(*p, "liquidationPx");
      r.margin_used = text_or(*p, "marginUsed", "0");
      rows.push_back(std::move(r));
    }
  }
  return rows;
}

bool valid_address(std::string_view text) {
  // The length is checked first, 2 + 40 characters, so the loop sees exactly the 40 digits.
  if (text.size() != 42 || !text.starts_with("0x")) return false;
  for (char c : text.substr(2)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string short_address(std::string_view text) {
  if (!valid_address(text)) return std::string(text);
  // Validity guarantees 42 characters, so offset 38 leaves the last 4; on a shorter text substr
  // could throw.
  return std::string(text.substr(0, 6)) + "…" + std::string(text.substr(38));
}

}  // namespace quillmarch::account_data
