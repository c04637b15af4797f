// Dataset profiling: first row's keys, numeric or category, byte-order examples, and the
// written form with its schema.
#include <string>

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <json_io/write.hpp>
#include <vorn_mcp/report_profile.hpp>

namespace {

namespace report = vorn_mcp::modules::report;

std::string profile_text(const std::string& rows) {
  const auto profile = report::profile_dataset(boost::json::parse(rows).as_array());
  std::string out;
  json_io::Writer w(out);
  report::write_json(w, profile);
  return out;
}

TEST(ReportProfile, FieldsKindsAndExamples) {
  const std::pair<const char*, const char*> cases[] = {
      {"[]", R"({"row_count":0,"fields":[]})"},
      {R"([{},{"a":1}])", R"({"row_count":2,"fields":[]})"},
      // keys of the first row only, in its order; later rows may lack them
      {R"([{"z":1,"coin":"BTC"},{"coin":"ETH","extra":true},{"z":null}])",
       R"({"row_count":3,"fields":[{"name":"z","min":1.0,"max":1.0},{"name":"coin","suggested_semantic_type":"Category","distinct":2,"examples":["BTC","ETH"]}]})"},
      {R"([{"n":null},{"m":1}])", R"({"row_count":2,"fields":[{"name":"n","distinct":0}]})"},
      {R"([{"px":7}])",
       R"({"row_count":1,"fields":[{"name":"px","suggested_semantic_type":"Price","min":7.0,"max":7.0}]})"},
      {R"([{"v":3},{"v":-2.5},{"v":18446744073709551615}])",
       R"({"row_count":3,"fields":[{"name":"v","min":-2.5,"max":1.8446744073709552e19}]})"},
      {R"([{"v":3},{"v":"x"},{"v":5}])",
       R"({"row_count":3,"fields":[{"name":"v","distinct":3,"examples":["3","5","x"]}]})"},
      {R"([{"v":"b"},{"v":"a"},{"v":"b"},{"v":"B"},{"v":"é"},{"v":"c"},{"v":"d"},{"v":"e"},{"v":"f"},{"v":"g"},{"v":"h"}])",
       R"({"row_count":11,"fields":[{"name":"v","distinct":10,"examples":["B","a","b","c","d","e"]}]})"},
      {R"([{"v":true},{"v":[1,2]},{"v":{"k":1.0}},{"v":12.5},{"v":"s"}])",
       R"({"row_count":5,"fields":[{"name":"v","distinct":5,"examples":["12.5","[1,2]","s","true","{\"k\":1.0}"]}]})"},
      {R"([{"closedPnl":1,"coins":"x"}])",
       R"({"row_count":1,"fields":[{"name":"closedPnl","suggested_semantic_type":"Profit","min":1.0,"max":1.0},{"name":"coins","distinct":1,"examples":["x"]}]})"},
  };
  for (const auto& [rows, want] : cases) EXPECT_EQ(profile_text(rows), want) << rows;
}

TEST(ReportProfile, ManyDistinctTextsKeepByteOrder) {
  // Past a few thousand distinct texts the counting changes method; the result must not.
  boost::json::array rows;
  for (int i = 20000; i-- > 0;) {
    // Long shared prefixes, a few repeats, a number among the texts and texts that differ
    // only after their eighth byte or in length.
    rows.push_back(boost::json::object{{"v", "same-prefix-" + std::to_string(i % 15000)}});
  }
  rows.push_back(boost::json::object{{"v", "same-pre"}});
  rows.push_back(boost::json::object{{"v", std::string("same-pre\0", 9)}});
  rows.push_back(boost::json::object{{"v", 42}});
  rows.push_back(boost::json::object{{"v", "Same"}});
  const auto profile = report::profile_dataset(rows);
  ASSERT_EQ(profile.fields.size(), 1u);
  EXPECT_EQ(profile.fields[0].distinct, 15004u);
  EXPECT_EQ(profile.fields[0].examples,
            (std::vector<std::string>{"42", "Same", "same-pre", std::string("same-pre\0", 9), "same-prefix-0",
                                      "same-prefix-1"}));
}

TEST(ReportProfile, SchemaRequiresOnlyTheName) {
  const auto s = report::dataset_profile_schema();
  const auto& v = s.get();
  EXPECT_EQ(v.at("description"), "数据画像 —— **模型只看到这个，看不到任何一行数据。**");
  EXPECT_EQ(boost::json::serialize(v.at("required")), R"(["row_count","fields"])");
  EXPECT_EQ(v.at_pointer("/properties/fields/items/$ref"), "#/$defs/FieldProfile");
  const auto& field = v.at_pointer("/$defs/FieldProfile");
  EXPECT_EQ(boost::json::serialize(field.at("required")), R"(["name"])");
  std::vector<std::string> keys;
  for (const auto& kv : field.at("properties").as_object()) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "suggested_semantic_type", "min", "max", "distinct", "examples"}));
  EXPECT_EQ(
      field.at_pointer("/properties/suggested_semantic_type/description"),
      "由领域映射表预填（[`doc::semantic_for_field`]）。\n\n**让模型做修正，而不是从零猜** —— "
      "出图质量差别很大。尤其 `closedPnl`：\n标 `Profit` 才有零基线和红绿语义，标 `Quantity` 就退化成普通单色柱状图。");
  // A numeric field's profile has no "examples" and must still satisfy the schema's list.
  const auto numeric = report::to_value(report::profile_dataset(boost::json::parse(R"([{"px":1}])").as_array()));
  EXPECT_FALSE(numeric.get().at_pointer("/fields/0").as_object().contains("examples"));
}

}  // namespace
