// Reading report documents: the texts of every rule, the aliases, the array forms and the
// order in which checks run.
#include <string>

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <json_io/parse.hpp>
#include <vorn_mcp/report_doc.hpp>

namespace {

namespace doc = vorn_mcp::modules::report::doc;

// Parses the text and hands the value to the reader, so a case sees the reader's own error text.
// Text that does not parse is a mistake in the test and is recorded as a failure here. The check
// is an EXPECT because the ASSERT macros of gtest return without a value and cannot be used in a
// function that returns one.
std::expected<doc::ReportDoc, std::string> read_doc(const std::string& text) {
  auto v = json_io::parse_value(text);
  EXPECT_TRUE(v) << text;
  // EXPECT does not stop the function, so this return is what keeps the next line from
  // dereferencing an empty result. The "unparsed" error also fails a case that expected a specific
  // reader error.
  if (!v) return std::unexpected(std::string("unparsed"));
  return doc::read_report_doc(*v);
}

// A document holding one block on one page.
std::string with_block(const std::string& block) {
  // The fragment is pasted in as it stands, with no quoting or escaping. It must be valid JSON for
  // array elements, so a caller can pass two blocks by writing a comma between them, as the case
  // about the first of two bad blocks does.
  return R"({"title":"t","pages":[{"id":"p","title":"P","blocks":[)" + block + "]}]}";
}
// A chart block around its chart definition.
std::string with_chart_def(const std::string& chart_def) {
  // Everything around the definition is complete and comes before it in the text, so an error from
  // a document built here is about the definition itself. The two closing braces end the quarnel
  // object and the block.
  return with_block(R"({"kind":"chart","data_ref":"d","quarnel":{"semantic_types":{},"chart_spec":)" + chart_def +
                    "}}");
}
// Places one encoding under channel x of a chart whose type is fixed. The value is raw JSON, so a
// string encoding has to bring its own quotes.
std::string with_encoding(const std::string& enc) {
  return with_chart_def(R"({"chartType":"Bar Chart","encodings":{"x":)" + enc + "}}");
}
// Places one semantic entry under the field name f. The chart definition after it is complete, so
// the entry alone decides whether the document reads.
std::string with_semantic(const std::string& entry) {
  return with_block(R"({"kind":"chart","data_ref":"d","quarnel":{"semantic_types":{"f":)" + entry +
                    R"(},"chart_spec":{"chartType":"Bar Chart","encodings":{}}}})");
}
// Declares a single dataset named d in a document without pages. No block refers to the dataset,
// so only the reading of the handle is under test.
std::string with_handle(const std::string& handle) {
  return R"({"title":"t","pages":[],"datasets":{"d":)" + handle + "}}";
}

// One row of a table of cases: a whole document and the exact error it must give.
struct Case {
  std::string json;
  std::string error;  // empty: the document reads
};

// Each row ends in one of three ways: it must read, it read although an error was expected, or it
// failed and the error text is compared. All checks are non-fatal, so one bad row does not hide
// the rows after it.
void check_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto got = read_doc(c.json);
    if (c.error.empty()) {
      // The error is taken only when there is no value, because error() on a std::expected that
      // holds a value is undefined behaviour.
      EXPECT_TRUE(got) << c.json << " -> " << (got ? "" : got.error());
    } else if (got) {
      // There is no error text to compare in this branch, so the failure is raised by hand and
      // names both the document and the error it should have given.
      ADD_FAILURE() << c.json << " read, expected " << c.error;
    } else {
      // The whole text must match, not a part of it. A change to one word, backquote or number in
      // a reader message breaks the row that pins it.
      EXPECT_EQ(got.error(), c.error) << c.json;
    }
  }
}

