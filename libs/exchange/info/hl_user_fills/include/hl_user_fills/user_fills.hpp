#pragma once
// A wallet's most recent fills.
#include <optional>
#include <string_view>
#include <vector>

#include <hl_common/info.hpp>
#include <hl_common/types/fill.hpp>

namespace hl_user_fills {

using Reply = std::vector<hl_common::types::Fill>;

// {"type":"userFills","user":..}, then "aggregateByTime" when given.
hl_common::info::Request<Reply> user_fills(hl_common::Network network, std::string_view user,
                                           std::optional<bool> aggregate_by_time);

}  // namespace hl_user_fills
