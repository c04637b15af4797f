// The field tables of the report document. Each record is described once (key, alias,
// presence, description, default) and that one table drives its reader, its writer and its
// JSON Schema, so the three faces cannot drift apart.
#include <array>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <json_io/read.hpp>
#include <json_io/write.hpp>
#include <vorn_mcp/report_doc.hpp>
#include <vorn_mcp/schema_builder.hpp>

#include "depth.hpp"

namespace vorn_mcp::modules::report::doc {

// Readers of the types that tables and containers meet; found by argument-dependent lookup
// from json_io's templates.
bool read_json(json_io::Reader& r, Backend& v);
// These are declared ahead of the tables because the lambdas that fld makes instantiate json_io's
// readers for field types such as vectors of Page. The definitions come after the tables they
// refer to.
bool read_json(json_io::Reader& r, AggBy& v);
bool read_json(json_io::Reader& r, Severity& v);
bool read_json(json_io::Reader& r, Size& v);
bool read_json(json_io::Reader& r, EncodingSpec& v);
bool read_json(json_io::Reader& r, Encoding& v);
bool read_json(json_io::Reader& r, SemanticAnnotation& v);
bool read_json(json_io::Reader& r, SemanticEntry& v);
bool read_json(json_io::Reader& r, ChartSpec& v);
bool read_json(json_io::Reader& r, QuarnelSpec& v);
bool read_json(json_io::Reader& r, Perps& v);
bool read_json(json_io::Reader& r, Candles& v);
bool read_json(json_io::Reader& r, Funding& v);
bool read_json(json_io::Reader& r, Positions& v);
bool read_json(json_io::Reader& r, Fills& v);
bool read_json(json_io::Reader& r, FillsAgg& v);
bool read_json(json_io::Reader& r, Panel& v);
bool read_json(json_io::Reader& r, DatasetHandle& v);
bool read_json(json_io::Reader& r, KpiItem& v);
bool read_json(json_io::Reader& r, Snapshot& v);
bool read_json(json_io::Reader& r, Text& v);
bool read_json(json_io::Reader& r, Kpi& v);
bool read_json(json_io::Reader& r, Chart& v);
bool read_json(json_io::Reader& r, Table& v);
bool read_json(json_io::Reader& r, Block& v);
bool read_json(json_io::Reader& r, Page& v);
bool read_json(json_io::Reader& r, ReportDoc& v);
bool read_json(json_io::Reader& r, Finding& v);

namespace {

namespace bj = boost::json;
using json_io::Presence;
using json_io::Reader;
using json_io::Writer;

// ---- writing values -------------------------------------------------------------------------

void put(Writer& w, const std::string& v) { w.string(v); }
// Both unsigned widths go through the same writer call, so they look alike in the text. The width
// shows only in the schema, where SchemaOf gives them different formats.
void put(Writer& w, std::uint32_t v) { w.uint(v); }
void put(Writer& w, std::uint64_t v) { w.uint(v); }
void put(Writer& w, std::int64_t v) { w.sint(v); }
void put(Writer& w, const json_io::JsonValue& v) { w.value(v); }
// Enums are written by name, through the same name arrays that read_unit matches against, so a
// written value can be read back.
void put(Writer& w, Backend v) { w.string(to_string(v)); }
void put(Writer& w, AggBy v) { w.string(to_string(v)); }
void put(Writer& w, Severity v) { w.string(to_string(v)); }
// The record overloads must be declared before the container templates below. Argument-dependent
// lookup does not search this unnamed namespace, so a template finds only the overloads already
// visible where it is defined. A new named type needs its declaration here, even though its body
// sits after the tables.
void put(Writer& w, const Size& v);
void put(Writer& w, const EncodingSpec& v);
void put(Writer& w, const Encoding& v);
void put(Writer& w, const SemanticAnnotation& v);
void put(Writer& w, const SemanticEntry& v);
void put(Writer& w, const ChartSpec& v);
void put(Writer& w, const QuarnelSpec& v);
void put(Writer& w, const DatasetHandle& v);
void put(Writer& w, const KpiItem& v);
void put(Writer& w, const Snapshot& v);
void put(Writer& w, const Block& v);
void put(Writer& w, const Page& v);
void put(Writer& w, const ReportDoc& v);
void put(Writer& w, const Finding& v);

// A pair becomes a two-element array, first before second: {1.5, 9} gives [1.5, 9]. SchemaOf for
// the same pair fixes the length at 2, so the two have to change together.
void put(Writer& w, const std::pair<double, double>& v) {
  w.begin_array();
  w.number(v.first);
  w.number(v.second);
  w.end_array();
}
// Declaring the three templates before defining them lets them nest in any order, for example an
// optional of a vector or a map of optionals.
template <class T>
void put(Writer& w, const std::optional<T>& v);
template <class T>
void put(Writer& w, const std::vector<T>& v);
template <class T>
void put(Writer& w, const std::map<std::string, T>& v);

template <class T>
void put(Writer& w, const std::optional<T>& v) {
  // An empty optional field usually never gets here, because write_fields skips it. The null
  // branch serves records with absent_as_null set, and optionals that sit inside a vector or a
  // map.
  if (v) {
    put(w, *v);
  } else {
    w.null();
  }
}
template <class T>
void put(Writer& w, const std::vector<T>& v) {
  w.begin_array();
  for (const auto& e : v) put(w, e);
  w.end_array();
}
template <class T>
void put(Writer& w, const std::map<std::string, T>& v) {
  w.begin_object();
  // std::map iterates in key order, so equal maps give identical text whatever order their entries
  // were inserted in.
  for (const auto& [k, e] : v) {
    w.key(k);
    put(w, e);
  }
  w.end_object();
}

// ---- schemas of values ----------------------------------------------------------------------

// Named definitions and the value forms are the shared schema builder's.
using Schema = schema::Definitions;
using schema::nullable;

// The primary template is left undefined on purpose of use: a table field whose type has no
// specialisation stops the build at fld instead of producing a wrong schema.
template <class T>
struct SchemaOf;

template <>
struct SchemaOf<std::string> {
  static bj::value get(Schema&) { return schema::string(); }
};
template <>
struct SchemaOf<std::uint32_t> {
  static bj::value get(Schema&) { return schema::unsigned_integer("uint32"); }
};
// The format published for 64-bit unsigned values is "uint", not "uint64". The string is part of
// the schema that clients see.
template <>
struct SchemaOf<std::uint64_t> {
  static bj::value get(Schema&) { return schema::unsigned_integer("uint"); }
};
template <>
struct SchemaOf<std::int64_t> {
  static bj::value get(Schema&) { return schema::signed_integer("int64"); }
};
template <>
struct SchemaOf<json_io::JsonValue> {
  // In JSON Schema the bare value true accepts anything, which suits a field that holds free-form
  // JSON.
  static bj::value get(Schema&) { return true; }
};
template <>
struct SchemaOf<std::pair<double, double>> {
  // prefixItems alone does not limit the length of an array, so minItems and maxItems are both set
  // to 2: [1, 2] passes, while [1] and [1, 2, 3] fail.
  static bj::value get(Schema&) {
    bj::object number = schema::number("double");
    return bj::object{{"type", "array"}, {"prefixItems", bj::array{number, number}}, {"minItems", 2}, {"maxItems", 2}};
  }
};
// The container forms build the schema of the inner type first and pass the same definitions
// object down, so a named type inside an optional, a vector or a map is still registered there.
template <class T>
struct SchemaOf<std::optional<T>> {
  static bj::value get(Schema& s) { return nullable(SchemaOf<T>::get(s)); }
};
template <class T>
struct SchemaOf<std::vector<T>> {
  static bj::value get(Schema& s) { return schema::array_of(SchemaOf<T>::get(s)); }
};
template <class T>
struct SchemaOf<std::map<std::string, T>> {
  static bj::value get(Schema& s) { return schema::map_of(SchemaOf<T>::get(s)); }
};

// Named types refer to their definitions; their bodies follow the tables.
template <>
struct SchemaOf<Backend> {
  // An explicit specialisation has to be declared before anything instantiates it, and the tables
  // below do so through fld. Only the declaration can stand here, since the body needs the table
  // itself.
  static bj::value get(Schema& s);
};
template <>
struct SchemaOf<AggBy> {
  static bj::value get(Schema& s);
};
template <>
struct SchemaOf<Severity> {
  static bj::value get(Schema& s);
};
template <>
struct SchemaOf<Encoding> {
  static bj::value get(Schema& s);
};
template <>
struct SchemaOf<SemanticEntry> {
  static bj::value get(Schema& s);
};
template <>
struct SchemaOf<Size> {
  static bj::value get(Schema& s);
};
template <>
struct SchemaOf<EncodingSpec> {
  static bj::value get(Schema& s);
};
template <>
struct SchemaOf<SemanticAnnotation> {
  static bj::value get(Schema& s);
};
template <>
struct SchemaOf<ChartSpec> {
  static bj::value get(Schema& s);
};
template <>
struct SchemaOf<QuarnelSpec> {
  static bj::value get(Schema& s);
};
template <>
struct SchemaOf<KpiItem> {
  static bj::value get(Schema& s);
};
template <>
struct SchemaOf<Snapshot> {
  static bj::value get(Schema& s);
};
template <>
struct SchemaOf<Page> {
  static bj::value get(Schema& s);
};
template <>
struct SchemaOf<ReportDoc> {
  static bj::value get(Schema& s);
};
template <>
struct SchemaOf<Finding> {
  static bj::value get(Schema& s);
};
template <>
struct SchemaOf<Block> {
  static bj::value get(Schema& s);
};
template <>
struct SchemaOf<DatasetHandle> {
  static bj::value get(Schema& s);
};

// ---- field tables ---------------------------------------------------------------------------

template <class T>
inline constexpr bool is_optional_v = false;
// Matches std::optional itself only. A vector of optionals or a variant counts as not optional, so
// write_fields does not skip it as absent.
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <auto M>
struct member;
// Splits a pointer to member into its parts, so that a table entry names only the member. For
// &Size::width, record is Size and type is the declared type of width.
template <class R, class T, T R::*M>
struct member<M> {
  using record = R;
  using type = T;
};

// One row of a table. The four function pointers hide the field's type behind a void pointer to
// the whole record, which lets rows of differently typed fields share one array. The pointer
// handed to them must address the record type that the row was built for, as nothing checks it at
// run time.
struct FieldDef {
  std::string_view key;
  Presence presence = Presence::Default;
  std::string_view alias;
  std::string_view description;
  std::string_view default_json;  // the schema's "default", as JSON text
  bool optional = false;          // an empty optional is absent
  bool omit_empty = false;        // an empty map is left out when written
  // The pointers start as null and fld fills all four. The writer and the schema builder call them
  // without a test, so a FieldDef put together by hand would need them set too.
  json_io::ReadFn read = nullptr;
  bool (*empty)(const void* rec) = nullptr;
  void (*write)(Writer&, const void* rec) = nullptr;
  bj::value (*schema)(Schema&) = nullptr;

