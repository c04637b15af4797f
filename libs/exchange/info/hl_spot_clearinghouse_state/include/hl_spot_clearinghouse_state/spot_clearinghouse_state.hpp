#pragma once
// A wallet's spot balances.
#include <string_view>

#include <hl_common/info.hpp>
#include <hl_common/types/spot.hpp>

namespace hl_spot_clearinghouse_state {

using Reply = hl_common::types::SpotState;

// {"type":"spotClearinghouseState","user":..}
hl_common::info::Request<Reply> spot_clearinghouse_state(hl_common::Network network, std::string_view user);

}  // namespace hl_spot_clearinghouse_state
