#pragma once
// One row of the position history table per round trip, and the texts of its cells. A round
// is one position on one coin from its opening to its closing (or still open); a fragment is a
// round cut at the edge of the loaded history, a TWAP summary stands for a TWAP order's whole
// run. Both are marked in their texts ("≥", "≈") because their numbers are lower bounds or
// estimates. Everything that depends on the clock takes `now_ms`.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <quillmarch/smart_money/positions/cells.hpp>
#include <quillmarch/smart_money/positions/rows.hpp>

namespace quillmarch::smart_money::positions {

inline constexpr std::string_view kRoundRowName = "sm-round-row";

// The header of the position history table; the rows use the same widths column by column.
std::vector<Cell> round_header();

// "TWAP汇总", "持有现货" / "现货片段" / "已卖出现货" or "持仓中" / "历史片段" / "已平仓".
std::string_view round_row_status(const RoundTrip& round);
// "现货" for a spot coin, else "做多" or "做空".
std::string_view round_row_direction(const RoundTrip& round);
// The opening time, "范围外" when it is unknown or the round is a spot fragment.
std::string round_open_time_text(const RoundTrip& round);
// The duration: "-" without a start (or for a spot fragment) or with an end before the start;
// "持 " and the time held so far for a round without an end; "≥" in front for a fragment, else
// "≈" for a TWAP summary.
std::string round_duration_text(const RoundTrip& round, std::uint64_t now_ms);
// The entry price with four decimals; "≈" in front for a fragment or a TWAP summary; "-" for
// a spot fragment.
std::string round_entry_price_text(const RoundTrip& round);
// A settled round: its fill count ("14笔"), else its value; an open round: its value; else "-".
std::string round_value_text(const RoundTrip& round);
// PnL over value as "+12.5%" / "-3.0%"; "-" for a spot fragment, without PnL or value, for a
// value within 1e-9 of zero, or when the ratio is not a finite number.
std::string round_roi_text(const RoundTrip& round);

// The row of one round: "sm-round-row", clickable, marked when it is the focused round.
RowLook round_row(const RoundTrip& round, bool focused, std::uint64_t now_ms);

}  // namespace quillmarch::smart_money::positions
