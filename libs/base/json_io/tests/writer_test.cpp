#include <cmath>
#include <limits>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <json_io/write.hpp>

namespace {

TEST(JsonWriter, EscapingTable) {
  struct {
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
      {std::string(20, 'a') + "\"" + std::string(19, 'b'), "\"" + std::string(20, 'a') + "\\\"" + std::string(19, 'b') + "\""},
      {std::string(15, 'x') + "\\" + "y", "\"" + std::string(15, 'x') + "\\\\y\""},
      {std::string(16, '\xff') + "\x1f" + std::string(16, '\x80'),
       "\"" + std::string(16, '\xff') + "\\u001f" + std::string(16, '\x80') + "\""},
      {std::string(17, ' ') + "\n\t", "\"" + std::string(17, ' ') + "\\n\\t\""},
  };
  for (const auto& c : cases) {
    std::string out;
    json_io::append_escaped(out, c.in);
    EXPECT_EQ(out, c.out);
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
    auto back = json_io::parse_value(json_io::format_float(c.v));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->is_double()) << c.text;
    EXPECT_EQ(back->get_double(), c.v);
  }
  EXPECT_EQ(json_io::format_float(std::numeric_limits<double>::quiet_NaN()), "null");
}

TEST(JsonWriter, CompactStructureKeepsKeyOrder) {
  std::string out;
  json_io::Writer w(out);
  w.begin_object();
  w.key("b");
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
  w.value(*json_io::parse_value(R"({"y":[1,2.0],"x":"s"})"));
  w.end_object();
  EXPECT_EQ(out, R"({"b":18446744073709551615,"a":[true,null,-3,{}],"c":{"y":[1,2.0],"x":"s"}})");
}

TEST(JsonWriter, KeysNeedingEscapesAndEmptyKeys) {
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
