// Chart-type normalisation, the findings of validation with their exact texts and order,
// removal of failed charts, and the field-name table of semantic types.
#include <string>

#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <vorn_mcp/report_doc.hpp>

namespace {

namespace doc = vorn_mcp::modules::report::doc;

// Parses and reads only. Normalising and validating are left to each test, because some need the
// chart type exactly as it was written.
doc::ReportDoc validate_read_doc(const std::string& text) {
  auto v = json_io::parse_value(text);
  EXPECT_TRUE(v) << text;
  auto d = doc::read_report_doc(*v);
  EXPECT_TRUE(d) << text << " -> " << (d ? "" : d.error());
  // After a failed read, already recorded above, an empty document is returned so that there is no
  // dereference of an empty result.
  return d ? *d : doc::ReportDoc{};
}

// A chart block over dataset "d" with the given chart type, encodings and quarnel extras.
std::string chart(const std::string& type, const std::string& encodings, const std::string& semantic = "{}",
                  const std::string& names = "{}", const std::string& extra = "") {
  // All arguments are pasted as raw JSON, except that the type gets its quotes here. The extra
  // text stands before quarnel and must end in a comma, as in the vegalite cases.
  return R"({"kind":"chart","data_ref":"d",)" + extra + R"("quarnel":{"semantic_types":)" + semantic +
         R"(,"field_display_names":)" + names + R"(,"chart_spec":{"chartType":")" + type + R"(","encodings":)" +
         encodings + "}}}";
}

// Takes one or more blocks separated by commas. The page id is p, which hand-made findings must
// use to match it.
std::string one_page(const std::string& blocks) {
  return R"({"title":"t","pages":[{"id":"p","title":"P","blocks":[)" + blocks + "]}]}";
}

// The dataset "empty" is known but has no columns, which differs from a dataset that is not listed
// at all. Messages list the columns in the order given here.
const doc::ColumnMap kColumns{{"d", {"close", "coin", "side", "time"}}, {"empty", {}}};

// Reduces each finding to severity and message so that a case can be written as plain strings.
// Page, block and dataset are dropped here and have a test of their own.
std::vector<std::string> messages(const std::vector<doc::Finding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.push_back(std::string(doc::to_string(f.severity)) + " " + f.message);
  return out;
}

using Strings = std::vector<std::string>;

// Case, spaces, underscores and hyphens do not matter, and the word "chart" may be left out. A
// name without a match, such as "bars", stays exactly as written, so that validation can quote it.
TEST(ReportDocNormalize, ChartTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"scatter plot", "Scatter Plot"},
      {"scatter_plot", "Scatter Plot"},
      {"Scatter", "Scatter Plot"},
      {"heat map", "Heatmap"},
      {"box-plot", "Boxplot"},
      {"K-Line", "Candlestick Chart"},
      {"candle", "Candlestick Chart"},
      {"Grouped bar", "Grouped Bar Chart"},
      {"stacked_bar", "Stacked Bar Chart"},
      {"barchart", "Bar Chart"},
      {"LINE-CHART", "Line Chart"},
      {"lineChart", "Line Chart"},
      {"Line Chart", "Line Chart"},
      {"pie", "Pie Chart"},
      {"bars", "bars"},
      {"", ""},
      {"折线图", "折线图"},
      {"折线 line", "Line Chart"},
  };
  for (const auto& [in, want] : cases) {
    // The text block after the chart has the body "line", which would become "Line Chart" if it
    // were a chart type. It proves that only charts are rewritten.
    auto d = validate_read_doc(one_page(chart(in, "{}") + R"(,{"kind":"text","body":"line"})"));
    doc::normalize_chart_types(d);
    EXPECT_EQ(std::get<doc::Chart>(d.pages[0].blocks[0]).quarnel.chart_spec.chart_type, want) << in;
    EXPECT_EQ(std::get<doc::Text>(d.pages[0].blocks[1]).body, "line");
  }
}

