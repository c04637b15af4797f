#pragma once
// Shared pieces of the catalog's record readers and writers.
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <json_io/read.hpp>
#include <json_io/write.hpp>

namespace quillmarch::smart_money_search::catalog::schema::detail {

// A strict record that must be a JSON object: the array form that json_io's records also
// take is refused as a wrong type.
bool read_object_record(json_io::Reader& r, void* record, const json_io::Record& desc);

// A JSON string that must be one of `names`; its position goes to `index`.
bool read_enum_text(json_io::Reader& r, std::span<const std::string_view> names, std::string_view what,
                    std::size_t& index);

// Writes members in the order called. `ok` turns false when a required number is not
// finite; an optional one is then written as null.
struct Out {
  json_io::Writer& w;
  bool ok = true;

  void str(std::string_view k, std::string_view v) {
    w.key(k);
    w.string(v);
  }
  void opt_str(std::string_view k, const std::optional<std::string>& v) {
    w.key(k);
    if (v)
      w.string(*v);
    else
      w.null();
  }
  void u64(std::string_view k, std::uint64_t v) {
    w.key(k);
    w.uint(v);
  }
  void opt_u64(std::string_view k, const std::optional<std::uint64_t>& v) {
    w.key(k);
    if (v)
      w.uint(*v);
    else
      w.null();
  }
  void boolean(std::string_view k, bool v) {
    w.key(k);
    w.boolean(v);
  }
  void opt_bool(std::string_view k, const std::optional<bool>& v) {
    w.key(k);
    if (v)
      w.boolean(*v);
    else
      w.null();
  }
  void num(std::string_view k, double v) {
    w.key(k);
    if (!std::isfinite(v)) ok = false;
    w.number(v);
  }
  void opt_num(std::string_view k, const std::optional<double>& v) {
    w.key(k);
    if (v)
      w.number(*v);  // a non-finite value becomes null, which reads as absent
    else
      w.null();
  }
  template <class T>
  void rec(std::string_view k, const T& v) {
    w.key(k);
    if (!write_record(w, v)) ok = false;
  }
  template <class T>
  void opt_rec(std::string_view k, const std::optional<T>& v) {
    w.key(k);
    if (!v)
      w.null();
    else if (!write_record(w, *v))
      ok = false;
  }
  template <class T>
  void recs(std::string_view k, const std::vector<T>& v) {
    w.key(k);
    w.begin_array();
    for (const auto& x : v)
      if (!write_record(w, x)) ok = false;
    w.end_array();
  }
  void strs(std::string_view k, const std::vector<std::string>& v) {
    w.key(k);
    w.begin_array();
    for (const auto& x : v) w.string(x);
    w.end_array();
  }
  void u32s(std::string_view k, const std::vector<std::uint32_t>& v) {
    w.key(k);
    w.begin_array();
    for (auto x : v) w.uint(x);
    w.end_array();
  }
};

}  // namespace quillmarch::smart_money_search::catalog::schema::detail

// The reader of a strict catalog record that only takes the object form.
#define CATALOG_DEFINE_OBJECT_RECORD(Type, name, ...)                                                   \
  bool read_json(::json_io::Reader& r, Type& v) {                                                       \
    static constexpr ::json_io::Field fields_[] = {__VA_ARGS__};                                        \
    static constexpr ::json_io::Record desc_{name, fields_, true};                                      \
    return ::quillmarch::smart_money_search::catalog::schema::detail::read_object_record(r, &v, desc_); \
  }
