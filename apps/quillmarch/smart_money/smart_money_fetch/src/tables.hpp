#pragma once
// The process-wide snapshot tables, as the fetch steps read them.
#include <optional>
#include <string>

#include <quillmarch/smart_money/fetch.hpp>

namespace quillmarch::smart_money {

// The snapshot stored under `key`, whatever its age.
std::optional<SmartMoneySnapshot> cached_snapshot_copy(const std::string& key);

}  // namespace quillmarch::smart_money
