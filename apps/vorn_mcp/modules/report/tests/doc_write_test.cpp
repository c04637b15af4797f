// Writing report documents and their JSON Schema: key orders, left-out and null values,
// short forms, round trips; the schema's definitions, orders, defaults and descriptions.
#include <string>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <json_io/write.hpp>
#include <vorn_mcp/report_doc.hpp>

namespace {

namespace doc = vorn_mcp::modules::report::doc;
namespace bj = boost::json;

// Reads text in two stages, first as JSON and then as a typed document. A failed typed read is
// recorded with its error text and gives back a default document, so a table loop can go on to its
// next row instead of ending the test.
doc::ReportDoc write_read_doc(const std::string& text) {
  auto v = json_io::parse_value(text);
  EXPECT_TRUE(v) << text;
  auto d = doc::read_report_doc(*v);
  EXPECT_TRUE(d) << text << " -> " << (d ? "" : d.error());
  return d ? *d : doc::ReportDoc{};
}

// Writing can fail, as the depth test below shows, so the result is checked before use. On failure
// the test is marked failed and the empty string returned then differs from any expected text.
std::string write_doc(const doc::ReportDoc& d) {
  auto text = doc::to_json(d);
  EXPECT_TRUE(text);
  return text ? *text : std::string();
}

// Puts blocks unchanged between the brackets of a single page's block list, so a caller passes
// complete JSON values joined by commas. The page has the id p and the title P, which is why both
// appear in the expected texts below.
std::string page_of(const std::string& blocks) {
  return R"({"title":"t","pages":[{"id":"p","title":"P","blocks":[)" + blocks + "]}]}";
}

// Each row is compared as exact text, so the order of keys, the spelling of names and the choice
// between null and a left-out key are all part of the check.
TEST(ReportDocWrite, KeyOrdersAndLeftOutValues) {
  // The input may use any key order, camelCase names or the array short forms; the output is the
  // one form the writer gives for it.
  struct Case {
    std::string in;
    std::string out;
  };
  // Short forms are positional: ["table","d",[],5] is written with data_ref d, no columns and
  // limit 5, and the encoding ["f",null,null,"x"] fills field and sortBy. Maps such as encodings
  // and datasets come out sorted by key, while chartProperties keeps its own order (z before a).
  // An empty datasets map is left out and a missing schema_version is written as 1. Inside a
  // dataset handle, unset options are written as null rather than left out.
  const Case
      cases
          [] =
              {
                  {R"({"pages":[],"title":"t"})", R"({"schema_version":1,"title":"t","pages":[]})"},
                  {R"({"title":"t","pages":[],"datasets":{}})", R"({"schema_version":1,"title":"t","pages":[]})"},
                  {R"({"pages":[],"snapshot":{"rel":"7d","to":2,"from":1,"network":"n","account":"a"},"generatedAt":9,"subtitle":"s","title":"t","schemaVersion":3})",
                   R"({"schema_version":3,"title":"t","subtitle":"s","generated_at":9,"snapshot":{"account":"a","network":"n","from":1,"to":2,"rel":"7d"},"pages":[]})"},
                  {page_of(R"({"kind":"kpi"},{"items":[{"tone":"up","metric":"m","label":"l"}],"kind":"kpi"})"),
                   R"({"schema_version":1,"title":"t","pages":[{"id":"p","title":"P","blocks":[{"kind":"kpi","items":[]},{"kind":"kpi","items":[{"label":"l","metric":"m","tone":"up"}]}]}]})"},
                  {page_of(
                       R"({"body":"b","kind":"text"},{"columns":["x"],"dataRef":"d","kind":"table"},["table","d",[],5])"),
                   R"({"schema_version":1,"title":"t","pages":[{"id":"p","title":"P","blocks":[{"kind":"text","body":"b"},{"kind":"table","data_ref":"d","columns":["x"]},{"kind":"table","data_ref":"d","columns":[],"limit":5}]}]})"},
                  {page_of(
                       R"({"kind":"chart","dataRef":"d","quarnel":{"chartSpec":{"encodings":{"y":"close","x":{"field":"time"},"c":{},"s":["f",null,null,"x"]},"chartType":"Line Chart"},"semanticTypes":{"time":"DateTime","close":{"unit":"USD","semanticType":"Price"}}}})"),
                   R"({"schema_version":1,"title":"t","pages":[{"id":"p","title":"P","blocks":[{"kind":"chart","data_ref":"d","backend":"echarts","quarnel":{"semantic_types":{"close":{"semanticType":"Price","unit":"USD"},"time":"DateTime"},"chart_spec":{"chartType":"Line Chart","encodings":{"c":{},"s":{"field":"f","sortBy":"x"},"x":{"field":"time"},"y":"close"}}}}]}]})"},
                  {page_of(R"({"kind":"chart","caption":"c","data_ref":"d","backend":{"vegalite":null},"quarnel":{"field_display_names":{"b":"B","a":"A"},"semantic_types":{"a":{"semanticType":"Price","intrinsicDomain":[1,2.5],"sortOrder":["x"]}},"chart_spec":{"chartType":"Heatmap","encodings":{},"chartProperties":{"z":1,"a":[1.5,"s",null]},"canvasSize":[3,4],"baseSize":{"height":2,"width":1}}}})"), R"({"schema_version":1,"title":"t","pages":[{"id":"p","title":"P","blocks":[{"kind":"chart","caption":"c","data_ref":"d","backend":"vegalite","quarnel":{"semantic_types":{"a":{"semanticType":"Price","intrinsicDomain":[1.0,2.5],"sortOrder":["x"]}},"field_display_names":{"a":"A","b":"B"},"chart_spec":{"chartType":"Heatmap","encodings":{},"baseSize":{"width":1,"height":2},"canvasSize":{"width":3,"height":4},"chartProperties":{"z":1,"a":[1.5,"s",null]}}}}]}]})"},
                  {R"({"title":"t","pages":[],"datasets":{"z":["perps"],"c":{"kind":"candles","coin":"BTC"},"f":{"kind":"fillsAgg","by":{"weekdayHour":null},"address":"0x"},"g":["funding",["A","B"],3],"p":["panel","book"],"q":["positions","0x"],"r":["fills","0x","ETH"]}})",
                   R"({"schema_version":1,"title":"t","datasets":{"c":{"kind":"candles","coin":"BTC","interval":null,"days":null},"f":{"kind":"fills_agg","address":"0x","coin":null,"by":"weekday_hour","days":null},"g":{"kind":"funding","coins":["A","B"],"days":3},"p":{"kind":"panel","panel":"book"},"q":{"kind":"positions","address":"0x"},"r":{"kind":"fills","address":"0x","coin":"ETH","days":null},"z":{"kind":"perps","limit":null}},"pages":[]})"},
              };
  // The text check alone would miss a value that the writer drops and the expected text also
  // lacks. The second read catches that, since it compares whole records instead of text.
  for (const auto& c : cases) {
    const auto d = write_read_doc(c.in);
    const std::string out = write_doc(d);
    EXPECT_EQ(out, c.out) << c.in;
    // read, write and read again gives equal records
    EXPECT_EQ(write_read_doc(out), d) << out;
  }
}

// Covers the smaller records that are also written on their own, outside a document, and checks
// that the text writer and the value builder agree on them.
TEST(ReportDocWrite, FindingsKpiItemsAndHandles) {
  // The last initializer, 5, has no counterpart in the expected text: the record carries it, but
  // the writer leaves it out. The quotes in the page and message check escaping, and the Chinese
  // text must pass through as plain UTF-8.
  doc::Finding f{"p\"1", 2, "d", "Pie Chart", doc::Severity::Warn, "字段 \"x\"", 5};
  EXPECT_EQ(
      doc::to_json(f),
      R"({"page":"p\"1","block":2,"data_ref":"d","chart_type":"Pie Chart","severity":"warn","message":"字段 \"x\""})");
  // There are two ways to the same JSON, directly to text and through a value tree. Comparing them
  // keeps key order and escaping from drifting apart when only one is changed.
  EXPECT_EQ(doc::to_value(f).to_compact(), doc::to_json(f));
  // The two empty optionals must leave no key behind, so three keys remain of the five members.
  doc::KpiItem k{"l", "net_pnl", std::nullopt, "12.5", std::nullopt};
  EXPECT_EQ(doc::to_value(k).to_compact(), R"({"label":"l","metric":"net_pnl","value":"12.5"})");
  // Handles treat unset options differently from KPI items: the key stays and holds null. The
  // resolver tests rely on this exact text as a lookup key, so changing it here affects them too.
  EXPECT_EQ(doc::to_json(doc::DatasetHandle{doc::Perps{}}), R"({"kind":"perps","limit":null})");
  EXPECT_EQ(doc::to_json(doc::DatasetHandle{doc::FillsAgg{"a", "SKHY", doc::AggBy::Date, 7}}),
            R"({"kind":"fills_agg","address":"a","coin":"SKHY","by":"date","days":7})");
}

