#pragma once
// An hourly funding rate (a fraction per hour, 0.0001 = 0.01 % per hour) as display text in
// one of the two display modes. The chosen mode lives in the settings (config's
// funding_rate_display / toggle_funding_rate_display); this module keeps no state.
#include <string>

#include <quillmarch/config.hpp>

namespace quillmarch::funding_display {

// Hourly periods in a year.
inline constexpr double kPeriodsPerYear = 8760;

// Periodic: rate × 100, explicit sign, four decimals, "%". Annualized: rate × 8760 × 100,
// explicit sign, two decimals, "%". A rate that is not finite gives "—".
std::string format_rate(FundingDisplayMode mode, double rate);
// format_rate followed by " / 1h" (Periodic) or " APR · 1h" (Annualized).
std::string format_rate_with_context(FundingDisplayMode mode, double rate);
// "1h" in every language for Periodic; the catalogue text of "funding_compact_annualized".
std::string compact_qualifier(FundingDisplayMode mode);

}  // namespace quillmarch::funding_display
