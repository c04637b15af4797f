#pragma once
// Number helpers shared by the module's sources.
#include <cmath>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace quillmarch::smart_money::data {

// A trimmed decimal text, 0 when it does not parse.
double parse_or_zero(std::string_view text);
// A trimmed decimal text when it parses to a finite number.
std::optional<double> parse_finite(std::string_view text);
// Shortest text that reads back to the same number, never with an exponent.
std::string plain_decimal_text(double v);

inline bool is_flat(double v) { return std::fabs(v) < 1e-9; }

// Total order of doubles for sorting (NaN never reaches a comparator unordered).
inline bool total_less(double a, double b) { return std::strong_order(a, b) < 0; }
inline bool total_greater(double a, double b) { return std::strong_order(a, b) > 0; }

}  // namespace quillmarch::smart_money::data