// The writer has to stop at the same nesting depth as the parser, or it could produce a document
// that cannot be read back.
TEST(ReportDocWrite, ChartPropertiesTooDeepToReadBackAreRefused) {
  auto d = write_read_doc(page_of(
      R"({"kind":"chart","data_ref":"d","quarnel":{"semantic_types":{},"chart_spec":{"chartType":"x","encodings":{}}}})"));
  // This is a reference into d, so the assignments below change the document that is written.
  // std::get throws if the first block is not a chart.
  auto& chart_def = std::get<doc::Chart>(d.pages[0].blocks[0]).quarnel.chart_spec;
  // Wraps the number 1 in the given count of arrays: nest(2) is [[1]].
  auto nest = [](int levels) {
    bj::value v = 1;
    for (int i = 0; i < levels; ++i) v = bj::array{v};
    return v;
  };
  // Seven containers already surround the properties: document, pages, page, blocks, block,
  // quarnel and chart_spec. With 121 arrays the innermost one is at level 128, the deepest that is
  // still accepted.
  chart_def.chart_properties = json_io::JsonValue(nest(121));
  auto fits = doc::to_json(d);
  ASSERT_TRUE(fits);
  EXPECT_EQ(write_read_doc(*fits), d);  // the written document is still within the parser's depth
  // One more array puts the innermost at level 129, and writing must now give an error instead of
  // text.
  chart_def.chart_properties = json_io::JsonValue(nest(122));
  auto refused = doc::to_json(d);
  // Must end the test when it does not hold, because error() may be read only if the result has no
  // value.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "recursion limit exceeded");
}

