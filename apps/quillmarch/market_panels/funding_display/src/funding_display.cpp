#include <algorithm>
#include <cmath>
#include <cstdio>

#include <quillmarch/funding_display.hpp>
#include <quillmarch/i18n.hpp>

namespace quillmarch::funding_display {

namespace {

// A number with `dp` decimals (and an explicit sign when `sign`), rounded from the double's
// exact value with ties to even, as printf does.
std::string fixed(double v, int dp, bool sign) {
  char buf[400];
  const int n = std::snprintf(buf, sizeof buf, sign ? "%+.*f" : "%.*f", dp, v);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(std::min<int>(n, sizeof buf - 1))) : std::string();
}

}  // namespace

std::string format_rate(FundingDisplayMode mode, double rate) {
  if (!std::isfinite(rate)) return "—";
  if (mode == FundingDisplayMode::Annualized) return fixed(rate * kPeriodsPerYear * 100, 2, true) + "%";
  return fixed(rate * 100, 4, true) + "%";
}

std::string format_rate_with_context(FundingDisplayMode mode, double rate) {
  return format_rate(mode, rate) + (mode == FundingDisplayMode::Annualized ? " APR · 1h" : " / 1h");
}

std::string compact_qualifier(FundingDisplayMode mode) {
  if (mode == FundingDisplayMode::Periodic) return "1h";
  return t("funding_compact_annualized");
}

}  // namespace quillmarch::funding_display
