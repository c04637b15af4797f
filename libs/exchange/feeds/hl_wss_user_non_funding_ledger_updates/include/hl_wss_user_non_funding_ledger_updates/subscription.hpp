#pragma once
// The subscribe message of the "userNonFundingLedgerUpdates" channel.
#include <cstdint>
#include <optional>
#include <string_view>

#include <hl_common/ws_subscription.hpp>

namespace hl_wss_user_non_funding_ledger_updates {

// {"method":"subscribe","subscription":{"type":"userNonFundingLedgerUpdates","user":user}}.
json_io::JsonValue user_non_funding_ledger_updates_subscription(std::string_view user);

}  // namespace hl_wss_user_non_funding_ledger_updates
