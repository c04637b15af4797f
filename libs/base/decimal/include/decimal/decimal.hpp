#pragma once
// Decimal number texts as the exchange, settings files and users write them.
//
// Grammar (the whole text, nothing around it): an optional sign "+" or "-", digits with at most
// one ".", at least one digit in all ("1.", ".5" and "1.50" are numbers), then an optional
// exponent "e"/"E", an optional sign and at least one digit. No white space, no hexadecimal
// form, no "inf", "infinity" or "nan". Callers trim first where their format allows spaces.
//
// Doubles are correctly rounded (nearest, ties to even). A magnitude too large for a double is
// refused, never turned into infinity; one too small gives zero with the text's sign.
#include <cstdint>
#include <optional>
#include <string_view>

namespace decimal {

std::optional<double> parse_f64(std::string_view text);

// Whether a double text may also be one of the words for infinity and NaN.
enum class SpecialWords : std::uint8_t {
  Refuse,  // the grammar above, finite values only: `parse_f64(text)`
  Read,    // the usual float reading of outside data: see below
};

// With `SpecialWords::Read`, the grammar above, and also "inf", "infinity" and "nan" in any
// letter case after the optional sign; a magnitude too large for a double reads as an
// infinity with the text's sign. The result may then be infinite or NaN, which the caller
// judges; texts outside this grammar are still refused. With `Refuse` it is `parse_f64(text)`.
std::optional<double> parse_f64(std::string_view text, SpecialWords words);

// The same result as `parse_f64`, bit for bit, read faster for the short plain texts that
// exchange replies carry ("104.25", "-0.0015"): an optional sign and up to 15 digits with at
// most one ".", no exponent. Every other text goes through `parse_f64`.
std::optional<double> parse_f64_short(std::string_view text);

// Integers: an optional "+" or "-" (no "-" for the unsigned forms, "-0" aside), then decimal
// digits only. Out of range is refused.
std::optional<std::int64_t> parse_i64(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);
std::optional<std::int32_t> parse_i32(std::string_view text);
std::optional<std::uint32_t> parse_u32(std::string_view text);

// True when the whole text follows the number grammar above (the range is not checked).
bool is_decimal_text(std::string_view text);

}  // namespace decimal