// Null and absent are different things. The subtitle, generated_at and snapshot may be either,
// datasets may be absent but not null, and title must be a string. Two spellings of one field
// count as a duplicate, reported under the snake_case name whichever came first. Integer fields
// refuse every number written as a floating point, and 9223372036854775808 is one more than the
// largest i64, so it is an invalid value and not an invalid type.
TEST(ReportDocRead, DocumentPagesAndScalars) {
  // Structs also read from arrays by position. When elements run out, the length in the error is
  // the index of the first required one: an empty array reports length 1 for the document, because
  // schema_version at index 0 has a default and title at index 1 has none. When there are too
  // many, it is the full count, as in length 4 for a page of three fields. Unknown object keys are
  // skipped whatever they hold.
  check_cases({
      {R"({"title":"t","pages":[]})", ""},
      {R"({"pages":[]})", "missing field `title`"},
      {R"({"title":"t"})", "missing field `pages`"},
      {R"({"title":null,"pages":[]})", "invalid type: null, expected a string"},
      {R"({"title":"t","subtitle":null,"generated_at":null,"snapshot":null,"pages":[]})", ""},
      {R"({"title":"t","schema_version":2,"schemaVersion":2,"pages":[]})", "duplicate field `schema_version`"},
      {R"({"title":"t","generatedAt":1,"generated_at":1,"pages":[]})", "duplicate field `generated_at`"},
      {R"({"title":"t","generated_at":-5,"pages":[]})", ""},
      {R"({"title":"t","generated_at":9223372036854775808,"pages":[]})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"title":"t","generated_at":1e21,"pages":[]})", "invalid type: floating point `1e21`, expected i64"},
      {R"({"title":"t","schema_version":1.5e-7,"pages":[]})", "invalid type: floating point `1.5e-7`, expected u32"},
      {R"({"title":"t","schema_version":0.5,"pages":[]})", "invalid type: floating point `0.5`, expected u32"},
      {R"({"title":"t","datasets":null,"pages":[]})", "invalid type: null, expected a map"},
      {R"({"title":"t","pages":null})", "invalid type: null, expected a sequence"},
      {R"({"title":"t","pages":[null]})", "invalid type: null, expected struct Page"},
      {R"({"title":"t","pages":[{"id":"p","title":"P"}]})", "missing field `blocks`"},
      {R"({"title":"t","pages":[{"title":"P","blocks":[]}]})", "missing field `id`"},
      {R"({"title":"t","pages":[{"id":"p","title":"P","blocks":[],"note":{"deep":[1,2]}}]})", ""},
      {R"({"title":"t","pages":[["p","P",[]]]})", ""},
      {R"({"title":"t","pages":[["p","P",[],4]]})", "invalid length 4, expected fewer elements in array"},
      {R"({"title":"t","pages":[["p"]]})", "invalid length 1, expected struct Page with 3 elements"},
      {R"([])", "invalid length 1, expected struct ReportDoc with 7 elements"},
      {R"([1,"t",null,null,null,{},[]])", ""},
      {R"([1,"t",null,null,null,{},[],8])", "invalid length 8, expected fewer elements in array"},
      {R"("doc")", "invalid type: string \"doc\", expected struct ReportDoc"},
      {R"({"title":"t","snapshot":{"account":"a","network":"n","from":1},"pages":[]})", "missing field `to`"},
      {R"({"title":"t","snapshot":{"account":"a","network":"n","from":"2024-01-01","to":2},"pages":[]})",
       "invalid type: string \"2024-01-01\", expected i64"},
      {R"({"title":"t","snapshot":["a","n",1,2,null,6],"pages":[]})",
       "invalid length 6, expected fewer elements in array"},
      {R"({"title":"t","snapshot":7,"pages":[]})", "invalid type: integer `7`, expected struct Snapshot"},
      // checks run in text order: the unknown kind on the second page beats a missing title
      {R"({"pages":[{"id":"a","title":"A","blocks":[]},{"id":"b","title":"B","blocks":[{"kind":"Chart"}]}]})",
       "unknown variant `Chart`, expected one of `text`, `kpi`, `chart`, `table`"},
      {R"({"pages":[{"id":"a","title":"A","blocks":[]},{"title":"B","blocks":[]}]})", "missing field `id`"},
      // of two bad blocks, the first in the text
      {with_block(R"({"kind":"table","columns":[]},{"kind":"nope"})"), "missing field `data_ref`"},
      // escaped strings in {found}
      {R"({"title":"a\"b\\c\t\n\u0001","pages":[],"schema_version":"a\"b\\c\t\r\n\u0001"})",
       "invalid type: string \"a\\\"b\\\\c\\t\\r\\n\\u{1}\", expected u32"},
  });
}

