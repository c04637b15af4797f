#pragma once
#include <cstddef>

namespace quillmarch::i18n_detail {

struct CatalogueRow {
  const char* key;
  const char* en;  // nullptr: the key has no English text
  const char* zh_cn;
};

extern const CatalogueRow kCatalogueRows[];
extern const std::size_t kCatalogueRowCount;

}  // namespace quillmarch::i18n_detail
