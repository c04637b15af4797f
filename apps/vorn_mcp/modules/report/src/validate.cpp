// Chart-type normalisation, the checks of every chart against the resolved datasets, and
// removal of the charts that failed. Every step is a single pass over the document with map
// and set lookups, so a hostile document of the largest accepted size stays cheap.
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <vorn_mcp/report_doc.hpp>

namespace vorn_mcp::modules::report::doc {
namespace {

// One row of the whitelist. A new type needs all three parts: validate looks a chart up by `name`,
// normalisation by `key`, and the encodings are checked against `channels`.
struct ChartType {
  std::string_view name;
  std::string_view key;  // the normalisation key of the name
  // Matched by exact, case-sensitive text, and listed in this order when a channel is refused.
  std::initializer_list<std::string_view> channels;
};

// Order matters: normalisation tries the rows in this order and messages list them so.
const std::array<ChartType, 13> kChartTypes{{
    {"Line Chart", "linechart", {"x", "y", "color", "opacity", "column", "row"}},
    {"Area Chart", "areachart", {"x", "y", "color", "opacity", "column", "row"}},
    {"Bar Chart", "barchart", {"x", "y", "color", "opacity", "column", "row"}},
    {"Grouped Bar Chart", "groupedbarchart", {"x", "y", "group", "color", "column", "row"}},
    {"Stacked Bar Chart", "stackedbarchart", {"x", "y", "color", "column", "row"}},
    {"Heatmap", "heatmap", {"x", "y", "color", "column", "row"}},
    {"Scatter Plot", "scatterplot", {"x", "y", "color", "size", "opacity", "column", "row"}},
    {"Regression", "regression", {"x", "y", "size", "color", "column", "row"}},
    {"Boxplot", "boxplot", {"x", "y", "color", "opacity", "column", "row"}},
    {"Histogram", "histogram", {"x", "color", "column", "row"}},
    {"Waterfall Chart", "waterfallchart", {"x", "y", "color", "column", "row"}},
    {"Candlestick Chart", "candlestickchart", {"x", "open", "high", "low", "close", "column", "row"}},
    {"Pie Chart", "piechart", {"size", "color", "column", "row"}},
}};

// Consulted when no full key matched. The left side is compared with a normalised key, so it must
// be lower case without spaces or signs; the right side must be a name from kChartTypes. "K-Line"
// has the key "kline" and becomes "Candlestick Chart".
constexpr std::pair<std::string_view, std::string_view> kChartTypeAliases[] = {
    {"bar", "Bar Chart"},
    {"pie", "Pie Chart"},
    {"line", "Line Chart"},
    {"area", "Area Chart"},
    {"kline", "Candlestick Chart"},
    {"candle", "Candlestick Chart"},
    {"candlestick", "Candlestick Chart"},
    {"scatter", "Scatter Plot"},
    {"waterfall", "Waterfall Chart"},
    {"groupedbar", "Grouped Bar Chart"},
    {"stackedbar", "Stacked Bar Chart"},
};

// Declaring a semantic type outside this list is an error, which gets the chart dropped.
// semantic_for_field and auto_domain spell type names of their own, and those have to appear here
// too.
constexpr std::string_view kVocabulary[] = {"DateTime",
                                            "Date",
                                            "Time",
                                            "YearMonth",
                                            "Month",
                                            "Day",
                                            "Hour",
                                            "Duration",
                                            "ID",
                                            "Name",
                                            "Category",
                                            "Direction",
                                            "Status",
                                            "Rank",
                                            "Price",
                                            "Quantity",
                                            "Amount",
                                            "Profit",
                                            "Number",
                                            "Count",
                                            "Score",
                                            "Percentage",
                                            "PercentageChange",
                                            "Correlation"};
// A subset of kVocabulary: the types validate refuses on the color channel of an ECharts chart. A
// new type that measures a magnitude belongs in both lists.
constexpr std::string_view kContinuous[] = {"Price", "Quantity", "Amount",     "Profit",           "Number",
                                            "Count", "Score",    "Percentage", "PercentageChange", "Correlation"};

// A linear search with exact comparison, meant for the short fixed lists in this file.
template <class Range>
bool contains(const Range& range, std::string_view s) {
  for (std::string_view e : range) {
    if (e == s) return true;
  }
  return false;
}

// ASCII letters and digits of `s` in order, letters lower-cased; everything else dropped.
std::string normalisation_key(std::string_view s) {
  // The ranges are spelled out for ASCII, so the locale plays no part and every byte of a
  // non-ASCII character is dropped. A name with no ASCII letter or digit gives an empty key, which
  // matches no row and no alias.
  std::string key;
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') {
      key += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      key += c;
    }
  }
  return key;
}