// Looks up a JSON Pointer and throws when the path does not exist, so a missing schema entry fails
// the test even where only its value is compared. The result refers into v, which has to outlive
// it.
const bj::value& at(const json_io::JsonValue& v, std::string_view pointer) { return v.get().at_pointer(pointer); }

// Boost.JSON objects keep insertion order, so comparing this list checks the order of the keys as
// well as their presence. The value must be an object.
std::vector<std::string> keys_of(const bj::value& v) {
  std::vector<std::string> out;
  for (const auto& kv : v.get_object()) out.emplace_back(kv.key());
  return out;
}

// Expects an array holding only strings, such as a schema's required list, and keeps its order.
std::vector<std::string> strings_of(const bj::value& v) {
  std::vector<std::string> out;
  for (const auto& e : v.get_array()) out.emplace_back(e.get_string());
  return out;
}

using WriteStrings = std::vector<std::string>;

// The property order checked here is the order the writer uses, so the schema shows a document the
// way it will be written.
TEST(ReportDocSchema, DocumentAndItsDefinitions) {
  const auto s = doc::report_doc_schema();
  EXPECT_EQ(at(s, "/$schema"), "https://json-schema.org/draft/2020-12/schema");
  EXPECT_EQ(at(s, "/description"), "一份完整报告。**zorvik 产出这个，且只产出这个。**");
  EXPECT_EQ(keys_of(at(s, "/properties")),
            (WriteStrings{"schema_version", "title", "subtitle", "generated_at", "snapshot", "datasets", "pages"}));
  // The other properties either have a default or may be left out, so only these two are demanded.
  EXPECT_EQ(strings_of(at(s, "/required")), (WriteStrings{"title", "pages"}));
  EXPECT_EQ(at(s, "/properties/schema_version/default"), 1);
  EXPECT_EQ(at(s, "/properties/schema_version/minimum"), 0);
  // An optional scalar is described by a type list that includes null, whereas an optional record
  // such as snapshot uses anyOf with a reference as its first branch.
  EXPECT_EQ(bj::serialize(at(s, "/properties/subtitle/type")), R"(["string","null"])");
  EXPECT_EQ(bj::serialize(at(s, "/properties/generated_at/type")), R"(["integer","null"])");
  EXPECT_EQ(at(s, "/properties/generated_at/description"), "生成时刻（ms）。由渲染侧填，不由模型写。");
  EXPECT_EQ(at(s, "/properties/datasets/description"), "数据句柄：模型写「要什么数据」，宿主负责变成行。");
  EXPECT_EQ(at(s, "/properties/datasets/additionalProperties/$ref"), "#/$defs/DatasetHandle");
  EXPECT_EQ(at(s, "/properties/pages/items/$ref"), "#/$defs/Page");
  EXPECT_EQ(at(s, "/properties/snapshot/anyOf/0/$ref"), "#/$defs/Snapshot");

  // Block: text, kpi, chart, table, each with its constant tag first and required.
  const auto& block = at(s, "/$defs/Block/oneOf");
  // The order matters: the index into this list is also the index of the variant in the schema's
  // oneOf.
  const char* tags[] = {"text", "kpi", "chart", "table"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(block.at(i).at_pointer("/properties/kind/const"), tags[i]);
    EXPECT_EQ(keys_of(block.at(i).at("properties")).front(), "kind");
    EXPECT_EQ(strings_of(block.at(i).at("required")).front(), "kind");
  }
  EXPECT_EQ(block.at(1).at("description"), "KPI 的**数值由宿主算**，模型只声明要哪些指标 —— 模型写错数字最难发现。");
  EXPECT_EQ(bj::serialize(block.at(1).at_pointer("/properties/items/default")), "[]");
  // backend is not in the list because it has a default, checked on the next line.
  EXPECT_EQ(strings_of(block.at(2).at("required")), (WriteStrings{"kind", "data_ref", "quarnel"}));
  EXPECT_EQ(block.at(2).at_pointer("/properties/backend/default"), "echarts");
  EXPECT_EQ(
      block.at(2).at_pointer("/properties/data_ref/description"),
      "引用 `ReportDoc::datasets` 里的某个句柄。\n\n`alias` 不是可有可无：本 IR 里我们自己的字段是 snake_case，而 "
      "Quarnel 原生的\n`chartType` / `baseSize` / `semanticType` 是 camelCase，两种拼法混在同一份\nJSON "
      "里。模型会很自然地把整份文档都写成 camelCase，然后卡在\n`missing field 'data_ref'` —— 真机上连续四次 "
      "render_report 就是死在这。");
  // The same key has a description in the chart variant but none in the table variant, so contains
  // is used here; a pointer lookup would throw.
  EXPECT_FALSE(block.at(3).at_pointer("/properties/data_ref").as_object().contains("description"));
  EXPECT_EQ(strings_of(block.at(3).at("required")), (WriteStrings{"kind", "data_ref", "columns"}));

  EXPECT_EQ(at(s, "/$defs/KpiItem/properties/value/description"), "宿主填充。");
  EXPECT_EQ(at(s, "/$defs/Snapshot/properties/rel/description"), "相对表达式（如 `\"7d\"`），只在「重跑」时使用。");
  EXPECT_EQ(strings_of(at(s, "/$defs/Snapshot/required")), (WriteStrings{"account", "network", "from", "to"}));
  // An encoding is either a bare field name or a full record. The titles tell the two branches
  // apart, and the order puts the short form first.
  EXPECT_EQ(at(s, "/$defs/Encoding/anyOf/0/title"), "Field");
  EXPECT_EQ(at(s, "/$defs/Encoding/anyOf/0/description"),
            "简写：`\"x\": \"coin\"` 等价于 `\"x\": { \"field\": \"coin\" }`");
  EXPECT_EQ(at(s, "/$defs/Encoding/anyOf/1/title"), "Full");
  EXPECT_EQ(at(s, "/$defs/Encoding/anyOf/1/$ref"), "#/$defs/EncodingSpec");
  // This order is also the position order of the array short form: in ["f",null,null,"x"] the
  // fourth place is sortBy.
  EXPECT_EQ(keys_of(at(s, "/$defs/EncodingSpec/properties")),
            (WriteStrings{"field", "type", "aggregate", "sortBy", "sortOrder", "scheme"}));
  // The list has to exist and be empty, since the lookup throws if the key is missing.
  EXPECT_TRUE(at(s, "/$defs/EncodingSpec/required").as_array().empty());
  EXPECT_EQ(at(s, "/$defs/SemanticEntry/anyOf/0/title"), "Simple");
  EXPECT_EQ(at(s, "/$defs/SemanticEntry/anyOf/1/title"), "Annotated");
  // The domain is a pair of lower and upper bound, so an array with a third element does not fit
  // the schema.
  EXPECT_EQ(at(s, "/$defs/SemanticAnnotation/properties/intrinsicDomain/maxItems"), 2);
  EXPECT_EQ(bj::serialize(at(s, "/$defs/Backend/oneOf/0/enum")), R"(["echarts"])");
  EXPECT_EQ(at(s, "/$defs/Backend/oneOf/1/const"), "vegalite");
  EXPECT_EQ(strings_of(at(s, "/$defs/QuarnelSpec/required")), (WriteStrings{"semantic_types", "chart_spec"}));
  EXPECT_EQ(strings_of(at(s, "/$defs/ChartSpec/required")), (WriteStrings{"chartType", "encodings"}));
  // The schema true accepts any value, which matches the writer passing chart properties through
  // as they are.
  EXPECT_EQ(at(s, "/$defs/ChartSpec/properties/chartProperties"), true);
}

