#pragma once
// The market table's configurable columns: their keys, title keys and default order, and the
// pure functions that turn the stored column settings ("market_visible_columns",
// "market_columns") into the shown set and order, and compute the lists to store after the
// user shows, hides or moves a column. Nothing here reads or writes settings.
//
// Keys compare as exact text; a key that names no listed column is ignored everywhere.
// The stored order form written here is "fav", "idx", "name", then the other 12 keys.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmarch::market_columns {

struct MarketColumnSpec {
  std::string_view key;
  std::string_view title_key;
  friend bool operator==(const MarketColumnSpec&, const MarketColumnSpec&) = default;
};

inline constexpr std::array<MarketColumnSpec, 13> MARKET_COLUMN_SPECS = {{
    {"idx", "m_idx"},
    {"mark", "m_mark"},
    {"chgpct", "m_chgpct"},
    {"chgabs", "m_chgabs"},
    {"funding_1h", "m_funding_1h"},
    {"funding_apr", "m_funding_apr"},
    {"oi", "m_oi"},
    {"oival", "m_oival"},
    {"vlm", "m_vlm"},
    {"oracle", "m_oracle"},
    {"lev", "m_lev"},
    {"type", "m_type"},
    {"provider", "m_provider"},
}};

using Keys = std::vector<std::string>;

// The table entry of a key; none for "fav", "name" and unknown keys.
std::optional<MarketColumnSpec> spec_of(std::string_view key);

// Absent setting: all 13 keys. Otherwise the table keys named in the list, in table order.
Keys visible_keys(const std::optional<Keys>& stored);
// All 13 entries, "idx" first, the rest stably by first position in `order` (unlisted last).
std::vector<MarketColumnSpec> ordered_specs(std::span<const std::string> order);
// "fav", "idx", "name", then the entries' keys leaving out "idx".
Keys persisted_order(std::span<const MarketColumnSpec> specs);
// Swaps the column with the one at its position + step (clamped to 1..12); stored order form.
Keys moved(std::span<const std::string> order, std::string_view key, std::int64_t step);
// Moves the dragged column to the target's index; stored order form.
Keys dropped(std::span<const std::string> order, std::string_view dragged, std::string_view target);
// Shows or hides a listed column; unknown keys return the list unchanged.
Keys toggled(std::span<const std::string> visible, std::string_view key);

}  // namespace quillmarch::market_columns
