#pragma once
#include <cstddef>

namespace cdn_coin_descriptions::detail {

// One compiled-in file: its name and the bytes [begin, end) in the program's constant data.
struct EmbeddedRow {
  const char* name;
  const unsigned char* begin;
  const unsigned char* end;
};

extern const EmbeddedRow kDescriptionRows[];
extern const std::size_t kDescriptionRowsCount;

}  // namespace cdn_coin_descriptions::detail
