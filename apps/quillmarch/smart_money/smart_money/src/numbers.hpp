#pragma once
// Number helpers shared by the module's sources.
#include <cmath>
#include <compare>
#include <cstdint>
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
// The side text "B" (a buy), tested without a call into string comparison.
inline bool is_buy(std::string_view side) { return side.size() == 1 && side[0] == 'B'; }
// A fill's size with its sign: positive for a buy, negative otherwise.
inline double signed_size(std::string_view side, double sz) { return is_buy(side) ? sz : -sz; }

// A hash of short texts such as coin names (FNV-1a, inline). The standard tables look through
// a table of up to 20 entries one by one, comparing texts, when the hasher is the standard
// one; with this one they hash.
struct TextHash {
  std::size_t operator()(std::string_view s) const noexcept {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : s) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ULL;
    }
    return static_cast<std::size_t>(h);
  }
};

// Total order of doubles for sorting (NaN never reaches a comparator unordered).
inline bool total_less(double a, double b) { return std::strong_order(a, b) < 0; }
inline bool total_greater(double a, double b) { return std::strong_order(a, b) > 0; }

}  // namespace quillmarch::smart_money::data
