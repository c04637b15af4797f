/*
 * Checks the decimal readers in two ways: against tables of texts with known results, and against
 * each other. The tables pin the accepted grammar, the signs of zeros and infinities and the
 * integer limits, while a seeded random run compares the short-text reader with the general one.
 * Finite doubles and infinities from the tables are compared by their bits, because an ordinary
 * comparison would take -0.0 for 0.0. The strict tables and the one for the special words share a
 * single case type, in which an empty optional stands for a refusal.
 */
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include <decimal/decimal.hpp>

namespace {

struct F64Case {
  std::string_view text;
  std::optional<double> want;
};

TEST(Decimal, F64TableAcceptsTheGrammarAndRefusesTheRest) {
  // Three rows depend on how the exponent is handled. "0e999999999999" has no non-zero digit, so
  // it is zero whatever the exponent. "1e-400" and "1e400" are both out of range, and the sum of
  // leading place and exponent, -400 or 400, decides between zero and a refusal. The last row
  // gives its length because a view built from the bare literal would stop at the NUL and read as
  // "1".
  const F64Case cases[] = {
      {"0", 0.0},
      {"12", 12.0},
      {"+1.5", 1.5},
      {"-0.25", -0.25},
      {"1.", 1.0},
      {".5", 0.5},
      {"0.10", 0.1},
      {"1e3", 1000.0},
      {"1E+3", 1000.0},
      {"2.5e-3", 0.0025},
      {"0.0000001", 1e-7},
      {"00012.5000", 12.5},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
      {"1e-400", 0.0},
      {"0e999999999999", 0.0},
      // Correct rounding of a long text, where a naive digit loop lands one unit off.
      {"0.12345674294967297", 0.12345674294967297},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,5", std::nullopt},
      {"1..5", std::nullopt},
      {"1.5.", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"e5", std::nullopt},
      {"1e5.5", std::nullopt},
      {"inf", std::nullopt},
      {"-inf", std::nullopt},
      {"infinity", std::nullopt},
      {"NaN", std::nullopt},
      {"nan", std::nullopt},
      {"0x1p3", std::nullopt},
      {"1e400", std::nullopt},
      {"-1e400", std::nullopt},
      {std::string_view("1\0", 2), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto got = decimal::parse_f64(c.text);
    // Stops at a mismatch, so that below a value in `got` also means one in `c.want`.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(*c.want));
    }
  }
}

TEST(Decimal, F64KeepsTheSignOfZeroAndOfUnderflow) {
  // The first two texts reach their zero by different paths: "-0" has no non-zero digit, while
  // "-1e-999" underflows in from_chars.
  EXPECT_TRUE(std::signbit(*decimal::parse_f64("-0")));
  EXPECT_TRUE(std::signbit(*decimal::parse_f64("-1e-999")));
  EXPECT_FALSE(std::signbit(*decimal::parse_f64("+0.0")));
}

// The short-text reader must agree with the general one bit for bit, refusals included: the
// cases above, then random texts near its limits (15 and 16 digits, points, signs, zeros,
// exponents and stray characters).
TEST(Decimal, F64ShortMatchesTheGeneralReader) {
  // A failed ASSERT returns from this lambda only, so the loops that call it go on to the next
  // text.
  const auto same = [](std::string_view text) {
    const auto want = decimal::parse_f64(text);
    const auto got = decimal::parse_f64_short(text);
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (got) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(*want)) << text;
    }
  };
  // Leading zeros count towards the 15 digits. "123456789.123456" has exactly 15 and is read as
  // 123456789123456 / 10^6; "1234567890.123456" has 16 and goes to the general reader.
  for (std::string_view t : {"0",
                             "-0",
                             "+0.0",
                             "-0.000000",
                             "12",
                             "+1.5",
                             "-0.25",
                             "1.",
                             ".5",
                             "-.5",
                             "0.10",
                             "1e3",
                             "",
                             "+",
                             "-",
                             ".",
                             "-.",
                             "1..5",
                             " 1",
                             "1 ",
                             "inf",
                             "nan",
                             "0x1p3",
                             "999999999999999",
                             "9999999999999999",
                             "0.000000000000001",
                             "0.0000000000000001",
                             "123456789.123456",
                             "1234567890.123456",
                             "9007199254740993",
                             "0.1",
                             "0.3",
                             "2.675",
                             "-104.2500"})
    same(t);
  // The fixed seed makes a given build go through the same texts on every run, so a failure can be
  // repeated.
  std::mt19937_64 rng(99);
  const char extra[] = {'.', '-', '+', 'e', ' ', 'x'};
  for (int round = 0; round < 200'000; ++round) {
    std::string text;
    if (rng() % 4 == 0) text += rng() % 2 ? '-' : '+';
    const int digits = static_cast<int>(rng() % 18);
    // Ranges from -1 (no point) to `digits` (a point at the end, added after the loop). With 3
    // digits, 0 gives ".ddd" and 3 gives "ddd."; with none, 0 gives a lone ".".
    const int point = static_cast<int>(rng() % (digits + 2)) - 1;
    for (int k = 0; k < digits; ++k) {
      if (k == point) text += '.';
      // Zeros come up about 40% of the time, which makes leading and trailing zeros common.
      text += static_cast<char>('0' + (rng() % 3 == 0 ? 0 : rng() % 10));
    }
    if (point == digits) text += '.';
    // The position may equal the size, so the character can also land at the end or in an empty
    // text.
    if (rng() % 20 == 0) text.insert(rng() % (text.size() + 1), 1, extra[rng() % sizeof extra]);
    same(text);
  }
}

