// Dataset profiling: one pass per field over the rows, looking the field up by key in each
// row's own index; category texts are views into the rows except for non-string values,
// whose compact JSON text is made once per value.
#include <algorithm>
#include <deque>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <json_io/write.hpp>
#include <vorn_mcp/report_doc.hpp>
#include <vorn_mcp/report_profile.hpp>

namespace vorn_mcp::modules::report {
namespace {

namespace bj = boost::json;

constexpr std::size_t kExamples = 6;

const bj::value* field_of(const bj::value& row, std::string_view key) {
  const bj::object* obj = row.if_object();
  if (!obj) return nullptr;
  const bj::value* v = obj->if_contains(key);
  if (!v || v->is_null()) return nullptr;
  return v;
}

double as_double(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::int64: return static_cast<double>(v.get_int64());
    case bj::kind::uint64: return static_cast<double>(v.get_uint64());
    default: return v.get_double();
  }
}

FieldProfile profile_field(const bj::array& rows, std::string_view key) {
  FieldProfile f;
  f.name = std::string(key);
  if (auto suggested = doc::semantic_for_field(key)) f.suggested_semantic_type = std::string(*suggested);

  bool any = false;
  bool numeric = true;
  double lo = 0;
  double hi = 0;
  for (const auto& row : rows) {
    const bj::value* v = field_of(row, key);
    if (!v) continue;
    if (!v->is_number()) {
      numeric = false;
      break;
    }
    const double d = as_double(*v);
    if (!any || d < lo) lo = d;
    if (!any || d > hi) hi = d;
    any = true;
  }
  if (any && numeric) {
    f.min = lo;
    f.max = hi;
    return f;
  }

  std::vector<std::string_view> texts;
  std::deque<std::string> made;  // texts of values that are not strings
  for (const auto& row : rows) {
    const bj::value* v = field_of(row, key);
    if (!v) continue;
    if (const bj::string* s = v->if_string()) {
      texts.emplace_back(s->data(), s->size());
    } else {
      std::string& text = made.emplace_back();
      json_io::Writer w(text);
      w.value(*v);
      texts.emplace_back(text);
    }
  }
  // std::string_view compares bytes as unsigned char: the byte-wise order.
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  f.distinct = texts.size();
  for (std::size_t i = 0; i < texts.size() && i < kExamples; ++i) f.examples.emplace_back(texts[i]);
  return f;
}

}  // namespace

DatasetProfile profile_dataset(const bj::array& rows) {
  DatasetProfile p;
  p.row_count = rows.size();
  if (rows.empty()) return p;
  const bj::object* first = rows[0].if_object();
  if (!first) return p;
  for (const auto& kv : *first)
    p.fields.push_back(profile_field(rows, std::string_view(kv.key().data(), kv.key().size())));
  return p;
}

void write_json(json_io::Writer& w, const DatasetProfile& profile) {
  w.begin_object();
  w.key("row_count");
  w.uint(profile.row_count);
  w.key("fields");
  w.begin_array();
  for (const auto& f : profile.fields) {
    w.begin_object();
    w.key("name");
    w.string(f.name);
    if (f.suggested_semantic_type) {
      w.key("suggested_semantic_type");
      w.string(*f.suggested_semantic_type);
    }
    if (f.min) {
      w.key("min");
      w.number(*f.min);
    }
    if (f.max) {
      w.key("max");
      w.number(*f.max);
    }
    if (f.distinct) {
      w.key("distinct");
      w.uint(*f.distinct);
    }
    if (!f.examples.empty()) {
      w.key("examples");
      w.begin_array();
      for (const auto& e : f.examples) w.string(e);
      w.end_array();
    }
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

json_io::JsonValue to_value(const DatasetProfile& profile) {
  std::string text;
  json_io::Writer w(text);
  write_json(w, profile);
  return json_io::JsonValue(bj::parse(text));
}

json_io::JsonValue dataset_profile_schema() {
  const bj::object uint{{"type", "integer"}, {"format", "uint"}, {"minimum", 0}};
  const bj::object nullable_double{{"type", bj::array{"number", "null"}}, {"format", "double"}};
  bj::object field_props;
  field_props["name"] = bj::object{{"type", "string"}};
  field_props["suggested_semantic_type"] =
      bj::object{{"description",
                  "由领域映射表预填（[`doc::semantic_for_field`]）。\n\n**让模型做修正，而不是从零猜** —— "
                  "出图质量差别很大。尤其 `closedPnl`：\n标 `Profit` 才有零基线和红绿语义，标 `Quantity` "
                  "就退化成普通单色柱状图。"},
                 {"type", bj::array{"string", "null"}}};
  field_props["min"] = nullable_double;
  field_props["max"] = nullable_double;
  field_props["distinct"] = bj::object{{"type", bj::array{"integer", "null"}}, {"format", "uint"}, {"minimum", 0}};
  field_props["examples"] = bj::object{{"type", "array"}, {"items", bj::object{{"type", "string"}}}};
  // Only "name" is required: numeric fields never carry "examples", and a client that checks
  // results against this schema would refuse every profile with a numeric field otherwise.
  bj::object field{{"type", "object"}, {"properties", std::move(field_props)}, {"required", bj::array{"name"}}};

  bj::object out;
  out["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  out["title"] = "DatasetProfile";
  out["description"] = "数据画像 —— **模型只看到这个，看不到任何一行数据。**";
  out["type"] = "object";
  out["properties"] = bj::object{
      {"row_count", uint}, {"fields", bj::object{{"type", "array"}, {"items", {{"$ref", "#/$defs/FieldProfile"}}}}}};
  out["required"] = bj::array{"row_count", "fields"};
  out["$defs"] = bj::object{{"FieldProfile", std::move(field)}};
  return json_io::JsonValue(bj::value(std::move(out)));
}

}  // namespace vorn_mcp::modules::report
