#pragma once
// The page resources compiled into the report tool library (see CMakeLists.txt).
#include <cstddef>

namespace vorn_mcp::modules::report::detail {

// One compiled-in file: its name and the bytes [begin, end) in the program's constant data.
struct EmbeddedRow {
  const char* name;
  const unsigned char* begin;
  const unsigned char* end;
};

// "echarts.min.js", "quarnel.js", "template.html", in that order.
extern const EmbeddedRow kPageRows[];
extern const std::size_t kPageRowsCount;

}  // namespace vorn_mcp::modules::report::detail
