#pragma once
// A wallet's perpetual account state on one venue.
#include <optional>
#include <string_view>

#include <hl_common/info.hpp>
#include <hl_common/types/clearinghouse.hpp>

namespace hl_clearinghouse_state {

using Reply = hl_common::types::ClearinghouseState;

// {"type":"clearinghouseState","user":..}: the main perpetual venue.
hl_common::info::Request<Reply> clearinghouse_state(hl_common::Network network, std::string_view user);
// Always sends "dex", the empty name included.
hl_common::info::Request<Reply> clearinghouse_state_with_dex(hl_common::Network network, std::string_view user,
                                                             std::string_view dex);
// Sends "dex" exactly when a name is given.
hl_common::info::Request<Reply> clearinghouse_state_with_optional_dex(hl_common::Network network, std::string_view user,
                                                                      std::optional<std::string_view> dex);

}  // namespace hl_clearinghouse_state