// The kind may stand anywhere in an object, as the row with body before kind shows, but must come
// first in an array. Lengths in errors are counted after the kind, so a lone "text" has length 0.
// A lone "chart" reports length 1 because its first position may be left out. Arrays that are too
// long inside a block give the exact number expected, while the page and document rows say "fewer
// elements".
TEST(ReportDocRead, Blocks) {
  // Fields that the chosen kind does not know are ignored, such as a caption on a table or a
  // numeric body on a chart. Nested values are read as they are met, and missing fields are looked
  // for at the end of their object. A chart with an empty quarnel and no data_ref therefore
  // complains about semantic_types first. A limit of 4294967296 is one past the largest u32, and
  // 20.0 is refused although it is whole.
  check_cases({
      {with_block(R"({"body":"x","kind":"text"})"), ""},
      {with_block(R"({"kind":"Text","body":"x"})"),
       "unknown variant `Text`, expected one of `text`, `kpi`, `chart`, `table`"},
      {with_block(R"({"body":"x"})"), "missing field `kind`"},
      {with_block(R"({"kind":1,"body":"x"})"), "invalid type: integer `1`, expected variant identifier"},
      {with_block("true"), "invalid type: boolean `true`, expected internally tagged enum Block"},
      {with_block("null"), "invalid type: null, expected internally tagged enum Block"},
      {with_block(R"(["text","Hello"])"), ""},
      {with_block(R"(["text"])"), "invalid length 0, expected struct variant Block::Text with 1 element"},
      {with_block(R"(["chart"])"), "invalid length 1, expected struct variant Block::Chart with 4 elements"},
      {with_block(R"(["table"])"), "invalid length 0, expected struct variant Block::Table with 3 elements"},
      {with_block(R"(["text","a","b"])"), "invalid length 2, expected 1 element in sequence"},
      {with_block("[]"), "missing field `kind`"},
      {with_block(R"({"kind":"kpi"})"), ""},
      {with_block(R"(["kpi"])"), ""},
      {with_block(R"({"kind":"kpi","items":null})"), "invalid type: null, expected a sequence"},
      {with_block(R"({"kind":"kpi","items":[{"label":"l","metric":"m","value":12}]})"),
       "invalid type: integer `12`, expected a string"},
      {with_block(R"({"kind":"kpi","items":[{"label":"l"}]})"), "missing field `metric`"},
      {with_block(R"({"kind":"kpi","items":[["l","m",null,null,null,6]]})"),
       "invalid length 6, expected 5 elements in sequence"},
      {with_block(R"({"kind":"kpi","items":[["l"]]})"), "invalid length 1, expected struct KpiItem with 5 elements"},
      {with_block(R"({"kind":"table","data_ref":"d","columns":["a"],"caption":"ignored"})"), ""},
      {with_block(R"({"kind":"table","columns":["a"]})"), "missing field `data_ref`"},
      {with_block(R"({"kind":"table","dataRef":"d","data_ref":"d","columns":[]})"), "duplicate field `data_ref`"},
      {with_block(R"({"kind":"table","data_ref":"d","dataRef":"d","columns":[]})"), "duplicate field `data_ref`"},
      {with_block(R"({"kind":"table","data_ref":"d","columns":[],"limit":20})"), ""},
      {with_block(R"({"kind":"table","data_ref":"d","columns":[],"limit":null})"), ""},
      {with_block(R"({"kind":"table","data_ref":"d","columns":[],"limit":20.0})"),
       "invalid type: floating point `20.0`, expected u32"},
      {with_block(R"({"kind":"table","data_ref":"d","columns":[],"limit":-1})"),
       "invalid value: integer `-1`, expected u32"},
      {with_block(R"({"kind":"table","data_ref":"d","columns":[],"limit":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {with_block(R"({"kind":"table","data_ref":"d","columns":[],"limit":"20"})"),
       "invalid type: string \"20\", expected u32"},
      {with_block(R"({"kind":"chart","data_ref":"d"})"), "missing field `quarnel`"},
      {with_block(R"({"kind":"chart","quarnel":{}})"), "missing field `semantic_types`"},
      {with_block(R"({"kind":"chart","data_ref":"d","body":5,"quarnel":{"semantic_types":{}}})"),
       "missing field `chart_spec`"},
  });
}

// Covers the parts inside a chart block. Keys within quarnel have a snake_case and a camelCase
// spelling, but chartType has just the one, so chart_type counts as an unknown key and the field
// is reported missing.
TEST(ReportDocRead, ChartSpecificationsAndBackends) {
  // A complete quarnel member that goes last in the block, so it carries no trailing comma.
  const std::string q = R"("quarnel":{"semantic_types":{},"chart_spec":{"chartType":"Bar Chart","encodings":{}}})";
  // The extra text goes between data_ref and quarnel. It must be empty or end in its own comma, as
  // the backend rows do, or the JSON will not parse.
  auto chart = [&](const std::string& extra) {
    return with_block(R"({"kind":"chart","data_ref":"d",)" + extra + q + "}");
  };
  // A backend is a name or a map with exactly one key whose value is null or an empty map. A
  // duplicate key is noticed before its value is read: the second chartSpec is an empty object
  // that lacks chartType, yet the error is the duplicate. Encodings and semantic entries try each
  // accepted form in turn, so the precise cause is lost: a field of 5 gives the same text as a
  // bare 5. An intrinsicDomain needs exactly two numbers.
  check_cases({
      {chart(""), ""},
      {chart(R"("backend":"vegalite",)"), ""},
      {chart(R"("backend":{"vegalite":null},)"), ""},
      {chart(R"("backend":{"vegalite":{}},)"), ""},
      {chart(R"("backend":null,)"), "invalid type: null, expected string or map"},
      {chart(R"("backend":3,)"), "invalid type: integer `3`, expected string or map"},
      {chart(R"("backend":{"vegalite":1},)"), "invalid type: integer `1`, expected unit"},
      {chart(R"("backend":{},)"), "invalid value: map, expected map with a single key"},
      {chart(R"("backend":{"echarts":null,"vegalite":null},)"), "invalid value: map, expected map with a single key"},
      {chart(R"("backend":"svg",)"), "unknown variant `svg`, expected `echarts` or `vegalite`"},
      {with_chart_def(R"({"chart_type":"Bar Chart","encodings":{}})"), "missing field `chartType`"},
      {with_chart_def(R"({"chartType":"Bar Chart"})"), "missing field `encodings`"},
      {with_chart_def(R"({"chartType":"Bar Chart","encodings":{},"kind":"x","baseSize":{"width":1,"height":2}})"), ""},
      {with_chart_def(R"({"chartType":"Bar Chart","encodings":{},"baseSize":{"width":1}})"), "missing field `height`"},
      {with_chart_def(R"({"chartType":"Bar Chart","encodings":{},"canvasSize":[1,2,3]})"),
       "invalid length 3, expected 2 elements in sequence"},
      {with_chart_def(R"({"chartType":"Bar Chart","encodings":{},"chartProperties":null})"), ""},
      {with_chart_def(R"({"chartType":"Bar Chart","encodings":null})"), "invalid type: null, expected a map"},
      {with_block(R"({"kind":"chart","data_ref":"d","quarnel":{"semantic_types":{},"semanticTypes":{}}})"),
       "duplicate field `semantic_types`"},
      {with_block(R"({"kind":"chart","data_ref":"d","quarnel":{"fieldDisplayNames":{},"field_display_names":{}}})"),
       "duplicate field `field_display_names`"},
      {with_block(
           R"({"kind":"chart","data_ref":"d","quarnel":{"chart_spec":{"chartType":"x","encodings":{}},"chartSpec":{}}})"),
       "duplicate field `chart_spec`"},
      {with_block(
           R"({"kind":"chart","data_ref":"d","quarnel":{"semantic_types":{},"field_display_names":null,"chart_spec":{}}})"),
       "invalid type: null, expected a map"},
      {with_encoding(R"("coin")"), ""},
      {with_encoding(R"("")"), ""},
      {with_encoding(R"({"field":"coin"})"), ""},
      {with_encoding(R"(["coin"])"), ""},
      {with_encoding("{}"), ""},
      {with_encoding("[]"), ""},
      {with_encoding("5"), "data did not match any variant of untagged enum Encoding"},
      {with_encoding("null"), "data did not match any variant of untagged enum Encoding"},
      {with_encoding("true"), "data did not match any variant of untagged enum Encoding"},
      {with_encoding(R"({"field":5})"), "data did not match any variant of untagged enum Encoding"},
      {with_encoding(R"(["a","b","c","d","e","f","g"])"), "data did not match any variant of untagged enum Encoding"},
      {with_semantic(R"("Price")"), ""},
      {with_semantic(R"({"semanticType":"Price","intrinsicDomain":[1,2.5]})"), ""},
      {with_semantic(R"({"unit":"USD"})"), "data did not match any variant of untagged enum SemanticEntry"},
      {with_semantic(R"({"semanticType":"Price","intrinsicDomain":[1]})"),
       "data did not match any variant of untagged enum SemanticEntry"},
      {with_semantic(R"({"semanticType":"Price","intrinsicDomain":[1,2,3]})"),
       "data did not match any variant of untagged enum SemanticEntry"},
      {with_semantic(R"({"semanticType":"Price","intrinsicDomain":["a","b"]})"),
       "data did not match any variant of untagged enum SemanticEntry"},
      {with_semantic("3"), "data did not match any variant of untagged enum SemanticEntry"},
  });
}

// Handles follow the same kind rules as blocks, in object and array form. With "perps", 5 and 6
// the length is 2, since the kind is not counted and only one further element is allowed. The
// lists of known variants name both spellings of fills_agg and weekday_hour, because each spelling
// is accepted as input.
TEST(ReportDocRead, DatasetHandles) {
  check_cases({
      {with_handle(R"({"kind":"perps"})"), ""},
      {with_handle(R"(["perps"])"), ""},
      {with_handle(R"(["perps",5,6])"), "invalid length 2, expected 1 element in sequence"},
      {with_handle(R"({"kind":"trades"})"),
       "unknown variant `trades`, expected one of `perps`, `candles`, `funding`, `positions`, `fills`, `fillsAgg`, "
       "`fills_agg`, `panel`"},
      {with_handle(R"({"kind":"fills_agg","address":"a"})"), "missing field `by`"},
      {with_handle(R"({"kind":"fillsAgg","address":"a","by":"weekdayHour"})"), ""},
      {with_handle(R"({"kind":"fills_agg","address":"a","by":"week"})"),
       "unknown variant `week`, expected one of `date`, `coin`, `weekdayHour`, `weekday_hour`"},
      {with_handle(R"({"kind":"candles"})"), "missing field `coin`"},
      {with_handle(R"(["candles"])"),
       "invalid length 0, expected struct variant DatasetHandle::Candles with 3 elements"},
      {with_handle(R"({"kind":"funding","coins":"BTC"})"), "invalid type: string \"BTC\", expected a sequence"},
      {with_handle(R"({"kind":"positions"})"), "missing field `address`"},
      {with_handle(R"({"kind":"panel","panel":null})"), "invalid type: null, expected a string"},
      {with_handle("7"), "invalid type: integer `7`, expected internally tagged enum DatasetHandle"},
  });
}

// Reads the same report twice, once in each spelling, and requires equal records. A new alias
// belongs in both texts, otherwise this test does not exercise it.
TEST(ReportDocRead, AliasesReadIntoTheSameRecords) {
  // The snake_case form covers field names as well as the two values fills_agg and weekday_hour.
  // The keys chartType and encodings are the same in both texts.
  const std::string snake = R"({"schema_version":1,"title":"t","generated_at":5,
    "datasets":{"agg":{"kind":"fills_agg","address":"0xa","by":"weekday_hour"}},
    "pages":[{"id":"p","title":"P","blocks":[{"kind":"chart","data_ref":"agg",
      "quarnel":{"semantic_types":{"hour":"Hour"},"field_display_names":{"hour":"小时"},
                 "chart_spec":{"chartType":"Bar Chart","encodings":{"x":"hour"}}}}]}]})";
  const std::string camel = R"({"schemaVersion":1,"title":"t","generatedAt":5,
    "datasets":{"agg":{"kind":"fillsAgg","address":"0xa","by":"weekdayHour"}},
    "pages":[{"id":"p","title":"P","blocks":[{"kind":"chart","dataRef":"agg",
      "quarnel":{"semanticTypes":{"hour":"Hour"},"fieldDisplayNames":{"hour":"小时"},
                 "chartSpec":{"chartType":"Bar Chart","encodings":{"x":"hour"}}}}]}]})";
  auto a = read_doc(snake);
  auto b = read_doc(camel);
  // These must be fatal checks, because the comparison below dereferences both results.
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  // Once the two records are known to be equal, the checks that follow need to look at only one of
  // them.
  EXPECT_EQ(*a, *b);
  // std::get throws if the variant holds another type, so this line also proves which handle the
  // kind selected.
  const auto& agg = std::get<doc::FillsAgg>(a->datasets.at("agg"));
  EXPECT_EQ(agg.by, doc::AggBy::WeekdayHour);
  // Optional fields absent from the text stay empty and are not filled with a default.
  EXPECT_FALSE(agg.coin);
  EXPECT_FALSE(agg.days);
}