  // The modifiers return a changed copy and leave the original alone, which lets them be chained
  // inside constexpr tables, as in fld<...>(...).aka("dataRef").about("...").  An alias is passed
  // to the reading engine; the writer uses key alone.
  constexpr FieldDef aka(std::string_view a) const {
    FieldDef c = *this;
    c.alias = a;
    return c;
  }
  // The text goes into the published schema as the property's description, so editing it changes
  // what schema clients receive. It has no effect on reading or writing.
  constexpr FieldDef about(std::string_view d) const {
    FieldDef c = *this;
    c.description = d;
    return c;
  }
  // The argument is JSON text, parsed when the schema is built, so a string default needs its own
  // quotes: "\"echarts\"" and not "echarts". It only documents the default. io_fields does not
  // hand it to the reader, so the member's own initial value has to agree with it.
  constexpr FieldDef defaults_to(std::string_view json) const {
    FieldDef c = *this;
    c.default_json = json;
    return c;
  }
  // Works for any field whose empty function can return true, and applies even when the record
  // writes absent optionals as null.
  constexpr FieldDef omitted_when_empty() const {
    FieldDef c = *this;
    c.omit_empty = true;
    return c;
  }
};

// Builds the row for one member. The member pointer is a template argument and not a captured
// value, so the lambdas capture nothing and convert to plain function pointers, which keeps the
// whole table constexpr.
template <auto M>
constexpr FieldDef fld(std::string_view key, Presence presence) {
  using R = typename member<M>::record;
  using T = typename member<M>::type;
  FieldDef f;
  f.key = key;
  f.presence = presence;
  f.optional = is_optional_v<T>;
  f.read = [](Reader& r, void* p) { return json_io::read_field(r, static_cast<R*>(p)->*M); };
  // Tells what counts as empty: an optional without a value, or a type with empty() that returns
  // true. Numbers and enums never do. An optional that holds an empty string is not empty, because
  // only has_value() is asked. Being empty does not by itself drop a field; write_fields decides
  // that from the flags.
  f.empty = [](const void* p) {
    const T& v = static_cast<const R*>(p)->*M;
    if constexpr (is_optional_v<T>) {
      return !v.has_value();
    } else if constexpr (requires { v.empty(); }) {
      return v.empty();
    } else {
      return false;
    }
  };
  // The call to put is resolved here from the overloads declared near the top, so the type of the
  // member alone selects how it is written.
  f.write = [](Writer& w, const void* p) { put(w, static_cast<const R*>(p)->*M); };
  f.schema = [](Schema& s) { return SchemaOf<T>::get(s); };
  return f;
}

constexpr Presence kRequired = Presence::Required;
constexpr Presence kDefault = Presence::Default;

// Ties a table to its names and to its writing policy. The spans and string views own nothing, so
// they must point at storage that lives as long as the program, as the namespace-scope constexpr
// tables do.
struct RecordDef {
  std::string_view name;     // definition name
  std::string_view message;  // name in reading messages
  std::span<const FieldDef> fields;
  std::span<const json_io::Field> io;  // the same table, as the reading engine takes it
  std::string_view description;
  bool absent_as_null = false;  // dataset handles write every key, absent ones as null
};

// Copies out the four parts that the reading engine needs and drops the rest. Index i is the same
// field in both arrays, and the result has to be stored in a variable of its own because RecordDef
// keeps only a span of it.
template <std::size_t N>
constexpr std::array<json_io::Field, N> io_fields(const std::array<FieldDef, N>& t) {
  std::array<json_io::Field, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = json_io::Field{t[i].key, t[i].presence, t[i].read, t[i].alias};
  return out;
}

// rec must point at the very type that def describes, since each row casts it back. The overloads
// of read_json are where the two are paired.
bool read_record(Reader& r, void* rec, const RecordDef& def) {
  const json_io::Record desc{def.name, def.io, false, def.message};
  return json_io::read_record(r, rec, desc);
}

// Keys come out in table order, so moving a row changes the text. An empty optional is skipped,
// unless absent_as_null is set: a Chart without a caption has no "caption" key, whereas a dataset
// handle with an empty optional days writes "days":null.
void write_fields(Writer& w, const void* rec, const RecordDef& def) {
  for (const auto& f : def.fields) {
    const bool empty = f.empty(rec);
    if (empty && f.optional && !def.absent_as_null) continue;
    // This test comes second and ignores absent_as_null. A plain empty string or vector without
    // the flag passes both tests and is written as "" or [].
    if (empty && f.omit_empty) continue;
    w.key(f.key);
    f.write(w, rec);
  }
}

void write_record(Writer& w, const void* rec, const RecordDef& def) {
  w.begin_object();
  write_fields(w, rec, def);
  w.end_object();
}

// Puts the variant's tag and its fields side by side in one object, as in
// {"kind":"text","body":"..."}. The tag comes from the caller, because the record tables hold no
// "kind" row. The key must be the one named in the TaggedUnion descriptions of the readers.
void write_tagged(Writer& w, std::string_view tag, const void* rec, const RecordDef& def) {
  w.begin_object();
  w.key("kind");
  w.string(tag);
  write_fields(w, rec, def);
  w.end_object();
}

// The object schema of a record; a variant gets its tag as the first property.
bj::value record_schema(Schema& s, const RecordDef& def, std::string_view tag = {}) {
  // The extra slot is for the tag, which is pushed first when there is one. Its const limits
  // "kind" to a single string, and the property is marked required, so the alternatives of a union
  // exclude each other.
  std::vector<schema::Property> props;
  props.reserve(def.fields.size() + 1);
  if (!tag.empty()) props.push_back({"kind", bj::object{{"type", "string"}, {"const", tag}}, true});
  for (const auto& f : def.fields) {
    // Keeps "no default" apart from "the default is null". An empty default_json leaves the
    // optional empty and passes a null pointer, while the text "null" is parsed into a JSON null
    // whose address is passed, so the schema can state it.
    std::optional<bj::value> fallback;
    if (!f.default_json.empty()) fallback = bj::parse(f.default_json);
    // Only kRequired puts a key on the required list. An optional type has no say in this; it only
    // makes the value nullable through SchemaOf.
    props.push_back({f.key, schema::annotate(f.schema(s), f.description, fallback ? &*fallback : nullptr),
                     f.presence == Presence::Required});
  }
  return schema::record(std::move(props), {def.description});
}

// Defines the reading array first and then the RecordDef that spans it, both at namespace scope so
// the spans stay valid. For kSize this yields kSizeIo and kSize. The last argument sets
// absent_as_null, which is true for the dataset handles and false for the other records.
#define QM_RECORD_DEF(Var, Table, Name, Message, Description, Null) \
  constexpr auto Var##Io = io_fields(Table);                        \
  constexpr RecordDef Var { Name, Message, Table, Var##Io, Description, Null }

// ---- chart specifications -------------------------------------------------------------------

constexpr std::array kSizeFields{fld<&Size::width>("width", kRequired), fld<&Size::height>("height", kRequired)};
QM_RECORD_DEF(kSize, kSizeFields, "Size", "struct Size", "", false);

// No row here is required, so the schema of the full form accepts an object with none of these
// keys. The keys are camelCase while the members are snake_case, and only the key reaches the
// JSON.
constexpr std::array kEncodingSpecFields{
    fld<&EncodingSpec::field>("field", kDefault),
    fld<&EncodingSpec::type>("type", kDefault),
    fld<&EncodingSpec::aggregate>("aggregate", kDefault),
    fld<&EncodingSpec::sort_by>("sortBy", kDefault)
        .about("**必须是通道名（`\"y\"` / `\"x\"`），不是字段名。**\n\n填字段名 Quarnel 不报错、图照出、顺序不变，只往 "
               "stdout 打一行\n`sort error > <字段>`。[`validate`] 会把这种情况判死。"),
    fld<&EncodingSpec::sort_order>("sortOrder", kDefault),
    fld<&EncodingSpec::scheme>("scheme", kDefault)};
QM_RECORD_DEF(kEncodingSpec, kEncodingSpecFields, "EncodingSpec", "struct EncodingSpec", "", false);

// The domain is a pair, so it travels as a two-number array under "intrinsicDomain".
constexpr std::array kAnnotationFields{
    fld<&SemanticAnnotation::semantic_type>("semanticType", kRequired),
    fld<&SemanticAnnotation::intrinsic_domain>("intrinsicDomain", kDefault)
        .about("**唯一能绕开「强制零基线」的口子。**\n\nPrice / Quantity / Number / Amount 一律 `zero: true`，于是 BTC "
               "六万多的\n价格曲线会被压成贴顶的一条直线。它需要真实数据的 min/max —— "
               "而模型看不到\n数据，所以只能由宿主侧注入（见 "
               "[`super::render::auto_domain`]）。"),
    fld<&SemanticAnnotation::unit>("unit", kDefault),
    fld<&SemanticAnnotation::sort_order>("sortOrder", kDefault)
        .about("注意：0.4.1 里这个字段**两个后端都不生效**，类目顺序完全跟数据行顺序走。\n留着是为了 Quarnel "
               "将来修好；当下顺序必须由取数侧排。")};
QM_RECORD_DEF(kAnnotation, kAnnotationFields, "SemanticAnnotation", "struct SemanticAnnotation", "", false);

// chartProperties is the free-form part of a chart. Its depth is not bounded by these tables,
// which is why to_json measures it before it writes the document.
constexpr std::array kChartSpecFields{
    fld<&ChartSpec::chart_type>("chartType", kRequired), fld<&ChartSpec::encodings>("encodings", kRequired),
    fld<&ChartSpec::base_size>("baseSize", kDefault), fld<&ChartSpec::canvas_size>("canvasSize", kDefault),
    fld<&ChartSpec::chart_properties>("chartProperties", kDefault)};
QM_RECORD_DEF(kChartSpec, kChartSpecFields, "ChartSpec", "struct ChartSpec", "", false);

// Both spellings of an aliased key go to the reader, while the writer emits the snake_case key:
// "chartSpec" on input comes out as "chart_spec". With no display names the key is left out
// altogether instead of being written as {}.
constexpr std::array kQuarnelFields{
    fld<&QuarnelSpec::semantic_types>("semantic_types", kRequired).aka("semanticTypes"),
    fld<&QuarnelSpec::field_display_names>("field_display_names", kDefault)
        .aka("fieldDisplayNames")
        .omitted_when_empty()
        .about("**中文报告必须给。** quarnel-chart 0.4.1 里这个字段只有 Vega-Lite 后端\n实现了；ECharts / Chart.js / "
               "Plotly 会静默忽略，轴标题退回英文字段名。\n页面侧的 `applyDisplayNames()` 负责补 ECharts 这一路。"),
    fld<&QuarnelSpec::chart_spec>("chart_spec", kRequired).aka("chartSpec")};
QM_RECORD_DEF(kQuarnel, kQuarnelFields, "QuarnelSpec", "struct QuarnelSpec", "", false);

// ---- dataset handles ------------------------------------------------------------------------

constexpr std::string_view kCoinFilter = "可选市场过滤（`SKHY` 同时匹配原始 `xyz:SKHY`）。";

// The handle tables pair a "null" default in the schema with absent_as_null in the record, so the
// schema and the written text agree that an unset field appears as null.
constexpr std::array kPerpsFields{fld<&Perps::limit>("limit", kDefault).defaults_to("null")};
QM_RECORD_DEF(kPerps, kPerpsFields, "Perps", "struct variant DatasetHandle::Perps", "全市场永续快照。", true);
constexpr std::array kCandlesFields{fld<&Candles::coin>("coin", kRequired),
                                    fld<&Candles::interval>("interval", kDefault).defaults_to("null"),
                                    fld<&Candles::days>("days", kDefault).defaults_to("null")};
QM_RECORD_DEF(kCandles, kCandlesFields, "Candles", "struct variant DatasetHandle::Candles", "单币 K 线。", true);
constexpr std::array kFundingFields{fld<&Funding::coins>("coins", kRequired),
                                    fld<&Funding::days>("days", kDefault).defaults_to("null")};
QM_RECORD_DEF(kFunding, kFundingFields, "Funding", "struct variant DatasetHandle::Funding", "资金费率历史。", true);
constexpr std::array kPositionsFields{fld<&Positions::address>("address", kRequired)};
QM_RECORD_DEF(kPositions, kPositionsFields, "Positions", "struct variant DatasetHandle::Positions",
              "某地址持仓（公开数据，只要地址，不要私钥）。", true);
constexpr std::array kFillsFields{fld<&Fills::address>("address", kRequired),
                                  fld<&Fills::coin>("coin", kDefault).defaults_to("null").about(kCoinFilter),
                                  fld<&Fills::days>("days", kDefault).defaults_to("null")};
QM_RECORD_DEF(kFills, kFillsFields, "Fills", "struct variant DatasetHandle::Fills", "某地址成交。", true);
// The position of "by" between "coin" and "days" fixes the order of the written keys. Reading goes
// by key name.
constexpr std::array kFillsAggFields{fld<&FillsAgg::address>("address", kRequired),
                                     fld<&FillsAgg::coin>("coin", kDefault).defaults_to("null").about(kCoinFilter),
                                     fld<&FillsAgg::by>("by", kRequired),
                                     fld<&FillsAgg::days>("days", kDefault).defaults_to("null")};
QM_RECORD_DEF(kFillsAgg, kFillsAggFields, "FillsAgg", "struct variant DatasetHandle::FillsAgg",
              "由成交派生的聚合。走 SQL/DuckDB，不交给模型算。", true);
constexpr std::array kPanelFields{fld<&Panel::panel>("panel", kRequired)};
QM_RECORD_DEF(kPanel, kPanelFields, "Panel", "struct variant DatasetHandle::Panel", "面板当前状态（共享状态注册表）。",
              true);

// ---- the document ---------------------------------------------------------------------------

constexpr std::array kKpiItemFields{fld<&KpiItem::label>("label", kRequired),
                                    fld<&KpiItem::metric>("metric", kRequired)
                                        .about("指标 id，由宿主计算（如 `net_pnl` / `win_rate` / `fee_total`）。"),
                                    fld<&KpiItem::unit>("unit", kDefault),
                                    fld<&KpiItem::value>("value", kDefault).about("宿主填充。"),
                                    fld<&KpiItem::tone>("tone", kDefault)};
QM_RECORD_DEF(kKpiItem, kKpiItemFields, "KpiItem", "struct KpiItem", "", false);

// The absolute range is required and the relative expression is not, so a snapshot without "rel"
// still carries its full time range.
constexpr std::array kSnapshotFields{
    fld<&Snapshot::account>("account", kRequired), fld<&Snapshot::network>("network", kRequired),
    fld<&Snapshot::from>("from", kRequired).about("绝对时间戳，保证历史报告可复现。"),
    fld<&Snapshot::to>("to", kRequired),
    fld<&Snapshot::rel>("rel", kDefault).about("相对表达式（如 `\"7d\"`），只在「重跑」时使用。")};
QM_RECORD_DEF(kSnapshot, kSnapshotFields, "Snapshot", "struct Snapshot", "", false);

constexpr std::array kTextFields{fld<&Text::body>("body", kRequired)};
QM_RECORD_DEF(kText, kTextFields, "Text", "struct variant Block::Text", "", false);
// The list may be left out on input, with [] as the documented default. It is not marked
// omitted_when_empty, so an empty list is still written, as "items":[].
constexpr std::array kKpiFields{fld<&Kpi::items>("items", kDefault).defaults_to("[]")};
QM_RECORD_DEF(kKpi, kKpiFields, "Kpi", "struct variant Block::Kpi",
              "KPI 的**数值由宿主算**，模型只声明要哪些指标 —— 模型写错数字最难发现。", false);
// The default for backend is JSON text, hence the inner quotes. It has to match the spelling in
// kBackendNames.
constexpr std::array kChartFields{
    fld<&Chart::caption>("caption", kDefault),
    fld<&Chart::data_ref>("data_ref", kRequired)
        .aka("dataRef")
        .about("引用 `ReportDoc::datasets` 里的某个句柄。\n\n`alias` 不是可有可无：本 IR 里我们自己的字段是 "
               "snake_case，而 "
               "Quarnel 原生的\n`chartType` / `baseSize` / `semanticType` 是 camelCase，两种拼法混在同一份\nJSON "
               "里。模型会很自然地把整份文档都写成 camelCase，然后卡在\n`missing field 'data_ref'` —— 真机上连续四次 "
               "render_report 就是死在这。"),
    fld<&Chart::backend>("backend", kDefault).defaults_to("\"echarts\""), fld<&Chart::quarnel>("quarnel", kRequired)};
QM_RECORD_DEF(kChart, kChartFields, "Chart", "struct variant Block::Chart", "", false);
constexpr std::array kTableFields{fld<&Table::data_ref>("data_ref", kRequired).aka("dataRef"),
                                  fld<&Table::columns>("columns", kRequired), fld<&Table::limit>("limit", kDefault)};
QM_RECORD_DEF(kTable, kTableFields, "Table", "struct variant Block::Table", "", false);

constexpr std::array kPageFields{fld<&Page::id>("id", kRequired), fld<&Page::title>("title", kRequired),
                                 fld<&Page::blocks>("blocks", kRequired)};
QM_RECORD_DEF(kPage, kPageFields, "Page", "struct Page", "", false);

// The default text 1 parses to a JSON number, not a string. "datasets" disappears from the output
// when the map is empty, while "pages" is written even when it has no entries.
constexpr std::array kReportDocFields{
    fld<&ReportDoc::schema_version>("schema_version", kDefault).aka("schemaVersion").defaults_to("1"),
    fld<&ReportDoc::title>("title", kRequired),
    fld<&ReportDoc::subtitle>("subtitle", kDefault),
    fld<&ReportDoc::generated_at>("generated_at", kDefault)
        .aka("generatedAt")
        .about("生成时刻（ms）。由渲染侧填，不由模型写。"),
    fld<&ReportDoc::snapshot>("snapshot", kDefault),
    fld<&ReportDoc::datasets>("datasets", kDefault)
        .omitted_when_empty()
        .about("数据句柄：模型写「要什么数据」，宿主负责变成行。"),
    fld<&ReportDoc::pages>("pages", kRequired)};
QM_RECORD_DEF(kReportDoc, kReportDocFields, "ReportDoc", "struct ReportDoc",
              "一份完整报告。**zorvik 产出这个，且只产出这个。**", false);

// A finding has all its keys required and no aliases, so "dataRef" is not offered here as it is in
// the chart and table blocks.
constexpr std::array kFindingFields{
    fld<&Finding::page>("page", kRequired),
    fld<&Finding::block>("block", kRequired)
        .about("该图在页内的块索引。\n\n**定位必须精确到块，不能用 `data_ref`** —— "
               "同一页上两张图常常共用一个\n数据集，按 `data_ref` 剔除会把合格的那张也一起删掉。"),
    fld<&Finding::data_ref>("data_ref", kRequired),
    fld<&Finding::chart_type>("chart_type", kRequired),
    fld<&Finding::severity>("severity", kRequired),
    fld<&Finding::message>("message", kRequired)
        .about("直接回灌给模型重试用的原文。写得越具体，模型一次改对的概率越高。")};
QM_RECORD_DEF(kFinding, kFindingFields, "Finding", "struct Finding", "", false);

// ---- unions ---------------------------------------------------------------------------------

struct UnitDef {
  std::string_view name;
  std::string_view alias;
  std::string_view description;
};
// Position is meaning in these three arrays: read_unit casts the index to the enum and to_string
// indexes by the enum's value. A new name therefore goes at the position of its enumerator, and
// reordering one side alone would swap values silently.
constexpr json_io::UnitName kBackendNames[] = {{"echarts"}, {"vegalite"}};
// The second string is an alias for input. "weekdayHour" and "weekday_hour" both give index 2, and
// to_string then returns "weekday_hour".
constexpr json_io::UnitName kAggByNames[] = {{"date"}, {"coin"}, {"weekday_hour", "weekdayHour"}};
constexpr json_io::UnitName kSeverityNames[] = {{"error"}, {"warn"}};

// The array size is deduced, so one function serves the three enums. On failure v keeps its old
// value, because the cast happens only after a name has matched.
template <class E, std::size_t N>
bool read_unit(Reader& r, E& v, const json_io::UnitName (&names)[N]) {
  std::size_t i = 0;
  if (!json_io::read_unit_variant(r, names, i)) return false;
  v = static_cast<E>(i);
  return true;
}

// Makes T the active alternative and then reads into it in place, which destroys whatever the
// variant held before. If the read fails, the variant stays on T with whatever was read so far, so
// the caller must not use the value after a false result. p has to point at a U.
template <class U, class T>
bool emplace_read(Reader& r, void* p) {
  return read_json(r, static_cast<U*>(p)->template emplace<T>());
}

// Links a tag to its record table for writing and for the schema. Dataset handles use the same
// struct as blocks.
struct BlockVariant {
  std::string_view tag;
  const RecordDef* def;
};
// The order must be that of the alternatives in the variant, because put looks up the entry with
// v.index(). Index 2, for example, selects "chart" and kChart.
constexpr BlockVariant kBlockVariants[] = {{"text", &kText}, {"kpi", &kKpi}, {"chart", &kChart}, {"table", &kTable}};
// Reading picks the entry by tag and emplaces by type, so this array does not depend on the
// variant's order. Its tags still have to be the same strings as in kBlockVariants, or written
// blocks could not be read back.
constexpr json_io::Variant kBlockTags[] = {{"text", {}, emplace_read<Block, Text>},
                                           {"kpi", {}, emplace_read<Block, Kpi>},
                                           {"chart", {}, emplace_read<Block, Chart>},
                                           {"table", {}, emplace_read<Block, Table>}};

constexpr BlockVariant kHandleVariants[] = {
    {"perps", &kPerps}, {"candles", &kCandles},    {"funding", &kFunding}, {"positions", &kPositions},
    {"fills", &kFills}, {"fills_agg", &kFillsAgg}, {"panel", &kPanel}};
// The middle member is an alias, used only by fills_agg: "fillsAgg" is accepted on input, and the
// output says "fills_agg" because put takes the tag from kHandleVariants.
constexpr json_io::Variant kHandleTags[] = {{"perps", {}, emplace_read<DatasetHandle, Perps>},
                                            {"candles", {}, emplace_read<DatasetHandle, Candles>},
                                            {"funding", {}, emplace_read<DatasetHandle, Funding>},
                                            {"positions", {}, emplace_read<DatasetHandle, Positions>},
                                            {"fills", {}, emplace_read<DatasetHandle, Fills>},
                                            {"fills_agg", "fillsAgg", emplace_read<DatasetHandle, FillsAgg>},
                                            {"panel", {}, emplace_read<DatasetHandle, Panel>}};

// Each variant is expanded in place under oneOf instead of being registered as a definition of its
// own. The const tag in each makes at most one of them match. An empty description leaves the key
// out.
bj::value tagged_schema(Schema& s, std::span<const BlockVariant> variants, std::string_view description) {
  bj::object o;
  if (!description.empty()) o["description"] = description;
  bj::array one_of;
  for (const auto& v : variants) one_of.push_back(record_schema(s, *v.def, v.tag));
  o["oneOf"] = std::move(one_of);
  return o;
}

// ---- named types in the schema ----------------------------------------------------------------

bj::value build_backend(Schema&) {
  // The enum schemas are written by hand and not derived from the name arrays, so a backend added
  // to kBackendNames has to be added here as well.
  return bj::object{
      {"oneOf",
       bj::array{
           bj::object{{"type", "string"}, {"enum", bj::array{"echarts"}}},
           bj::object{{"description",
                       "Vega-Lite 在已知缺口里只中两条（原生支持 field_display_names，且 color\n放连续量时正确给出 "
                       "redblue + domainMid:0），报告场景更稳。"},
                      {"type", "string"},
                      {"const", "vegalite"}}}}};
}
bj::value build_agg_by(Schema&) {
  // Lists the names that are written; the alias "weekdayHour" is accepted by the reader but not
  // advertised.
  return bj::object{{"type", "string"}, {"enum", bj::array{"date", "coin", "weekday_hour"}}};
}
bj::value build_severity(Schema&) {
  return bj::object{
      {"oneOf", bj::array{bj::object{{"description", "图不能出。剔除该图并如实回报，**不出错图**。"},
                                     {"type", "string"},
                                     {"const", "error"}},
                          bj::object{{"description", "图能出但可能误导。"}, {"type", "string"}, {"const", "warn"}}}}};
}
bj::value build_encoding(Schema& s) {
  // Registers the record and gets back the value that refers to it. The title is set on this local
  // copy, so it labels this use only and leaves the shared definition as it is. get_object() does
  // not check the kind, so ref has to return an object.
  bj::value full = s.ref("EncodingSpec", [](Schema& s) { return record_schema(s, kEncodingSpec); });
  full.get_object()["title"] = "Full";
  return bj::object{
      {"anyOf", bj::array{bj::object{{"title", "Field"},
                                     {"description", "简写：`\"x\": \"coin\"` 等价于 `\"x\": { \"field\": \"coin\" }`"},
                                     {"type", "string"}},
                          std::move(full)}}};
}
bj::value build_semantic_entry(Schema& s) {
  // Same construction as build_encoding: a plain string or the annotated object, with the title
  // placed beside the reference.
  bj::value annotated = s.ref("SemanticAnnotation", [](Schema& s) { return record_schema(s, kAnnotation); });
  annotated.get_object()["title"] = "Annotated";
  return bj::object{{"anyOf", bj::array{bj::object{{"title", "Simple"}, {"type", "string"}}, std::move(annotated)}}};
}

// ---- schemas of the named types -------------------------------------------------------------

bj::value SchemaOf<Backend>::get(Schema& s) { return s.ref("Backend", build_backend); }
bj::value SchemaOf<AggBy>::get(Schema& s) { return s.ref("AggBy", build_agg_by); }
bj::value SchemaOf<Severity>::get(Schema& s) { return s.ref("Severity", build_severity); }
bj::value SchemaOf<Encoding>::get(Schema& s) { return s.ref("Encoding", build_encoding); }
bj::value SchemaOf<SemanticEntry>::get(Schema& s) { return s.ref("SemanticEntry", build_semantic_entry); }
// #Type turns the C++ type name into the definition name, so renaming a type also renames it in
// the published schema. The name stored in the RecordDef is not used for this.
#define QM_NAMED_RECORD_SCHEMA(Type, Def)                                 \
  bj::value SchemaOf<Type>::get(Schema& s) {                              \
    return s.ref(#Type, [](Schema& s) { return record_schema(s, Def); }); \
  }
QM_NAMED_RECORD_SCHEMA(Size, kSize)
QM_NAMED_RECORD_SCHEMA(EncodingSpec, kEncodingSpec)
QM_NAMED_RECORD_SCHEMA(SemanticAnnotation, kAnnotation)
QM_NAMED_RECORD_SCHEMA(ChartSpec, kChartSpec)
QM_NAMED_RECORD_SCHEMA(QuarnelSpec, kQuarnel)
QM_NAMED_RECORD_SCHEMA(KpiItem, kKpiItem)
QM_NAMED_RECORD_SCHEMA(Snapshot, kSnapshot)
QM_NAMED_RECORD_SCHEMA(Page, kPage)
QM_NAMED_RECORD_SCHEMA(ReportDoc, kReportDoc)
QM_NAMED_RECORD_SCHEMA(Finding, kFinding)
#undef QM_NAMED_RECORD_SCHEMA
bj::value SchemaOf<Block>::get(Schema& s) {
  // The empty third argument means that the Block definition has no description of its own; the
  // one in its Kpi variant comes from the record table.
  return s.ref("Block", [](Schema& s) { return tagged_schema(s, kBlockVariants, {}); });
}
bj::value SchemaOf<DatasetHandle>::get(Schema& s) {
  return s.ref("DatasetHandle", [](Schema& s) {
    // dataset_handle_schema repeats this sentence for its root, so a change of wording belongs in
    // both places.
    return tagged_schema(s, kHandleVariants, "取什么数据。变体由宿主解析，这里只描述意图。");
  });
}

}  // namespace

// ---- readers ------------------------------------------------------------------------------------

bool read_json(Reader& r, Backend& v) { return read_unit(r, v, kBackendNames); }
bool read_json(Reader& r, AggBy& v) { return read_unit(r, v, kAggByNames); }
bool read_json(Reader& r, Severity& v) { return read_unit(r, v, kSeverityNames); }
// From here on each overload pairs a type with its table. The address loses its type on the way,
// so a wrong table would still compile and then cast the object to another record. Check the pair
// when adding a line.
bool read_json(Reader& r, Size& v) { return read_record(r, &v, kSize); }
bool read_json(Reader& r, EncodingSpec& v) { return read_record(r, &v, kEncodingSpec); }
bool read_json(Reader& r, SemanticAnnotation& v) { return read_record(r, &v, kAnnotation); }
bool read_json(Reader& r, ChartSpec& v) { return read_record(r, &v, kChartSpec); }
bool read_json(Reader& r, QuarnelSpec& v) { return read_record(r, &v, kQuarnel); }
bool read_json(Reader& r, Perps& v) { return read_record(r, &v, kPerps); }
bool read_json(Reader& r, Candles& v) { return read_record(r, &v, kCandles); }
bool read_json(Reader& r, Funding& v) { return read_record(r, &v, kFunding); }
bool read_json(Reader& r, Positions& v) { return read_record(r, &v, kPositions); }
bool read_json(Reader& r, Fills& v) { return read_record(r, &v, kFills); }
bool read_json(Reader& r, FillsAgg& v) { return read_record(r, &v, kFillsAgg); }
bool read_json(Reader& r, Panel& v) { return read_record(r, &v, kPanel); }
bool read_json(Reader& r, KpiItem& v) { return read_record(r, &v, kKpiItem); }
bool read_json(Reader& r, Snapshot& v) { return read_record(r, &v, kSnapshot); }
bool read_json(Reader& r, Text& v) { return read_record(r, &v, kText); }
bool read_json(Reader& r, Kpi& v) { return read_record(r, &v, kKpi); }
bool read_json(Reader& r, Chart& v) { return read_record(r, &v, kChart); }
bool read_json(Reader& r, Table& v) { return read_record(r, &v, kTable); }
bool read_json(Reader& r, Page& v) { return read_record(r, &v, kPage); }
bool read_json(Reader& r, ReportDoc& v) { return read_record(r, &v, kReportDoc); }
bool read_json(Reader& r, Finding& v) { return read_record(r, &v, kFinding); }

bool read_json(Reader& r, Encoding& v) {
  // The forms are listed string first, object second, in the order of the anyOf in the schema.
  // "coin" suits the first and {"field":"coin"} the second. Each form emplaces its own
  // alternative, so the active one shows afterwards which was used.
  static constexpr json_io::ReadFn forms[] = {
      [](Reader& r, void* p) { return json_io::read_json(r, static_cast<Encoding*>(p)->emplace<std::string>()); },
      emplace_read<Encoding, EncodingSpec>};
  // Both objects are static because a constexpr description may only refer to storage with a
  // permanent address.
  static constexpr json_io::UntaggedUnion desc{"Encoding", forms};
  return json_io::read_untagged(r, &v, desc);
}

bool read_json(Reader& r, SemanticEntry& v) {
  // The string form emplaces and reads the plain type name; the object form goes through the
  // annotation table, where "semanticType" is required.
  static constexpr json_io::ReadFn forms[] = {
      [](Reader& r, void* p) { return json_io::read_json(r, static_cast<SemanticEntry*>(p)->emplace<std::string>()); },
      emplace_read<SemanticEntry, SemanticAnnotation>};
  static constexpr json_io::UntaggedUnion desc{"SemanticEntry", forms};
  return json_io::read_untagged(r, &v, desc);
}

bool read_json(Reader& r, Block& v) {
  // "kind" is also spelled out in write_tagged and record_schema. The three have to agree, or
  // written blocks would neither match the schema nor read back.
  static constexpr json_io::TaggedUnion desc{"Block", "kind", kBlockTags};
  return json_io::read_internally_tagged(r, &v, desc);
}

bool read_json(Reader& r, DatasetHandle& v) {
  static constexpr json_io::TaggedUnion desc{"DatasetHandle", "kind", kHandleTags};
  return json_io::read_internally_tagged(r, &v, desc);
}

// ---- writers ------------------------------------------------------------------------------------

namespace {
void put(Writer& w, const Size& v) { write_record(w, &v, kSize); }
void put(Writer& w, const EncodingSpec& v) { write_record(w, &v, kEncodingSpec); }
// Keeps the form in which the value was given: the shorthand "coin" is written as a string again
// and is not expanded to {"field":"coin"}. With only two alternatives, the else branch must hold
// an EncodingSpec.
void put(Writer& w, const Encoding& v) {
  if (const auto* s = std::get_if<std::string>(&v)) {
    w.string(*s);
  } else {
    put(w, std::get<EncodingSpec>(v));
  }
}
void put(Writer& w, const SemanticAnnotation& v) { write_record(w, &v, kAnnotation); }
// As with Encoding, a simple entry stays a string and an annotated one becomes an object.
void put(Writer& w, const SemanticEntry& v) {
  if (const auto* s = std::get_if<std::string>(&v)) {
    w.string(*s);
  } else {
    put(w, std::get<SemanticAnnotation>(v));
  }
}
void put(Writer& w, const ChartSpec& v) { write_record(w, &v, kChartSpec); }
void put(Writer& w, const QuarnelSpec& v) { write_record(w, &v, kQuarnel); }
void put(Writer& w, const DatasetHandle& v) {
  // The index picks the tag and table, while std::visit supplies the address of the active
  // alternative. Both come from the same v, so table and object match as long as kHandleVariants
  // follows the variant's order.
  const auto& variant = kHandleVariants[v.index()];
  std::visit([&](const auto& h) { write_tagged(w, variant.tag, &h, *variant.def); }, v);
}
void put(Writer& w, const KpiItem& v) { write_record(w, &v, kKpiItem); }
void put(Writer& w, const Snapshot& v) { write_record(w, &v, kSnapshot); }
void put(Writer& w, const Block& v) {
  // A block that holds a Table has index 3, which gives the tag "table" and the table kTable for
  // the object that visit passes in.
  const auto& variant = kBlockVariants[v.index()];
  std::visit([&](const auto& b) { write_tagged(w, variant.tag, &b, *variant.def); }, v);
}
void put(Writer& w, const Page& v) { write_record(w, &v, kPage); }
void put(Writer& w, const ReportDoc& v) { write_record(w, &v, kReportDoc); }
void put(Writer& w, const Finding& v) { write_record(w, &v, kFinding); }

json_io::JsonValue parsed(const std::string& text) {
  // Text this module has just written: it always parses.
  return json_io::JsonValue(bj::parse(text));
}

// Containers that a chart's properties stand inside once written: the document, "pages",
// a page, "blocks", a block, "quarnel" and "chart_spec".
constexpr int kChartPropertiesNesting = 7;

}  // namespace

// The returned view points at a string literal, so it stays valid for the whole run. The value
// must be a declared enumerator, as the index is not checked against the array.
std::string_view to_string(Backend b) { return kBackendNames[static_cast<std::size_t>(b)].name; }
std::string_view to_string(AggBy b) { return kAggByNames[static_cast<std::size_t>(b)].name; }
std::string_view to_string(Severity s) { return kSeverityNames[static_cast<std::size_t>(s)].name; }

// Checks the charts before anything is written, so a refused document yields an error and no
// partial text. A chart_spec stands seven containers deep, so properties may nest up to max_depth
// - 7 levels. That brings the whole document to max_depth at most along this path, the limit that
// read_report_doc applies.
std::expected<std::string, std::string> to_json(const ReportDoc& doc) {
  for (const auto& page : doc.pages) {
    for (const auto& block : page.blocks) {
      const auto* chart = std::get_if<Chart>(&block);
      // The order of the tests matters: chart is null for the other block kinds, and
      // chart_properties may be unset, so both are tested before get() is called.
      if (chart && chart->quarnel.chart_spec.chart_properties &&
          detail::nesting_exceeds(chart->quarnel.chart_spec.chart_properties->get(),
                                  json_io::max_depth - kChartPropertiesNesting))
        return std::unexpected(std::string(detail::kRecursionLimit));
    }
  }
  std::string out;
  // The writer fills out by reference, so the string has to be declared first and outlive it.
  Writer w(out);
  put(w, doc);
  return out;
}

// These expose the internal put overloads to other code with a Writer of its own, so that a
// handle, item or finding can be embedded in a larger JSON text under the same table rules.
void write_json(Writer& w, const DatasetHandle& handle) { put(w, handle); }
void write_json(Writer& w, const KpiItem& item) { put(w, item); }
void write_json(Writer& w, const Finding& finding) { put(w, finding); }

std::string to_json(const DatasetHandle& handle) {
  std::string out;
  Writer w(out);
  put(w, handle);
  return out;
}

std::string to_json(const Finding& finding) {
  std::string out;
  Writer w(out);
  put(w, finding);
  return out;
}

// Goes through text instead of building the value directly. The result thus follows the field
// tables exactly, including key order and left-out optionals, at the cost of one write and one
// parse.
json_io::JsonValue to_value(const KpiItem& item) {
  std::string out;
  Writer w(out);
  put(w, item);
  return parsed(out);
}

json_io::JsonValue to_value(const Finding& finding) { return parsed(to_json(finding)); }

// ---- reading entry points -------------------------------------------------------------------------

std::expected<ReportDoc, std::string> read_report_doc(const boost::json::value& value) {
  // Measures the depth before conversion starts, because from_value descends into nested input
  // through the readers. Too deep a value comes back as the recursion-limit message, not as an
  // exception.
  if (detail::nesting_exceeds(value, json_io::max_depth)) return std::unexpected(std::string(detail::kRecursionLimit));
  auto doc = json_io::from_value<ReportDoc>(value);
  // Only the message of the reading error is passed on. It is moved out, which is fine since doc
  // is dropped right after.
  if (!doc) return std::unexpected(std::move(doc.error().message));
  return std::move(*doc);
}

std::expected<DatasetHandle, std::string> read_dataset_handle(const boost::json::value& value) {
  // The handle is the root here, so it gets the full max_depth.
  if (detail::nesting_exceeds(value, json_io::max_depth)) return std::unexpected(std::string(detail::kRecursionLimit));
  auto handle = json_io::from_value<DatasetHandle>(value);
  if (!handle) return std::unexpected(std::move(handle.error().message));
  return std::move(*handle);
}

// ---- schema entry points ----------------------------------------------------------------------------

namespace {
// root must run before defs() is moved from, because building the body is what registers the
// definitions it refers to. Each call starts with its own Schema, so nothing leaks from one
// document into another. The body must be an object, as get_object() does not check.
json_io::JsonValue whole_schema(std::string_view title, bj::value (*root)(Schema&)) {
  Schema s;
  bj::value body = root(s);
  return schema::to_value(schema::root(title, std::move(body.get_object()), std::move(s.defs())));
}
}  // namespace

json_io::JsonValue schema_definitions() {
  Schema s;
  // The returned references are dropped; the calls are made for the definitions they register in
  // s. Naming each type here keeps the set complete without relying on reachability: no table of
  // the report leads to Finding, for example, so ReportDoc alone would not bring it in.
  SchemaOf<ReportDoc>::get(s);
  SchemaOf<Page>::get(s);
  SchemaOf<Block>::get(s);
  SchemaOf<KpiItem>::get(s);
  SchemaOf<Snapshot>::get(s);
  SchemaOf<Finding>::get(s);
  SchemaOf<Severity>::get(s);
  SchemaOf<QuarnelSpec>::get(s);
  SchemaOf<ChartSpec>::get(s);
  SchemaOf<Size>::get(s);
  SchemaOf<Encoding>::get(s);
  SchemaOf<EncodingSpec>::get(s);
  SchemaOf<Backend>::get(s);
  SchemaOf<DatasetHandle>::get(s);
  SchemaOf<AggBy>::get(s);
  SchemaOf<SemanticEntry>::get(s);
  SchemaOf<SemanticAnnotation>::get(s);
  // Returns the bare map of definitions, without the title and root body that whole_schema adds.
  return json_io::JsonValue(bj::value(std::move(s.defs())));
}

json_io::JsonValue report_doc_schema() {
  // Calls record_schema directly instead of SchemaOf<ReportDoc>::get, so the root holds the
  // properties themselves and not just a reference to a definition.
  return whole_schema("ReportDoc", [](Schema& s) { return record_schema(s, kReportDoc); });
}

json_io::JsonValue dataset_handle_schema() {
  // Same approach for the union: the oneOf stands at the root. Named types used by the variants,
  // such as AggBy in fills_agg, end up among the definitions.
  return whole_schema("DatasetHandle", [](Schema& s) {
    return tagged_schema(s, kHandleVariants, "取什么数据。变体由宿主解析，这里只描述意图。");
  });
}

}  // namespace vorn_mcp::modules::report::doc
