// The two-space pretty form used for the settings and layout files, byte for byte.
#include <string>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <json_io/write.hpp>

namespace {

// The writer fills `out` through a reference as it goes, so the text is complete once `value`
// returns, with no closing call.
std::string pretty(std::string_view text) {
  auto v = json_io::parse_value(text);
  EXPECT_TRUE(v.has_value());
  std::string out;
  json_io::Writer w(out, json_io::Style::Pretty);
  w.value(*v);
  return out;
}

TEST(JsonPretty, NestedDocumentGoldenBytes) {
  // The input has no whitespace, so each line break and indent in the result comes from the
  // writer. Keys must keep their input order, `n` before `t`.
  const std::string got =
      pretty(R"({"version":1,"tabs":["a","b"],"panels":{"a":[{"x":1.5,"e":[],"o":{}}]},"n":null,"t":true})");
  const std::string want =
      "{\n"
      "  \"version\": 1,\n"
      "  \"tabs\": [\n"
      "    \"a\",\n"
      "    \"b\"\n"
      "  ],\n"
      "  \"panels\": {\n"
      "    \"a\": [\n"
      "      {\n"
      "        \"x\": 1.5,\n"
      "        \"e\": [],\n"
      "        \"o\": {}\n"
      "      }\n"
      "    ]\n"
      "  },\n"
      "  \"n\": null,\n"
      "  \"t\": true\n"
      "}";
  EXPECT_EQ(got, want);
}

TEST(JsonPretty, TopLevelScalarsAndEmptyContainers) {
  EXPECT_EQ(pretty("{}"), "{}");
  EXPECT_EQ(pretty("[]"), "[]");
  // Only a container with elements is broken over lines: the inner `[]` stays whole, indented one
  // level.
  EXPECT_EQ(pretty("[[]]"), "[\n  []\n]");
  EXPECT_EQ(pretty("\"s\""), "\"s\"");
}

TEST(JsonPretty, CompactStyleUnchangedByTheSameCalls) {
  std::string out;
  json_io::Writer w(out);
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.end_array();
  // The caller never writes a comma; the writer adds it before this second key.
  w.key("b");
  // Widened to double, 0.1f would print as 0.10000000149011612.
  w.number_f32(0.1f);
  w.end_object();
  EXPECT_EQ(out, R"({"a":[],"b":0.1})");
}

// The rows pin both switches to exponent form: between 1e12 and 1e13, and between 0.000001 and
// 1e-7.
TEST(JsonPretty, Float32ShortestForms) {
  struct {
    float v;
    const char* text;
  } cases[] = {
      {0.1f, "0.1"},   {100.0f, "100.0"},          {70.5f, "70.5"}, {-2.25f, "-2.25"},
      {0.0f, "0.0"},   {1e12f, "1000000000000.0"}, {1e13f, "1e13"}, {0.000001f, "0.000001"},
      {1e-7f, "1e-7"}, {1.5e20f, "1.5e20"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_io::format_float32(c.v), c.text) << c.text;
}

}  // namespace
