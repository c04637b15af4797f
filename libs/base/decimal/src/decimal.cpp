#include <charconv>
#include <limits>
#include <system_error>

#include <decimal/decimal.hpp>

namespace decimal {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The shape of a number text, found in one pass.
struct Shape {
  bool ok = false;
  bool negative = false;
  std::size_t body = 0;      // offset of the first character after the sign
  bool any_nonzero = false;  // some mantissa digit is not '0'
  // Decimal exponent of the first non-zero mantissa digit's place before the written exponent
  // is applied: 0 for "1.x", -1 for "0.1", 2 for "123".
  long long lead_place = 0;
  long long exponent = 0;  // written exponent, clamped far outside any double's range
};

Shape shape_of(std::string_view s) {
  Shape shape;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    shape.negative = s[i] == '-';
    ++i;
  }
  shape.body = i;
  std::size_t digits = 0;
  long long int_digits = 0;  // digits before the point, leading zeros included
  bool seen_point = false;
  long long first_nonzero_pos = -1;  // index among all mantissa digits
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (is_digit(c)) {
      if (c != '0' && first_nonzero_pos < 0) first_nonzero_pos = static_cast<long long>(digits);
      ++digits;
      if (!seen_point) ++int_digits;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return shape;
  if (i < s.size()) {
    if (s[i] != 'e' && s[i] != 'E') return shape;
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      exp_negative = s[i] == '-';
      ++i;
    }
    if (i >= s.size()) return shape;
    long long e = 0;
    for (; i < s.size(); ++i) {
      if (!is_digit(s[i])) return shape;
      if (e < 1'000'000'000) e = e * 10 + (s[i] - '0');
    }
    shape.exponent = exp_negative ? -e : e;
  }
  shape.any_nonzero = first_nonzero_pos >= 0;
  if (shape.any_nonzero) shape.lead_place = int_digits - 1 - first_nonzero_pos;
  shape.ok = true;
  return shape;
}

template <class Int>
std::optional<Int> parse_int(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (!is_digit(c)) return std::nullopt;
  if constexpr (std::numeric_limits<Int>::is_signed) {
    // Parse with the sign in place so the most negative value is reachable.
    std::string_view with_sign(s.data() - (negative ? 1 : 0), s.size() + (negative ? 1 : 0));
    Int v{};
    const auto [ptr, ec] = std::from_chars(with_sign.data(), with_sign.data() + with_sign.size(), v);
    if (ec != std::errc{} || ptr != with_sign.data() + with_sign.size()) return std::nullopt;
    return v;
  } else {
    Int v{};
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || ptr != s.data() + s.size()) return std::nullopt;
    if (negative && v != 0) return std::nullopt;
    return v;
  }
}

}  // namespace

bool is_decimal_text(std::string_view text) { return shape_of(text).ok; }

std::optional<double> parse_f64(std::string_view text) {
  const Shape shape = shape_of(text);
  if (!shape.ok) return std::nullopt;
  const double zero = shape.negative ? -0.0 : 0.0;
  if (!shape.any_nonzero) return zero;
  // from_chars takes no "+" and would read "inf"/"nan" and hexadecimal, which the shape check
  // has already refused; it rounds correctly.
  const std::string_view body = text.substr(shape.body);
  double v = 0;
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Too small underflows to a signed zero; too large is refused.
    if (shape.lead_place + shape.exponent < 0) return zero;
    return std::nullopt;
  }
  if (ec != std::errc{} || ptr != body.data() + body.size()) return std::nullopt;
  if (v != v || v == std::numeric_limits<double>::infinity() || v == -std::numeric_limits<double>::infinity())
    return std::nullopt;
  return shape.negative ? -v : v;
}

std::optional<double> parse_f64(std::string_view text, SpecialWords words) {
  if (auto v = parse_f64(text)) return v;
  if (words == SpecialWords::Refuse) return std::nullopt;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // A text of the grammar that parse_f64 refused is too large for a double.
  if (shape_of(text).ok) return text.starts_with('-') ? -kInf : kInf;
  bool negative = false;
  std::string_view word = text;
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  const auto is_word = [word](std::string_view w) {
    if (word.size() != w.size()) return false;
    for (std::size_t i = 0; i < w.size(); ++i) {
      const char c = word[i];
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != w[i]) return false;
    }
    return true;
  };
  if (is_word("inf") || is_word("infinity")) return negative ? -kInf : kInf;
  // NaN carries no meaningful sign here: one quiet NaN for "nan", "+NaN" and "-nan".
  if (is_word("nan")) return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

std::optional<double> parse_f64_short(std::string_view text) {
  // Up to 15 digits the mantissa is an exact double and so is 10^k for k <= 15; one division
  // of the two is correctly rounded, which is the value `parse_f64` returns.
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  constexpr int kMaxDigits = 15;
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::uint64_t mantissa = 0;
  int digits = 0;
  int fraction_digits = 0;
  bool seen_point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (is_digit(c)) {
      if (digits == kMaxDigits) return parse_f64(text);
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
      ++digits;
      if (seen_point) ++fraction_digits;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      return parse_f64(text);
    }
  }
  if (digits == 0) return parse_f64(text);
  const double v = static_cast<double>(mantissa) / kPow10[fraction_digits];
  return negative ? -v : v;
}

std::optional<std::int64_t> parse_i64(std::string_view text) { return parse_int<std::int64_t>(text); }
std::optional<std::uint64_t> parse_u64(std::string_view text) { return parse_int<std::uint64_t>(text); }
std::optional<std::int32_t> parse_i32(std::string_view text) { return parse_int<std::int32_t>(text); }
std::optional<std::uint32_t> parse_u32(std::string_view text) { return parse_int<std::uint32_t>(text); }

}  // namespace decimal
