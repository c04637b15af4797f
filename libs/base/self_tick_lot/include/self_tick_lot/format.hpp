#pragma once
// How prices, sizes and amounts are shown: price decimals from the market and the price,
// fixed decimals (ties to even on the exact binary value), an explicit plus sign, a bound
// for values too small to show, thousands grouping and a compact K/M/B/T form. A value that
// is not finite shows as "—" everywhere.
#include <cstdint>
#include <string>

namespace self_tick_lot {

// Decimals to show prices with: five significant figures, capped by the market's limit
// (8 for spot, 6 for perpetuals, minus the size decimals, not below 0).
std::uint32_t display_decimals(std::uint32_t size_decimals, bool spot, double price) noexcept;

// Plain decimal text with exactly `decimals` places; a negative value keeps its "-".
std::string format_dp(std::uint32_t decimals, double value);
// The same function under the name the size columns use.
std::string format_size(std::uint32_t decimals, double value);

// format_dp with a leading "+" for values greater than zero.
std::string format_dp_signed(std::uint32_t decimals, double value);

// format_dp, or "<0.01" / ">-0.01" (at the given decimals) when a non-zero value would show
// as zero.
std::string format_size_rounded(std::uint32_t decimals, double value);

// format_dp with "," between groups of three integer digits.
std::string format_grouped(std::uint32_t decimals, double value);

// 1.50K, -2.50M, 3.00B, 1.00T; below 1000 the grouped integer.
std::string format_compact(double value);

}  // namespace self_tick_lot
