#pragma once
// The chart report document that a model writes: pages of text, key figures, charts and
// tables over named datasets. Each record has one field table that drives its reader, its
// writer and its JSON Schema. Documents are outside input: every text in them is data, and
// reading, writing and checking are linear (or n log n) in the document.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <json_io/value.hpp>

namespace boost::json {
class value;
}
namespace json_io {
class Writer;
}

namespace vorn_mcp::modules::report::doc {

// ---- chart specifications -----------------------------------------------------------------

// The drawing library a chart is written for; it decides which checks apply.
enum class Backend : std::uint8_t { Echarts, Vegalite };

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// Every value is passed to the chart grammar as written.
struct EncodingSpec {
  std::optional<std::string> field;
  std::optional<std::string> type;
  std::optional<std::string> aggregate;
  std::optional<std::string> sort_by;  // a channel name of the same chart
  std::optional<std::string> sort_order;
  std::optional<std::string> scheme;
  bool operator==(const EncodingSpec&) const = default;
};

// A bare field name (written back as a string) or the full form.
using Encoding = std::variant<std::string, EncodingSpec>;

// The field an encoding shows; empty when the full form names none.
std::string_view encoding_field(const Encoding& e);

struct SemanticAnnotation {
  std::string semantic_type;
  std::optional<std::pair<double, double>> intrinsic_domain;  // minimum, maximum
  std::optional<std::string> unit;
  std::optional<std::vector<std::string>> sort_order;
  bool operator==(const SemanticAnnotation&) const = default;
};

// A bare semantic type name (written back as a string) or an annotation.
using SemanticEntry = std::variant<std::string, SemanticAnnotation>;

std::string_view semantic_type_of(const SemanticEntry& e);

struct ChartSpec {
  std::string chart_type;
  std::map<std::string, Encoding> encodings;  // by channel name
  std::optional<Size> base_size;
  std::optional<Size> canvas_size;
  std::optional<json_io::JsonValue> chart_properties;  // taken and written unchanged
  bool operator==(const ChartSpec&) const = default;
};

struct QuarnelSpec {
  std::map<std::string, SemanticEntry> semantic_types;  // by field name
  std::map<std::string, std::string> field_display_names;
  ChartSpec chart_spec;
  bool operator==(const QuarnelSpec&) const = default;
};

// ---- dataset handles ----------------------------------------------------------------------

enum class AggBy : std::uint8_t { Date, Coin, WeekdayHour };

struct Perps {
  std::optional<std::uint32_t> limit;
  bool operator==(const Perps&) const = default;
};
struct Candles {
  std::string coin;
  std::optional<std::string> interval;
  std::optional<std::uint32_t> days;
  bool operator==(const Candles&) const = default;
};
struct Funding {
  std::vector<std::string> coins;
  std::optional<std::uint32_t> days;
  bool operator==(const Funding&) const = default;
};
struct Positions {
  std::string address;
  bool operator==(const Positions&) const = default;
};
struct Fills {
  std::string address;
  std::optional<std::string> coin;
  std::optional<std::uint32_t> days;
  bool operator==(const Fills&) const = default;
};
struct FillsAgg {
  std::string address;
  std::optional<std::string> coin;
  AggBy by = AggBy::Date;
  std::optional<std::uint32_t> days;
  bool operator==(const FillsAgg&) const = default;
};
struct Panel {
  std::string panel;
  bool operator==(const Panel&) const = default;
};

// What data a report wants; the host turns it into rows.
using DatasetHandle = std::variant<Perps, Candles, Funding, Positions, Fills, FillsAgg, Panel>;

// The semantic type suggested for a column by its exact name, or none.
std::optional<std::string_view> semantic_for_field(std::string_view field);

// ---- the document -------------------------------------------------------------------------

struct KpiItem {
  std::string label;
  std::string metric;
  std::optional<std::string> unit;
  std::optional<std::string> value;  // filled by the host
  std::optional<std::string> tone;
  bool operator==(const KpiItem&) const = default;
};

struct Snapshot {
  std::string account;
  std::string network;
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::optional<std::string> rel;
  bool operator==(const Snapshot&) const = default;
};

struct Text {
  std::string body;
  bool operator==(const Text&) const = default;
};
struct Kpi {
  std::vector<KpiItem> items;
  bool operator==(const Kpi&) const = default;
};
struct Chart {
  std::optional<std::string> caption;
  std::string data_ref;
  Backend backend = Backend::Echarts;
  QuarnelSpec quarnel;
  bool operator==(const Chart&) const = default;
};
struct Table {
  std::string data_ref;
  std::vector<std::string> columns;
  std::optional<std::uint32_t> limit;
  bool operator==(const Table&) const = default;
};

using Block = std::variant<Text, Kpi, Chart, Table>;

struct Page {
  std::string id;
  std::string title;
  std::vector<Block> blocks;  // a block's position here is its block index
  bool operator==(const Page&) const = default;
};

enum class Severity : std::uint8_t { Error, Warn };

// Position of a page that a finding does not know.
inline constexpr std::size_t kNoPagePosition = static_cast<std::size_t>(-1);

// One problem of one chart.
struct Finding {
  std::string page;  // the page's id
  std::size_t block = 0;
  std::string data_ref;
  std::string chart_type;
  Severity severity = Severity::Error;
  std::string message;
  // Position of the page in the validated document (not part of the JSON): ids need not be
  // unique, positions are.
  std::size_t page_position = kNoPagePosition;
  bool operator==(const Finding&) const = default;
};

struct ReportDoc {
  std::uint32_t schema_version = 1;
  std::string title;
  std::optional<std::string> subtitle;
  std::optional<std::int64_t> generated_at;  // set by the rendering side
  std::optional<Snapshot> snapshot;
  std::map<std::string, DatasetHandle> datasets;
  std::vector<Page> pages;
  bool operator==(const ReportDoc&) const = default;