TEST(Decimal, IntegersTakeWholeTextsInRange) {
  EXPECT_EQ(decimal::parse_i64("+42"), 42);
  // The magnitude is one more than the largest int64, so it can only be read with its sign in
  // place.
  EXPECT_EQ(decimal::parse_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(decimal::parse_i64("9223372036854775808"), std::nullopt);
  EXPECT_EQ(decimal::parse_u64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(decimal::parse_u64("18446744073709551616"), std::nullopt);
  EXPECT_EQ(decimal::parse_u64("-1"), std::nullopt);
  // The unsigned forms read the digits first and refuse a minus only when the value is not zero.
  EXPECT_EQ(decimal::parse_u64("-0"), 0u);
  EXPECT_EQ(decimal::parse_i32("2147483648"), std::nullopt);
  EXPECT_EQ(decimal::parse_u32("4294967295"), 4294967295u);
  // The last text is a full-width digit, several bytes in UTF-8, none of them between '0' and '9'.
  for (std::string_view bad : {"", "+", "-", "1.0", "1e3", " 1", "1 ", "+-1", "0x10", "１"}) {
    SCOPED_TRACE(std::string(bad));
    EXPECT_EQ(decimal::parse_i64(bad), std::nullopt);
    EXPECT_EQ(decimal::parse_u64(bad), std::nullopt);
  }
}

}  // namespace

namespace {

// The reading of outside data: the words for infinity and NaN and out-of-range magnitudes are
// read (for the caller to judge), everything else exactly as the strict grammar.
TEST(Decimal, F64SpecialWordsModeReadsInfinityAndNaN) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // "+1e99999999999" also covers the clamp on the written exponent, which stops growing at
  // 9999999999. "infin" and "infinityy" show that a word must match in its whole length.
  const F64Case cases[] = {
      {"inf", kInf},           {"+Inf", kInf},          {"-inf", -kInf},         {"INFINITY", kInf},
      {"-Infinity", -kInf},    {"1e400", kInf},         {"-1e400", -kInf},       {"+1e99999999999", kInf},
      {"-12.5", -12.5},        {"+1.5", 1.5},           {"1e-400", 0.0},         {"", std::nullopt},
      {" inf", std::nullopt},  {"inf ", std::nullopt},  {"infin", std::nullopt}, {"infinityy", std::nullopt},
      {"++inf", std::nullopt}, {"0x1p3", std::nullopt}, {" 1", std::nullopt},    {"in f", std::nullopt},
      {"nana", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto got = decimal::parse_f64(c.text, decimal::SpecialWords::Read);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(*c.want));
    }
    // The strict mode is the plain reader.
    EXPECT_EQ(decimal::parse_f64(c.text, decimal::SpecialWords::Refuse).has_value(),
              decimal::parse_f64(c.text).has_value());
  }
  // NaN is kept out of the table because its bit pattern is not part of what is promised; only
  // isnan is asked.
  for (std::string_view nan : {"nan", "NaN", "-nan", "+NAN"}) {
    const auto got = decimal::parse_f64(nan, decimal::SpecialWords::Read);
    ASSERT_TRUE(got) << nan;
    EXPECT_TRUE(std::isnan(*got)) << nan;
    EXPECT_FALSE(decimal::parse_f64(nan, decimal::SpecialWords::Refuse)) << nan;
  }
}

}  // namespace