// Compares the display name and not the key, so "line chart" is not found unless
// normalize_chart_types has run first. The pointer refers to the static table and needs no
// release.
const ChartType* find_chart_type(std::string_view name) {
  for (const auto& t : kChartTypes) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

template <class Range>
std::string joined(const Range& items, std::string_view separator) {
  std::string out;
  // A flag and not a test for empty output, so that an empty first item still gets its separator:
  // "" and "a" joined by ", " give ", a".
  bool first = true;
  for (std::string_view s : items) {
    if (!first) out += separator;
    out += s;
    first = false;
  }
  return out;
}

std::string all_chart_type_names() {
  std::string out;
  for (const auto& t : kChartTypes) {
    // Testing for empty output is enough here, since no chart type has an empty name.
    if (!out.empty()) out += " / ";
    out += t.name;
  }
  return out;
}

// Fills the {} of `pattern` in order.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  // Inserted values are not scanned again, so a field that is itself named "{}" cannot take the
  // place of a later value. Placeholders beyond the last value stay in the text as they are, and
  // surplus values are ignored.
  auto it = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && it != values.end()) {
      out += *it++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// The patterns are filled by position, so the order of the values at each `fill` call counts:
// kUnknownSemanticType takes the type and then the field, while kContinuousColour takes the field
// and then the type.
constexpr std::string_view kUnknownChartType = "图表类型 \"{}\" 不在白名单。可选：{}";
constexpr std::string_view kNoDataset = "数据句柄 \"{}\" 没有对应数据集";
constexpr std::string_view kChannelRefused = "\"{}\" 不接受 {} 通道，只接受：{}";
constexpr std::string_view kNoSuchField = "{} 引用了不存在的字段 \"{}\"。可用字段：{}";
constexpr std::string_view kSortByField =
    "sortBy 必须填通道名（如 \"y\"），不能填字段名 \"{}\"；填字段名 Quarnel 不报错但排序不生效";
constexpr std::string_view kNoSemanticType = "字段 \"{}\" 没有声明语义类型，Quarnel 会靠猜";
constexpr std::string_view kUnknownSemanticType = "语义类型 \"{}\" 不认识（字段 {}）";
constexpr std::string_view kContinuousColour =
    "ECharts 后端不能把连续量 \"{}\"({}) 放到 color 通道：会被当成分类量按序发色，颜色不代表大小。去掉 color "
    "通道，或改用 vegalite 后端";
constexpr std::string_view kNoDisplayName = "字段 \"{}\" 没有 field_display_names，轴标题会显示英文字段名";

}  // namespace