// Checks what ends up in the records, where the tables above check mainly errors. The document
// mixes object and array forms and leaves out every optional field it can, so that defaults show.
TEST(ReportDocRead, ValuesAndDefaults) {
  auto d =
      read_doc(R"({"title":"t","datasets":{"b":["perps"],"a":{"kind":"candles","coin":"BTC"},"":["positions","0x1"]},
    "pages":[{"id":"p","title":"P","blocks":[["text","Hello"],{"kind":"kpi"},
      {"kind":"chart","data_ref":"d","quarnel":{"semantic_types":{"px":{"semanticType":"Price","intrinsicDomain":[1,2.5]}},
        "chart_spec":{"chartType":"line","encodings":{"x":"coin","y":{"field":"close"},"color":["side"],"size":{}},
                      "chartProperties":{"b":[1,{"c":null}],"a":true}}}},
      {"kind":"table","data_ref":"d","columns":["a","b"]}]}]})");
  ASSERT_TRUE(d) << d.error();
  // The text has no schema_version, so the 1 comes from the reader.
  EXPECT_EQ(d->schema_version, 1u);
  EXPECT_FALSE(d->subtitle || d->generated_at || d->snapshot);
  std::vector<std::string> names;
  // Collects the keys in iteration order. In the text b is written before a, but the map yields a
  // before b, so iteration does not depend on the order of the input.
  for (const auto& [k, v] : d->datasets) names.push_back(k);
  EXPECT_EQ(names, (std::vector<std::string>{"", "a", "b"}));
  EXPECT_FALSE(std::get<doc::Perps>(d->datasets.at("b")).limit);
  const auto& candles = std::get<doc::Candles>(d->datasets.at("a"));
  EXPECT_FALSE(candles.interval || candles.days);
  const auto& blocks = d->pages.at(0).blocks;
  // Fatal because the lines below index blocks up to 3, and operator[] on a vector does no range
  // check.
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(std::get<doc::Text>(blocks[0]).body, "Hello");
  // The kpi block has no items key, which reads as an empty list.
  EXPECT_TRUE(std::get<doc::Kpi>(blocks[1]).items.empty());
  const auto& chart = std::get<doc::Chart>(blocks[2]);
  // The block names no backend, so this is the default. The validation rule about continuous
  // colour depends on it.
  EXPECT_EQ(chart.backend, doc::Backend::Echarts);
  const auto& enc = chart.quarnel.chart_spec.encodings;
  // A string encoding keeps its own alternative in the variant and is not turned into a spec. Code
  // that needs just the field name should go through encoding_field, which handles both.
  EXPECT_TRUE(std::holds_alternative<std::string>(enc.at("x")));
  EXPECT_TRUE(std::holds_alternative<doc::EncodingSpec>(enc.at("y")));
  // The array form with one element fills the first member of the spec, which is the field.
  EXPECT_EQ(doc::encoding_field(enc.at("color")), "side");
  // An encoding without a field yields an empty name and not an error, so callers have to treat
  // empty as "no field".
  EXPECT_EQ(doc::encoding_field(enc.at("size")), "");
  const auto& px = std::get<doc::SemanticAnnotation>(chart.quarnel.semantic_types.at("px"));
  // The bounds are stored as doubles, so the integer 1 in the text and the 2.5 beside it are both
  // accepted.
  EXPECT_EQ(px.intrinsic_domain, (std::pair<double, double>{1, 2.5}));
  ASSERT_TRUE(chart.quarnel.chart_spec.chart_properties);
  // Chart properties are kept as free JSON and written back with their keys in the order of the
  // text, b before a, unlike the datasets above. The nested null survives too.
  EXPECT_EQ(chart.quarnel.chart_spec.chart_properties->to_compact(), R"({"b":[1,{"c":null}],"a":true})");
  EXPECT_FALSE(std::get<doc::Table>(blocks[3]).limit);
}