// An unknown chart type or dataset ends the checks of that chart: the "bars" case also names a
// missing field, and the "gone" case a bad channel, yet each gives one error. Otherwise channels
// are visited by name and not in text order, so size, x, color is reported as color, size, x.
// Within a channel the order is: channel allowed, field exists, semantic type declared, display
// name given.
TEST(ReportDocValidate, MessagesOfEveryCheck) {
  struct Case {
    std::string block;
    Strings findings;
  };
  // A continuous field on color is an error only for the ECharts backend, so the same chart with
  // vegalite has no findings. Semantic type names are case-sensitive: "price" is unknown while
  // "Price" is accepted. An encoding with no field name gives no finding.
  const Case cases[] = {
      {chart("bars", R"({"x":"nope"})"),
       {"error 图表类型 \"bars\" 不在白名单。可选：Line Chart / Area Chart / Bar Chart / Grouped Bar Chart / Stacked "
        "Bar "
        "Chart / Heatmap / Scatter Plot / Regression / Boxplot / Histogram / Waterfall Chart / Candlestick Chart / Pie "
        "Chart"}},
      {R"({"kind":"chart","data_ref":"gone","quarnel":{"semantic_types":{},"chart_spec":{"chartType":"Pie Chart","encodings":{"q":"zz"}}}})",
       {"error 数据句柄 \"gone\" 没有对应数据集"}},
      {chart("Pie Chart", R"({"size":"close","x":"coin","color":"side"})",
             R"({"close":"Quantity","coin":"Category","side":"Direction"})",
             R"({"close":"量","coin":"币","side":"方向"})"),
       {"error \"Pie Chart\" 不接受 x 通道，只接受：size, color, column, row"}},
      {chart("Pie Chart", R"({"size":"close","x":"nope","color":"side"})", "{}", "{}"),
       {"warn 字段 \"side\" 没有声明语义类型，Quarnel 会靠猜",
        "warn 字段 \"side\" 没有 field_display_names，轴标题会显示英文字段名",
        "warn 字段 \"close\" 没有声明语义类型，Quarnel 会靠猜",
        "warn 字段 \"close\" 没有 field_display_names，轴标题会显示英文字段名",
        "error \"Pie Chart\" 不接受 x 通道，只接受：size, color, column, row",
        "error x 引用了不存在的字段 \"nope\"。可用字段：close, coin, side, time",
        "warn 字段 \"nope\" 没有声明语义类型，Quarnel 会靠猜",
        "warn 字段 \"nope\" 没有 field_display_names，轴标题会显示英文字段名"}},
      {chart("Line Chart", R"({"x":{"field":"time","sortBy":"close"},"y":"close"})",
             R"({"time":"DateTime","close":"Price"})", R"({"time":"时间","close":"收盘"})"),
       {"error sortBy 必须填通道名（如 \"y\"），不能填字段名 \"close\"；填字段名 Quarnel 不报错但排序不生效"}},
      {chart("Line Chart", R"({"x":{"field":"time","sortBy":"y"},"y":{"sortBy":"x"}})", R"({"time":"DateTime"})",
             R"({"time":"时间"})"),
       {}},
      {chart("Bar Chart", R"({"x":"coin","y":"close","color":"close"})", R"({"coin":"Category","close":"Price"})",
             R"({"coin":"币","close":"收盘"})"),
       {"error ECharts 后端不能把连续量 \"close\"(Price) 放到 color 通道：会被当成分类量按序发色，颜色不代表大小。去掉 "
        "color 通道，或改用 vegalite 后端"}},
      {chart("Bar Chart", R"({"x":"coin","y":"close","color":"close"})", R"({"coin":"Category","close":"Price"})",
             R"({"coin":"币","close":"收盘"})", R"("backend":"vegalite",)"),
       {}},
      {chart("Bar Chart", R"({"colour":"close"})", R"({"close":"Price"})", R"({"close":"收盘"})"),
       {"error \"Bar Chart\" 不接受 colour 通道，只接受：x, y, color, opacity, column, row"}},
      {chart("Bar Chart", R"({"x":"coin","color":"close"})",
             R"({"coin":"price","close":{"semanticType":"Quantity","unit":"BTC"}})", R"({"coin":"币","close":"量"})"),
       {"error ECharts 后端不能把连续量 \"close\"(Quantity) 放到 color "
        "通道：会被当成分类量按序发色，颜色不代表大小。去掉 "
        "color 通道，或改用 vegalite 后端",
        "error 语义类型 \"price\" 不认识（字段 coin）"}},
      {chart("Histogram", R"({"x":{},"color":""})"), {}},
  };
  for (const auto& c : cases) {
    const auto d = validate_read_doc(one_page(c.block));
    // Compares the full list, so an extra finding or a change of order fails the case too.
    EXPECT_EQ(messages(doc::validate(d, kColumns)), c.findings) << c.block;
  }
  // A dataset without rows lists no fields.
  const auto d = validate_read_doc(one_page(
      R"({"kind":"chart","data_ref":"empty","quarnel":{"semantic_types":{},"chart_spec":{"chartType":"Bar Chart","encodings":{"x":"a"}}}})"));
  // Only the first finding is compared, because the warnings about the missing semantic type and
  // display name follow it.
  EXPECT_EQ(messages(doc::validate(d, kColumns)).at(0), "error x 引用了不存在的字段 \"a\"。可用字段：");
}

// The block number counts blocks of every kind, so the chart after the text block is number 1. The
// table on the second page names an unknown dataset and column and still gives no finding, since
// these checks cover charts only.
TEST(ReportDocValidate, FindingsNameTheirChartByPageAndBlock) {
  auto d = validate_read_doc(R"({"title":"t","pages":[
      {"id":"a","title":"A","blocks":[{"kind":"text","body":"x"},)" +
                             chart("line", R"({"x":"coin"})", R"({"coin":"Category"})") + R"(]},
      {"id":"b","title":"B","blocks":[{"kind":"table","data_ref":"nowhere","columns":["zz"]}]}]})");
  // Has to run before validate. The spelling "line" is not on the list of chart types, so without
  // this step the result would be that error and not the warning expected below.
  doc::normalize_chart_types(d);
  const auto findings = doc::validate(d, kColumns);
  ASSERT_EQ(findings.size(), 1u);
  // The chart type is the normalised one, and the last 0 is the position of the page in the
  // document.
  EXPECT_EQ(findings[0], (doc::Finding{"a", 1, "d", "Line Chart", doc::Severity::Warn,
                                       "字段 \"coin\" 没有 field_display_names，轴标题会显示英文字段名", 0}));
}

