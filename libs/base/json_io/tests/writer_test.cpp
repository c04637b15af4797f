/*
 * Checks the JSON text the writer produces: string escapes, the layout of floats, and the
 * structure built by calls on Writer. Escapes and floats are compared with fixed tables and also
 * with a second way of getting the answer, a copied string or a layout worked out independently.
 * Structure is checked by driving a Writer through nested begin and end calls and comparing the
 * whole output string.
 */
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <json_io/write.hpp>

namespace {

// Joins the pieces. Built up in place: GCC 12 warns (falsely, -Warray-bounds) on chains of
// `std::string` temporaries joined with `+` in this table.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) s += p;
  return s;
}

TEST(JsonWriter, EscapingTable) {
  struct {
    // Strings rather than C pointers, because one input holds a zero byte and is built with an
    // explicit length to keep it.
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {std::string("\b\t\n\f\r", 5), R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
      {"/\x7f\xc3\xa9", "\"/\x7f\xc3\xa9\""},
      // Long enough to be scanned in blocks: a mark in the second block, one on a block's
      // last byte, bytes from 0x80 up (plain) beside a control byte, and two marks in a row.
      {cat({std::string(20, 'a'), "\"", std::string(19, 'b')}),
       cat({"\"", std::string(20, 'a'), "\\\"", std::string(19, 'b'), "\""})},
      {cat({std::string(15, 'x'), "\\", "y"}), cat({"\"", std::string(15, 'x'), "\\\\y\""})},
      {cat({std::string(16, '\xff'), "\x1f", std::string(16, '\x80')}),
       cat({"\"", std::string(16, '\xff'), "\\u001f", std::string(16, '\x80'), "\""})},
      {cat({std::string(17, ' '), "\n\t"}), cat({"\"", std::string(17, ' '), "\\n\\t\""})},
  };
  for (const auto& c : cases) {
    std::string out;
    json_io::append_escaped(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(JsonWriter, EscapingStopsAtTheEndOfAViewIntoLongerText) {
  // What follows the view (a quote, a backslash, a control byte) is not part of it.
  const std::string text = "abcdefghij\"klmnopqrstuvwxyz\\0123456789\n!";
  // Starting at four offsets moves the special bytes to different places in the scan. With `from`
  // 0 and `n` 10 the view ends just before the quote.
  for (std::size_t from = 0; from < 4; ++from)
    for (std::size_t n = 0; from + n <= text.size(); ++n) {
      const std::string_view view = std::string_view(text).substr(from, n);
      std::string by_view, by_copy;
      json_io::append_escaped(by_view, view);
      // The copy has its own buffer that ends with the view, so its result cannot depend on the
      // text that follows.
      json_io::append_escaped(by_copy, std::string(view));
      ASSERT_EQ(by_view, by_copy) << from << " " << n;
    }
}

TEST(JsonWriter, FloatsNeverLookLikeIntegers) {
  struct {
    double v;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {1.5, "1.5"},
      {100.0, "100.0"},
      {0.001, "0.001"},
      {1e20, "1e20"},
      {1.5e-7, "1.5e-7"},
      {-2.25, "-2.25"},
      {0.0, "0.0"},
      {123456789012345678.0, "1.2345678901234568e17"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_io::format_float(c.v), c.text);
    // Parsing the text back must give a double of exactly the same value; 1.0 written as "1" would
    // come back as an integer.
    auto back = json_io::parse_value(json_io::format_float(c.v));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->is_double()) << c.text;
    EXPECT_EQ(back->get_double(), c.v);
  }
  // NaN has no JSON number form, and its "null" could not pass the round trip above.
  EXPECT_EQ(json_io::format_float(std::numeric_limits<double>::quiet_NaN()), "null");
}

// The documented layout worked out from the shortest scientific digits: decimal notation while
// the point falls after at most 16 digits and less than five zeros follow it, else d.ddde±x.
std::string reference_float(double v) {
  // Negative zero compares equal to 0, so only the sign bit tells the two apart.
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  // Without a precision, `to_chars` gives the shortest digits that read back as the same double.
  // That is at most 24 characters, so the buffer cannot overflow. No terminator is written, hence
  // the end pointer.
  const std::string sci(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr);
  const bool negative = sci[0] == '-';
  const std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t i = negative ? 1 : 0; i < e; ++i)
    if (sci[i] != '.') digits += sci[i];
  // The value is 0.digits times ten to the power `point`. For 12345.678 the text is 1.2345678e+04,
  // so the digits are 12345678 and `point` is 5.
  const int point = std::stoi(sci.substr(e + 1)) + 1;
  const int len = static_cast<int>(digits.size());
  std::string out = negative ? "-" : "";
  // Whole numbers: 1e15 has one digit and `point` 16, so it gets 15 zeros and ".0". 1e16 has
  // `point` 17 and falls through to the exponent form.
  if (point >= len && point <= 16) return out + digits + std::string(static_cast<std::size_t>(point - len), '0') + ".0";
  // Here there are more digits than `point`, so both sides of the decimal point are non-empty:
  // "12345" and "678".
  if (point > 0 && point <= 16)
    return out + digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  // For 0.001 `point` is -2, which puts two zeros before the digit. The last case kept is -4, so
  // 2.5e-5 becomes 0.000025.
  if (point > -5 && point <= 0) return out + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  out += digits[0];
  if (len > 1) out += "." + digits.substr(1);
  // Undoes the 1 added above and drops the plus sign and padding of `to_chars`: 1e+20 becomes
  // 1e20.
  return out + "e" + std::to_string(point - 1);
}

TEST(JsonWriter, DecimalsFromTextAndArbitraryDoublesMatchTheLayout) {
  // The fixed seed gives the same values on every run, so a failure can be repeated.
  std::mt19937_64 random(7);
  std::vector<double> values = {1e-4,
                                9.99999e-5,
                                0.00012345678,
                                1e15,
                                999999999999999.0,
                                999999999999999.9,
                                123456789012345.0,
                                0.1 + 0.2,
                                1000.5,
                                12345.678,
                                0.3,
                                5e-324,
                                1.7976931348623157e308,
                                4503599627370497.0,
                                0.000123456789,
                                1e14 + 0.5,
                                2.5e-5};
  // Decimal texts of 1 to 17 digits with 0 to 12 after the point, read as a parser reads them.
  for (int digits = 1; digits <= 17; ++digits)
    for (int after = 0; after <= 12; ++after)
      for (int i = 0; i < 40; ++i) {
        std::string text;
        for (int d = 0; d < digits; ++d) text += static_cast<char>('0' + random() % 10);
        // Pads with zeros so that a digit stands before the point: "57" with 4 places becomes
        // "00057", then "0.0057".
        if (static_cast<int>(text.size()) <= after)
          text.insert(0, static_cast<std::size_t>(after + 1) - text.size(), '0');
        text.insert(text.size() - static_cast<std::size_t>(after), ".");
        double v = 0;
        std::from_chars(text.data(), text.data() + text.size(), v);
        values.push_back(v);
      }
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t bits = random();
    double v;
    // Random bit patterns reach the whole exponent range, which decimal texts this short do not.
    // Infinities and NaN are left out below.
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
  }
  for (const double v : values)
    for (const double signed_v : {v, -v})
      ASSERT_EQ(json_io::format_float(signed_v), reference_float(signed_v)) << signed_v;
}

TEST(JsonWriter, CompactStructureKeepsKeyOrder) {
  std::string out;
  json_io::Writer w(out);
  w.begin_object();
  w.key("b");
  // The largest 64-bit value must keep every digit, which a detour through double would lose.
  w.uint(18446744073709551615ull);
  w.key("a");
  w.begin_array();
  w.boolean(true);
  w.null();
  w.sint(-3);
  w.begin_object();
  w.end_object();
  w.end_array();
  w.key("c");
  // A parsed tree can be written in the middle of an object. Its keys keep their order, y before
  // x, and 2.0 stays a float.
  w.value(*json_io::parse_value(R"({"y":[1,2.0],"x":"s"})"));
  w.end_object();
  EXPECT_EQ(out, R"({"b":18446744073709551615,"a":[true,null,-3,{}],"c":{"y":[1,2.0],"x":"s"}})");
}

TEST(JsonWriter, KeysNeedingEscapesAndEmptyKeys) {
  // The same calls serve both styles; only the white space may differ. An empty first key must
  // still be followed by a comma before the next one.
  for (const auto style : {json_io::Style::Compact, json_io::Style::Pretty}) {
    std::string out;
    json_io::Writer w(out, style);
    w.begin_object();
    w.key("");
    w.uint(1);
    w.key("q\"k");
    w.begin_object();
    w.key("n");
    w.null();
    w.end_object();
    w.end_object();
    EXPECT_EQ(out, style == json_io::Style::Compact ? R"({"":1,"q\"k":{"n":null}})"
                                                    : "{\n  \"\": 1,\n  \"q\\\"k\": {\n    \"n\": null\n  }\n}");
  }
}

}  // namespace
