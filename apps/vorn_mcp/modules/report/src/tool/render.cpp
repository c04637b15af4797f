// Rendering a report into one self-contained page, and fitting value-axis domains to the data.
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include <boost/json.hpp>

#include <json_io/write.hpp>
#include <vorn_mcp/report.hpp>

#include "../embedded_rows.hpp"

namespace vorn_mcp::modules::report {

namespace bj = boost::json;
using namespace doc;

namespace {

// `i` is not checked, so it has to be a row of the embedded table. The three accessors below pass
// 0, 1 and 2, which ties them to the order of that table.
std::string_view row_text(std::size_t i) {
  const auto& r = detail::kPageRows[i];
  // Every embedded file is followed by one terminating byte that is not part of it.
  return {reinterpret_cast<const char*>(r.begin), static_cast<std::size_t>(r.end - r.begin)};
}

// The view points into the block, so it holds only while the document stays unchanged;
// page_payload collects such views in a set.
std::optional<std::string_view> data_ref_of(const Block& b) {
  if (const auto* c = std::get_if<Chart>(&b)) return c->data_ref;
  if (const auto* t = std::get_if<Table>(&b)) return t->data_ref;
  return std::nullopt;
}

// A number inside a string, such as "3.5", is not converted, so auto_domain passes over that row.
std::optional<double> number_of(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::int64: return static_cast<double>(v.get_int64());
    case bj::kind::uint64: return static_cast<double>(v.get_uint64());
    case bj::kind::double_: return v.get_double();
    default: return std::nullopt;
  }
}

// Used for the record text; the domain itself keeps full precision. snprintf cuts a longer result
// at 63 characters.
std::string fixed4(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

// Replaces every "<", U+2028 and U+2029 by its \u escape; the JSON stays the same value and
// can no longer end the script element that holds it. Text with none of them is handed back
// as it is (a page's payload runs to megabytes).
std::string escape_payload(std::string&& text) {
  const std::string_view json = text;
  // 0xE2 is the first byte of U+2028 and U+2029 in UTF-8 (E2 80 A8 and E2 80 A9), so a text with
  // neither that byte nor "<" cannot hold any of the three.
  if (json.find_first_of("<\xE2") == std::string_view::npos) return std::move(text);
  std::string out;
  out.reserve(json.size() + json.size() / 64);
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = json.find_first_of("<\xE2", from);
    if (at == std::string_view::npos) break;
    out.append(json, from, at - from);
    if (json[at] == '<') {
      out += "\\u003c";
      from = at + 1;
    } else if (at + 2 < json.size() && json[at + 1] == '\x80' && (json[at + 2] == '\xA8' || json[at + 2] == '\xA9')) {
      out += json[at + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      from = at + 3;
    } else {
      // Some other character that starts with 0xE2, such as the arrow U+2192 (E2 86 92): this byte
      // goes out as it is, and the next append brings the rest.
      out += json[at];
      from = at + 1;
    }
  }
  out.append(json, from);
  return out;
}

}  // namespace

std::string_view echarts_library() { return row_text(0); }
std::string_view quarnel_library() { return row_text(1); }
std::string_view page_template() { return row_text(2); }

std::string RenderError::message() const {
  if (kind == Kind::MissingSlot) return "报告模板缺少占位符 " + detail;
  return "报告序列化失败: " + detail;
}

// Works field by field and changes `doc` in place, so it has to run before render. For values from
// 100 to 110 the spread is 10, 10 / 110 is under 0.4, the margin is 0.8 and the domain becomes
// [99.2, 110.8]. The returned lines describe the rewrites.
std::vector<std::string> auto_domain(ReportDoc& doc, const Datasets& datasets) {
  static const std::set<std::string_view> kQualifying = {"Candlestick Chart", "Scatter Plot", "Line Chart",
                                                         "Area Chart", "Regression"};
  static const std::set<std::string_view> kBaselined = {"Quantity", "Number", "Amount", "Price"};
  static constexpr std::string_view kChannels[] = {"y", "x", "open", "high", "low", "close"};
  std::vector<std::string> records;
  for (auto& page : doc.pages) {
    for (auto& block : page.blocks) {
      auto* chart = std::get_if<Chart>(&block);
      if (!chart) continue;
      auto& quarnel = chart->quarnel;
      // The names are compared exactly, so the chart types must have been normalised already.
      if (!kQualifying.contains(quarnel.chart_spec.chart_type)) continue;
      const auto data = datasets.find(chart->data_ref);
      if (data == datasets.end() || data->second.size() < 2) continue;
      for (std::string_view channel : kChannels) {
        const auto enc = quarnel.chart_spec.encodings.find(std::string(channel));
        if (enc == quarnel.chart_spec.encodings.end()) continue;
        const std::string field(encoding_field(enc->second));
        if (field.empty()) continue;
        const auto entry = quarnel.semantic_types.find(field);
        if (entry == quarnel.semantic_types.end()) continue;
        // A copy, because the entry it is read from is overwritten below.
        const std::string type(semantic_type_of(entry->second));
        if (!kBaselined.contains(type)) continue;
        double lo = std::numeric_limits<double>::infinity();
        double hi = -std::numeric_limits<double>::infinity();
        std::size_t count = 0;
        for (const auto& row : data->second) {
          const auto* obj = row.if_object();
          if (!obj) continue;
          const auto* v = obj->if_contains(field);
          if (!v) continue;
          if (auto n = number_of(*v)) {
            lo = std::min(lo, *n);
            hi = std::max(hi, *n);
            ++count;
          }
        }
        // Fewer than two numbers make no range, and with none `lo` and `hi` are still infinite. A
        // minimum of zero or less leaves the axis alone, which also keeps the division below away
        // from zero.
        if (count < 2 || !(lo > 0)) continue;
        const double spread = hi - lo;
        // Values from 60 to 100 give 0.4 and still qualify; 50 to 100 gives 0.5 and is skipped.
        // Under this limit the margin cannot push `from` down to zero.
        if (spread / std::fabs(hi) > 0.4) continue;
        const double margin = spread * 0.08;
        const double from = lo - margin;
        const double to = hi + margin;
        // Replaces the whole annotation; of the old one the type name is kept.
        entry->second = SemanticAnnotation{type, std::pair{from, to}, std::nullopt, std::nullopt};
        records.push_back(chart->data_ref + "." + field + " \u2192 [" + fixed4(from) + ", " + fixed4(to) + "]");
      }
    }
  }
  return records;
}

std::expected<std::string, RenderError> page_payload(const ReportDoc& doc, const Datasets& datasets) {
  auto doc_json = to_json(doc);
  if (!doc_json) return std::unexpected(RenderError{RenderError::Kind::Serialization, doc_json.error()});
  // Only what a chart or a table names goes into the page.
  std::set<std::string_view> embedded;
  // The set merges repeats, so a dataset used by five charts is embedded once. A name without a
  // resolved dataset is left out, which is why the `find` below needs no check.
  for (const auto& page : doc.pages)
    for (const auto& block : page.blocks)
      if (auto ref = data_ref_of(block); ref && datasets.contains(*ref)) embedded.insert(*ref);
  std::string out;
  out.reserve(doc_json->size() + 64);
  // The document is already JSON text and is joined in as it is; the writer then appends to the
  // same string.
  out += "{\"doc\":";
  out += *doc_json;
  out += ",\"datasets\":";
  json_io::Writer w(out);
  w.begin_object();
  for (std::string_view name : embedded) {
    w.key(name);
    w.begin_array();
    for (const auto& row : datasets.find(name)->second) w.value(row);
    w.end_array();
  }
  w.end_object();
  out += '}';
  // Escaping comes last and covers the whole text, the document's own strings as well as the rows.
  return escape_payload(std::move(out));
}

std::expected<std::string, RenderError> render_with(std::string_view page_template, const ReportDoc& doc,
                                                    const Datasets& datasets) {
  auto payload = page_payload(doc, datasets);
  if (!payload) return std::unexpected(std::move(payload.error()));
  // The three characters are removed, not escaped: "A<B" gives "AB" in the page title. The
  // document inside the payload is not shortened by this.
  std::string title;
  for (char c : doc.title)
    if (c != '&' && c != '<' && c != '>') title += c;
  struct Slot {
    std::string_view marker;
    std::string_view value;
    std::string_view name;
  };
  // The payload marker takes the word null with it, so nothing of the placeholder is left beside
  // the data. The views refer to `title` and `payload`, which have to live until the loop is done.
  const Slot slots[] = {
      {"__TITLE__", title, "__TITLE__"},
      {"/*__ECHARTS__*/", echarts_library(), "/*__ECHARTS__*/"},
      {"/*__QUARNEL__*/", quarnel_library(), "/*__QUARNEL__*/"},
      {"/*__PAYLOAD__*/ null", *payload, "/*__PAYLOAD__*/"},
  };
  std::string text(page_template);
  std::size_t reserve = text.size();
  // An upper bound, as the markers themselves go away, so the replacements below need no further
  // allocation.
  for (const auto& s : slots) reserve += s.value.size();
  text.reserve(reserve);
  // Each marker is looked for after the value filled in before it: a title that reads like a
  // later marker must not take that marker's place (the slots stand in this order).
  std::size_t from = 0;
  for (const auto& s : slots) {
    const auto at = text.find(s.marker, from);
    // Also reached when the template does hold the marker, but ahead of one that comes earlier in
    // `slots`.
    if (at == std::string::npos)
      return std::unexpected(RenderError{RenderError::Kind::MissingSlot, std::string(s.name)});
    text.replace(at, s.marker.size(), s.value);
    from = at + s.value.size();
  }
  return text;
}

std::expected<std::string, RenderError> render(const ReportDoc& doc, const Datasets& datasets) {
  return render_with(page_template(), doc, datasets);
}

}  // namespace vorn_mcp::modules::report
