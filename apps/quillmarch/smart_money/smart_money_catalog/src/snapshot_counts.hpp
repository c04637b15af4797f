#pragma once
// The counts a catalog snapshot's manifest and completeness report carry, taken from its
// records: the build writes them and validation compares them, with one reading.
#include <quillmarch/smart_money_search/catalog/schema.hpp>

namespace quillmarch::smart_money_search::catalog::detail {

schema::CatalogCounts snapshot_counts(const schema::CatalogSnapshot& snapshot);

}  // namespace quillmarch::smart_money_search::catalog::detail
