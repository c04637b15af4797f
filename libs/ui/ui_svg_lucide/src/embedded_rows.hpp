#pragma once
#include <cstddef>

namespace ui_svg_lucide::detail {

// One compiled-in file: its name and the bytes [begin, end) in the program's constant data.
struct EmbeddedRow {
  const char* name;
  const unsigned char* begin;
  const unsigned char* end;
};

// Sorted by name in byte order.
extern const EmbeddedRow kIconRows[];
extern const std::size_t kIconRowsCount;

}  // namespace ui_svg_lucide::detail
