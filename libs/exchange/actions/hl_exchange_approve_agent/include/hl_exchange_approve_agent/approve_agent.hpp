#pragma once
// The wallet-signed "approveAgent" action, always built for Mainnet; the caller points it
// at the wanted network afterwards (which also lower-cases the address).
#include <cstdint>
#include <optional>
#include <string_view>

#include <json_io/value.hpp>

namespace hl_exchange_approve_agent {

// {"type": "approveAgent", "hyperliquidChain": "Mainnet", "signatureChainId": "0xa4b1",
//  "agentAddress": address as given, "nonce": nonce[, "agentName": name]}.
json_io::JsonValue approve_agent_action(std::string_view agent_address, std::uint64_t nonce,
                                        std::optional<std::string_view> agent_name);

}  // namespace hl_exchange_approve_agent
