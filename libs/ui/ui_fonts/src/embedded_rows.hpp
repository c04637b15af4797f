#pragma once
#include <cstddef>

namespace ui_fonts::detail {

// One compiled-in file: its name and the bytes [begin, end) in the program's constant data.
struct EmbeddedRow {
  const char* name;
  const unsigned char* begin;
  const unsigned char* end;
};

// Sorted by name in byte order.
extern const EmbeddedRow kFontRows[];
extern const std::size_t kFontRowsCount;

}  // namespace ui_fonts::detail