// A handle can be read without a report around it, through its own entry point and with the same
// error texts.
TEST(ReportDocRead, DatasetHandleOnItsOwn) {
  // The kind comes second here, so the reader has to find it before it can interpret address.
  auto v = json_io::parse_value(R"({"address":"0xa","kind":"fills","days":7})");
  ASSERT_TRUE(v);
  auto h = doc::read_dataset_handle(*v);
  ASSERT_TRUE(h) << h.error();
  // The middle member is the one the text does not give, and it must stay empty while days takes
  // the 7.
  EXPECT_EQ(std::get<doc::Fills>(*h), (doc::Fills{"0xa", std::nullopt, 7}));
  auto bad = json_io::parse_value(R"({"kind":"fills"})");
  EXPECT_EQ(doc::read_dataset_handle(*bad).error(), "missing field `address`");
}

TEST(ReportDocRead, NestingBeyondTheParserIsRefused) {
  // What the parser accepts reads; a deeper value built in code is refused without recursion.
  std::string props = "0";
  // Each pass adds one array level. The seven levels from the document down to chart_spec come on
  // top, so the reader sees 127 levels in all.
  for (int i = 0; i < 120; ++i) props = "[" + props + "]";
  EXPECT_TRUE(read_doc(with_chart_def(R"({"chartType":"x","encodings":{},"chartProperties":)" + props + "}")));

  // Built in code because the depth wanted here is far more than the text above uses. It shows
  // that the reader has a limit of its own and does not depend on the parser for it.
  boost::json::value deep = 0;
  for (int i = 0; i < 100000; ++i) {
    // Each level is moved into a new array and never copied. A copy would walk the whole chain
    // again on every pass and recurse through all its levels.
    boost::json::array a;
    a.emplace_back(std::move(deep));
    deep = std::move(a);
  }
  // The title and pages are valid and x is an unknown key, which is normally skipped. The depth is
  // then the only reason to refuse, which shows that skipped values count towards the limit as
  // well.
  boost::json::value d = boost::json::object{{"title", "t"}, {"pages", boost::json::array{}}, {"x", std::move(deep)}};
  auto got = doc::read_report_doc(d);
  // Fatal, because error() may be called only when there is no value.
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "recursion limit exceeded");
  // Let the deep value go level by level: freeing it whole would recurse once per level.
  boost::json::value* v = &d.get_object()["x"];
  // Stops at the innermost 0, which is not an array. The test for an empty array protects the
  // access to element 0.
  while (v->is_array() && !v->get_array().empty()) {
    // The child must be moved into a local first, because it lives inside the array that the
    // assignment to *v destroys. By then that array holds just a moved-from null, so freeing it
    // goes one level deep.
    boost::json::value inner = std::move(v->get_array()[0]);
    *v = std::move(inner);
  }
}

}  // namespace