TEST(ReportDocDropFailed, RemovesOnlyNamedCharts) {
  const std::string page = chart("Bar Chart", R"({"x":"coin"})", R"({"coin":"Category"})", R"({"coin":"币"})");
  // The semantic type and display name are supplied for the missing field, so the chart has
  // exactly one finding.
  const std::string bad = chart("Bar Chart", R"({"x":"gone"})", R"({"gone":"Category"})", R"({"gone":"无"})");
  {
    auto d = validate_read_doc(one_page(R"({"kind":"text","body":"x"},)" + bad + "," + page));
    const auto findings = doc::validate(d, kColumns);
    ASSERT_EQ(findings.size(), 1u);
    // The return value is the number of charts removed.
    EXPECT_EQ(d.drop_failed(findings), 1u);
    ASSERT_EQ(d.pages[0].blocks.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<doc::Text>(d.pages[0].blocks[0]));
    // The healthy chart was block 2 and has moved up to 1. Block numbers in findings are therefore
    // stale after a removal, and validation has to run again before they are used again.
    EXPECT_EQ(doc::encoding_field(std::get<doc::Chart>(d.pages[0].blocks[1]).quarnel.chart_spec.encodings.at("x")),
              "coin");
  }
  {
    // Warnings remove nothing; nor does an error naming a block that is not a chart.
    auto d = validate_read_doc(one_page(R"({"kind":"text","body":"x"},)" + page));
    // The warning points at the chart and the error at the text block, so neither meets both
    // conditions for removal.
    const std::vector<doc::Finding> findings{{"p", 1, "d", "Bar Chart", doc::Severity::Warn, "w", 0},
                                             {"p", 0, "d", "Bar Chart", doc::Severity::Error, "e", 0}};
    EXPECT_EQ(d.drop_failed(findings), 0u);
    EXPECT_EQ(d.pages[0].blocks.size(), 2u);
  }
}

// A page id need not be unique. With both charts at block 0 of pages called "same", the id and
// block number cannot tell them apart, and the page position has to decide.
TEST(ReportDocDropFailed, PagesSharingAnIdKeepTheirHealthyCharts) {
  const std::string good = chart("Bar Chart", R"({"x":"coin"})", R"({"coin":"Category"})", R"({"coin":"币"})");
  const std::string bad = chart("nonsense", R"({"x":"coin"})");
  auto d = validate_read_doc(R"({"title":"t","pages":[{"id":"same","title":"A","blocks":[)" + good +
                             R"(]},{"id":"same","title":"B","blocks":[)" + bad + "]}]}");
  auto findings = doc::validate(d, kColumns);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].page_position, 1u);
  // The position serves the removal only and is kept out of the JSON form of a finding.
  EXPECT_EQ(doc::to_json(findings[0]).find("position"), std::string::npos);
  // Copied before the removal, so that the second call below starts from both charts.
  auto copy = d;
  EXPECT_EQ(d.drop_failed(findings), 1u);
  EXPECT_EQ(d.pages[0].blocks.size(), 1u);
  // A page that loses its last chart stays in the document with no blocks.
  EXPECT_TRUE(d.pages[1].blocks.empty());
  // A finding that does not know its page's position names every page with that id.
  findings[0].page_position = doc::kNoPagePosition;
  // Without a position the match falls back to id and block number, so the healthy chart on the
  // first page is removed as well.
  EXPECT_EQ(copy.drop_failed(findings), 2u);
}

// Names match whole and with exact case, so MarkPx, mark_px and coins find nothing. Close names
// can differ in meaning: volume is a Quantity, volume24h an Amount.
TEST(ReportDocSemanticForField, NameTable) {
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"markPx", "Price"},
      {"MarkPx", std::nullopt},
      {"mark_px", std::nullopt},
      {"volume", "Quantity"},
      {"volume24h", "Amount"},
      {"coin", "Category"},
      {"coins", std::nullopt},
      {"closedPnl", "Profit"},
      {"fundingRate", "PercentageChange"},
      {"takerTrades", "Count"},
      {"leverage", "Number"},
      {"side", "Direction"},
      {"firstTime", "DateTime"},
      {"date", "Date"},
      {"hour", "Hour"},
      {"liquidationPx", "Price"},
      {"startPosition", "Quantity"},
      {"positionValue", "Amount"},
      {"", std::nullopt},
  };
  // The optional itself is compared, so an unknown name must give no value at all and not an empty
  // string.
  for (const auto& [field, want] : cases) EXPECT_EQ(doc::semantic_for_field(field), want) << field;
}

}  // namespace