  // Removes every chart block that an "error" finding names and returns how many went. A
  // finding that knows its page position removes only on that page; one that does not
  // removes on every page with its id.
  std::size_t drop_failed(const std::vector<Finding>& findings);
};

// ---- reading, writing, schema -------------------------------------------------------------

// The document or dataset handle in `value`, or the text of the first error (no position).
[[nodiscard]] std::expected<ReportDoc, std::string> read_report_doc(const boost::json::value& value);
[[nodiscard]] std::expected<DatasetHandle, std::string> read_dataset_handle(const boost::json::value& value);

std::string_view to_string(Backend b);
std::string_view to_string(AggBy b);
std::string_view to_string(Severity s);

// Compact JSON in table key order. A document whose chart properties nest deeper than the
// parser accepts is refused ("recursion limit exceeded").
[[nodiscard]] std::expected<std::string, std::string> to_json(const ReportDoc& doc);
void write_json(json_io::Writer& w, const DatasetHandle& handle);
void write_json(json_io::Writer& w, const KpiItem& item);
void write_json(json_io::Writer& w, const Finding& finding);
std::string to_json(const DatasetHandle& handle);
std::string to_json(const Finding& finding);
json_io::JsonValue to_value(const KpiItem& item);
json_io::JsonValue to_value(const Finding& finding);

// JSON Schema (draft 2020-12). `schema_definitions` holds one definition per named type
// (ReportDoc, Page, Block, KpiItem, Snapshot, Finding, Severity, QuarnelSpec, ChartSpec,
// Size, Encoding, EncodingSpec, Backend, DatasetHandle, AggBy, SemanticEntry,
// SemanticAnnotation), which refer to each other as "#/$defs/<name>".
json_io::JsonValue schema_definitions();
// A whole schema: the root type inline, the definitions it uses under "$defs".
json_io::JsonValue report_doc_schema();
json_io::JsonValue dataset_handle_schema();

// ---- normalisation and validation ---------------------------------------------------------

// For each resolved dataset name, its column names.
using ColumnMap = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;

// Rewrites loosely written chart types ("line", "scatter plot", "K-Line") to their
// canonical names; what matches nothing is left for `validate`.
void normalize_chart_types(ReportDoc& doc);

// Every problem of every chart, per chart in channel-name order.
std::vector<Finding> validate(const ReportDoc& doc, const ColumnMap& columns);

}  // namespace vorn_mcp::modules::report::doc
