#pragma once
// The "twapHistory" request: a wallet's TWAP history.
#include <string_view>
#include <vector>

#include <hl_common/info.hpp>
#include <hl_twap_history/twap_history.hpp>

namespace hl_twap_history {

using Reply = std::vector<TwapHistoryRow>;

// {"type":"twapHistory","user":..}
hl_common::info::Request<Reply> twap_history(hl_common::Network network, std::string_view user);

}  // namespace hl_twap_history