// An exact, case-sensitive lookup: "closedPnl" gives Profit, "ClosedPnl" gives nothing. The first
// row that lists the field wins, so a name belongs in one row. The returned view refers to a
// string literal and stays valid.
std::optional<std::string_view> semantic_for_field(std::string_view field) {
  struct Row {
    std::string_view type;
    std::initializer_list<std::string_view> fields;
  };
  static const Row kRows[] = {
      {"Price",
       {"px", "low", "open", "high", "close", "avgPx", "markPx", "entryPx", "buyAvgPx", "sellAvgPx", "liquidationPx"}},
      {"Quantity",
       {"sz", "szi", "size", "buySz", "netSz", "sellSz", "volume", "signedSz", "endPosition", "startPosition"}},
      {"Amount",
       {"fee", "notional", "volume24h", "marginUsed", "buyNotional", "sellNotional", "openInterest", "positionValue"}},
      {"Profit", {"pnl", "closedPnl", "unrealizedPnl"}},
      {"PercentageChange", {"roe", "roePct", "funding", "change24h", "fundingRate"}},
      {"Count", {"trades", "orderCount", "takerTrades", "makerTrades"}},
      {"Number", {"leverage"}},
      {"Category", {"dir", "coin", "weekday"}},
      {"Direction", {"side"}},
      {"DateTime", {"time", "lastTime", "timestamp", "firstTime"}},
      {"Date", {"date"}},
      {"Hour", {"hour"}},
  };
  for (const auto& row : kRows) {
    if (contains(row.fields, field)) return row.type;
  }
  return std::nullopt;
}

// Rewrites loose spellings to the names that validate and auto_domain compare exactly:
// "line-chart" has the key "linechart" and becomes "Line Chart". Running it a second time changes
// nothing.
void normalize_chart_types(ReportDoc& doc) {
  for (auto& page : doc.pages) {
    for (auto& block : page.blocks) {
      auto* chart = std::get_if<Chart>(&block);
      if (!chart) continue;
      std::string& type = chart->quarnel.chart_spec.chart_type;
      const std::string key = normalisation_key(type);
      std::string_view target;
      for (const auto& t : kChartTypes) {
        if (t.key == key) {
          target = t.name;
          break;
        }
      }
      // Full keys are tried first and aliases second. When neither matches, the type is left as it
      // was written, so that validate can quote it in its error.
      if (target.empty()) {
        for (const auto& [alias, name] : kChartTypeAliases) {
          if (alias == key) {
            target = name;
            break;
          }
        }
      }
      if (!target.empty() && target != type) type = target;
    }
  }
}

// Collects findings and leaves the document alone; drop_failed acts on them afterwards. `columns`
// needs an entry for each resolved dataset, even one without fields, because a missing entry is
// reported as a missing dataset.
std::vector<Finding> validate(const ReportDoc& doc, const ColumnMap& columns) {
  std::vector<Finding> out;
  // The list of a dataset's fields goes into every message about a missing field; it is
  // built once per dataset.
  std::map<std::string_view, std::string> field_lists;
  for (std::size_t p = 0; p < doc.pages.size(); ++p) {
    const Page& page = doc.pages[p];
    for (std::size_t b = 0; b < page.blocks.size(); ++b) {
      const auto* chart = std::get_if<Chart>(&page.blocks[b]);
      if (!chart) continue;
      const ChartSpec& chart_def = chart->quarnel.chart_spec;
      // Records the page's id and its position: the id can be shown in messages, the position
      // finds the page even when ids repeat. Both indices hold only until blocks or pages are
      // moved or removed.
      auto finding = [&](Severity severity, std::string message) {
        out.push_back(Finding{page.id, b, chart->data_ref, chart_def.chart_type, severity, std::move(message), p});
      };
      const ChartType* type = find_chart_type(chart_def.chart_type);
      // Without a known type there is no channel list to check against, so this one error stands
      // for the whole chart. The same goes for a missing dataset below, which leaves no fields to
      // compare.
      if (!type) {
        finding(Severity::Error, fill(kUnknownChartType, {chart_def.chart_type, all_chart_type_names()}));
        continue;
      }
      const auto dataset = columns.find(chart->data_ref);
      if (dataset == columns.end()) {
        finding(Severity::Error, fill(kNoDataset, {chart->data_ref}));
        continue;
      }
      const auto& fields = dataset->second;
      const auto& semantic = chart->quarnel.semantic_types;
      const auto& display = chart->quarnel.field_display_names;
      for (const auto& [channel, encoding] : chart_def.encodings) {
        // A refused channel does not end the checks, so one call brings every reason to light. A
        // Pie Chart with a "y" channel is told that it accepts size, color, column, row.
        if (!contains(type->channels, channel))
          finding(Severity::Error, fill(kChannelRefused, {type->name, channel, joined(type->channels, ", ")}));
        const std::string_view field = encoding_field(encoding);
        if (!field.empty() && !fields.contains(field)) {
          // try_emplace tells whether the entry is new, so the list is joined at the first missing
          // field and reused after that. The key is a view into `columns`, which outlives this
          // map.
          auto [list, fresh] = field_lists.try_emplace(dataset->first);
          if (fresh) list->second = joined(fields, ", ");
          finding(Severity::Error, fill(kNoSuchField, {channel, field, list->second}));
        }
        // `sort_by` has to name a channel that this chart encodes. A field name such as "pnl" is
        // refused, and so is a real channel that the chart does not use.
        if (const auto* full = std::get_if<EncodingSpec>(&encoding);
            full && full->sort_by && !chart_def.encodings.contains(*full->sort_by))
          finding(Severity::Error, fill(kSortByField, {*full->sort_by}));
        // An encoding without a field has had its channel and its sorting checked above; what
        // follows needs a field name.
        if (field.empty()) continue;
        const auto entry = semantic.find(std::string(field));
        // A type that was not declared is a warning and the chart stays, whereas a declared type
        // outside the vocabulary is an error.
        if (entry == semantic.end()) {
          finding(Severity::Warn, fill(kNoSemanticType, {field}));
        } else {
          const std::string_view semantic_type = semantic_type_of(entry->second);
          if (!contains(kVocabulary, semantic_type))
            finding(Severity::Error, fill(kUnknownSemanticType, {semantic_type, field}));
          // The same field passes on another channel, or on color with another backend.
          if (channel == "color" && chart->backend == Backend::Echarts && contains(kContinuous, semantic_type))
            finding(Severity::Error, fill(kContinuousColour, {field, semantic_type}));
        }
        if (!display.contains(std::string(field))) finding(Severity::Warn, fill(kNoDisplayName, {field}));
      }
    }
  }
  return out;
}

