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

#include <json_io/record_io.hpp>
#include <vorn_mcp/report_doc.hpp>
#include <vorn_mcp/report_profile.hpp>

namespace vorn_mcp::modules::report {
namespace {

namespace bj = boost::json;

constexpr std::size_t kExamples = 6;

// The row's value under `key`, or null. Rows usually repeat the first row's key order, so
// the member at `hint` is tried before the row's key index.
const bj::value* field_of(const bj::value& row, std::string_view key, std::size_t hint) {
  const bj::object* obj = row.if_object();
  if (!obj) return nullptr;
  const bj::value* v = nullptr;
  if (hint < obj->size()) {
    const auto& kv = obj->begin()[hint];
    if (kv.key() == key) v = &kv.value();
  }
  if (!v) v = obj->if_contains(key);
  if (!v || v->is_null()) return nullptr;
  return v;
}

// Distinct texts, held as views: open addressing over a power-of-two table.
class TextSet {
 public:
  void insert(std::string_view s) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = std::hash<std::string_view>{}(s)&mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (!slot.used) {
        slot = Slot{s, true};
        ++size_;
        return;
      }
      if (slot.text == s) return;
    }
  }
  std::size_t size() const { return size_; }
  std::vector<std::string_view> take() const {
    std::vector<std::string_view> out;
    out.reserve(size_);
    for (const auto& slot : slots_) {
      if (slot.used) out.push_back(slot.text);
    }
    return out;
  }

 private:
  struct Slot {
    std::string_view text;
    bool used = false;
  };
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    size_ = 0;
    for (const auto& slot : old) {
      if (slot.used) insert(slot.text);
    }
  }
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

double as_double(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::int64: return static_cast<double>(v.get_int64());
    case bj::kind::uint64: return static_cast<double>(v.get_uint64());
    default: return v.get_double();
  }
}

// A text with its first eight bytes as a big-endian number (zero-padded), so that most
// comparisons of a large sort are settled without touching the text itself. Comparing the
// number first and then the bytes gives the byte-wise order.
struct Keyed {
  std::uint64_t prefix;
  std::string_view text;
};

Keyed keyed(std::string_view s) {
  std::uint64_t p = 0;
  for (std::size_t i = 0; i < 8; ++i) p = (p << 8) | (i < s.size() ? static_cast<unsigned char>(s[i]) : 0u);
  return Keyed{p, s};
}

// Distinct count and examples of a field's texts. Few distinct texts stay in a small hash set;
// past kSmallSet the texts are gathered and sorted instead, which touches memory in order.
class Distinct {
 public:
  explicit Distinct(std::size_t expected) : expected_(expected) {}

  void add(std::string_view s) {
    if (!many_) {
      small_.insert(s);
      if (small_.size() <= kSmallSet) return;
      many_ = true;
      all_.reserve(expected_);
      for (std::string_view t : small_.take()) all_.push_back(keyed(t));
      small_ = TextSet();
      return;
    }
    all_.push_back(keyed(s));
  }

  // The distinct texts in byte-wise order: their number and the first `n`.
  std::pair<std::size_t, std::vector<std::string>> finish(std::size_t n) {
    std::vector<std::string> first;
    if (!many_) {
      std::vector<std::string_view> texts = small_.take();
      std::sort(texts.begin(), texts.end());
      for (std::size_t i = 0; i < texts.size() && i < n; ++i) first.emplace_back(texts[i]);
      return {texts.size(), std::move(first)};
    }
    std::sort(all_.begin(), all_.end(), [](const Keyed& a, const Keyed& b) {
      return a.prefix != b.prefix ? a.prefix < b.prefix : a.text < b.text;
    });
    std::size_t count = 0;
    for (std::size_t i = 0; i < all_.size(); ++i) {
      if (i > 0 && all_[i].prefix == all_[i - 1].prefix && all_[i].text == all_[i - 1].text) continue;
      if (count < n) first.emplace_back(all_[i].text);
      ++count;
    }
    return {count, std::move(first)};
  }

 private:
  static constexpr std::size_t kSmallSet = 4096;
  std::size_t expected_;
  bool many_ = false;
  TextSet small_;
  std::vector<Keyed> all_;
};

FieldProfile profile_field(const bj::array& rows, std::string_view key, std::size_t position) {
  FieldProfile f;
  f.name = std::string(key);
  if (auto suggested = doc::semantic_for_field(key)) f.suggested_semantic_type = std::string(*suggested);

  bool any = false;
  bool numeric = true;
  double lo = 0;
  double hi = 0;
  for (const auto& row : rows) {
    const bj::value* v = field_of(row, key, position);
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

  Distinct set(rows.size());
  std::deque<std::string> made;  // texts of values that are not strings
  for (const auto& row : rows) {
    const bj::value* v = field_of(row, key, position);
    if (!v) continue;
    if (const bj::string* s = v->if_string()) {
      set.add(std::string_view(s->data(), s->size()));
    } else {
      std::string& text = made.emplace_back();
      json_io::Writer w(text);
      w.value(*v);
      set.add(text);
    }
  }
  // std::string_view compares bytes as unsigned char: the byte-wise order.
  auto [count, examples] = set.finish(kExamples);
  f.distinct = count;
  f.examples = std::move(examples);
  return f;
}

}  // namespace

DatasetProfile profile_dataset(const bj::array& rows) {
  DatasetProfile p;
  p.row_count = rows.size();
  if (rows.empty()) return p;
  const bj::object* first = rows[0].if_object();
  if (!first) return p;
  std::size_t position = 0;
  for (const auto& kv : *first)
    p.fields.push_back(profile_field(rows, std::string_view(kv.key().data(), kv.key().size()), position++));
  return p;
}

namespace {
template <class T>
bool given(const std::optional<T>& v) {
  return v.has_value();
}
bool any(const std::vector<std::string>& v) { return !v.empty(); }
}  // namespace

JSON_IO_DEFINE_RECORD_WRITER(FieldProfile, JSON_IO_WRITE_FIELD(FieldProfile, name),
                             JSON_IO_WRITE_FIELD_IF(FieldProfile, suggested_semantic_type, given),
                             JSON_IO_WRITE_FIELD_IF(FieldProfile, min, given),
                             JSON_IO_WRITE_FIELD_IF(FieldProfile, max, given),
                             JSON_IO_WRITE_FIELD_IF(FieldProfile, distinct, given),
                             JSON_IO_WRITE_FIELD_IF(FieldProfile, examples, any))
JSON_IO_DEFINE_RECORD_WRITER(DatasetProfile, JSON_IO_WRITE_FIELD(DatasetProfile, row_count),
                             JSON_IO_WRITE_FIELD(DatasetProfile, fields))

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
