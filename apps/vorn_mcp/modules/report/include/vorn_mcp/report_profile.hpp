#pragma once
// What a dataset looks like without its rows: per field of the first row, whether it is a
// number (with its range) or a category (with its distinct count and a few examples), and
// the semantic type its name suggests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <json_io/value.hpp>

namespace boost::json {
class array;
}
namespace json_io {
class Writer;
}

namespace vorn_mcp::modules::report {

struct FieldProfile {
  std::string name;
  std::optional<std::string> suggested_semantic_type;
  std::optional<double> min;  // numeric fields only
  std::optional<double> max;
  std::optional<std::uint64_t> distinct;  // category fields only
  std::vector<std::string> examples;      // up to 6 distinct values in byte order
  bool operator==(const FieldProfile&) const = default;
};

struct DatasetProfile {
  std::uint64_t row_count = 0;
  std::vector<FieldProfile> fields;  // the first row's keys, in its order
  bool operator==(const DatasetProfile&) const = default;
};

// Profiles `rows` (JSON objects; null counts as no value). Rows are read in place, never
// copied; the distinct texts of a field are held as views into them while it is counted.
DatasetProfile profile_dataset(const boost::json::array& rows);

// Keys in table order; absent values and empty examples are left out.
void write_json(json_io::Writer& w, const DatasetProfile& profile);
json_io::JsonValue to_value(const DatasetProfile& profile);

// JSON Schema (draft 2020-12) of a profile, FieldProfile under "$defs".
json_io::JsonValue dataset_profile_schema();

}  // namespace vorn_mcp::modules::report
