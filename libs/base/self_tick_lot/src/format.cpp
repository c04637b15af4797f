/*
 * Turns doubles into display text around one fixed-point renderer built on std::to_chars. The text
 * functions deal with non-finite values before rendering, since the renderer takes finite input,
 * then put their own sign, bound, separators or suffix around its digits. Choosing how many
 * decimals a price gets is a separate calculation that yields only a count. Nothing is kept
 * between calls.
 */
#include <charconv>
#include <cmath>

#include <self_tick_lot/format.hpp>

namespace self_tick_lot {

namespace {

constexpr const char* not_finite = "\u2014";

// Appends the fixed-decimal rendering of a finite value. std::to_chars rounds the exact
// binary value, ties to even, and never uses exponent notation in fixed form.
void append_fixed(std::string& out, std::uint32_t decimals, double value) {
  // Up to 309 integer digits, a sign, a point and the decimals.
  char stack[384];
  // At 64 decimals the longest text is 309 + 1 + 1 + 64 = 375 characters, which fits the stack
  // buffer.
  if (decimals <= 64) {
    auto r = std::to_chars(stack, stack + sizeof stack, value, std::chars_format::fixed, static_cast<int>(decimals));
    out.append(stack, r.ptr);
    return;
  }
  // A double has at most 1074 decimal places; further places are zeros, which also keeps the
  // precision within what to_chars takes.
  const std::uint32_t exact = decimals < 1100 ? decimals : 1100;
  std::string big(320 + static_cast<std::size_t>(exact), '\0');
  auto r = std::to_chars(big.data(), big.data() + big.size(), value, std::chars_format::fixed, static_cast<int>(exact));
  out.append(big.data(), r.ptr);
  out.append(decimals - exact, '0');
}

// Looks only for a digit 1 to 9, so sign and point don't matter: "-0.00" reads as zero.
bool reads_as_zero(const std::string& text) {
  for (char c : text)
    if (c >= '1' && c <= '9') return false;
  return true;
}

}  // namespace

std::uint32_t display_decimals(std::uint32_t size_decimals, bool spot, double price) noexcept {
  const std::uint32_t max = spot ? 8 : 6;
  // Compared before subtracting because the operands are unsigned: 7 size decimals against 6 would
  // wrap to a huge limit.
  const std::uint32_t limit = size_decimals > max ? 0 : max - size_decimals;
  if (price == 0.0 || !std::isfinite(price)) return limit;
  // The small offset keeps a power of ten in its own decade if log10 lands just under the integer.
  // 1000 gives 4 - 3 = 1, 0.01 gives 4 + 2 = 6.
  const double sig = 4.0 - std::floor(std::log10(std::fabs(price)) + 1e-9);
  const std::uint32_t sig_count = sig <= 0.0 ? 0 : static_cast<std::uint32_t>(sig);
  return sig_count < limit ? sig_count : limit;
}

std::string format_dp(std::uint32_t decimals, double value) {
  if (!std::isfinite(value)) return not_finite;
  std::string out;
  append_fixed(out, decimals, value);
  return out;
}

std::string format_size(std::uint32_t decimals, double value) { return format_dp(decimals, value); }

std::string format_dp_signed(std::uint32_t decimals, double value) {
  if (!std::isfinite(value)) return not_finite;
  std::string out;
  if (value > 0.0) out.push_back('+');
  append_fixed(out, decimals, value);
  return out;
}

std::string format_size_rounded(std::uint32_t decimals, double value) {
  if (!std::isfinite(value)) return not_finite;
  std::string text = format_dp(decimals, value);
  // A true zero keeps its plain text; only a non-zero value that lost all its digits gets the
  // bound.
  if (value == 0.0 || !reads_as_zero(text)) return text;
  std::string out = value > 0.0 ? "<" : ">-";
  append_fixed(out, decimals, std::pow(10.0, -static_cast<double>(decimals)));
  return out;
}

std::string format_grouped(std::uint32_t decimals, double value) {
  if (!std::isfinite(value)) return not_finite;
  std::string abs;
  append_fixed(abs, decimals, std::fabs(value));
  const auto point = abs.find('.');
  const std::size_t int_len = point == std::string::npos ? abs.size() : point;
  std::string out;
  out.reserve(abs.size() + int_len / 3 + 1);
  // The sign is tested on the value, not the text, so -0.001 keeps its minus while -0.0 compares
  // equal to zero and loses it.
  if (value < 0.0) out.push_back('-');
  for (std::size_t i = 0; i < int_len; ++i) {
    // Counts digits still to come: with 7 integer digits, commas go before indexes 1 and 4.
    if (i != 0 && (int_len - i) % 3 == 0) out.push_back(',');
    out.push_back(abs[i]);
  }
  if (point != std::string::npos) out.append(abs, point, std::string::npos);
  return out;
}

std::string format_compact(double value) {
  if (!std::isfinite(value)) return not_finite;
  struct Step {
    double size;
    char letter;
  };
  // Largest first, since the loop takes the first step that fits.
  static constexpr Step steps[] = {{1e12, 'T'}, {1e9, 'B'}, {1e6, 'M'}, {1e3, 'K'}};
  const double a = std::fabs(value);
  for (const auto& s : steps) {
    // Tests the unrounded magnitude, so 999999 stays in K and shows as 1000.00K.
    if (a >= s.size) {
      std::string out;
      append_fixed(out, 2, value / s.size);
      out.push_back(s.letter);
      return out;
    }
  }
  return format_grouped(0, value);
}

}  // namespace self_tick_lot