// Removes the charts that have an error finding and returns how many went. The findings name
// blocks by index, so they must come from the document as it stands now, before anything is
// removed. Two errors on one chart count once, because the sets merge them.
std::size_t ReportDoc::drop_failed(const std::vector<Finding>& findings) {
  // Findings from `validate` know the page's position; others name the page by its id,
  // which may stand on several pages.
  std::set<std::pair<std::size_t, std::size_t>> by_position;
  std::set<std::pair<std::string_view, std::size_t>> by_id;
  for (const auto& f : findings) {
    // Warnings do not cost a chart its place, so a mixed list from `validate` may be passed as it
    // is.
    if (f.severity != Severity::Error) continue;
    if (f.page_position != kNoPagePosition) {
      by_position.emplace(f.page_position, f.block);
    } else {
      by_id.emplace(f.page, f.block);
    }
  }
  std::size_t removed = 0;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    Page& page = pages[p];
    // Compacts in place, keeping the order of what stays; indices are those before removal.
    std::size_t kept = 0;
    // `b` reads and `kept` writes, and `kept` never runs ahead of `b`. With three blocks and a
    // chart dropped at index 1, block 2 moves into slot 1 and the last slot is erased below.
    for (std::size_t b = 0; b < page.blocks.size(); ++b) {
      const bool named = by_position.contains({p, b}) || (!by_id.empty() && by_id.contains({page.id, b}));
      // A finding that points at a block other than a chart removes nothing.
      if (named && std::holds_alternative<Chart>(page.blocks[b])) {
        ++removed;
        continue;
      }
      // Both indices are equal until something is removed, and the test avoids moving a block onto
      // itself.
      if (kept != b) page.blocks[kept] = std::move(page.blocks[b]);
      ++kept;
    }
    // The page itself stays even when no block is left, so page positions remain the same
    // throughout.
    page.blocks.erase(page.blocks.begin() + static_cast<std::ptrdiff_t>(kept), page.blocks.end());
  }
  return removed;
}

}  // namespace vorn_mcp::modules::report::doc