// The handle schema stands on its own here, with the description and the variants at its root
// instead of under the definitions.
TEST(ReportDocSchema, DatasetHandlesFindingsAndSeverity) {
  const auto h = doc::dataset_handle_schema();
  EXPECT_EQ(at(h, "/description"), "取什么数据。变体由宿主解析，这里只描述意图。");
  const auto& variants = at(h, "/oneOf");
  // tags and about run in parallel with the schema's variants, so a new variant needs an entry at
  // the same position in both, and the two counts of 7 below must follow.
  const char* tags[] = {"perps", "candles", "funding", "positions", "fills", "fills_agg", "panel"};
  const char* about[] = {"全市场永续快照。",
                         "单币 K 线。",
                         "资金费率历史。",
                         "某地址持仓（公开数据，只要地址，不要私钥）。",
                         "某地址成交。",
                         "由成交派生的聚合。走 SQL/DuckDB，不交给模型算。",
                         "面板当前状态（共享状态注册表）。"};
  // Stops the test before the loop indexes past the end of a shorter list.
  ASSERT_EQ(variants.as_array().size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(variants.at(i).at_pointer("/properties/kind/const"), tags[i]);
    EXPECT_EQ(variants.at(i).at("description"), about[i]);
  }
  EXPECT_EQ(keys_of(variants.at(5).at("properties")), (WriteStrings{"kind", "address", "coin", "by", "days"}));
  // coin and days are missing from the required list although the writer puts them out as null; a
  // reader may be given a handle without them.
  EXPECT_EQ(strings_of(variants.at(5).at("required")), (WriteStrings{"kind", "address", "by"}));
  EXPECT_EQ(variants.at(5).at_pointer("/properties/coin/description"),
            "可选市场过滤（`SKHY` 同时匹配原始 `xyz:SKHY`）。");
  // Checks that a null default is really stated: if there were no default, the lookup would throw
  // instead of returning null.
  EXPECT_TRUE(variants.at(5).at_pointer("/properties/days/default").is_null());
  EXPECT_TRUE(variants.at(0).at_pointer("/properties/limit/default").is_null());
  EXPECT_EQ(bj::serialize(at(h, "/$defs/AggBy/enum")), R"(["date","coin","weekday_hour"])");

  // This is the bare map of definitions, so the pointers below start with the type's name and have
  // no $defs in front.
  const auto defs = doc::schema_definitions();
  EXPECT_EQ(keys_of(defs.get()),
            (WriteStrings{"ReportDoc", "Snapshot", "DatasetHandle", "AggBy", "Page", "Block", "KpiItem", "Backend",
                          "QuarnelSpec", "SemanticEntry", "SemanticAnnotation", "ChartSpec", "Encoding", "EncodingSpec",
                          "Size", "Finding", "Severity"}));
  // All six keys are required, in line with the writer, which puts out the same six for a finding.
  EXPECT_EQ(strings_of(at(defs, "/Finding/required")),
            (WriteStrings{"page", "block", "data_ref", "chart_type", "severity", "message"}));
  EXPECT_EQ(at(defs, "/Finding/properties/message/description"),
            "直接回灌给模型重试用的原文。写得越具体，模型一次改对的概率越高。");
  // Each severity is its own branch with a constant, which leaves room for a description per
  // value; a plain enum list, as used for AggBy, has none.
  EXPECT_EQ(at(defs, "/Severity/oneOf/0/const"), "error");
  EXPECT_EQ(at(defs, "/Severity/oneOf/0/description"), "图不能出。剔除该图并如实回报，**不出错图**。");
  EXPECT_EQ(at(defs, "/Severity/oneOf/1/const"), "warn");
  EXPECT_EQ(at(defs, "/Severity/oneOf/1/description"), "图能出但可能误导。");
}

}  // namespace
